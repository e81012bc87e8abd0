// PLACEHOLDER until the radio statistics module lands: never open.
#include "radio_shm.h"
void open_vendor_radio_shm(radio_shm *shm) { *shm = radio_shm{}; }
int close_vendor_radio_shm(radio_shm *shm) { *shm = radio_shm{}; return 0; }
bool radio_shm_is_open(const radio_shm *shm) { return shm->base != nullptr; }
uint32_t vendor_radio_latency_ms(const radio_shm *) { return 0; }
uint32_t vendor_radio_mbits(const radio_shm *) { return 0; }
