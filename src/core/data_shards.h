#pragma once
// Data shards: memoisation of pure guest function calls. The memory bus feeds
// the recording notes while a call is recorded.

#include <cstdint>

extern int g_ds_recording;

// Opens the shard store "<cache_dir>/<game_id>/datashards" (both must be
// given); the overlay loader's start-up calls it with its own cache root.
void ds_init(const char* cache_dir, const char* game_id);
// The store folder ds_init chose ("" before, or when a part was missing).
const char* ds_store_dir();

void ds_note_read(uint32_t address, int count);
void ds_note_write(uint32_t address, int count);
void ds_note_dma_write();
// A guest thread switch is about to happen.
void ds_note_thread_switch();
