/*
 * Passes the projection from the GTE's thread to the drawing thread without a lock. The writer
 * skips unchanged values and brackets each update with two steps of a sequence count, while the
 * reader retries if that count or the switch word moved during its copy.
 */
#include "exec/gte_postfx.h"

std::atomic<uint32_t> g_gte_postfx_gen{0};

namespace {

std::atomic<uint32_t> s_seq{0};
std::atomic<int32_t> s_distance{0}, s_ofx{0}, s_ofy{0};
// What was published last, and under which generation (the GTE's thread
// only).
uint32_t s_pub_gen = 0;
int32_t s_pub_distance = -1, s_pub_ofx = 0, s_pub_ofy = 0;

}  // namespace

void gte_postfx_projection_enable(int on) {
  const uint32_t old = g_gte_postfx_gen.load(std::memory_order_relaxed);
  if ((old & 1u) == (on ? 1u : 0u)) return;
  // Turning on from 4 gives 7, and turning off again gives 8. The new value makes the next note
  // publish even if the projection is unchanged.
  g_gte_postfx_gen.store(((old & ~1u) + 2u) | (on ? 1u : 0u), std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void gte_postfx_projection_note(uint16_t h, int32_t ofx, int32_t ofy) {
  const uint32_t gen = g_gte_postfx_gen.load(std::memory_order_acquire);
  if (!(gen & 1u)) return;
  if (gen == s_pub_gen && h == s_pub_distance && ofx == s_pub_ofx && ofy == s_pub_ofy) return;
  const uint32_t seq = s_seq.load(std::memory_order_relaxed);
  s_seq.store(seq + 1, std::memory_order_relaxed);
  // Keeps the odd count ahead of the new values, so a reader that sees one of them also sees the
  // count change.
  std::atomic_thread_fence(std::memory_order_release);
  s_distance.store(h, std::memory_order_relaxed);
  s_ofx.store(ofx, std::memory_order_relaxed);
  s_ofy.store(ofy, std::memory_order_relaxed);
  s_seq.store(seq + 2, std::memory_order_release);
  s_pub_gen = gen;
  s_pub_distance = h;
  s_pub_ofx = ofx;
  s_pub_ofy = ofy;
}

int gte_postfx_projection_read(GtePostfxProjection* out) {
  if (!out) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t gen = g_gte_postfx_gen.load(std::memory_order_acquire);
    if (!(gen & 1u)) return 0;
    const uint32_t before = s_seq.load(std::memory_order_acquire);
    if (before & 1u) continue;
    const GtePostfxProjection p{s_distance.load(std::memory_order_relaxed), s_ofx.load(std::memory_order_relaxed),
                                s_ofy.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_seq.load(std::memory_order_relaxed) != before || g_gte_postfx_gen.load(std::memory_order_relaxed) != gen)
      continue;
    if (before == 0) return 0;  // nothing published yet
    *out = p;
    return 1;
  }
  return 0;
}
