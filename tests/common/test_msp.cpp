// SPDX-License-Identifier: GPL-3.0-or-later
// MSP framing, the byte parser and the DisplayPort decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/msp.h"

namespace {

using bytes = std::vector<uint8_t>;

// Copies of every delivered message, and the parser's record as the callback
// saw it returned (to check the zeroing after delivery).
std::vector<msp_message> delivered;

// Stores a copy, not the pointer: the record belongs to the parser, which zeroes it once the
// callback returns, so a kept pointer would show only zeros by the time a test looks.
void record_message(msp_message *message) { delivered.push_back(*message); }

// The delivered list is a global shared by the tests, so SetUp empties it; the parser is a member
// and starts zeroed, which is its idle state.
struct ParserTest : ::testing::Test {
    msp_parser parser{};
    void SetUp() override {
        delivered.clear();
        parser.callback = record_message;
    }
    // Gives one result per input byte, so back() is the verdict on the checksum byte. The parser
    // keeps its state between calls, so a frame may be spread over several feeds.
    std::vector<int> feed(const bytes &data) {
        std::vector<int> results;
        for (uint8_t b : data) results.push_back(msp_process_data(&parser, b));
        return results;
    }
};

// The payload may hold at most 255 bytes, because its length goes into a single size byte and the
// cast would drop the higher bits.
bytes frame(uint8_t cmd, const bytes &payload, uint32_t direction) {
    bytes out(payload.size() + MSP_FRAME_OVERHEAD);
    construct_msp_command(out.data(), cmd, payload.data(), static_cast<uint8_t>(payload.size()), direction);
    return out;
}

// Compares the full record rather than the first size bytes, so leftover text behind a short
// payload counts as not zeroed.
bool all_zero(const msp_message &message) {
    msp_message zero{};
    return memcmp(&message, &zero, sizeof message) == 0;
}

// The checksum is the XOR of size, command and payload. For the canvas request: 0x02 ^ 0xBC =
// 0xBE, ^ 0x3C = 0x82, ^ 0x16 = 0x94, the last byte expected.
TEST(MspFrame, BuildsTheKnownFramesByteForByte) {
    struct {
        const char *name;
        uint8_t cmd;
        bytes payload;
        uint32_t direction;
        bytes expected;
    } cases[] = {
        {"request without payload", 2, {}, MSP_DIRECTION_REQUEST, {0x24, 0x4D, 0x3C, 0x00, 0x02, 0x02}},
        {"canvas request", 188, {0x3C, 0x16}, MSP_DIRECTION_REQUEST, {0x24, 0x4D, 0x3C, 0x02, 0xBC, 0x3C, 0x16, 0x94}},
        {"displayport reply", 182, {0x05, 0x00, 0x03}, MSP_DIRECTION_REPLY,
         {0x24, 0x4D, 0x3E, 0x03, 0xB6, 0x05, 0x00, 0x03, 0xB3}},
        {"any other direction is a reply", 2, {}, 7, {0x24, 0x4D, 0x3E, 0x00, 0x02, 0x02}},
    };
    for (const auto &c : cases) {
        // Four spare bytes filled with 0xEE follow the expected frame, so a write one byte too far
        // changes the first of them instead of going unnoticed.
        bytes out(c.expected.size() + 4, 0xEE);
        EXPECT_EQ(construct_msp_command(out.data(), c.cmd, c.payload.data(), static_cast<uint8_t>(c.payload.size()),
                                        c.direction),
                  0)
            << c.name;
        EXPECT_EQ(bytes(out.begin(), out.begin() + c.expected.size()), c.expected) << c.name;
        // Nothing written past the frame.
        EXPECT_EQ(out[c.expected.size()], 0xEE) << c.name;
    }
}

// A null payload is valid as long as the size is 0; the builder must not dereference it.
TEST(MspFrame, SizeZeroDoesNotReadThePayload) {
    uint8_t out[MSP_FRAME_OVERHEAD];
    EXPECT_EQ(construct_msp_command(out, 101, nullptr, 0, MSP_DIRECTION_REQUEST), 0);
    EXPECT_EQ(out[5], 101);  // checksum of an empty frame is its command
}

TEST_F(ParserTest, ParsesTheKnownFramesBack) {
    const bytes reply = {0x24, 0x4D, 0x3E, 0x03, 0xB6, 0x05, 0x00, 0x03, 0xB3};
    const bytes canvas = {0x24, 0x4D, 0x3C, 0x02, 0xBC, 0x3C, 0x16, 0x94};
    // The frames are joined without a gap, so the parser has to be ready for a new '$' on the byte
    // right after a checksum.
    bytes stream = reply;
    stream.insert(stream.end(), canvas.begin(), canvas.end());
    for (int r : feed(stream)) EXPECT_EQ(r, MSP_BYTE_TAKEN);

    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].cmd, 182);
    EXPECT_EQ(delivered[0].size, 3);
    EXPECT_EQ(delivered[0].direction, MSP_DIRECTION_REPLY);
    EXPECT_EQ(delivered[0].checksum, 0xB3);
    // Reads one byte more than the size of 3 to show that the record is zero behind the payload.
    EXPECT_EQ(bytes(delivered[0].payload, delivered[0].payload + 4), (bytes{0x05, 0x00, 0x03, 0x00}));
    EXPECT_EQ(delivered[1].cmd, 188);
    EXPECT_EQ(delivered[1].direction, MSP_DIRECTION_REQUEST);
    // Second frame's payload byte 2 was the first frame's 0x03: zeroed between them.
    EXPECT_EQ(bytes(delivered[1].payload, delivered[1].payload + 3), (bytes{0x3C, 0x16, 0x00}));
    EXPECT_TRUE(all_zero(parser.message));
    EXPECT_EQ(parser.state, MSP_IDLE);

    // Re-emitted frames are byte-identical to what was received.
    uint8_t out[MSP_MAX_FRAME];
    // The return value is the full frame length, payload plus 6 bytes: 9 for the reply and 8 for
    // the canvas request.
    ASSERT_EQ(msp_data_from_msg(out, &delivered[0]), reply.size());
    EXPECT_EQ(bytes(out, out + reply.size()), reply);
    ASSERT_EQ(msp_data_from_msg(out, &delivered[1]), canvas.size());
    EXPECT_EQ(bytes(out, out + canvas.size()), canvas);
}

// Result 0 means the byte was taken, 1 that it cannot be part of a frame here, and 3 that the
// checksum differs. In the last row the sum is 0x01 ^ 0x07 ^ 0x10 = 0x16 but 0x00 arrives.
TEST_F(ParserTest, ResultsForBytesThatCannotStartOrContinueAFrame) {
    struct {
        const char *name;
        bytes input;
        std::vector<int> results;
        uint32_t final_state;
    } cases[] = {
        {"noise while idle", {'x', 0x00, 'M'}, {1, 1, 1}, MSP_IDLE},
        {"wrong second byte", {'$', 'X'}, {0, 1}, MSP_IDLE},
        {"error direction", {'$', 'M', '!'}, {0, 0, 1}, MSP_IDLE},
        {"dollar instead of M is consumed", {'$', '$', 'M', '<'}, {0, 1, 1, 1}, MSP_IDLE},
        {"header then size", {'$', 'M', '>', 0x02}, {0, 0, 0, 0}, MSP_GOT_SIZE},
        {"bad checksum", {'$', 'M', '>', 0x01, 0x07, 0x10, 0x00}, {0, 0, 0, 0, 0, 0, 3}, MSP_IDLE},
    };
    for (const auto &c : cases) {
        // A fresh parser per row is needed because "header then size" ends in the middle of a
        // frame, and the next row's first byte would be taken as its command. The reset also
        // clears the callback, so it is set again.
        parser = msp_parser{};
        parser.callback = record_message;
        delivered.clear();
        EXPECT_EQ(feed(c.input), c.results) << c.name;
        EXPECT_EQ(parser.state, c.final_state) << c.name;
        EXPECT_TRUE(delivered.empty()) << c.name;
    }
}

// The second '$' is rejected as a wrong second byte and is not looked at again as a possible
// start. The parser is then idle, and the remaining 4D 3C 00 02 02 holds no '$', so the whole
// frame passes as noise.
TEST_F(ParserTest, DollarDollarLosesTheFrame) {
    bytes stream = {0x24};
    bytes good = frame(2, {}, MSP_DIRECTION_REQUEST);
    stream.insert(stream.end(), good.begin(), good.end());
    feed(stream);
    EXPECT_TRUE(delivered.empty());
    // The stream recovers at the next frame.
    feed(good);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(ParserTest, ChecksumMismatchKeepsTheRecordAndCallsNothing) {
    bytes bad = frame(182, {3, 1, 2, 0, 'A', 'B', 'C'}, MSP_DIRECTION_REPLY);
    // Inverting the checksum guarantees a mismatch whatever the payload is.
    bad.back() ^= 0xFF;
    EXPECT_EQ(feed(bad).back(), MSP_CHECKSUM_MISMATCH);
    EXPECT_TRUE(delivered.empty());
    // Index 6 is the last payload byte. Zeroing belongs to delivery, so a rejected frame leaves
    // its bytes for the next one to overwrite, perhaps only in part.
    EXPECT_EQ(parser.message.payload[6], 'C');  // not zeroed
}

TEST_F(ParserTest, AFrameSplitOverManyCallsIsDeliveredOnce) {
    bytes payload(200);
    // The step of 7 gives 200 different values, so a lost, repeated or swapped byte shows up. Byte
    // 5 is 5 * 7 + 1 = 36, which is '$': inside a payload it must count as data, not as a new
    // frame.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    bytes whole = frame(182, payload, MSP_DIRECTION_REPLY);
    // One byte per call, with a full pass through every state.
    for (size_t i = 0; i < whole.size(); i++) {
        // Checked ahead of every byte, so a delivery before the checksum has arrived fails with
        // its position.
        EXPECT_TRUE(delivered.empty()) << "delivered before byte " << i;
        EXPECT_EQ(msp_process_data(&parser, whole[i]), MSP_BYTE_TAKEN);
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(bytes(delivered[0].payload, delivered[0].payload + 200), payload);
}

// Covers both ends of the size byte. With size 0 the parser must go from the command straight to
// the checksum, which is 0 ^ 101 = 101.
TEST_F(ParserTest, SizeZeroAndSizeMaximum) {
    feed(frame(101, {}, MSP_DIRECTION_REPLY));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].size, 0);
    EXPECT_EQ(delivered[0].checksum, 101);

    bytes payload(255, 0xA5);
    feed(frame(7, payload, MSP_DIRECTION_REPLY));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].size, 255);
    EXPECT_EQ(bytes(delivered[1].payload, delivered[1].payload + 255), payload);
    // The payload array has 256 bytes, one more than the largest size, so even a full payload is
    // followed by a zero that ends its text.
    EXPECT_EQ(delivered[1].payload[255], 0);
    uint8_t out[MSP_MAX_FRAME];
    // The largest frame is 255 + 6 = 261 bytes, and a buffer of MSP_MAX_FRAME holds it exactly.
    EXPECT_EQ(msp_data_from_msg(out, &delivered[1]), MSP_MAX_FRAME);
    EXPECT_EQ(bytes(out, out + MSP_MAX_FRAME), frame(7, payload, MSP_DIRECTION_REPLY));
}

// The callback is optional: a valid frame is still accepted and its record cleared, so nothing
// stale remains for the next one.
TEST_F(ParserTest, NoCallbackStillZeroesTheRecord) {
    parser.callback = nullptr;
    EXPECT_EQ(feed(frame(1, {9, 9}, MSP_DIRECTION_REPLY)).back(), MSP_BYTE_TAKEN);
    EXPECT_TRUE(all_zero(parser.message));
}

// A fake screen for the DisplayPort handlers: every call in order.
std::vector<std::string> calls;
// Logs the column before the row, the reverse of their order in the payload: {3, 4, 10, ...} is
// row 4, column 10 and gives "w 10,4".
void fake_write(uint8_t column, uint8_t row, uint16_t code) {
    calls.push_back("w " + std::to_string(column) + "," + std::to_string(row) + "=" + std::to_string(code));
}
void fake_clear() { calls.push_back("clear"); }
void fake_draw() { calls.push_back("draw"); }
void fake_options(uint8_t font, uint8_t resolution) {
    calls.push_back("options " + std::to_string(font) + "," + std::to_string(resolution));
}
constexpr displayport_handlers fake_screen = {
    .write_character = fake_write, .clear_screen = fake_clear, .draw_complete = fake_draw, .set_options = fake_options};

// Fills a record directly, without parser or checksum. It starts zeroed, so text in the payload
// ends at the first byte behind it.
msp_message displayport(const bytes &payload, uint32_t direction = MSP_DIRECTION_REPLY, uint8_t cmd = 182) {
    msp_message message{};
    message.cmd = cmd;
    message.direction = direction;
    message.size = static_cast<uint8_t>(payload.size());
    memcpy(message.payload, payload.data(), payload.size());
    return message;
}

struct DisplayPortTest : ::testing::Test {
    void SetUp() override { calls.clear(); }
};

// A write string is subcommand, row, column, attribute, then text up to a zero. In "empty text"
// the zero comes first, so 'X' is not drawn although the size covers it. Unknown subcommands do
// nothing but still return 0.
TEST_F(DisplayPortTest, DispatchesEachSubcommand) {
    struct {
        const char *name;
        bytes payload;
        std::vector<std::string> expected;
    } cases[] = {
        {"heartbeat", {0}, {}},
        {"release", {1}, {"clear"}},
        {"clear screen", {2}, {"clear"}},
        {"write string", {3, 4, 10, 0, 'H', 'i'}, {"w 10,4=72", "w 11,4=105"}},
        {"empty text", {3, 4, 10, 0, 0, 'X'}, {}},
        {"draw screen", {4}, {"draw"}},
        {"options", {5, 0xFF, 3}, {"options 255,3"}},
        {"subcommand 6", {6, 1, 2, 3, 'A'}, {}},
        {"subcommand 255", {255, 1, 2, 3, 'A'}, {}},
    };
    for (const auto &c : cases) {
        calls.clear();
        msp_message message = displayport(c.payload);
        EXPECT_EQ(displayport_process_message(&fake_screen, &message), 0) << c.name;
        EXPECT_EQ(calls, c.expected) << c.name;
    }
}

TEST_F(DisplayPortTest, OnlyDisplayPortFromTheFlightControllerIsDecoded) {
    // Subcommand 2 would clear the screen if it were decoded, so an empty call list proves that
    // both messages were refused, one for its direction and one for its command.
    msp_message request = displayport({2}, MSP_DIRECTION_REQUEST);
    msp_message other = displayport({2}, MSP_DIRECTION_REPLY, 101);
    EXPECT_EQ(displayport_process_message(&fake_screen, &request), 1);
    EXPECT_EQ(displayport_process_message(&fake_screen, &other), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DisplayPortTest, EmptyTableAndEmptySlotsAreIgnored) {
    // One message for each of the four handlers, so every slot is tried while null, as is the
    // table itself.
    msp_message messages[] = {displayport({1}), displayport({3, 0, 0, 0, 'A'}), displayport({4}),
                              displayport({5, 1, 1})};
    constexpr displayport_handlers empty{};
    for (const msp_message &message : messages) {
        EXPECT_EQ(displayport_process_message(nullptr, &message), 0);
        EXPECT_EQ(displayport_process_message(&empty, &message), 0);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(DisplayPortTest, WriteStringColumnsWrapPast255) {
    msp_message message = displayport({3, 7, 250, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    displayport_process_message(&fake_screen, &message);
    std::vector<std::string> expected;
    // The column is one byte: the seventh character falls on 250 + 6 = 256, which becomes 0. The
    // row stays at 7, with no step to the next line.
    const int columns[] = {250, 251, 252, 253, 254, 255, 0, 1, 2, 3};
    for (int i = 0; i < 10; i++) {
        expected.push_back("w " + std::to_string(columns[i]) + ",7=" + std::to_string('a' + i));
    }
    EXPECT_EQ(calls, expected);
}

// The code is the two low attribute bits times 256 plus the character: 0x81 & 3 = 1 gives 0x141.
// The higher bits have no effect on it, so 0xFC stays on page 0.
TEST_F(DisplayPortTest, AttributeLowBitsSelectThePage) {
    struct {
        uint8_t attribute;
        uint16_t code;
    } cases[] = {{0x00, 0x41}, {0x01, 0x141}, {0x81, 0x141}, {0x02, 0x241}, {0x03, 0x341}, {0xFC, 0x41}};
    for (const auto &c : cases) {
        calls.clear();
        msp_message message = displayport({3, 1, 2, c.attribute, 0x41});
        displayport_process_message(&fake_screen, &message);
        EXPECT_EQ(calls, std::vector<std::string>{"w 2,1=" + std::to_string(c.code)})
            << "attribute " << int(c.attribute);
    }
}

TEST_F(DisplayPortTest, TextRunsToTheFirstZeroInTheRecordNotToItsSize) {
    // A long write string fails its checksum and stays in the record; a
    // shorter one that follows reads on into the old text.
    msp_parser parser{};
    msp_message seen{};
    // Static, because a lambda that converts to a plain function pointer cannot capture the local
    // record.
    static msp_message *target;
    target = &seen;
    parser.callback = [](msp_message *m) { *target = *m; };
    bytes bad = frame(182, {3, 0, 0, 0, 'L', 'O', 'N', 'G', 'E', 'R'}, MSP_DIRECTION_REPLY);
    bad.back() ^= 1;
    for (uint8_t b : bad) msp_process_data(&parser, b);
    // The new payload covers bytes 0 to 5 only. Bytes 6 to 9 still hold "NGER" from the rejected
    // frame, so the text reads "ABNGER", six characters from column 20, though the size is 6 bytes
    // in total.
    for (uint8_t b : frame(182, {3, 5, 20, 0, 'A', 'B'}, MSP_DIRECTION_REPLY)) msp_process_data(&parser, b);
    ASSERT_EQ(seen.size, 6);
    displayport_process_message(&fake_screen, &seen);
    EXPECT_EQ(calls, (std::vector<std::string>{"w 20,5=65", "w 21,5=66", "w 22,5=78", "w 23,5=71", "w 24,5=69",
                                               "w 25,5=82"}));
}

TEST_F(DisplayPortTest, TextNeverReadsPastTheRecord) {
    // A record filled to its end (never zeroed by a parser) stops at byte 255.
    msp_message message = displayport({3, 0, 0, 0});
    memset(message.payload + 4, 'x', sizeof message.payload - 4);
    displayport_process_message(&fake_screen, &message);
    // With no zero to stop at, the end of the array is the limit: 256 bytes less the 4 before the
    // text leaves 252 writes.
    EXPECT_EQ(calls.size(), 252u);
}

}  // namespace
