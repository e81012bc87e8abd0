// SPDX-License-Identifier: GPL-3.0-or-later
// A library for the no-code-at-load check's own tests, built three ways: with
// nothing that runs at load, with a constructor function, and with a global
// whose value is computed at load.
#include <cstdlib>

extern "C" {
int load_fixture_value = 1;
int load_fixture_function(int x) { return x + load_fixture_value; }
}

// Both depend on the environment: clang evaluates a constructor or an
// initialiser whose result it can work out at compile time, leaving nothing
// to run at load and the fixture without what it is for.
#if defined(LOAD_FIXTURE_CONSTRUCTOR)
__attribute__((constructor)) static void at_load_constructor() { load_fixture_value = getenv("HOME") ? 2 : 3; }
#elif defined(LOAD_FIXTURE_INITIALISER)
static int computed_at_load = getenv("HOME") ? 3 : 4;
extern "C" int load_fixture_computed() { return computed_at_load; }
#endif
