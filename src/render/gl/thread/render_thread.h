#pragma once
// The render thread's command ring: one producer (the emulation thread)
// records commands into a byte ring, one consumer thread that owns the GL
// context executes them in order. The module knows nothing of OpenGL: what a
// record means, how it runs and how the context moves between threads are
// the callbacks of the configuration.
//
// Records start on 16-byte boundaries with a 16-byte header; type 0 is
// framing (a wrap filler, or a frame marker with the sign bit of flags set)
// and never reaches `exec`. Publication to the consumer is batched (32
// records or 16 KiB, PSX_RENDER_THREAD_PUBLISH overrides the count) and
// wake-ups further (256 records or 128 KiB); frame markers, drains,
// acquires and stops publish and wake at once.

#include <cstdint>

// The header every record starts with.
struct RenderThreadCommand {
  uint32_t record_bytes;   // header + payload rounded up to 16
  int16_t type;            // 1.. commands, 0 framing
  int16_t flags;           // free for the command; 0x8000 marks a frame marker
  uint32_t payload_bytes;  // as requested
  uint32_t seq;            // running sequence number (wraps)
};
static_assert(sizeof(RenderThreadCommand) == 16, "the record header is 16 bytes");

struct RenderThreadConfig {
  uint64_t ring_bytes;  // a power of two, at least 1 MiB
  int32_t max_frames;   // frames the producer may run ahead (below 1: 1)
  // Executes one record on the consumer thread.
  void (*exec)(void* user, const RenderThreadCommand* header, const void* payload);
  // take 1: make the GL context current on the calling thread; 0: release it.
  void (*context)(void* user, int take);
  void* user;
  // Optional: called on the consumer once its deadline has passed; returns
  // the next deadline in monotonic ns, 0 for none.
  uint64_t (*tick)(void* user, uint64_t now_ns);
  // Optional: the consumer thread's last call, after it released the context
  // for good (a windowing library frees what it kept for the thread).
  void (*thread_end)(void* user);
};

struct RenderThreadAcquireEvent {
  uint64_t frame;       // frames produced at the acquire
  uint64_t wait_ns;     // how long the acquire took
  const char* reason;   // "?" when none was given
};

struct RenderThreadStats {
  uint64_t records;
  uint64_t bytes;
  uint64_t frames_produced;
  uint64_t frames_consumed;
  uint64_t acquires;
  uint64_t releases;
  uint64_t oversize;
  uint64_t frame_waits;
  uint64_t ring_full_waits;
  uint64_t frame_wait_ns;
  uint64_t ring_full_ns;
  uint64_t acquire_ns;
  uint64_t busy_ns;
  uint64_t idle_ns;
  uint64_t high_water;
  int32_t max_frames;
  int32_t running;
  int32_t held;
};

// ---- Producer side (one thread) ----
// 1 when the consumer runs; 0 when already running, for a missing
// configuration or callback, a ring below 1 MiB or not a power of two, or
// when the ring or the thread cannot be had (the caller keeps the context).
int rt_start(const RenderThreadConfig* config);
// Drains (unless held), stops and joins the consumer, frees the ring.
void rt_stop();
// The payload of a new record (16 bytes after its header), or null: not
// running, a reservation already open, type 0, or a record larger than half
// the ring (counted as oversize). May wait for ring space.
void* rt_cmd_begin(int16_t type, int16_t flags, uint32_t payload_bytes);
void rt_cmd_commit();
// Appends a frame marker and waits while more than max_frames frames are
// ahead; while held only counts the frame.
void rt_frame_end();
// Returns when the consumer has executed everything committed so far.
void rt_drain();
// Drains, parks the consumer and makes the context current on the caller.
void rt_acquire(const char* reason);
// Gives the context back and lets the consumer go on.
void rt_release();

// ---- Queries (any thread) ----
int rt_running();
int rt_held();
int rt_on_render_thread();
uint64_t rt_frames_ahead();
uint64_t rt_backpressure_events();
uint64_t rt_render_idle_ns();
void rt_get_stats(RenderThreadStats* out);
// The most recent acquires, newest first: at most min(max, 64, so far).
int rt_acquire_events(RenderThreadAcquireEvent* out, int max);
// CLOCK_MONOTONIC in ns: the time base of the ring's own statistics.
uint64_t rt_now_ns();
// The clock the tick's deadlines and the consumer's paced work (frame
// generation's plans and the costs it weighs) are read from: CLOCK_MONOTONIC
// unless another is installed. An installed clock is read on both threads
// and moves only when its owner moves it: a consumer waiting for a deadline
// then waits for rt_clock_moved() instead of a real timeout. nullptr
// restores the monotonic clock.
using RtClock = uint64_t (*)(void* user);
void rt_set_clock(RtClock clock, void* user);
uint64_t rt_clock_ns();
// Producer side, after moving an installed clock: returns once the consumer
// has looked at it (and run its tick if that fell due); at once when the
// consumer is not running or the context is held.
void rt_clock_moved();

// ---- Consumer side ----
// Sets the tick deadline when none is set or this one is earlier (only on
// the consumer thread, only for a non-zero deadline).
void rt_tick_at(uint64_t deadline_ns);

// The publication batch of PSX_RENDER_THREAD_PUBLISH: its base-10 prefix
// when 1..4096, else 32 (unset, empty, no digits, out of range).
int rt_publish_batch_parse(const char* text);
