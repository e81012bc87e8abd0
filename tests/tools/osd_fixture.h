// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings and font files made for the tests of varnel-osd: .osd bytes as
// the goggles write them, and HD font pages painted pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "tests/common/scratch_root.h"
#include "tests/tools/tool_run.h"

struct record {
    uint32_t counter;
    character_map map;
};

// An .osd file as the goggles write it.
std::string osd_bytes(const uint8_t config[9], const std::vector<record> &records, uint16_t version = 1);

constexpr uint8_t HD_CONFIG[9] = {60, 22, 24, 36, 0, 0, 0, 0, 2};
constexpr uint8_t SD_CONFIG[9] = {30, 15, 36, 54, 180, 0, 0, 0, 0};

// Pages 0 and 1 of the variant (HD, or SD), every pixel painted by
// paint(page, glyph, x, y, pixel), which starts transparent.
void write_font_pages(const std::string &directory, bool hd, int variant,
                      const std::function<void(int, int, int, int, uint8_t *)> &paint);
// The same, HD.
void write_hd_fonts(const std::string &directory, int variant,
                    const std::function<void(int, int, int, int, uint8_t *)> &paint);
// Pages whose every glyph is one opaque colour naming it: red the glyph,
// green the page.
void write_coded_fonts(const std::string &directory, int variant, bool hd = true);

// True when ffmpeg and ffprobe are installed.
bool have_ffmpeg();

// A scratch folder per test and varnel-osd run on files written into it.
class osd_tool_fixture : public ::testing::Test {
  protected:
    void SetUp() override { scratch_root_create(&root); }
    void TearDown() override { scratch_root_remove(&root); }
    std::string write(const std::string &name, const std::string &bytes) {
        std::string path = root.path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    tool_result osd(const std::vector<std::string> &args) { return tool_run(tool_path("varnel-osd"), args); }
    scratch_root root;
};
