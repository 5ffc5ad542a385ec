#pragma once
// The code-emit profile. Nothing is sampled in this system: the profile is a
// fixed object with no frames.

// Writes at most size bytes of the profile; its length (133).
int ce_profile_json(char* buf, int size);
