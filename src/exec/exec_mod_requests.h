#pragma once
// What mod plugins may request of guest code execution for a session:
// precise geometry with its CPU-mode and culling flags, and the corrections
// the session asks of it.

// on != 0 records a mod request for precise geometry with the two flags; 0
// clears the request and both flags.
void pgxp_mod_request(int on, int cpu_mode, int culling);
// Whether a mod requested precise geometry (and its flags).
int pgxp_mod_requested(int* cpu_mode, int* culling);
// The session requests geometry correction and perspective-correct texturing.
void psx_pgxp_session_request_corrections(int geometry, int texture);
void psx_pgxp_session_corrections(int* geometry, int* texture);
