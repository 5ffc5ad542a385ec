// The DMA source timing model: seven machines (ordering-table clear, GPU
// block upload, GPU linked list, CD-ROM, SPU, MDEC in and out) that spend a
// cycle credit with fixed costs per word, are served on 128-cycle edges and
// exactly at every DMA register write, halt the guest CPU during burst
// transfers and make CPU loads wait while a GPU block upload owns the bus.
// The controller's registers stay in dma_media_jobs.cpp; that unit hands
// starts, register writes and its device service here in source-model mode.
#include "gpu/dma_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "base/snapshot_cursor.h"
#include "cdrom/audio_trace.h"
#include "cdrom/cdrom.h"
#include "cdrom/spu.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/gpu_links.h"
#include "gpu/mdec.h"
#include "gpu/mdec_internal.h"
#include "gpu/mdec_source.h"

// Each transfer kind is a row that earns credit as the cycle clock moves and spends it on words
// moved between RAM and a device. Control enters through register writes (dsm_write_begin,
// dsm_chcr_write, dsm_start, dsm_write_end) and through clock services that end in dsm_serve_at,
// which grants credit and runs the rows in a fixed order. After rows have moved,
// dsm_eval_halt_stall derives the CPU halt and the read wait from them and the channel registers.
// Idle edge services may be postponed, so code that reads or changes the rows settles them first.
// The last part saves, checks and restores this state.
uint32_t g_dma_cpu_read_wait = 0;
bool g_dma_source_any_halt = false;
uint32_t g_dma_source_wait_live = 0;

using namespace psx_dma;

namespace {

// Indexed by row. Upload and linked list share channel 2, so the reverse lookup in running_row_of
// has to ask which of the two runs.
constexpr int kRowChannel[kDsmRows] = {6, 2, 2, 3, 4, 0, 1};
constexpr const char* kRowName[kDsmRows] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};
// The order in which a service runs the rows.
constexpr int kServeOrder[kDsmRows] = {kDsmMdecIn, kDsmMdecOut, kDsmUpload, kDsmLl, kDsmCd, kDsmSpu, kDsmOtc};
// Upper clamp for earned credit in dsm_serve_at. Adding a clamped gain to a clamped credit is done
// in 64 bits there, so the sum cannot overflow before it is cut.
constexpr int32_t kMaxCredit = 0x40000000;
// Credit may go negative because a cost is taken after the test for credit above 0: an SPU word of
// 48 started at credit 1 leaves -47. This is the lowest debt dsm_machine_valid accepts.
constexpr int32_t kMinCredit = -2048;
// Tested on the 24-bit cursor before masking, since ram_address would drop this bit and quietly
// wrap the access into RAM.
constexpr uint32_t kBusError = 1u << 23;
// Written by the clear machine as its last word and looked for by the list machine. It has the bus
// error bit set, so the end test must come before the link is followed as an address.
constexpr uint32_t kEndOfList = 0xFFFFFFu;

// Selection (dma_init); 0 = none.
uint32_t gpu_model = 0;  // 1 vram-upload, 2 bounded-linked-list, 3 bounded-quad
int gpu_upload_source_model = 0;
int gpu_ll_source_model = 0;
int cd_source_model = 0;
int otc_source_model = 0;
int dsm_spu_model = 0;

DmaSourceMachine dsm[kDsmRows];
// Some row halts the CPU (kept with the rows' halts_cpu flags; the CPU
// boundary asks before every instruction), and the live read wait.
bool& dsm_any_halt = g_dma_source_any_halt;
uint32_t& dsm_wait_live = g_dma_source_wait_live;
// Cycle up to which the MDEC source model has been advanced. It moves along with idle edges too,
// so switching to active service does not replay old time.
uint64_t dsm_mdec_clock = 0;
// Set between the outermost dsm_write_begin and its dsm_write_end, so nested register writes do
// not service the rows again.
int dsm_write_serviced = 0;
// Bit per row while it runs (kept where rows start and stop), so "is any row
// running" is one load on the device service's every step.
uint32_t dsm_running_mask = 0;
// The latest clock of edge services deferred while no row runs and the MDEC
// source model is off (0: none). Such a service only moves every row's
// served_until and the MDEC clock up to the clock's last edge, and a later
// service subsumes an earlier one, so the rows are brought there only when
// something looks at or changes them (dsm_settle_deferred_edges).
uint64_t dsm_deferred_edge_clock = 0;

[[noreturn]] void dsm_fail(const char* reason) {
  std::fprintf(stderr, "[dma-model] %s\n", reason);
  std::fflush(stderr);
  psx_exit(2);
}

uint64_t now() { return psx_get_cycle_count(); }

bool any_model() {
  return gpu_upload_source_model || gpu_ll_source_model || cd_source_model || otc_source_model ||
         dsm_spu_model;
}

bool model_selected(int row) {
  switch (row) {
    case kDsmOtc: return otc_source_model != 0;
    case kDsmUpload: return gpu_upload_source_model != 0;
    case kDsmLl: return gpu_ll_source_model != 0;
    case kDsmCd: return cd_source_model != 0;
    case kDsmSpu: return dsm_spu_model != 0;
    default: return mdec_source_active();
  }
}

// Rows can differ: dsm_start stamps its row with the current cycle while the others keep an
// earlier time. The maximum is what decides whether a clock is still ahead of the model.
uint64_t latest_served() {
  uint64_t t = 0;
  for (const DmaSourceMachine& m : dsm) t = m.served_until > t ? m.served_until : t;
  return t;
}

bool any_running() { return dsm_running_mask != 0; }

// Rebuilds the whole mask from the rows. It must follow each change of a running flag, because the
// idle shortcuts trust the mask and would skip a row missing from it.
void note_running() {
  uint32_t mask = 0;
  for (int row = 0; row < kDsmRows; ++row)
    if (dsm[row].running) mask |= 1u << row;
  dsm_running_mask = mask;
}

bool mdec_source_on() { return source_mdec_enabled != 0; }

// The edge service while no row runs and the MDEC source model is off: every
// row is served up to the clock's last edge, nothing else moves.
void serve_idle_edges(uint64_t clock) {
  // The first edge strictly after the last service. Served up to 300, this is 256 + 128 = 384;
  // served up to exactly 256 it is also 384, so an edge is not served twice.
  const uint64_t first = (latest_served() & ~127ull) + 128;
  if (clock < first) return;
  const uint64_t edge = clock & ~127ull;
  for (DmaSourceMachine& m : dsm) m.served_until = edge;
  if (dsm_mdec_clock < edge) dsm_mdec_clock = edge;
  dsm_eval_halt_stall();
}

// Applies the deferred edge service before the rows are looked at or changed.
inline void settle_deferred_edges() {
  if (dsm_deferred_edge_clock == 0) return;
  const uint64_t clock = dsm_deferred_edge_clock;
  // The record is consumed even if the clock turns out to lie before the next edge, where
  // serve_idle_edges changes nothing.
  dsm_deferred_edge_clock = 0;
  serve_idle_edges(clock);
}

// Drops the low two bits for word alignment and wraps at the RAM size in use. Callers test
// kBusError on the raw cursor first.
uint32_t ram_address(uint32_t cursor) { return cursor & g_psx_ram_mask & 0x7FFFFCu; }

// Used where flags change outside dsm_eval_halt_stall. The CPU boundary is woken only when the
// combined answer flips.
void note_halts() {
  bool any = false;
  for (const DmaSourceMachine& m : dsm) any = any || m.halts_cpu;
  if (any != dsm_any_halt) g_psx_cpu_step_boundary_wake = 1;
  dsm_any_halt = any;
}

// Clears all flags together because a stopped row with a halt, stage or held flag is invalid in a
// snapshot. The cursor is left alone: finish_block_transfer still needs it to report where the
// transfer ended.
void stop_row(DmaSourceMachine& m) {
  m.running = m.halts_cpu = m.stage = m.held = 0;
  m.words_left = 0;
  m.credit = 0;
  note_running();
  note_halts();
}

// A CD-ROM transfer that ends without completing: its history entry closes
// as cancelled and the channel's own bookkeeping is dropped.
void drop_cdrom_transfer() {
  if (cdrom_async.active) cdrom_dma_history_close(channels[3].madr, 0);
  // The start address outlives the reset of the rest of the record.
  const uint32_t start = cdrom_async.start_addr;
  cdrom_async = DmaAsyncTransfer{};
  cdrom_async.start_addr = start;
  delayed_complete[3] = DmaDelayedCompletion{};
}

void bus_error(int row) {
  const int ch = kRowChannel[row];
  stop_row(dsm[row]);
  if (row == kDsmCd) drop_cdrom_transfer();
  channels[ch].chcr &= ~(kBusy | kTrigger);
  // Taken before bit 15 is set, since raise_on_master_edge is handed the earlier value. The
  // channel ends here without complete_transfer.
  const uint32_t old = dicr;
  dicr |= 0x8000u;
  raise_on_master_edge(old);
}

// ---- One block word ----------------------------------------------------------------

// Moves one word of a block row; false when a bus error stopped the row.
bool block_word(int row, int32_t* credit) {
  DmaSourceMachine& m = dsm[row];
  const int ch = kRowChannel[row];
  DmaChannel& c = channels[ch];
  // With sync mode 0 and bit 8 set, MADR and BCR are themselves the progress of the transfer. They
  // are reloaded before each word and written back after it, so a register write in the middle
  // takes effect on the next word.
  const bool live = sync_mode(c.chcr) == 0 && (c.chcr & 0x100);
  if (live) {
    m.cursor = c.madr & 0xFFFFFF;
    // Only the low halves are compared: 65536 words left matches a BCR count of 0, so a
    // full-length transfer is not cut to zero words.
    if ((m.words_left & 0xFFFF) != (c.bcr & 0xFFFF)) m.words_left = c.bcr & 0xFFFF;
  }
  // The row has been stopped when this returns false, so callers must return without touching it
  // further.
  if (m.cursor & kBusError) {
    bus_error(row);
    return false;
  }
  const uint32_t addr = ram_address(m.cursor);
  const bool to_device = (c.chcr & kFromRam) != 0;
  // Base cost for channels 0 to 2. The CD-ROM and SPU cases replace it with their own.
  const int32_t chop_cost = (c.chcr & 0x100) ? 8 : 1;
  int32_t cost = chop_cost;
  g_dma_cur_madr = addr;
  switch (ch) {
    case 0:
      if (to_device)
        mdec_dma_write_word(psx_read_word(addr));
      else
        psx_write_word(addr, 0);
      break;
    case 1:
      if (to_device) {
        (void)psx_read_word(addr);
      } else {
        // The MDEC read also returns a word offset for this word. Only the store address is
        // shifted by it, 4 bytes per step; the cursor still advances in plain order.
        int32_t k = 0;
        const uint32_t word = mdec_source_dma_read(&k);
        const uint32_t at = ram_address(m.cursor + static_cast<uint32_t>(4 * k));
        g_dma_cur_madr = at;
        psx_write_word(at, word);
      }
      break;
    case 2:
      if (to_device) {
        const uint32_t word = psx_read_word(addr);
        // GP0 is told the RAM address of the word before the word itself, so the two calls must
        // stay in this order.
        gpu_set_gp0_source(addr);
        gpu_write_gp0(word);
      } else {
        psx_write_word(addr, gpu_read_gpuread());
      }
      break;
    case 3:
      if (to_device) {
        (void)psx_read_word(addr);
        // Nothing is sent to the drive in this direction: the word is read, dropped and charged 1
        // instead of 9.
        cost = 1;
      } else {
        const uint32_t word = cdrom_dma_read_padded();
        psx_write_word(addr, word);
        cdrom_dma_history_word(word);
        // Sector data may be program code, so the range is marked for the dirty RAM tracking after
        // the store.
        dirty_ram_mark_executable_range(addr, 4);
        cost = 9;
      }
      break;
    default:
      if (to_device)
        spu_dma_write(psx_read_word(addr));
      else
        psx_write_word(addr, spu_dma_read());
      // Debt carries over between edges and keeps the average exact. Starting from 0 with 128 per
      // edge, 3, 3 and 2 words move on three edges: 8 words for 384 cycles.
      cost = 48;
      break;
  }
  // Wraps within 24 bits, which keeps the cursor inside the range dsm_machine_valid checks. The
  // bus error test for the new address comes with the next word.
  m.cursor = ((c.chcr & kStepBack) ? m.cursor - 4 : m.cursor + 4) & 0xFFFFFF;
  --m.words_left;
  ++m.blk_pos;
  *credit -= cost;
  if (ch == 3) cdrom_async.remaining_words = m.words_left;
  if (live) {
    // Counterpart of the reload at the top; the upper half of BCR is preserved.
    c.madr = m.cursor;
    c.bcr = (c.bcr & ~0xFFFFu) | (m.words_left & 0xFFFF);
  }
  return true;
}

// ---- The machines --------------------------------------------------------------------

bool block_device_ready(int row) {
  // Asked once at the start of a block and not for each word. An upload row moving data to RAM
  // does not wait for the GPU.
  switch (row) {
    case kDsmMdecIn: return mdec_dma_write_ready();
    case kDsmMdecOut: return mdec_dma_read_ready();
    case kDsmUpload: return !(channels[2].chcr & kFromRam) || gpu_dma_source_ll_ready() != 0;
    default: return true;
  }
}

void finish_block_transfer(int row) {
  DmaSourceMachine& m = dsm[row];
  const int ch = kRowChannel[row];
  // The row is stopped before completion is signalled, so anything run by the completion sees the
  // channel idle and may start it anew.
  stop_row(m);
  if (row == kDsmCd && !(channels[3].chcr & kFromRam)) {
    // MADR is put back after the CD-ROM completion, so the guest reads the value the machine left
    // and not one set by that call.
    const uint32_t madr = channels[3].madr;
    finish_async_cdrom_transfer(ram_address(m.cursor));
    channels[3].madr = madr;
  } else {
    complete_transfer(ch);
  }
}

// Runs blocks until the credit is spent, the device holds it, or the transfer ends. Stage 0 loads
// a block from the registers; stage 1 moves its words and can be resumed by a later service.
void run_block_machine(int row) {
  DmaSourceMachine& m = dsm[row];
  const int ch = kRowChannel[row];
  DmaChannel& c = channels[ch];
  while (m.credit > 0) {
    // Read again on each pass, because a CHCR write may change the mode while the row runs.
    const bool blocks = sync_mode(c.chcr) == 1;
    if (m.stage == 0) {
      if (!block_device_ready(row)) {
        // Returns with credit left; serve_row then discards it, so time spent waiting cannot be
        // used for a faster transfer later.
        m.held = 1;
        return;
      }
      ++m.node_count;
      m.stage = 1;
      m.held = 0;
      m.blk_pos = 0;
      // A size of 0 means 65536 words.
      const uint32_t n = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 65536u;
      m.words_left = m.blk_words = n;
      m.cursor = c.madr & 0xFFFFFF;
      if (blocks) {
        // The block count drops when a block starts, not when it ends. A count of 0 wraps to
        // 0xFFFF here and so gives 65536 blocks before the test below finds 0.
        c.bcr = (c.bcr & 0xFFFFu) | ((((c.bcr >> 16) - 1) & 0xFFFFu) << 16);
        m.link = m.cursor;
        // Start cost of a GPU block, on top of its words. The first word still moves in this pass:
        // credit 5 becomes -2, then -3 after a word of cost 1.
        if (ch == 2) m.credit -= 7;
      }
      if (!(ch == 2 && blocks) && m.credit < 1) return;
    }
    if (!block_word(row, &m.credit)) return;
    if (m.words_left > 0) continue;
    if (blocks) {
      m.stage = 0;
      // In block mode MADR moves only at block ends, so the next block starts from it and the
      // guest does not see addresses inside a block.
      c.madr = m.cursor;
      if (c.bcr >> 16) continue;
    }
    finish_block_transfer(row);
    return;
  }
}

// A list word goes to GP0; without the GPU timing model only state and no-op
// commands are in the profile.
void list_word(DmaSourceMachine& m) {
  // Uses a fixed 2 MB mask, unlike the block rows, which go through ram_address.
  const uint32_t addr = m.cursor & 0x1FFFFC;
  const uint32_t word = psx_read_word(addr);
  if (!gpu_link_source_gpu_active()) {
    const uint32_t op = word >> 24;
    // Without the GPU timing model, opcodes 0x00, 0x01 and 0xE1 to 0xE6 pass; a drawing command
    // such as 0x20 ends the program.
    if (!(op <= 0x01 || (op >= 0xE1 && op <= 0xE6)))
      dsm_fail("source GPU linked list: command outside the bounded profile");
  }
  g_dma_cur_madr = addr;
  gpu_set_gp0_source(addr);
  gpu_write_gp0(word);
  m.cursor = (m.cursor + 4) & 0xFFFFFF;
  --m.words_left;
}

// Walks the list node by node: stage 0 reads a header, stage 1 sends its words. A list that links
// back to itself cannot hang a service, as each node costs at least 10 credit.
void run_list_machine() {
  DmaSourceMachine& m = dsm[kDsmLl];
  DmaChannel& c = channels[2];
  while (m.credit > 0) {
    if (m.stage == 0) {
      if (c.chcr & kFromRam) {
        // Three answers: negative ends the program, 0 holds the row until a later service,
        // positive lets the node start.
        const int ready = gpu_dma_source_ll_ready();
        if (ready < 0) dsm_fail("source GPU linked list: GPU state outside the profile");
        if (ready == 0) {
          m.held = 1;
          return;
        }
      }
      m.held = 0;
      const uint32_t a = c.madr;
      if (a & kBusError) {
        bus_error(kDsmLl);
        return;
      }
      const uint32_t header = psx_read_word(a & 0x1FFFFC);
      // MADR already points to the next node while the words of this one are sent, so the cursor
      // has to carry the current position.
      c.madr = header & 0xFFFFFF;
      const uint32_t n = header >> 24;
      gpu_set_gp0_linked_list_node(a & 0x1FFFFC, n);
      ++m.node_count;
      m.cursor = (a + 4) & 0xFFFFFF;
      m.words_left = n;
      m.stage = 1;
      // A node of 3 words costs 15 + 3 = 18 in all, an empty one 10.
      m.credit -= n == 0 ? 10 : 15;
    } else if (m.words_left > 0) {
      if (m.cursor & kBusError) {
        bus_error(kDsmLl);
        return;
      }
      list_word(m);
      m.credit -= 1;
    }
    // Tested after both branches, so an empty node is closed in the same pass that read its
    // header.
    if (m.stage == 1 && m.words_left == 0) {
      m.stage = 0;
      if (c.madr == kEndOfList) {
        stop_row(m);
        complete_transfer(2);
        return;
      }
    }
  }
}

// Clears the table downwards from MADR, one credit per word. It works from its own cursor and
// count and leaves MADR and BCR as written.
void run_otc_machine() {
  DmaSourceMachine& m = dsm[kDsmOtc];
  DmaChannel& c = channels[6];
  while (m.credit > 0) {
    if (m.stage == 0) {
      // A busy channel without the trigger bit waits here; a later CHCR write that sets it lets
      // the next service begin.
      if (!(c.chcr & kTrigger)) {
        m.held = 1;
        return;
      }
      m.words_left = m.blk_words = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 65536u;
      ++m.node_count;
      m.stage = 1;
      m.held = 0;
      m.cursor = c.madr & 0xFFFFFF;
    }
    if (m.cursor & kBusError) {
      bus_error(kDsmOtc);
      return;
    }
    const uint32_t addr = ram_address(m.cursor);
    g_dma_cur_madr = addr;
    // Each entry points to the word below it and the lowest one ends the list. With MADR 0x100C
    // and 4 words, 0x100C gets 0x1008, 0x1008 gets 0x1004, 0x1004 gets 0x1000, and 0x1000 gets
    // 0xFFFFFF.
    psx_write_word(addr, m.words_left == 1 ? kEndOfList : (m.cursor - 4) & 0x1FFFFF);
    m.cursor = (m.cursor - 4) & 0xFFFFFF;
    --m.words_left;
    m.credit -= 1;
    if (m.words_left == 0) {
      stop_row(m);
      complete_transfer(6);
      return;
    }
  }
}

void run_machine(int row) {
  if (row == kDsmLl) run_list_machine();
  else if (row == kDsmOtc) run_otc_machine();
  else run_block_machine(row);
}

void serve_row(int row) {
  DmaSourceMachine& m = dsm[row];
  const int ch = kRowChannel[row];
  // Names the channel, its registers and the starting store's PC as the context of the memory and
  // device calls made below.
  DmaContextScope ctx(ch, channels[ch].madr, channels[ch].bcr, s_dma_ch_initiator_pc[ch]);
  run_machine(row);
  g_dma_cur_ch = -1;
  // Unused credit of a held row is dropped, while debt is kept and paid from the next grant.
  if (m.running && m.credit > 0) m.credit = 0;
}

// Holds the CPU while a burst halts it: the clock moves edge by edge.
void hold_cpu_for_burst() {
  // Time must not be advanced from inside a device service, with the guest clock frozen, or during
  // a replay. The halt flag then stays set and the caller goes on.
  if (psx_in_device_service || g_psx_guest_time_frozen || *g_psx_links.exec->g_ls_replay_active)
    return;
  for (;;) {
    bool halted = false;
    for (const DmaSourceMachine& m : dsm) halted = halted || m.halts_cpu;
    if (!halted) return;
    const uint64_t t = now();
    // From cycle 300 this steps 84 cycles to 384; on an edge it steps a full 128, so the loop
    // always makes progress.
    psx_advance_cycles(static_cast<uint32_t>(128 - (t & 127)));
    psx_devices_service_to_now();
    dsm_service_edges(now());
  }
}

// The row serving a channel's write while it runs.
int running_row_of(int ch) {
  switch (ch) {
    case 6: return dsm[kDsmOtc].running ? kDsmOtc : -1;
    case 2:
      // dsm_chcr_write starts nothing on a channel whose row runs, so the two channel 2 rows do
      // not compete.
      if (dsm[kDsmUpload].running) return kDsmUpload;
      return dsm[kDsmLl].running ? kDsmLl : -1;
    case 3: return dsm[kDsmCd].running ? kDsmCd : -1;
    case 4: return dsm[kDsmSpu].running ? kDsmSpu : -1;
    case 0: return dsm[kDsmMdecIn].running ? kDsmMdecIn : -1;
    case 1: return dsm[kDsmMdecOut].running ? kDsmMdecOut : -1;
    default: return -1;
  }
}

// A stop write: a row inside a block or node first moves what 2048 cycles
// allow of it; then it stops without completion and without interrupt.
void stop_by_write(int row) {
  DmaSourceMachine& m = dsm[row];
  if (m.stage) {
    // Words are charged at their usual cost, and the last may overdraw: an SPU block moves up to
    // 43 words, as 42 use 2016 and leave 32. CHCR already holds the new value, so direction and
    // step come from the stopping write.
    int32_t budget = 2048;
    if (row == kDsmLl) {
      while (m.words_left > 0 && budget > 0 && !(m.cursor & kBusError)) {
        list_word(m);
        --budget;
      }
    } else if (row != kDsmOtc) {
      while (m.words_left > 0 && budget > 0 && !(m.cursor & kBusError))
        if (!block_word(row, &budget)) return;
    }
  }
  stop_row(m);
  if (row == kDsmCd) drop_cdrom_transfer();
}

// ---- The wire ---------------------------------------------------------------------------

bool flag(uint8_t v) { return v <= 1; }

}  // namespace

// ---- Hand-overs from the controller (dma_internal.h) --------------------------------------

namespace psx_dma {

int dsm_source_mode() { return dma_src_active(); }

// Starts from an empty model and then selects rows from the environment. With no variable set, the
// rows of this unit's own models stay unselected.
void dsm_select_models() {
  for (DmaSourceMachine& m : dsm) m = DmaSourceMachine{};
  dsm_running_mask = 0;
  dsm_deferred_edge_clock = 0;
  dsm_any_halt = false;
  const uint64_t t = now();
  // Starting at the current cycle keeps the time before selection from being counted as service
  // time.
  for (DmaSourceMachine& m : dsm) m.served_until = t;
  dsm_mdec_clock = t;
  dsm_wait_live = g_dma_cpu_read_wait = 0;
  dsm_write_serviced = 0;
  gpu_model = 0;
  gpu_upload_source_model = gpu_ll_source_model = cd_source_model = otc_source_model = dsm_spu_model = 0;

  // The route variable only has to exist, whereas the model variables below count as unset when
  // empty.
  const bool route = psx::env_get("PSX_INPUT_ROUTE_FILE") != nullptr;
  const auto value = [](const char* name) -> const char* {
    const char* v = psx::env_get(name);
    return v && *v ? v : nullptr;
  };
  if (const char* v = value("PSX_GPU_DMA_MODEL")) {
    // Any GPU model also selects the SPU row; the list row needs one of the two bounded models.
    gpu_upload_source_model = dsm_spu_model = 1;
    if (std::strcmp(v, "refcore-2.2.2-bounded-linked-list") == 0) {
      gpu_ll_source_model = 1;
      gpu_model = 2;
    } else if (std::strcmp(v, "refcore-2.2.2-bounded-quad") == 0) {
      gpu_ll_source_model = 1;
      gpu_model = 3;
    } else if (std::strcmp(v, "refcore-2.2.2-vram-upload") == 0) {
      gpu_model = 1;
    } else {
      dsm_fail("invalid source GPU model or missing route");
    }
    if (!route) dsm_fail("invalid source GPU model or missing route");
  }
  if (const char* v = value("PSX_CD_DMA_MODEL")) {
    cd_source_model = 1;
    if (std::strcmp(v, "refcore-2.2.2") != 0 || !route)
      dsm_fail("invalid source CD model or missing route");
  }
  if (const char* v = value("PSX_INPUT_ROUTE_DMA_MODEL")) {
    otc_source_model = 1;
    if (std::strcmp(v, "refcore-2.2.2-otc") != 0 || !route)
      dsm_fail("invalid source OTC model or missing route");
  }
}

// Starts a row whose CHCR the caller has already stored. Unsupported settings end the program
// before the row is touched; then the row is reset and served once within the register write
// itself.
void dsm_start(int row) {
  settle_deferred_edges();
  const int ch = kRowChannel[row];
  DmaChannel& c = channels[ch];
  const uint32_t pc = last_store_pc();
  s_dma_ch_initiator_pc[ch] = pc;
  ++g_dma_exec_depth;
  if (row == kDsmLl && !(c.chcr & kFromRam)) dsm_fail("source GPU linked list: direction to RAM");
  if (row != kDsmOtc && row != kDsmLl && (c.chcr & 0x400))
    dsm_fail("source DMA: SyncMode 2/3 outside channel 2");
  if (row == kDsmUpload && sync_mode(c.chcr) == 1 && (c.chcr & kFromRam)) {
    const uint32_t size = c.bcr & 0xFFFF, count = c.bcr >> 16;
    // A zero size or count stands for 65536, computed in 64 bits because 65536 * 65536 does not
    // fit in 32. For example, size 16 and count 8 ask for 128 words, which the GPU must be
    // expecting.
    const uint64_t words = static_cast<uint64_t>(size ? size : 65536u) * (count ? count : 65536u);
    if ((size == 0 && count == 0) || words > gpu_dma_vram_upload_words())
      dsm_fail("source GPU upload: the GPU is not expecting this many VRAM words");
  }
  if (row == kDsmCd && !(c.chcr & kFromRam)) start_async_cdrom_transfer();
  if (row == kDsmSpu) {
    const uint32_t size = c.bcr & 0xFFFF, count = c.bcr >> 16;
    const uint32_t words = sync_mode(c.chcr) == 1 ? (size ? size : 65536u) * (count ? count : 1u)
                                                  : (size ? size : 65536u);
    audio_trace_event((c.chcr & kFromRam) ? 8 : 11, static_cast<int32_t>(words), c.madr & 0x1FFFFC);
  }
  DmaSourceMachine& m = dsm[row];
  m = DmaSourceMachine{};
  m.served_until = now();
  m.running = 1;
  // Opening credit, spent at once by serve_row below: an SPU transfer goes 64, 16, -32 and has
  // moved two words before the store returns.
  m.credit = 64;
  // The mask must be right before the row is served, since the transfer may already finish in
  // there.
  note_running();
  serve_row(row);
  dsm_eval_halt_stall();
  --g_dma_exec_depth;
  // Read through the table again, as the first service may have ended the transfer. With the GPU
  // timing model on, the hold is not done here.
  if (dsm[row].halts_cpu && !gpu_link_source_gpu_active()) hold_cpu_for_burst();
}

// Returns true when the write was handled here. On false CHCR still has its old value, and the
// controller has to carry out the write.
bool dsm_chcr_write(int ch, uint32_t value, uint32_t mask) {
  DmaChannel& c = channels[ch];
  const uint32_t old = c.chcr;
  const uint32_t merged = (old & ~mask) | (value & mask);
  // Read-only bits are masked away. Channel 6 keeps only three control bits and has bit 1 forced
  // on, so it steps backwards whatever was written.
  const uint32_t next = ch == 6 ? ((merged & 0x51000000u) | 2u) : (merged & 0x71770703u);
  const int row = running_row_of(ch);
  if (row >= 0) {
    c.chcr = next;
    // A running row otherwise just takes the new bits and goes on; setting busy again does not
    // restart it.
    if (!(next & kBusy)) stop_by_write(row);
    return true;
  }
  if (ch == 5) {
    c.chcr = next;
    return true;
  }
  if ((next & kBusy) && !(old & kBusy)) {
    // The row is chosen by the new value's sync mode.
    c.chcr = next;
    const int start = dsm_kick_machine(ch);
    // dsm_kick_machine reads the sync mode from the register, so the new value was placed there
    // for the call and is withdrawn until a start is certain.
    c.chcr = old;
    if (start >= 0) {
      c.chcr = next;
      dsm_start(start);
      return true;
    }
    if (ch == 6) {
      c.chcr = next;
      try_execute(6);
      return true;
    }
    return false;
  }
  if (ch == 6) {
    c.chcr = next;
    // Clearing busy also cancels a completion still pending for the channel.
    if ((old & kBusy) && !(next & kBusy)) delayed_complete[6] = DmaDelayedCompletion{};
    return true;
  }
  return false;
}

// Brings the rows to the present before a register changes, so earlier cycles are charged under
// the old settings. Pair it with dsm_write_end and hand back the same flag; otherwise the guard
// stays set and later writes go unserviced.
void dsm_write_begin(bool* outer) {
  *outer = !dsm_write_serviced;
  if (!*outer) return;
  dsm_write_serviced = 1;
  settle_deferred_edges();
  if (gpu_link_source_gpu_active()) {
    g_gpu_links.source_gpu->source_gpu_runtime_dma_write();
    return;
  }
  const uint64_t t = now();
  // Passed edges come first, each with its own credit, and then the remainder up to the exact
  // cycle.
  dsm_service_edges(t);
  if (latest_served() < t)
    dsm_serve_at(t);
  else
    dsm_eval_halt_stall();
}

void dsm_write_end(bool outer) {
  if (!outer) return;
  // The registers have changed since the service, so the halt and the wait are derived again.
  dsm_eval_halt_stall();
  dsm_write_serviced = 0;
}

bool dsm_list_running() { return dsm[kDsmLl].running != 0; }

uint32_t dsm_cycles_to_edge() {
  if (!any_running() && !mdec_source_on()) return kNoEvent;
  // Gives 1 to 128 and never 0: cycle 300 yields 84, cycle 384 yields 128.
  return static_cast<uint32_t>(128 - (psx_get_cycle_count() & 127));
}

uint32_t dsm_irq_edge() {
  // Bit 23 together with bit 16 + channel: channel 6 gives 0x800000 + 0x400000 = 0xC00000. An
  // interrupt is expected only if both are set, and the earliest chance is the next edge.
  static constexpr uint32_t kEnables[kDsmRows] = {0xC00000u, 0x840000u, 0x840000u, 0x880000u,
                                                  0x900000u, 0x810000u, 0x820000u};
  for (int row = 0; row < kDsmRows; ++row)
    if (dsm[row].running && (dicr & kEnables[row]) == kEnables[row])
      return static_cast<uint32_t>(128 - (psx_get_cycle_count() & 127));
  return kNoEvent;
}

}  // namespace psx_dma

// ---- The model's interface ---------------------------------------------------------------

int dsm_kick_machine(int channel) {
  switch (channel) {
    case 0: return mdec_source_active() ? kDsmMdecIn : -1;
    case 1: return mdec_source_active() ? kDsmMdecOut : -1;
    case 2:
      // With only the upload model selected, a linked list falls to the upload row, and dsm_start
      // then ends the program because of its sync mode.
      if (sync_mode(channels[2].chcr) == 2 && gpu_ll_source_model) return kDsmLl;
      return gpu_upload_source_model ? kDsmUpload : -1;
    case 3: return cd_source_model ? kDsmCd : -1;
    case 4: return dsm_spu_model ? kDsmSpu : -1;
    case 6: return otc_source_model ? kDsmOtc : -1;
    default: return -1;
  }
}

uint32_t dsm_flags() {
  uint32_t f = gpu_model & 3;
  if (cd_source_model) f |= 1u << 2;
  if (otc_source_model) f |= 1u << 3;
  if (dsm_spu_model) f |= 1u << 4;
  if (gpu_link_source_gpu_active()) f |= 1u << 5;
  return f;
}

bool dsm_machine_valid(const DmaSourceMachine& m, uint64_t clock) {
  if (!flag(m.running) || !flag(m.halts_cpu) || !flag(m.stage) || !flag(m.held)) return false;
  // A stopped row must have all other flags clear, which is the state stop_row leaves.
  if (!m.running && (m.halts_cpu || m.stage || m.held)) return false;
  return m.cursor <= 0xFFFFFF && m.words_left <= 65536 && m.blk_words <= 65536 &&
         m.link <= 0xFFFFFF && m.credit >= kMinCredit && m.credit <= kMaxCredit &&
         m.served_until <= clock;
}

void dsm_serve_at(uint64_t clock) {
  settle_deferred_edges();
  // The MDEC is advanced before the rows, so their readiness checks see it at this clock.
  if (mdec_source_active()) {
    uint32_t steps = 0;
    while (dsm_mdec_clock < clock) {
      const uint64_t left = clock - dsm_mdec_clock;
      // 300 cycles are taken as 128, 128 and 44. After 4096 steps the remainder goes in pieces as
      // large as possible, which bounds the loop after a long gap.
      const uint64_t step = (left > 128 && steps < 4096) ? 128 : (left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
      mdec_source_advance(static_cast<uint32_t>(step));
      dsm_mdec_clock += step;
      ++steps;
    }
  } else if (dsm_mdec_clock < clock) {
    dsm_mdec_clock = clock;
  }
  for (int row : kServeOrder) {
    DmaSourceMachine& m = dsm[row];
    if (m.served_until < clock) {
      if (m.running) {
        // A row earns one credit per cycle since its last service. Idle rows have only their time
        // moved on, so they cannot save credit for a later start.
        const uint64_t gain = clock - m.served_until;
        const int64_t credit = static_cast<int64_t>(m.credit) + (gain > kMaxCredit ? kMaxCredit : static_cast<int64_t>(gain));
        m.credit = credit > kMaxCredit ? kMaxCredit : static_cast<int32_t>(credit);
      }
      m.served_until = clock;
    }
    if (m.running) serve_row(row);
  }
  dsm_eval_halt_stall();
}

void dsm_service_edges(uint64_t clock) {
  settle_deferred_edges();
  if (!any_running() && !mdec_source_on()) {
    serve_idle_edges(clock);
    return;
  }
  const uint64_t first = (latest_served() & ~127ull) + 128;
  // Edges are served one at a time, as readiness is tested and unused credit dropped at each.
  // Served up to 300 with clock 700, this visits 384, 512 and 640.
  for (uint64_t e = first; e <= clock; e += 128) dsm_serve_at(e);
}

bool dsm_service_edges_deferrable(uint64_t clock) {
  // Deferred only while the service would change nothing but the served
  // clocks: no row runs or halts the CPU and no read wait is live or
  // published (the halt and wait evaluation then leaves everything as is).
  if (!any_running() && !mdec_source_on() && !dsm_any_halt && dsm_wait_live == 0 &&
      g_dma_cpu_read_wait == 0) {
    // Keeps the latest clock only, since serving up to it covers the earlier ones.
    if (clock > dsm_deferred_edge_clock) dsm_deferred_edge_clock = clock;
    return true;
  }
  dsm_service_edges(clock);
  return false;
}

void dsm_eval_halt_stall() {
  bool halted = false;
  for (int row = 0; row < kDsmRows; ++row) {
    DmaSourceMachine& m = dsm[row];
    if (row == kDsmLl) {
      // Linked lists do not halt the CPU.
      m.halts_cpu = 0;
      continue;
    }
    const uint32_t chcr = channels[kRowChannel[row]].chcr;
    // Bits 8 to 10 clear means sync mode 0 without chopping. The halt also needs a block under
    // way, so a row held by its device leaves the CPU running.
    m.halts_cpu = (m.running && m.stage && m.words_left != 0 && (chcr & 0x700) == 0) ? 1 : 0;
    halted = halted || m.halts_cpu;
  }
  uint32_t wait = 0;
  const DmaChannel& c2 = channels[2];
  if (dsm[kDsmUpload].running && sync_mode(c2.chcr) == 1 && !(c2.chcr & 0x100) && !halted &&
      (!(c2.chcr & kFromRam) || gpu_dma_source_ll_ready() != 0) && (c2.bcr & 0xFFFF) != 0) {
    const uint32_t size = c2.bcr & 0xFFFF;
    // One less than the block size, at most 200: 16 words give 15, one word gives 0, 512 words
    // give 200.
    wait = size - 1 < 200 ? size - 1 : 200;
  }
  // The CPU boundary publishes the wait and stands still for the halt.
  if (wait != dsm_wait_live || halted != dsm_any_halt) g_psx_cpu_step_boundary_wake = 1;
  dsm_wait_live = wait;
  // With the GPU timing model on, only the live value changes here and dma_cpu_read_wait_boundary
  // publishes it later.
  if (!gpu_link_source_gpu_active()) g_dma_cpu_read_wait = wait;
  dsm_any_halt = halted;
}

void dma_source_gpu_service_at(uint64_t clock) {
  ++g_dma_exec_depth;
  dsm_service_edges(clock);
  if (latest_served() < clock)
    dsm_serve_at(clock);
  else
    dsm_eval_halt_stall();
  --g_dma_exec_depth;
}

// Skips the edge by edge service: the whole gap since the last service is granted in one step, so
// the caller is expected to have taken the edges in between.
void dma_source_gpu_service_at_exact(uint64_t clock) {
  ++g_dma_exec_depth;
  settle_deferred_edges();
  if (latest_served() < clock)
    dsm_serve_at(clock);
  else
    dsm_eval_halt_stall();
  --g_dma_exec_depth;
}

void dma_source_mdec_service_at_exact(uint64_t clock) { dma_source_gpu_service_at_exact(clock); }

int dma_src_active() { return (any_model() || mdec_source_on()) ? 1 : 0; }

int dma_source_transfer_active() { return any_running() ? 1 : 0; }

// Numbered by channel rather than by row, so bit 5 is never set.
uint32_t dma_source_transfer_active_mask() {
  uint32_t mask = 0;
  if (dsm[kDsmMdecIn].running) mask |= 1u << 0;
  if (dsm[kDsmMdecOut].running) mask |= 1u << 1;
  if (dsm[kDsmUpload].running || dsm[kDsmLl].running) mask |= 1u << 2;
  if (dsm[kDsmCd].running) mask |= 1u << 3;
  if (dsm[kDsmSpu].running) mask |= 1u << 4;
  if (dsm[kDsmOtc].running) mask |= 1u << 6;
  return mask;
}


void dma_source_dma_live(int* upload, int* ll, int* spu) {
  if (upload) *upload = dsm[kDsmUpload].running;
  if (ll) *ll = dsm[kDsmLl].running;
  if (spu) *spu = dsm[kDsmSpu].running;
}

uint32_t dma_cpu_read_penalty() { return g_dma_cpu_read_wait; }


std::size_t dma_src_wire_bytes() { return kDmaSrcWireBytes; }

void dma_src_wire_write(void* buf) {
  if (!buf) return;
  // Postponed edges are applied first, because the wire has no field for them.
  settle_deferred_edges();
  PstWriter w = pst_writer(buf, kDmaSrcWireBytes);
  for (const DmaSourceMachine& m : dsm) dsm_emit_row(w, m);
  pst_w_u32(w, dsm_wait_live);
  pst_w_u32(w, g_dma_cpu_read_wait);
  pst_w_u64(w, dsm_mdec_clock);
}

namespace {

bool read_src_wire(const void* buf, std::size_t size, DmaSourceState* out) {
  // Refused while no source model is active, even if the bytes are well formed.
  if (!buf || size != kDmaSrcWireBytes || !dma_src_active()) return false;
  PstReader r = pst_reader(buf, size);
  // Filled as parsing goes, so it may be partly written on failure. Both callers pass a local
  // copy, which leaves the running model untouched.
  DmaSourceState& s = *out;
  bool ok = true;
  for (DmaSourceMachine& m : s.rows) ok = ok && dsm_parse_row(r, &m);
  ok = ok && pst_r_u32(r, &s.wait_live) && pst_r_u32(r, &s.wait_published) &&
       pst_r_u64(r, &s.mdec_clock) && pst_r_remaining(r) == 0 && s.wait_live <= 200 &&
       s.wait_published <= 200;
  // Each row within its bounds and served no later than the model's clock,
  // and only rows of the models of this run may be running.
  for (int row = 0; ok && row < kDsmRows; ++row)
    ok = dsm_machine_valid(s.rows[row], s.mdec_clock) && (!s.rows[row].running || model_selected(row));
  return ok;
}

}  // namespace

int dma_src_wire_validate(const void* buf, std::size_t size) {
  DmaSourceState s{};
  return read_src_wire(buf, size, &s) ? 1 : 0;
}

int dma_src_wire_read(const void* buf, std::size_t size) {
  DmaSourceState s{};
  if (!read_src_wire(buf, size, &s)) return 0;
  dma_source_set_state(s);
  return 1;
}

bool dsm_row_allowed(int row, const DmaSourceMachine& m) { return !m.running || model_selected(row); }

int dma_src_perturb(const char* name) {
  if (!name) return 0;
  settle_deferred_edges();
  g_psx_cpu_step_boundary_wake = 1;  // the halt or the read wait may move
  if (std::strcmp(name, "wait.live") == 0) {
    dsm_wait_live ^= 1;
    return 1;
  }
  if (std::strcmp(name, "wait.published") == 0) {
    g_dma_cpu_read_wait ^= 1;
    return 1;
  }
  if (std::strcmp(name, "mdec.clock") == 0) {
    dsm_mdec_clock ^= 1;
    return 1;
  }
  const char* dot = std::strchr(name, '.');
  if (!dot) return 0;
  int row = -1;
  for (int i = 0; i < kDsmRows; ++i)
    if (std::strlen(kRowName[i]) == static_cast<std::size_t>(dot - name) &&
        std::strncmp(name, kRowName[i], static_cast<std::size_t>(dot - name)) == 0)
      row = i;
  if (row < 0) return 0;
  DmaSourceMachine& m = dsm[row];
  const char* field = dot + 1;
  struct Field {
    const char* name;
    uint8_t* u8;
    uint32_t* u32;
  };
  const Field fields[] = {{"running", &m.running, nullptr},
                          {"halts_cpu", &m.halts_cpu, nullptr},
                          {"stage", &m.stage, nullptr},
                          {"held", &m.held, nullptr},
                          {"cursor", nullptr, &m.cursor},
                          {"words_left", nullptr, &m.words_left},
                          {"blk_words", nullptr, &m.blk_words},
                          {"blk_pos", nullptr, &m.blk_pos},
                          {"node_count", nullptr, &m.node_count},
                          {"link", nullptr, &m.link}};
  for (const Field& f : fields) {
    if (std::strcmp(field, f.name) != 0) continue;
    if (f.u8) *f.u8 ^= 1;
    else *f.u32 ^= 1;
    // The flipped flag may be running or halts_cpu, so the derived mask and combined halt are
    // rebuilt to agree with the rows.
    note_running();
    note_halts();
    return 1;
  }
  if (std::strcmp(field, "credit") == 0) {
    m.credit ^= 1;
    return 1;
  }
  if (std::strcmp(field, "served_until") == 0) {
    m.served_until ^= 1;
    return 1;
  }
  return 0;
}

void dma_source_get_state(DmaSourceState* out) {
  if (!out) return;
  settle_deferred_edges();
  std::memcpy(out->rows, dsm, sizeof dsm);
  out->wait_live = dsm_wait_live;
  out->wait_published = g_dma_cpu_read_wait;
  out->mdec_clock = dsm_mdec_clock;
}

// Does not check its input: dma_src_wire_read validates before calling, and other callers must
// pass rows that satisfy dsm_machine_valid.
void dma_source_set_state(const DmaSourceState& in) {
  g_psx_cpu_step_boundary_wake = 1;  // the halt or the read wait may move
  // A postponed service belonged to the replaced rows and must not move the restored clocks.
  dsm_deferred_edge_clock = 0;
  std::memcpy(dsm, in.rows, sizeof dsm);
  note_running();
  note_halts();
  dsm_wait_live = in.wait_live;
  g_dma_cpu_read_wait = in.wait_published;
  dsm_mdec_clock = in.mdec_clock;
}

// Field order is the format and has to match dsm_parse_row. A row takes 4 flag bytes, 7 words and
// one 8-byte clock: 4 + 28 + 8 = 40 bytes.
void dsm_emit_row(PstWriter& w, const DmaSourceMachine& m) {
  for (uint8_t v : {m.running, m.halts_cpu, m.stage, m.held}) pst_w_u8(w, v);
  for (uint32_t v : {m.cursor, m.words_left, m.blk_words, m.blk_pos, m.node_count, m.link,
                     static_cast<uint32_t>(m.credit)})
    pst_w_u32(w, v);
  pst_w_u64(w, m.served_until);
}

bool dsm_parse_row(PstReader& r, DmaSourceMachine* m) {
  // Credit travels as unsigned bits and is converted back at the end, so debts survive. Bounds are
  // not checked here; that is left to dsm_machine_valid.
  uint32_t credit = 0;
  bool ok = pst_r_u8(r, &m->running) && pst_r_u8(r, &m->halts_cpu) && pst_r_u8(r, &m->stage) &&
            pst_r_u8(r, &m->held);
  for (uint32_t* p : {&m->cursor, &m->words_left, &m->blk_words, &m->blk_pos, &m->node_count,
                      &m->link, &credit})
    ok = ok && pst_r_u32(r, p);
  ok = ok && pst_r_u64(r, &m->served_until);
  m->credit = static_cast<int32_t>(credit);
  return ok;
}
