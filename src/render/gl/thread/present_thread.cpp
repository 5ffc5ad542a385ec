// The present thread's slot queue (see present_thread.h). A slot cycles
// current (1) -> queued (2) -> presenting (3) -> free (0) -> current. Every
// field is guarded by the one mutex and every state change broadcasts the
// one condition both sides wait on.
#include "render/gl/thread/present_thread.h"

#include <pthread.h>

#include "render/gl/thread/render_thread.h"

namespace {

// pt_submit moves a slot from current to queued and makes a free one current; the present thread
// makes the other two moves. Between calls exactly one slot is current while the thread runs, so
// with 3 slots at most 2 pictures are waiting or being shown.
enum : int { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

struct Slots {
  PresentThreadConfig config{};
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_t thread;
  int running = 0;
  int stop_requested = 0, started = 0, start_ok = 0;
  int state[4] = {0, 0, 0, 0};
  uint64_t handle[4] = {0, 0, 0, 0};
  uint64_t result[4] = {0, 0, 0, 0};
  int queue[4] = {0, 0, 0, 0};
  int queue_head = 0, queue_count = 0;
  int current = 0;
  PresentThreadStats stats{};
};

Slots P;
bool s_pt_inited = false;

void lock() { pthread_mutex_lock(&P.mutex); }
void unlock() { pthread_mutex_unlock(&P.mutex); }

void* present_main(void*) {
  const int ok = P.config.context(P.config.user, 1);
  lock();
  P.started = 1;
  P.start_ok = ok ? 1 : 0;
  pthread_cond_broadcast(&P.cond);
  // A refused context ends the thread at once. pt_start has been told through start_ok, joins the
  // thread and leaves `running` at 0, so a later start can try again.
  if (!ok) {
    unlock();
    if (P.config.thread_end) P.config.thread_end(P.config.user);
    return nullptr;
  }
  for (;;) {
    while (P.queue_count == 0) {
      // The stop request is looked at only when the queue is empty, which is why pictures
      // submitted before pt_stop are still shown.
      if (P.stop_requested) {
        // These are handles from finished presents that no later pt_submit collected.
        for (int s = 0; s < P.config.slots; ++s) {
          if (P.result[s] && P.config.dispose) P.config.dispose(P.config.user, P.result[s]);
          P.result[s] = 0;
        }
        unlock();
        P.config.context(P.config.user, 0);
        if (P.config.thread_end) P.config.thread_end(P.config.user);
        return nullptr;
      }
      pthread_cond_wait(&P.cond, &P.mutex);
    }
    const int slot = P.queue[P.queue_head];
    P.queue_count -= 1;
    P.state[slot] = kPresenting;
    P.queue_head = (P.queue_head + 1) % 4;
    const uint64_t handle = P.handle[slot];
    P.handle[slot] = 0;
    // The callback runs without the mutex, so the producer can submit while a swap blocks. Until
    // it returns, kPresenting keeps pt_submit from handing this slot out for drawing.
    unlock();
    const uint64_t t0 = rt_now_ns();
    const uint64_t r = P.config.present(P.config.user, slot, handle);
    const uint64_t took = rt_now_ns() - t0;
    lock();
    P.stats.presents += 1;
    P.stats.swap_ns += took;
    if (took > P.stats.swap_ns_max) P.stats.swap_ns_max = took;
    P.result[slot] = r;
    P.state[slot] = kFree;
    pthread_cond_broadcast(&P.cond);
  }
}

}  // namespace

int pt_start(const PresentThreadConfig* config) {
  if (!s_pt_inited) {
    pthread_mutex_init(&P.mutex, nullptr);
    pthread_cond_init(&P.cond, nullptr);
    s_pt_inited = true;
  }
  lock();
  const int running = P.running;
  unlock();
  if (running) return 0;
  if (!config || !config->context || !config->present) return 0;
  if (config->slots < 2 || config->slots > 4) return 0;
  lock();
  P.config = *config;
  // All four entries are reset, whatever the slot count, so nothing from an earlier run is left
  // when the new thread starts reading them.
  for (int s = 0; s < 4; ++s) {
    P.state[s] = kFree;
    P.handle[s] = P.result[s] = 0;
    P.queue[s] = 0;
  }
  P.state[0] = kCurrent;
  P.current = 0;
  P.queue_head = P.queue_count = 0;
  P.stop_requested = P.started = P.start_ok = 0;
  P.stats = PresentThreadStats{};
  P.stats.slots = config->slots;
  unlock();
  if (pthread_create(&P.thread, nullptr, present_main, nullptr) != 0) return 0;
  lock();
  while (!P.started) pthread_cond_wait(&P.cond, &P.mutex);
  const int ok = P.start_ok;
  if (ok) P.running = 1;
  unlock();
  if (!ok) pthread_join(P.thread, nullptr);
  return ok;
}

void pt_stop() {
  if (!s_pt_inited) return;
  lock();
  if (!P.running) {
    unlock();
    return;
  }
  P.stop_requested = 1;
  pthread_cond_broadcast(&P.cond);
  unlock();
  pthread_join(P.thread, nullptr);
  lock();
  P.running = 0;
  unlock();
}

int pt_running() {
  if (!s_pt_inited) return 0;
  lock();
  const int r = P.running;
  unlock();
  return r;
}

int pt_current() {
  if (!s_pt_inited) return -1;
  lock();
  const int c = P.running ? P.current : -1;
  unlock();
  return c;
}

int pt_submit(uint64_t handle, uint64_t* out_result, uint64_t* out_wait_ns) {
  if (out_result) *out_result = 0;
  if (out_wait_ns) *out_wait_ns = 0;
  if (!s_pt_inited) return -1;
  lock();
  if (!P.running) {
    unlock();
    return -1;
  }
  P.stats.submits += 1;
  const int cur = P.current;
  P.handle[cur] = handle;
  P.state[cur] = kQueued;
  // The queue cannot overflow: a slot stands in it at most once, and there are never more than 4
  // slots.
  P.queue[(P.queue_head + P.queue_count) % 4] = cur;
  P.queue_count += 1;
  if (P.queue_count > P.stats.queued_high) P.stats.queued_high = P.queue_count;
  pthread_cond_broadcast(&P.cond);
  const int n = P.config.slots;
  uint64_t t0 = 0;
  bool waited = false;
  int s = -1;
  for (;;) {
    // Searches from the slot after `cur` round to `cur` itself: with 3 slots and cur 1 the order
    // is 2, 0, 1. The slot just queued is included because it may have been shown and freed by the
    // time a wait ends.
    for (int i = 1; i <= n; ++i) {
      const int c = (cur + i) % n;
      if (P.state[c] == kFree) {
        s = c;
        break;
      }
    }
    if (s >= 0) break;
    if (!waited) {
      waited = true;
      t0 = rt_now_ns();
      P.stats.waits += 1;
    }
    pthread_cond_wait(&P.cond, &P.mutex);
  }
  if (waited) {
    const uint64_t w = rt_now_ns() - t0;
    P.stats.wait_ns += w;
    if (out_wait_ns) *out_wait_ns = w;
  }
  P.state[s] = kCurrent;
  P.current = s;
  // Disposal happens with the mutex held, so the dispose callback must not call into this queue:
  // the mutex is not recursive.
  if (out_result)
    *out_result = P.result[s];
  else if (P.result[s] && P.config.dispose)
    P.config.dispose(P.config.user, P.result[s]);
  P.result[s] = 0;
  unlock();
  return s;
}

void pt_drain() {
  if (!s_pt_inited) return;
  lock();
  for (;;) {
    bool presenting = false;
    for (int s = 0; s < P.config.slots && s < 4; ++s)
      if (P.state[s] == kPresenting) presenting = true;
    // A slot being shown has already left queue_count, so the count alone would end the wait while
    // the callback is still running.
    if (P.queue_count == 0 && !presenting) break;
    pthread_cond_wait(&P.cond, &P.mutex);
  }
  unlock();
}

void pt_get_stats(PresentThreadStats* out) {
  if (!out) return;
  if (!s_pt_inited) {
    *out = PresentThreadStats{};
    return;
  }
  lock();
  *out = P.stats;
  unlock();
}
