// Getters of the GPU's diagnostic records (the records themselves are filled
// on the GP0 paths).
#include "gpu/gpu_diag.h"

#include <cstring>

#include "gpu/gpu_internal.h"

// Declared here and not in a header, so the types and the size of 32 must be kept equal to the
// definitions by hand.
extern int32_t sq_cap_armed;
extern int32_t sq_cap_count;
extern SqCapRecord sq_cap_buf[32];

namespace {

// Makes each output optional: a null pointer is skipped.
template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}

// The slot of the c0 record at `index` (0 the oldest held), -1 outside.
int c0_slot(uint32_t index) {
  const uint64_t total = c0_history_count_fwd;
  const uint64_t held = total < 256 ? total : 256;
  if (index >= held) return -1;
  // Once the ring has wrapped, the oldest record sits where the next one will go. With total 300,
  // index 0 gives slot 300 & 255 = 44 and index 255 gives slot 43, the newest. Up to 256 records
  // nothing has been overwritten, and the index is the slot.
  return static_cast<int>(total > 256 ? (index + total) & 255 : index);
}

}  // namespace

// The mask keeps the index inside the 256 counters.
uint32_t gpu_get_opcode_count(uint32_t opcode) { return gp0_opcode_count[opcode & 0xFF]; }

uint32_t gpu_get_a0_count() { return static_cast<uint32_t>(a0_history_count); }

// Uploads are kept from the first on and do not wrap, so the index is the slot and 0 is the
// earliest upload.
int gpu_get_a0_history(uint32_t index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                       uint32_t* word0, uint32_t* word1, uint32_t* words) {
  if (index >= static_cast<uint32_t>(a0_history_count)) return 0;
  const GpuA0Record& r = a0_history[index];
  put(x, r.x);
  put(y, r.y);
  put(w, r.w);
  put(h, r.h);
  put(word0, r.data[0]);
  put(word1, r.data[1]);
  put(words, r.words);
  return 1;
}

int gpu_get_a0_extra(uint32_t index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]) {
  if (index >= static_cast<uint32_t>(a0_history_count)) return 0;
  const GpuA0Record& r = a0_history[index];
  put(func, r.func);
  put(sp, r.sp);
  put(ra, r.ra);
  put(s1, r.s1);
  // Copies the whole stack array of the record, so a non-null stack needs room for all ten words.
  if (stack) std::memcpy(stack, r.stack, sizeof r.stack);
  return 1;
}

int gpu_get_a0_src(uint32_t index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (index >= static_cast<uint32_t>(a0_history_count)) return 0;
  const GpuA0Record& r = a0_history[index];
  put(s2, r.s2);
  put(a0, r.a0);
  put(a1, r.a1);
  put(frame, r.frame);
  return 1;
}

// This total goes on rising after the ring is full, while gpu_get_c0_count stops at 256.
uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }

uint32_t gpu_get_c0_count() {
  return static_cast<uint32_t>(c0_history_count_fwd < 256 ? c0_history_count_fwd : 256);
}

int gpu_get_c0_history(uint32_t index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                       uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* word0,
                       uint32_t* word1, uint32_t* words) {
  const int slot = c0_slot(index);
  if (slot < 0) return 0;
  const GpuC0Record& r = c0_history_fwd[slot];
  put(x, r.x);
  put(y, r.y);
  put(w, r.w);
  put(h, r.h);
  put(func, r.func);
  put(sp, r.sp);
  put(s1, r.s1);
  put(word0, r.data[0]);
  put(word1, r.data[1]);
  put(words, r.words);
  return 1;
}

// A 0 can mean frame 0 or an index outside the ring; compare the index with gpu_get_c0_count to
// tell them apart.
uint32_t gpu_get_c0_frame(uint32_t index) {
  const int slot = c0_slot(index);
  return slot < 0 ? 0 : c0_history_fwd[slot].frame;
}

// Resetting the count is enough to empty the capture; the old records stay in the buffer until
// overwritten.
void gpu_arm_shaded_quad_capture() {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

// Lends the buffer itself, so read the records before arming again. Just the first entries, up to
// the returned count, belong to this capture.
int gpu_get_shaded_quad_capture(const SqCapRecord** out) {
  sq_cap_armed = 0;
  if (out) *out = sq_cap_buf;
  return sq_cap_count;
}

// The disabled ring reports itself as empty: freezing does nothing, and total, capacity and dump
// give 0. The span still writes zeros, so callers do not read unset variables.
void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
int gpu_gp0_ring_dump_frame(uint64_t, const char*) { return 0; }
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}

// Reports the latched figures, not the ones still being gathered for the current frame.
void gpu_get_draw_offset_span(int32_t* min, int32_t* max, int32_t* count) {
  if (min) *min = g_doff_min_last;
  if (max) *max = g_doff_max_last;
  if (count) *count = g_doff_cnt_last;
}

uint64_t gpu_pollhack_vblank_count() { return g_gpu_pollhack_vblanks; }
