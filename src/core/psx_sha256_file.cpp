#include <cstdint>
#include <fstream>
#include <memory>

#include "base/bounded_file.h"
#include "core/psx_sha256.h"

PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]) {
  constexpr std::size_t kChunk = 1u << 20;
  // Neither buffer is read before the stream or the read fills it: no zero
  // fill (the stream hands large reads past its buffer, whose pages then
  // stay untouched).
  auto stream_buf = std::make_unique_for_overwrite<char[]>(kChunk);
  // Only a regular file is hashed: a FIFO or a device would block or never end.
  static constexpr psx::BoundedFileKind kAnyRegularFile{"hashed file", UINT64_MAX};
  if (!psx::check_bounded_file(path, kAnyRegularFile, nullptr, nullptr)) return PSX_FILE_HASH_OPEN_FAILED;
  std::ifstream in;
  in.rdbuf()->pubsetbuf(stream_buf.get(), kChunk);
  in.open(path, std::ios::binary);
  if (!in.is_open()) return PSX_FILE_HASH_OPEN_FAILED;
  in.seekg(0, std::ios::beg);
  if (!in) return PSX_FILE_HASH_READ_FAILED;

  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  for (;;) {
    in.read(chunk.get(), kChunk);
    std::streamsize got = in.gcount();
    if (got > 0) psx_sha256_update(&ctx, chunk.get(), static_cast<uint64_t>(got));
    if (!in) break;
  }
  // Stopping for any reason other than the end of the file is a read failure.
  if (in.bad() || !in.eof()) return PSX_FILE_HASH_READ_FAILED;
  psx_sha256_final(&ctx, out);
  return PSX_FILE_HASH_OK;
}
