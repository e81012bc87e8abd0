// PLACEHOLDER until the compressed OSD receiver lands.
#include "compressed_osd.h"
void compressed_osd_receive(const uint8_t *, int, const void *, int) {}
