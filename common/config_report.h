// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up report of config.json's problems, where the pilot will see it.
#pragma once

#include <cstddef>

// Checks the device's config.json and prints each problem as one line
// "<file>: <problem>" on standard error, once per process. A rejected file is
// not printed again: the store names it at its first lookup, so call this
// after the settings are read. When summary is given, writes the problems
// shortened to summary_size - 1 characters (see config_problem_summary).
// Returns the number of problems, a rejected file counting as one.
int config_report_problems(char *summary, size_t summary_size);

// Test support only: allow the next call to report again.
void config_report_forget_for_testing();
