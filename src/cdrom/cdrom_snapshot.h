#pragma once
// The CD-ROM drive's section of the machine snapshot: 23,770 bytes of the
// drive's own model, plus the reference part ("SCD2") while reference-model
// facets other than the explicit seek are on. Delays of the own part are
// stored relative to the cycle of the write and restored relative to the
// cycle of the read.

#include <cstdint>

uint32_t cdrom_snapshot_bytes();
// Writes the section into a buffer of cdrom_snapshot_bytes() bytes.
void cdrom_snapshot_write(void* buf);
// 1 when the section can be restored; changes nothing.
int cdrom_snapshot_validate(const void* data, uint32_t size);
// Validates, then restores; 0 without changing anything when it is refused.
int cdrom_snapshot_read(const void* data, uint32_t size);
// The reference part alone: checked and, with `apply`, restored.
int source_snapshot_parse(const void* data, uint32_t size, int apply);
