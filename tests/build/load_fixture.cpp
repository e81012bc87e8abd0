// SPDX-License-Identifier: GPL-3.0-or-later
// A library for the no-code-at-load check's own tests, built three ways: with
// nothing that runs at load, with a constructor function, and with a global
// whose value is computed at load.
#include <cstdlib>

extern "C" {
int load_fixture_value = 1;
int load_fixture_function(int x) { return x + load_fixture_value; }
}

#if defined(LOAD_FIXTURE_CONSTRUCTOR)
__attribute__((constructor)) static void at_load_constructor() { load_fixture_value = 2; }
#elif defined(LOAD_FIXTURE_INITIALISER)
static int computed_at_load = atoi("3");
extern "C" int load_fixture_computed() { return computed_at_load; }
#endif
