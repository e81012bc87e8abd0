// PLACEHOLDER until the simulated recorder and player land.
#include "vendor_media.h"
bool vendor_media_command(const char *) { return false; }
const char *vendor_media_help() { return ""; }
