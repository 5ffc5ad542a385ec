// Seam: the timing model's frame returns are not built yet; its clock and
// command state read as zero (nothing queued, no budget, no transient state).
#include "render/sw/source_gpu_return.h"

void return_clock(SourceReturnClock* out) {
  if (out) *out = SourceReturnClock{};
}
void return_command(SourceReturnCommand* out) {
  if (out) *out = SourceReturnCommand{};
}
void return_transients(SourceReturnTransients* out) {
  if (out) *out = SourceReturnTransients{};
}
