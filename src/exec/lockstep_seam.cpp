// The lockstep checkers before they exist: the settings are kept and every
// report is the empty one (no divergence, nothing recorded).
#include <cstdio>

#include "exec/lockstep.h"

namespace {
// Keeps a switch and a frame window for each of two checkers and prints them inside a fixed JSON
// report whose divergence fields are constants. The setters write one of the two records and the
// getters hand the same record to the shared report, so the two kinds never mix.
struct Checker {
  int record_only = 0;
  int first = 0;
  int last = 0;
};
Checker s_block;
Checker s_func;

int report(char* buf, int size, const Checker& c, const char* place) {
  if (!buf || size <= 0) return 0;
  const int n = std::snprintf(buf, static_cast<size_t>(size),
                              "{\"found\":false,\"kind\":\"none\",\"record_only\":%d,"
                              "\"window\":[%d,%d],\"frame\":0,\"%s\":\"0x00000000\","
                              "\"pc\":\"0x00000000\",\"addr\":\"0x00000000\",\"trace\":[]}",
                              c.record_only, c.first, c.last, place);
  // snprintf returns the length the full text would need, so a cut report gives size - 1: with
  // size 16 the result is 15.
  return n < 0 ? 0 : (n < size ? n : size - 1);
}
}  // namespace

void ls_set_record_only(int on) { s_block.record_only = on != 0 ? 1 : 0; }
void ls_func_set_record_only(int on) { s_func.record_only = on != 0 ? 1 : 0; }
void ls_set_window(int first_frame, int last_frame) { s_block.first = first_frame, s_block.last = last_frame; }
void ls_func_set_window(int first_frame, int last_frame) { s_func.first = first_frame, s_func.last = last_frame; }
int ls_get_diverge_json(char* buf, int size) { return report(buf, size, s_block, "block"); }
int ls_get_func_json(char* buf, int size) { return report(buf, size, s_func, "entry"); }

