// Fuzz target: any bytes as "disc_digests.tsv". A file is looked up in it
// (and appended when it misses), then the cache is compacted: what is left
// must be whole lines, one per file, and a second look must give the first
// look's digest or the file's own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/bounded_file.h"
#include "fuzz/fuzz_scratch.h"
#include "state/disc_digest_cache.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::string text;
  psx::read_bounded_file(path, psx::BoundedFileKind{"cache", 64u << 20}, &text, nullptr);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz_scratch::folder();
  static const bool ready = [&] {
    fuzz_scratch::write_file(dir / "game.iso", "a disc image", 12);
    return true;
  }();
  (void)ready;
  const std::filesystem::path cache = dir / "disc_digests.tsv";
  if (!fuzz_scratch::write_file(cache, data, size)) abort();
  disc_digest_cache_set_path(cache.c_str());
  uint8_t first[32], again[32];
  const std::string image = (dir / "game.iso").string();
  // A line of the input may name the file with another digest: the cache is
  // trusted for it, so the two looks are compared with each other.
  if (!disc_digest_cache_sha256(image.c_str(), first)) abort();
  if (!disc_digest_cache_compact()) abort();
  const std::string text = read_all(cache);
  std::set<std::string> paths;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) abort();  // every kept line is whole
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    size_t tab = 0;
    for (int field = 0; field < 4 && tab != std::string::npos; ++field) tab = line.find('\t', tab ? tab + 1 : 0);
    if (tab == std::string::npos || !paths.insert(line.substr(tab + 1)).second) abort();
  }
  uint8_t own[32];
  if (!disc_digest_cache_sha256(image.c_str(), again) || !disc_digest_full_sha256(image.c_str(), own)) abort();
  if (std::memcmp(first, again, 32) != 0 && std::memcmp(own, again, 32) != 0) abort();
  disc_digest_cache_set_path(nullptr);
  return 0;
}
