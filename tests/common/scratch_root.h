// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch directory set as VARNEL_ROOT for the life of a test, so that the
// code under test finds its device paths inside it.
#pragma once

#include <string>

struct scratch_root {
    std::string path;
};

// Makes a fresh directory and points VARNEL_ROOT at it.
void scratch_root_create(scratch_root *root);
// Removes the directory and everything in it, and unsets VARNEL_ROOT.
void scratch_root_remove(scratch_root *root);
// Writes content to device_path (an absolute device path) inside the root,
// making its folders.
void scratch_root_write(const scratch_root *root, const std::string &device_path, const std::string &content);
// The host path of device_path inside the root.
std::string scratch_root_path(const scratch_root *root, const std::string &device_path);
