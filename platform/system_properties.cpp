// PLACEHOLDER until the system property stand-in lands: every property is empty.
#include <cstring>
#include "../common/vendor_hal.h"
#define SP_EXPORT extern "C" __attribute__((visibility("default")))
SP_EXPORT int __system_property_get(const char *, char *value) { value[0] = 0; return 0; }
SP_EXPORT int __system_property_set(const char *, const char *) { return -1; }
