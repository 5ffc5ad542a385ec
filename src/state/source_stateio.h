#pragma once
// Tool-assisted state sets: at chosen returns of a route run, a machine
// snapshot, the memory cards and a manifest ("psx-tas-stateio-v3") binding
// the snapshot to everything that must match for an exact resume (the
// runtime executable, the input route, the environment configuration, the
// cards, the RAM contents). The identities are SHA-256 digests a resuming
// run computes again and compares.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

// Called at every return of the route run; saves when PSX_TAS_SAVE_STATE_AT
// names this return (or a deferred request waits).
void tas_stateio_save(CPUState* cpu, uint32_t return_number, uint64_t cycle);
// Forgets a deferred request (tests).
void tas_stateio_reset_for_tests();

// Writes the lower-case hexadecimal SHA-256 of the file (64 digits and a NUL)
// into `out` (at least 65 bytes) and returns non-zero. Returns 0 with an empty
// text when `out` is null, the path is null or empty, or the file cannot be
// read (only regular files are read).
int source_stateio_file_sha256(const char* path, char* out);
// The running executable's digest (computed once).
int source_stateio_exe_sha256(char* out);
// The same for the input-route file named by PSX_INPUT_ROUTE_FILE; computed
// once and cached. 0 when the variable is unset or empty or the file cannot be
// hashed.
int source_stateio_route_sha256(char* out);
// "content:<sha256>:<size>" of a file; 1 when it fits into `capacity`.
int source_stateio_content_binding(const char* path, char* out, std::size_t capacity);
// The configuration digest over the machine-relevant PSX_ variables: the
// current form, the legacy form (files by path), and the SPU key-off forms.
int source_stateio_config_digest_hex(char* out);
int source_stateio_config_digest_legacy_hex(char* out);
int source_stateio_config_digest_spu_keyoff_legacy_hex(char* out, int legacy_clock);
// 1 when the text is one of the accepted forms (kind 0 current, 1 legacy
// clock, 2 key-off, 3 key-off with legacy clock).
int source_stateio_config_digest_accepts(const char* digest, int* kind);
