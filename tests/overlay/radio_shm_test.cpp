// SPDX-License-Identifier: GPL-3.0-or-later
// The radio statistics page read through a sparse dev/mem in a scratch root:
// every accessor reads its own page offset at its own width, live, and a
// closed or failed handle reads nothing.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "overlay/radio_shm.h"

// open is wrapped at link time so that a test sees the flags the page was
// opened with: as root, a read-only file would not refuse a read-write open.
extern "C" {
// These follow the naming rule of the linker's wrap option: a reference to open resolves to
// __wrap_open, and __real_open resolves to the C library's own function. C linkage is needed
// because the linker matches the plain symbol names. Both pairs exist because code built with
// 64-bit file offsets may reference open64 instead of open.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
}

namespace {

int dev_mem_open_flags = -1;  // of the last open of a path ending in dev/mem

// Matches only the end of the path, since the scratch root in front of it differs on each run. The
// length test keeps the pointer from landing before the start of a shorter path. The flags are
// stored before the real call, so an open that fails is noted too.
void note_open(const char *path, int flags) {
    const char suffix[] = "/dev/mem";
    size_t length = strlen(path);
    if (length >= sizeof suffix - 1 && strcmp(path + length - (sizeof suffix - 1), suffix) == 0)
        dev_mem_open_flags = flags;
}

typedef int (*open_fn)(const char *path, int flags, ...);

int noted_open(open_fn real, const char *path, int flags, va_list rest) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, unsigned int)) : 0;
    note_open(path, flags);
    return real(path, flags, mode);
}

}  // namespace

extern "C" {
// After noted_open has taken an argument from rest, its value here is indeterminate, so va_end is
// the one thing still allowed on it.
int __wrap_open(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = noted_open(__real_open, path, flags, rest);
    va_end(rest);
    return fd;
}
int __wrap_open64(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = noted_open(__real_open64, path, flags, rest);
    va_end(rest);
    return fd;
}
}

namespace {

// Lies above 2^31, so it needs the 64-bit off_t asked for at the top wherever off_t would
// otherwise be 32 bits.
constexpr off_t PAGE_AT = 0xFFFC1000;

// Page offset and width of every field, as the firmware lays them out.
struct field {
    const char *name;
    uint64_t (*read)(const radio_shm *);
    int page_offset;
    // Width stored in the page, which may be narrower than what the accessor returns: frm_width
    // takes 16 bits there but comes back as 4 bytes.
    int bits;
    size_t result_size;
};

// The lambda captures nothing, so it converts to the plain function pointer in read. The call
// inside sizeof is never evaluated; it only yields the size of the return type, so the null handle
// is not touched.
#define FIELD(name, page_offset, bits) \
    field { #name, [](const radio_shm *s) -> uint64_t { return name(s); }, page_offset, bits, sizeof(name(nullptr)) }

// Offsets count from the start of the page. Each entry begins where the one before it ends, except
// for the gap from 328 to 355, so a wrong width shows up as a break in the sequence.
const field FIELDS[] = {
    FIELD(frm_width, 192, 16),
    FIELD(frm_height, 194, 16),
    FIELD(fps, 196, 8),
    FIELD(enc_strategy, 197, 8),
    FIELD(lcdc_underflow_cnt, 198, 16),
    FIELD(enc_sto_frm_dropped, 200, 32),
    FIELD(enc_lv_frm_dropped, 204, 32),
    FIELD(mipi_csi_frm_dropped, 208, 32),
    FIELD(display_frm_dropped, 212, 32),
    FIELD(audio_pts, 216, 64),
    FIELD(local_fps_num, 224, 32),
    FIELD(local_fps_den, 228, 32),
    FIELD(frame_delay_e2e, 232, 16),
    FIELD(cam_frame_interval, 234, 16),
    FIELD(outliner_frame_interval, 236, 16),
    FIELD(outliner_frame_interval_cnt, 238, 16),
    FIELD(max_frame_delay_e2e, 240, 16),
    FIELD(min_frame_delay_e2e, 242, 16),
    FIELD(avg_frame_delay_e2e, 244, 16),
    FIELD(if_switch, 246, 16),
    FIELD(if_change_pipe, 248, 8),
    FIELD(if_pb_pause, 249, 8),
    FIELD(liveview_pipeline_running, 250, 8),
    FIELD(avIn_pipeline_running, 251, 8),
    FIELD(avIn_stream_type, 252, 8),
    FIELD(pb_flush, 253, 8),
    FIELD(disp_pannel_need_reset, 254, 8),
    FIELD(pad, 255, 8),
    FIELD(frm_idx, 256, 32),
    FIELD(frm_isI, 260, 16),
    FIELD(frm_len, 262, 16),
    FIELD(frm_dsti, 264, 16),
    FIELD(frm_dstf, 266, 16),
    FIELD(channel_status, 268, 16),
    FIELD(dec_err_status, 270, 16),
    FIELD(cur_time, 272, 16),
    FIELD(delta_time, 274, 16),
    FIELD(dbg_msc, 276, 16),
    FIELD(dbg_ap_ready, 278, 8),
    FIELD(dbg_cp_ready, 279, 8),
    FIELD(local_id, 280, 32),
    FIELD(cp_state, 284, 8),
    FIELD(cp_report, 285, 8),
    FIELD(cp_report_seq, 286, 8),
    FIELD(client_type, 287, 8),
    FIELD(cp_boot_status0, 288, 32),
    FIELD(cp_boot_status1, 292, 32),
    FIELD(board_version, 296, 32),
    FIELD(board_sub_version, 300, 32),
    FIELD(machine_role, 304, 8),
    FIELD(is_reverse, 305, 8),
    FIELD(cp_tx_power, 306, 8),
    FIELD(gnd_type, 307, 8),
    FIELD(cp_sssfn, 308, 32),
    FIELD(ulow_en, 312, 32),
    FIELD(mipi_rx_response, 316, 8),
    FIELD(liveview_broken_status, 317, 8),
    FIELD(reserved01, 318, 8),
    FIELD(reserved02, 319, 8),
    FIELD(ap_reboot_flag, 320, 8),
    FIELD(ap_reboot_ack_flag, 321, 8),
    FIELD(secure_sync_flag, 322, 8),
    FIELD(reserve00, 323, 8),
    FIELD(area_state, 324, 8),
    FIELD(area_substate, 325, 8),
    FIELD(GsCtrl, 326, 8),
    FIELD(GsSubState, 327, 8),
    FIELD(com_uart_status, 356, 32),
    FIELD(fcr_rx_status, 360, 32),
    FIELD(fcr_tx_status, 364, 32),
    FIELD(frm_idx_for_display, 368, 32),
    FIELD(frm_delay_for_display, 372, 32),
    FIELD(wifi_sdr_mode, 376, 16),
    FIELD(frm_isI_for_display, 378, 16),
    FIELD(country_code, 380, 32),
    FIELD(frm_len_for_display, 384, 16),
    FIELD(delta_time_for_display, 386, 16),
    FIELD(uint8_t_reboot_reason, 388, 8),
    FIELD(field_0x85, 389, 8),
    FIELD(field_0x86, 390, 8),
    FIELD(field_0x87, 391, 8),
    FIELD(cpa7_version, 392, 64),
    FIELD(dsp_version, 400, 64),
    FIELD(u8_dual_band_capability, 408, 8),
};
#undef FIELD

// A scratch root whose dev/mem is a sparse file holding the page at 0xFFFC1000.
class RadioShm : public ::testing::Test {
protected:
    std::string root;
    // Stays open for the whole test, so that write_page can change the page behind an open handle;
    // -1 tells TearDown that SetUp never got this far.
    int mem_fd = -1;

    void SetUp() override {
        char pattern[] = "/tmp/varnel-radio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Must be set before a test opens the page, because it is what leads the open to the
        // scratch file.
        setenv("VARNEL_ROOT", root.c_str(), 1);
        ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
        mem_fd = open((root + "/dev/mem").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(mem_fd, 0);
        // The file ends exactly with the page. Its size is close to 4 GiB, but only the written
        // page takes up disk blocks.
        ASSERT_EQ(ftruncate(mem_fd, PAGE_AT + RADIO_SHM_SIZE), 0);
        // Every byte differs from its neighbours and has its top bit set, so a
        // read of the wrong width, the wrong offset or with sign extension shows.
        uint8_t page[RADIO_SHM_SIZE];
        // 37 is odd, so any 128 consecutive bytes all differ. Byte 192 is 0xC0, as 192 * 37 mod
        // 128 is 64, and byte 193 is 0xE5.
        for (int i = 0; i < RADIO_SHM_SIZE; ++i) page[i] = static_cast<uint8_t>(0x80 | ((i * 37) & 0x7F));
        write_page(0, page, sizeof page);
    }
    void TearDown() override {
        if (mem_fd >= 0) close(mem_fd);
        unsetenv("VARNEL_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // The offset is relative to the page. A failed assertion leaves only this helper, and the
    // calling test carries on.
    void write_page(int offset, const void *bytes, size_t size) {
        ASSERT_EQ(pwrite(mem_fd, bytes, size, PAGE_AT + offset), static_cast<ssize_t>(size));
    }
    // Reads the file rather than recomputing the pattern, so it also holds after write_page. For
    // offset 192 and 16 bits the bytes 0xC0, 0xE5 give 0xE5C0. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    uint64_t expected(int page_offset, int bits) {
        uint8_t bytes[8] = {};
        EXPECT_EQ(pread(mem_fd, bytes, bits / 8, PAGE_AT + page_offset), bits / 8);
        uint64_t v = 0;
        for (int i = bits / 8 - 1; i >= 0; --i) v = (v << 8) | bytes[i];  // little-endian
        return v;
    }
};

TEST_F(RadioShm, EveryAccessorReadsItsOffsetAtItsWidth) {
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    ASSERT_TRUE(radio_shm_is_open(&shm));
    EXPECT_EQ(shm.product, shm.base + 192);
    EXPECT_EQ(shm.modem, shm.base + 256);
    for (const field &f : FIELDS) {
        EXPECT_EQ(f.read(&shm), expected(f.page_offset, f.bits)) << f.name;
        // Fields of 8, 16 and 32 bits are all returned in 4 bytes; only the 64-bit ones need 8.
        EXPECT_EQ(f.result_size, f.bits == 64 ? 8u : 4u) << f.name;
    }
    EXPECT_EQ(close_vendor_radio_shm(&shm), 0);
}

TEST_F(RadioShm, ReadsAreLiveAndAdjacentBytesStayApart) {
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    ASSERT_TRUE(radio_shm_is_open(&shm));
    const uint8_t seq_and_type[2] = {0x11, 0xEE};  // cp_report_seq, client_type
    // Written after the open, so a handle that had copied the page would still return the old
    // pattern. A 16-bit read at 286 would give 0xEE11 instead of 0x11.
    write_page(256 + 30, seq_and_type, 2);
    EXPECT_EQ(cp_report_seq(&shm), 0x11u);
    EXPECT_EQ(client_type(&shm), 0xEEu);
    const uint8_t all_ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    write_page(256 + 124, all_ones, 4);  // country_code
    write_page(256 + 144, all_ones, 8);  // dsp_version
    EXPECT_EQ(country_code(&shm), 0xFFFFFFFFu);
    EXPECT_EQ(dsp_version(&shm), 0xFFFFFFFFFFFFFFFFull);
    close_vendor_radio_shm(&shm);
}

TEST_F(RadioShm, LatencyAndRateAreTheirFields) {
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    ASSERT_TRUE(radio_shm_is_open(&shm));
    const uint16_t values[] = {0, 1, 37, 0x8001, 0xFFFF};
    for (uint16_t v : values) {
        write_page(192 + 40, &v, 2);  // frame_delay_e2e
        // The XOR makes the two fields differ for every v (0 pairs with 0x5555, 0xFFFF with
        // 0xAAAA), so latency and rate cannot be mixed up unnoticed.
        uint16_t rate = static_cast<uint16_t>(v ^ 0x5555);
        write_page(256 + 12, &rate, 2);  // channel_status
        EXPECT_EQ(vendor_radio_latency_ms(&shm), v);
        EXPECT_EQ(vendor_radio_latency_ms(&shm), frame_delay_e2e(&shm));
        EXPECT_EQ(vendor_radio_mbits(&shm), rate);
        EXPECT_EQ(vendor_radio_mbits(&shm), channel_status(&shm));
    }
    close_vendor_radio_shm(&shm);
}

TEST_F(RadioShm, ClosedOrFailedHandleReadsZeroEverywhere) {
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    ASSERT_TRUE(radio_shm_is_open(&shm));
    EXPECT_EQ(close_vendor_radio_shm(&shm), 0);
    EXPECT_EQ(shm.base, nullptr);
    EXPECT_EQ(shm.product, nullptr);
    EXPECT_EQ(shm.modem, nullptr);
    EXPECT_FALSE(radio_shm_is_open(&shm));
    EXPECT_EQ(close_vendor_radio_shm(&shm), 0) << "closing twice is harmless";

    // Removes the name only: mem_fd still refers to the file, but an open by path now fails.
    ASSERT_EQ(unlink((root + "/dev/mem").c_str()), 0);
    radio_shm failed;
    memset(&failed, 0xA5, sizeof failed);  // an uninitialised caller record
    open_vendor_radio_shm(&failed);
    EXPECT_FALSE(radio_shm_is_open(&failed));
    EXPECT_EQ(failed.product, nullptr);
    EXPECT_EQ(failed.modem, nullptr);

    for (const radio_shm *handle : {&shm, &failed}) {
        for (const field &f : FIELDS) EXPECT_EQ(f.read(handle), 0u) << f.name;
        EXPECT_EQ(vendor_radio_latency_ms(handle), 0u);
        EXPECT_EQ(vendor_radio_mbits(handle), 0u);
    }
}

TEST_F(RadioShm, ThePageIsOpenedReadOnly) {
    // SetUp has already opened dev/mem read-write to create it, and that open was noted as well;
    // without the reset its flags could be taken for those of the page.
    dev_mem_open_flags = -1;
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    ASSERT_TRUE(radio_shm_is_open(&shm));
    ASSERT_NE(dev_mem_open_flags, -1) << "the open was not seen";
    // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared;
    // other open flags do not matter here.
    EXPECT_EQ(dev_mem_open_flags & O_ACCMODE, O_RDONLY);
    close_vendor_radio_shm(&shm);
}

TEST_F(RadioShm, AFileTooShortForThePageFailsTheOpen) {
    // Cuts the file far below 0xFFFC1000, so dev/mem still exists and can be opened but holds
    // nothing at the page's offset.
    ASSERT_EQ(ftruncate(mem_fd, 4096), 0);
    radio_shm shm;
    open_vendor_radio_shm(&shm);
    // mmap beyond the end succeeds but any read would fault; a short file
    // must therefore not count as an open page.
    EXPECT_FALSE(radio_shm_is_open(&shm));
    close_vendor_radio_shm(&shm);
}

}  // namespace
