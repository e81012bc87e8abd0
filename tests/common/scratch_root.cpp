// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/scratch_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// Gives a test its own device tree: create makes a unique directory and exports it as VARNEL_ROOT,
// write and path work below it, and remove undoes both. If mkdtemp fails, path and the variable
// stay as they were.
void scratch_root_create(scratch_root *root) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnel-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root->path = pattern;
    setenv("VARNEL_ROOT", root->path.c_str(), 1);
}

void scratch_root_remove(scratch_root *root) {
    unsetenv("VARNEL_ROOT");
    if (root->path.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during clean-up.
    std::filesystem::remove_all(root->path, ignored);
    root->path.clear();
}

std::string scratch_root_path(const scratch_root *root, const std::string &device_path) {
    // Joined as strings, because filesystem's / operator would drop the root before an absolute
    // path.
    return root->path + device_path;
}

void scratch_root_write(const scratch_root *root, const std::string &device_path, const std::string &content) {
    std::filesystem::path file = scratch_root_path(root, device_path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << file;
}
