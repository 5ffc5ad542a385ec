#pragma once
// The guest stack-use profile of the host frame, as the run report and the
// debug server read it.

// Writes the profile as one JSON object; its length (0: no profile).
int stack_profile_json(char* buf, int size);
