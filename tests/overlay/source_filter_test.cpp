// SPDX-License-Identifier: GPL-3.0-or-later
// The sender filter: what osd_source_address accepts as an address or block,
// which senders it admits, the safe answer to a malformed value, and the log
// line at most once a minute.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <string_view>

#include "common/config.h"
#include "overlay/source_filter.h"
#include "tests/common/scratch_root.h"

namespace {

constexpr const char *CONFIG_PATH = "/opt/etc/package-config/varnel/config.json";

// Sets only the family and the address, which inet_pton stores in network byte order; the port
// stays 0. The text must be a well-formed IPv4 address.
sockaddr_in from(const char *address) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sender.sin_addr);
    return sender;
}

TEST(SourceBlock, ParsesAddressesAndBlocksAndRefusesTheRest) {
    struct {
        std::string_view text;
        bool ok;
        uint32_t network, mask;
    } cases[] = {
        {"192.168.1.7", true, 0xC0A80107, 0xFFFFFFFF},
        {"192.168.1.7/24", true, 0xC0A80100, 0xFFFFFF00},  // host bits ignored
        {"10.0.0.0/8", true, 0x0A000000, 0xFF000000},
        {"0.0.0.0/0", true, 0, 0},
        {"255.255.255.255/32", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"", false, 0, 0},
        {"192.168.1", false, 0, 0},
        {"192.168.1.7.9", false, 0, 0},
        {"256.1.1.1", false, 0, 0},
        {"1.2.3.4/33", false, 0, 0},
        {"1.2.3.4/", false, 0, 0},
        {"1.2.3.4/-1", false, 0, 0},
        {" 1.2.3.4", false, 0, 0},
        {"1.2.3.4 ", false, 0, 0},
        {"1.2.3.0004", false, 0, 0},
        {"01.2.3.4", false, 0, 0},  // no leading zeros, as the settings checker says
        {"1..3.4", false, 0, 0},
        {"goggles.local", false, 0, 0},
        {"::1", false, 0, 0},
        {std::string_view("127.0.0.2\0junk", 14), false, 0, 0},
        {std::string_view("127.0.0.2\0", 10), false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        source_block block{1, 1};
        ASSERT_EQ(source_block_parse(c.text, &block), c.ok);
        // For a refused text only the return value is checked, not what the block then holds.
        if (!c.ok) continue;
        EXPECT_EQ(block.network, c.network);
        EXPECT_EQ(block.mask, c.mask);
    }
}

class SourceFilter : public ::testing::Test {
protected:
    scratch_root root;
    void SetUp() override {
        scratch_root_create(&root);
        // The loaded config and the filter's block and counter outlive a test, so both are
        // forgotten before and after each one.
        config_forget_for_testing();
        source_filter_forget_for_testing();
    }
    void TearDown() override {
        config_forget_for_testing();
        source_filter_forget_for_testing();
        scratch_root_remove(&root);
    }
    // Loads config and returns what start-up printed on standard error.
    std::string configure(const std::string &json) {
        scratch_root_write(&root, CONFIG_PATH, json);
        ::testing::internal::CaptureStderr();
        // Runs inside the capture, so the returned text holds whatever loading the setting prints.
        source_filter_load_config();
        return ::testing::internal::GetCapturedStderr();
    }
    // Not a mere question: a refused sender also raises the count that source_filter_dropped
    // returns.
    static bool accepts(const char *address) {
        sockaddr_in sender = from(address);
        return source_filter_accepts(&sender);
    }
};

TEST_F(SourceFilter, AdmitsOnlyTheConfiguredSendersAndCountsTheRest) {
    struct {
        const char *json;
        bool admits_10_1_2_3, admits_10_1_9_9, admits_127_0_0_1;
    } cases[] = {
        {"{}", true, true, true},
        {R"({"osd_source_address": 42})", true, true, true},  // not a text: as if absent
        {R"({"osd_source_address": "10.1.2.3"})", true, false, false},
        {R"({"osd_source_address": "10.1.0.0/16"})", true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // All rows run in one fixture, so the settings and the drop count of the row before must
        // go, or the count below would add up across rows.
        config_forget_for_testing();
        source_filter_forget_for_testing();
        EXPECT_EQ(configure(c.json), "");
        EXPECT_EQ(accepts("10.1.2.3"), c.admits_10_1_2_3);
        EXPECT_EQ(accepts("10.1.9.9"), c.admits_10_1_9_9);
        EXPECT_EQ(accepts("127.0.0.1"), c.admits_127_0_0_1);
        // Each refusal adds 1: the single address gives 0 + 1 + 1 = 2, the /16 block 0 + 0 + 1 =
        // 1. The three calls above must come first, as they do the counting.
        const uint32_t refused = !c.admits_10_1_2_3 + !c.admits_10_1_9_9 + !c.admits_127_0_0_1;
        EXPECT_EQ(source_filter_dropped(), refused);
    }
}

// A text that does not parse differs from an absent or non-text setting: it is reported and shuts
// out every sender, where the other two admit all.
TEST_F(SourceFilter, MalformedValueIsReportedAndAdmitsNoSender) {
    struct {
        const char *json;
        const char *shown;
    } cases[] = {
        {R"({"osd_source_address": "10.1.2.300"})", "osd_source_address \"10.1.2.300\" is not"},
        // The C lookup ends the text at the NUL; the filter reads it whole, as the checker does.
        {R"({"osd_source_address": "127.0.0.1\u0000junk"})", "osd_source_address \"127.0.0.1\\u0000junk\" is not"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        config_forget_for_testing();
        source_filter_forget_for_testing();
        std::string said = configure(c.json);
        EXPECT_NE(said.find(c.shown), std::string::npos) << said;
        EXPECT_FALSE(accepts("10.1.2.3"));
        EXPECT_FALSE(accepts("127.0.0.1"));
        // Senders refused because of a malformed setting count as dropped too.
        EXPECT_EQ(source_filter_dropped(), 2u);
    }
}

TEST_F(SourceFilter, DropsAreLoggedAtMostOnceAMinute) {
    configure(R"({"osd_source_address": "10.1.2.3"})");
    // Passes the time in by hand, so the minute needs no real waiting, and returns what that one
    // tick logged.
    auto tick_at = [](time_t seconds) {
        ::testing::internal::CaptureStderr();
        source_filter_tick(timespec{seconds, 0});
        return ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(tick_at(100), "");  // nothing dropped yet
    // This drop is logged at 101, one second after a silent tick: a tick with nothing to report
    // does not start the minute.
    accepts("127.0.0.1");
    EXPECT_NE(tick_at(101).find(" 1 datagrams"), std::string::npos);
    accepts("127.0.0.1");
    // 161 - 101 is exactly 60 seconds, which is still too soon; 162 is the first second that may
    // log again.
    EXPECT_EQ(tick_at(161), "");  // a minute, not more
    // The line gives the total since the start, 2, not the single drop since the last line.
    EXPECT_NE(tick_at(162).find(" 2 datagrams"), std::string::npos);
    // The minute is long over, but without a new drop there is no line.
    EXPECT_EQ(tick_at(500), "");  // nothing new since
}

}  // namespace
