// SPDX-License-Identifier: GPL-3.0-or-later
// Whole files as tests read and write them, and files inside a scratch
// VARNEL_ROOT (the configuration file above all) at their device paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file's bytes as text; "" when it cannot be read.
inline std::string read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_binary_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with content; false when that failed.
inline bool write_text_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return out.good();
}

// Writes content at device_path (absolute) inside the root folder, making its
// folders; false when that failed.
inline bool write_root_file(const std::string &root, const std::string &device_path, const std::string &content) {
    std::filesystem::path file = root + device_path;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    return !error && write_text_file(file.string(), content);
}

// The device path of the configuration file.
constexpr const char *TEST_CONFIG_PATH = "/opt/etc/package-config/varnel/config.json";

// Writes json as the configuration file inside the root folder.
inline bool write_root_config(const std::string &root, const std::string &json) {
    return write_root_file(root, TEST_CONFIG_PATH, json);
}
