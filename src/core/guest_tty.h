#pragma once
// The guest TTY: a ring of the text the guest writes to its console; each
// completed line is also printed as "tty: <line>".

#include <cstdint>

void psx_guest_tty_putchar(int c);
// Characters available: n = min(size, 65536, total). With a buffer, the last
// n characters in writing order are copied into it.
uint64_t psx_guest_tty_snapshot(char* out, uint64_t size, uint64_t* total);
void psx_guest_tty_reset();
