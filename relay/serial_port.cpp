// SPDX-License-Identifier: GPL-3.0-or-later
// Serial line and pseudo-terminal set-up.
#include "serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>  // grantpt, unlockpt, ptsname_r
#include <cstring>

#include "relay/relay_state.h"

int open_serial_port(const char *path, speed_t speed) {
    // Never the relay's controlling terminal: a session leader (as service
    // managers start it) would otherwise die of SIGHUP when the line hangs up.
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fd;
    termios settings;
    memset(&settings, 0, sizeof settings);
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

int openpty(int *amaster, int *aslave, char *name, const struct termios *termp, const struct winsize *winp) {
    int master = open("/dev/ptmx", O_RDWR | O_NONBLOCK);
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    char slave_name[PTY_NAME_SIZE];
    // ptsname's static buffer is not ours to keep; take a copy at once.
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        close(master);
        return -1;
    }
    int slave = open(slave_name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return -1;
    }
    if (termp != nullptr) tcsetattr(slave, TCSAFLUSH, termp);
    if (winp != nullptr) ioctl(slave, TIOCSWINSZ, winp);
    *amaster = master;
    *aslave = slave;
    if (name != nullptr) snprintf(name, PTY_NAME_SIZE, "%s", slave_name);
    return 0;
}

namespace {

// Raw mode on one side of the pair; the rest of the settings stay as they are.
int make_raw(int fd) {
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        printf("Could not get termio for current FD");
        fflush(stdout);
        return -1;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_cflag |= CS8;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    settings.c_cc[VTIME] = 1;
    settings.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        perror("Could not set termio for current FD");
        return -1;
    }
    return 0;
}

}  // namespace

int open_pseudo_terminal(char *slave_path, unsigned slave_path_size) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        printf("Could not get PTY!");
        fflush(stdout);
        return PTY_UNAVAILABLE;
    }
    g_links.pty_slave_fd = slave;
    const char *name = ttyname(slave);
    snprintf(slave_path, slave_path_size, "%s", name != nullptr ? name : "");
    if (make_raw(master) != 0 || make_raw(slave) != 0) {
        close(master);  // unusable; the slave stays open as on success
        return -1;
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    return master;
}
