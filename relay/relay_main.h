// SPDX-License-Identifier: GPL-3.0-or-later
// skyrelay's entry: command line, start-up, the poll loop and shutdown.
#pragma once

constexpr const char *RELAY_USAGE =
    "usage: skyrelay [-f] [-s] ipaddr serial_port [pty_target]\n-s : enable serial caching\n-f : 230400 baud serial";

// Runs the relay until SIGINT. -h or --help anywhere on the command line
// prints the help (arguments, settings file, ports) and exits 0. Returns the exit status: 0 after the loop or
// the usage text, 1 when the serial port cannot be opened.
int relay_main(int argc, char **argv);
