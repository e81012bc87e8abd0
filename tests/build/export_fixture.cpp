// SPDX-License-Identifier: GPL-3.0-or-later
// A library for the export check's own tests: two names its version script
// lists, and one it leaves out.
extern "C" {
int listed_data = 1;
int listed_function(int x) { return x + listed_data; }
int stray_function(int x) { return x * 2; }
}
