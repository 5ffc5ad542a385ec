/*
 * Decides which ticks are snapshotted and moves machine states in and out of the ring. The
 * schedule answers for one tick at a time, and a dense tick that ages out of its FIFO is dropped
 * from the ring on the way, so a schedule must stay paired with one ring. Saves and loads go
 * through the netplay_state() table, and after a load the resync at the end has to run before the
 * machine goes on. Telemetry and the audit file are shared by all rings and have no lock.
 */
#include "net/game/netplay_snap_ring.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cdrom/cdrom.h"
#include "cdrom/spu.h"
#include "core/crc32.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "exec/overlay_loader.h"
#include "net/game/netplay_state_link.h"
#include "net/znet/rbe_snap_ring.h"

namespace {

// Accepts only a whole decimal number within lo..hi; unset, empty, "8x", "-1" or an out-of-range
// value yields def rather than a clamped number.
uint32_t env_u32(const char* name, uint32_t def, uint32_t lo, uint32_t hi) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  // strtoul reports overflow through errno and doesn't reset it, so an old error would otherwise
  // reject a good value.
  errno = 0;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (errno || end == v || *end || v[0] == '-' || n < lo || n > hi) return def;
  return static_cast<uint32_t>(n);
}

bool in_bios(uint32_t pc) { return (pc & 0xFFF00000u) == 0xBFC00000u; }

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Telemetry {
  uint32_t saves;
  double ms_sum;
  double bytes_sum;
  double dirty_sum;
  uint32_t incremental;
} s_tele{};

}  // namespace

// Other addresses pass through unchanged, and folding twice gives the same result as folding once.
uint32_t netplay_rb_fold_pc(uint32_t pc) {
  if (pc == 0x8006CD54u) return 0x8006CDA0u;
  if (pc == 0x800768C8u) return 0x80076880u;
  return pc;
}

bool netplay_rb_resume_pc_ok_in(uint32_t pc, uint32_t ram_size) {
  if (!psx_is_dispatchable(pc) || (pc & 3u) != 0) return false;
  if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
  if (in_bios(pc)) return true;
  // Both tests use the physical address, so the segment bits don't matter. 0x80000800 is refused
  // as it lies in the first 4 KiB, 0x80010000 passes, and with 2 MiB of RAM 0x80200000 is refused
  // as past the end.
  return (pc & 0x1FFFF000u) != 0 && (pc & 0x1FFFFFFFu) < ram_size;
}

bool netplay_rb_resume_pc_ok(uint32_t pc) { return netplay_rb_resume_pc_ok_in(pc, g_psx_ram_size); }

uint32_t netplay_rb_pick_resume_pc_from(const NetplayRbResumeCandidates& c, bool session_running,
                                        uint32_t ram_size) {
  // The order is the priority: an earlier candidate that passes hides the later ones.
  const uint32_t order[6] = {c.irq_check_pc, c.sticky, c.irq_resume_pc, c.ra, c.hint, c.cpu_pc};
  for (const uint32_t pc : order) {
    if (!netplay_rb_resume_pc_ok_in(pc, ram_size)) continue;
    if (session_running) return netplay_rb_fold_pc(pc);
    // Before the session runs, a RAM candidate that passes is skipped and the search goes on, so a
    // later BIOS address can still be picked.
    if (in_bios(pc)) return pc;
  }
  return 0;
}

// ---- Snapshot schedule

void netplay_rb_snap_schedule_init(NetplayRbSnapSchedule* s) {
  std::memset(s, 0, sizeof *s);
  s->interval = env_u32("PSX_NET_SNAP_INTERVAL", 16, 1, 32);
  // A value of 0 turns the dense window off; the upper limit is the FIFO's capacity.
  s->dense = env_u32("PSX_NET_SNAP_DENSE", 8, 0, kRbDenseFifoMax);
}

// Records tick as the newest dense snapshot and evicts the oldest ones to make room. It only does
// the bookkeeping; the caller still has to take the snapshot.
void netplay_rb_tip_dense_push(NetplayRbSnapSchedule* s, RbeSnapRing* ring, uint32_t tick,
                               const NetplayRbSnapView& v) {
  const uint32_t w = s->dense;
  if (w == 0) return;
  const uint32_t floor = v.dense_floor;
  // A floor widens the window to the full 24 entries, so snapshots the floor still protects aren't
  // evicted at the configured width.
  const uint32_t limit = (floor != 0 && w < kRbDenseFifoMax) ? kRbDenseFifoMax : w;
  while (s->fifo_n >= limit) {
    // The oldest entry lies fifo_n places behind the next write. With head 2 and 8 entries that is
    // (2 + 24 - 8) % 24 = 18; adding the capacity first keeps the unsigned subtraction from
    // wrapping.
    const uint32_t oldest_at = (s->fifo_head + kRbDenseFifoMax - s->fifo_n) % kRbDenseFifoMax;
    const uint32_t e = s->fifo[oldest_at];
    if (floor != 0 && e > floor) break;
    // The entry leaves the FIFO even when its snapshot is kept. The pinned tick, the active
    // episode's load tick and the agreed span stay in the ring, and this window no longer evicts
    // them.
    --s->fifo_n;
    const bool keep = (v.pin_valid && v.pin_tick == e) || (v.episode_active && v.load_tick == e) ||
                      (v.agreed_valid && e >= v.agreed_lo && e <= v.agreed_hi);
    if (!keep && ring) rbe_snap_ring_drop_tick(ring, e);
  }
  // Reached full only when the floor stopped the eviction. The tick then goes unrecorded, so the
  // window will not drop its snapshot later.
  if (s->fifo_n >= kRbDenseFifoMax) return;
  s->fifo[s->fifo_head] = tick;
  s->fifo_head = (s->fifo_head + 1) % kRbDenseFifoMax;
  ++s->fifo_n;
}

namespace {

// A tick run again by a replay leaves the dense window: its snapshot is now
// the replay's, which every seat that replayed it keeps alike. Left in the
// window, a seat that had first run the tick live (a follower running ahead
// until its leader's BEGIN came) dropped the replayed snapshot with the
// window's eviction while its leader kept it, and the leader's next load
// there was refused.
void dense_forget(NetplayRbSnapSchedule* s, uint32_t tick) {
  uint32_t kept[kRbDenseFifoMax];
  uint32_t n = 0;
  for (uint32_t i = 0; i < s->fifo_n; ++i) {
    // Reads from oldest to newest, so the eviction order survives when the entries are packed back
    // from index 0.
    const uint32_t e = s->fifo[(s->fifo_head + kRbDenseFifoMax - s->fifo_n + i) % kRbDenseFifoMax];
    if (e != tick) kept[n++] = e;
  }
  if (n == s->fifo_n) return;
  for (uint32_t i = 0; i < n; ++i) s->fifo[i] = kept[i];
  s->fifo_head = n % kRbDenseFifoMax;
  s->fifo_n = n;
}

}  // namespace

bool netplay_rb_snap_schedule_request(NetplayRbSnapSchedule* s, RbeSnapRing* ring, uint32_t tick,
                                      const NetplayRbSnapView& v, uint32_t* fmv_dense_through) {
  // A pinned tick already has its private copy outside the ring.
  if (!ring || (v.pin_valid && v.pin_tick == tick)) return false;
  if (v.engine) {
    if (v.episode_active && v.load_tick == tick) return false;
    // Tested before auth_through, so a replay gets snapshots even for ticks at or below that mark,
    // which are refused outside a replay.
    if (v.resimulating) {  // every replayed tick
      dense_forget(s, tick);
      return true;
    }
    if (v.auth_through != 0 && v.auth_through >= tick) return false;
    if (v.tip_holding && s->dense != 0) {
      // A tick of the interval grid stays an interval snapshot: a seat whose
      // tip was held there would otherwise let it go with the dense window
      // after the hold, while a peer that played the tick live keeps it, and
      // that peer's next load there would be refused.
      if (s->interval > 1 && tick % s->interval != 0) netplay_rb_tip_dense_push(s, ring, tick, v);
      return true;
    }
  } else if (v.auth_through != 0 && v.auth_through >= tick) {
    return false;
  }
  // The mark only moves forward, and a caller that doesn't need it may pass null.
  const auto raise = [&] {
    if (fmv_dense_through && tick > *fmv_dense_through) *fmv_dense_through = tick;
  };
  if (v.fmv_media) {
    // With an FMV interval of 4, tick 101 gets no snapshot while tick 104 does and raises the mark
    // to 104. An interval of 0 or 1 keeps every tick.
    if (v.fmv_interval > 1 && tick % v.fmv_interval != 0) return false;
    raise();
    return true;
  }
  if (v.ordinary_cadence) {
    // Grid ticks bypass the FIFO and so outlive the dense window. With interval 16 and dense 8,
    // tick 32 is a grid snapshot and 33 to 40 fill the window; without a floor, tick 41 then
    // evicts 33.
    if (s->interval <= 1 || tick % s->interval == 0) return true;
    if (s->dense == 0) return false;
    netplay_rb_tip_dense_push(s, ring, tick, v);
    return true;
  }
  raise();  // inside the windows after media every tick is kept
  return true;
}

// ---- Saves, loads and the pin

void netplay_snap_tele_reset() { s_tele = Telemetry{}; }

bool netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                            uint32_t entry_pc) {
  if (!ring || !cpu) return false;
  const double t0 = mono_ms();
  // A failed capture returns before the counters change, so the averages cover successful saves
  // only.
  if (!netplay_state().capture_ring_save(ring, tick, cpu, bios_checksum, entry_pc)) return false;
  const double ms = mono_ms() - t0;
  uint64_t size = 0;
  rbe_snap_ring_peek(ring, tick, &size);
  const uint32_t dirty = netplay_state().vram_dirty_rows();
  const uint32_t incr = netplay_state().vram_incremental();
  ++s_tele.saves;
  s_tele.ms_sum += ms;
  s_tele.bytes_sum += static_cast<double>(size);
  s_tele.dirty_sum += dirty;
  if (incr) ++s_tele.incremental;
  // Prints once per 64 saves. The averages run from the last reset, not over the last 64: 48
  // incremental saves out of the first 64 print as 75 percent.
  if (s_tele.saves % 64 == 0) {
    const double n = s_tele.saves;
    std::fprintf(stderr,
                 "kestralon: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                 "(avg_dirty=%.1f incr%%=%.0f)\n",
                 s_tele.saves, ms, s_tele.ms_sum / n, static_cast<std::size_t>(size), s_tele.bytes_sum / n, dirty,
                 incr ? 1 : 0, s_tele.dirty_sum / n, 100.0 * s_tele.incremental / n);
    std::fflush(stderr);
  }
  return true;
}

int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu_out, uint32_t bios_checksum,
                           uint32_t entry_pc) {
  if (!ring || !cpu_out) return 0;
  uint64_t size = 0;
  const uint8_t* bytes = rbe_snap_ring_peek(ring, tick, &size);
  if (!bytes || size == 0) return 0;
  return netplay_state().load_buffer(bytes, static_cast<std::size_t>(size), bios_checksum, entry_pc, cpu_out);
}

void netplay_rb_pin_free(NetplayRbPin* pin) {
  if (!pin) return;
  // Clearing the struct after the free makes a second call harmless.
  std::free(pin->data);
  *pin = NetplayRbPin{};
}

bool netplay_rb_pin_set(NetplayRbPin* pin, uint32_t tick, const uint8_t* bytes, std::size_t size) {
  if (!pin || !bytes || size == 0) return false;
  // Copies before freeing the old pin, so a failed allocation leaves that pin intact and bytes may
  // even point into it.
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) return false;
  std::memcpy(copy, bytes, size);
  netplay_rb_pin_free(pin);
  pin->data = copy;
  pin->size = size;
  pin->tick = tick;
  pin->valid = true;
  return true;
}

bool netplay_rb_pin_holds(const NetplayRbPin* pin, uint32_t tick) {
  return pin && pin->valid && pin->data && pin->tick == tick;
}

// ---- The snapshot audit

namespace {

// Assembles little-endian bytes one by one, which works at any alignment and host byte order: 54
// CD 06 80 reads as 0x8006CD54.
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t rd64(const uint8_t* p) { return rd32(p) | static_cast<uint64_t>(rd32(p + 4)) << 32; }

// The number of sections when a walk from `start` ends exactly at the end.
int walk_sections(const uint8_t* b, uint64_t size, uint64_t start) {
  // A section is a 16-byte header, with the id at offset 0 and a 64-bit payload length at offset
  // 8, followed by the payload.
  uint64_t off = start;
  int n = 0;
  while (off + 16 <= size) {
    if (static_cast<int32_t>(rd32(b + off)) <= 0) return -1;
    const uint64_t len = rd64(b + off + 8);
    // Compares with the space left instead of adding to off, so a huge length cannot wrap around.
    // At off 40 of 100 bytes the payload may have at most 44.
    if (len > size || len > size - off - 16) return -1;
    off += 16 + len;
    ++n;
  }
  // Leftover bytes too few for a header also fail the walk.
  return off == size ? n : -1;
}

FILE* s_audit = nullptr;
// Set once the file could not be opened, so later notes return without trying again.
bool s_audit_off = false;

}  // namespace

bool netplay_snap_audit_line(const uint8_t* bytes, uint64_t size, uint32_t tick, bool resimulating,
                             std::string* out) {
  if (!bytes || !out) return false;
  for (uint64_t start = 0; start <= 252; start += 4) {
    // Requiring six sections and an exact end makes it unlikely that bytes ahead of the list are
    // mistaken for its start.
    if (walk_sections(bytes, size, start) < 6) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %u", resimulating ? 'R' : 'L', tick);
    *out = buf;
    // Needs no length checks of its own, because walk_sections has just followed the same headers
    // to the exact end.
    for (uint64_t off = start; off + 16 <= size;) {
      const uint32_t id = rd32(bytes + off);
      const uint64_t len = rd64(bytes + off + 8);
      const uint8_t* payload = bytes + off + 16;
      const uint32_t crc = ~crc32_update(0xFFFFFFFFu, payload, len);
      std::snprintf(buf, sizeof buf, " %x:%08lx", id, static_cast<unsigned long>(crc));
      *out += buf;
      if (len <= 4096 && id != 16) {
        *out += '=';
        static const char* hex = "0123456789abcdef";
        for (uint64_t i = 0; i < len; ++i) {
          *out += hex[payload[i] >> 4];
          *out += hex[payload[i] & 15];
        }
      }
      off += 16 + len;
    }
    *out += '\n';
    return true;
  }
  return false;
}

void netplay_snap_audit_note(uint32_t tick, const uint8_t* bytes, uint64_t size, bool resimulating, int slot) {
  // Read on the first call only; a later change of the variable has no effect.
  static const char* folder = std::getenv("PSX_RB_SNAP_AUDIT");
  if (!folder || !*folder || s_audit_off) return;
  // The slot of the call that opens the file names it; later calls write there whatever slot they
  // pass. Opening with "w" empties a file from an earlier run.
  if (!s_audit) {
    char path[600];
    const int n = std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", folder, slot);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path || !(s_audit = std::fopen(path, "w"))) {
      s_audit_off = true;
      return;
    }
  }
  std::string line;
  if (netplay_snap_audit_line(bytes, size, tick, resimulating, &line)) std::fputs(line.c_str(), s_audit);
}

void netplay_snap_ring_resync_after_load() {
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_resync_deadlines_after_restore();
  // The restored flag holds for one load: it is tested here and then cleared, so a later snapshot
  // without CD audio state doesn't inherit it.
  if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
  g_spu_cd_restored = 0;
  overlay_loader_clear_lazy_miss();
}
