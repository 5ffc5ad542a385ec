#pragma once
// The debug server's input route player, as the rest of the program sees it.

// 1 once the loaded input route has been played to its end.
int debug_server_input_route_consumed();

#include <cstdint>
#include <cstdio>

// Writes the debug server's record of guest writes to the watched RAM
// addresses (an input-route observation's "ram-writes.jsonl").
void debug_server_dump_watched_writes(std::FILE* stream, const uint32_t* addresses, uint32_t count);
