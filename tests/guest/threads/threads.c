/* Guest threads: the program plays the guest kernel's part (a thread table
   at 0x110/0x114, the process control block at 0x108) and switches between
   a main thread and worker threads with ChangeThread. It must pass both with
   switches through the scheduler and with host fibers.

   Without THREADS_MANY: one worker that counts and switches back three
   times, then returns (the run-time goes back to the main thread); main
   checks the counts, its own locals across the switches, a ChangeThread to
   itself, and that EnterCriticalSection returns 1 and then 0.

   With THREADS_MANY: 33 workers, each switched to once; each switches back
   at once. 32 fiber slots hold the main thread and 31 workers, so the 33rd
   worker needs one more slot than there is. */
#include <stdint.h>

void change_thread(uint32_t tcb);
int enter_critical_section(void);
void exit_critical_section(void);

#ifdef THREADS_MANY
#define WORKERS 33
#else
#define WORKERS 1
#endif
#define TCB_WORDS 48 /* 192 bytes */
#define STACK_WORDS 256

static uint32_t tcbs[WORKERS + 1][TCB_WORDS];
static uint32_t stacks[WORKERS][STACK_WORDS];
static uint32_t pcb_current;
static volatile uint32_t counter;
static volatile uint32_t steps;
static volatile uint32_t worker_ran[WORKERS];

#define KWORD(a) (*(volatile uint32_t *)(a))

static uint32_t tcb_addr(int i) { return (uint32_t)(uintptr_t)tcbs[i]; }

#ifdef THREADS_MANY
static void worker(void) {
  for (;;) {
    for (int i = 0; i < WORKERS; ++i)
      if (KWORD(&pcb_current) == tcb_addr(i + 1)) worker_ran[i] = 1;
    change_thread(tcb_addr(0));
  }
}
#else
static void worker(void) {
  for (int i = 0; i < 3; ++i) {
    counter += 10;
    steps++;
    change_thread(tcb_addr(0));
  }
  counter += 1000;
  /* Returning ends the thread's top-level code. */
}
#endif

static void make_tcb(int i, void (*entry)(void), uint32_t *stack_top) {
  for (int k = 0; k < TCB_WORDS; ++k) tcbs[i][k] = 0;
  tcbs[i][0] = 0x4000;                               /* active */
  tcbs[i][(8 + 4 * 29) / 4] = (uint32_t)(uintptr_t)stack_top; /* sp */
  tcbs[i][136 / 4] = (uint32_t)(uintptr_t)entry;     /* resume PC */
  tcbs[i][148 / 4] = 0x404;                          /* SR, saved pushed */
}

int main(void) {
  for (int k = 0; k < TCB_WORDS; ++k) tcbs[0][k] = 0;
  tcbs[0][0] = 0x4000;
  for (int i = 0; i < WORKERS; ++i) make_tcb(i + 1, worker, &stacks[i][STACK_WORDS - 4]);
  pcb_current = tcb_addr(0);
  KWORD(0x80000108) = (uint32_t)(uintptr_t)&pcb_current;
  KWORD(0x80000110) = tcb_addr(0);
  KWORD(0x80000114) = (WORKERS + 1) * 192;

#ifdef THREADS_MANY
  for (int i = 0; i < WORKERS; ++i) {
    change_thread(tcb_addr(i + 1));
    if (!worker_ran[i]) return 10 + i;
    if (pcb_current != tcb_addr(0)) return 100;
  }
  return 0;
#else
  exit_critical_section();
  if (enter_critical_section() != 1) return 1;
  if (enter_critical_section() != 0) return 2;

  uint32_t local = 0x1234;
  change_thread(tcb_addr(0)); /* the running thread: nothing happens */
  if (pcb_current != tcb_addr(0)) return 3;
  for (int i = 0; i < 3; ++i) {
    change_thread(tcb_addr(1));
    local += 7;
    if (counter != 10u * (i + 1) || steps != (uint32_t)(i + 1)) return 4;
    if (pcb_current != tcb_addr(0)) return 5;
  }
  change_thread(tcb_addr(1)); /* the worker finishes */
  if (counter != 1030 || steps != 3) return 6;
  if (pcb_current != tcb_addr(0)) return 7;
  if (local != 0x1234 + 21) return 8;
  return 0;
#endif
}
