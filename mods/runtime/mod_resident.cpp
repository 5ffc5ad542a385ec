// Resident packs: build from the effective disc, the ".pack" cache, the
// registry, the queries, the read-event ring, the JSON reports and the CD
// feed. A cache file is outside input: it is read only when its size lies in
// bounds, every table size is checked against the file's size before
// anything is allocated, and every digest (tables and blobs) must match.
#include "mods/runtime/mod_resident.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "base/hex.h"
#include "cdrom/cdrom.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_sha256.h"
#include "gpu/dma_media_jobs.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_services.h"

namespace fs = std::filesystem;

// One set of disc files plus the blobs derived from them. File and derived records refer to their
// bytes by index into blobs, so identical content is stored once. The bytes sit in one of two
// layouts, chosen by single, and blob_bytes hides the difference from the query functions.
struct PSXResidentPack {
  // The member order is relied on: build and the loader fill this struct by position, and publish
  // writes the fields in the same order. size is the file's true length, padded the length with
  // whole sectors, stock is 1 when the spec's hash matched, and blob indexes blobs.
  struct FileRec {
    uint32_t lba = 0, size = 0, padded = 0, stock = 0, blob = 0;
  };
  // file is an index into files, and kind and tag are stored as the derive callback gave them.
  struct DerivedRec {
    uint32_t file = 0, kind = 0;
    uint8_t tag[16] = {};
    uint32_t blob = 0;
  };
  // offset counts from the start of the logical data area, not from the start of the cache file.
  struct Blob {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint8_t sha256[32] = {};
  };
  std::vector<FileRec> files;
  std::vector<DerivedRec> derived;
  std::vector<Blob> blobs;
  std::vector<std::vector<uint8_t>> buffers;  // a built pack: one buffer per blob
  std::vector<uint8_t> data;                  // a loaded pack: the whole data area
  // True for a pack read from the cache, whose bytes are in data; false for a built one, whose
  // bytes are in buffers. The other container stays empty.
  bool single = false;
  uint64_t end = 0;  // the logical data area's size
  // Indices into files, ordered by start sector, for the binary search in psx_resident_find_lba.
  // It is not written to the cache, so index_lba must run on a new pack before lookups work.
  std::vector<uint32_t> by_lba;
  uint32_t modified = 0;

  // The pointer belongs to the pack and dies with it. On a pack still being built it survives
  // later add_blob calls, because growing buffers moves the inner vectors without moving their
  // heap storage.
  const uint8_t* blob_bytes(uint32_t b) const {
    if (b >= blobs.size()) return nullptr;
    return single ? data.data() + blobs[b].offset : buffers[b].data();
  }
};

// The state of one build, handed to the derive callback so that psx_resident_emit can add to the
// pack. It does not own the pack, and it lives on build's stack, so a callback must not keep the
// pointer.
struct PSXResidentSink {
  PSXResidentPack* pack = nullptr;
  // Maps a content digest to its blob index; equal digests are taken as equal content.
  std::map<std::array<uint8_t, 32>, uint32_t> dedup;
  uint32_t file_count = 0;
  std::string error;
};

namespace {

// Applied when a pack is built and again when one is loaded. It also keeps a blob's size within
// the 32 bits it is stored in.
constexpr uint64_t kMaxPackBytes = 2147483648ull;
constexpr uint32_t kMaxDiscFile = 737280000u;
constexpr size_t kEventCapacity = 8192;
const char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};

// The outcome of the latest prepare for one title and format, kept after a failure too so that the
// status report can show the error. It owns the pack whose raw pointer callers hold.
struct Record {
  std::string title, format, state, error, path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};
// The records are held by pointer so that a Record's address stays the same when the list grows.
std::vector<std::unique_ptr<Record>>& records() {
  static std::vector<std::unique_ptr<Record>> list;
  return list;
}

struct Event {
  uint64_t seq = 0, frame = 0, cycle = 0;
  const char* op = "?";
  int32_t file = 0;
  uint32_t lba = 0, bytes = 0, served = 0;
};
// A ring indexed by sequence number modulo the capacity: with 8192 slots, event 8194 overwrites
// slot 2. g_event_total counts every event recorded, not those still held.
Event g_events[kEventCapacity];
uint64_t g_event_total = 0;

void sha256_of(const void* data, uint64_t size, uint8_t out[32]) { psx_sha256_compute(data, size, out); }

// Reads little-endian byte by byte, so neither alignment nor the host's byte order matters: the
// bytes 01 08 00 00 give 2049.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
  put32(v, static_cast<uint32_t>(x));
  put32(v, static_cast<uint32_t>(x >> 32));
}

// The sort is stable, so files with the same start sector stay in spec order. A file without an
// expected hash is never marked stock and therefore counts as modified.
void index_lba(PSXResidentPack& pack) {
  pack.by_lba.resize(pack.files.size());
  for (uint32_t i = 0; i < pack.by_lba.size(); ++i) pack.by_lba[i] = i;
  std::stable_sort(pack.by_lba.begin(), pack.by_lba.end(),
                   [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified = 0;
  for (const auto& f : pack.files)
    if (!f.stock) ++pack.modified;
}

// Adds a blob (taking `bytes` over); its index.
uint32_t add_blob(PSXResidentSink& sink, std::vector<uint8_t>&& bytes) {
  PSXResidentPack& pack = *sink.pack;
  std::array<uint8_t, 32> digest;
  sha256_of(bytes.data(), bytes.size(), digest.data());
  const auto found = sink.dedup.find(digest);
  if (found != sink.dedup.end()) return found->second;
  // Rounds the start up to a multiple of 16: with end at 2050 the next blob begins at 2064. The
  // gap is at most 15 bytes, which publish fills with zeros.
  const uint64_t offset = (pack.end + 15) & ~uint64_t{15};
  if (offset + bytes.size() > kMaxPackBytes) throw std::runtime_error("pack size limit");
  PSXResidentPack::Blob blob;
  blob.offset = offset;
  blob.size = static_cast<uint32_t>(bytes.size());
  std::memcpy(blob.sha256, digest.data(), 32);
  // Gives an empty blob a real buffer so that its pointer is not null, since null means failure to
  // callers. blob.size was taken before this and stays 0, so the extra byte is not published.
  if (bytes.empty()) bytes.push_back(0);
  pack.buffers.push_back(std::move(bytes));
  pack.end = offset + blob.size;
  pack.blobs.push_back(blob);
  const uint32_t index = static_cast<uint32_t>(pack.blobs.size() - 1);
  sink.dedup.emplace(digest, index);
  return index;
}

// Guards everything that later trusts the spec, including the file names made from it. struct_size
// is tested before the other fields are read.
bool valid_spec(const PSXResidentSpec* spec) {
  if (!spec || spec->struct_size < 72 || !spec->title || !*spec->title || !spec->format || !*spec->format ||
      !spec->files || spec->file_count == 0 || spec->strict > 1)
    return false;
  // The format becomes the start of the cache file's name, so path separators are kept out.
  for (const char* c = spec->format; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
          *c == '-' || *c == '.'))
      return false;
  // The title becomes one directory name under the cache; without dots and separators it cannot
  // climb out of that directory or add levels to it.
  for (const char* c = spec->title; *c; ++c)
    if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
  for (uint32_t i = 0; i < spec->file_count; ++i) {
    const PSXResidentFileSpec& f = spec->files[i];
    if (!f.path || !*f.path || (f.sha256 && std::strlen(f.sha256) != 64)) return false;
  }
  return true;
}

// Hashes what identifies a pack: the mod fingerprint and the spec's fields. The derive callback is
// not part of it, so a change in what the callback emits needs a new format string, or packs with
// the old derived data will still be accepted.
void cache_key(const PSXResidentSpec& spec, const std::string& fingerprint, uint8_t out[32]) {
  std::string text;
  // The zero byte after each item keeps neighbours apart: "ab" then "c" would otherwise hash the
  // same as "a" then "bc".
  const auto item = [&](const std::string& s) {
    text += s;
    text += '\0';
  };
  item("PSXRES01");
  item(fingerprint);
  item(spec.title);
  item(spec.format);
  item(std::to_string(spec.strict) + "/" + std::to_string(spec.max_file_bytes));
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    item(spec.files[i].path);
    item(std::to_string(spec.files[i].expected_size));
    item(spec.files[i].sha256 ? spec.files[i].sha256 : "");
  }
  sha256_of(text.data(), text.size(), out);
}

// PSX_RESIDENT_CACHE wins and is used without the "seamless" level; then XDG_CACHE_HOME, then
// .cache under HOME. The throw is caught by psx_resident_prepare, which goes on with a pack held
// in memory.
fs::path cache_dir(const std::string& title) {
  const char* env = std::getenv("PSX_RESIDENT_CACHE");
  if (env && *env) return fs::path(env) / title;
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    base = fs::path(home) / ".cache";
  }
  if (base.empty()) throw std::runtime_error("no cache directory");
  return base / "seamless" / title;
}

// Reads the files in spec order, so a file's index in the pack equals its index in the spec; the
// derive callback and the extent check in psx_resident_prepare depend on that. On failure it
// returns null with the reason in error, and the partial pack is freed.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& spec, std::string& error) {
  auto pack = std::make_unique<PSXResidentPack>();
  PSXResidentSink sink;
  sink.pack = pack.get();
  sink.file_count = spec.file_count;
  const uint64_t limit = spec.max_file_bytes ? spec.max_file_bytes : kMaxDiscFile;
  for (uint32_t i = 0; i < spec.file_count; ++i) {
    const PSXResidentFileSpec& f = spec.files[i];
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    if (!KestralonV4::mod_runtime_read_disc_file_sectors(f.path, limit, bytes, &lba, &size, &error)) return nullptr;
    uint8_t digest[32];
    sha256_of(bytes.data(), bytes.size(), digest);
    // A file is stock only when a hash was given and matches; an expected_size of 0 leaves the
    // size unchecked. The hash covers the padded sectors, not just size bytes, and the comparison
    // is textual, so letter case counts.
    const bool stock = f.sha256 && (f.expected_size == 0 || f.expected_size == size) &&
                       psx::hex_string(digest, 32) == f.sha256;
    // Strict mode rejects a file only if the spec gave a hash for it; files without one pass and
    // are marked not stock.
    if (f.sha256 && !stock && spec.strict) {
      error = std::string(f.path) + ": differs from the original disc";
      return nullptr;
    }
    // Must be taken before the move on the next line empties bytes.
    const uint32_t padded = static_cast<uint32_t>(bytes.size());
    const uint32_t blob = add_blob(sink, std::move(bytes));
    pack->files.push_back(PSXResidentPack::FileRec{lba, size, padded, stock ? 1u : 0u, blob});
    if (!spec.derive) continue;
    const size_t before = pack->derived.size();
    const uint8_t* data = pack->blob_bytes(blob);
    if (!spec.derive(&sink, i, data, padded, stock ? 1 : 0, spec.derive_user)) {
      error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
      return nullptr;
    }
    // The emit function accepts any valid file index; this narrows it to the file being derived,
    // which keeps the derived records grouped in file order.
    for (size_t k = before; k < pack->derived.size(); ++k)
      if (pack->derived[k].file != i) {
        error = std::string(f.path) + ": derived blob names another file";
        return nullptr;
      }
  }
  index_lba(*pack);
  return pack;
}

// Writes all of `bytes` to the descriptor.
bool write_all(int fd, const uint8_t* bytes, size_t n) {
  // A short write continues from where it stopped. With n at 0 nothing is written and the result
  // is true, which publish relies on when two blobs have no gap between them.
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Publishes the pack: an exclusive temporary beside the cache path, renamed
// onto it. Empty on success, else the reason.
std::string publish(const PSXResidentPack& pack, const uint8_t key[32], const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  std::vector<uint8_t> head(kMagic, kMagic + 8);
  put32(head, 1);
  put32(head, static_cast<uint32_t>(pack.files.size()));
  put32(head, static_cast<uint32_t>(pack.derived.size()));
  put32(head, static_cast<uint32_t>(pack.blobs.size()));
  head.insert(head.end(), key, key + 32);
  put64(head, pack.end);
  for (const auto& f : pack.files)
    for (uint32_t v : {f.lba, f.size, f.padded, f.stock, f.blob}) put32(head, v);
  for (const auto& d : pack.derived) {
    put32(head, d.file);
    put32(head, d.kind);
    head.insert(head.end(), d.tag, d.tag + 16);
    put32(head, d.blob);
  }
  for (const auto& b : pack.blobs) {
    put64(head, b.offset);
    put32(head, b.size);
    put32(head, 0);
    head.insert(head.end(), b.sha256, b.sha256 + 32);
  }
  uint8_t digest[32];
  sha256_of(head.data(), head.size(), digest);
  head.insert(head.end(), digest, digest + 32);
  const fs::path temp = path.string() + "." + std::to_string(getpid()) + ".tmp";
  // Clears a leftover from an earlier process with the same id; O_EXCL would otherwise make the
  // open fail.
  fs::remove(temp, ec);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && write_all(fd, head.data(), head.size());
  if (ok && pack.single) {
    ok = write_all(fd, pack.data.data(), pack.end);
  } else if (ok) {
    static const uint8_t zeros[16] = {};
    uint64_t at = 0;
    // Blobs were appended in rising offset order, so one pass writes the data area, with at
    // tracking the position reached. It ends exactly at pack.end, the size stored in the header.
    for (uint32_t b = 0; ok && b < pack.blobs.size(); ++b) {
      ok = write_all(fd, zeros, pack.blobs[b].offset - at) &&
           write_all(fd, pack.buffers[b].data(), pack.blobs[b].size);
      at = pack.blobs[b].offset + pack.blobs[b].size;
    }
  }
  // A write error may be reported only at close, so a failed close also counts as a failed pack.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    fs::remove(temp, ec);
    return "cannot write " + temp.string();
  }
  // The temporary is in the same directory, so the rename replaces the old pack in one step and a
  // reader sees either the old file or the complete new one.
  fs::rename(temp, path, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(temp, ec);
    return why;
  }
  return {};
}

// Keeps the newest `keep` packs of the format, the one in use (`current`)
// first whatever its time: a pack just written gets the file system's coarse
// clock, which can lie behind the time a verified pack was stamped with a
// moment earlier, and the pack in use would be the one removed. A keep of 0
// removes every pack, the one in use too.
void prune(const fs::path& dir, const std::string& format, uint32_t keep, const fs::path& current) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  bool current_listed = false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(format + "-", 0) != 0 || it->path().extension() != ".pack") continue;
    if (keep > 0 && it->path().filename() == current.filename()) {
      current_listed = true;
      continue;
    }
    std::error_code tec;
    entries.emplace_back(fs::last_write_time(it->path(), tec), it->path());
  }
  // The current pack takes one of the kept places. With keep 3 and the current pack found, 2
  // others stay, so of 5 others the 3 oldest go. With keep 0 current_listed stays false, so the
  // subtraction cannot wrap.
  const size_t others = keep - (current_listed ? 1u : 0u);
  if (entries.size() <= others) return;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = others; i < entries.size(); ++i) fs::remove(entries[i].second, ec);
}

// Copies the whole text with its terminator or nothing at all: a text of 10 characters needs a
// size of at least 11. A return of 0 leaves out untouched.
int put_text(char* out, size_t size, const std::string& text) {
  if (!out || text.size() + 1 > size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so bytes of 128 and above pass through unchanged instead of turning negative and
  // being escaped as control characters.
  for (unsigned char c : text) {
    if (c < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The callback psx_mod_resident_cd_read hands to the CD code; user is the job tuple on that
// function's stack. The output scope is tested again because this runs at the moment of the copy.
int resident_cd_copy(void* user) {
  if (psx_mod_host_output_scope()) return 0;
  const auto* job = static_cast<const std::tuple<uint32_t, const uint8_t*, uint32_t, uint32_t>*>(user);
  const auto [address, data, lba, count] = *job;
  return dma_host_cdrom_write(address, data, count * 2048u, static_cast<int32_t>(lba));
}

}  // namespace

namespace KestralonV4 {

// Returns null for any mismatch, without a reason, and the caller simply rebuilds. The caller owns
// the returned pack and must delete it or pass it to resident_free_pack.
PSXResidentPack* resident_load_pack_file(const fs::path& path, uint32_t file_count, const uint8_t key[32]) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size < 64 || size > kMaxPackBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[64];
  if (!in.read(reinterpret_cast<char*>(head), 64)) return nullptr;
  if (std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != 1 || get32(head + 12) != file_count ||
      std::memcmp(head + 24, key, 32) != 0)
    return nullptr;
  const uint64_t files = get32(head + 12), derived = get32(head + 16), blobs = get32(head + 20);
  const uint64_t data_size = get64(head + 56);
  // The sizes are those publish writes: 2 files, 1 derived record and 3 blobs give 64 + 40 + 28 +
  // 144 = 276 bytes, with the data area starting at 308 after the digest. 64-bit arithmetic keeps
  // 32-bit counts from overflowing the sum.
  const uint64_t tables = 64 + 20 * files + 28 * derived + 48 * blobs;
  // The sum must equal the real file size exactly, so the counts in the header cannot cause an
  // allocation larger than the file.
  if (data_size > kMaxPackBytes || tables + 32 + data_size != size) return nullptr;
  std::vector<uint8_t> table(tables + 32);
  std::memcpy(table.data(), head, 64);
  if (!in.read(reinterpret_cast<char*>(table.data() + 64), static_cast<std::streamsize>(table.size() - 64)))
    return nullptr;
  uint8_t digest[32];
  sha256_of(table.data(), tables, digest);
  if (std::memcmp(digest, table.data() + tables, 32) != 0) return nullptr;
  auto pack = std::make_unique<PSXResidentPack>();
  pack->single = true;
  pack->end = data_size;
  const uint8_t* p = table.data() + 64;
  for (uint64_t i = 0; i < files; ++i, p += 20)
    pack->files.push_back({get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)});
  for (uint64_t i = 0; i < derived; ++i, p += 28) {
    PSXResidentPack::DerivedRec d;
    d.file = get32(p);
    d.kind = get32(p + 4);
    std::memcpy(d.tag, p + 8, 16);
    d.blob = get32(p + 24);
    pack->derived.push_back(d);
  }
  for (uint64_t i = 0; i < blobs; ++i, p += 48) {
    PSXResidentPack::Blob b;
    b.offset = get64(p);
    b.size = get32(p + 8);
    std::memcpy(b.sha256, p + 16, 32);
    // Written as a subtraction because offset + size could wrap for a huge offset; the first test
    // ensures that data_size - b.offset does not.
    if (b.offset > data_size || b.size > data_size - b.offset) return nullptr;
    pack->blobs.push_back(b);
  }
  for (const auto& f : pack->files) {
    // Padding must be the smallest that fills whole sectors: a size of 5000 needs padded 6144, and
    // 8192 would be refused. The blob index is tested first because the next test uses it.
    if (f.blob >= blobs || f.padded != pack->blobs[f.blob].size || f.padded % 2048 != 0 || f.size > f.padded ||
        f.padded - f.size > 2047)
      return nullptr;
  }
  // psx_resident_derived uses the blob index unchecked, so a bad one has to be stopped here.
  for (const auto& d : pack->derived)
    if (d.blob >= blobs || d.file >= files) return nullptr;
  pack->data.resize(data_size);
  if (data_size && !in.read(reinterpret_cast<char*>(pack->data.data()), static_cast<std::streamsize>(data_size)))
    return nullptr;
  for (const auto& b : pack->blobs) {
    sha256_of(pack->data.data() + b.offset, b.size, digest);
    if (std::memcmp(digest, b.sha256, 32) != 0) return nullptr;
  }
  index_lba(*pack);
  return pack.release();
}

void resident_free_pack(PSXResidentPack* pack) { delete pack; }

}  // namespace KestralonV4

// Returns the pack from the cache if it still fits the disc, else builds it and tries to store it.
// The record owns the result: a later prepare with the same title and format frees it, so pointers
// from the earlier call must be dropped first. An invalid spec returns before any record is
// touched.
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
  if (!valid_spec(spec)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  KestralonV4::ModDiscReadSession session;
  Record* record = nullptr;
  for (const auto& r : records())
    if (r->title == spec->title && r->format == spec->format) record = r.get();
  if (!record) {
    records().push_back(std::make_unique<Record>());
    record = records().back().get();
    record->title = spec->title;
    record->format = spec->format;
  }
  // The old pack goes before the new one is made, so two never occupy memory together, but a
  // failed prepare leaves none.
  record->pack.reset();
  record->error.clear();
  record->path.clear();
  record->state.clear();
  const auto started = std::chrono::steady_clock::now();
  // Used by every outcome past this point, failure included, so that the record's pack and elapsed
  // time are set together.
  const auto finish = [&](std::unique_ptr<PSXResidentPack> pack) -> const PSXResidentPack* {
    record->pack = std::move(pack);
    record->ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                     .count() /
                 1000000.0;
    return record->pack.get();
  };
  try {
    const std::string fingerprint = KestralonV4::mod_runtime_fingerprint();
    // Without a fingerprint there is no key that would tell one disc state from another, so the
    // cache is neither read nor written.
    if (fingerprint.empty()) {
      auto pack = build(*spec, record->error);
      if (!pack) throw std::runtime_error(record->error);
      record->state = "prepared (uncached: no mod plan)";
      psx_mod_counter_add("resident.prepared", 1);
      return finish(std::move(pack));
    }
    uint8_t key[32];
    cache_key(*spec, fingerprint, key);
    std::string reason;
    fs::path dir;
    // Caught separately so that a missing cache directory costs only the cache; the outer handler
    // would turn it into a failed prepare.
    try {
      dir = cache_dir(spec->title);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (reason.empty()) {
      // The name carries the first 16 bytes of the key as 32 hex digits; the header holds all 32
      // bytes, and the loader compares those.
      const fs::path path = dir / (std::string(spec->format) + "-" + psx::hex_string(key, 16) + ".pack");
      record->path = path.string();
      std::unique_ptr<PSXResidentPack> loaded(KestralonV4::resident_load_pack_file(path, spec->file_count, key));
      bool matches = loaded != nullptr;
      // Even with a matching key, each file must still have the start sector and size the disc
      // reports now. Indexing loaded->files is in range because the loader checked the file count.
      for (uint32_t i = 0; matches && i < spec->file_count; ++i) {
        uint32_t lba = 0, size = 0;
        matches = psx_mod_disc_file_extent(spec->files[i].path, &lba, &size) && lba == loaded->files[i].lba &&
                  size == loaded->files[i].size;
      }
      if (matches) {
        std::error_code ec;
        // Stamps the pack as just used, so prune, which sorts by this time, removes the packs
        // unused for longest.
        fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
        record->state = "verified";
        prune(dir, spec->format, spec->keep_packs, path);
        psx_mod_counter_add("resident.verified", 1);
        return finish(std::move(loaded));
      }
      std::error_code ec;
      // symlink_status does not follow a link, so a dangling one counts too. An ordinary first run
      // with nothing at the path is not counted as a rejection.
      if (fs::exists(fs::symlink_status(path, ec))) psx_mod_counter_add("resident.cache_rejected", 1);
      auto pack = build(*spec, record->error);
      if (!pack) throw std::runtime_error(record->error);
      // A failed publish is not a failed prepare: the pack is still returned from memory, and the
      // reason appears in the state text.
      reason = publish(*pack, key, path);
      if (reason.empty()) prune(dir, spec->format, spec->keep_packs, path);
      record->state = reason.empty() ? "prepared" : "prepared (memory only: " + reason + ")";
      if (!reason.empty()) psx_mod_counter_add("resident.cache_write_failed", 1);
      psx_mod_counter_add("resident.prepared", 1);
      return finish(std::move(pack));
    }
    auto pack = build(*spec, record->error);
    if (!pack) throw std::runtime_error(record->error);
    record->state = "prepared (memory only: " + reason + ")";
    psx_mod_counter_add("resident.cache_write_failed", 1);
    psx_mod_counter_add("resident.prepared", 1);
    return finish(std::move(pack));
  } catch (const std::exception& e) {
    if (record->error.empty()) record->error = e.what();
    record->state = "failed";
    psx_mod_counter_add("resident.prepare_failed", 1);
    finish(nullptr);
    return nullptr;
  }
}

// Called from within the derive callback. It copies data, so the caller's buffer may be reused
// afterwards. Exceptions, such as the size limit, stop here and become 0, with the text left in
// the sink for build to report if the callback then returns 0.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* tag, const void* data,
                      uint32_t size) {
  if (!sink || !sink->pack || file >= sink->file_count || (!data && size != 0)) return 0;
  try {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t blob = add_blob(*sink, std::vector<uint8_t>(bytes, bytes + size));
    PSXResidentPack::DerivedRec d;
    d.file = file;
    d.kind = kind;
    // A given tag must have 16 readable bytes; without one the tag stays all zero.
    if (tag) std::memcpy(d.tag, tag, 16);
    d.blob = blob;
    sink->pack->derived.push_back(d);
    return 1;
  } catch (const std::exception& e) {
    sink->error = e.what();
    return 0;
  }
}

uint32_t psx_resident_file_count(const PSXResidentPack* pack) {
  return pack ? static_cast<uint32_t>(pack->files.size()) : 0;
}

// The bytes belong to the pack. On a bad index it returns null and leaves size and padded
// unwritten. Bytes from size up to padded are readable as well.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* padded) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const auto& f = pack->files[index];
  if (size) *size = f.size;
  if (padded) *padded = f.padded;
  return pack->blob_bytes(f.blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

// Finds the bytes for a read that starts at a sector and lies wholly inside one file; a read
// running on into the next file is refused even if that file is in the pack.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
  if (!pack || pack->by_lba.empty()) return nullptr;
  // Finds the first file starting beyond lba, so the one before it is the last that starts at or
  // before it. If several share a start sector, the one with the highest index is taken.
  const auto it = std::upper_bound(pack->by_lba.begin(), pack->by_lba.end(), lba,
                                   [&](uint32_t value, uint32_t i) { return value < pack->files[i].lba; });
  if (it == pack->by_lba.begin()) return nullptr;
  const uint32_t index = *(it - 1);
  const auto& f = pack->files[index];
  // For a file at sector 100 with padded 4096, sector 101 gives offset 2048: a read of 2048 bytes
  // fits, one of 4096 does not. The subtraction in the next test cannot wrap, because offset is
  // compared with padded first.
  const uint64_t offset = static_cast<uint64_t>(lba - f.lba) * 2048;
  if (offset > f.padded || bytes > f.padded - offset) return nullptr;
  if (file) *file = index;
  return pack->blob_bytes(f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
  return pack ? static_cast<uint32_t>(pack->derived.size()) : 0;
}

// tag, if given, must have room for 16 bytes. An empty blob returns a size of 0, so the size and
// not the pointer tells whether there is data.
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* tag, uint32_t* size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const auto& d = pack->derived[index];
  if (file) *file = d.file;
  if (kind) *kind = d.kind;
  if (tag) std::memcpy(tag, d.tag, 16);
  if (size) *size = pack->blobs[d.blob].size;
  return pack->blob_bytes(d.blob);
}

// Hashes the ranges in order as one stream, so their order matters but the split between them does
// not. end is exclusive, and an empty range adds nothing.
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected) {
  if (count == 0 || !ranges || !expected) return 0;
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  uint8_t chunk[256];
  for (uint32_t r = 0; r < count; ++r) {
    if (ranges[r].end < ranges[r].start) return 0;
    for (uint32_t a = ranges[r].start; a < ranges[r].end;) {
      // Reads in pieces of up to 256 bytes: 0x100 to 0x250 is 336 bytes, taken as 256 and then 80.
      // Since n never passes end, a cannot wrap.
      const uint32_t n = std::min<uint32_t>(256, ranges[r].end - a);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(psx_mod_read_byte(a + i));
      psx_sha256_update(&ctx, chunk, n);
      a += n;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  return psx::hex_string(digest, 32) == expected ? 1 : 0;
}

// Stores the op pointer, not a copy of the text, so op must stay valid as long as the event can be
// reported; a string literal does.
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
  const uint64_t seq = g_event_total++;
  Event& e = g_events[seq % kEventCapacity];
  e.seq = seq;
  e.frame = s_frame_count;
  e.cycle = psx_get_cycle_count();
  e.op = op && *op ? op : "?";
  e.file = file;
  e.lba = lba;
  e.bytes = bytes;
  e.served = served ? 1 : 0;
}

int psx_resident_status_json(char* out, size_t size) {
  std::string text = "[";
  bool first = true;
  for (const auto& r : records()) {
    if (!first) text += ",";
    first = false;
    // Null after a failed prepare; the counts are then reported as 0 next to the error.
    const PSXResidentPack* p = r->pack.get();
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.1f", r->ms);
    text += "{\"title\":" + json_string(r->title) + ",\"format\":" + json_string(r->format) +
            ",\"state\":" + json_string(r->state) + ",\"error\":" + json_string(r->error) +
            ",\"path\":" + json_string(r->path) + ",\"files\":" + std::to_string(p ? p->files.size() : 0) +
            ",\"modified\":" + std::to_string(p ? p->modified : 0) +
            ",\"derived\":" + std::to_string(p ? p->derived.size() : 0) +
            ",\"blobs\":" + std::to_string(p ? p->blobs.size() : 0) + ",\"bytes\":" + std::to_string(p ? p->end : 0) +
            ",\"ms\":" + ms + "}";
  }
  text += "]";
  return put_text(out, size, text);
}

int psx_resident_events_json(char* out, size_t size, uint64_t frame_lo, int64_t frame_hi, int count) {
  const uint64_t hi = frame_hi < 0 ? UINT64_MAX : static_cast<uint64_t>(frame_hi);
  const uint64_t held = std::min<uint64_t>(g_event_total, kEventCapacity);
  std::vector<const Event*> picked;
  // Walks back from the newest event, so count keeps the latest matches. k stays below the number
  // held, so the index neither wraps nor reaches an unused slot.
  for (uint64_t k = 0; k < held && count > 0 && picked.size() < static_cast<size_t>(count); ++k) {
    const Event& e = g_events[(g_event_total - 1 - k) % kEventCapacity];
    if (e.frame >= frame_lo && e.frame <= hi) picked.push_back(&e);
  }
  std::string text = "{\"total\":" + std::to_string(g_event_total) + ",\"capacity\":8192,\"entries\":[";
  // Prints in reverse of the picking order, so the output is oldest first: with events 10, 11 and
  // 12 and a count of 2, 12 and 11 are picked and printed as 11, 12.
  for (size_t i = picked.size(); i-- > 0;) {
    const Event& e = *picked[i];
    text += "{\"seq\":" + std::to_string(e.seq) + ",\"frame\":" + std::to_string(e.frame) +
            ",\"cycle\":" + std::to_string(e.cycle) + ",\"op\":" + json_string(e.op) +
            ",\"file\":" + std::to_string(e.file) + ",\"lba\":" + std::to_string(e.lba) +
            ",\"bytes\":" + std::to_string(e.bytes) + ",\"served\":" + std::to_string(e.served) + "}";
    if (i) text += ",";
  }
  text += "]}";
  return put_text(out, size, text);
}

// Returns 0 without touching the CD state when the request is refused. The limit on count keeps
// count * 2048 in resident_cd_copy within 32 bits: 0x1FFFFF sectors are 4294965248 bytes.
int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t count) {
  if (psx_mod_host_output_scope() || count == 0 || count > 0x1FFFFF || !data || (address & 3u)) return 0;
  std::tuple<uint32_t, const uint8_t*, uint32_t, uint32_t> job{address, data, lba, count};
  // Passes the start of the last sector separately: for 3 sectors that is data + 4096. The job is
  // on this stack frame, so its pointer is good only until this function returns.
  return cdrom_resident_complete_read(lba, count, data + static_cast<size_t>(count - 1) * 2048, resident_cd_copy,
                                      &job);
}

// data must hold the whole sector; no length is passed, so nothing here can check it.
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
  if (psx_mod_host_output_scope() || !data) return 0;
  return cdrom_resident_feed_sector(static_cast<int32_t>(lba), data);
}
