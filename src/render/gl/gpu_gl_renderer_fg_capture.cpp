// Frame generation's capture of each real frame (see fg_capture.h), and the
// main thread's recorder of triangle sources.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_capture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/render_thread.h"

namespace glr {

// Records each frame's drawing commands into one of four recycled lists and turns its triangles
// into primitives that can be matched between frames. fg_capture_record appends the commands,
// keeps side inputs until the triangle they belong to, and notices when drawing moves to another
// display buffer. That move ends the list: fg_rotate makes the triangles relative to the buffer
// and picks the next list to fill. Buffers are recognised only once fg_buffers_note has been given
// their rectangles. gl_renderer_fg_source works at the sending end and queues a triangle's source
// data ahead of it.
FgFrameList s_fg_l[4] = {};
// List indices: the one being filled, the last two finished, and the two a pending plan reads.
// From these starting values the first rotation gives older 1, newer 2 and current 0.
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0, s_fg_pa = -1, s_fg_pb = -1;
int32_t s_fg_buf[4][4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
FgRawPrim* s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0, s_fg_rawcap = 0;
// Three x, y pairs in 16.16 fixed point, so 688128 means 10.5.
int32_t s_fg_pc[6] = {};
int s_fg_pc_valid = 0;
float s_fg_dz[3] = {};
int s_fg_dz_valid = 0;
uint8_t s_fg_src[kFgSourceBytes] = {};
int s_fg_src_valid = 0;
uint32_t s_fg_src_seen = 0;
int s_fg_have_last = 0, s_fg_partial = 0;
int s_fg_broken = 0;
int s_fg_pending = 0, s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_flushed = 0;
void (*fg_end_plan_hook)() = nullptr;

namespace {

constexpr uint32_t kFnvBasis = 0x811C9DC5u;

uint32_t word(const void* p, int i) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}
int32_t iword(const void* p, int i) { return static_cast<int32_t>(word(p, i)); }
float fword(const void* p, int i) {
  float f;
  std::memcpy(&f, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return f;
}
// The index counts 8-byte units here, so the 24 doubles of a type 28 record end where word 48
// begins.
double dword(const void* p, int i) {
  double d;
  std::memcpy(&d, static_cast<const uint8_t*>(p) + 8 * i, 8);
  return d;
}

// Records that are not part of a frame's drawing: wrap fillers, copies,
// pokes, uploads, wide configuration, recovery notes, interpolation
// suspension, presents, peeks, scale steps, frame boundaries, HD notes,
// wide feedback and VRAM publishes.
bool not_captured(int type) {
  switch (type) {
    case 0: case 8: case 18: case 19: case 22: case 29: case 30: case 31: case 32:
    case 34: case 35: case 36: case 37: case 40: case 42: case 43:
      return true;
    default:
      return false;
  }
}

// Memory is kept for reuse and only the counters go back to zero. The drawing state is taken now,
// before the first record, because a replay of the list has to start from it.
void restart(FgFrameList* l) {
  l->used = 0;
  l->count = 0;
  l->valid = 0;
  fg_prims_reset(&l->prims);
  fg_state_capture(&l->state);
  l->dither = s_dither_bit;
}

// Room for one more record of `len` payload bytes; false when it failed.
bool reserve(FgFrameList* l, uint64_t len) {
  // A record takes an 8-byte header plus its payload rounded up to 4 bytes: 10 payload bytes need
  // 8 + 12 = 20.
  const uint64_t need = l->used + 8 + ((len + 3) & ~uint64_t{3});
  if (need > l->cap) {
    uint64_t cap = l->cap ? l->cap : (1u << 20);
    while (cap < need) cap *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(l->bytes, static_cast<size_t>(cap)));
    if (!grown) return false;
    // The old pointer is replaced only after realloc succeeds, so a failure leaves the records
    // already held intact.
    l->bytes = grown;
    l->cap = cap;
  }
  if (l->count == l->offsets_cap) {
    const uint64_t cap = l->offsets_cap ? 2ull * l->offsets_cap : 8192u;
    if (cap > UINT32_MAX) return false;
    auto* grown = static_cast<uint32_t*>(std::realloc(l->offsets, static_cast<size_t>(cap) * sizeof(uint32_t)));
    if (!grown) return false;
    l->offsets = grown;
    l->offsets_cap = static_cast<uint32_t>(cap);
  }
  // Offsets are 32-bit: a list cannot pass 4 GiB.
  return need <= UINT32_MAX;
}

// Appends the record; its index, or -1 when it could not be kept.
int32_t append(FgFrameList* l, int type, int flags, const void* payload, uint32_t bytes) {
  if (!reserve(l, bytes)) return -1;
  // Type in the low half, flags in the high half: type 7 with flags 1 gives 0x00010007. The second
  // word is the length before padding, so a reader must round it up to reach the next record.
  const uint32_t head[2] = {(static_cast<uint32_t>(static_cast<uint16_t>(flags)) << 16) | (static_cast<uint32_t>(type) & 0xFFFFu), bytes};
  uint8_t* at = l->bytes + l->used;
  std::memcpy(at, head, 8);
  if (bytes) std::memcpy(at + 8, payload, bytes);
  const uint32_t padded = (bytes + 3u) & ~3u;
  if (padded > bytes) std::memset(at + 8 + bytes, 0, padded - bytes);
  l->offsets[l->count] = static_cast<uint32_t>(l->used);
  l->used += 8 + padded;
  return static_cast<int32_t>(l->count++);
}

// On failure the triangle is dropped but its record stays in the list, with -1 in the map that
// fg_rotate builds.
bool raw_add(const FgRawPrim& p) {
  if (s_fg_nraw == s_fg_rawcap) {
    const uint64_t cap = s_fg_rawcap ? 2ull * s_fg_rawcap : 4096u;
    if (cap > UINT32_MAX) return false;
    auto* grown = static_cast<FgRawPrim*>(std::realloc(s_fg_raw, static_cast<size_t>(cap) * sizeof(FgRawPrim)));
    if (!grown) return false;
    s_fg_raw = grown;
    s_fg_rawcap = static_cast<uint32_t>(cap);
  }
  s_fg_raw[s_fg_nraw++] = p;
  return true;
}

uint32_t pack_uv(int u, int v) { return static_cast<uint32_t>(v) * 65536u + static_cast<uint32_t>(u); }

// The triangle of a drawing record: its attribute hash and screen position.
void add_triangle(int type, const void* p, int32_t index) {
  FgRawPrim r{};
  r.index = index;
  // Eight words is the largest case: type 12 and type 28 each use three packed texels, the type
  // and four more words.
  uint32_t w[8];
  int n = 0;
  // Word positions of x and y for the three corners, one row for each type from 9 to 12; the
  // corners are 2, 3, 4 and 5 words apart.
  static const int kPos[4][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 3, 4, 6, 7}, {0, 1, 4, 5, 8, 9}, {0, 1, 5, 6, 10, 11}};
  switch (type) {
    case 9:
      w[n++] = 9;
      w[n++] = word(p, 6);
      break;
    case 10:
      // The words between the corner positions are left out, so type 10 triangles differ in key
      // only by the drawing area that fg_rotate mixes in.
      w[n++] = 10;
      break;
    case 11:
      for (int k = 0; k < 3; ++k) w[n++] = pack_uv(iword(p, 2 + 4 * k), iword(p, 3 + 4 * k));
      w[n++] = 11;
      for (int k = 12; k < 15; ++k) w[n++] = word(p, k);
      break;
    case 12:
      for (int k = 0; k < 3; ++k) w[n++] = pack_uv(iword(p, 2 + 5 * k), iword(p, 3 + 5 * k));
      w[n++] = 12;
      for (int k = 15; k < 19; ++k) w[n++] = word(p, k);
      break;
    default:  // 28: texels (0..255) in sixteenths
      // Rounding down to sixteenths lets tiny differences share a key: 10.26 and 10.30 both become
      // 164.
      for (int k = 0; k < 3; ++k)
        w[n++] = pack_uv(static_cast<int>(std::floor(dword(p, 8 * k + 3) * 16.0)),
                         static_cast<int>(std::floor(dword(p, 8 * k + 4) * 16.0)));
      w[n++] = 28;
      for (int k = 48; k < 52; ++k) w[n++] = word(p, k);
      break;
  }
  // Screen position is not part of the key, so a triangle that moves between frames keeps it.
  r.key = fg_hash(kFnvBasis, w, n);
  if (type == 28) {
    // Homogeneous positions: the screen position is x / w.
    for (int k = 0; k < 3; ++k) {
      // A w of zero or less is replaced by 1, which avoids dividing by zero.
      const double hw = dword(p, 8 * k + 2);
      const double d = hw > 0.0 ? hw : 1.0;
      r.x[k] = static_cast<float>(dword(p, 8 * k) / d);
      r.y[k] = static_cast<float>(dword(p, 8 * k + 1) / d);
    }
  } else {
    const int* at = kPos[type - 9];
    for (int k = 0; k < 3; ++k) {
      // The finer coordinates of a preceding type 5 record win over the whole pixels in the
      // payload.
      if (s_fg_pc_valid) {
        r.x[k] = static_cast<float>(s_fg_pc[2 * k] / 65536.0);
        r.y[k] = static_cast<float>(s_fg_pc[2 * k + 1] / 65536.0);
      } else {
        r.x[k] = static_cast<float>(iword(p, at[2 * k]));
        r.y[k] = static_cast<float>(iword(p, at[2 * k + 1]));
      }
    }
  }
  if (s_fg_dz_valid)
    for (int k = 0; k < 3; ++k) r.depth[k] = s_fg_dz[k] < 1.0f ? 0.0f : s_fg_dz[k];
  // The source data is used only if all three corners lie within 1.5 pixels of the triangle: 100.0
  // against 101 passes, against 102 fails. This keeps data sent for another triangle from sticking
  // to this one; src, pos and proj then stay zero.
  if (s_fg_src_valid) {
    bool near = true;
    for (int k = 0; k < 3 && near; ++k) {
      const float sx = static_cast<float>(iword(s_fg_src, 3 + 2 * k));
      const float sy = static_cast<float>(iword(s_fg_src, 4 + 2 * k));
      near = std::fabs(r.x[k] - sx) <= 1.5f && std::fabs(r.y[k] - sy) <= 1.5f;
    }
    if (near) {
      for (int k = 0; k < 3; ++k) r.src[k] = word(s_fg_src, k);
      for (int k = 0; k < 9; ++k) r.pos[k] = static_cast<float>(iword(s_fg_src, 9 + k));
      for (int k = 0; k < 3; ++k) r.proj[k] = static_cast<float>(iword(s_fg_src, 18 + k));
    }
  }
  // The area is stored as it is now, since later records can change it before fg_rotate compares
  // it with the buffer.
  r.area[0] = s_area_x1;
  r.area[1] = s_area_y1;
  r.area[2] = s_area_x2;
  r.area[3] = s_area_y2;
  raw_add(r);
  // Each pending input belongs to the next triangle only.
  s_fg_pc_valid = 0;
  s_fg_dz_valid = 0;
  s_fg_src_valid = 0;
}

// Raw triangles hold record indices into the current list, so both must be emptied together.
void start_current() {
  restart(&s_fg_l[s_fg_cur]);
  s_fg_nraw = 0;
  s_fg_pc_valid = 0;
  s_fg_src_valid = 0;
}

bool plan_uses(int i) { return s_fg_pending && (i == s_fg_pa || i == s_fg_pb); }

}  // namespace

// The order of the 27 values is shared with fg_state_apply and must change in both. Slot 18 holds
// only whether a wide target was bound, not which one.
void fg_state_capture(FgDrawState* out) {
  int32_t view[4];
  glb_wide_get_view(view);
  const int32_t v[27] = {s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                         s_tw_off_y, s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_area_x1, s_area_y1, s_area_x2,
                         s_area_y2, s_off_x, s_off_y, g_wide_cur != 0, g_wide_cur_base,
                         view[0], view[1], view[2], view[3], s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full};
  std::memcpy(out->w, v, sizeof v);
}

// Slot 18 is not read back; the caller names the wide target to draw into.
void fg_state_apply(const FgDrawState* in, int wide_cur) {
  const int32_t* v = in->w;
  s_semi_en = v[0];
  s_semi_mode = v[1];
  s_mask_set = v[2];
  s_mask_check = v[3];
  s_tw_mask_x = v[4];
  s_tw_mask_y = v[5];
  s_tw_off_x = v[6];
  s_tw_off_y = v[7];
  s_mod_r = v[8];
  s_mod_g = v[9];
  s_mod_b = v[10];
  s_mod_raw = v[11];
  s_area_x1 = v[12];
  s_area_y1 = v[13];
  s_area_x2 = v[14];
  s_area_y2 = v[15];
  s_off_x = v[16];
  s_off_y = v[17];
  g_wide_cur = wide_cur;
  g_wide_cur_base = v[19];
  // A split screen's half draws through its view; a replayed primitive
  // goes through the view it was drawn with.
  glb_wide_set_view(v[20], v[21], v[22], v[23]);
  s_rths_flat_bd = v[24];
  s_rths_vp_w = v[25];
  s_rths_bg_full = v[26];
  // Inputs meant for a single primitive are not part of the state. They are cleared so that
  // nothing left pending reaches the first replayed draw.
  s_pc_valid = 0;
  s_pq_valid = 0;
  s_projected_uv_valid = 0;
  s_pz_valid = 0;
}

// Returns false for source records and for types outside 0 to 44. True does not mean the record
// was stored: skipped types and failed appends return it too.
bool fg_capture_record(int type, int flags, const void* payload, uint32_t bytes) {
  if (type == kFgSourceRecord) {
    if (bytes >= static_cast<uint32_t>(kFgSourceBytes)) {
      std::memcpy(s_fg_src, payload, kFgSourceBytes);
      s_fg_src_valid = 1;
      ++s_fg_src_seen;
    }
    return false;
  }
  if (type > 44 || type < 0) return false;
  if (not_captured(type)) return true;

  // Which display buffer is being drawn: the fill's corner, or the
  // drawing area's.
  if (type == 7 || (type >= 9 && type <= 17) || type == 28) {
    // This reads the live drawing area, so earlier records must already have taken effect when
    // this is called.
    const int px = type == 7 ? iword(payload, 0) : s_area_x1;
    const int py = type == 7 ? iword(payload, 1) : s_area_y1;
    for (int b = 0; b < s_fg_nbuf; ++b) {
      const int32_t* r = s_fg_buf[b];
      // The far edges are exclusive: a buffer at y 240 with height 240 holds 240 to 479. A
      // position outside every known buffer changes nothing, so drawing elsewhere stays in the
      // current frame.
      if (px >= r[0] && px < r[0] + r[2] && py >= r[1] && py < r[1] + r[3]) {
        if (b != s_fg_cur_buf) {
          if (s_fg_cur_buf == -1) {
            // The buffer was unknown until now, so what the list gathered is discarded and it
            // begins cleanly with this record.
            start_current();
            s_fg_partial = 0;
          } else {
            fg_rotate();
          }
          // Set after fg_rotate, which still needs the old index to find the finished frame's
          // rectangle.
          s_fg_cur_buf = b;
        }
        break;
      }
    }
  }

  // Appending comes after the buffer check, so the record that reveals a switch becomes the first
  // of the new list.
  const int32_t index = append(&s_fg_l[s_fg_cur], type, flags, payload, bytes);

  if (type == 5) {
    s_fg_pc_valid = iword(payload, 0) != 0;
    if (s_fg_pc_valid)
      for (int k = 0; k < 6; ++k) s_fg_pc[k] = iword(payload, 1 + k);
  } else if (type == 39) {
    s_fg_dz_valid = iword(payload, 0) != 0;
    if (s_fg_dz_valid)
      for (int k = 0; k < 3; ++k) s_fg_dz[k] = fword(payload, 1 + k);
  } else if ((type >= 9 && type <= 12) || type == 28) {
    if (index >= 0) {
      add_triangle(type, payload, index);
    } else {
      // Without a stored record there is no triangle to take the pending inputs, and they must not
      // pass to the next one.
      s_fg_pc_valid = 0;
      s_fg_dz_valid = 0;
      s_fg_src_valid = 0;
    }
  }
  return true;
}

void fg_rotate() {
  FgFrameList* l = &s_fg_l[s_fg_cur];
  // Provisional: a failed allocation or a partial frame below takes it back.
  l->valid = 1;
  int32_t r[4] = {0, 0, 0, 0};
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) std::memcpy(r, s_fg_buf[s_fg_cur_buf], sizeof r);
  std::memcpy(l->rect, r, sizeof r);
  l->wide_w = g_wide_w;
  l->wide_off = g_wide_off;
  l->scale = s_out_scale;

  bool mapped = true;
  if (l->count > l->map_cap) {
    auto* grown = static_cast<int32_t*>(std::realloc(l->map, static_cast<size_t>(l->count) * sizeof(int32_t)));
    if (grown) {
      l->map = grown;
      l->map_cap = l->count;
    } else {
      mapped = false;
      l->valid = 0;
    }
  }
  if (mapped) {
    // -1 marks a record that has no primitive.
    for (uint32_t i = 0; i < l->count; ++i) l->map[i] = -1;
    fg_prims_reset(&l->prims);
    for (uint32_t i = 0; i < s_fg_nraw; ++i) {
      const FgRawPrim& q = s_fg_raw[i];
      // Drops triangles whose drawing area misses the buffer. The area's far edge is inclusive and
      // the buffer's is exclusive, hence the different comparisons.
      if (q.area[2] < r[0] || q.area[0] >= r[0] + r[2] || q.area[3] < r[1] || q.area[1] >= r[1] + r[3]) continue;
      FgPrim p{};
      p.index = q.index;
      // Relative to the buffer corner, the same drawing gets the same key in either buffer: rows
      // 240 to 479 in a buffer at y 240 become 0 to 239.
      const uint32_t rel[4] = {static_cast<uint32_t>(q.area[0] - r[0]), static_cast<uint32_t>(q.area[1] - r[1]),
                               static_cast<uint32_t>(q.area[2] - r[0]), static_cast<uint32_t>(q.area[3] - r[1])};
      p.key = fg_hash(q.key, rel, 4);
      p.view = fg_hash(kFnvBasis, rel, 4);
      // The cast back to signed restores areas that begin before the buffer: -8 wraps as unsigned
      // and returns as -8.
      for (int k = 0; k < 4; ++k) p.rect[k] = static_cast<float>(static_cast<int32_t>(rel[k]));
      for (int k = 0; k < 3; ++k) {
        p.src[k] = q.src[k];
        p.sx[k] = q.x[k] - static_cast<float>(r[0]);
        p.sy[k] = q.y[k] - static_cast<float>(r[1]);
        p.proj[k] = q.proj[k];
        p.depth[k] = q.depth[k];
      }
      std::memcpy(p.pos, q.pos, sizeof p.pos);
      if (!fg_prims_add(&l->prims, &p)) {
        l->valid = 0;
        break;
      }
      // The primitive just added is the last one, so its index is the count minus one.
      if (q.index >= 0 && static_cast<uint32_t>(q.index) < l->count)
        l->map[q.index] = static_cast<int32_t>(l->prims.count - 1);
    }
  }
  // A list that began in the middle of a frame is rejected once; the next one counts again.
  if (s_fg_partial) {
    s_fg_partial = 0;
    l->valid = 0;
  }
  s_fg_older = s_fg_newer;
  s_fg_newer = s_fg_cur;

  const auto pick = [](bool avoid_plan) {
    for (int i = 0; i < 4; ++i)
      if (i != s_fg_older && i != s_fg_newer && !(avoid_plan && plan_uses(i))) return i;
    return -1;
  };
  int next = pick(true);
  if (next < 0) {
    // Every spare list belongs to the pending plan: it ends here.
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    s_fg_pending = 0;
    if (fg_end_plan_hook) fg_end_plan_hook();
    // Cannot fail: two of the four lists are the latest frames, which leaves two to choose from.
    next = pick(false);
  }
  s_fg_cur = next;
  start_current();
}

// Forgets all captured frames but keeps the known buffer rectangles. With no current buffer, the
// next draw into a known one starts a fresh list.
void fg_invalidate() {
  for (auto& l : s_fg_l) l.valid = 0;
  s_fg_have_last = 0;
  restart(&s_fg_l[s_fg_cur]);
  s_fg_cur_buf = -1;
  s_fg_partial = 0;
  s_fg_broken = 0;
  s_fg_nraw = 0;
  s_fg_pc_valid = 0;
  s_fg_src_valid = 0;
}

void fg_buffers_note(const int32_t rect[4]) {
  for (int b = 0; b < s_fg_nbuf; ++b)
    if (std::memcmp(s_fg_buf[b], rect, 4 * sizeof(int32_t)) == 0) return;
  for (int b = 0; b < s_fg_nbuf; ++b)
    if (s_fg_buf[b][0] == rect[0] && s_fg_buf[b][1] == rect[1]) {
      // Same corner with a new size: replacing it in place keeps the buffer's index, and so
      // s_fg_cur_buf, valid.
      std::memcpy(s_fg_buf[b], rect, 4 * sizeof(int32_t));
      return;
    }
  if (s_fg_nbuf == 4) {
    // The oldest entry makes room and the others move down by one. The current index would then
    // name the wrong buffer, so it is reset.
    std::memmove(s_fg_buf[0], s_fg_buf[1], 3 * sizeof s_fg_buf[0]);
    s_fg_nbuf = 3;
    s_fg_cur_buf = -1;
  }
  std::memcpy(s_fg_buf[s_fg_nbuf++], rect, 4 * sizeof(int32_t));
}

// Unlike fg_invalidate, this leaves the current list filling and marks it partial, so that
// fg_rotate rejects it at its end.
void fg_take_break() {
  if (!s_fg_broken) return;
  s_fg_broken = 0;
  for (int i = 0; i < 4; ++i)
    if (i != s_fg_cur) s_fg_l[i].valid = 0;
  s_fg_have_last = 0;
  s_fg_partial = 1;
}

}  // namespace glr

using namespace glr;

// Must be called just before the triangle it describes is recorded, because the next captured
// triangle consumes the data.
void gl_renderer_fg_source(const uint32_t keys[3], const uint32_t values[9], const uint32_t groups[3],
                           const int32_t xs[3], const int32_t ys[3]) {
  if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_record_mode()) return;
  auto* p = static_cast<uint8_t*>(rt_cmd_begin(kFgSourceRecord, 0, kFgSourceBytes));
  if (!p) return;
  // Words 0 to 2 are keys, 3 to 8 the x, y pairs, 9 to 17 values and 18 to 20 groups. add_triangle
  // reads them at these positions.
  uint32_t w[21];
  for (int k = 0; k < 3; ++k) w[k] = keys[k];
  for (int k = 0; k < 3; ++k) {
    w[3 + 2 * k] = static_cast<uint32_t>(xs[k]);
    w[4 + 2 * k] = static_cast<uint32_t>(ys[k]);
  }
  for (int k = 0; k < 9; ++k) w[9 + k] = values[k];
  for (int k = 0; k < 3; ++k) w[18 + k] = groups[k];
  std::memcpy(p, w, sizeof w);
  rt_cmd_commit();
}
