// Seam: the pads and the multitap are not built yet. The start-up choices are
// kept for them.
#include "input/sio.h"

namespace {
bool s_multitap_port2 = false;
bool s_multitap_analog = true;
bool s_legacy_cfg = false;
}  // namespace

void sio_set_multitap_port(bool port2) { s_multitap_port2 = port2; }
void sio_set_multitap_analog(bool analog) { s_multitap_analog = analog; }
void sio_set_legacy_cfg(bool legacy) { s_legacy_cfg = legacy; }
