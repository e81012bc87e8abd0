// SPDX-License-Identifier: GPL-3.0-or-later
// Marks a name a deliverable offers: C linkage, so that it is found under its
// plain name. Whether it is exported is decided by the deliverable's linker
// version script (overlay/liboverlayhook.map, relay/skyrelay.map), the one
// list of exported names.
// Data: declare "VARNEL_EXPORT int x;" in the header and define plainly
// ("int x = 0;") after including it; the definition takes the declared linkage.
#pragma once

#ifdef __cplusplus
#define VARNEL_EXPORT extern "C"
#else
#define VARNEL_EXPORT extern
#endif
