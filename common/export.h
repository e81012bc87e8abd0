// Marks what a deliverable offers by name: C linkage, default visibility.
// Everything else in the overlay library is hidden (-fvisibility=hidden).
// Data: declare "VARNEL_EXPORT int x;" in the header and define plainly
// ("int x = 0;") after including it; the definition takes the declared linkage.
#pragma once

#ifdef __cplusplus
#define VARNEL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VARNEL_EXPORT __attribute__((visibility("default")))
#endif
