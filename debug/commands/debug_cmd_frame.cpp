// The frame counter, the frame history and its recorder, the display ring
// the recorder fills, and the recorded frame (the guest memory accesses of
// one chosen frame).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "core/cpu_state.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/frame_record.h"
#include "debug/gpu_timeline.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "render/gl/gl_renderer.h"

// Filled once per recorded frame by capture_display, which debug_server_record_frame calls after
// the history record is written and before the counts move on. Frame f uses slot f %
// kDisplayRingSlots, both here and in the pixel block, so a reader must compare the slot's frame
// number and check `valid` before using the pixels.
DisplayRingSlot s_disp_ring[kDisplayRingSlots];
// One block for the pixels of all slots, null until the first capture allocates it. Readers go
// through display_ring_pixels, which passes that null on.
uint16_t* s_disp_ring_px = nullptr;

namespace {

// Default for a frame key that was not sent. It is told apart from other negative numbers: an
// absent frame is answered with "missing frame", while -1 gets "frame not in buffer".
constexpr int kAbsent = -0x7FFFFFFF;

// PSX_DISPLAY_RING, decided once per process: unset or empty, capture while
// the OpenGL render thread is not running (it never runs in this build);
// beginning with "0", never; anything else, always.
bool display_ring_wanted() {
  static const int mode = [] {
    const char* v = psx::env_get("PSX_DISPLAY_RING");
    if (!v || !*v) return 0;
    return v[0] == '0' ? -1 : 1;
  }();
  return mode >= 0;
}

void capture_display(uint64_t f) {
  // Tested before the allocation, so a process that never captures never pays for the pixel block.
  if (!display_ring_wanted() || debug_capture_frozen()) return;
  if (!s_disp_ring_px) {
    s_disp_ring_px =
        static_cast<uint16_t*>(psx::calloc_ring(kDisplayRingSlots * kDisplayRingSlotWords, sizeof(uint16_t)));
    // The pointer stays null, so the next frame tries the allocation again.
    if (!s_disp_ring_px) return;
  }
  DisplayRingSlot& slot = s_disp_ring[f % kDisplayRingSlots];
  slot.frame = static_cast<uint32_t>(f);
  // The slot is claimed for this frame and marked invalid before any step that can give up.
  // Otherwise an early return would leave an older picture looking valid.
  slot.valid = 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // With the display off or empty there is no picture, and the slot stays invalid under its new
  // frame number.
  if (d.disabled || d.width == 0 || d.height == 0) return;
  // Packs the display origin into one word, y in the upper half and x in the lower: x 320 and y
  // 256 give 0x01000140.
  gpu_timeline_note(8, 0, (static_cast<uint32_t>(d.display_y) << 16) | static_cast<uint32_t>(d.display_x));
  slot.info = d;
  uint16_t* px = display_ring_pixels(f % kDisplayRingSlots);
  // The whole 1024 by 512 area is taken, not just the visible part, which slot.info locates within
  // it. A 24-bit display goes straight to the copy from video memory; otherwise that copy is used
  // when the renderer does not supply the pixels.
  if (d.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, px)) {
    const uint16_t* vram = gpu_get_vram();
    if (!vram) return;
    std::memcpy(px, vram, kDisplayRingSlotWords * sizeof(uint16_t));
  }
  // Set last, when both the pixels and the display information are in place.
  slot.valid = 1;
}

void fill_history(FrameHistoryRecord* r, uint64_t f, const CPUState* cpu) {
  r->frame = static_cast<uint32_t>(f);
  // -1 stands for "not verified". first_failure looks for 0, so records written here do not count
  // as failures.
  r->verify_pass = -1;
  r->diff_count = 0;
  std::memcpy(r->gpr, cpu->gpr, sizeof r->gpr);
  r->hi = cpu->hi;
  r->lo = cpu->lo;
  r->sr = cpu->cop0[kPsxCop0Sr];
  r->cause = cpu->cop0[kPsxCop0Cause];
  r->epc = cpu->cop0[kPsxCop0Epc];
  r->i_stat = i_stat;
  r->i_mask = i_mask;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  r->disp_x = static_cast<uint16_t>(d.display_x);
  r->disp_y = static_cast<uint16_t>(d.display_y);
  r->disp_w = static_cast<uint16_t>(d.width);
  r->disp_h = static_cast<uint16_t>(d.height);
  r->disp_disabled = static_cast<uint16_t>(d.disabled);
  r->pad_buttons = sio_get_pad_buttons();
  r->sio_stat = sio_peek_stat();
  r->sio_ctrl = sio_peek_ctrl();
  // Dispatches are not counted here: the frame's own count is 0, total_dispatches repeats the
  // frame number and last_func holds a fixed text.
  r->dispatch_count = 0;
  r->total_dispatches = f;
  std::snprintf(r->last_func, sizeof r->last_func, "(no tracking)");
  for (int s = 0; s < 4; ++s) {
    // The address is stored even when the window is inactive. Its data is then all zeros, and
    // read_frame_ram will serve those zeros for it.
    r->snapshot_addrs[s] = s_snapshot_addrs[s];
    // Address 0 means that no window is set, even if the active flag is on; read_frame_ram applies
    // the same rule.
    if (s_snapshot_active[s] && s_snapshot_addrs[s]) {
      for (uint32_t i = 0; i < 128; ++i)
        r->snapshot_data[s][i] = static_cast<uint8_t>(psx_read_byte(s_snapshot_addrs[s] + i));
    } else {
      std::memset(r->snapshot_data[s], 0, sizeof r->snapshot_data[s]);
    }
  }
}

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id,
                        static_cast<unsigned long long>(s_frame_count));
}

void handle_history(int id, const char*) {
  // One more than the number of the latest recorded frame, not the number of records held: 5000
  // makes 4999 the newest. With nothing recorded, newest is given as 0.
  const unsigned long long count = s_history_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, count,
                        static_cast<unsigned long long>(frame_history_oldest()), count ? count - 1 : 0ull);
}

void handle_first_failure(int id, const char*) {
  // Goes from the oldest frame upwards, so the first match is the earliest failure still held.
  // Frames whose record is gone are passed over.
  for (uint64_t f = frame_history_oldest(); f < s_history_count; ++f) {
    const FrameHistoryRecord* r = frame_history_get(f, nullptr);
    if (r && r->verify_pass == 0) {
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
      return;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_get_frame(int id, const char* request) {
  const int frame = json_get_int(request, "frame", kAbsent);
  if (frame == kAbsent) return debug_server_send_error(id, "missing frame");
  bool in_range = false;
  // Gives two results: in_range stays false for a negative frame or one outside the ring, while a
  // null record with in_range true means that the slot holds a different frame. The two get
  // different error texts.
  const FrameHistoryRecord* r = frame >= 0 ? frame_history_get(static_cast<uint64_t>(frame), &in_range) : nullptr;
  if (!in_range) return debug_server_send_error(id, "frame not in buffer");
  if (!r) return debug_server_send_error(id, "frame record mismatch");
  char gpr[32 * 14 + 8];
  size_t pos = 0;
  append_word_array(gpr, sizeof gpr, &pos, r->gpr, 32);
  char name[33];
  // Copied into a buffer one byte longer, so the name is terminated even if it fills all 32 bytes.
  std::memcpy(name, r->last_func, 32);
  name[32] = '\0';
  char escaped[200];
  json_escape_string(escaped, sizeof escaped, name);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
      "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
      "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
      "\"last_func\":\"%s\",\"gpr\":%s}",
      id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask,
      static_cast<unsigned>(r->disp_x), static_cast<unsigned>(r->disp_y), static_cast<unsigned>(r->disp_w),
      static_cast<unsigned>(r->disp_h), static_cast<unsigned>(r->disp_disabled),
      static_cast<unsigned>(r->pad_buttons), static_cast<unsigned>(r->sio_stat),
      static_cast<unsigned>(r->sio_ctrl), r->dispatch_count, static_cast<unsigned long long>(r->total_dispatches),
      escaped, gpr);
}

// frame_range and frame_timeseries. The span is checked before anything is
// built, and the frames are counted rather than stepped to `end` (an `end`
// at the top of the integer range would never be passed).
void range_reply(int id, const char* request, bool series) {
  const int start = json_get_int(request, "start", -1);
  const int end = json_get_int(request, "end", -1);
  if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end");
  // The difference is one less than the number of frames, so 0 to 199 is accepted as 200 frames
  // and 0 to 200 is refused.
  if (static_cast<int64_t>(end) - start >= 200) return debug_server_send_error(id, "max 200 frames per request");
  // An end before the start is no error; it gives an empty list.
  const int64_t count = end >= start ? static_cast<int64_t>(end) - start + 1 : 0;
  // Room for 200 entries of 320 or 256 bytes, plus 256 for the opening and closing text. A longer
  // entry format or a higher frame limit must raise these figures.
  const size_t cap = series ? 64256 : 51456;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) return debug_server_send_error(id, "alloc failed");
  int n = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,%s", id, series ? "\"ts\":[" : "\"frames\":[");
  // snprintf returns the length it wanted to write, so n can pass cap when text is cut off. The
  // test ends the loop before buf + n could point outside the buffer.
  for (int64_t i = 0; i < count && static_cast<size_t>(n) < cap; ++i) {
    const int f = static_cast<int>(start + i);
    const FrameHistoryRecord* r = frame_history_get(static_cast<uint64_t>(f), nullptr);
    const char* sep = i ? "," : "";
    char* at = buf + n;
    const size_t room = cap - static_cast<size_t>(n);
    if (series) {
      // A frame without a record still takes its place, as null here and as an entry with
      // "available":false in frame_range, so element i is always frame start + i.
      n += r ? std::snprintf(at, room,
                             "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                             "\"pad\":\"0x%04X\",\"dc\":%u}",
                             sep, r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask,
                             static_cast<unsigned>(r->pad_buttons), r->dispatch_count)
             : std::snprintf(at, room, "%snull", sep);
    } else {
      n += r ? std::snprintf(at, room,
                             "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                             "\"pad\":\"0x%04X\"}",
                             sep, r->frame, r->verify_pass, r->sr, r->i_stat, static_cast<unsigned>(r->pad_buttons))
             : std::snprintf(at, room, "%s{\"frame\":%d,\"available\":false}", sep, f);
    }
  }
  if (static_cast<size_t>(n) < cap) std::snprintf(buf + n, cap - static_cast<size_t>(n), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_frame_range(int id, const char* request) { range_reply(id, request, false); }
void handle_frame_timeseries(int id, const char* request) { range_reply(id, request, true); }

void handle_read_frame_ram(int id, const char* request) {
  const int frame = json_get_int(request, "frame", kAbsent);
  if (frame == kAbsent) return debug_server_send_error(id, "missing frame");
  // The ring is indexed directly further down, so its existence is checked here.
  if (!s_frame_history) return debug_server_send_error(id, "ring buffer not allocated");
  char text[32];
  if (!json_get_str(request, "addr", text, sizeof text)) return debug_server_send_error(id, "missing addr");
  const uint32_t addr = debug_parse_hex(text);
  // At most one snapshot window, which is also what the hex buffer of 257 characters holds.
  const int len = std::clamp(json_get_int(request, "len", 1), 1, 128);
  bool in_range = false;
  if (frame >= 0) frame_history_get(static_cast<uint64_t>(frame), &in_range);
  if (!in_range) return debug_server_send_error(id, "frame not in buffer");
  // Only the range is checked: the slot may hold a newer frame's data.
  const FrameHistoryRecord& r = s_frame_history[static_cast<uint64_t>(frame) % kFrameHistoryCapacity];
  for (int s = 0; s < 4; ++s) {
    const uint64_t a = r.snapshot_addrs[s];
    // The requested bytes must lie wholly within one window; nothing is joined across two. For a
    // window at 0x80010000, address 0x80010070 with length 16 just fits and length 17 does not.
    // The sums are 64 bits wide, so a window at the top of the address space does not wrap.
    if (a == 0 || addr < a || static_cast<uint64_t>(addr) + static_cast<uint64_t>(len) > a + 128) continue;
    char hex[128 * 2 + 1];
    for (int i = 0; i < len; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", r.snapshot_data[s][addr - a + static_cast<uint32_t>(i)]);
    hex[2 * len] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                          frame, addr, len, hex);
    return;
  }
  debug_server_send_error(id, "address not in any snapshot region for this frame");
}

void handle_record_frame(int id, const char* request) {
  // Arming comes first, so that the reply shows s_rec_frame as the call left it.
  debug_record_frame_arm(json_get_int(request, "frame", -1));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

void handle_record_frame_dump(int id, const char* request) {
  // Here the offset is an index into all recorded accesses, applied before the kind filter. To
  // page through one kind, continue from the last "i" received plus 1.
  const int offset = std::max(0, json_get_int(request, "offset", 0));
  const int count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
  const int kind = json_get_int(request, "kind", -1);
  // Allows 160 bytes per entry. The loop does not test the space left, so this must cover the
  // longest entry; adding a field means raising it.
  const size_t cap = static_cast<size_t>(count) * 160 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) return debug_server_send_error(id, "oom");
  size_t n = static_cast<size_t>(std::snprintf(
      buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
      static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, offset));
  int listed = 0;
  for (uint32_t i = static_cast<uint32_t>(offset); s_rec_buf && i < s_rec_count && listed < count; ++i) {
    const RecAccess& a = s_rec_buf[i];
    // A negative kind, the default, lists every kind.
    if (kind >= 0 && a.kind != kind) continue;
    n += static_cast<size_t>(std::snprintf(
        buf + n, cap - n,
        "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"cyc\":%llu}",
        listed ? "," : "", i, rec_kind_name(a.kind), a.addr, a.value, a.pc, a.ra,
        static_cast<unsigned long long>(a.cycle)));
    ++listed;
  }
  std::snprintf(buf + n, cap - n, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_record_reads_dump(int id, const char* request) {
  const int offset = std::max(0, json_get_int(request, "offset", 0));
  const int count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
  const size_t cap = static_cast<size_t>(count) * 112 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) return debug_server_send_error(id, "oom");
  size_t n = static_cast<size_t>(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                                               id, static_cast<long long>(s_rec_frame), s_rec_count, offset));
  int skipped = 0, listed = 0;
  for (uint32_t i = 0; s_rec_buf && i < s_rec_count && listed < count; ++i) {
    const RecAccess& a = s_rec_buf[i];
    if (a.kind != kRecMmioRead) continue;
    // Here the offset counts the matching reads, not buffer positions: offset 2 passes over the
    // first two MMIO reads. The "i" of an entry is still its index among all accesses, and so is
    // "total" a count of them all.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    n += static_cast<size_t>(std::snprintf(buf + n, cap - n, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                                           listed ? "," : "", i, a.addr, a.value, a.pc));
    ++listed;
  }
  std::snprintf(buf + n, cap - n, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

// ---- Frame fingerprints ----
// One record per recorded frame: the fingerprint accumulators at the frame's
// end and the guest cycle. No recorder of this system feeds the accumulators,
// so each record carries their start values with its own frame and cycle.
// The ring is allocated at the first record.
constexpr uint32_t kFpRingSize = 32768;
constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
struct FpAccumulators {
  uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
struct FpRecord {
  uint32_t frame;
  FpAccumulators a;
  uint64_t cyc;
};
// Initialised by position, so the values must follow the member order: wr, pc, mmio and sp begin
// at the seed, the others at 0.
constexpr FpAccumulators kFpStart = {kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};
FpAccumulators s_fp = kFpStart;
FpRecord* s_fp_ring = nullptr;
// The slot written next. s_fp_total counts all records since the last reset, and together they
// tell how full the ring is and where its oldest record lies.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
int s_fp_reset_on_load = 0;

void fp_record(uint64_t frame) {
  if (!s_fp_ring) {
    s_fp_ring = static_cast<FpRecord*>(psx::calloc_ring(kFpRingSize, sizeof(FpRecord)));
    // Nothing is counted when the allocation fails, so the totals keep matching the ring's
    // contents; the next frame tries again.
    if (!s_fp_ring) return;
  }
  s_fp_ring[s_fp_head] = {static_cast<uint32_t>(frame), s_fp, psx_get_cycle_count()};
  s_fp_head = (s_fp_head + 1) % kFpRingSize;
  ++s_fp_total;
}

void handle_frame_fingerprint(int id, const char* request) {
  // This form only arms the reset and returns no entries. The reset itself happens when
  // debug_frame_fingerprint_note_load is next called.
  if (json_get_int(request, "reset_on_load", 0) != 0) {
    s_fp_reset_on_load = 1;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  const int count = std::clamp(json_get_int(request, "count", 1024), 1, static_cast<int>(kFpRingSize));
  const int lo = json_get_int(request, "frame_lo", -1);
  const int hi = json_get_int(request, "frame_hi", -1);
  DebugReplyText out;
  if (!out.reserve(static_cast<size_t>(count) * 320 + 512)) return debug_server_send_error(id, "oom");
  const uint32_t held = s_fp_ring ? static_cast<uint32_t>(std::min<uint64_t>(s_fp_total, kFpRingSize)) : 0;
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(s_fp_total), held);
  // Until the ring has filled once, the oldest record is in slot 0. After that it is in the slot
  // about to be overwritten: with 32770 records the head is 2, and slot 2 holds the oldest one
  // left.
  const uint32_t first = s_fp_total < kFpRingSize ? 0 : s_fp_head;
  int listed = 0;
  for (uint32_t k = 0; k < held && listed < count; ++k) {
    const FpRecord& r = s_fp_ring[(first + k) % kFpRingSize];
    // Both bounds are inclusive here, unlike the sequence ranges of the function-trace dumps, and
    // a negative one means no bound. Frames outside do not use up the count.
    if ((lo >= 0 && r.frame < static_cast<uint32_t>(lo)) || (hi >= 0 && r.frame > static_cast<uint32_t>(hi))) continue;
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    out.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
            "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
            listed ? "," : "", r.frame, u(r.a.wr), u(r.a.pc), u(r.a.wc), u(r.a.ws), u(r.a.mmio), u(r.a.mc), u(r.a.sp),
            u(r.a.sc), u(r.a.qc), u(r.cyc));
    ++listed;
  }
  out.add("]}\n");
  debug_server_send_fmt("%s", out.text.c_str());
}

}  // namespace

// Acts once per arming and returns 1 only when it did reset. The ring's memory is not cleared: a
// total of 0 is what hides the old records. The head must return to 0 with it, because reading a
// ring that is not yet full starts at slot 0.
int debug_frame_fingerprint_note_load() {
  if (!s_fp_reset_on_load) return 0;
  s_fp_reset_on_load = 0;
  s_fp = kFpStart;
  s_fp_head = 0;
  s_fp_total = 0;
  return 1;
}

// Takes the slot modulo the ring, so a frame number reduced to 32 bits or a slot index may be
// passed. Returns null until the first capture has allocated the block.
uint16_t* display_ring_pixels(uint32_t slot) {
  return s_disp_ring_px ? s_disp_ring_px + static_cast<size_t>(slot % kDisplayRingSlots) * kDisplayRingSlotWords : nullptr;
}

// Records the frame that is ending and advances the frame counter exactly once on every path. The
// number is read at the start and used throughout, so all the rings file the frame under the same
// one.
void debug_server_record_frame() {
  const uint64_t f = s_frame_count;
  if (debug_server_fmv_quiet()) {
    // In the quiet state the numbering goes on but nothing is stored, so these frames count as
    // passed without having a record of their own.
    s_history_count = f + 1;
    psx_frame_count_set(f + 1);
    return;
  }
  // Comes before the check for a CPU state and a history slot, so fingerprints are kept even when
  // no history can be written.
  fp_record(f);
  FrameHistoryRecord* r = debug_cpu_ptr ? frame_history_slot(f) : nullptr;
  if (!r) {
    // Without a record the history count is left as it was; only the frame counter moves.
    psx_frame_count_set(f + 1);
    return;
  }
  fill_history(r, f, debug_cpu_ptr);
  capture_display(f);
  // Raised only after the record and the display are filled in, so the frame handlers do not count
  // a frame before its data is complete.
  s_history_count = f + 1;
  psx_frame_count_set(f + 1);
}

const DebugCommand kFrameCommands[] = {{"frame", handle_frame},
                                       {"history", handle_history},
                                       {"first_failure", handle_first_failure},
                                       {"get_frame", handle_get_frame},
                                       {"frame_range", handle_frame_range},
                                       {"frame_timeseries", handle_frame_timeseries},
                                       {"read_frame_ram", handle_read_frame_ram},
                                       {"record_frame", handle_record_frame},
                                       {"record_frame_dump", handle_record_frame_dump},
                                       {"record_reads_dump", handle_record_reads_dump},
                                       {"frame_fingerprint", handle_frame_fingerprint},
                                       {nullptr, nullptr}};
