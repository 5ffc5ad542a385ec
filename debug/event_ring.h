#pragma once
// The diagnostic event ring (the ring of published resume PCs is in
// dispatch_publish.h).

#include <cstdint>

void event_ring_record(uint32_t kind, uint32_t value);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t value);

#include <cstdio>
// Writes the device event ring as one JSON value; negative on failure.
int event_ring_dump_stream(std::FILE* stream);
