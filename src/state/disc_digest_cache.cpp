#include "state/disc_digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/atomic_write.h"
#include "base/hex.h"
#include "base/bounded_file.h"
#include "core/psx_sha256.h"
#include "disc/cue_sheet.h"

namespace {

// Pieces of 64 KB: every 4 KB of a fresh buffer costs a page fault, and a
// few more reads cost less.
constexpr std::size_t kPiece = 64u * 1024u;
constexpr std::size_t kQuickBytes = 65536;
constexpr std::size_t kCacheLineMax = 1151;
// The cache is our own file, but it lies in the player's data folder, so it
// is read with a bound. Lines are only appended; once the file would grow
// past the bound it is rewritten with the newest line of each file alone.
constexpr psx::BoundedFileKind kCacheFile{"disc digest cache", 16u * 1024u * 1024u};

std::mutex s_path_mutex;
std::string s_cache_path;
std::atomic<int> s_cancel{0};

// Opens a file for reading without blocking and checks that it is a regular
// file; -1 otherwise.
int open_regular(const char* path, struct stat* st) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_full(int fd, uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The whole file in pieces, the cancel flag checked before each.
bool sha256_file(const char* path, uint8_t out[32]) {
  struct stat st {};
  const int fd = open_regular(path, &st);
  if (fd < 0) return false;
  // Only the bytes a read returned are hashed: no zero fill.
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  bool ok = true;
  for (;;) {
    if (s_cancel.load(std::memory_order_relaxed)) {
      ok = false;
      break;
    }
    const ssize_t r = ::read(fd, piece.get(), kPiece);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    psx_sha256_update(&ctx, piece.get(), static_cast<uint64_t>(r));
  }
  if (::close(fd) != 0) ok = false;
  if (s_cancel.load(std::memory_order_relaxed)) ok = false;
  if (ok) psx_sha256_final(&ctx, out);
  return ok;
}

bool quick_key(const char* path, uint64_t* size, int64_t* mtime, std::string* key) {
  struct stat st {};
  const int fd = open_regular(path, &st);
  if (fd < 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtime);
  std::vector<uint8_t> buf(kQuickBytes);
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  const std::size_t head = *size < kQuickBytes ? static_cast<std::size_t>(*size) : kQuickBytes;
  bool ok = read_full(fd, buf.data(), head);
  if (ok) psx_sha256_update(&ctx, buf.data(), head);
  if (ok && *size > kQuickBytes) {
    ok = ::lseek(fd, static_cast<off_t>(*size - kQuickBytes), SEEK_SET) >= 0 &&
         read_full(fd, buf.data(), kQuickBytes);
    if (ok) psx_sha256_update(&ctx, buf.data(), kQuickBytes);
  }
  ::close(fd);
  if (!ok) return false;
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  *key = disc_digest_hex(digest, 8);
  return true;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One cache line: "<size>\t<mtime>\t<key>\t<SHA-256 hex>\t<path>", each field
// exactly that (sscanf's "\t" would match no tab at all, and its numbers take
// signs and spaces), so a damaged line is dropped rather than read as
// another file's. Returns where the digest starts, or npos.
std::size_t parse_line(const std::string& line, uint64_t* size, int64_t* mtime, std::string* key) {
  constexpr std::size_t npos = std::string::npos;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const auto field_end = [&](const char* from) {
    const void* tab = std::memchr(from, '\t', static_cast<std::size_t>(end - from));
    return tab ? static_cast<const char*>(tab) : end;
  };
  const auto digits = [](const char* a, const char* b) {
    if (a == b) return false;
    for (; a != b; ++a)
      if (*a < '0' || *a > '9') return false;
    return true;
  };
  const char* p = begin;
  const char* e = field_end(p);
  if (e == end || !digits(p, e) || std::from_chars(p, e, *size).ptr != e) return npos;
  p = e + 1;
  e = field_end(p);
  if (e == end || !digits(p + (p != e && *p == '-'), e) || std::from_chars(p, e, *mtime).ptr != e) return npos;
  p = e + 1;
  e = field_end(p);
  if (e == end || e == p || e - p > 16) return npos;
  for (const char* c = p; c != e; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return npos;
  key->assign(p, e);
  const std::size_t at = static_cast<std::size_t>(e + 1 - begin);
  if (line.size() < at + 66 || line[at + 64] != '\t') return npos;
  for (std::size_t i = 0; i < 64; ++i)
    if (!hex_digit(line[at + i])) return npos;
  return at;
}

// Parses one cache line; true with the digest when it names this file.
bool line_matches(const std::string& line, uint64_t size, int64_t mtime, const std::string& key,
                  const std::string& path, uint8_t out[32]) {
  uint64_t s = 0;
  int64_t t = 0;
  std::string k;
  const std::size_t at = parse_line(line, &s, &t, &k);
  if (at == std::string::npos) return false;
  if (s != size || t != mtime || key != k || line.compare(at + 65, std::string::npos, path) != 0) return false;
  for (int i = 0; i < 32; ++i)
    out[i] = static_cast<uint8_t>(hex_value(line[at + 2 * i]) << 4 | hex_value(line[at + 2 * i + 1]));
  return true;
}

// The lines of the cache text, each without its line end.
template <typename Fn>
void for_each_line(const std::string& text, Fn&& fn) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    fn(line);
  }
}

// The path a well-formed cache line names ("" for any other line).
std::string line_path(const std::string& line) {
  uint64_t s = 0;
  int64_t t = 0;
  std::string k;
  if (line.size() > kCacheLineMax) return {};
  const std::size_t at = parse_line(line, &s, &t, &k);
  return at == std::string::npos ? std::string() : line.substr(at + 65);
}

// Rewrites the cache with the newest well-formed line of each file (in the
// order of their newest lines) and then `extra`, dropping the oldest files
// while the result would fill more than half the bound. Only the last
// kCacheFile.max_bytes of an oversized file are looked at (that is where the
// newest lines are). Written atomically; false when it cannot be.
bool cache_compact(const std::string& cache, const std::string& extra) {
  const int fd = ::open(cache.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  std::string text;
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = size > kCacheFile.max_bytes ? size - kCacheFile.max_bytes : 0;
    text.resize(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t r = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    text.resize(got);
    // A cut at the front leaves a partial first line.
    if (from > 0) {
      const std::size_t nl = text.find('\n');
      text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
  } else if (errno != ENOENT) {
    return false;
  }
  // Every well-formed line, and for each file the index of its newest.
  std::vector<std::string> lines;
  std::unordered_map<std::string, std::size_t> newest;
  for_each_line(text, [&](const std::string& line) {
    std::string path = line_path(line);
    if (path.empty()) return;
    newest[std::move(path)] = lines.size();
    lines.push_back(line);
  });
  std::vector<std::size_t> keep;  // oldest first
  std::size_t total = extra.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (newest[line_path(lines[i])] == i) {
      keep.push_back(i);
      total += lines[i].size() + 1;
    }
  std::size_t drop = 0;
  while (drop < keep.size() && total > kCacheFile.max_bytes / 2) total -= lines[keep[drop++]].size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t k = drop; k < keep.size(); ++k) out += lines[keep[k]] + "\n";
  out += extra;
  return psx::atomic_write_file(cache, out, nullptr);
}

bool cache_lookup(const std::string& cache, uint64_t size, int64_t mtime, const std::string& key,
                  const std::string& path, uint8_t out[32]) {
  std::string text, error;
  uint64_t cache_size = 0;
  // A cache past its bound is made small again, then read.
  if (psx::check_bounded_file(cache, psx::BoundedFileKind{kCacheFile.what, ~0ull}, &cache_size, nullptr) &&
      cache_size > kCacheFile.max_bytes && !cache_compact(cache, std::string()))
    return false;
  if (!psx::read_bounded_file(cache, kCacheFile, &text, &error)) return false;
  bool found = false;
  for_each_line(text, [&](const std::string& line) {
    if (line.size() > kCacheLineMax) return;
    uint8_t digest[32];
    if (line_matches(line, size, mtime, key, path, digest)) {
      std::memcpy(out, digest, 32);
      found = true;  // later lines override earlier ones
    }
  });
  return found;
}

void cache_append(const std::string& cache, uint64_t size, int64_t mtime, const std::string& key,
                  const std::string& path, const uint8_t digest[32]) {
  // A path with a line break would break the line format; such a file is
  // simply not cached.
  if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos) return;
  char head[96];
  std::snprintf(head, sizeof head, "%llu\t%lld\t%s\t", static_cast<unsigned long long>(size),
                static_cast<long long>(mtime), key.c_str());
  const std::string line = std::string(head) + disc_digest_hex(digest, 32) + "\t" + path + "\n";
  // Never waits on a FIFO planted under the name, never follows a link, and
  // appends only to a regular file.
  const int fd =
      ::open(cache.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  if (static_cast<uint64_t>(st.st_size) + line.size() > kCacheFile.max_bytes) {
    ::close(fd);
    cache_compact(cache, line);
    return;
  }
  // One write, so lines of two appenders never interleave.
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

bool ends_with_cue(const std::string& path) {
  if (path.size() <= 3) return false;
  const std::string tail = path.substr(path.size() - 4);
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'c' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'u' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 'e';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

bool starts_with_nocase(const char* s, const char* word) {
  for (; *word; ++s, ++word)
    if (std::toupper(static_cast<unsigned char>(*s)) != *word) return false;
  return true;
}

}  // namespace

void disc_digest_cache_set_path(const char* path) {
  std::lock_guard<std::mutex> lock(s_path_mutex);
  s_cache_path = path ? path : "";
}

std::string disc_digest_cache_path() {
  std::lock_guard<std::mutex> lock(s_path_mutex);
  return s_cache_path;
}

int disc_digest_cache_cancel(int cancel) {
  s_cancel.store(cancel ? 1 : 0);
  return cancel ? 1 : 0;
}

int disc_digest_cache_cancelled() { return s_cancel.load(); }

bool disc_digest_cache_compact() {
  const std::string cache = disc_digest_cache_path();
  return !cache.empty() && cache_compact(cache, std::string());
}

bool disc_digest_full_sha256(const char* path, uint8_t out[32]) {
  if (!path || !*path || !out) return false;
  return sha256_file(path, out);
}

bool disc_digest_cache_sha256(const char* path, uint8_t out[32]) {
  if (!path || !*path || !out) return false;
  const std::string cache = disc_digest_cache_path();
  if (cache.empty()) return sha256_file(path, out);
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string key;
  if (!quick_key(path, &size, &mtime, &key)) return false;
  if (cache_lookup(cache, size, mtime, key, path, out)) return true;
  if (!sha256_file(path, out)) return false;
  cache_append(cache, size, mtime, key, path, out);
  return true;
}

const char* disc_digest_path(const char* path, uint8_t* kind, uint8_t digest[32], bool use_cache) {
  if (!path || !*path) return "no disc is mounted";
  const auto hash = [use_cache](const char* p, uint8_t out[32]) {
    return use_cache ? disc_digest_cache_sha256(p, out) : disc_digest_full_sha256(p, out);
  };
  uint8_t sheet_digest[32];
  if (!hash(path, sheet_digest)) return "cannot read the disc image";
  const std::string sheet_path = path;
  if (!ends_with_cue(sheet_path)) {
    if (kind) *kind = 2;
    if (digest) std::memcpy(digest, sheet_digest, 32);
    return nullptr;
  }
  std::string text, error;
  if (!psx::read_bounded_file(sheet_path, psx::kCueSheetFile, &text, &error)) return "cannot read the cue sheet";
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  const std::string sheet_hex = disc_digest_hex(sheet_digest, 32);
  psx_sha256_update(&ctx, sheet_hex.data(), sheet_hex.size());
  std::size_t pos = 0;
  if (text.size() >= 3 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
      static_cast<uint8_t>(text[2]) == 0xBF)
    pos = 3;
  const std::size_t slash = sheet_path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string(".") : sheet_path.substr(0, slash + 1);
  int tracks = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    const char* s = line.c_str() + i;
    if (!starts_with_nocase(s, "FILE")) continue;
    const char after = s[4];
    if (std::isalnum(static_cast<unsigned char>(after)) || after == '_') continue;  // FILENAME and the like
    // FILE, blanks, "name", blanks, BINARY, blanks only.
    const char* p = s + 4;
    const char* bad = "cue FILE line is not a quoted BINARY track";
    if (!is_space(*p)) return bad;
    while (is_space(*p)) ++p;
    if (*p != '"') return bad;
    const char* name = ++p;
    while (*p && *p != '"') ++p;
    if (*p != '"') return bad;
    const std::size_t name_len = static_cast<std::size_t>(p - name);
    if (name_len == 0 || name_len > 4095) return bad;
    ++p;
    if (!is_space(*p)) return bad;
    while (is_space(*p)) ++p;
    if (!starts_with_nocase(p, "BINARY")) return bad;
    p += 6;
    while (is_space(*p)) ++p;
    if (*p != '\0') return bad;
    // The track is the file the disc reader mounts: the same resolver
    // (letter case, '\\' separators, absolute names).
    const std::string track =
        KestralonV4::resolve_cue_relative_file(folder, std::string(name, name_len)).string();
    if (track.size() >= 4096) return "cue track path too long";
    uint8_t track_digest[32];
    if (!hash(track.c_str(), track_digest)) return "cannot read a cue track";
    const std::string track_hex = "\n" + disc_digest_hex(track_digest, 32);
    psx_sha256_update(&ctx, track_hex.data(), track_hex.size());
    ++tracks;
  }
  if (tracks == 0) return "cue sheet has no tracks";
  uint8_t result[32];
  psx_sha256_final(&ctx, result);
  if (kind) *kind = 1;
  if (digest) std::memcpy(digest, result, 32);
  return nullptr;
}

std::string disc_digest_hex(const uint8_t* bytes, std::size_t n) {
  return psx::hex_string(bytes, n);
}
