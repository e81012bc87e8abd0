// SPDX-License-Identifier: GPL-3.0-or-later
// Reading real captures: files, and the screens their DisplayPort draws.
#include "tests/common/capture_screens.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/msp.h"

namespace {

// Turns a recorded MSP byte stream into the screens it draws. capture_screens feeds the bytes to
// the parser, whose callback hands messages to the DisplayPort handlers; these edit one shared map
// and append a copy of it at each draw. The map and the output pointer are globals because the
// callback receives only the message, so two decodings must not run at once.
character_map decoding{};
std::vector<character_map> *screens = nullptr;

void write_cell(uint8_t column, uint8_t row, uint16_t code) {
    if (column < CHARACTER_MAP_COLUMNS && row < CHARACTER_MAP_ROWS)
        decoding.cells[character_map_index(column, row)] = code;
}
void clear_cells() { memset(&decoding, 0, sizeof decoding); }
void draw_cells() { screens->push_back(decoding); }
void new_options(uint8_t, uint8_t) { clear_cells(); }

const displayport_handlers handlers = {write_cell, clear_cells, draw_cells, new_options};

void on_message(msp_message *message) { displayport_process_message(&handlers, message); }

}  // namespace

std::string capture_path(const std::string &name) {
    const char *source = getenv("VARNEL_SOURCE_DIR");
    const std::string dir = std::string(source != nullptr ? source : ".") + "/../shared/captures";
    struct stat s {};
    // Only the folder is tested here; a missing file in it shows up when capture_read opens the
    // path.
    if (stat(dir.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return "";
    return dir + "/" + name;
}

bool capture_read(const std::string &name, std::vector<uint8_t> *bytes) {
    const std::string path = capture_path(name);
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as unreadable, so true means at least one byte.
    return !bytes->empty();
}

std::vector<character_map> capture_screens(const std::vector<uint8_t> &bytes) {
    std::vector<character_map> out;
    screens = &out;
    clear_cells();
    msp_parser parser{};
    parser.callback = on_message;
    for (uint8_t byte : bytes) msp_process_data(&parser, byte);
    screens = nullptr;
    return out;
}
