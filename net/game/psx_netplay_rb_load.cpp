// The load tick of an episode, and media keyframes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rb.h"
#include "net/znet/znet_session.h"

namespace {

// Picks the snapshot tick that a rollback episode loads, installs media keyframes, and keeps the
// watermarks that say how far the machines agree. The choice takes its evidence from an
// RbLoadChoice, starts at the best vouched tick, walks down to a snapshot the ring still holds,
// and may drop to weaker fallbacks. The keyframe and watermark code works on the shared g_rbs
// instead: peers' reports raise the peer-resolved mark, and a refresh first heals the agreed tick,
// then advances it and advertises it. A realign pulls all of these marks back together, so none
// vouches for a tick that was discarded.
bool on_grid(uint32_t t, uint32_t iv) { return iv < 2 || t % iv == 0; }
bool confirmed(const ZNetHashConfirm* hc, uint32_t t) { return hc && znet_hc_confirm_through(hc, t); }

// The choice's lines, each printed once per value it names.
uint32_t s_raise_logged = 0, s_holdoff_logged = 0, s_peer_clamp_logged = 0, s_media_raise_logged = 0;

// An entry with size 0 counts as no record, even when its tick matches.
bool crc_known(const RbLoadChoice& c, uint32_t tick) {
  for (uint32_t i = 0; i < c.media_crc_n && i < kRbMediaCrcEntries; ++i)
    if (c.media_crc && c.media_crc[i].tick == tick && c.media_crc[i].size != 0) return true;
  return false;
}

// Looks only for snapshots the ring holds; none of these walks requires a confirmed tick. The
// order is the media grid below m, the interval grid, then any tick at or below m. The later walks
// can return m itself, unlike the main walk, which stops at m - 1.
bool fallbacks(const RbLoadChoice& c, uint32_t m, bool media_mode, uint32_t* out) {
  const RbeSnapRing* ring = c.ring;
  const uint32_t n = rbe_snap_ring_newest_tick(ring);
  if (c.media_kf && m != 0 && media_mode) {
    const uint32_t t = c.fmv_iv ? c.fmv_iv : 1;
    // The newest media-grid tick strictly below m: with t = 16, m = 33 gives 32, but m = 32 gives
    // 16.
    uint32_t w = (m - 1) / t * t;
    bool newest_seen = false;
    uint32_t newest = 0;
    for (;;) {
      if (rbe_snap_ring_has(ring, w)) {
        // A snapshot with a recorded checksum, or one within the range peers have matched, wins at
        // once, even over a newer one without either.
        if (crc_known(c, w) || (c.peer_match_through != 0 && w <= c.peer_match_through)) {
          *out = w;
          return true;
        }
        // Remembers only the first hit of the downward walk, which is the newest, for use when no
        // tick passes the test above.
        if (!newest_seen) newest = w;
        newest_seen = true;
      }
      // Leaves before the unsigned subtraction would wrap below zero.
      if (w < t) break;
      w -= t;
    }
    if (newest_seen) {
      *out = newest;
      return true;
    }
  }
  const uint32_t iv = c.iv;
  uint32_t start = m;
  // Starts at least one interval behind the newest snapshot. With n = 100, iv = 16 and m = 99,
  // start becomes 84 and then 80 on the grid, so 96 is passed over. Testing n >= iv first keeps n
  // - iv from wrapping.
  if (n >= iv && m >= n - iv) start = n - iv;
  if (iv >= 2) start = start / iv * iv;
  const uint32_t step = iv < 2 ? 1 : iv;
  for (uint32_t w = start;; w -= step) {
    if (rbe_snap_ring_has(ring, w)) {
      *out = w;
      return true;
    }
    if (w < step) break;
  }
  // Last resort: the newest ring tick at or below the mismatch (every ring
  // tick lies in [oldest, newest]).
  const uint32_t o = rbe_snap_ring_oldest_tick(ring);
  if (m >= o) {
    for (uint32_t w = m < n ? m : n;; --w) {
      if (rbe_snap_ring_has(ring, w)) {
        *out = w;
        return true;
      }
      if (w <= o) break;
    }
  }
  if (rbe_snap_ring_has(ring, 0)) {
    *out = 0;
    return true;
  }
  return false;
}

}  // namespace

// After this, a value already printed is printed again. The static inside the fork cap bypass is
// not reset here.
void rb_choose_load_log_reset() { s_raise_logged = s_holdoff_logged = s_peer_clamp_logged = s_media_raise_logged = 0; }

// Counts the runway from the later of the two ticks: tip 120, live 118 and runway 8 give 128.
uint32_t rb_tip_hold_until(uint32_t tip, uint32_t live, uint32_t runway) {
  return (tip > live ? tip : live) + runway;
}

// Works in three stages: settle the ceiling u from the watermarks, cap it below the mismatch m,
// then walk down to an acceptable snapshot. Returns false with out untouched for a missing or
// empty ring, for m == 0, and when nothing fits.
bool choose_load_tick_inner(const RbLoadChoice& c, uint32_t m, uint32_t* out) {
  if (!c.ring || !out || rbe_snap_ring_count(c.ring) == 0) return false;
  const uint32_t o = rbe_snap_ring_oldest_tick(c.ring);
  const uint32_t n = rbe_snap_ring_newest_tick(c.ring);
  const uint32_t iv = c.iv;
  const uint32_t h = c.hc ? znet_hc_resolved_through(c.hc) : 0;
  // hc_iv: the newest confirmed interval snapshot at or below H.
  uint32_t hc_iv = 0;
  if (h != 0 && confirmed(c.hc, h)) {
    for (uint32_t t = h < n ? h : n; t >= o; --t) {
      if (rbe_snap_ring_has(c.ring, t) && on_grid(t, iv) && confirmed(c.hc, t)) {
        hc_iv = t;
        break;
      }
      // The oldest tick can be 0, and t >= 0 always holds for an unsigned value, so the loop needs
      // its own exit.
      if (t == 0) break;
    }
  }
  // The tick before the mismatch is tested too, because that is the highest tick the main walk can
  // load.
  const bool media_mode =
      c.fmv && c.media_kf && m != 0 &&
      ((m > 0 && rb_fmv_tick_unsafe(c.fmv, m - 1, c.media_now)) || rb_fmv_tick_unsafe(c.fmv, m, c.media_now) ||
       c.heal_wanted);
  uint32_t u = c.agreed_valid ? c.agreed : hc_iv;
  bool skip = false;
  // With neither an agreed tick nor a confirmed interval snapshot, the confirmed tick h serves
  // even if it is off the grid. Failing that, the peers' mark does; if it is 0, or a holdoff is
  // on, the choice goes straight to the fallbacks.
  if (!c.agreed_valid && hc_iv == 0) {
    if (h != 0 && confirmed(c.hc, h)) {
      u = h;
    } else {
      u = c.peer_resolved;
      if (u == 0 || c.holdoff) skip = true;
    }
  }
  if (!skip) {
    if (!c.holdoff) {
      // Outside a holdoff the ceiling rises to the best evidence: u = 64, hc_iv = 80 and
      // peer_resolved = 72 give 80.
      const uint32_t f = u > hc_iv ? u : hc_iv;
      uint32_t r = f > c.peer_resolved ? f : c.peer_resolved;
      if (c.dense_on && f < h && c.peer_resolved >= h && rbe_snap_ring_has(c.ring, h))
        r = h > c.peer_resolved ? h : c.peer_resolved;
      if (r > u) {
        if (s_raise_logged != r) {
          s_raise_logged = r;
          std::fprintf(stderr,
                       "kestralon: rb choose_load raise %u\xE2\x86\x92%u (agreed=%u hc_iv=%u hc_dense=%u "
                       "peer_resolved=%u)\n",
                       u, r, c.agreed_valid ? c.agreed : 0, hc_iv, h, c.peer_resolved);
        }
        u = r;
      }
    } else if (c.engine_resolved != 0 && c.engine_resolved < u) {
      if (s_holdoff_logged != c.engine_resolved) {
        s_holdoff_logged = c.engine_resolved;
        std::fprintf(stderr,
                     "kestralon: rb choose_load clamp %u\xE2\x86\x92%u (commit frontier; tip-hold agreed holdoff)\n",
                     u, c.engine_resolved);
      }
      // During a holdoff the ceiling is never raised, only lowered to the engine's resolved tick;
      // an engine value of 0 sets no limit.
      u = c.engine_resolved;
    }
    // When the gate holds u back, the ceiling drops to the better of the peers' mark and hc_iv,
    // and only if that is really lower.
    if (c.peer_gate && c.peer_gate(u, c.now_ms)) {
      const uint32_t lower = c.peer_resolved > hc_iv ? c.peer_resolved : hc_iv;
      if (lower < u) {
        if (s_peer_clamp_logged != lower) {
          s_peer_clamp_logged = lower;
          std::fprintf(stderr, "kestralon: rb choose_load clamp %u\xE2\x86\x92%u (peer RESOLVED; hc_iv=%u)\n", u,
                       lower, hc_iv);
        }
        u = lower;
      }
    }
  }
  // No tick lies before 0, and the m - 1 below would wrap.
  if (m == 0) return false;
  if (!skip) {
    // The load must come before the mismatch, or the bad tick would not be replayed: u = 96 and m
    // = 90 give 89.
    uint32_t a = u < m - 1 ? u : m - 1;
    bool walk = true;
    if (media_mode) {
      // Over media the walk may start above the agreed tick, since the keyframe gives the machines
      // the same bytes for whichever tick is loaded.
      if (m > 1 && a < m - 1) {
        if (s_media_raise_logged != m - 1) {
          s_media_raise_logged = m - 1;
          std::fprintf(stderr,
                       "kestralon: rb choose_load MEDIA-KF raise walk %u\xE2\x86\x92%u (mismatch=%u agreed=%u "
                       "hc_iv=%u)\n",
                       a, m - 1, m, c.agreed_valid ? c.agreed : 0, hc_iv);
        }
        a = m - 1;
      }
    } else if (u < o) {
      // Nothing the watermarks vouch for is still in the ring.
      return fallbacks(c, m, media_mode, out);
    }
    if (walk) {
      // Bounds the walk to 256 ticks: a = 1000 stops at 745, or at the ring's oldest tick if that
      // is later.
      const uint32_t lo_walk = a > 255 ? (a - 255 > o ? a - 255 : o) : o;
      for (uint32_t w = a; w >= lo_walk; --w) {
        bool ok;
        // Without an agreed tick, a grid tick passes even unconfirmed, and so does an off-grid
        // tick in the dense span that begins at media_end.
        if (!c.agreed_valid) {
          ok = confirmed(c.hc, w) || iv < 2 || w % iv == 0 ||
               (c.fmv && c.fmv->dense_through != 0 && w <= c.fmv->dense_through && w >= c.fmv->media_end);
        } else {
          // With an agreed tick, anything inside its span passes. Outside the span a grid tick
          // also needs confirmation or the peers' mark at or above it.
          ok = (w >= c.agreed_lo && w <= c.agreed) ||
               (on_grid(w, iv) && (c.hc ? (confirmed(c.hc, w) || w <= c.peer_resolved) : w <= c.peer_resolved));
        }
        // Confirmation alone is enough up to h, on the grid or not.
        if (h != 0 && w <= h && confirmed(c.hc, w)) ok = true;
        // In media mode the media grid and the dense span pass without confirmation.
        if (media_mode && c.fmv &&
            (c.fmv_iv == 1 || (c.fmv_iv && w % c.fmv_iv == 0) ||
             (c.fmv->dense_through != 0 && w <= c.fmv->dense_through && w >= c.fmv->media_lo)))
          ok = true;
        if (ok && rbe_snap_ring_has(c.ring, w)) {
          *out = w;
          return true;
        }
        if (w == 0) break;
      }
    }
    // The ceiling was within the ring's reach, yet no vouched snapshot was found, so the choice
    // fails rather than load an unvouched tick. Media mode may still fall back.
    if (c.agreed_valid && !media_mode) return false;
  }
  return fallbacks(c, m, media_mode, out);
}

// Runs the ordinary choice although the fork cap left no tick to pick. The cap does not limit the
// result; it only decides whether the line is printed again.
bool choose_load_fork_cap_heal_bypass(const RbLoadChoice& c, uint32_t m, uint32_t fork_cap, uint32_t* out) {
  static uint32_t s_logged_cap = 0;
  if (!c.media_kf || !c.heal_wanted || !c.ring || rbe_snap_ring_count(c.ring) == 0) return false;
  if (!choose_load_tick_inner(c, m, out)) return false;
  if (s_logged_cap != fork_cap) {
    s_logged_cap = fork_cap;
    std::fprintf(stderr,
                 "kestralon: rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal transfers "
                 "the pin)\n",
                 fork_cap, *out);
  }
  return true;
}

// ---- Media keyframes

void rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t checksum) {
  for (uint32_t i = 0; i < g_rbs.media_crc_n; ++i) {
    // The head is the next slot to write, so this goes from the newest entry backwards. If there
    // were 8 entries, head 0 and i = 0 would give slot 7; adding the entry count first keeps the
    // subtraction from wrapping.
    const uint32_t at = (g_rbs.media_crc_head + kRbMediaCrcEntries - 1 - i) % kRbMediaCrcEntries;
    if (g_rbs.media_crc[at].tick == tick) {
      // Replaced in place, so a tick has one record, which keeps its old position in the ring.
      g_rbs.media_crc[at] = RbMediaCrc{tick, size, checksum};
      return;
    }
  }
  // Once the ring is full, this slot holds the oldest entry, which is overwritten.
  g_rbs.media_crc[g_rbs.media_crc_head] = RbMediaCrc{tick, size, checksum};
  g_rbs.media_crc_head = (g_rbs.media_crc_head + 1) % kRbMediaCrcEntries;
  if (g_rbs.media_crc_n < kRbMediaCrcEntries) ++g_rbs.media_crc_n;
}

// The pin decides success; the ring's copy is an extra whose failure is ignored. The caller keeps
// ownership of bytes, which must not point into the old pin, released first, nor into the ring
// buffer for this tick.
bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, std::size_t size) {
  if (!bytes || size == 0) return false;
  netplay_rb_pin_free(&g_rbs.pin);
  if (!netplay_rb_pin_set(&g_rbs.pin, tick, bytes, size)) return false;
  if (g_rbs.snaps) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy) {
      std::memcpy(copy, bytes, size);
      // A successful store hands the copy to the ring; after a refusal it is still ours to free.
      if (!rbe_snap_ring_store(g_rbs.snaps, tick, copy, size)) std::free(copy);
    }
  }
  g_rbs.media_kf_ready = true;
  return true;
}

// Answers 1 only if this machine's snapshot of the load tick has the offered size and checksum and
// has been installed as the keyframe, so that the bytes need not be sent.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
  if (!g_rbs.media_kf_episode || !g_rbs.rb || !g_rbs.snaps) return 0;
  const uint32_t l = g_rbs.episode_load_tick;
  uint64_t have = 0;
  const uint8_t* bytes = rbe_snap_ring_peek(g_rbs.snaps, l, &have);
  if (!bytes || have != size || znet_checksum(bytes, have) != checksum) return 0;
  if (l != 0 && size != 0) rb_media_crc_note(l, size, checksum);
  // The install copies: the ring's buffer is replaced while being read.
  if (l > g_rbs.media_crc_peer_match_through) g_rbs.media_crc_peer_match_through = l;
  auto* copy = static_cast<uint8_t*>(std::malloc(have));
  if (!copy) return 0;
  std::memcpy(copy, bytes, have);
  const bool ok = rb_install_media_kf_bytes(l, copy, have);
  std::free(copy);
  return ok ? 1 : 0;
}

// Non-null bytes are a received keyframe; null means our own transfer has ended. True means that
// the event belonged to this episode, not that the install succeeded.
bool psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, uint32_t size) {
  if (!g_rbs.media_kf_episode || !g_rbs.rb) return false;
  // Our own transfer's end stands for this episode's keyframe only while
  // this episode sends it: one that an aborted episode began can end after
  // the next episode started, whose keyframe is still to be offered.
  if (!bytes && !g_rbs.media_kf_sending) return false;
  const uint32_t l = g_rbs.episode_load_tick;
  // A sender normally sealed its own snapshot when the transfer began, so the end of the transfer
  // then only clears the sending flag.
  if (!g_rbs.media_kf_ready) {
    if (bytes) {
      // The whole loader's check, not the header alone: a keyframe is
      // installed as the snapshot this machine then loads.
      char reason[256] = "";
      if (!netplay_state().validate_snapshot(bytes, size, g_rbs.b.bios_checksum, g_rbs.b.entry_pc, reason,
                                             sizeof reason)) {
        std::fprintf(stderr, "kestralon: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", l,
                     static_cast<std::size_t>(size), reason[0] ? reason : "unknown");
        std::fflush(stderr);
        g_rbs.media_kf_sending = false;
        rb_abort_episode("MEDIA-KF install integrity reject");
        return true;
      }
      if (!rb_install_media_kf_bytes(l, bytes, size)) {
        std::fprintf(stderr, "kestralon: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", l,
                     static_cast<std::size_t>(size));
        std::fflush(stderr);
        return true;
      }
      std::fprintf(stderr, "kestralon: rb MEDIA-KF installed load=%u bytes=%zu\n", l, static_cast<std::size_t>(size));
      std::fflush(stderr);
    } else if (g_rbs.snaps) {
      // The transfer ended without a local install, so this machine's own snapshot of the load
      // tick becomes the keyframe.
      uint64_t have = 0;
      const uint8_t* own = rbe_snap_ring_peek(g_rbs.snaps, l, &have);
      if (own && have) {
        auto* copy = static_cast<uint8_t*>(std::malloc(have));
        if (copy) {
          std::memcpy(copy, own, have);
          rb_install_media_kf_bytes(l, copy, have);
          std::free(copy);
        }
      }
    }
  }
  g_rbs.media_kf_sending = false;
  return true;
}

void psx_netplay_rb_media_kf_receive(const uint8_t* data, uint32_t size) { psx_netplay_rb_media_kf_on_ready(data, size); }

// ---- The peers' resolved watermark

uint32_t apply_peer_resolved(uint32_t mask, int seat, uint32_t tick, uint32_t* report) {
  if (report) *report = 0;
  // Tick 0 carries no report; the mark stays and report remains 0.
  if (tick == 0) return g_rbs.peer_resolved_through;
  mask &= 0xFFFFu;
  uint32_t v = 0;
  // With no seats named, the tick stands for the whole group.
  if (mask == 0) {
    v = tick;
  } else {
    int credit = -1;
    if (seat >= 0 && seat <= 15 && (mask >> seat & 1u)) {
      credit = seat;
    } else if ((mask & (mask - 1)) == 0) {
      credit = __builtin_ctz(mask);  // one peer: the report is its own
    }
    if (credit < 0) return g_rbs.peer_resolved_through;
    // A seat's frontier only rises here, so a late, older report cannot lower it.
    if (tick > g_rbs.peer_frontier[credit]) g_rbs.peer_frontier[credit] = tick;
    // The group's mark is the lowest frontier among the named seats: 120 and 96 give 96. A seat
    // not heard from yet still has 0, which makes the result 0 and leaves the mark alone.
    v = 0xFFFFFFFFu;
    for (int s = 0; s < 16; ++s)
      if (mask >> s & 1u && g_rbs.peer_frontier[s] < v) v = g_rbs.peer_frontier[s];
  }
  if (v == 0) return g_rbs.peer_resolved_through;
  if (report) *report = v;
  // Progress by the peers restarts the gate's wait and lifts its sticky block.
  if (v > g_rbs.peer_resolved_through) {
    g_rbs.peer_resolved_through = v;
    g_rbs.peer_resolved_gate_expired = false;
    g_rbs.peer_resolved_wait_t0_ms = 0;
    g_rbs.past_frontier_sticky = false;
  }
  if (g_rbs.rb) znet_rb_set_peer_convergence(g_rbs.rb, v);
  return g_rbs.peer_resolved_through;
}

// Caps every mark at k. One left higher would let a later load choice trust a tick whose snapshot
// is dropped here.
void realign_invalidate_evidence(uint32_t k, ZNetHashConfirm* hc) {
  znet_hc_prime_after(hc, k);
  if (g_rbs.agreed_valid && g_rbs.agreed_through > k) {
    g_rbs.agreed_through = k;
    // Keeps the span's low end at or below its top: a span of 90 to 100 becomes 80 to 80 for k =
    // 80, and 90 to 95 for k = 95.
    if (g_rbs.agreed_span_lo > k) g_rbs.agreed_span_lo = k;
  }
  if (g_rbs.peer_resolved_through > k) g_rbs.peer_resolved_through = k;
  // The frontiers must come down too, or the next report would take the minimum of old values and
  // lift the mark past k again.
  for (uint32_t& f : g_rbs.peer_frontier)
    if (f > k) f = k;
  if (g_rbs.local_advertised_through > k) g_rbs.local_advertised_through = k;
  if (g_rbs.auth_snap_through > k) g_rbs.auth_snap_through = k;
  const uint32_t dropped = g_rbs.snaps ? rbe_snap_ring_drop_after(g_rbs.snaps, k) : 0;
  std::fprintf(stderr, "kestralon: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", k, dropped);
}

// ---- The agreed watermark's upkeep

namespace {

ZNetSession* wm_session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }

bool ring_has(uint32_t t) { return g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t); }

// `since` was set (never 0 then) and less than `span` ms have passed; a
// clock that went backwards counts as not yet passed.
bool within_ms(uint64_t since, uint64_t now, uint64_t span) { return since != 0 && (now < since || now - since < span); }

// Shrinks the agreed span to this one tick, so earlier ticks must again pass the grid and
// confirmation tests.
void set_agreed(uint32_t t) {
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = t;
  g_rbs.agreed_span_lo = t;
}

}  // namespace

void advertise_agreed_resolved(uint32_t a, uint64_t now) {
  if (a == 0 || !g_rbs.rb) return;
  znet_rb_set_peer_convergence(g_rbs.rb, a);
  ZNetSession* s = wm_session();
  if (!s) return;
  const uint32_t prev = g_rbs.local_advertised_through;
  // Sent three times, so that one lost message does not lose the report.
  for (int i = 0; i < 3; ++i) znet_session_send_rb_resolved(s, a);
  g_rbs.local_advertised_through = a;
  // 0 means never sent, so a clock reading of 0 is stored as 1.
  g_rbs.peer_resolved_hb_last_ms = now ? now : 1;
  // Only a newly raised mark restarts the gate's wait. A repeat of the same tick must not, or the
  // regular resends would keep the wait from running out.
  if (a > prev && a > g_rbs.peer_resolved_through) {
    g_rbs.peer_resolved_gate_expired = false;
    g_rbs.peer_resolved_wait_t0_ms = 0;
  }
}

// Repeats our mark, at most once per 100 ms, until the peers' mark has reached it.
void rb_readvertise_resolved(uint64_t now) {
  const uint32_t a = g_rbs.local_advertised_through;
  if (a == 0 || a <= g_rbs.peer_resolved_through) return;
  const uint64_t last = g_rbs.peer_resolved_hb_last_ms;
  if (last != 0 && now >= last && now - last < 100) return;
  advertise_agreed_resolved(a, now);
}

// True means wait. With want = 100 and the peers at 92, a first call at 1000 ms starts the wait,
// calls up to 1499 ms block, and one at 1500 ms goes through. No peer report at all never blocks.
bool peer_resolved_gate_blocks(uint32_t want, uint64_t now) {
  const uint32_t p = g_rbs.peer_resolved_through;
  if (p == 0) return false;
  if (p >= want) {
    g_rbs.past_frontier_sticky = false;
    return false;
  }
  // The sticky block has no time limit; it ends when the peers' mark moves up or already covers
  // the wanted tick.
  if (g_rbs.past_frontier_sticky) return true;
  if (g_rbs.peer_resolved_gate_expired) return false;
  if (g_rbs.peer_resolved_wait_t0_ms == 0) {
    g_rbs.peer_resolved_wait_t0_ms = now ? now : 1;
    return true;
  }
  if (within_ms(g_rbs.peer_resolved_wait_t0_ms, now, 500)) return true;
  std::fprintf(stderr,
               "kestralon: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK recoverable)\n",
               500u, want, p);
  // Stays set, so later calls pass at once until the peers progress or a higher tick is
  // advertised.
  g_rbs.peer_resolved_gate_expired = true;
  g_rbs.peer_resolved_wait_t0_ms = 0;
  return false;
}

bool advance_agreed_watermark_from_hc(uint64_t now) {
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  const RbeSnapRing* ring = g_rbs.snaps;
  if (!g_rbs.agreed_valid || !ring || !hc) return false;
  // The agreed tick stays put during an episode, a tip hold or a pending load.
  if ((g_rbs.rb && znet_rb_is_active(g_rbs.rb)) || g_rbs.tip_hold_until != 0) return false;
  if (psx_netplay_rb_load_pending()) return false;
  // Just after a tip-hold commit the engine's frontier is the agreed one
  // for a while: the peers may not have confirmed past it yet.
  if (within_ms(g_rbs.post_tip_hold_holdoff_t0_ms, now, 300)) return false;
  if (rbe_snap_ring_count(ring) == 0) return false;
  const uint32_t h = znet_hc_resolved_through(hc);
  const uint32_t a = g_rbs.agreed_through;
  if (h <= a || !confirmed(hc, h)) return false;
  const uint32_t o = rbe_snap_ring_oldest_tick(ring);
  const uint32_t n = rbe_snap_ring_newest_tick(ring);
  const uint32_t iv = g_rbs.sched.interval;
  // Takes the newest confirmed grid snapshot above the agreed tick: with n = 98, h = 100, a = 64
  // and iv = 16, that is 96 if it is held and confirmed.
  for (uint32_t i = n < h ? n : h; i > a && i > o; --i) {
    if (!rbe_snap_ring_has(ring, i) || !on_grid(i, iv) || !confirmed(hc, i)) continue;
    set_agreed(i);
    std::fprintf(stderr, "kestralon: rb agreed ADVANCE %u\xE2\x86\x92%u (hc=%u live confirm)\n", a, i, h);
    // Agreement at or past the forked tick shows that the fork is over, so the cap is lifted.
    if (g_rbs.bl_fork_cap != 0 && i >= g_rbs.bl_fork_cap) {
      std::fprintf(stderr, "kestralon: rb fork cap %u retired (agreed %u live confirm)\n", g_rbs.bl_fork_cap, i);
      g_rbs.bl_fork_cap = 0;
    }
    advertise_agreed_resolved(i, now);
    return true;
  }
  return false;
}

// Takes the newest grid snapshot from start downwards without asking for confirmation, and does
// not advertise it. h is only printed. An agreed tick is never lowered.
bool raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t start, uint32_t iv, const char* label,
                                             uint32_t h) {
  bool found = false;
  uint32_t t = start;
  for (;; --t) {
    if (ring_has(t) && (iv <= 1 || t % iv == 0)) {
      found = true;
      break;
    }
    if (t <= oldest || t == 0) break;
  }
  if (!found) return false;
  if (g_rbs.agreed_valid && g_rbs.agreed_through >= t) return false;
  const uint32_t prev = g_rbs.agreed_valid ? g_rbs.agreed_through : 0;
  set_agreed(t);
  std::fprintf(stderr, "kestralon: rb agreed %s %u\xE2\x86\x92%u (hc=%u oldest=%u)\n", label, prev, t, h, oldest);
  return true;
}

void heal_agreed_watermark_if_aged_out(uint64_t now) {
  ZNetHashConfirm* hc = g_rbs.b.hc;
  const RbeSnapRing* ring = g_rbs.snaps;
  if (!hc || !ring || rbe_snap_ring_count(ring) == 0) return;
  const uint32_t o = rbe_snap_ring_oldest_tick(ring);
  const uint32_t n = rbe_snap_ring_newest_tick(ring);
  const uint32_t iv = g_rbs.sched.interval;
  // Done before the resolved tick is read, so that h already reflects the healed gap.
  znet_hc_heal_stale_gap(hc);
  const uint32_t h = znet_hc_resolved_through(hc);
  if (!g_rbs.agreed_valid) {
    // A confirmed tick within the ring's reach already serves the load choice, so no unconfirmed
    // tick is made the agreed one.
    if (h >= o && confirmed(hc, h)) return;
    raise_agreed_to_newest_interval_snap(o, n, iv, "BOOTSTRAP", h);
    return;
  }
  const uint32_t a = g_rbs.agreed_through;
  // The agreed tick remains usable as long as any snapshot at or below it is left; it need not be
  // held itself.
  if (a >= o) {
    const uint32_t hi = a < n ? a : n;
    for (uint32_t t = hi;; --t) {
      if (rbe_snap_ring_has(ring, t)) return;
      if (t <= o) break;
    }
  }
  if (h > a && confirmed(hc, h)) {
    for (uint32_t t = h < n ? h : n;; --t) {
      if (rbe_snap_ring_has(ring, t) && on_grid(t, iv) && confirmed(hc, t)) {
        set_agreed(t);
        std::fprintf(stderr, "kestralon: rb agreed HEAL %u\xE2\x86\x92%u (aged out of ring; hc=%u oldest=%u)\n", a, t,
                     h, o);
        advertise_agreed_resolved(t, now);
        return;
      }
      if (t == 0 || t < o) break;  // nothing older than the ring's oldest is in it
    }
    // (Confirmation older than the whole ring: the agreed tick stays aged
    // out, and the load-tick choice falls back to the interval snapshots.)
    return;
  }
  // Last step, when the agreed tick is older than the ring and no confirmation lies above it.
  if (a < o) raise_agreed_to_newest_interval_snap(o, n, iv, "HEAL-FORCE", h);
}

// Healing comes first because the advance needs a valid agreed tick, which healing can supply.
// With an empty ring only the confirmation gap is healed.
void rb_refresh_agreed_watermark(uint64_t now) {
  if (g_rbs.b.hc) {
    if (g_rbs.snaps && rbe_snap_ring_count(g_rbs.snaps) > 0)
      heal_agreed_watermark_if_aged_out(now);
    else
      znet_hc_heal_stale_gap(g_rbs.b.hc);
  }
  advance_agreed_watermark_from_hc(now);
}
