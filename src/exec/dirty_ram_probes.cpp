// Seam: the execution probes are not built yet. Nothing is counted or
// watched (calls from compiled code are not noted), so neither report has
// text and the run report leaves both sections out.
#include "exec/dirty_ram_probes.h"

int dirty_ram_re954_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}

int dirty_ram_xprobe_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}

void dirty_ram_xprobe_call_note(CPUState*, uint32_t, uint32_t, int) {}
