// SPDX-License-Identifier: GPL-3.0-or-later
// One report per process of what is wrong with config.json, on standard
// error so that standard output keeps only the programs' own lines.
#include "config_report.h"

#include <limits.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config_check.h"
#include "config_file.h"
#include "platform_path.h"

namespace {

constinit bool reported = false;

}  // namespace

int config_report_problems(char *summary, size_t summary_size) {
    if (summary != nullptr && summary_size > 0) summary[0] = '\0';
    if (reported) return 0;
    reported = true;
    try {
        char path[PATH_MAX];
        if (!platform_path(CONFIG_DEVICE_PATH, path, sizeof path)) return 0;
        std::vector<config_problem> problems;
        config_check_file(path, &problems);
        for (const config_problem &problem : problems)
            if (problem.kind != PROBLEM_FILE) fprintf(stderr, "%s: %s\n", path, problem.message.c_str());
        if (summary != nullptr && summary_size > 0) {
            std::string text = config_problem_summary(problems, summary_size - 1);
            memcpy(summary, text.c_str(), text.size() + 1);
        }
        return static_cast<int>(problems.size());
    } catch (...) {
        return 0;  // out of memory: the settings still work, only the report is lost
    }
}

void config_report_forget_for_testing() { reported = false; }
