// SPDX-License-Identifier: GPL-3.0-or-later
// Status overlay: the cells that an air status datagram writes on the overlay
// map, the raw radio pages read from a real mapping of a dev/mem file, short
// datagrams, and following the flight controller's variant.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/character_map.h"
#include "common/config.h"
#include "overlay/character_maps.h"
#include "overlay/fonts.h"
#include "overlay/osd_service.h"
#include "overlay/radio_shm.h"
#include "overlay/status_overlay.h"
#include "overlay/toast.h"
#include "tests/common/scratch_root.h"

namespace {

constexpr const char *CONFIG_PATH = "/opt/etc/package-config/varnel/config.json";
// Beyond the range of a signed 32-bit offset, hence off64_t here and the 64-bit file calls below.
constexpr off64_t RADIO_PAGE = 0xFFFC1000LL;
// Byte offsets of the two areas within the radio page. Field offsets in the tests count from the
// start of their area.
constexpr int PRODUCT = 192;
constexpr int MODEM = 256;

// Copies the texts while the list is whole, then pops until toast_pop reports nothing left. at(0)
// is the toast at bottomStackPointer. It also serves to empty the list between tests.
std::vector<std::string> drain_toasts() {
    std::vector<std::string> texts;
    for (toast_node *node = bottomStackPointer; node != nullptr; node = node->next) texts.emplace_back(node->text);
    while (toast_pop()) {
    }
    return texts;
}

// Cells from (x, y) rightwards as text; an empty cell reads as '_'.
std::string overlay_text(int x, int y, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        uint16_t code = overlay_character_map.cells[character_map_index(x + k, y)];
        text += code == 0 ? '_' : static_cast<char>(code);
    }
    return text;
}

// Counts the cells an expected text occupies. A space is a written code and counts, so "45 C_"
// gives 4.
int filled(const std::string &cells) {
    int count = 0;
    for (char c : cells) count += c != '_';
    return count;
}

// Looks at the whole map, so a test can tell that nothing was written outside the cells it reads.
int overlay_cells_in_use() {
    int used = 0;
    for (uint16_t code : overlay_character_map.cells) used += code != 0;
    return used;
}

// Builds the 10-byte datagram: temperature in bytes 0-1 and voltage in 4-5, low byte first, and
// the variant in 6-9. A voltage of 800 (0x0320) is sent as 0x20, 0x03.
std::vector<uint8_t> air_status(uint16_t temperature, uint16_t voltage, const char variant[4]) {
    std::vector<uint8_t> datagram(10, 0);
    datagram[0] = temperature & 0xFF;
    datagram[1] = temperature >> 8;
    datagram[2] = datagram[3] = 0xFF;
    datagram[4] = voltage & 0xFF;
    datagram[5] = voltage >> 8;
    // Copies exactly four bytes, zeros included, so variant must hold four and is not treated as a
    // C string.
    memcpy(datagram.data() + 6, variant, 4);
    return datagram;
}

// The settings, overlay map, fonts, variant and toasts are process-wide, so the fixture resets
// them around each test. Some tests also call TearDown and SetUp themselves to run several
// settings in one test.
class StatusOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_root_create(&root);
        config_forget_for_testing();
        status_overlay_forget_for_testing();
        // The display switches live in osd_service and would otherwise carry over from the test
        // before.
        osd_service.show_temperature_voltage = osd_service.show_product_raw = 0;
        osd_service.show_modem_part1_raw = osd_service.show_modem_part2_raw = 0;
        memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);
        memset(&overlay_character_map, 0, sizeof overlay_character_map);
        drain_toasts();
    }
    void TearDown() override {
        // The mapping is closed before scratch_root_remove deletes the file behind it. A test that
        // never mapped the page skips this.
        if (radio_shm_is_open(&shm)) close_vendor_radio_shm(&shm);
        config_forget_for_testing();
        status_overlay_forget_for_testing();
        scratch_root_remove(&root);
        // Must follow the removal of the scratch root: with the files still there, this call could
        // load pages again instead of releasing them.
        fonts_variant_change(FONT_VARIANT_NONE);  // no files left: every page released
        memset(osd_service.fc_variant, 0, sizeof osd_service.fc_variant);
        drain_toasts();
    }
    // The file must be written before the load, and a second call in the same test needs the
    // config forgotten first, as TearDown and SetUp do.
    void configure(const std::string &json) {
        scratch_root_write(&root, CONFIG_PATH, json);
        status_overlay_load_config();
    }
    // A sparse dev/mem with the radio page at its physical address.
    void open_radio_page() {
        // The path leads into the scratch root, so the real device is never touched. A failed
        // ASSERT in this helper ends only the helper, not the test that called it.
        std::string path = scratch_root_path(&root, "/dev/mem");
        scratch_root_write(&root, "/dev/mem", "");
        int fd = open(path.c_str(), O_RDWR | O_LARGEFILE);
        ASSERT_GE(fd, 0);
        // Stretches the empty file to the end of the radio page. The gap reads as zeros, so every
        // field is 0 until a test sets it.
        ASSERT_EQ(ftruncate64(fd, RADIO_PAGE + RADIO_SHM_SIZE), 0);
        close(fd);
        open_vendor_radio_shm(&shm);
        ASSERT_TRUE(radio_shm_is_open(&shm));
    }
    // A fresh fixture that shows the raw page of setting, the radio page mapped.
    void start_with_page(const char *setting) {
        // Closes the old mapping and drops the old file, so neither fields nor overlay cells of
        // the case before can remain.
        TearDown();
        SetUp();
        configure(std::string("{\"") + setting + "\": true}");
        open_radio_page();
    }
    // Writes to the file while shm already maps it, so the new bytes reach the overlay through the
    // mapping. Call it after open_radio_page, which empties the file.
    void set_radio_bytes(int at, const void *bytes, size_t count) {
        std::string path = scratch_root_path(&root, "/dev/mem");
        int fd = open(path.c_str(), O_RDWR | O_LARGEFILE);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite64(fd, bytes, count, RADIO_PAGE + at), static_cast<ssize_t>(count));
        close(fd);
    }
    // Stores the low width_bytes bytes of value, lowest first; the width may be at most 8. For
    // example 1920 (0x0780) in 2 bytes becomes 0x80, 0x07.
    void set_radio_field(int area, int offset, int width_bytes, uint64_t value) {
        uint8_t bytes[8];
        for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
        set_radio_bytes(area + offset, bytes, static_cast<size_t>(width_bytes));
    }
    // An HD page file whose first byte tells it apart.
    void font(const char *device_path, char marker) {
        std::string content(HD_FONT_FILE_SIZE, '\0');
        content[0] = marker;
        scratch_root_write(&root, device_path, content);
    }
    // Each datagram comes well after the last reload, so any change applies.
    void show(const std::vector<uint8_t> &datagram) {
        // Two seconds exceed the one-second limit on font reloads. SetUp does not set the clock
        // back, so time keeps rising when a test restarts its fixture.
        clock.tv_sec += 2;
        show_at(datagram, clock);
    }
    // Takes the time from the caller and leaves clock alone, for tests that need datagrams closer
    // together than show allows.
    void show_at(const std::vector<uint8_t> &datagram, const timespec &at) {
        show_air_status_at(datagram.data(), static_cast<int>(datagram.size()), &shm, at);
    }

    scratch_root root;
    // Zeroed and not open until open_radio_page maps it. It is still passed to every datagram, so
    // the overlay has to cope with a closed one.
    radio_shm shm{};
    timespec clock{1000, 0};
};

// Labelled as the air unit's, and clear of the right edge (column 59) but
// for a temperature too long to fit.
TEST_F(StatusOverlayTest, TemperatureAndVoltageCells) {
    struct case_t {
        uint16_t temperature, voltage;
        const char *row14;  // cells 55-59
        const char *row15;  // cells 52-59
    } cases[] = {
        {45, 800, "45 C_", "A 12.5V_"},
        {65535, 65535, "65535", "A 1024._"},  // cut at the edge, and to 7 characters
        {0, 0, "0 C__", "A 0.0V__"},
        {7, 1, "7 C__", "A 0.0V__"},
    };
    configure(R"({"show_au_data": true})");
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.temperature);
        show(air_status(c.temperature, c.voltage, "\0\0\0\0"));
        EXPECT_EQ(overlay_text(51, 13, 9), "AIR UNIT_");
        EXPECT_EQ(overlay_text(55, 14, 5), c.row14);
        EXPECT_EQ(overlay_text(52, 15, 8), c.row15);
        EXPECT_EQ(overlay_cells_in_use(), 8 + filled(c.row14) + filled(c.row15));  // nothing elsewhere
    }
}

TEST_F(StatusOverlayTest, ShortDatagramsShowOnlyTheFieldsTheyCarry) {
    configure(R"({"show_au_data": true})");
    struct case_t {
        int length;
        const char *row14, *row15;
    } cases[] = {
        {1, "_____", "________"}, {2, "45 C_", "________"}, {5, "45 C_", "________"}, {6, "45 C_", "A 12.5V_"},
    };
    std::vector<uint8_t> full = air_status(45, 800, "BTFL");
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.length);
        // Exactly as long as the datagram, so a read past it is caught.
        std::vector<uint8_t> datagram(full.begin(), full.begin() + c.length);
        show(datagram);
        EXPECT_EQ(overlay_text(55, 14, 5), c.row14);
        EXPECT_EQ(overlay_text(52, 15, 8), c.row15);
        EXPECT_EQ(std::string(osd_service.fc_variant, 4), std::string(4, '\0'));  // no variant below 7 bytes
    }
    EXPECT_TRUE(drain_toasts().empty());
}

// Seven bytes carry one byte of the variant. The other three count as zero, and the toast names
// just "B".
TEST_F(StatusOverlayTest, PartialVariantCountsOnlyTheBytesCarried) {
    std::vector<uint8_t> datagram = air_status(0, 0, "BTFL");
    datagram.resize(7);
    show(datagram);
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), std::string("B\0\0\0", 4));
    EXPECT_EQ(drain_toasts().at(0), "FC B");
}

struct raw_field_case {
    const char *page;  // setting that selects it
    // The offset counts from area. Both modem pages read from the same area.
    int area, offset, width_bytes;
    uint64_t value;
    int column, row;
    const char *text;  // 8 cells from the column
};

// Fields stand in columns 5, 20, 35 and 50 and rows 12 to 18, at most 7 characters each. Four-byte
// fields read as signed: 4000000000 - 4294967296 = -294967296, cut to "-294967". Eight-byte fields
// show only their low 32 bits, so (1 << 32) + 5 reads 5. Single bytes are unsigned, so 200 stays
// 200.
TEST_F(StatusOverlayTest, RawPagesShowFieldsInTheirPlaces) {
    const raw_field_case cases[] = {
        {"show_au_data_product_raw", PRODUCT, 0, 2, 1920, 5, 12, "1920____"},              // frm_width
        {"show_au_data_product_raw", PRODUCT, 8, 4, 0xFFFFFFFFu, 5, 17, "-1______"},       // enc_sto_frm_dropped
        {"show_au_data_product_raw", PRODUCT, 20, 4, 12345678, 20, 13, "1234567_"},        // display_frm_dropped
        {"show_au_data_product_raw", PRODUCT, 24, 8, (1ull << 32) + 5, 20, 14, "5_______"}, // audio_pts
        {"show_au_data_product_raw", PRODUCT, 56, 1, 200, 35, 18, "200_____"},             // if_change_pipe
        {"show_au_data_product_raw", PRODUCT, 63, 1, 7, 50, 18, "7_______"},               // pad
        {"show_au_data_modem_part1_raw", MODEM, 0, 4, 4000000000u, 5, 12, "-294967"},      // frm_idx, cut
        {"show_au_data_modem_part1_raw", MODEM, 24, 4, 99, 20, 17, "99______"},            // local_id
        {"show_au_data_modem_part1_raw", MODEM, 30, 1, 3, 35, 13, "3_______"},             // cp_report_seq
        {"show_au_data_modem_part1_raw", MODEM, 31, 1, 9, 35, 14, "9_______"},             // client_type
        {"show_au_data_modem_part1_raw", MODEM, 60, 1, 11, 50, 18, "11______"},            // mipi_rx_response
        {"show_au_data_modem_part2_raw", MODEM, 62, 1, 12, 5, 12, "12______"},             // reserved01
        {"show_au_data_modem_part2_raw", MODEM, 100, 4, 77, 20, 15, "77______"},           // com_uart_status
        {"show_au_data_modem_part2_raw", MODEM, 132, 1, 5, 35, 18, "5_______"},            // uint8_t_reboot_reason
        {"show_au_data_modem_part2_raw", MODEM, 136, 8, (7ull << 32) + 9, 50, 15, "9_______"},  // cpa7_version
        {"show_au_data_modem_part2_raw", MODEM, 144, 8, 0xFFFFFFFFull, 50, 16, "-1______"},    // dsp_version
        {"show_au_data_modem_part2_raw", MODEM, 152, 1, 2, 50, 17, "2_______"},                // u8_dual_band
    };
    for (const raw_field_case &c : cases) {
        SCOPED_TRACE(std::string(c.page) + " offset " + std::to_string(c.offset));
        start_with_page(c.page);
        // Only this field is nonzero, so its value can appear in the expected place only if it was
        // read from the right offset and width.
        set_radio_field(c.area, c.offset, c.width_bytes, c.value);
        show(air_status(45, 800, "\0\0\0\0"));
        std::string expected = c.text;
        // Texts of 7 characters get an empty eighth cell, which checks that a long number really
        // ends after 7.
        expected.resize(8, '_');
        EXPECT_EQ(overlay_text(c.column, c.row, 8), expected);
    }
}

// Four columns of seven rows make 28 places.
TEST_F(StatusOverlayTest, RawPageLayout) {
    // Every field zero: each place shows "0"; page C leaves its last place empty.
    struct page_case {
        const char *setting;
        int places;
    } cases[] = {{"show_au_data_product_raw", 28}, {"show_au_data_modem_part1_raw", 28},
                 {"show_au_data_modem_part2_raw", 27}};
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.setting);
        start_with_page(c.setting);
        show(air_status(45, 800, "\0\0\0\0"));
        // Together with the count of zeros below, this rules out stray cells: as many cells are in
        // use as there are places showing "0".
        EXPECT_EQ(overlay_cells_in_use(), c.places);
        int shown = 0;
        for (int column : {5, 20, 35, 50})
            for (int row = 12; row <= 18; ++row) shown += overlay_text(column, row, 1) == "0";
        EXPECT_EQ(shown, c.places);
    }
}

// Every byte of both areas set to a pattern: each page, cell for cell, is
// the one these lines show (rows 12-18, columns 0-59).
TEST_F(StatusOverlayTest, RawPagesOfAPatternedRadioPage) {
    struct page_case {
        const char *setting;
        const char *rows[7];
    } cases[] = {
        {"show_au_data_product_raw",
         {"_____12299__________-895123________35943__________72________",
          "_____31317__________1580799________54961__________109_______",
          "_____159____________-221403________8443___________146_______",
          "_____196____________4523173________27205__________183_______",
          "_____3817___________-136672________46223__________220_______",
          "_____-156884________63699__________65241__________1_________",
          "_____9071443________16925__________35_____________38________"}},
        {"show_au_data_modem_part1_raw",
         {"_____-116461________49307__________124____________59________",
          "_____1247___________2789___________161____________96________",
          "_____20009__________21551__________198____________133_______",
          "_____39027__________121____________1513427________170_______",
          "_____58045__________158____________-288775________1041888___",
          "_____11271__________8397723________-210782________-760379___",
          "_____30289__________87_____________3849453________247_______"}},
        {"show_au_data_modem_part2_raw",
         {"_____65_____________68_____________2119775________132_______",
          "_____102____________105____________51363__________169_______",
          "_____139____________142____________4845___________206_______",
          "_____176____________7724003________-150147________1648171___",
          "_____213____________-102986________61643__________-197307___",
          "_____250____________1446055________14869__________67________",
          "_____31_____________-356147________95_______________________"}},
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.setting);
        start_with_page(c.setting);
        // Runs from the start of the product area to 160 bytes into the modem area: 256 + 160 -
        // 192 = 224 bytes, written in one go.
        std::string pattern(MODEM + 160 - PRODUCT, '\0');
        // Byte i is i * 37 + 11, cut to 8 bits. Bytes 0 and 1 are 11 and 48, so the first product
        // field, two bytes wide, reads 48 * 256 + 11 = 12299. The first place of modem part 2 is
        // byte 64 + 62 = 126 of the pattern, which gives 65. As neighbouring bytes differ, an
        // offset that is off by one changes the text.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 37 + 11);
        set_radio_bytes(PRODUCT, pattern.data(), pattern.size());
        show(air_status(45, 800, "\0\0\0\0"));
        // Compares the full 60 columns, so a cell between the places would be noticed as well.
        for (int row = 0; row < 7; ++row) EXPECT_EQ(overlay_text(0, 12 + row, 60), c.rows[row]) << "row " << 12 + row;
    }
}

TEST_F(StatusOverlayTest, OnlyTheFirstSelectedDisplayIsShown) {
    configure(R"({"show_au_data": true, "show_au_data_product_raw": true, "show_au_data_modem_part2_raw": true})");
    open_radio_page();
    show(air_status(45, 800, "\0\0\0\0"));
    EXPECT_EQ(overlay_text(55, 14, 5), "45 C_");
    EXPECT_EQ(overlay_cells_in_use(), 8 + 4 + 7);

    TearDown();
    SetUp();
    configure(R"({"show_au_data_modem_part1_raw": true, "show_au_data_modem_part2_raw": true})");
    open_radio_page();
    set_radio_field(MODEM, 62, 1, 42);  // reserved01, page C only
    show(air_status(45, 800, "\0\0\0\0"));
    EXPECT_EQ(overlay_text(5, 12, 2), "0_");  // page B's frm_idx
}

// With the page selected but no mapping to read from, the places stay empty rather than showing
// zeros.
TEST_F(StatusOverlayTest, RawPagesShowNothingWithoutTheRadioPage) {
    configure(R"({"show_au_data_product_raw": true})");
    show(air_status(45, 800, "\0\0\0\0"));  // no dev/mem: the page never opened
    EXPECT_EQ(overlay_cells_in_use(), 0);
}

TEST_F(StatusOverlayTest, EveryDatagramClearsTheOverlay) {
    // No display is selected, so nothing is written after the clearing and the map must end up
    // empty.
    configure("{}");
    for (uint16_t &code : overlay_character_map.cells) code = 'X';
    show(air_status(45, 800, "\0\0\0\0"));
    EXPECT_EQ(overlay_cells_in_use(), 0);
}

// Fonts are looked up page by page: page 0 comes from the BTFL file, while page 1, which has none,
// falls back to the plain one. The first byte of each loaded page tells its file.
TEST_F(StatusOverlayTest, VariantChangeRaisesToastAndReloadsFonts) {
    // HD page 0 has a BTFL file; page 1 only the plain one.
    font("/opt/fonts/font_bf_hd.bin", 'b');
    font("/blackbox/font_hd.bin", 'p');
    font("/blackbox/font_hd_2.bin", 'q');
    configure("{}");

    show(air_status(45, 800, "BTFL"));
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), "BTFL");
    EXPECT_EQ(drain_toasts().at(0), "FC BTFL");
    ASSERT_NE(hd_mode.font_page_0, nullptr);
    ASSERT_NE(hd_mode.font_page_1, nullptr);
    EXPECT_EQ(hd_mode.font_page_0[0], 'b');
    EXPECT_EQ(hd_mode.font_page_1[0], 'q');
    ASSERT_NE(overlay_mode.font_page_0, nullptr);
    // The overlay draws with the HD fonts too, so its page must follow the same change.
    EXPECT_EQ(overlay_mode.font_page_0[0], 'b');

    show(air_status(45, 800, "BTFL"));  // the same variant: nothing to do
    EXPECT_TRUE(drain_toasts().empty());

    show(air_status(45, 800, "\0\0\0\0"));  // back to no variant
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), std::string(4, '\0'));
    // No variant leaves the name after "FC " empty, but the change still raises a toast.
    EXPECT_EQ(drain_toasts().at(0), "FC ");
    ASSERT_NE(hd_mode.font_page_0, nullptr);
    EXPECT_EQ(hd_mode.font_page_0[0], 'p');
}

// Milliseconds after second 1000, for values from 0 up: at_ms(1500) is 1001 s and 500000000 ns.
timespec at_ms(int64_t ms) { return timespec{static_cast<time_t>(1000 + ms / 1000), static_cast<long>(ms % 1000) * 1000000}; }

// Datagrams that alternate the variant as fast as they come reload the fonts
// at most once a second; the latest variant is loaded once its second is
// over, and the toast and fc_variant name what is loaded.
TEST_F(StatusOverlayTest, AlternatingVariantsReloadFontsAtMostOnceASecond) {
    font("/opt/fonts/font_bf_hd.bin", 'b');
    font("/opt/fonts/font_inav_hd.bin", 'i');
    configure("{}");

    // No reload came before this one, so there is nothing to wait for.
    show_at(air_status(0, 0, "BTFL"), at_ms(0));  // the first change: at once
    EXPECT_EQ(drain_toasts().at(0), "FC BTFL");
    // Odd milliseconds send INAV and even ones BTFL, so the last, at 1000, names the loaded
    // variant again. Exactly 1000 ms after the reload still counts as within the second.
    for (int ms = 1; ms <= 1000; ++ms) show_at(air_status(0, 0, ms % 2 ? "INAV" : "BTFL"), at_ms(ms));
    EXPECT_TRUE(drain_toasts().empty());
    // fc_variant follows the loaded fonts, not the latest datagram, though INAV was received 500
    // times.
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), "BTFL");
    ASSERT_NE(hd_mode.font_page_0, nullptr);
    EXPECT_EQ(hd_mode.font_page_0[0], 'b');

    show_at(air_status(0, 0, "INAV"), at_ms(1000));  // still within the second
    status_overlay_tick(at_ms(1000));
    EXPECT_TRUE(drain_toasts().empty());
    // No datagram arrives here: the tick alone carries out the waiting change, so the last variant
    // is loaded even if the sender falls silent.
    status_overlay_tick(at_ms(1001));  // the second is over: the latest variant
    std::vector<std::string> toasts = drain_toasts();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.at(0), "FC INAV");
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), "INAV");
    EXPECT_EQ(hd_mode.font_page_0[0], 'i');

    // A change that comes back to the loaded variant before its turn is dropped.
    show_at(air_status(0, 0, "BTFL"), at_ms(1500));
    // BTFL has been waiting since 1500. INAV, already loaded, cancels it, so the much later tick
    // finds nothing to do.
    show_at(air_status(0, 0, "INAV"), at_ms(1600));
    status_overlay_tick(at_ms(5000));
    EXPECT_TRUE(drain_toasts().empty());
    EXPECT_EQ(std::string(osd_service.fc_variant, 4), "INAV");
}

TEST_F(StatusOverlayTest, VariantComparedAsTextUpToItsEnd) {
    // The literal holds four bytes, I, N, zero and X. The name ends at the zero, so the toast
    // reads "FC IN".
    show(air_status(0, 0, "IN\0X"));
    EXPECT_EQ(drain_toasts().at(0), "FC IN");
    show(air_status(0, 0, "IN\0Y"));  // differs only after the shared zero
    EXPECT_TRUE(drain_toasts().empty());
    // The second datagram counts as the same variant and is not copied, so the byte after the zero
    // is still the first one's.
    EXPECT_EQ(osd_service.fc_variant[3], 'X');
}

TEST_F(StatusOverlayTest, WaitingNoticeOnLastRowUntilFirstDatagram) {
    // The notice is 14 characters long and fills columns 0 to 13. These two marks show how far the
    // writing goes: column 14 is emptied after the text, column 15 is left as it was.
    overlay_character_map.cells[character_map_index(14, 21)] = 'X';
    overlay_character_map.cells[character_map_index(15, 21)] = 'Y';
    show_waiting_notice();  // setting not read yet: nothing
    EXPECT_EQ(overlay_text(0, 21, 1), "_");

    configure(R"({"show_waiting": true})");
    show_waiting_notice();
    EXPECT_EQ(overlay_text(0, 21, 16), "OSD WAITING..._Y");
    // The notice needs no removal of its own, since the first datagram clears the whole map, the
    // 'Y' included.
    show(air_status(45, 800, "\0\0\0\0"));
    EXPECT_EQ(overlay_cells_in_use(), 0);
}

}  // namespace
