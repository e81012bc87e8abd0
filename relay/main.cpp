// SPDX-License-Identifier: GPL-3.0-or-later
// skyrelay: relays a flight controller's OSD from the air unit to the goggles.
#include "relay/relay_main.h"

int main(int argc, char **argv) { return relay_main(argc, argv); }
