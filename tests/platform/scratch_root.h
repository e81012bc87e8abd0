// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch directory used as VARNEL_ROOT for the length of one test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Makes a temporary directory with a dev folder in it and points VARNEL_ROOT there until
// destruction. Copying is deleted because two owners would remove the same tree.
struct scratch_root {
    std::string path;

    scratch_root() {
        char pattern[] = "/tmp/varnel-platform-XXXXXX";
        char *made = mkdtemp(pattern);
        if (made != nullptr) path = made;
        setenv("VARNEL_ROOT", path.c_str(), 1);
        mkdir((path + "/dev").c_str(), 0755);
    }
    ~scratch_root() {
        unsetenv("VARNEL_ROOT");
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    scratch_root(const scratch_root &) = delete;
    scratch_root &operator=(const scratch_root &) = delete;
};
