/* LeakSanitizer over a dynamic TLS block that starts 16 bytes past a page
 * boundary: the check scripts/asan-demo.sh runs before its own runs.
 *
 *   cc -shared -fPIC -DLSAN_DYNAMIC_TLS_LIBRARY -o libdynamic_tls.so lsan_dynamic_tls.c
 *   cc -fsanitize=address -O0 -g -o dynamic_tls lsan_dynamic_tls.c -ldl
 *   dynamic_tls ./libdynamic_tls.so kept|dropped
 *
 * The sanitizer runtime of GCC 12 watches __tls_get_addr to learn where each
 * thread's dynamic TLS blocks are (intercept_tls_get_addr, on by default under
 * AddressSanitizer). A block that starts 16 bytes past a page it takes for the
 * layout of an older glibc and reads the 16 bytes before it as that layout's
 * header (size, start). Debian 12's glibc allocates the block with malloc, so
 * those bytes are AddressSanitizer's own chunk header: the "start"
 * is the allocation's stack id, a small number, and LeakSanitizer's tracer
 * faults scanning there at exit ("Tracer caught signal 11: addr=0x2c60"),
 * ending the process with its fatal error and no leak check. A malloc block
 * lands there by chance, so a large program meets it in one run of many.
 *
 * The program places its library's block there on purpose: it takes blocks
 * of the block's size until the next one starts 16 bytes past a page, then
 * reads the library's TLS for the first time. "kept" stores the only pointer
 * to a 100-byte block in the library's TLS (no leak: LeakSanitizer must still
 * find it through the thread's TLS); "dropped" forgets that pointer (one
 * 100-byte leak that must be reported). Status 3 when the block could not be
 * placed (the allocator hands out blocks in another order). */
#ifdef LSAN_DYNAMIC_TLS_LIBRARY

/* 32 bytes of TLS, general dynamic model: the block is malloc'd at the first
 * __tls_get_addr of each thread. */
__thread void *tls_kept;
__thread void *tls_more[2];

void *tls_block(void) { return &tls_kept; }
void tls_keep(void *p) { tls_kept = p; }

#else

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlockBytes = 32, kTries = 100000 };

/* Every block taken while steering stays reachable from here. */
static void *s_taken[kTries];

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[2], "kept") != 0 && strcmp(argv[2], "dropped") != 0)) {
    fprintf(stderr, "usage: %s LIBRARY kept|dropped\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  void *(*block)(void) = (void *(*)(void))dlsym(library, "tls_block");
  void (*keep)(void *) = (void (*)(void *))dlsym(library, "tls_keep");
  if (!block || !keep) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return 2;
  }
  int n = 0;
  s_taken[n++] = malloc(kBlockBytes);
  s_taken[n++] = malloc(kBlockBytes);
  while (n < kTries) {
    const uintptr_t step = (uintptr_t)s_taken[n - 1] - (uintptr_t)s_taken[n - 2];
    if (((uintptr_t)s_taken[n - 1] + step) % 4096 == 16) break;
    s_taken[n++] = malloc(kBlockBytes);
  }
  const uintptr_t at = (uintptr_t)block();
  if (at % 4096 != 16) {
    fprintf(stderr, "the dynamic TLS block is at %p, not 16 bytes past a page\n", (void *)at);
    return 3;
  }
  void *p = malloc(100);
  if (strcmp(argv[2], "kept") == 0) keep(p);
  p = NULL;
  fprintf(stderr, "dynamic TLS block at %p (16 bytes past a page), the 100-byte block %s\n", (void *)at,
          argv[2]);
  return 0;
}

#endif
