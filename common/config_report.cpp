// SPDX-License-Identifier: GPL-3.0-or-later
// One report per process of what is wrong with config.json, on standard
// error so that standard output keeps only the programs' own lines.
#include "config_report.h"

#include <limits.h>

#include <cstdio>

#include "config_check.h"
#include "config_file.h"
#include "platform_path.h"

namespace {

constinit bool reported = false;
// The settings the report named: their readers need not say it again.
constinit std::vector<std::string> *named = nullptr;

}  // namespace

int config_report_problems(config_audience audience, std::vector<std::string> *toasts, size_t toast_width) {
    if (toasts != nullptr) toasts->clear();
    if (reported) return 0;
    reported = true;
    try {
        char path[PATH_MAX];
        if (!platform_path(CONFIG_DEVICE_PATH, path, sizeof path)) return 0;
        std::vector<config_problem> problems;
        config_check_file(path, &problems, audience);
        // Made once and kept: nothing of it runs at load or at exit.
        if (named == nullptr) named = new std::vector<std::string>;
        for (const config_problem &problem : problems) {
            if (problem.kind != PROBLEM_FILE) fprintf(stderr, "%s: %s\n", path, problem.message.c_str());
            named->push_back(problem.key);
        }
        if (toasts != nullptr) *toasts = config_problem_toasts(problems, toast_width);
        return static_cast<int>(problems.size());
    } catch (...) {
        return 0;  // out of memory: the settings still work, only the report is lost
    }
}

bool config_report_named(const char *key) {
    if (named == nullptr) return false;
    for (const std::string &k : *named)
        if (k == key) return true;
    return false;
}

void config_report_forget_for_testing() {
    reported = false;
    if (named != nullptr) named->clear();
}
