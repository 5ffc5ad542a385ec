#pragma once
// The diagnostic event ring and the ring of published resume PCs.

#include <cstdint>

void event_ring_record(uint32_t kind, uint32_t value);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t value);
// Appends a published resume PC; returns whether pc is dispatchable.
int psx_publish_note(int kind, uint32_t pc, uint32_t extra);

#include <cstdio>
// Writes the device event ring as one JSON value; negative on failure.
int event_ring_dump_stream(std::FILE* stream);
