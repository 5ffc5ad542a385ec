/*
 * Records guest thread switches, exception returns and BIOS calls in three rings, and writes the
 * first two out as JSON for a freeze dump. Each logger follows the same path: get the ring,
 * allocating it if needed, fill the slot at sequence modulo size, then advance the sequence. That
 * sequence is both the next record's number and the total the dump uses to find the newest
 * records. Guest memory is only peeked at, and an unreadable word is stored as 0.
 */
#include "debug/thread_trace.h"

#include <cstdlib>
#include <cstring>

#include "base/sig_format.h"
#include "base/zero_pages.h"
#include "core/cpu_state.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump_rings.h"
#include "input/sio.h"

ThreadTraceRecord* s_thread_trace = nullptr;
uint64_t s_thread_trace_seq = 0;
RestoreTraceRecord* s_restore_trace = nullptr;
uint64_t s_restore_trace_seq = 0;
BiosCallRecord* s_bioscall_ring = nullptr;
uint64_t s_bioscall_seq = 0;
BiosCallSlot s_bioscall_unique[kBiosCallUniqueSlots];
uint32_t s_bioscall_unique_count = 0;

namespace {

// Latches that ring() sets when an allocation fails. Clearing a trace does not reset them, so that
// ring stays off for the rest of the run.
bool s_thread_alloc_failed = false;
bool s_restore_alloc_failed = false;
bool s_bioscall_alloc_failed = false;

bool listening() {
  int on = 0;
  debug_server_get_status(&on, nullptr, nullptr);
  return on != 0;
}

// A ring allocated zero-filled at its first record; null (and never asked
// again) when the memory cannot be had.
template <typename T>
T* ring(T** slot, bool* failed, uint32_t size) {
  if (!*slot && !*failed) {
    *slot = static_cast<T*>(psx::calloc_ring(size, sizeof(T)));
    *failed = *slot == nullptr;
  }
  return *slot;
}

// Gives 0 for a null address as well as for a failed read, so calls can be nested without checks
// between them. A 0 in a record may therefore mean either "no address" or a real zero word.
uint32_t peek(uint32_t address) {
  uint32_t w = 0;
  return address != 0 && psx_peek_word(address, &w) ? w : 0;
}

uint32_t frame_low() { return static_cast<uint32_t>(s_frame_count); }

// The registers both event records keep (none without a CPU state), and
// their closing words: interrupt status and mask, frame, in-exception flag.
template <typename Record>
void note_cpu(Record& e, const CPUState* cpu) {
  if (!cpu) return;
  e.ra = cpu->gpr[31];
  e.sp = cpu->gpr[29];
  e.a0 = cpu->gpr[4];
  e.a1 = cpu->gpr[5];
  e.a2 = cpu->gpr[6];
  e.a3 = cpu->gpr[7];
  e.s0 = cpu->gpr[16];
  e.s1 = cpu->gpr[17];
  e.sr = cpu->cop0[kPsxCop0Sr];
  e.epc = cpu->cop0[kPsxCop0Epc];
}

// Works for both record types because their fields share names, not layout. It reads machine
// globals instead of the CPU state, so these words are filled even when note_cpu had nothing to
// copy.
template <typename Record>
void note_machine(Record& e) {
  e.istat = i_stat;
  e.imask = i_mask;
  e.frame = frame_low();
  e.in_exc = psx_get_in_exception() ? 1 : 0;
}

}  // namespace

void debug_server_log_thread_event(uint32_t kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t value) {
  if (!listening()) return;
  ThreadTraceRecord* r = ring(&s_thread_trace, &s_thread_alloc_failed, kThreadTraceSize);
  if (!r) return;
  ThreadTraceRecord& e = r[s_thread_trace_seq % kThreadTraceSize];
  // The slot may hold a record from the previous lap. Clearing it first makes the fields skipped
  // below, for want of a CPU state or a TCB, read 0 instead of stale values.
  e = ThreadTraceRecord{};
  e.seq = s_thread_trace_seq;
  e.kind = kind;
  e.current_tcb = current_tcb;
  e.target_tcb = target_tcb;
  e.current_state = peek(current_tcb);
  e.target_state = peek(target_tcb);
  // The process control block's word that names the running thread.
  e.current_ptr = peek(peek(0x80000108u));
  // A value given by the caller wins; otherwise the PC saved in the target TCB is used. With
  // neither, peek(0) yields 0.
  e.target_pc = value != 0 ? value : peek(target_tcb ? target_tcb + kPsxTcbResumePc : 0);
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  note_cpu(e, cpu);
  if (cpu) {
    // These two are copied here because the restore record, which shares note_cpu, has no s2 or
    // s3.
    e.s2 = cpu->gpr[18];
    e.s3 = cpu->gpr[19];
  }
  // The context saved in the TCB the event leads to (the current one when
  // it names none).
  const uint32_t tcb = target_tcb ? target_tcb : current_tcb;
  if (tcb) {
    // General registers are saved as consecutive words starting 8 bytes into the TCB: reg(4) reads
    // tcb + 24, reg(29) tcb + 124 and reg(31) tcb + 132.
    auto reg = [tcb](uint32_t i) { return peek(tcb + 8 + 4 * i); };
    e.saved_a0 = reg(4);
    e.saved_a1 = reg(5);
    e.saved_a2 = reg(6);
    e.saved_a3 = reg(7);
    e.saved_s0 = reg(16);
    e.saved_s1 = reg(17);
    e.saved_s2 = reg(18);
    e.saved_s3 = reg(19);
    e.saved_sp = reg(29);
    e.saved_ra = reg(31);
    e.saved_pc = peek(tcb + kPsxTcbResumePc);
    // The saved status word lies beyond the 32 general registers, whose words end at tcb + 136, so
    // reg() is not used for it.
    e.saved_sr = peek(tcb + 148);
  }
  note_machine(e);
  // Advanced only after the slot is filled, so the sequence counts finished records.
  ++s_thread_trace_seq;
}

void debug_server_log_restore_event(uint32_t kind, uint32_t target, uint32_t jmp) {
  if (!listening()) return;
  RestoreTraceRecord* r = ring(&s_restore_trace, &s_restore_alloc_failed, kRestoreTraceSize);
  if (!r) return;
  RestoreTraceRecord& e = r[s_restore_trace_seq % kRestoreTraceSize];
  e = RestoreTraceRecord{};
  e.seq = s_restore_trace_seq;
  e.kind = kind;
  e.jmp = jmp;
  e.target = target;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.byte_seq = sio_get_seq();
  // The caller passes no CPU state, so the debugger's global pointer is used; when it is null, the
  // register fields stay 0.
  const CPUState* cpu = debug_cpu_ptr;
  note_cpu(e, cpu);
  if (cpu) {
    e.cpu_pc = cpu->pc;
    e.v0 = cpu->gpr[2];
    e.v1 = cpu->gpr[3];
  }
  note_machine(e);
  ++s_restore_trace_seq;
}

// Unlike the two event loggers, this one does not ask whether the server is listening. If the ring
// cannot be allocated it returns before the pair table, so the call is not counted either.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
  BiosCallRecord* r = ring(&s_bioscall_ring, &s_bioscall_alloc_failed, kBiosCallRingSize);
  if (!r) return;
  // The values are matched to the fields by position, so their order must follow the declaration
  // of BiosCallRecord.
  r[s_bioscall_seq % kBiosCallRingSize] =
      BiosCallRecord{s_bioscall_seq, table, index,       func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                     frame_low(),    static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)};
  ++s_bioscall_seq;
  // The multiplication wraps at 32 bits and scatters neighbouring indices. For table 0xA0, index 0
  // starts at slot 40 and index 1 at slot 409; table 0xB0 with index 0 starts at 44.
  uint32_t slot = ((index * 0x9E3779B1u) ^ (table >> 2)) % kBiosCallUniqueSlots;
  for (uint32_t probe = 0; probe < kBiosCallUniqueSlots; ++probe) {
    BiosCallSlot& s = s_bioscall_unique[slot];
    // The count marks a slot as used, since table 0 with index 0 is a possible key and would
    // otherwise match an empty slot.
    if (s.count != 0 && s.table == table && s.index == index) {
      ++s.count;
      return;
    }
    if (s.count == 0) {
      s = BiosCallSlot{table, index, 1};
      ++s_bioscall_unique_count;
      return;
    }
    slot = (slot + 1) % kBiosCallUniqueSlots;
  }
}

// The names go into the JSON dump unescaped, so a new one must contain no quote or backslash.
// Unlisted numbers, including the gaps between groups, give "unknown".
const char* thread_event_name(uint32_t kind) {
  switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    case 34: return "syscall3_in_exc_switch";
    default: return "unknown";
  }
}

const char* restore_event_name(uint32_t kind) {
  switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
  }
}

// The memory is kept for further events, and numbering restarts at 0, so sequence numbers repeat
// after a clear.
void thread_trace_clear() {
  if (s_thread_trace) std::memset(s_thread_trace, 0, sizeof(ThreadTraceRecord) * kThreadTraceSize);
  s_thread_trace_seq = 0;
}

void restore_trace_clear() {
  if (s_restore_trace) std::memset(s_restore_trace, 0, sizeof(RestoreTraceRecord) * kRestoreTraceSize);
  s_restore_trace_seq = 0;
}

// ---- Freeze dumps ----------------------------------------------------------------------

namespace {

// Writes the newest min(cap, available) records of a ring, oldest first, as
// one JSON array; `format` puts one record (with its separator) into a line.
template <typename Record, typename Format>
int freeze_dump(int fd, const Record* ring, uint64_t total, uint32_t size, uint32_t cap, Format format) {
  const uint64_t available = total < size ? total : size;
  const uint64_t n = cap < available ? cap : available;
  // A ring that was never allocated, or a cap of 0, still yields a valid empty array.
  if (!ring || n == 0) return freeze_dump_put(fd, "[]", 2) ? 0 : -1;
  if (!freeze_dump_put(fd, "[", 1)) return -1;
  char line[768];
  // Positions are running sequence numbers, reduced to a slot only on access. With total 70000,
  // size 65536 and cap 100, pos runs from 69900 to 69999, which are slots 4364 to 4463.
  for (uint64_t pos = total - n; pos < total; ++pos) {
    const size_t len = format(line, sizeof line, ring[pos % size], pos > total - n ? "," : "");
    // A reported length of 768 or more is cut to 767, so the write stays inside the buffer and
    // leaves out the terminator. A cut record would break the array, so new fields must keep the
    // longest line below that.
    if (!freeze_dump_put(fd, line, len < sizeof line ? len : sizeof line - 1)) return -1;
  }
  return freeze_dump_put(fd, "]", 1) ? 0 : -1;
}

}  // namespace

int debug_server_freeze_dump_thread_trace_json(int fd, uint32_t cap) {
  return freeze_dump(fd, s_thread_trace, s_thread_trace_seq, kThreadTraceSize, cap,
                     [](char* line, size_t size, const ThreadTraceRecord& r, const char* sep) {
                       // The standard snprintf is not among the functions POSIX allows in a signal
                       // handler, and this dump can run in one. The arguments must match the
                       // format in order and width, hence the casts of seq and in_exc.
                       return psx::sig_snprintf(
                           line, size,
                           "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\","
                           "\"target_tcb\":\"0x%08X\",\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\","
                           "\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                           "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                           "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                           "\"in_exc\":%u}",
                           sep, static_cast<unsigned long long>(r.seq), r.kind, thread_event_name(r.kind),
                           r.current_tcb, r.target_tcb, r.current_state, r.target_state, r.target_pc, r.func,
                           r.store_pc, r.ra, r.sp, r.a0, r.a1, r.sr, r.epc, r.istat, r.imask, r.frame,
                           static_cast<unsigned>(r.in_exc));
                     });
}

int debug_server_freeze_dump_restore_trace_json(int fd, uint32_t cap) {
  // Shares the ring walk with the thread dump; only the record format differs. A failed write
  // returns -1 and leaves the array unfinished.
  return freeze_dump(fd, s_restore_trace, s_restore_trace_seq, kRestoreTraceSize, cap,
                     [](char* line, size_t size, const RestoreTraceRecord& r, const char* sep) {
                       return psx::sig_snprintf(
                           line, size,
                           "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\","
                           "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                           "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                           "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                           sep, static_cast<unsigned long long>(r.seq), r.kind, restore_event_name(r.kind), r.jmp,
                           r.target, r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.istat,
                           r.imask, r.frame, static_cast<unsigned>(r.in_exc));
                     });
}
