#pragma once
// The present thread's slot queue: the producer (the render thread) draws
// each finished picture into the current one of 2..4 slots and submits it
// with a handle (a GPU fence); the present thread shows queued slots in
// order through its callback, which returns a handle for the producer to
// wait on before it draws into that slot again. No OpenGL here: the back
// end's callbacks do the drawing, the copy and the swap.

#include <cstdint>

struct PresentThreadConfig {
  int slots;  // 2..4
  // take 1: make the present context current on the present thread (1 on
  // success); take 0: release it.
  int (*context)(void* user, int take);
  // Shows the slot; returns the handle handed back with it (0 none).
  uint64_t (*present)(void* user, int slot, uint64_t handle);
  // Optional: frees a handle nobody takes.
  void (*dispose)(void* user, uint64_t handle);
  void* user;
  // Optional: the present thread's last call, after it released its context
  // (or failed to take it): a windowing library frees what it kept for the
  // thread.
  void (*thread_end)(void* user);
};

struct PresentThreadStats {
  uint64_t submits;
  uint64_t presents;
  uint64_t waits;
  uint64_t wait_ns;
  uint64_t swap_ns;      // total time in the present callback
  uint64_t swap_ns_max;
  int32_t slots;
  int32_t queued_high;   // the longest queue seen
};

// 1 when the thread runs with its context; 0 when already running, for a
// missing configuration, context or present function, slots outside 2..4, a
// thread that cannot be made, or a context the new thread cannot take.
int pt_start(const PresentThreadConfig* config);
// Presents what is queued, then stops and joins the thread.
void pt_stop();
int pt_running();
// The producer's current slot, -1 when not running.
int pt_current();
// Queues the current slot with `handle` and returns the new current slot
// (waiting while none is free), -1 when not running. The handle the present
// callback returned for the new slot goes to *out_result (the caller owns
// it) or is disposed of; *out_wait_ns gets the time waited. Both are set to
// 0 first.
int pt_submit(uint64_t handle, uint64_t* out_result, uint64_t* out_wait_ns);
// Returns when no slot is queued or being presented.
void pt_drain();
// All zeros when never started; nothing for null.
void pt_get_stats(PresentThreadStats* out);
