// SPDX-License-Identifier: GPL-3.0-or-later
// Libraries for the device check's own tests, built several ways: plain, one
// calling a function no library of the API level has, one calling a vendor
// function of common/vendor_hal.h through a weak reference (as the overlay
// library does) and one through a plain one, one naming a function of the
// API level weakly, one needing another library of the build.
extern "C" {
#if defined(DEVICE_FIXTURE_UNKNOWN_SYMBOL)
void device_fixture_elsewhere();
__attribute__((visibility("default"))) void device_fixture_call() { device_fixture_elsewhere(); }
#elif defined(DEVICE_FIXTURE_VENDOR)
__attribute__((weak)) int duss_hal_initialize(const void *table);
__attribute__((visibility("default"))) int device_fixture_call() {
    return duss_hal_initialize != nullptr ? duss_hal_initialize(nullptr) : -1;
}
#elif defined(DEVICE_FIXTURE_VENDOR_STRONG)
int duss_hal_initialize(const void *table);
__attribute__((visibility("default"))) int device_fixture_call() { return duss_hal_initialize(nullptr); }
#elif defined(DEVICE_FIXTURE_WEAK_LIBC)
__attribute__((weak)) int puts(const char *text);
__attribute__((visibility("default"))) int device_fixture_call() { return puts != nullptr ? puts("x") : -1; }
#elif defined(DEVICE_FIXTURE_NEEDS_OTHER)
int device_fixture_plain(int x);
__attribute__((visibility("default"))) int device_fixture_call() { return device_fixture_plain(1); }
#else
__attribute__((visibility("default"))) int device_fixture_plain(int x) { return x + 1; }
#endif
}
