// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to the OSD loop from other threads, before and after it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "overlay/osd_service.h"

namespace {

TEST(OsdRequests, TheLatestRequestDecides) {
    const struct {
        uint64_t counter, last;
        bool disabled;
    } cases[] = {
        {1, OSD_REQUEST_DISABLE, true},  // one disable
        {2, OSD_REQUEST_ENABLE, false},  // one enable
        {3, OSD_REQUEST_DISABLE, true},  // enable then disable in one read: the sum says enable
        {3, OSD_REQUEST_ENABLE, false},  // disable then enable
        {2, OSD_REQUEST_DISABLE, true},  // two disables
        {1, 0, true},                    // a raw write, no posted request: the counter rule
        {5, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(osd_request_disables(c.counter, c.last), c.disabled) << c.counter << " " << c.last;
}

// Before the loop has its event descriptor, event_fd is 0: stdin. A request
// then must not be written anywhere.
TEST(OsdRequests, RequestBeforeTheLoopWritesToNoDescriptor) {
    ASSERT_FALSE(osd_service_running());
    ASSERT_EQ(event_fd, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(pipe_fds[1], 0), 0);
    osd_disable();
    osd_enable();
    osd_disable();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(pipe_fds[1]);
    char byte;
    EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0);  // end of file: nothing was written
    close(pipe_fds[0]);
}

}  // namespace
