#pragma once
// The CD-ROM drive's section of the machine snapshot, and the re-timing of
// its pending work after a load.

#include <cstdint>

uint32_t cdrom_snapshot_bytes();
// Writes the section into a buffer of cdrom_snapshot_bytes() bytes.
void cdrom_snapshot_write(void* buf);
// 1 when the section can be restored; changes nothing.
int cdrom_snapshot_validate(const void* data, uint32_t size);
// Validates, then restores; 0 without changing anything.
int cdrom_snapshot_read(const void* data, uint32_t size);
// Re-times the drive's pending work after a state load.
void cdrom_accelerate_after_savestate();
