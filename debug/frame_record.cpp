/*
 * Keeps one record per emulated frame in a ring, and a list of guest memory accesses for a single
 * armed frame. A frame number picks its ring slot by modulo, so readers compare the frame stored
 * in the slot with the one asked for. The RAM read watch fills the access list when an address
 * lies within the bounds taken from the environment and the armed frame is the current one.
 * s_history_count limits both the lookups and the freeze dump, so setting it to 0 hides old
 * records while the ring stays allocated.
 */
#include "debug/frame_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sig_format.h"
#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump_rings.h"

FrameHistoryRecord* s_frame_history = nullptr;
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[4] = {};
int s_snapshot_active[4] = {};
int64_t s_rec_frame = -1;
RecAccess* s_rec_buf = nullptr;
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;
uint32_t s_rwatch_lo = 0;
uint32_t s_rwatch_hi = 0;

FrameHistoryRecord* frame_history_slot(uint64_t frame) {
  // calloc leaves the pages untouched until a record lands in them, so the
  // ring costs memory only for the frames recorded (all of it at once under
  // PSX_RESIDENT_RINGS).
  if (!s_frame_history)
    s_frame_history =
        static_cast<FrameHistoryRecord*>(psx::calloc_ring(kFrameHistoryCapacity, sizeof(FrameHistoryRecord)));
  // Frames 0 and 36000 share slot 0, so a new record replaces the one made 36000 frames earlier.
  return s_frame_history ? &s_frame_history[frame % kFrameHistoryCapacity] : nullptr;
}

uint64_t frame_history_oldest() {
  // With 36000 records frame 0 is still held; with 36001 the oldest is frame 1.
  return s_history_count < kFrameHistoryCapacity ? 0 : s_history_count - kFrameHistoryCapacity;
}

const FrameHistoryRecord* frame_history_get(uint64_t frame, bool* in_range) {
  const bool in = s_frame_history && s_history_count > 0 && frame >= frame_history_oldest() &&
                  frame < s_history_count;
  // Written on a miss too, so a caller can tell a frame outside the range from one whose slot
  // holds another frame.
  if (in_range) *in_range = in;
  if (!in) return nullptr;
  const FrameHistoryRecord& r = s_frame_history[frame % kFrameHistoryCapacity];
  // The record stores a 32-bit frame number, so the wanted one is narrowed before comparing.
  return r.frame == static_cast<uint32_t>(frame) ? &r : nullptr;
}

void debug_record_frame_arm(int64_t frame) {
  s_rec_frame = frame < 0 ? -1 : frame;
  s_rec_count = 0;
  s_rec_overflow = 0;
}

const char* rec_kind_name(uint8_t kind) {
  switch (kind) {
    case kRecRamWrite: return "ramw";
    case kRecSpWrite: return "spw";
    case kRecMmioWrite: return "mmiow";
    case kRecMmioRead: return "mmior";
    case kRecRamRead: return "ramr";
    default: return "?";
  }
}

void debug_read_watch_from_env() {
  const char* v = std::getenv("PSX_READ_WATCH");
  if (!v || !*v) return;
  char text[64];
  std::snprintf(text, sizeof text, "%.63s", v);
  char* comma = std::strchr(text, ',');
  // Without a comma the bounds and the active flag stay as they were.
  if (!comma) return;
  *comma = '\0';
  // Base 0 takes 0x as hex and a leading 0 as octal; text that is no number gives 0.
  s_rwatch_lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  s_rwatch_hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
  g_ram_read_watch_active = s_rwatch_lo < s_rwatch_hi ? 1 : 0;
}

void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value) {
  // Half-open range: with 0x1000,0x1004 address 0x1003 is recorded and 0x1004 is not.
  if (address < s_rwatch_lo || address >= s_rwatch_hi) return;
  // The sign test comes first because -1 cast to unsigned would be a huge frame number.
  if (s_rec_frame < 0 || static_cast<uint64_t>(s_rec_frame) != s_frame_count) return;
  // A full buffer keeps the earliest accesses and only counts the later ones.
  if (s_rec_count >= kRecBufCapacity) {
    ++s_rec_overflow;
    return;
  }
  if (!s_rec_buf) {
    s_rec_buf = static_cast<RecAccess*>(std::calloc(kRecBufCapacity, sizeof(RecAccess)));
    if (!s_rec_buf) {
      // A failed allocation counts as a lost access, and the next access tries again.
      ++s_rec_overflow;
      return;
    }
  }
  // This hook receives no pc or ra, so both are stored as 0.
  s_rec_buf[s_rec_count++] = {kRecRamRead, address, value, 0, 0, psx_get_cycle_count()};
}

void frame_record_on_start() {
  s_history_count = 0;
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// The newest records of the history for the fatal freeze dump: built with
// the signal-safe formatter in a stack buffer and written with write(2).
int debug_server_freeze_dump_frame_history_json(int fd, uint32_t cap) {
  auto put = [fd](const char* text, size_t len) { return freeze_dump_put(fd, text, len); };
  if (!s_frame_history || s_history_count == 0 || cap == 0) return put("[]", 2) ? 0 : -1;
  const uint64_t count = s_history_count;
  uint64_t first = frame_history_oldest();
  // With 40000 frames recorded and a cap of 100, the dump starts at frame 39900.
  if (count - first > cap) first = count - cap;
  if (!put("[", 1)) return -1;
  bool any = false;
  char line[768];
  for (uint64_t f = first; f < count; ++f) {
    const FrameHistoryRecord& r = s_frame_history[f % kFrameHistoryCapacity];
    if (r.frame != static_cast<uint32_t>(f)) continue;
    char name[33];
    // The extra byte ends the name even if all 32 stored characters are used.
    std::memcpy(name, r.last_func, 32);
    name[32] = '\0';
    const size_t n = psx::sig_snprintf(
        line, sizeof line,
        "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
        any ? "," : "", r.frame, r.verify_pass, r.sr, r.cause, r.epc, r.i_stat, r.i_mask,
        static_cast<unsigned>(r.pad_buttons), static_cast<unsigned>(r.sio_stat),
        static_cast<unsigned>(r.sio_ctrl), r.dispatch_count,
        static_cast<unsigned long long>(r.total_dispatches), static_cast<unsigned>(r.disp_x),
        static_cast<unsigned>(r.disp_y), static_cast<unsigned>(r.disp_w),
        static_cast<unsigned>(r.disp_h), static_cast<unsigned>(r.disp_disabled), name);
    // The length is limited to what the buffer holds, so the write cannot read past it.
    if (!put(line, n < sizeof line ? n : sizeof line - 1)) return -1;
    any = true;
  }
  return put("]", 1) ? 0 : -1;
}
