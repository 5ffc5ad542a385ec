#pragma once
// The netplay boot barrier: holds the host until the netplay driver admits
// the next tick.

// `input_override` is the port-1 pad word forced for this frame (-1 none).
// Called only while a match is active; returns when the tick is admitted.
void netplay_barrier_admit(int input_override);
