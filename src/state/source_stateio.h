#pragma once
// Digests that tie a tool-assisted state to the files it was made with.

// Writes the lower-case hexadecimal SHA-256 of the file (64 digits and a NUL)
// into `out` (at least 65 bytes) and returns non-zero. Returns 0 with an empty
// text when `out` is null, the path is null or empty, or the file cannot be read.
int source_stateio_file_sha256(const char* path, char* out);
// The same for the input-route file named by PSX_INPUT_ROUTE_FILE; computed
// once and cached. 0 when the variable is unset or empty or the file cannot be
// hashed.
int source_stateio_route_sha256(char* out);
