#pragma once
// SHA-256 (FIPS 180-4): incremental, one-shot and streaming-file forms.

#include <cstdint>
#include <filesystem>

struct PsxSha256Context {
  uint32_t state[8];
  uint64_t total_len;    // message bytes seen so far
  uint8_t block[64];
  uint64_t block_len;    // bytes buffered in `block`
};

enum PsxFileHashResult : int {
  PSX_FILE_HASH_OK = 0,
  PSX_FILE_HASH_OPEN_FAILED = 1,
  PSX_FILE_HASH_READ_FAILED = 2,
};

void psx_sha256_init(PsxSha256Context* ctx);
void psx_sha256_update(PsxSha256Context* ctx, const void* data, uint64_t length);
void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

// The block step over whole 64-byte blocks: the portable one, the one on
// the CPU's SHA instructions and the portable one built for BMI2 (false, and
// nothing done, on a CPU without them), and libcrypto's. Updates use the SHA
// instructions where the CPU has them, else libcrypto's (its vector code is
// the faster one without them); all give the same state.
void psx_sha256_blocks_portable(uint32_t state[8], const uint8_t* data, uint64_t blocks);
bool psx_sha256_blocks_accelerated(uint32_t state[8], const uint8_t* data, uint64_t blocks);
bool psx_sha256_blocks_bmi2(uint32_t state[8], const uint8_t* data, uint64_t blocks);
void psx_sha256_blocks_libcrypto(uint32_t state[8], const uint8_t* data, uint64_t blocks);

// Streams the file in 1 MiB pieces; `out` is written only on success. A name
// that is not a regular file (a folder, a FIFO, a device) fails to open.
PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]);

// Placeholders of a checkpoint facility that nothing calls.
int tas_checkpoint_start();
void tas_checkpoint_on_frame();
