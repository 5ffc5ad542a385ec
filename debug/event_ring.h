#pragma once
// The device event ring: the newest 65,536 interrupt, DMA and device
// scheduling events with the guest cycle, the code running and the interrupt
// registers. Fed by the interrupt, timer, GPU, CD-ROM, serial-port and DMA
// code on the emulator thread while the recorders run (debug_server.h), and
// allocated at its first record.

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kEventRingSize = 65536;

// Kinds (kind above 10 prints NONE).
enum : uint32_t {
  kEventNone = 0,
  kEventIrqDeliver = 1,
  kEventIrqGate = 2,
  kEventIstatRaise = 3,
  kEventIstatChange = 4,
  kEventDmaKick = 5,
  kEventDmaDone = 6,
  kEventMode = 7,
  kEventDmaSched = 8,
  kEventEnq = 9,
  kEventDeq = 10,
};

// One event: `value` is the caller's code (its low byte is the detail) and
// is kept whole as the extra word; the aux form gives both.
void event_ring_record(uint32_t kind, uint32_t value);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
// Sequence 0 and every record zeroed.
void event_ring_clear();
// Records ever written.
uint64_t event_ring_total();

// "[", the newest min(total, 65,536) records oldest first (",\n" between
// them), "]\n": the records written, -1 on a stream error.
int event_ring_dump_stream(std::FILE* stream);
// {"total":N,"events":[...]} with the newest n records (n <= 0: 256), oldest
// first, stopping once the text reaches size - 600 bytes; the length.
int event_ring_dump_json(char* buffer, size_t size, int n);
