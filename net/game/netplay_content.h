#pragma once
// Content agreement of a match: before the first tick is admitted every peer
// proves that it holds the same 256-bit content identity (the build, the
// mod plan, the options and the timing) as every other occupied seat. The
// identity travels in four pieces as RB_SYNC messages of kind 4.

#include <cstdint>

// The build's identity digest (64 hexadecimal digits), set once by program
// entry; different builds carry different ones.
void psx_netplay_set_build_identity(const char* hex64);
// Offers one received RB_SYNC message: 1 when it was a content piece
// (consumed), 0 when it belongs to the caller.
int psx_netplay_content_note(uint32_t magic, uint32_t word_a, uint32_t word_b, uint32_t sender_mask,
                             uint8_t sender_slot, uint8_t kind, uint8_t piece);
// The identity of the running match as 64 lower-case hex digits (empty
// without one).
const char* psx_netplay_content_identity();
// 1 once a peer was found to hold other content: the match cannot advance
// and its caller ends it with that reason.
int psx_netplay_content_mismatch();
