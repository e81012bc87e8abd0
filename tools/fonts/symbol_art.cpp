// SPDX-License-Identifier: GPL-3.0-or-later
// Drawn OSD icons: each shape is a short list of strokes, discs, rings and
// polygons in grid units (12 x 18, y down), some of them cut out of what is
// drawn before them, sampled 4 x 4 times per pixel.
#include "tools/fonts/symbol_art.h"

#include <algorithm>
#include <cmath>

namespace {

// Draws an icon as a coverage map, one value from 0 to 255 per pixel, at whatever pixel size is
// asked for. A shape and its step are first turned into an ordered list of geometric parts on a 12
// x 18 grid. Each pixel is then sampled at 16 points, and for each point the last part containing
// it decides whether it is drawn or cleared. Order therefore matters: a cut affects only parts
// listed before it, and later parts can draw over it.
constexpr double GRID_W = 12.0, GRID_H = 18.0;
constexpr double PI = 3.14159265358979323846;
constexpr int SAMPLES = 4;  // per pixel and axis

// Grid position with y pointing down, so smaller y is higher in the cell.
struct point {
    double x, y;
};

enum class kind : uint8_t { stroke, disc, ring, rect, polygon };

// One record serves every kind, and which fields count depends on k. The builders in art fill it
// by position, so reordering the fields would silently put numbers in the wrong place.
struct part {
    kind k;
    bool cut;             // removes what earlier parts drew
    // Discs and rings store their centre in both points, and the hit test reads only a.
    point a, b;           // stroke ends; rect corners
    double r;             // stroke half width; disc radius; ring radius
    double w;             // ring half width
    double from, to;      // ring arc, radians, clockwise from straight up; from == to: whole
    std::vector<point> p; // polygon
};

// Collects parts in drawing order. Callers give full widths for strokes and rings, which are
// halved on storing because the hit test compares distances from the middle line; radii are stored
// as given.
struct art {
    std::vector<part> parts;
    void stroke(point a, point b, double width, bool cut = false) {
        parts.push_back({kind::stroke, cut, a, b, width / 2, 0, 0, 0, {}});
    }
    void disc(point c, double radius, bool cut = false) { parts.push_back({kind::disc, cut, c, c, radius, 0, 0, 0, {}}); }
    void ring(point c, double radius, double width, double from = 0, double to = 0) {
        parts.push_back({kind::ring, false, c, c, radius, width / 2, from, to, {}});
    }
    void rect(point a, point b, bool cut = false) { parts.push_back({kind::rect, cut, a, b, 0, 0, 0, 0, {}}); }
    void polygon(std::vector<point> p, bool cut = false) {
        parts.push_back({kind::polygon, cut, {}, {}, 0, 0, 0, 0, std::move(p)});
    }
    // A rectangle's edge only.
    void frame(point a, point b, double width) {
        stroke({a.x, a.y}, {b.x, a.y}, width);
        stroke({b.x, a.y}, {b.x, b.y}, width);
        stroke({b.x, b.y}, {a.x, b.y}, width);
        stroke({a.x, b.y}, {a.x, a.y}, width);
    }
};

// Projects q onto the line and clamps the position to the segment, so beyond an end the distance
// is to that end point; this gives strokes round caps. A segment of no length gets t = 0 and acts
// as a single point, avoiding a division by zero. From (3, 4) to the segment (0, 0)-(10, 0), t is
// 0.3 and the distance 4.
double segment_distance(point q, point a, point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - q.x, ey = a.y + t * dy - q.y;
    return std::sqrt(ex * ex + ey * ey);
}

// Tests one part on its own and ignores cut; the sampling loop applies that. Borders count as
// inside for all kinds but polygons, where the crossing test decides.
bool inside(const part &s, point q) {
    switch (s.k) {
    case kind::stroke: return segment_distance(q, s.a, s.b) <= s.r;
    case kind::disc: return std::hypot(q.x - s.a.x, q.y - s.a.y) <= s.r;
    case kind::ring: {
        const double d = std::hypot(q.x - s.a.x, q.y - s.a.y);
        // The band reaches half the width to either side of the radius: radius 4.4 with width 1.3
        // covers distances from 3.75 to 5.05.
        if (std::fabs(d - s.r) > s.w) return false;
        if (s.from == s.to) return true;
        // Passing x first and negating y turns the usual angle around: up is 0, right is PI / 2
        // and left is -PI / 2.
        double angle = std::atan2(q.x - s.a.x, s.a.y - q.y);  // clockwise from up
        if (angle < s.from) angle += 2 * PI;
        return angle <= s.to;
    }
    case kind::rect:
        // Either pair of opposite corners will do, because minimum and maximum are taken here.
        return q.x >= std::min(s.a.x, s.b.x) && q.x <= std::max(s.a.x, s.b.x) && q.y >= std::min(s.a.y, s.b.y) &&
               q.y <= std::max(s.a.y, s.b.y);
    case kind::polygon: {
        // Even-odd rule: each edge crossed by a ray going right from q flips the answer, so the
        // direction in which the points are listed does not matter.
        bool in = false;
        // j trails i by one and starts at the last point, which closes the outline. With no points
        // the start value wraps round, but the loop never runs.
        for (size_t i = 0, j = s.p.size() - 1; i < s.p.size(); j = i++) {
            const point &u = s.p[i], &v = s.p[j];
            // The first condition holds only if the edge's ends lie on different sides of q's
            // height, so v.y - u.y cannot be zero in the division.
            if ((u.y > q.y) != (v.y > q.y) && q.x < (v.x - u.x) * (q.y - u.y) / (v.y - u.y) + u.x) in = !in;
        }
        return in;
    }
    }
    return false;
}

// Positive turns go clockwise on screen because y points down. A quarter turn about (6, 9) takes
// the arrow tip (6, 3.5) to (11.5, 9).
point rotate(point p, point centre, double turns) {
    const double a = turns * 2 * PI, c = std::cos(a), s = std::sin(a);
    const double x = p.x - centre.x, y = p.y - centre.y;
    return {centre.x + x * c - y * s, centre.y + x * s + y * c};
}

constexpr double LINE = 1.3;  // the usual stroke, in grid units
constexpr point CENTRE = {6, 9};

// Points up at 0 turns. No corner is further than about 5.7 from the centre, so the arrow stays
// within the 12-unit width at every angle.
void arrow(art *a, double turns) {
    std::vector<point> up = {{6, 3.5}, {10, 8.5}, {7.3, 8.5}, {7.3, 14.5}, {4.7, 14.5}, {4.7, 8.5}, {2, 8.5}};
    for (point &p : up) p = rotate(p, CENTRE, turns);
    a->polygon(up);
}

// Rotates the end points before stroking, so the line width is the same at every angle. The tip is
// 5 units from the centre, which with the round cap still fits the cell's width.
void small_arrow(art *a, double turns) {
    point tip = rotate({6, 4}, CENTRE, turns), tail = rotate({6, 14}, CENTRE, turns);
    point left = rotate({3, 7.5}, CENTRE, turns), right = rotate({9, 7.5}, CENTRE, turns);
    a->stroke(tail, tip, LINE);
    a->stroke(left, tip, LINE);
    a->stroke(right, tip, LINE);
}

// The roof ends at 8.5 and the walls start at 8, so they overlap without a seam. The opening has
// to come after both, since a cut clears only what is already there.
void house(art *a, bool hollow) {
    a->polygon({{6, 3}, {11, 8.5}, {1, 8.5}});
    a->rect({2.8, 8}, {9.2, 15});
    if (hollow) {
        a->rect({4.2, 9.2}, {7.8, 13.8}, true);
    } else {
        a->rect({5, 11}, {7, 15}, true);  // the door
    }
}

// The nose points right at 0 turns, so negative turns raise it and positive ones lower it.
void aircraft_side(art *a, double turns) {
    std::vector<point> body = {{1.5, 8.2}, {9.5, 8.2}, {11, 9}, {9.5, 9.8}, {1.5, 9.8}};
    std::vector<point> fin = {{1.5, 8.5}, {1.5, 5}, {3.5, 8.5}};
    for (point &p : body) p = rotate(p, CENTRE, turns);
    for (point &p : fin) p = rotate(p, CENTRE, turns);
    a->polygon(body);
    a->polygon(fin);
}

// Builds the part list for one shape. What step means depends on the shape: some clamp it, some
// wrap it, and many ignore it. The shapes made from font characters yield an empty list.
art shape_art(symbol_shape shape, int step) {
    art a;
    switch (shape) {
    case symbol_shape::none:
    case symbol_shape::digit_then_point:  // made from the font's digits, see truetype.cpp
    case symbol_shape::point_then_digit:
    case symbol_shape::logo: break;  // the font's letters across a block, see truetype.cpp
    case symbol_shape::rssi:
        // Rising signal bars with the antenna's point at the left.
        for (int i = 0; i < 4; ++i) {
            // Bars are 1.6 wide and 2.4 apart, leaving gaps of 0.8. Their tops climb from 12 to
            // 4.5 over a common foot at 14.5.
            const double x = 2.5 + i * 2.4;
            a.rect({x - 0.8, 14.5 - 2.5 * (i + 1)}, {x + 0.8, 14.5});
        }
        break;
    case symbol_shape::battery: {
        // Step counts downwards from full: 0 gives charge 6 and 6 gives an empty case. Step 3
        // leaves charge 3, a fill 5 units high from 9.6 to 14.6, clear of the case's inner edge.
        const int charge = 6 - std::clamp(step, 0, 6);
        a.rect({4.5, 2}, {7.5, 3.6});           // terminal
        a.frame({2.8, 3.4}, {9.2, 16}, LINE);  // case
        if (charge > 0) a.rect({4.2, 14.6 - 10.0 * charge / 6.0}, {7.8, 14.6});
        break;
    }
    case symbol_shape::crosshair_left:
        // The left, centre and right pieces all draw their line at y 9 and run it to the cell
        // border, so three adjacent cells join into one crosshair.
        a.stroke({5, 9}, {12, 9}, LINE);
        a.stroke({5, 9}, {5, 11.5}, LINE);
        break;
    case symbol_shape::crosshair_centre:
        a.ring(CENTRE, 2.3, LINE);
        a.stroke({0, 9}, {3.7, 9}, LINE);
        a.stroke({8.3, 9}, {12, 9}, LINE);
        break;
    case symbol_shape::crosshair_right:
        a.stroke({0, 9}, {7, 9}, LINE);
        a.stroke({7, 9}, {7, 11.5}, LINE);
        break;
    case symbol_shape::horizon_bar: {
        // Steps 0 to 8 put the bar at y 1 to 17, two units apart; the clamp keeps it in the cell
        // for other steps.
        const double y = 1 + 2 * std::clamp(step, 0, 8);
        a.stroke({2.5, y}, {9.5, y}, LINE);
        break;
    }
    case symbol_shape::horizon_vbar: {
        // The same spacing sideways: steps 0 to 5 give x 1 to 11.
        const double x = 1 + 2 * std::clamp(step, 0, 5);
        a.stroke({x, 5.5}, {x, 12.5}, LINE);
        break;
    }
    case symbol_shape::chevron_right:
        a.stroke({3.5, 5}, {8.5, 9}, LINE);
        a.stroke({8.5, 9}, {3.5, 13}, LINE);
        break;
    case symbol_shape::chevron_left:
        a.stroke({8.5, 5}, {3.5, 9}, LINE);
        a.stroke({3.5, 9}, {8.5, 13}, LINE);
        break;
    case symbol_shape::horizon_mark: {
        // A tick that scrolls down by a third of a cell per step.
        const double y = std::max(std::fmod(9.0 + 3 * (step % 6), 18.0), 1.0);
        a.stroke({4, y}, {8, y}, LINE);
        break;
    }
    case symbol_shape::home: house(&a, false); break;
    case symbol_shape::over_home:
        house(&a, true);
        // Added after the hollow's cut, so the dot remains visible inside the house.
        a.disc({6, 11.5}, 1.1);
        break;
    case symbol_shape::satellite_left: {
        // A satellite: two solar panels across a slanted boom, the body between.
        auto panel = [&](point c) {
            std::vector<point> p = {{c.x - 1.3, c.y - 2.9}, {c.x + 1.3, c.y - 2.9}, {c.x + 1.3, c.y + 2.9},
                                    {c.x - 1.3, c.y + 2.9}};
            // An eighth of a turn about the panel's own centre sets its long side square across
            // the boom, which slants down to the right.
            for (point &q : p) q = rotate(q, c, 0.125);
            a.polygon(p);
        };
        a.stroke({2.5, 5.5}, {9.5, 12.5}, 1.0);
        panel({3, 6});
        panel({9, 12});
        std::vector<point> body = {{4.4, 7.4}, {7.6, 7.4}, {7.6, 10.6}, {4.4, 10.6}};
        for (point &q : body) q = rotate(q, CENTRE, 0.125);
        a.polygon(body);
        break;
    }
    case symbol_shape::satellite_right:
        // Its signal: arcs spreading to the right.
        a.ring({1, 10}, 3.5, LINE, PI * 0.25, PI * 0.75);
        a.ring({1, 10}, 6.5, LINE, PI * 0.25, PI * 0.75);
        a.disc({1.5, 10}, 1.1);
        break;
    case symbol_shape::altitude:
        a.stroke({6, 13.5}, {6, 6.5}, LINE);
        a.polygon({{2.5, 8}, {6, 3}, {9.5, 8}});
        a.stroke({1.5, 15.3}, {10.5, 15.3}, LINE);
        break;
    case symbol_shape::speed:
        // A speedometer: the dial's upper arc, the needle and its hub.
        a.ring({6, 11.5}, 4.6, LINE, PI * 1.5, PI * 2.5);
        a.stroke({6, 11.5}, {9.2, 8}, LINE);
        a.disc({6, 11.5}, 1.3);
        a.stroke({1.4, 13.5}, {10.6, 13.5}, LINE);
        break;
    case symbol_shape::distance:
        // A path between two points.
        a.ring({3, 5}, 1.5, LINE);
        a.disc({9, 14}, 1.8);
        a.stroke({3.5, 7}, {3.5, 10}, LINE);
        a.stroke({3.5, 10}, {8.5, 10}, LINE);
        a.stroke({8.5, 10}, {8.5, 12.5}, LINE);
        break;
    case symbol_shape::throttle:
        // The throttle stick: a knob on its stick over the gimbal's base.
        a.polygon({{3.5, 12.5}, {8.5, 12.5}, {10.5, 16}, {1.5, 16}});
        a.stroke({6, 12.5}, {6, 6.5}, LINE);
        a.disc({6, 5}, 2.4);
        break;
    case symbol_shape::stopwatch:
        a.ring({6, 10.5}, 4.4, LINE);
        a.rect({4.8, 3}, {7.2, 4.8});
        a.stroke({9.3, 6.2}, {10.3, 5.2}, LINE);
        a.stroke({6, 10.5}, {6, 7.5}, LINE);
        a.stroke({6, 10.5}, {8, 12}, LINE);
        break;
    case symbol_shape::clock:
        a.ring(CENTRE, 4.6, LINE);
        a.stroke(CENTRE, {6, 5.8}, LINE);
        a.stroke(CENTRE, {8.5, 9}, LINE);
        break;
    case symbol_shape::arrow: arrow(&a, (step % 16) / 16.0); break;
    // Step 0 points down and rising steps turn anticlockwise: step 4 gives 4 / 16, pointing right,
    // and step 12 gives 12 / 16, pointing left. Adding 16 before the last remainder keeps the
    // result from going negative.
    case symbol_shape::arrow_from_south: arrow(&a, ((8 - step % 16 + 16) % 16) / 16.0); break;
    case symbol_shape::small_arrow: small_arrow(&a, (step % 8) / 8.0); break;
    case symbol_shape::thermometer:
        a.disc({6, 13.3}, 2.7);
        a.rect({4.7, 3.5}, {7.3, 13});
        a.disc({6, 3.5}, 1.3);
        a.rect({5.6, 4}, {6.4, 11}, true);  // the glass above the bulb
        break;
    case symbol_shape::flag:
        a.stroke({2.5, 2.5}, {2.5, 16}, LINE);
        a.rect({2.5, 2.5}, {10.5, 10});
        // Clears the four cells of the 3 x 3 check where r + c is odd. Row 0, column 1 clears x
        // from about 5.17 to 7.83 and y from 2.5 to 5.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if ((r + c) % 2 == 1) a.rect({2.5 + c * 8.0 / 3, 2.5 + r * 2.5}, {2.5 + (c + 1) * 8.0 / 3, 5.0 + r * 2.5}, true);
        break;
    case symbol_shape::heading_line: a.stroke({0, 9}, {12, 9}, LINE); break;
    case symbol_shape::heading_divided:
        a.stroke({0, 9}, {12, 9}, LINE);
        a.stroke({6, 9}, {6, 5}, LINE);
        break;
    case symbol_shape::stick_dot:
        // Steps 0, 1 and 2 put the dot at y 4, 9 and 14; from 3 on a centred cross is drawn
        // instead.
        if (step >= 3) {
            a.stroke({3, 9}, {9, 9}, LINE);
            a.stroke({6, 6}, {6, 12}, LINE);
        } else {
            a.disc({6, 4.0 + 5.0 * step}, 1.8);
        }
        break;
    case symbol_shape::progress:
        // The full and empty pieces span the whole width, and the closed end starts at x 0, so
        // neighbouring cells join into one bar.
        switch (step) {
        case 0: a.stroke({3, 5.5}, {3, 12.5}, LINE); break;   // start
        case 1: a.rect({0, 6.5}, {12, 11.5}); break;           // full
        case 2: a.rect({0, 6.5}, {6, 11.5}); break;            // half
        case 3:                                                // empty
            a.stroke({0, 6.5}, {12, 6.5}, 1.0);
            a.stroke({0, 11.5}, {12, 11.5}, 1.0);
            break;
        case 4: a.stroke({9, 5.5}, {9, 12.5}, LINE); break;   // end
        default:                                               // closed end
            a.stroke({0, 6.5}, {9, 6.5}, 1.0);
            a.stroke({0, 11.5}, {9, 11.5}, 1.0);
            a.stroke({9, 5.5}, {9, 12.5}, LINE);
            break;
        }
        break;
    case symbol_shape::bar_level:
        for (int i = 0; i < 4; ++i) {
            const double x = 2.5 + i * 2.4;
            const point top = {x - 0.8, 14.5 - 2.5 * (i + 1)}, bottom = {x + 0.8, 14.5};
            // Step is the number of filled bars: at 2 the two shortest are drawn whole and the
            // other two show only a foot.
            if (i < step) {
                a.rect(top, bottom);
            } else {
                a.stroke({x, 13.8}, {x, 14.5}, LINE);  // the empty bar's foot
            }
        }
        break;
    case symbol_shape::vario: {
        // Steps 0 and 1 point up, others down; 0 and 3 draw two chevrons, the rest one. Step 1
        // gives y 7.5 with its tip at 5, while step 0 gives tips at 3 and 7.
        const bool up = step <= 1;
        const int count = (step == 0 || step == 3) ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            const double y = (count == 1 ? 9 : 7 + 4.0 * i) + (up ? -1.5 : 1.5);
            const double tip = up ? y - 2.5 : y + 2.5;
            a.stroke({2.5, y}, {6, tip}, LINE);
            a.stroke({6, tip}, {9.5, y}, LINE);
        }
        break;
    }
    case symbol_shape::glideslope:
        a.stroke({1.5, 5}, {10.5, 13}, LINE);
        a.stroke({1.5, 15}, {10.5, 15}, LINE);
        a.disc({6, 9}, 1.5);
        break;
    case symbol_shape::waypoint:
        a.disc({6, 7}, 3.4);
        a.polygon({{3.2, 8.5}, {8.8, 8.5}, {6, 15}});
        // The hole comes last so that it goes through both the disc and the point below it.
        a.disc({6, 7}, 1.4, true);
        break;
    case symbol_shape::roll: {
        // The aircraft from behind: wings and fin, banked.
        const double turns = (std::clamp(step, 0, 2) - 1) * 0.06;
        a.stroke(rotate({1.5, 10}, CENTRE, turns), rotate({10.5, 10}, CENTRE, turns), LINE);
        a.stroke(rotate({6, 10}, CENTRE, turns), rotate({6, 6.5}, CENTRE, turns), LINE);
        a.disc(rotate({6, 10}, CENTRE, turns), 1.4);
        break;
    }
    case symbol_shape::pitch: aircraft_side(&a, step == 0 ? -0.07 : 0.07); break;
    case symbol_shape::blackbox:
        a.ring(CENTRE, 4.2, 1.0);
        a.disc(CENTRE, 2.6);
        break;
    }
    return a;
}

}  // namespace

// Resizes coverage to width * height and clears it in any case, so a false return leaves a map of
// zeros. The shapes refused here are those for which shape_art makes no parts.
bool symbol_art_draw(symbol_shape shape, int step, int width, int height, std::vector<int> *coverage) {
    coverage->assign(static_cast<size_t>(width) * height, 0);
    if (shape == symbol_shape::none || shape == symbol_shape::digit_then_point ||
        shape == symbol_shape::point_then_digit || shape == symbol_shape::logo)
        return false;
    const art a = shape_art(shape, step);
    // Each axis has its own scale, so the icon fills the cell whatever its proportions. At 24 x 36
    // both are 0.5 grid units per pixel.
    const double sx = GRID_W / width, sy = GRID_H / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Counts the drawn samples out of 16, scaled with integer division: 16 hits give 255,
            // 8 give 127 and none gives 0.
            int hits = 0;
            for (int j = 0; j < SAMPLES; ++j)
                for (int i = 0; i < SAMPLES; ++i) {
                    // The half step puts samples at the middle of their sub-squares, at 0.125,
                    // 0.375, 0.625 and 0.875 of the pixel, so they are spread evenly about its
                    // centre.
                    const point q = {(x + (i + 0.5) / SAMPLES) * sx, (y + (j + 0.5) / SAMPLES) * sy};
                    bool in = false;
                    for (const part &p : a.parts)
                        if (inside(p, q)) in = !p.cut;
                    hits += in;
                }
            (*coverage)[static_cast<size_t>(y) * width + x] = hits * 255 / (SAMPLES * SAMPLES);
        }
    return true;
}
