#pragma once
// Validated bulk writes of guest main RAM for the write_bulk command.

// Checks and decodes the request's "addr" and "hex" values, then stores the
// bytes through the guest bus; null on success, else a fixed message (and
// nothing was written).
const char* debug_bulk_write(const char* request);
