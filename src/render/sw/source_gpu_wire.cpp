// The reference GPU timing model's state as bytes: the raster wire (both
// rasters), the service wire (the clock's service fields and the command
// record), which input-route state captures carry, and the "SGR1" block of the
// GPU's machine-snapshot section. All little-endian, without gaps.
//
// Every reader checks every field before it changes anything: the bytes may
// come from a file of any origin, and a state the model could never reach
// would stop the run later (a clock behind its own service, a FIFO longer
// than the array) or worse.
#include <cinttypes>
#include <cstdio>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "render/sw/source_gpu_internal.h"

using namespace source_gpu;

namespace {

constexpr uint32_t kTagSgr1 = 0x31524753u;  // "SGR1"
// Must change whenever the fields of the block change in order, number or meaning, because the
// snapshot reader accepts only this value. The two bare wires carry neither tag nor version; their
// readers go by exact length and the field checks.
constexpr uint32_t kSgr1Version = 3;
constexpr std::size_t kRasterBytes = 80;

// ---- Rasters -------------------------------------------------------------------------

void emit_raster(PstWriter& w, const SourceGpuRaster& r) {
  // Two 64-bit and sixteen 32-bit values: 16 + 64 = 80 bytes. The order is the format, so
  // parse_raster must list the same fields in the same order.
  pst_w_u64(w, r.raster_cycle);
  pst_w_u64(w, r.vblank_cycle);
  for (uint32_t v : {r.fraction, r.remaining, r.line_phase, r.line_toggle, r.scanline, r.lines,
                     r.field, r.mode, r.start, r.end, r.blank, r.frames, r.y_start, r.y_offset,
                     r.readout_y, r.readout_field})
    pst_w_u32(w, v);
}

bool parse_raster(PstReader& rd, SourceGpuRaster* r) {
  // After the first failed read, the && chain skips the rest, leaving *r partly filled. Callers
  // therefore parse into locals and drop them on false.
  bool ok = pst_r_u64(rd, &r->raster_cycle) && pst_r_u64(rd, &r->vblank_cycle);
  for (uint32_t* p : {&r->fraction, &r->remaining, &r->line_phase, &r->line_toggle, &r->scanline,
                      &r->lines, &r->field, &r->mode, &r->start, &r->end, &r->blank, &r->frames,
                      &r->y_start, &r->y_offset, &r->readout_y, &r->readout_field})
    ok = ok && pst_r_u32(rd, p);
  return ok;
}

bool raster_valid(const SourceGpuRaster& r) {
  // The fraction is no free value: it is the low 16 bits of cycle times clock ratio, so at cycle 0
  // only fraction 0 passes. A product that wraps at 64 bits still has the right low 16 bits, so
  // large cycles need no special case.
  const uint32_t want = static_cast<uint32_t>((r.raster_cycle * kGpuClockQ16) & 0xFFFF);
  if (r.fraction != want) {
    std::fprintf(stderr,
                 "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu "
                 "(want %u)\n",
                 r.fraction, static_cast<unsigned long long>(r.raster_cycle), want);
    std::fflush(stderr);
    return false;
  }
  // A line phase always has cycles left (remaining is never 0), and phase 1 has at most 200. The
  // scan line counts from 0, so with 262 lines the last one accepted is 261. vblank_cycle may
  // equal raster_cycle but not lie after it.
  return r.remaining > 0 && r.remaining <= 3213 && r.line_phase <= 1 &&
         (r.line_phase == 0 || r.remaining <= 200) && r.line_toggle < 2 &&
         (r.lines == 262 || r.lines == 263) && r.scanline < r.lines && r.field < 2 &&
         r.mode <= 255 && !(r.mode & 0x08) && r.start < 1024 && r.end < 1024 && r.blank < 2 &&
         r.y_start < 512 && r.y_offset < 512 && r.readout_y < 512 && r.readout_field < 2 &&
         r.raster_cycle >= r.vblank_cycle;
}

// ---- The service wire ------------------------------------------------------------------

struct Service {
  // Landing place for a parsed service wire: nothing live changes until the whole record has
  // passed its checks. The clock's raster is not part of it.
  uint64_t service_cycle, gpu_due, dma_due, frame_request;
  uint32_t wrapped, request_pending, frame_returns;
  SourceGpuCommandState cmd;
};

void emit_service(PstWriter& w, const SourceGpuClock& c, const SourceGpuCommandState& s) {
  // Five 64-bit and 86 32-bit values: 40 + 344 = 384 bytes. parse_service repeats this order group
  // by group, so a field added or moved here must be added or moved there too, and the wire size
  // and snapshot version follow.
  for (uint64_t v : {c.service_cycle, c.gpu_due, c.dma_due, c.frame_request}) pst_w_u64(w, v);
  for (uint32_t v : {c.wrapped, c.request_pending, c.frame_returns, static_cast<uint32_t>(s.budget),
                     s.queued, s.phase, s.last_opcode})
    pst_w_u32(w, v);
  pst_w_u64(w, s.serviced_at);
  // Signed values travel as their two's-complement bit pattern: an offset of -1024 is written as
  // 0xFFFFFC00 and the reader's cast brings it back.
  for (int32_t v : {s.clip_x0, s.clip_y0, s.clip_x1, s.clip_y1, s.offset_x, s.offset_y})
    pst_w_u32(w, static_cast<uint32_t>(v));
  for (uint32_t v : {s.texpage, s.texture_window, s.mask_bits, s.display_mode, s.dma_direction,
                     s.interlace_polygons_ok, s.skip_parity, s.polygons, s.quad_halves, s.polyline,
                     s.polyline_opcode, s.polyline_colour, s.polyline_vertex})
    pst_w_u32(w, v);
  for (uint32_t v : s.polygon_words) pst_w_u32(w, v);
  pst_w_u32(w, s.transfer_words);
  pst_w_u32(w, s.command.kind);
  pst_w_u32(w, s.command.count);
  for (uint32_t v : s.command.words) pst_w_u32(w, v);
  pst_w_u32(w, s.error);
  for (uint32_t v : s.fifo) pst_w_u32(w, v);
}

bool parse_service(PstReader& r, Service* out) {
  SourceGpuCommandState& s = out->cmd;
  // The budget is signed but sits among unsigned fields on the wire, so it is read into this
  // temporary and converted at the end; 0xFFFFFFFB becomes -5.
  uint32_t budget = 0;
  int32_t* clips[6] = {&s.clip_x0, &s.clip_y0, &s.clip_x1, &s.clip_y1, &s.offset_x, &s.offset_y};
  bool ok = true;
  for (uint64_t* p : {&out->service_cycle, &out->gpu_due, &out->dma_due, &out->frame_request})
    ok = ok && pst_r_u64(r, p);
  for (uint32_t* p : {&out->wrapped, &out->request_pending, &out->frame_returns, &budget, &s.queued,
                      &s.phase, &s.last_opcode})
    ok = ok && pst_r_u32(r, p);
  ok = ok && pst_r_u64(r, &s.serviced_at);
  for (int32_t* p : clips) {
    uint32_t v = 0;
    ok = ok && pst_r_u32(r, &v);
    *p = static_cast<int32_t>(v);
  }
  for (uint32_t* p : {&s.texpage, &s.texture_window, &s.mask_bits, &s.display_mode,
                      &s.dma_direction, &s.interlace_polygons_ok, &s.skip_parity, &s.polygons,
                      &s.quad_halves, &s.polyline, &s.polyline_opcode, &s.polyline_colour,
                      &s.polyline_vertex})
    ok = ok && pst_r_u32(r, p);
  for (uint32_t& v : s.polygon_words) ok = ok && pst_r_u32(r, &v);
  ok = ok && pst_r_u32(r, &s.transfer_words) && pst_r_u32(r, &s.command.kind) &&
       pst_r_u32(r, &s.command.count);
  for (uint32_t& v : s.command.words) ok = ok && pst_r_u32(r, &v);
  ok = ok && pst_r_u32(r, &s.error);
  for (uint32_t& v : s.fifo) ok = ok && pst_r_u32(r, &v);
  s.budget = static_cast<int32_t>(budget);
  return ok;
}

bool flag(uint32_t v) { return v <= 1; }

// Bit 3 of a polygon opcode selects four vertices: 0x28 is a quad, 0x20 a triangle.
bool quad_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F && (op & 0x08); }
// The same bit marks a poly-line among the line opcodes: 0x48 passes, 0x40 does not.
bool poly_line(uint32_t op) { return op >= 0x40 && op <= 0x5F && (op & 0x08); }

bool service_valid(const Service& v) {
  const SourceGpuCommandState& s = v.cmd;
  const SourceGpuCommand& k = s.command;
  // Only in these two phases may words be left to transfer, and then at least one must be: phase 4
  // with 0 words is refused, and so is phase 0 with 10.
  const bool transfer = s.phase == 4 || s.phase == 8;
  // Both due cycles must lie after the service cycle, by at most one service step. The "less than"
  // tests come first because the differences are unsigned: a due cycle in the past would wrap to a
  // huge number. The frame request and the last command service may not lie in the future. A
  // command without words must have kind 0, while kinds 2, 3 and 4 need at least 4, at least 5 and
  // exactly 1 word. A state with an error set is never accepted.
  return flag(v.wrapped) && flag(v.request_pending) && v.service_cycle < v.gpu_due &&
         v.service_cycle < v.dma_due && v.gpu_due - v.service_cycle <= kServiceStep &&
         v.dma_due - v.service_cycle <= kServiceStep && v.frame_request <= v.service_cycle &&
         s.serviced_at <= v.service_cycle && s.queued <= 32 &&
         (s.phase == 0 || s.phase == 2 || s.phase == 4 || s.phase == 8) && s.dma_direction <= 3 &&
         flag(s.interlace_polygons_ok) && flag(s.skip_parity) && s.mask_bits <= 3 &&
         s.texpage <= 0x3FFF && s.texture_window <= 0xFFFFF && s.display_mode <= 255 &&
         k.kind <= 4 && k.count <= 12 && (k.count != 0 || k.kind == 0) &&
         (k.kind != 4 || k.count == 1) && (k.kind != 2 || k.count >= 4) &&
         (k.kind != 3 || k.count >= 5) && s.error == 0 && s.clip_x0 >= 0 && s.clip_x0 <= 1023 &&
         s.clip_y0 >= 0 && s.clip_y0 <= 1023 && s.clip_x1 >= 0 && s.clip_x1 <= 1023 &&
         s.clip_y1 >= 0 && s.clip_y1 <= 1023 && s.offset_x >= -1024 && s.offset_x <= 1023 &&
         s.offset_y >= -1024 && s.offset_y <= 1023 && flag(s.polyline) && s.last_opcode <= 255 &&
         s.polyline_opcode <= 255 && s.transfer_words <= 0x40000 &&
         (s.transfer_words != 0) == transfer &&
         // States the model never leaves behind: a quad's second half waits
         // only after a quad, and an open poly-line has a poly-line command.
         (s.phase != 2 || quad_polygon(s.last_opcode)) && (!s.polyline || poly_line(s.polyline_opcode));
}

bool read_service(const void* buf, std::size_t size, Service* out) {
  // Demands the exact length and, after parsing, no bytes left over, so a parser out of step with
  // the size constant refuses instead of misreading. *out may be filled even when the answer is
  // false.
  if (!buf || size != kSourceGpuServiceWireBytes) return false;
  PstReader r = pst_reader(buf, size);
  return parse_service(r, out) && pst_r_remaining(r) == 0 && service_valid(*out);
}

void install_service(const Service& v) {
  g_psx_cpu_step_boundary_wake = 1;  // a frame return may be pending now
  // Copied field by field because the clock also holds its raster, which this record lacks;
  // assigning a whole clock would wipe it. Callers must have validated v, as nothing is checked
  // here.
  SourceGpuClock& c = clock_state;
  c.service_cycle = v.service_cycle;
  c.gpu_due = v.gpu_due;
  c.dma_due = v.dma_due;
  c.frame_request = v.frame_request;
  c.wrapped = v.wrapped;
  c.request_pending = v.request_pending;
  c.frame_returns = v.frame_returns;
  command_state = v.cmd;
}

// Rasters written while the model is off: the start values, which a reader
// accepts (a machine of another profile still carries the bytes).
SourceGpuRaster written_raster(const SourceGpuRaster& live) {
  return g_source_gpu_runtime_enabled ? live : raster_start();
}

}  // namespace

std::size_t source_gpu_raster_wire_bytes() { return kSourceGpuRasterWireBytes; }
std::size_t source_gpu_service_wire_bytes() { return kSourceGpuServiceWireBytes; }

void source_gpu_raster_wire_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kSourceGpuRasterWireBytes);
  emit_raster(w, written_raster(clock_state.raster));
  emit_raster(w, written_raster(draw_raster));
}

void source_gpu_service_wire_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kSourceGpuServiceWireBytes);
  emit_service(w, clock_state, command_state);
}

namespace {

bool read_rasters(const void* buf, std::size_t size, SourceGpuRaster* clock, SourceGpuRaster* draw) {
  if (!buf || size != kSourceGpuRasterWireBytes) return false;
  PstReader r = pst_reader(buf, size);
  // Both rasters are parsed and checked before either is used, so one bad raster refuses the pair.
  return parse_raster(r, clock) && parse_raster(r, draw) && pst_r_remaining(r) == 0 &&
         raster_valid(*clock) && raster_valid(*draw);
}

}  // namespace

int source_gpu_raster_wire_validate(const void* buf, std::size_t size) {
  SourceGpuRaster clock{}, draw{};
  return read_rasters(buf, size, &clock, &draw) ? 1 : 0;
}

int source_gpu_service_wire_validate(const void* buf, std::size_t size) {
  Service v{};
  // Off, the answer is 0 whatever the bytes are, whereas the raster check also works while the
  // model is off.
  return g_source_gpu_runtime_enabled && read_service(buf, size, &v) ? 1 : 0;
}

int source_gpu_raster_wire_read(const void* buf, std::size_t size) {
  SourceGpuRaster clock{}, draw{};
  // The checks come before the on/off test, so malformed bytes are refused even when nothing would
  // be installed.
  if (!read_rasters(buf, size, &clock, &draw)) return 0;
  // An off model has no rasters to restore.
  if (!g_source_gpu_runtime_enabled) return 1;
  g_psx_cpu_step_boundary_wake = 1;
  clock_state.raster = clock;
  draw_raster = draw;
  return 1;
}

int source_gpu_service_wire_read(const void* buf, std::size_t size) {
  Service v{};
  if (!g_source_gpu_runtime_enabled || !read_service(buf, size, &v)) return 0;
  install_service(v);
  // Must follow the install so that it works on the restored state. The raster reader makes no
  // such call, so the raster in place at this moment is the one installed before.
  take_returns();
  return 1;
}

std::size_t source_gpu_runtime_snapshot_bytes() {
  return g_source_gpu_runtime_enabled ? kSourceGpuSnapshotBytes : 0;
}

void source_gpu_runtime_snapshot_write(void* buf) {
  if (!g_source_gpu_runtime_enabled || !buf) return;
  PstWriter w = pst_writer(buf, kSourceGpuSnapshotBytes);
  pst_w_u32(w, kTagSgr1);
  pst_w_u32(w, kSgr1Version);
  emit_service(w, clock_state, command_state);
  emit_raster(w, clock_state.raster);
  emit_raster(w, draw_raster);
}

int source_gpu_runtime_snapshot_read(const void* buf, std::size_t size, int apply) {
  // Off, only an empty block fits; on, an empty block fails the length test below. A snapshot thus
  // has to match the model's on/off state.
  if (!g_source_gpu_runtime_enabled) return size == 0 ? 1 : 0;
  if (!buf || size != kSourceGpuSnapshotBytes) return 0;
  PstReader r = pst_reader(buf, size);
  uint32_t tag = 0, version = 0;
  if (!pst_r_u32(r, &tag) || !pst_r_u32(r, &version) || tag != kTagSgr1 || version != kSgr1Version)
    return 0;
  Service v{};
  SourceGpuRaster clock{}, draw{};
  // The service record comes first here, then the rasters. read_service wants a buffer of exactly
  // its own length, so it gets its own reader over these 384 bytes and r is moved past them by
  // hand. The length test above guarantees they are there: 552 - 8 = 544 remain.
  if (!read_service(r.pos, kSourceGpuServiceWireBytes, &v)) return 0;
  r.pos += kSourceGpuServiceWireBytes;
  if (!parse_raster(r, &clock) || !parse_raster(r, &draw) || pst_r_remaining(r) != 0 ||
      !raster_valid(clock) || !raster_valid(draw) || clock.raster_cycle != v.service_cycle ||
      v.service_cycle < draw.raster_cycle)
    return 0;
  // Everything that can refuse lies above this line, so a block that passes with apply 0 is not
  // refused halfway when applied, and a refused one leaves the live state untouched.
  if (!apply) return 1;
  install_service(v);
  clock_state.raster = clock;
  draw_raster = draw;
  take_returns();
  // Drops the next-service cycle kept for the replaced state. The two wire readers leave it alone.
  psx_next_service_cycle = 0;
  return 1;
}

int source_gpu_wires_consistent(const void* raster, std::size_t raster_size, const void* service,
                                std::size_t service_size) {
  SourceGpuRaster clock{}, draw{};
  Service v{};
  if (!read_rasters(raster, raster_size, &clock, &draw) || !read_service(service, service_size, &v))
    return 0;
  // The wire readers each see only one half, so this is the check to make before restoring both.
  // With the service at cycle 5000 the clock raster must stand at 5000 too; a drawing raster at
  // 4800 or 5000 agrees, one at 5001 does not. It installs nothing and does not ask whether the
  // model is on.
  return clock.raster_cycle == v.service_cycle && v.service_cycle >= draw.raster_cycle ? 1 : 0;
}
