// SPDX-License-Identifier: GPL-3.0-or-later
// varnel-fontmaker: makes the goggles' font page files from a TrueType font,
// a MAX7456 .mcm font or edited glyph sheets, and turns page files into
// glyph sheets.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fc_symbols.h"
#include "overlay/fonts.h"
#include "tools/files/tool_files.h"
#include "tools/files/png_io.h"
#include "tools/fonts/font_page.h"
#include "tools/fonts/mcm.h"
#include "tools/fonts/symbol_sheet.h"
#include "tools/fonts/truetype.h"

namespace {

// main sends this to stdout when help was asked for, and to stderr with exit code 2 when the
// command line could not be understood.
void usage(FILE *out) {
    fputs(
        "usage: varnel-fontmaker <command> [options] <input>...\n"
        "Makes the font page files the goggles load: font[_variant][_hd].bin (codes 0-255)\n"
        "and font[_variant][_hd]_2.bin (codes 256 and above); SD glyphs are 36 x 54,\n"
        "HD glyphs 24 x 36, 4 bytes per pixel (R, G, B, opacity).\n"
        "\n"
        "commands:\n"
        "  ttf FONT.ttf             ASCII from a TrueType/OpenType font, outlined. With --variant\n"
        "                           bf, inav or ardu the codes where that firmware puts its OSD\n"
        "                           symbols hold the symbols (the font's own character where it\n"
        "                           has one, else a drawn icon or text), on both pages; INAV's\n"
        "                           page 1 holds its page-1 symbols and logo, every other page 1\n"
        "                           the glyphs of page 0 in the alarm colour (Betaflight draws an\n"
        "                           element that warns from page 1); --variant all makes the\n"
        "                           plain, bf, inav and ardu files at once\n"
        "  mcm FONT.mcm             a MAX7456 font, scaled 3x (SD) and 2x (HD); 512 glyphs make\n"
        "                           pages 0 and 1, 256 glyphs page 0 and, in the alarm colour,\n"
        "                           page 1\n"
        "  png SHEET.png [SHEET_2.png]\n"
        "                           pages from glyph sheets of 16 x 16 glyphs: 576 x 864 (SD)\n"
        "                           or 384 x 576 (HD) pixels\n"
        "  sheet PAGE.bin SHEET.png a page file as a glyph sheet, for editing\n"
        "  symbols FONT.ttf SHEET.png --variant bf|inav|ardu [--compare FONT.mcm [--compare-as V]]\n"
        "                           a picture of the variant's symbols made from FONT.ttf (SD, HD),\n"
        "                           beside the same symbols of a MAX7456 font made for firmware V\n"
        "                           (default: the variant's own)\n"
        "\n"
        "options:\n"
        "  -o, --output DIR         directory for the page files (default: .)\n"
        "  -v, --variant NAME       file name variant: none, bf, inav, ardu, ultra (default none;\n"
        "                           ultra for mcm and png only: its symbols are not known);\n"
        "                           all (ttf only): none, bf, inav and ardu\n"
        "      --sd | --hd          make only SD or only HD files (ttf, mcm; default both)\n"
        "      --color RRGGBB       text colour (ttf; default ffffff)\n"
        "      --outline-color RRGGBB  outline colour (ttf; default 000000)\n"
        "      --outline N          outline width in pixels (ttf; default 3 SD, 2 HD)\n"
        "      --alarm-color RRGGBB alarm text colour on page 1 (ttf, mcm; default ff4030)\n"
        "  -h, --help               this text\n"
        "\n"
        "examples:\n"
        "  varnel-fontmaker ttf /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf -o fonts\n"
        "  varnel-fontmaker ttf /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf --variant all -o fonts\n"
        "  varnel-fontmaker mcm inav.mcm --variant inav -o fonts\n"
        "  varnel-fontmaker sheet fonts/font_hd.bin font_hd.png\n",
        out);
}

// Takes six hex digits with or without a leading '#'. On false, out is untouched and keeps its
// default.
bool parse_colour(const char *text, uint8_t out[3]) {
    if (text[0] == '#') ++text;
    if (strlen(text) != 6) return false;
    // Checked digit by digit because strtoul alone would also take a sign, leading spaces or "0x",
    // and would stop quietly at the first wrong character.
    for (int i = 0; i < 6; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    unsigned long value = strtoul(text, nullptr, 16);
    // Each cast keeps the low 8 bits: ff4030 gives 0xff, then 0xff40 cut to 0x40, then 0x30, that
    // is 255, 64, 48.
    out[0] = static_cast<uint8_t>(value >> 16);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value);
    return true;
}

// Messages name files: printed escaped, as every tool prints names.
int error_exit(const std::string &message) {
    fprintf(stderr, "varnel-fontmaker: %s\n", tool_printable(message).c_str());
    return 1;
}

// What the command line asked for, filled by main and only read by the commands. Each command uses
// just the fields it needs and does not complain about the others.
struct options {
    std::string output = ".";
    int variant = 0;
    // A flag of its own, since "all" is no variant code; variant keeps its value beside it.
    bool all_variants = false;
    std::string compare;     // symbols: MAX7456 font to compare with
    // -1 means not given, and the variant's own codes are then used for the comparison font as
    // well.
    int compare_as = -1;     // symbols: its firmware's variant code
    bool sd = true;
    bool hd = true;
    truetype_style style;
    uint8_t alarm[3] = {FONT_ALARM_COLOUR[0], FONT_ALARM_COLOUR[1], FONT_ALARM_COLOUR[2]};
};

// True when the table puts glyphs of its own on page 1 (INAV): else page 1
// is page 0 drawn for alarms.
bool has_page1_glyphs(const fc_symbol_table &table) {
    // A symbol may cover a run of codes, so its last code is what counts: code 0xFE with count 3
    // ends at 0x100 and reaches page 1 although it starts on page 0.
    for (size_t i = 0; i < table.count; ++i)
        if (table.symbols[i].code + table.symbols[i].count - 1 > 0xFF) return true;
    return false;
}

// The symbol table of a variant code: Betaflight, INAV and ArduPilot have one.
bool symbols_of_variant(int variant, fc_symbol_table *table) {
    // On false *table is not set, so callers must look at the result before using it. Plain and
    // ultra fonts end up there.
    switch (variant) {
    case FONT_VARIANT_BTFL: *table = fc_symbols_of(fc_firmware::betaflight); return true;
    case FONT_VARIANT_INAV: *table = fc_symbols_of(fc_firmware::inav); return true;
    case FONT_VARIANT_ARDU: *table = fc_symbols_of(fc_firmware::ardupilot); return true;
    default: return false;
    }
}

bool write_variant_page(const options &o, int variant, const font_page_image &page, int number, std::string *error) {
    std::string path;
    // The name is settled before the folder is made, so a directory that is too long fails without
    // leaving an empty folder behind.
    if (!font_page_file_name(o.output, page.hd, variant, number, &path)) {
        *error = o.output + ": directory name too long for the goggles' font names";
        return false;
    }
    // The output folder is made when missing (its parent must exist).
    if (mkdir(o.output.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = o.output + ": cannot make the folder: " + strerror(errno);
        return false;
    }
    if (!font_page_write(path, page, error)) return false;
    // Printed only after the write succeeded, so stdout lists exactly the files that were made,
    // one on each line.
    printf("%s\n", tool_printable(path).c_str());
    return true;
}

// For mcm and png, which make files of the one variant given on the command line; ttf may loop
// over several and names the variant itself.
bool write_page(const options &o, const font_page_image &page, int number, std::string *error) {
    return write_variant_page(o, o.variant, page, number, error);
}

// Arguments are checked first, then both sizes are rendered, the comparison font is read, and the
// picture is composed and written last, so an earlier failure leaves no PNG.
int make_symbol_sheet(const options &o, const std::vector<std::string> &args) {
    if (args.size() != 2) return error_exit("symbols takes a TrueType font and the PNG to write");
    fc_symbol_table table;
    if (o.all_variants || !symbols_of_variant(o.variant, &table))
        return error_exit("symbols needs --variant bf, inav or ardu");
    // Starts as the variant's own table and is replaced only by --compare-as, which lets a font
    // made for one firmware stand beside the symbols of another.
    fc_symbol_table reference_table = table;
    if (o.compare_as >= 0 && !symbols_of_variant(o.compare_as, &reference_table))
        return error_exit("--compare-as takes bf, inav or ardu");
    std::string error;
    // Two pages for each size, as a variant's symbols may lie on both.
    font_page_image sd[2], hd[2];
    if (!truetype_render_pages(args[0], false, o.style, &table, sd, &error) ||
        !truetype_render_pages(args[0], true, o.style, &table, hd, &error))
        return error_exit(error);
    // Stays empty without --compare. It is handed on by address below, or as null when there is
    // nothing to compare, so it has to live until the sheet is made.
    mcm_font reference;
    if (!o.compare.empty() && !mcm_read_file(o.compare, &reference, &error)) return error_exit(error);
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    std::string font_name = args[0].substr(args[0].find_last_of('/') + 1);
    std::string title = std::string(font_variant_name(o.variant)) + " symbols from " + font_name + ": SD, HD";
    if (!o.compare.empty())
        title += ", then " + o.compare.substr(o.compare.find_last_of('/') + 1) +
                 (o.compare_as >= 0 ? std::string(" (") + font_variant_name(o.compare_as) + " codes of the same meaning)"
                                    : std::string(""));
    symbol_sheet_input in{table, sd, hd, o.compare.empty() ? nullptr : &reference, reference_table, args[0], title};
    rgba_image sheet;
    if (!symbol_sheet_make(in, &sheet, &error)) return error_exit(error);
    if (!png_write_rgba(args[1], sheet, &error)) return error_exit(error);
    printf("%s\n", tool_printable(args[1]).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Options without a short letter start at 1000, above every character code, so they cannot
    // collide with 'o', 'v' or 'h' in the switch.
    enum { OPT_SD = 1000, OPT_HD, OPT_COLOR, OPT_OUTLINE_COLOR, OPT_OUTLINE, OPT_COMPARE, OPT_COMPARE_AS, OPT_ALARM };
    // The British and American spellings of the colour options share one value, so the switch
    // needs one case for both.
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"variant", required_argument, nullptr, 'v'},
        {"sd", no_argument, nullptr, OPT_SD},
        {"hd", no_argument, nullptr, OPT_HD},
        {"color", required_argument, nullptr, OPT_COLOR},
        {"colour", required_argument, nullptr, OPT_COLOR},
        {"outline-color", required_argument, nullptr, OPT_OUTLINE_COLOR},
        {"outline", required_argument, nullptr, OPT_OUTLINE},
        {"alarm-color", required_argument, nullptr, OPT_ALARM},
        {"alarm-colour", required_argument, nullptr, OPT_ALARM},
        {"compare", required_argument, nullptr, OPT_COMPARE},
        {"compare-as", required_argument, nullptr, OPT_COMPARE_AS},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    options o;
    bool only_sd = false, only_hd = false;
    int c;
    // getopt_long moves options ahead of the other arguments, so they may follow the inputs, as
    // the -o in the examples does. After the loop optind is the first argument that is no option.
    while ((c = getopt_long(argc, argv, "o:v:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': o.output = optarg; break;
        case 'v':
            if (strcmp(optarg, "all") == 0) {
                o.all_variants = true;
            } else if (!font_variant_from_name(optarg, &o.variant)) {
                return error_exit(std::string("unknown variant \"") + optarg + "\" (none, bf, inav, ardu, ultra, all)");
            }
            break;
        case OPT_COMPARE: o.compare = optarg; break;
        case OPT_COMPARE_AS:
            // Only the name is checked here. A variant that exists but has no symbol table is
            // refused later by make_symbol_sheet.
            if (!font_variant_from_name(optarg, &o.compare_as))
                return error_exit(std::string("unknown variant \"") + optarg + "\" (bf, inav, ardu)");
            break;
        // Both flags are only noted here and settled after the loop; clearing o.hd or o.sd at once
        // would make the two together mean no files at all.
        case OPT_SD: only_sd = true; break;
        case OPT_HD: only_hd = true; break;
        case OPT_COLOR:
            if (!parse_colour(optarg, o.style.fill)) return error_exit(std::string("bad colour \"") + optarg + "\"");
            break;
        case OPT_OUTLINE_COLOR:
            if (!parse_colour(optarg, o.style.outline))
                return error_exit(std::string("bad colour \"") + optarg + "\"");
            break;
        case OPT_ALARM:
            if (!parse_colour(optarg, o.alarm)) return error_exit(std::string("bad colour \"") + optarg + "\"");
            break;
        case OPT_OUTLINE: {
            char *end = nullptr;
            long width = strtol(optarg, &end, 10);
            // No digits at all, or anything after them as in "3px", is refused. A number too large
            // for long is clamped by strtol and so fails the upper bound too.
            if (end == optarg || *end != '\0' || width < 0 || width > 8)
                return error_exit(std::string("outline width must be 0-8 pixels, not \"") + optarg + "\"");
            o.style.outline_width = static_cast<int>(width);
            break;
        }
        case 'h': usage(stdout); return 0;
        // getopt_long has already printed what it did not understand, so only the usage follows.
        default: usage(stderr); return 2;
        }
    }
    if (only_sd && only_hd) return error_exit("--sd and --hd exclude each other; give neither for both");
    // Asking for one size switches the other off; with neither option both stay on from their
    // defaults.
    if (only_sd) o.hd = false;
    if (only_hd) o.sd = false;

    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string command = args[0];
    // From here on args holds only the inputs, so the counts tested below leave out the command.
    args.erase(args.begin());
    std::string error;

    // Tested once for all the other commands, which can then rely on o.variant alone.
    if (o.all_variants && command != "ttf") return error_exit("--variant all is for ttf only");
    if (command == "ttf") {
        if (args.size() != 1) return error_exit("ttf takes one font file");
        // Ultra has no table, so without this test the run would write files under its name that
        // hold no symbols of that firmware.
        if (o.variant == FONT_VARIANT_ULTR)
            return error_exit("no symbol table is known for ultra: its flight controller is drawn with the plain "
                              "files (make them without --variant), or make font_ultra files from that firmware's "
                              "own font with mcm or png --variant ultra");
        // One variant is a list of one, so a single variant and "all" go through the same loop.
        // With "all" and both sizes it makes 4 x 2 x 2 = 16 files.
        std::vector<int> variants = {o.variant};
        if (o.all_variants) variants = {FONT_VARIANT_NONE, FONT_VARIANT_BTFL, FONT_VARIANT_INAV, FONT_VARIANT_ARDU};
        for (int variant : variants) {
            fc_symbol_table table;
            const bool symbols = symbols_of_variant(variant, &table);
            for (bool hd : {false, true}) {
                // The pass with hd false makes the SD files: --hd cleared o.sd, so that pass is
                // skipped, and --sd skips the other one.
                if (hd ? !o.hd : !o.sd) continue;
                font_page_image pages[2];
                // Both pages come from one call. A null table asks for the plain font without
                // symbols.
                if (!truetype_render_pages(args[0], hd, o.style, symbols ? &table : nullptr, pages, &error))
                    return error_exit(error);
                // Replaces the rendered page 1 unless the table has glyphs of its own there. The
                // copy is given the very colours page 0 was drawn with, along with the alarm
                // colour, so --color and --outline-color have to reach both calls.
                if (!symbols || !has_page1_glyphs(table))
                    pages[1] = font_page_alarm_copy(pages[0], o.style.fill, o.style.outline, o.alarm);
                // The first failure ends the command; pages of earlier sizes and variants that are
                // already written stay in the folder.
                if (!write_variant_page(o, variant, pages[0], 0, &error) ||
                    !write_variant_page(o, variant, pages[1], 1, &error))
                    return error_exit(error);
            }
        }
        return 0;
    }
    if (command == "symbols") return make_symbol_sheet(o, args);
    if (command == "mcm") {
        if (args.size() != 1) return error_exit("mcm takes one .mcm file");
        mcm_font font;
        if (!mcm_read_file(args[0], &font, &error)) return error_exit(error);
        for (bool hd : {false, true}) {
            if (hd ? !o.hd : !o.sd) continue;
            const font_page_image page0 = mcm_to_page(font, 0, hd);
            if (!write_page(o, page0, 0, &error)) return error_exit(error);
            // The colours handed over for the alarm copy of a MAX7456 glyph. They are fixed, so
            // --color and --outline-color have no effect on this command, while --alarm-color
            // does.
            static constexpr uint8_t WHITE[3] = {255, 255, 255}, BLACK[3] = {0, 0, 0};
            // A font with more glyphs than one page holds fills page 1 with its own, starting at
            // glyph 256. So 512 glyphs give two real pages, and 256 glyphs give page 0 and its
            // alarm copy.
            const font_page_image page1 = font.glyph_count > FONT_PAGE_GLYPHS
                                              ? mcm_to_page(font, 256, hd)
                                              : font_page_alarm_copy(page0, WHITE, BLACK, o.alarm);
            if (!write_page(o, page1, 1, &error)) return error_exit(error);
        }
        return 0;
    }
    if (command == "png") {
        if (args.empty() || args.size() > 2) return error_exit("png takes one or two glyph sheets (page 0, page 1)");
        // Both sheets are read and converted before any page is written, so a bad second sheet
        // does not leave a new page 0 beside an old page 1.
        font_page_image pages[2];
        for (size_t i = 0; i < args.size(); ++i) {
            rgba_image sheet;
            if (!png_read_rgba(args[i], &sheet, &error)) return error_exit(error);
            // The sheet's name is put before the reason, to tell which of the two was at fault.
            if (!font_page_from_sheet(sheet, &pages[i], &error)) return error_exit(args[i] + ": " + error);
        }
        // The glyph size comes from the sheets themselves, not from --sd or --hd. With one sheet
        // pages[1] was never filled, so the count is tested first.
        if (args.size() == 2 && pages[0].hd != pages[1].hd)
            return error_exit("the two sheets differ in glyph size: one is SD, the other HD");
        // The position on the command line is the page number. One sheet makes page 0 only; no
        // alarm copy is added, unlike with ttf and mcm.
        for (size_t i = 0; i < args.size(); ++i)
            if (!write_page(o, pages[i], static_cast<int>(i), &error)) return error_exit(error);
        return 0;
    }
    // The way back from png: the page becomes a sheet that can be edited and given to png again.
    // The result goes to the path named, so --output and --variant play no part.
    if (command == "sheet") {
        if (args.size() != 2) return error_exit("sheet takes a page file and the PNG to write");
        font_page_image page;
        if (!font_page_read(args[0], &page, &error)) return error_exit(error);
        if (!png_write_rgba(args[1], font_page_to_sheet(page), &error)) return error_exit(error);
        printf("%s\n", tool_printable(args[1]).c_str());
        return 0;
    }
    // Each command above returns from its own block, so only a name that matched none of them
    // arrives here.
    return error_exit("unknown command \"" + command + "\" (ttf, mcm, png, sheet, symbols; --help)");
}
