#pragma once
// Resident packs: data packs kept prepared in memory across runs, their
// registry's status and the ring of their read events, as the debug server
// reports them.

#include <cstddef>
#include <cstdint>

// The status array (one object per registered pack, "[]" for none): 1 when
// the text and its NUL fit into `size` bytes (then copied), else 0 with the
// buffer untouched.
int psx_resident_status_json(char* out, size_t size);
// The event report object {"total","capacity","entries"} for the events of
// frames frame_lo..frame_hi (a negative frame_hi: no upper bound), at most
// `count` of them: 1 or 0 as above.
int psx_resident_events_json(char* out, size_t size, uint64_t frame_lo, int64_t frame_hi, int count);
