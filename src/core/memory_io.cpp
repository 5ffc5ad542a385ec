// I/O register routing: guest accesses to 0x1F801000-0x1F803FFF reach the
// device ports by address and width. Every routed access first brings the
// devices it reaches to the present cycle, so a device answers as of the
// instruction that touches it; devices it does not reach catch up at the
// next service, with the same result (between two deadlines no device has an
// event).
#include <cstdint>

#include "base/env_switch.h"
#include "base/fnv64.h"

#include "core/data_shards.h"
#include "core/interrupts.h"
#include "core/io_poll_read.h"
#include "core/io_read_reach.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/memory_control.h"
#include "core/memory_internal.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/timers.h"

namespace psx_mem {
uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
}  // namespace psx_mem

using namespace psx_mem;

uint64_t g_mmio_access_count = 0;
int g_psx_io_read_hash_on = 0;
uint64_t g_psx_io_read_hash = 0;
uint64_t g_psx_io_reads_hashed = 0;

void psx_io_read_hash_reset() {
  g_psx_io_read_hash_on = psx::env_first("PSX_IO_READ_HASH") == '1' ? 1 : 0;
  g_psx_io_read_hash = g_psx_io_read_hash_on ? kPsxFnv64Basis : 0;
  g_psx_io_reads_hashed = 0;
}
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

PsxImaskTraceRecord imask_trace[kPsxImaskTraceSize];
uint32_t imask_trace_idx = 0;
uint32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;

namespace {

constexpr uint32_t kMemCtrlBase = 0x1F801000u;
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;
constexpr uint32_t kMdecData = 0x1F801820u;
constexpr uint32_t kMdecStatus = 0x1F801824u;

// Which register group an address of the window belongs to.
enum class Group { MemCtrl, Sio, SioHigh, RamSize, IStat, IMask, Dma, Timers, Cdrom, Gpu, Mdec, Spu, None };

// By 16-byte row of 0x1F801000-0x1F801FFF (rows 0x106 and 0x107 hold more
// than one group and are split by address).
[[gnu::always_inline]] inline Group group_of(uint32_t a) {
  if (a < 0x1F801000u || a > 0x1F801FFFu) return Group::None;
  const uint32_t row = (a >> 4) & 0xFFu;
  switch (row) {
    case 0x00: case 0x01: case 0x02: case 0x03: return Group::MemCtrl;
    case 0x04: return Group::Sio;
    case 0x05: return Group::SioHigh;
    case 0x06: return a <= 0x1F801063u ? Group::RamSize : Group::None;
    case 0x07:
      if (a <= 0x1F801073u) return Group::IStat;
      return a <= 0x1F801077u ? Group::IMask : Group::None;
    case 0x10: case 0x11: case 0x12: return Group::Timers;
    case 0x80: return Group::Cdrom;
    case 0x81: return a <= 0x1F801817u ? Group::Gpu : Group::None;
    case 0x82: return a <= 0x1F801827u ? Group::Mdec : Group::None;
    default:
      if (row >= 0x08 && row <= 0x0F) return Group::Dma;
      if (row >= 0xC0) return Group::Spu;
      return Group::None;
  }
}

bool in_expansion2(uint32_t a) { return a >= 0x1F802000u && a <= 0x1F802FFFu; }

// Lane of an access: shift and mask within the 32-bit register.
uint32_t lane_shift(uint32_t a, uint32_t w) {
  if (w == 1) return (a & 3) * 8;
  if (w == 2) return (a & 2) ? 16 : 0;
  return 0;
}
uint32_t lane_mask(uint32_t a, uint32_t w) { return width_mask(w) << lane_shift(a, w); }
uint32_t read_lane(uint32_t r, uint32_t a, uint32_t w) {
  return (r >> lane_shift(a, w)) & width_mask(w);
}
uint32_t merge_lane(uint32_t r, uint32_t a, uint32_t w, uint32_t v) {
  return (r & ~lane_mask(a, w)) | ((v & width_mask(w)) << lane_shift(a, w));
}

// Word and byte accesses in expansion region 2 are not counted as open bus;
// half-word accesses are counted everywhere.
uint32_t open_bus_read(uint32_t a, uint32_t w) {
  if (w == 2 || !in_expansion2(a)) ++g_io_openbus_reads;
  return 0;
}
void open_bus_write(uint32_t a, uint32_t w) {
  if (w == 2 || !in_expansion2(a)) ++g_io_openbus_writes;
}

uint32_t& mem_ctrl_reg(uint32_t a) { return mem_ctrl[(a - kMemCtrlBase) >> 2]; }

// `sio_busy`: the serial port has an interrupt to count down (a quiet port's
// tick changes nothing and is left out).
uint32_t read_istat(uint32_t a, uint32_t w, bool sio_busy) {
  if (sio_busy && !g_psx_render_pass_active) g_psx_links.sio->sio_tick(0);
  return read_lane(i_stat, a, w);
}

uint32_t route_read(Group g, uint32_t a, uint32_t w, bool sio_busy) {
  const PsxCoreLinks& l = g_psx_links;
  switch (g) {
    case Group::MemCtrl:
      if (w == 4) return a <= 0x1F80103Cu ? mem_ctrl_reg(a) : open_bus_read(a, w);
      return read_lane(mem_ctrl_reg(a), a, w);
    case Group::Sio:
      return w == 1 ? l.sio->sio_read(a & ~3u) & 0xFFu : l.sio->sio_read(a);
    case Group::SioHigh:
      return w == 1 ? open_bus_read(a, w) : l.sio->sio_read(a);
    case Group::RamSize:
      if (w == 4) return a == 0x1F801060u ? ram_size_reg : open_bus_read(a, w);
      return read_lane(ram_size_reg, a, w);
    case Group::IStat:
      if ((w == 4 && a != kIStat) || (w == 2 && a > 0x1F801072u)) return open_bus_read(a, w);
      return read_istat(a, w, sio_busy);
    case Group::IMask:
      if ((w == 4 && a != kIMask) || (w == 2 && a > 0x1F801076u)) return open_bus_read(a, w);
      return read_lane(i_mask, a, w);
    case Group::Dma:
      if (w == 4) return l.dma->dma_read(a);
      return read_lane(l.dma->dma_read(a & ~3u), a, w);
    case Group::Timers:
      return w == 1 ? open_bus_read(a, w) : timers_read(a);
    case Group::Cdrom:
      return w == 2 ? open_bus_read(a, w) : l.cdrom->cdrom_read(0x1F801800u | (a & 3));
    case Group::Gpu:
      if (w == 4 && a == kGp0) return l.gpu->gpu_read_gpuread();
      if (w == 4 && a == kGp1) return l.gpu->gpu_read_gpustat();
      return open_bus_read(a, w);
    case Group::Mdec:
      if (w == 4) return (a == kMdecData || a == kMdecStatus) ? l.mdec->mdec_read(a) : open_bus_read(a, w);
      return read_lane(l.mdec->mdec_read(a & ~3u), a, w);
    case Group::Spu:
      // The SPU's registers are 16 bits wide: a word is two of them.
      if (w == 1) return open_bus_read(a, w);
      if (w == 4) return (l.spu->spu_read(a) & 0xFFFFu) | (l.spu->spu_read(a + 2) & 0xFFFFu) << 16;
      return l.spu->spu_read(a) & 0xFFFFu;
    case Group::None:
      break;
  }
  return open_bus_read(a, w);
}

// The DMA unit's answer for its register reads (null: the media group).
uint32_t (*s_dma_read_reach)(uint32_t address) = nullptr;

// The devices a read reaches (brought to the present first) and the ones
// whose next event it may move. Storage without a device behind it reaches
// none; DMA and whatever its transfers touch move together (a DMA register
// read brings the devices the DMA unit names); GPUSTAT also reads the vblank
// clock.
struct Reach {
  uint32_t touch, moved;
  bool sio;  // the serial port's registers: a byte may move
};
[[gnu::always_inline]] inline Reach read_reach(Group g, uint32_t a) {
  switch (g) {
    case Group::MemCtrl:
    case Group::RamSize:
    case Group::IMask:
    case Group::None:
      return {0, 0, false};
    case Group::IStat:
      // The serial port's pending interrupt is counted down by the read. A
      // quiet port (asked before the read) stays as it is, whenever it is
      // brought along, and its next event stays none: the read reaches no
      // device (the guest's interrupt polls are mostly such reads).
      if (g_psx_links.sio->sio_quiet()) return {0, 0, false};
      return {kPsxDevSio, kPsxDevSio, false};
    case Group::Sio:
    case Group::SioHigh:
      return {kPsxDevSio, kPsxDevSio, true};
    case Group::Timers:
      return {kPsxDevTimers, kPsxDevTimers, false};
    case Group::Dma:
      // The DMA unit's register reads change nothing of its timing (only
      // statistics), so with the unit installed (the one that answers the
      // reach) its next event stays as known.
      if (s_dma_read_reach) return {s_dma_read_reach(a & ~3u), 0, false};
      return {kPsxDevMedia, kPsxDevDma, false};
    case Group::Gpu:
      if (a == kGp1) return {kPsxDevMedia | kPsxDevVideo, 0, false};
      return {kPsxDevMedia | kPsxDevVideo, kPsxDevMedia, false};
    case Group::Cdrom:
    case Group::Mdec:
      return {kPsxDevMedia, kPsxDevMedia, false};
    case Group::Spu:
      return {kPsxDevMedia, kPsxDevMedia | kPsxDevSpuSample, false};
  }
  return {kPsxDevAll, kPsxDevAll, true};
}

PsxIoReadLog* s_read_log = nullptr;

// What the debug link's read trace sees of a read at the clock, and the
// read hash.
inline void trace_read(uint32_t a, uint32_t value, uint32_t w) {
  g_psx_links.debug->debug_server_trace_mmio_read(a, value, static_cast<int>(w));
  if (__builtin_expect(g_psx_io_read_hash_on, 0)) {
    uint64_t h = psx_fnv64_mix(g_psx_io_read_hash, psx_cycle_count);
    h = psx_fnv64_mix(h, a);
    h = psx_fnv64_mix(h, w);
    g_psx_io_read_hash = psx_fnv64_mix(h, value);
    ++g_psx_io_reads_hashed;
  }
}

uint32_t routed_read(uint32_t a, uint32_t w) {
  if (g_psx_render_pass_active &&
      !g_psx_links.render_pass->render_pass_mmio_read_allowed(a, static_cast<int>(w)))
    return 0;
  const Group g = group_of(a);
  const Reach r = read_reach(g, a);
  psx_devices_mmio_sync_for(r.touch);
  ++g_mmio_access_count;
  // An I_STAT read reaches the serial port only while it is busy.
  const uint32_t value = route_read(g, a, w, r.touch != 0) & width_mask(w);
  if (r.moved) psx_devices_mmio_accessed(r.moved, r.sio);
  trace_read(a, value, w);
  if (s_read_log) {
    PsxIoReadLog& log = *s_read_log;
    if (log.count < kPsxIoReadLogSize)
      log.reads[log.count++] = {a, w, value, psx_cycle_count};
    else
      log.overflow = true;
  }
  return value;
}

// A 0 written to a pending line acknowledges it; a 1 keeps it.
void istat_acknowledge(uint32_t x, uint32_t m) {
  const uint32_t old = i_stat;
  i_stat = old & ~(~x & m & kPsxIrqLines);
  if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

// Where the GP0 word comes from: the port, except for the SCPH-1001 shell's
// GPU command writer, whose packet address is taken from a0.
uint32_t gp0_source() {
  CPUState* cpu = *g_psx_links.debug->debug_cpu_ptr;
  if (!cpu || *g_psx_links.debug->g_debug_last_store_pc != 0x80050B1Cu || !bios_is_scph1001() ||
      ram_word(0x50B1Cu) != rom_word(0x38B1Cu))
    return kGp0;
  return psx_gpu_packet_key((cpu->gpr[4] - 4) & 0x1FFFFFFCu);
}

void route_write(uint32_t a, uint32_t v, uint32_t w) {
  const PsxCoreLinks& l = g_psx_links;
  v &= width_mask(w);
  const uint32_t s = lane_shift(a, w);
  const uint32_t m = lane_mask(a, w);
  switch (group_of(a)) {
    case Group::MemCtrl:
      if (w == 4) {
        if (a <= 0x1F80103Cu)
          mem_ctrl_reg(a) = v;
        else
          open_bus_write(a, w);
      } else {
        mem_ctrl_reg(a) = merge_lane(mem_ctrl_reg(a), a, w, v);
      }
      return;
    case Group::Sio:
    case Group::SioHigh:
      l.sio->sio_write(w == 1 ? (a & ~3u) : a, v, static_cast<int>(w));
      return;
    case Group::RamSize:
      if (w == 4) {
        if (a == 0x1F801060u)
          ram_size_reg = v;
        else
          open_bus_write(a, w);
      } else {
        ram_size_reg = merge_lane(ram_size_reg, a, w, v);
      }
      return;
    case Group::IStat:
      if ((w == 4 && a != kIStat) || (w == 2 && a > 0x1F801072u)) {
        open_bus_write(a, w);
        return;
      }
      istat_acknowledge(v << s, w == 4 ? 0xFFFFFFFFu : m);
      return;
    case Group::IMask:
      if ((w == 4 && a != kIMask) || (w == 2 && a > 0x1F801076u)) {
        open_bus_write(a, w);
        return;
      }
      if (w == 4)
        interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
      else
        interrupt_write_mask_masked(v << s, m, static_cast<int>(8 * w));
      return;
    case Group::Dma:
      if (w == 4)
        l.dma->dma_write(a, v);
      else
        l.dma->dma_write_masked(a & ~3u, v << s, m);
      return;
    case Group::Timers:
      if (w == 1)
        timers_write(a & ~3u, merge_lane(timers_read(a & ~3u), a, w, v));
      else
        timers_write(a, v);
      return;
    case Group::Cdrom:
      if (w == 2)
        open_bus_write(a, w);
      else
        l.cdrom->cdrom_write(0x1F801800u | (a & 3), v, static_cast<int>(w));
      return;
    case Group::Gpu:
      if (w == 4 && a == kGp0) {
        l.gpu->gpu_set_gp0_source(gp0_source());
        l.gpu->gpu_write_gp0(v);
      } else if (w == 4 && a == kGp1) {
        l.gpu->gpu_write_gp1(v);
      } else {
        open_bus_write(a, w);
      }
      return;
    case Group::Mdec:
      if (w == 4) {
        if (a == kMdecData || a == kMdecStatus)
          l.mdec->mdec_write(a, v);
        else
          open_bus_write(a, w);
      } else {
        // The MDEC takes whole registers: read-modify-write of the lane. The
        // data port is not read for the merge, because reading it pops a word
        // of the decoder's output; its other lanes are written as 0.
        const uint32_t reg = a & ~3u;
        const uint32_t old = reg == kMdecData ? 0u : l.mdec->mdec_read(reg);
        l.mdec->mdec_write(reg, merge_lane(old, a, w, v));
      }
      return;
    case Group::Spu:
      // A word store is two 16-bit register writes, low half first.
      if (w == 1) {
        open_bus_write(a, w);
      } else {
        l.spu->spu_write(a, v & 0xFFFFu);
        if (w == 4) l.spu->spu_write(a + 2, v >> 16);
      }
      return;
    case Group::None:
      break;
  }
  open_bus_write(a, w);
}

// A write to a device may reach any other (a DMA start, a display mode, an
// acknowledge): every device is brought to the present and asked again after.
// Storage without a device behind it reaches none.
void routed_write(uint32_t a, uint32_t v, uint32_t w) {
  const Group g = group_of(a);
  const uint32_t reach = (g == Group::MemCtrl || g == Group::RamSize || g == Group::None) ? 0 : kPsxDevAll;
  psx_devices_mmio_sync_for(reach);
  ++g_mmio_access_count;
  g_psx_links.debug->debug_server_trace_mmio_write();
  route_write(a, v, w);
  if (reach) psx_devices_mmio_accessed(reach, g == Group::Sio || g == Group::SioHigh);
}

}  // namespace

void psx_io_read_log(PsxIoReadLog* log) { s_read_log = log; }

int psx_io_read_is_stationary(uint32_t address, uint32_t width) {
  if (g_psx_render_pass_active) return 0;
  const PsxCoreLinks& l = g_psx_links;
  switch (group_of(address)) {
    case Group::MemCtrl:
    case Group::RamSize:
    case Group::IMask:
      return 1;
    case Group::IStat:
      // I_STAT only changes at a device's event; the read ticks the serial
      // port, which is the port's to answer for (an interrupt counting down
      // on its reads moves).
      return l.sio->sio_read_stationary(kIStat);
    case Group::Dma:
      // The DMA unit's registers move at its events (a transfer's words move
      // and it completes there) and at register writes; the unit answers for
      // the states where they do not (the reference machines).
      return l.dma->dma_read_stationary(address & ~3u);
    case Group::Sio:
      return l.sio->sio_read_stationary(width == 1 ? address & ~3u : address);
    case Group::SioHigh:
      return width == 1 ? 0 : l.sio->sio_read_stationary(address);
    default:
      return 0;
  }
}

int g_psx_io_repeating = 0;

int psx_io_repeat_reads(const PsxIoReadLog& pass, uint64_t passes, uint64_t pass_cycles) {
  if (passes == 0 || pass.count == 0) return 1;
  g_psx_io_repeating = 1;
  const uint64_t clock = psx_cycle_count;
  const int* live = g_psx_links.debug->mmio_read_trace_live;
  if (!g_psx_io_read_hash_on && live && *live == 0) {
    // Nothing sees the repeated reads one by one: they are only counted.
    g_mmio_access_count += (passes - 1) * pass.count;
  } else {
    for (uint64_t p = 1; p < passes; ++p) {
      for (uint32_t i = 0; i < pass.count; ++i) {
        const PsxIoRead& rd = pass.reads[i];
        psx_cycle_count = rd.cycle + p * pass_cycles;
        ++g_mmio_access_count;
        trace_read(rd.address, rd.value, rd.width);
      }
    }
  }
  // What each skipped read would have counted in its device.
  if (passes > 1) {
    for (uint32_t i = 0; i < pass.count; ++i) {
      const uint32_t a = pass.reads[i].address;
      const Group g = group_of(a);
      if (g == Group::Dma)
        g_psx_links.dma->dma_reads_repeated(a & ~3u, passes - 1);
      else if (g == Group::Sio || g == Group::SioHigh)
        g_psx_links.sio->sio_reads_repeated(passes - 1);
    }
  }
  // The last pass through the routing: the devices and the deadline end as
  // the reads of every pass would have left them.
  int same = 1;
  for (uint32_t i = 0; i < pass.count; ++i) {
    const PsxIoRead& rd = pass.reads[i];
    psx_cycle_count = rd.cycle + passes * pass_cycles;
    if (routed_read(rd.address, rd.width) != rd.value) same = 0;
  }
  psx_cycle_count = clock;
  g_psx_io_repeating = 0;
  return same;
}

uint32_t mmio_read32(uint32_t address) { return routed_read(address, 4); }
uint32_t mmio_read16(uint32_t address) { return routed_read(address, 2); }
uint32_t mmio_read8(uint32_t address) { return routed_read(address, 1); }
void mmio_write32(uint32_t address, uint32_t value) { routed_write(address, value, 4); }
void mmio_write16(uint32_t address, uint32_t value) { routed_write(address, value, 2); }
void mmio_write8(uint32_t address, uint32_t value) { routed_write(address, value, 1); }

void render_pass_mmio_write(uint32_t address, uint32_t value, int width) {
  if (width == 4)
    mmio_write32(address, value);
  else if (width == 2)
    mmio_write16(address, value);
  else
    mmio_write8(address, value);
}

void interrupt_write_mask_masked(uint32_t x, uint32_t mask, int width_bits) {
  const uint32_t old = i_mask;
  const uint32_t next = ((old & ~mask) | (x & mask)) & kPsxIrqLines;
  i_mask = next;
  const uint8_t set_edge = !(old & 0x80u) && (next & 0x80u);
  const uint8_t clear_edge = (old & 0x80u) && !(next & 0x80u);
  PsxImaskTraceRecord& rec = imask_trace[imask_trace_idx];
  rec.old_mask = old;
  rec.new_mask = next;
  rec.func_addr = *g_psx_links.debug->g_debug_current_func_addr;
  rec.store_pc = *g_psx_links.debug->g_debug_last_store_pc;
  rec.width = static_cast<uint8_t>(width_bits);
  rec.bit7_set = set_edge;
  rec.bit7_clear = clear_edge;
  rec.in_exception = psx_get_in_exception() ? 1 : 0;
  if (set_edge) ++imask_bit7_set_count;
  if (clear_edge) ++imask_bit7_clear_count;
  ++imask_trace_count;
  imask_trace_idx = (imask_trace_idx + 1) % kPsxImaskTraceSize;
  g_psx_links.sio->sio_card_handoff_on_imask(old, next);
  psx_irq_refresh_cause_ip2();
}

void psx_io_set_dma_read_reach(uint32_t (*reach)(uint32_t address)) { s_dma_read_reach = reach; }

bool psx_io_poll_word_read_ok(uint32_t address) {
  if (address > 0xBFFFFFFFu) return false;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (!psx_io_poll_word(p)) return false;
  const bool interrupt = p == kIStat || p == kIMask;
  const PsxExecLink& x = *g_psx_links.exec;
  if (*x.g_ls_mode != 0 || g_ds_recording || g_psx_render_pass_active) return false;
  // A busy serial port is counted down by an I_STAT read, and a DMA register
  // that may move before the unit's next event brings devices along (as does
  // every one while no unit answers the reach): the ordinary path.
  if (interrupt) return p != kIStat || g_psx_links.sio->sio_quiet();
  return s_dma_read_reach && s_dma_read_reach(p) == 0;
}

uint32_t psx_io_poll_word_read_synced(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  ++g_mmio_access_count;
  const uint32_t v = p == kIStat || p == kIMask ? read_lane(p == kIStat ? i_stat : i_mask, p, 4)
                                                : g_psx_links.dma->dma_read(p);
  trace_read(p, v, 4);
  if (s_read_log) {
    PsxIoReadLog& log = *s_read_log;
    if (log.count < kPsxIoReadLogSize)
      log.reads[log.count++] = {p, 4, v, psx_cycle_count};
    else
      log.overflow = true;
  }
  return v;
}

// The guest's register polls, straight from the timed load: a word read of
// I_STAT, I_MASK or a DMA register that no shadow, recording, render pass or
// busy serial port has to see, and that brings no device along, does what
// the routed read does (the same synchronisation, count, trace and log),
// without the layers of the bus in between.
bool psx_io_poll_word_read(uint32_t address, uint32_t* value) {
  if (!psx_io_poll_word_read_ok(address)) return false;
  psx_devices_mmio_sync_for(0);
  *value = psx_io_poll_word_read_synced(address);
  return true;
}
