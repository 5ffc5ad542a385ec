// The device event ring.
#include "debug/event_ring.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

namespace {

struct EventRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;
};
static_assert(sizeof(EventRecord) == 48, "event record size");

// Null until the first event recorded while the recorders run; the clear and both dumps have to
// cope with that.
EventRecord* s_ring = nullptr;
uint64_t s_seq = 0;

const char* kind_name(uint32_t kind) {
  static const char* const kNames[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                       "ISTAT_CHANGE", "DMA_KICK", "DMA_DONE", "MODE",
                                       "DMA_SCHED", "ENQ",         "DEQ"};
  return kind <= 10 ? kNames[kind] : "NONE";
}

const char* mode_name(uint32_t mode) {
  switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
  }
}

// Returns the length snprintf reports. The only strings inserted come from the fixed name tables,
// so nothing needs JSON escaping.
int format_item(char* out, size_t size, const EventRecord& r) {
  return std::snprintf(out, size,
                       "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                       "\"detail\":%u,\"aux\":\"0x%08X\"}",
                       r.seq, r.cycle, kind_name(r.kind), mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask,
                       static_cast<unsigned>(r.detail), r.aux);
}

}  // namespace

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
  // Tested before the allocation, so a run without recorders never pays for the ring.
  if (!debug_recorders_active()) return;
  if (!s_ring) {
    s_ring = static_cast<EventRecord*>(psx::calloc_ring(kEventRingSize, sizeof(EventRecord)));
    // The sequence has not moved yet, so a failed allocation loses this event without leaving a
    // gap, and the next event tries again.
    if (!s_ring) return;
  }
  const uint64_t seq = s_seq++;
  // The mask stands in for a modulo and is right only while kEventRingSize is a power of two;
  // sequence 65,537 lands in slot 1.
  EventRecord& r = s_ring[seq & (kEventRingSize - 1)];
  const uint32_t ovl = overlay_loader_get_inprogress();
  r.seq = seq;
  r.cycle = psx_get_cycle_count();
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ovl = ovl;
  r.istat = i_stat;
  r.imask = i_mask;
  r.aux = aux;
  r.kind = static_cast<uint16_t>(kind);
  // A non-zero overlay value wins over an active interpreter; mode 1 is what remains when neither
  // applies.
  r.mode = ovl ? 2 : (dirty_ram_interp_is_active() ? 3 : 1);
  r.detail = static_cast<uint8_t>(detail);
}

// A value of 0x1234 is stored as detail 0x34 with aux 0x00001234, so the part cut from the byte is
// not lost.
void event_ring_record(uint32_t kind, uint32_t value) { event_ring_record_aux(kind, value & 0xFF, value); }

void event_ring_clear() {
  // The ring stays allocated, and numbering starts again at 0.
  s_seq = 0;
  if (s_ring) std::memset(s_ring, 0, sizeof(EventRecord) * kEventRingSize);
}

uint64_t event_ring_total() { return s_seq; }

int event_ring_dump_stream(std::FILE* stream) {
  if (!stream) return -1;
  if (std::fputs("[", stream) < 0) return -1;
  const uint64_t total = s_ring ? s_seq : 0;
  const uint64_t first = total > kEventRingSize ? total - kEventRingSize : 0;
  int written = 0;
  char item[512];
  for (uint64_t k = first; k < total; ++k) {
    format_item(item, sizeof item, s_ring[k & (kEventRingSize - 1)]);
    // The separator goes before each record but the first, so no trailing comma can appear. An
    // error here leaves the text already written in the stream, without its closing bracket.
    if ((k != first && std::fputs(",\n", stream) < 0) || std::fputs(item, stream) < 0) return -1;
    ++written;
  }
  if (std::fputs("]\n", stream) < 0) return -1;
  return written;
}

int event_ring_dump_json(char* buffer, size_t size, int n) {
  if (!buffer || size == 0) return 0;
  const uint64_t total = s_ring ? s_seq : 0;
  const uint64_t want = n <= 0 ? 256 : static_cast<uint64_t>(n);
  const uint64_t held = total < kEventRingSize ? total : kEventRingSize;
  // With 70,000 events and n 100, held is 65,536 and first is 69,900. Taking the smaller of the
  // two keeps the walk inside the ring and the subtraction from going below 0.
  const uint64_t first = total - (want < held ? want : held);
  size_t len = static_cast<size_t>(std::snprintf(buffer, size, "{\"total\":%" PRIu64 ",\"events\":[", s_seq));
  // snprintf returns the length it wanted, which can exceed a small buffer; the clamp keeps len on
  // the terminator.
  if (len >= size) len = size - 1;
  for (uint64_t k = first; k < total; ++k) {
    // One item stays well below 600 characters, so this margin covers the comma, the item and the
    // closing "]}". A buffer too small for it gets the total and an empty event list.
    if (len + 600 >= size) break;
    if (k != first) buffer[len++] = ',';
    const int m = format_item(buffer + len, size - len, s_ring[k & (kEventRingSize - 1)]);
    if (m <= 0) break;
    len += static_cast<size_t>(m);
  }
  if (len + 3 <= size) {
    // The third byte copied is the terminator, which the returned length leaves out.
    std::memcpy(buffer + len, "]}", 3);
    len += 2;
  }
  return static_cast<int>(len);
}
