#pragma once
// Where the guest is, as guest code execution and the host frame keep it for
// the debug server and the devices' diagnostic rings to read. Plain values,
// written on the hot paths without a call; they live in the core, below
// everything that writes or reads them.

#include <cstdint>

// The guest function being run and the guest PC of the store in progress.
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
// While set (the debug server arms it), word reads of RAM are offered to the
// read watch.
extern int g_ram_read_watch_active;
// While set (the debug server arms it with its cycle watch or dirty break),
// the interpreter offers every taken branch and jump target to the debug
// server; otherwise the branch pays one flag test.
extern int g_debug_branch_watch_armed;
// Host frames run so far; advanced once per vertical blank by the host frame.
// The emulation thread alone writes it, through psx_frame_count_set; the
// OpenGL render thread reads it too (stamping what it records), so each write
// is atomic and a reader on another thread loads it atomically.
extern uint64_t s_frame_count;
inline void psx_frame_count_set(uint64_t frames) { __atomic_store_n(&s_frame_count, frames, __ATOMIC_RELAXED); }
