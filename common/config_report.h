// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up report of config.json's problems, where the pilot will see it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config_check.h"

// Checks the device's config.json and prints each problem as one line
// "<file>: <problem>" on standard error, once per process. audience is the
// calling device: problems of settings only the other device reads are left
// out. A rejected file is not printed again: the store names it at its first
// lookup, so call this after the settings are read. When toasts is given, it
// receives the problems as toasts of at most toast_width characters (see
// config_problem_toasts). Returns the number of problems, a rejected file
// counting as one.
int config_report_problems(config_audience audience, std::vector<std::string> *toasts, size_t toast_width);

// True when the report has named the setting key (a problem of its value):
// a reader that falls back from that value need not say so again.
bool config_report_named(const char *key);

// Test support only: allow the next call to report again.
void config_report_forget_for_testing();
