/*
 * Keeps two frames of transform records per history and pairs them so a replay can blend. Capture
 * begin swaps the current list into the previous one and installs the GTE hook; capture end
 * removes the hook, pairs the lists and builds the key index; replay begin installs the hook
 * again, now for lookups. That order matters, because the index and the used flags are positions
 * in the current list. One history at most is active, and the hook works on that one alone.
 */
#include "render/pass/projection_capture.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "exec/gte.h"
#include "render/pass/motion_set.h"
#include "widescreen/ws_mod.h"

namespace {

// Vertices are kept as raw register words; for RTPS the second and third stay zero. The previous
// matrix has meaning only once capture end has paired the record, and blendable starts at 0.
struct Projection {
  uint64_t key;
  uint32_t vxy0, vz0, vxy1, vz1, vxy2, vz2;
  uint32_t site;
  uint32_t command;
  PsxMotionMatrix matrix;
  PsxMotionMatrix previous;
  uint8_t blendable;
};

// Radians, about 69 degrees. Pairing and replay pass the same limit, so a pair is judged and
// blended under one bound.
constexpr double kMaxAngle = 1.2;

// The key is a hash and can collide, so the full inputs are compared too. The matrix is left out:
// between frames it is the part expected to change.
bool same_call(const Projection& a, const Projection& b) {
  return a.site == b.site && a.command == b.command && a.vxy0 == b.vxy0 && a.vz0 == b.vz0 && a.vxy1 == b.vxy1 &&
         a.vz1 == b.vz1 && a.vxy2 == b.vxy2 && a.vz2 == b.vz2;
}

// Compares the two arrays separately so that the pad field never decides the result.
bool same_matrix(const PsxMotionMatrix& a, const PsxMotionMatrix& b) {
  return std::memcmp(a.m, b.m, sizeof(a.m)) == 0 && std::memcmp(a.t, b.t, sizeof(a.t)) == 0;
}

}  // namespace

struct PsxProjectionHistory {
  PsxProjectionHistory* next = nullptr;
  uint32_t capacity = 0;
  std::vector<Projection> current, previous;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;
  std::vector<uint8_t> used;
  PsxProjectionStats counters{};
  uint8_t capturing = 0, replaying = 0, ready = 0;
  double alpha = 1.0;
};

namespace {

PsxProjectionHistory* s_head = nullptr;
PsxProjectionHistory* s_active = nullptr;

// Does nothing unless this history is the active one, so ending one history can't unhook another
// that was activated after it.
void deactivate(PsxProjectionHistory* h) {
  if (s_active == h) {
    s_active = nullptr;
    g_psx_projection_command = nullptr;
  }
}

void activate(PsxProjectionHistory* h) {
  s_active = h;
  g_psx_projection_command = psx_projection_command;
}

void empty(PsxProjectionHistory* h) {
  h->current.clear();
  h->previous.clear();
  h->index.clear();
  h->used.clear();
  h->counters = PsxProjectionStats{};
  h->capturing = h->replaying = h->ready = 0;
}

Projection record_of(const CPUState* cpu, uint32_t command, int is_rtpt) {
  Projection p{};
  p.vxy0 = cpu->gte_data[0];
  p.vz0 = cpu->gte_data[1] & 0xFFFFu;
  if (is_rtpt) {
    p.vxy1 = cpu->gte_data[2];
    p.vz1 = cpu->gte_data[3] & 0xFFFFu;
    p.vxy2 = cpu->gte_data[4];
    p.vz2 = cpu->gte_data[5] & 0xFFFFu;
  }
  // The return address stands for the calling place. The mask removes the segment bits: 0x80012340
  // and 0xA0012340 both give 0x00012340.
  p.site = cpu->gpr[31] & 0x1FFFFFFFu;
  p.command = command;
  const uint32_t* c = cpu->gte_ctrl;
  // Two elements per control word, low half first: 0xF0001000 in the first word gives m[0] = 4096
  // and m[1] = -4096. The fifth word holds the ninth element alone.
  const uint32_t halves[9] = {c[0], c[0] >> 16, c[1], c[1] >> 16, c[2], c[2] >> 16, c[3], c[3] >> 16, c[4]};
  for (int i = 0; i < 9; ++i) p.matrix.m[i] = static_cast<int16_t>(halves[i] & 0xFFFFu);
  for (int i = 0; i < 3; ++i) p.matrix.t[i] = static_cast<int32_t>(c[5 + i]);
  // An FNV-style hash over the call's inputs. The matrix is not mixed in, so an object that moved
  // keeps its key and can be found in the other frame.
  uint64_t h = 0x14650FB0739D0383ull;
  auto mix = [&](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
  mix(p.site);
  mix(p.command);
  mix(p.vxy0);
  mix(p.vz0);
  if (is_rtpt) {
    mix(p.vxy1);
    mix(p.vz1);
    mix(p.vxy2);
    mix(p.vz2);
  }
  p.key = h;
  return p;
}

void write_matrix(CPUState* cpu, const PsxMotionMatrix& m) {
  auto pack = [](int16_t lo, int16_t hi) {
    return static_cast<uint32_t>(static_cast<uint16_t>(lo)) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
  };
  cpu->gte_ctrl[0] = pack(m.m[0], m.m[1]);
  cpu->gte_ctrl[1] = pack(m.m[2], m.m[3]);
  cpu->gte_ctrl[2] = pack(m.m[4], m.m[5]);
  cpu->gte_ctrl[3] = pack(m.m[6], m.m[7]);
  cpu->gte_ctrl[4] = static_cast<uint32_t>(static_cast<int32_t>(m.m[8]));
  for (int i = 0; i < 3; ++i) cpu->gte_ctrl[5 + i] = static_cast<uint32_t>(m.t[i]);
}

// A squared distance, used just to rank candidates, so no root is taken. Rotation differences are
// divided by 16: a whole 4096 weighs as much as 256 translation units.
double distance(const PsxMotionMatrix& a, const PsxMotionMatrix& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i) {
    const double t = static_cast<double>(a.t[i]) - b.t[i];
    d += t * t;
  }
  for (int i = 0; i < 9; ++i) {
    const double r = (static_cast<double>(a.m[i]) - b.m[i]) / 16.0;
    d += r * r;
  }
  return d;
}

void rebuild_index(PsxProjectionHistory* h) {
  h->index.clear();
  for (uint32_t i = 0; i < h->current.size(); ++i) h->index[h->current[i].key].push_back(i);
}

}  // namespace

PsxProjectionHistory* psx_projection_create(uint32_t capacity) {
  if (capacity < 1 || capacity > 262144) return nullptr;
  auto* h = new (std::nothrow) PsxProjectionHistory();
  if (!h) return nullptr;
  // Both lists are reserved up front, and the swap at capture begin exchanges two buffers of that
  // size, so recording within capacity doesn't reallocate.
  try {
    h->current.reserve(capacity);
    h->previous.reserve(capacity);
  } catch (const std::bad_alloc&) {
    delete h;
    return nullptr;
  }
  h->capacity = capacity;
  h->next = s_head;
  s_head = h;
  return h;
}

void psx_projection_destroy(PsxProjectionHistory* h) {
  if (!h) return;
  // Unhooks the history before it is unlinked and freed; otherwise the hook could run on freed
  // memory.
  psx_projection_invalidate(h);
  for (PsxProjectionHistory** p = &s_head; *p; p = &(*p)->next)
    if (*p == h) {
      *p = h->next;
      break;
    }
  delete h;
}

void psx_projection_invalidate(PsxProjectionHistory* h) {
  if (!h) return;
  deactivate(h);
  empty(h);
}

void psx_projection_reset_session() {
  for (PsxProjectionHistory* h = s_head; h; h = h->next) {
    deactivate(h);
    empty(h);
  }
  s_active = nullptr;
  g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(PsxProjectionHistory* h) {
  if (!h || g_psx_render_pass_active) return;
  h->current.swap(h->previous);
  h->current.clear();
  h->capturing = 1;
  h->replaying = 0;
  h->counters = PsxProjectionStats{};
  activate(h);
}

void psx_projection_capture_end(PsxProjectionHistory* h, int32_t frame_delta, double max_translation) {
  if (!h) return;
  h->capturing = 0;
  deactivate(h);
  PsxProjectionStats& c = h->counters;
  c.captured = static_cast<uint32_t>(h->current.size());
  h->index.clear();
  // Without a complete previous capture, or after a gap beyond eight frames, nothing is paired;
  // the records keep blendable 0 and replay leaves their matrices alone.
  if (!h->ready || frame_delta < 1 || frame_delta > 8 || c.dropped) {
    c.unmatched = c.captured;
  } else {
    std::unordered_map<uint64_t, std::vector<uint32_t>> prev_index;
    for (uint32_t i = 0; i < h->previous.size(); ++i) prev_index[h->previous[i].key].push_back(i);
    std::vector<uint8_t> taken(h->previous.size(), 0);
    const double limit = frame_delta * max_translation;
    for (Projection& cur : h->current) {
      cur.blendable = 0;
      // Each record takes the nearest free candidate, and a tie goes to the earlier one. With
      // copies of a model at x = 0 and 500 before, the one now at 10 scores 100 against 240100 and
      // pairs with the first.
      const auto it = prev_index.find(cur.key);
      int64_t best = -1;
      double best_d = 0;
      if (it != prev_index.end())
        for (uint32_t i : it->second) {
          if (taken[i] || !same_call(h->previous[i], cur)) continue;
          const double d = distance(h->previous[i].matrix, cur.matrix);
          if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
          }
        }
      if (best < 0) {
        ++c.unmatched;
        continue;
      }
      // Taken even if the pair is rejected below; there is no second choice.
      taken[static_cast<std::size_t>(best)] = 1;
      cur.previous = h->previous[static_cast<std::size_t>(best)].matrix;
      bool near = true;
      // The limit holds per axis, not for the length: two frames at 100 per frame allow 200 on
      // each axis.
      for (int i = 0; i < 3; ++i)
        if (std::abs(static_cast<double>(cur.matrix.t[i]) - cur.previous.t[i]) > limit) near = false;
      PsxMotionMatrix scratch{};
      // A trial blend halfway; its matrix is discarded and just the verdict is kept.
      if (near && psx_motion_blend_matrix(&cur.previous, &cur.matrix, &scratch, 0.5, kMaxAngle)) {
        cur.blendable = 1;
        ++c.matched;
        if (!same_matrix(cur.previous, cur.matrix)) ++c.changed;
      } else {
        ++c.rejected;
      }
    }
  }
  // Set after pairing, since the test above needs the value left by the last capture. An empty or
  // overflowed frame leaves the next one unpaired.
  h->ready = !c.dropped && c.captured > 0;
  rebuild_index(h);
}

double psx_projection_replay_begin(PsxProjectionHistory* h, uint32_t alpha_q16) {
  if (!h || !g_psx_render_pass_active) return 0.0;
  h->replaying = 1;
  h->capturing = 0;
  // Every replay starts with all records unused, so several passes can replay the same frame.
  h->used.assign(h->current.size(), 0);
  h->counters.replayed = 0;
  activate(h);
  h->alpha = (alpha_q16 > 65536u ? 65536u : alpha_q16) / 65536.0;
  return h->alpha;
}

void psx_projection_replay_end(PsxProjectionHistory* h) {
  if (!h) return;
  h->replaying = 0;
  deactivate(h);
}

void psx_projection_stats(const PsxProjectionHistory* h, PsxProjectionStats* out) {
  if (!out) return;
  *out = h ? h->counters : PsxProjectionStats{};
}

int psx_projection_command(CPUState* cpu, uint32_t command, int is_rtpt) {
  PsxProjectionHistory* h = s_active;
  const uint32_t op = command & 0x3Fu;
  if (!h || !cpu || (op != 0x01 && op != 0x30)) return 0;
  // The pass ended without a replay end; the hook removes itself here.
  if (h->replaying && !g_psx_render_pass_active) {
    h->replaying = 0;
    deactivate(h);
    return 0;
  }
  const Projection rec = record_of(cpu, command, is_rtpt ? 1 : 0);
  if (h->capturing && !g_psx_render_pass_active) {
    if (h->current.size() >= h->capacity)
      ++h->counters.dropped;
    else
      h->current.push_back(rec);
    return 0;
  }
  if (!h->replaying || !g_psx_render_pass_active) return 0;
  const auto it = h->index.find(rec.key);
  if (it == h->index.end()) return 0;
  for (uint32_t i : it->second) {
    // Identical calls consume their records one by one, in capture order.
    if (i >= h->used.size() || h->used[i]) continue;
    const Projection& stored = h->current[i];
    // The matrix loaded now must equal the recorded one, so a transform set up differently in the
    // pass is left alone.
    if (!same_call(stored, rec) || !same_matrix(stored.matrix, rec.matrix)) continue;
    h->used[i] = 1;
    if (!stored.blendable || same_matrix(stored.previous, stored.matrix)) return 0;
    PsxMotionMatrix out{};
    psx_motion_blend_matrix(&stored.previous, &stored.matrix, &out, h->alpha, kMaxAngle);
    write_matrix(cpu, out);
    ++h->counters.replayed;
    return 1;
  }
  return 0;
}
