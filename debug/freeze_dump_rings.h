#pragma once
// The debug server's trace rings as the fatal freeze dump embeds them, and
// the record of the last dirty block.
//
// Each writer puts the newest entries of its ring, at most `cap`, oldest
// first, as one JSON array at the current position of the open file
// descriptor ("[]" when the ring is empty) and nothing after it; 0, or -1
// when writing failed. They are called from the crash-signal handler too:
// plain write(2) into caller-free buffers, no allocation.

#include <cstddef>
#include <cstdint>

struct PsxDirtyBlockRecord;

int debug_server_freeze_dump_wtrace_all_json(int fd, uint32_t cap);
int debug_server_freeze_dump_wtrace_json(int fd, uint32_t cap);
int debug_server_freeze_dump_frame_history_json(int fd, uint32_t cap);
int debug_server_freeze_dump_sio_pc_json(int fd, uint32_t cap);
int debug_server_freeze_dump_thread_trace_json(int fd, uint32_t cap);
int debug_server_freeze_dump_restore_trace_json(int fd, uint32_t cap);
int debug_server_freeze_dump_fn_entry_json(int fd, uint32_t cap);
int debug_server_freeze_dump_dirty_block_json(int fd, uint32_t cap);
// The DMA transfer trace as one object {total, oldest, entries, emitted}:
// the newest min(cap, 16,384) records still held, each with the register
// access (addr, val, mask) after the word count.
int debug_server_freeze_dump_dma_trace_json(int fd, uint32_t cap);

// Writes all `len` bytes with write(2), again after an interruption; false
// when writing failed. Safe in a signal handler.
bool freeze_dump_put(int fd, const char* text, size_t len);

// The last dirty block the interpreter logged (seq 0: none).
void debug_server_dirty_block_record(PsxDirtyBlockRecord* out);
