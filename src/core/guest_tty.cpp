/*
 * Keeps guest console text twice: in a 64 KiB ring that snapshots read back, and in a line buffer
 * printed to stderr at a newline or when full.
 */
#include "core/guest_tty.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t kRingBytes = 65536;
constexpr uint32_t kLineMax = 256;

char s_guest_tty_ring[kRingBytes];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kLineMax + 1];
uint32_t s_guest_tty_line_len = 0;

void print_line() {
  s_guest_tty_line[s_guest_tty_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
  s_guest_tty_line_len = 0;
}

}  // namespace

void psx_guest_tty_putchar(int c) {
  const char ch = static_cast<char>(c);
  // The size is a power of two, so the mask wraps the growing total: character 65536 lands at
  // index 0 again.
  s_guest_tty_ring[s_guest_tty_total & (kRingBytes - 1)] = ch;
  ++s_guest_tty_total;
  if (ch == '\n') {
    print_line();
    return;
  }
  // With 256 characters held, the line is printed early, which keeps the last array place for the
  // terminator.
  if (s_guest_tty_line_len >= kLineMax) print_line();
  if (ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = ch;
}

uint64_t psx_guest_tty_snapshot(char* out, uint64_t size, uint64_t* total) {
  if (total) *total = s_guest_tty_total;
  const uint64_t n = std::min({size, kRingBytes, s_guest_tty_total});
  if (out)
    for (uint64_t i = 0; i < n; ++i)
      out[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & (kRingBytes - 1)];
  return n;
}

void psx_guest_tty_reset() {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}
