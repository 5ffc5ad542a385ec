#pragma once
// Data shards: memoisation of pure guest function calls. While a call is
// recorded, the memory bus reports every guest byte it reads and writes; a
// call that touches no I/O, DMA or thread switch and stays within the byte
// budget becomes a shard (its inputs, outputs, result registers and cycle
// cost). A later call with the same key and arguments whose inputs still
// match memory is replayed instead of run. Shards are also written to the
// store folder as "<key>_<input crc>.dss" files.
//
// Nothing calls psx_datashard_enter/psx_datashard_ret yet (which guest
// functions to memoise is not chosen), so in a normal run nothing records.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

extern int g_ds_recording;

// Opens the shard store "<cache_dir>/<game_id>/datashards" (both must be
// given); the overlay loader's start-up calls it with its own cache root.
void ds_init(const char* cache_dir, const char* game_id);
// The store folder ds_init chose ("" before, or when a part was missing).
const char* ds_store_dir();
void ds_set_enabled(int on);

void ds_note_read(uint32_t address, int count);
void ds_note_write(uint32_t address, int count);
// Poison the current recording: an I/O access, a DMA write, a thread switch.
void ds_note_mmio();
void ds_note_dma_write();
void ds_note_thread_switch();

// At a memoised function's entry: 1 when the call was replayed (the CPU then
// stands at the return address), 0 when the function must run.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
// At the function's return.
void psx_datashard_ret(CPUState* cpu);

// The statistics as JSON members (no braces), for the debug server; returns
// what snprintf returns.
int ds_stats_json(char* out, size_t size);

// Forgets every shard, recording and statistic (tests; a new session).
void ds_reset();
