// Drawing recorded frames as the goggles draw them: the overlay's own
// renderer into a 1440 x 810 framebuffer, then turned into an RGBA picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osd_file.h"
#include "overlay/character_maps.h"
#include "png_io.h"

// Cells (x, y) to (x + w - 1, y + h - 1) of the map left empty, e.g. to hide
// GPS coordinates or the home distance.
struct osd_blank {
    int x, y, w, h;
};

struct osd_renderer {
    display_mode mode{};
    std::vector<osd_blank> blanks;
    bool transparent = true;
    uint8_t background[3] = {0, 0, 0};
};

// Parses "x,y,w,h" (cells); the rectangle must lie inside the 60 x 22 map.
bool osd_parse_blank(const std::string &text, osd_blank *blank, std::string *error);

// Sets the mode from the geometry and loads its two pages with the goggles'
// loader: for each page the variant's file under the first prefix that has
// one, else (noted in *note) the plain file. HD files when the glyph width
// is not the SD one. False when no page 0 was found.
bool osd_renderer_prepare(osd_renderer *renderer, const display_mode &geometry, int variant,
                          const std::vector<std::string> &prefixes, std::string *note, std::string *error);
void osd_renderer_release(osd_renderer *renderer);

// Renders one map. framebuffer is scratch of FRAMEBUFFER_BYTES; out becomes
// 1440 x 810 RGBA, transparent where nothing is drawn, or over the background.
void osd_render_cells(const osd_renderer *renderer, const uint16_t *cells, uint8_t *framebuffer, rgba_image *out);
