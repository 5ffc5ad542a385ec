#pragma once
// Data shards: memoisation of pure guest function calls. The memory bus feeds
// the recording notes while a call is recorded.

#include <cstdint>

extern int g_ds_recording;

void ds_note_read(uint32_t address, int count);
void ds_note_write(uint32_t address, int count);
void ds_note_dma_write();
// A guest thread switch is about to happen.
void ds_note_thread_switch();
