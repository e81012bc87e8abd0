// SPDX-License-Identifier: GPL-3.0-or-later
// One report per process of what is wrong with config.json, on standard
// error so that standard output keeps only the programs' own lines.
#include "common/config_report.h"

#include <limits.h>

#include <cstdio>

#include "common/config_check.h"
#include "common/config_file.h"
#include "common/platform_path.h"

namespace {

constinit bool reported = false;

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
        for (const config_problem &problem : problems)
            if (problem.kind != PROBLEM_FILE) fprintf(stderr, "%s: %s\n", path, problem.message.c_str());
        if (toasts != nullptr) *toasts = config_problem_toasts(problems, toast_width);
        return static_cast<int>(problems.size());
    } catch (...) {
        return 0;  // out of memory: the settings still work, only the report is lost
    }
}

void config_report_forget_for_testing() { reported = false; }
