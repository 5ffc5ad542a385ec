// Overlay capture: snapshots of executed guest code, the store file, its
// content-addressed history and the durable addendum, the two writer threads,
// and the periodic capture that asks the code provider to compile.
#include "exec/overlay_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/fnv64.h"
#include "base/zero_pages.h"
#include "cdrom/cdrom_host.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/memory.h"
#include "exec/autocompile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_session.h"
#include "exec/snapshot_pool.h"

namespace {

constexpr std::size_t kPathMax = 768;
constexpr int kMaxEntries = 4096;
constexpr uint32_t kPreserveCap = 64;
constexpr uint32_t kBitmapWords = 65536;  // one bit per word of the 8 MiB window
constexpr uint32_t kPageWordsMax = 64;    // one bit per 4 KiB page of 8 MiB
constexpr std::size_t kBlock = 64 * 1024;
const char* const kDefaultPath = "overlay_captures.json";
const char* const kSchema = "kestralon overlay capture v3";

// ---- Switches and the store ------------------------------------------------------------

int s_enabled = 0;
int s_active = 0;
char s_capture_path[kPathMax] = "overlay_captures.json";

struct DmaEntry {
  uint32_t address;
  uint32_t length;
  uint8_t* bytes;
  uint32_t reserved;
};
DmaEntry s_entries[kMaxEntries];
int s_count = 0;

std::atomic<uint64_t> s_snapshot_seq{0};
uint64_t s_latest_commit_seq = 0;
// The writer threads may still run when the process exits (a fatal halt
// exits from anywhere): their threads and the locks they use are never
// destroyed, so exit neither terminates on a joinable thread nor pulls a lock
// from under a writer.
template <typename T>
T& forever() {
  return *new T();
}
std::mutex& s_commit_mutex = forever<std::mutex>();  // the history folder, the latest file and the store path
char s_commit_failure[200] = "";
int s_locks_ready = 0;

// ---- Evidence and snapshots ----------------------------------------------------------

// What a store file is written from: a snapshot's copies or the live machine.
struct Evidence {
  const uint8_t* ram;
  uint32_t ram_size;
  uint32_t ram_mask;
  uint32_t region_floor;
  const uint32_t* dispatch;  // kBitmapWords
  const uint32_t* seg;       // 3 x kBitmapWords: kuseg, kseg0, kseg1
  const uint32_t* exec;      // kBitmapWords
  const uint32_t* pages;     // page-set words
  uint32_t page_words;
};

// The storage of every snapshot: one buffer for its RAM copy and evidence,
// from a pool that keeps the buffers of the sizes in use (one snapshot's
// for the periodic capture, one for an outgoing overlay written beside it),
// so that a snapshot writes into memory already in use rather than bringing
// 3.3 MiB of fresh pages in each time (see exec/snapshot_pool.h). Never
// destroyed: a writer thread may still drop a snapshot at exit.
constexpr std::size_t kSnapshotPoolKeep = 2;
psx::SnapshotPool& s_snapshot_pool = *new psx::SnapshotPool(kSnapshotPoolKeep);

constexpr std::size_t kEvidenceWords = 5 * std::size_t{kBitmapWords} + kPageWordsMax;

std::size_t snapshot_bytes(uint32_t ram_size) { return kEvidenceWords * sizeof(uint32_t) + ram_size; }

// A copy of RAM and the evidence. Its buffer goes back to the pool with it,
// whichever path drops it.
struct Snapshot {
  void* block = nullptr;
  std::size_t block_bytes = 0;
  uint32_t* dispatch = nullptr;  // kBitmapWords
  uint32_t* seg = nullptr;       // 3 x kBitmapWords
  uint32_t* exec = nullptr;      // kBitmapWords
  uint32_t* pages = nullptr;     // kPageWordsMax
  uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  uint32_t page_words = 0;
  uint32_t ram_mask = 0;
  uint32_t region_floor = 0;
  uint64_t result = 0;
  uint64_t sequence = 0;
  uint64_t retry_frame = 0;
  uint32_t attempts = 0;

  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() { s_snapshot_pool.give(block, block_bytes); }

  // Takes a buffer for `ram_bytes` of RAM; false when there is none.
  bool take_storage(uint32_t ram_bytes) {
    block_bytes = snapshot_bytes(ram_bytes);
    block = s_snapshot_pool.take(block_bytes);
    if (!block) return false;
    uint32_t* const words = static_cast<uint32_t*>(block);
    dispatch = words;
    seg = dispatch + kBitmapWords;
    exec = seg + 3 * kBitmapWords;
    pages = exec + kBitmapWords;
    ram = reinterpret_cast<uint8_t*>(pages + kPageWordsMax);
    ram_size = ram_bytes;
    return true;
  }

  Evidence evidence() const {
    return {ram, ram_size, ram_mask, region_floor, dispatch, seg, exec, pages, page_words};
  }
};

bool bit(const uint32_t* words, uint32_t index) { return (words[index >> 5] >> (index & 31u)) & 1u; }

// The page set of [start, end): pages with at least one executed word, and
// pages whose evidence a store wiped since the last clear (their code ran:
// a program's last text page often holds its first data too, and every store
// into that data wipes the page's evidence, so the code on it would never be
// captured and a compiled function running into it would leave there each
// time); the neighbours of the range included with the margin. A window of
// such pages alone holds no executed word and no entry and is not written.
void capture_executed_pages(uint32_t start, uint32_t end, bool margin, const uint32_t* exec,
                            uint32_t ram_size, uint32_t* pages, uint32_t page_words) {
  std::memset(pages, 0, page_words * sizeof(uint32_t));
  const uint32_t e = end < ram_size ? end : ram_size;
  if (start >= e) return;
  uint32_t first = start >> 12;
  uint32_t last = (e - 1) >> 12;
  if (margin) {
    if (((last + 1) << 12) < ram_size) ++last;
    if (start >= 4096) --first;
  }
  for (uint32_t p = first; p <= last && p < page_words * 32u; ++p) {
    if (dirty_ram_exec_page_stored_over(p)) {
      pages[p >> 5] |= 1u << (p & 31u);
      continue;
    }
    const uint32_t* w = exec + p * 32u;  // 1024 word bits = 32 uint32
    for (uint32_t i = 0; i < 32; ++i) {
      if (w[i]) {
        pages[p >> 5] |= 1u << (p & 31u);
        break;
      }
    }
  }
}

uint32_t page_words_now() {
  const uint32_t n = dirty_ram_get_bitmap_word_count();
  return n > kPageWordsMax ? kPageWordsMax : n;
}

// The live machine as evidence, with a page set of the caller's.
Evidence live_evidence(const uint32_t* pages, uint32_t page_words) {
  return {g_psx_ram,
          g_psx_ram_size,
          g_psx_ram_mask,
          g_overlay_region_floor,
          g_dirty_ram_dispatch_pc_bitmap,
          &g_dirty_ram_dispatch_seg_bitmap[0][0],
          g_dirty_ram_exec_pc_bitmap,
          pages,
          page_words};
}

// A deep copy of RAM and the evidence with the page set of [start, end) and
// its margin; null when memory runs out.
Snapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
  Snapshot* s = new (std::nothrow) Snapshot;
  if (!s) return nullptr;
  if (!s->take_storage(g_psx_ram_size)) {
    delete s;
    return nullptr;
  }
  // Every word of a buffer from the pool is written here: it still holds
  // the snapshot it last served.
  std::memcpy(s->ram, g_psx_ram, g_psx_ram_size);
  std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapWords * sizeof(uint32_t));
  std::memcpy(s->seg, &g_dirty_ram_dispatch_seg_bitmap[0][0], 3 * kBitmapWords * sizeof(uint32_t));
  std::memcpy(s->exec, g_dirty_ram_exec_pc_bitmap, kBitmapWords * sizeof(uint32_t));
  std::memset(s->pages, 0, kPageWordsMax * sizeof(uint32_t));
  s->page_words = page_words_now();
  s->ram_mask = g_psx_ram_mask;
  s->region_floor = g_overlay_region_floor;
  capture_executed_pages(start, end, true, s->exec, g_psx_ram_size, s->pages, s->page_words);
  s->sequence = ++s_snapshot_seq;
  return s;
}

// Clears the evidence of the RAM pages [first, last]: executed words,
// dispatch entries with their segments, executed pages. It goes as at a
// store into the page, its generation moved: with the page's bit clear the
// DMA that follows clears and moves nothing, and the interpreter would go on
// running the words it decoded before the DMA replaced them.
void clear_page_evidence(uint32_t first, uint32_t last) { dirty_ram_clear_exec_evidence(first, last); }

void clear_all_evidence() { dirty_ram_clear_all_exec_evidence(); }

// ---- The store file ----------------------------------------------------------------------

void append_b64(std::string& out, const uint8_t* p, std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

void append_pc_list(std::string& out, const std::vector<uint32_t>& pcs) {
  out += '[';
  char tmp[16];
  for (std::size_t i = 0; i < pcs.size(); ++i) {
    std::snprintf(tmp, sizeof tmp, "%s\"0x%08X\"", i ? ", " : "", pcs[i]);
    out += tmp;
  }
  out += ']';
}

// One window of pages [first, last]: false (nothing written) when it holds no
// executed word and no dispatch entry.
bool append_window(std::string& out, const Evidence& ev, uint32_t first, uint32_t last, bool comma) {
  const uint32_t start = first << 12;
  const uint32_t len = (last - first + 1) << 12;
  std::vector<uint32_t> executed, entries, kuseg, kseg0, kseg1;
  for (uint32_t a = start; a < start + len; a += 4) {
    const uint32_t w = a >> 2;
    if (bit(ev.exec, w)) executed.push_back(0x80000000u | a);
    if (bit(ev.dispatch, w)) {
      entries.push_back(0x80000000u | a);
      if (bit(ev.seg, w)) kuseg.push_back(a);
      if (bit(ev.seg + kBitmapWords, w)) kseg0.push_back(0x80000000u | a);
      if (bit(ev.seg + 2 * kBitmapWords, w)) kseg1.push_back(0xA0000000u | a);
    }
  }
  if (executed.empty() && entries.empty()) return false;
  const uint32_t size = start + len + 4 <= ev.ram_size ? len + 4 : len;
  char tmp[128];
  if (comma) out += ",\n";
  out += "  {\n";
  out += "    \"schema\": \"";
  out += kSchema;
  out += "\",\n";
  std::snprintf(tmp, sizeof tmp, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (start & ev.ram_mask & 0x7FFFFFu));
  out += tmp;
  std::snprintf(tmp, sizeof tmp, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, size & 0xFFu);
  out += tmp;
  out += "    \"bytes_b64\": \"";
  append_b64(out, ev.ram + start, size);
  out += "\",\n    \"executed_pcs\": ";
  append_pc_list(out, executed);
  out += ",\n    \"dispatch_entry_pcs\": ";
  append_pc_list(out, entries);
  out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
  append_pc_list(out, kuseg);
  out += ", \"kseg0\": ";
  append_pc_list(out, kseg0);
  out += ", \"kseg1\": ";
  append_pc_list(out, kseg1);
  out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
  append_pc_list(out, entries);
  out += "\n  }";
  return true;
}

// The store file text: windows in three passes that never cross the end of
// the first 64 KiB or the overlay region floor.
std::string store_text(const Evidence& ev) {
  std::string out = "[\n";
  const uint32_t total = ev.page_words * 32u;
  const uint32_t ram_pages = ev.ram_size >> 12;
  const uint32_t end = total < ram_pages ? total : ram_pages;
  uint32_t floor = ev.region_floor >> 12;
  if (floor < 16) floor = 16;
  if (floor > end) floor = end;
  const uint32_t bounds[4] = {0, 16 < end ? 16u : end, floor, end};
  bool any = false;
  for (int pass = 0; pass < 3; ++pass) {
    uint32_t p = bounds[pass];
    while (p < bounds[pass + 1]) {
      if (!bit(ev.pages, p)) {
        ++p;
        continue;
      }
      uint32_t q = p;
      while (q + 1 < bounds[pass + 1] && bit(ev.pages, q + 1)) ++q;
      if (append_window(out, ev, p, q, any)) any = true;
      p = q + 1;
    }
  }
  out += "\n]\n";
  return out;
}

uint64_t signature_of(const std::string& bytes) {
  return psx_fnv64_bytes(kPsxFnv64Basis, bytes.data(), bytes.size());
}

// ---- Files ----------------------------------------------------------------------------

// Records the last commit failure; the same text is handed to `why` (when
// given) for the caller that met it.
void set_failure(const char* what, int err, std::string* why = nullptr) {
  char text[sizeof s_commit_failure];
  std::snprintf(text, sizeof text, "%s: errno %d (%s)", what, err, std::strerror(err));
  std::memcpy(s_commit_failure, text, sizeof text);
  if (why) *why = text;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Creates `path` exclusively (never over an existing file or link) and writes
// `bytes`, flushed to disk. On failure the partial file is removed and the
// failure text set (when `steps` is given: create, write, flush, close), and
// handed to `why` when given.
bool write_new_file(const std::string& path, const std::string& bytes, const char* const steps[4],
                    std::string* why = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (steps) set_failure(steps[0], errno, why);
    return false;
  }
  const char* failed = nullptr;
  int err = 0;
  if (!write_all(fd, bytes.data(), bytes.size())) {
    failed = steps ? steps[1] : "write";
    err = errno;
  } else if (::fsync(fd) != 0) {
    failed = steps ? steps[2] : "flush";
    err = errno;
  }
  if (::close(fd) != 0 && !failed) {
    failed = steps ? steps[3] : "close";
    err = errno;
  }
  if (failed) {
    if (steps) set_failure(failed, err, why);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Moves `from` onto `to` only when nothing is there yet: a committed history
// file is never replaced.
bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether `path` is a regular file holding exactly `bytes` (read in 64 KiB
// blocks, never waiting on a FIFO or following a link).
bool same_file_bytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == bytes.size();
  std::vector<char> buf(kBlock);
  std::size_t off = 0;
  while (same) {
    const ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      same = r == 0 && off == bytes.size();
      break;
    }
    if (off + static_cast<std::size_t>(r) > bytes.size() ||
        std::memcmp(buf.data(), bytes.data() + off, static_cast<std::size_t>(r)) != 0) {
      same = false;
      break;
    }
    off += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return same;
}

// ---- Durable history -------------------------------------------------------------------

// Created when the history is first enabled; null until then (history off).
std::atomic<std::mutex*> s_history_mutex{nullptr};
struct History {
  int enabled = 0;
  std::string immutable_dir;
  std::string game = "UNKNOWN";
  std::string session;
  std::string addendum;
  uint32_t sequence = 0;
  uint64_t last_signature = 0;
  int written = 0;
};
History s_history;

std::string sanitize_game(const char* id) {
  if (!id || !*id) return "UNKNOWN";
  std::string out;
  for (const char* p = id; *p && out.size() < 63; ++p) {
    const char c = *p;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? c : '_';
  }
  return out;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = path.substr(0, slash);
  if (dir.empty()) dir = "/";
  if (dir.size() > 511) dir.resize(511);
  return dir;
}

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  char tmp[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(tmp, sizeof tmp, "\\u%04X", c);
      out += tmp;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The store text without any whitespace outside strings.
std::string compact_json(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

// Appends one line to the addendum (a newline first when the file does not
// end with one), flushed; false on any failure.
bool append_addendum(const std::string& path, const std::string& line) {
  // Not waiting on a FIFO planted under the name: only a regular file is
  // appended to (checked below).
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string text;
  if (ok && st.st_size > 0) {
    char last = 0;
    ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
    if (last != '\n') text += '\n';
  }
  text += line;
  text += '\n';
  if (ok) ok = write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

void history_record(uint64_t signature, const std::string& history_file, const std::string& store_bytes,
                    const char* reason) {
  std::mutex* const m = s_history_mutex.load();
  if (!m) return;
  std::lock_guard<std::mutex> lock(*m);
  History& h = s_history;
  if (!h.enabled) return;
  if (h.written && h.last_signature == signature) return;
  ++h.sequence;
  char sig[24];
  std::snprintf(sig, sizeof sig, "%016llX", static_cast<unsigned long long>(signature));
  std::string snapshot;
  bool copied = false;
  bool tried_copy = false;
  if (!h.immutable_dir.empty()) {
    tried_copy = true;
    char name[64];
    std::snprintf(name, sizeof name, "_%04u_", h.sequence);
    snapshot = h.immutable_dir + "/" + h.game + "_" + h.session + name + sig + ".json";
    const std::string tmp = snapshot + ".tmp-p" + std::to_string(::getpid());
    (void)history_file;
    copied = write_new_file(tmp, store_bytes, nullptr) && ::rename(tmp.c_str(), snapshot.c_str()) == 0;
    if (!copied) {
      ::unlink(tmp.c_str());
      std::fprintf(stderr, "kestralon: failed to persist overlay capture snapshot %s\n", snapshot.c_str());
    }
  }
  std::string line = "{\"schema\":";
  line += copied ? "\"kestralon overlay capture addendum v2\"" : "\"kestralon overlay capture addendum v1\"";
  line += ",\"game\":";
  append_json_string(line, h.game);
  line += ",\"session\":";
  append_json_string(line, h.session);
  line += ",\"sequence\":" + std::to_string(h.sequence) + ",\"reason\":";
  append_json_string(line, reason);
  line += ",\"fnv64\":\"";
  line += sig;
  line += '"';
  if (copied) {
    line += ",\"snapshot\":";
    append_json_string(line, snapshot);
  } else {
    line += ",\"captures\":" + compact_json(store_bytes);
  }
  line += '}';
  if (!append_addendum(h.addendum, line)) {
    std::fprintf(stderr, "kestralon: failed to append overlay capture history %s\n", h.addendum.c_str());
    return;
  }
  // A replacement line for a failed copy leaves the next capture to try the
  // copy again.
  if (!(tried_copy && !copied)) {
    h.last_signature = signature;
    h.written = 1;
  }
}

// ---- Commit ------------------------------------------------------------------------------

// Writes and commits one capture: the temporary store file, the history copy
// named by its signature, then the latest file unless a newer capture already
// is. The signature, or 0 when nothing was committed to the history; `why`
// (when given) receives the reason of a failed write, and stays empty when
// both the history and the latest file hold the capture.
uint64_t write_and_commit_snapshot(const Evidence& ev, const char* reason, uint64_t n, std::string* why = nullptr) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    path = s_capture_path;
  }
  const std::string bytes = store_text(ev);
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  const std::string tmp = path + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
  static const char* const kStoreSteps[4] = {"create the store temp file", "write the store temp file",
                                             "flush the store temp file", "close the store temp file"};
  if (!write_new_file(tmp, bytes, kStoreSteps, why)) {
    std::fprintf(stderr, "kestralon: ERROR: latest capture write failed: %s [%s]\n", path.c_str(), s_commit_failure);
    return 0;
  }
  const uint64_t sig = signature_of(bytes);
  if (sig == 0) {
    ::unlink(tmp.c_str());
    return 0;
  }

  bool history_ok = true;
  bool latest = false;
  std::string history_name;
  struct stat written {};
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    const std::string dir = path + ".d";
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      set_failure("create the history folder", errno, why);
      std::fprintf(stderr, "kestralon: ERROR: additive capture history write failed: %s [%s]\n", dir.c_str(),
                   s_commit_failure);
      history_ok = false;
    }
    static const char* const kSteps[4] = {"create the history temp file", "write the history temp file",
                                          "flush the history temp file", "close the history temp file"};
    for (unsigned k = 0; history_ok; ++k) {
      char name[40];
      if (k == 0)
        std::snprintf(name, sizeof name, "/%016llX.json", static_cast<unsigned long long>(sig));
      else
        std::snprintf(name, sizeof name, "/%016llX-%u.json", static_cast<unsigned long long>(sig), k);
      history_name = dir + name;
      if (path_exists(history_name)) {
        if (same_file_bytes(history_name, bytes)) break;  // already present
        continue;
      }
      const std::string htmp = history_name + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
      if (!write_new_file(htmp, bytes, kSteps, why)) {
        std::fprintf(stderr, "kestralon: ERROR: additive capture history write failed: %s [%s]\n",
                     history_name.c_str(), s_commit_failure);
        history_ok = false;
        break;
      }
      if (!rename_no_replace(htmp, history_name)) {
        const int err = errno;
        ::unlink(htmp.c_str());
        if (err == EEXIST) continue;  // another writer took the name meanwhile
        set_failure("rename the history temp file into place", err, why);
        std::fprintf(stderr, "kestralon: ERROR: additive capture history write failed: %s [%s]\n",
                     history_name.c_str(), s_commit_failure);
        history_ok = false;
      }
      break;
    }
    if (n < s_latest_commit_seq) {
      ::unlink(tmp.c_str());  // a newer capture already is the latest
    } else if (const bool known = ::stat(tmp.c_str(), &written) == 0; ::rename(tmp.c_str(), path.c_str()) == 0) {
      s_latest_commit_seq = n;
      latest = known;
    } else {
      set_failure("replace the latest file", errno, why);
      std::fprintf(stderr, "kestralon: ERROR: latest capture write failed: %s [%s]\n", path.c_str(),
                   s_commit_failure);
      ::unlink(tmp.c_str());
    }
  }
  // The compile requests key the store by its digest: taken here, off the
  // emulation thread, from the bytes just committed.
  if (latest)
    autocompile_note_store_commit(path, bytes, static_cast<uint64_t>(written.st_dev),
                                  static_cast<uint64_t>(written.st_ino));
  if (!history_ok) return 0;
  history_record(sig, history_name, bytes, reason);
  return sig;
}

// ---- The outgoing-overlay writer -----------------------------------------------------------

struct PreserveNode {
  Snapshot* snapshot;
  PreserveNode* next;
  uint32_t attempts;
};

std::mutex& s_preserve_mutex = forever<std::mutex>();
std::condition_variable& s_preserve_cond = forever<std::condition_variable>();
std::thread& s_preserve_thread = forever<std::thread>();
bool s_preserve_stop = false;
bool s_preserve_hold = false;
PreserveNode* s_preserve_head = nullptr;
PreserveNode* s_preserve_tail = nullptr;
uint32_t s_preserve_enqueued = 0;
uint32_t s_preserve_held = 0;
uint32_t s_preserve_held_peak = 0;
uint32_t s_preserve_sync_commits = 0;
uint32_t s_preserve_sync_failed = 0;
uint32_t s_preserve_write_failures = 0;
uint32_t s_preserve_lost = 0;
uint32_t s_preserve_abandoned = 0;
bool s_loss_printed = false;
bool s_abandon_printed = false;

// Writer threads run at low priority under a name that fits Linux's 15
// characters.
void writer_thread_setup(const char* name) {
  pthread_setname_np(pthread_self(), name);
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

void push_tail(PreserveNode* node) {
  node->next = nullptr;
  if (s_preserve_tail)
    s_preserve_tail->next = node;
  else
    s_preserve_head = node;
  s_preserve_tail = node;
}

void finish_node_locked(PreserveNode* node) {
  delete node->snapshot;
  delete node;
  if (s_preserve_held > 0) --s_preserve_held;
}

void preserve_writer_main() {
  writer_thread_setup("ovl-preserve-wr");
  uint32_t streak = 0;
  for (;;) {
    PreserveNode* node = nullptr;
    {
      std::unique_lock<std::mutex> lock(s_preserve_mutex);
      s_preserve_cond.wait(lock, [] { return (s_preserve_head && !s_preserve_hold) || s_preserve_stop; });
      if (!s_preserve_head) return;  // stop with an empty queue
      if (s_preserve_hold && !s_preserve_stop) continue;
      node = s_preserve_head;
      s_preserve_head = node->next;
      if (!s_preserve_head) s_preserve_tail = nullptr;
    }
    const Snapshot& snap = *node->snapshot;
    const uint64_t sig = write_and_commit_snapshot(snap.evidence(), "preserve-outgoing", snap.sequence);
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    if (sig != 0) {
      finish_node_locked(node);
      streak = 0;
      continue;
    }
    ++node->attempts;
    ++s_preserve_write_failures;
    ++streak;
    if (!s_preserve_stop || (node->attempts <= 4 && streak <= 4)) {
      const uint32_t ms = node->attempts >= 4 ? 1000 : node->attempts * 100;
      push_tail(node);
      s_preserve_cond.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
    } else {
      ++s_preserve_abandoned;
      if (!s_abandon_printed) {
        s_abandon_printed = true;
        std::fprintf(stderr,
                     "kestralon: ERROR: outgoing overlay snapshot could not be retained after shutdown "
                     "retries (further ones are counted, not printed)\n");
      }
      finish_node_locked(node);
    }
  }
}

bool start_preserve_writer() {
  std::lock_guard<std::mutex> lock(s_preserve_mutex);
  if (s_preserve_thread.joinable()) return true;
  s_preserve_stop = false;
  try {
    s_preserve_thread = std::thread(preserve_writer_main);
  } catch (...) {
    return false;
  }
  return true;
}

bool preserve_enqueue(Snapshot* snap) {
  PreserveNode* node = new (std::nothrow) PreserveNode{snap, nullptr, 0};
  if (!node) return false;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    push_tail(node);
    ++s_preserve_enqueued;
    ++s_preserve_held;
    if (s_preserve_held > s_preserve_held_peak) s_preserve_held_peak = s_preserve_held;
  }
  s_preserve_cond.notify_one();
  return true;
}

void stop_preserve_writer() {
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    s_preserve_stop = true;
    s_preserve_hold = false;
  }
  s_preserve_cond.notify_all();
  if (s_preserve_thread.joinable()) s_preserve_thread.join();
}

void note_loss() {
  ++s_preserve_lost;
  if (!s_loss_printed) {
    s_loss_printed = true;
    std::fprintf(stderr,
                 "kestralon: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch "
                 "(further losses are counted, not printed)\n");
  }
}

// ---- The periodic capture --------------------------------------------------------------------

int s_autocap_enabled = 0;
Snapshot* s_job = nullptr;
std::thread& s_job_thread = forever<std::thread>();
std::atomic<int> s_write_state{0};  // 0 idle, 1 writing, 2 written
uint64_t s_last_sample_frame = 0;
uint64_t s_last_sample_ms = 0;
int s_sampled = 0;
uint64_t s_last_dispatches = 0;
uint64_t s_last_insns = 0;
uint64_t s_dispatch_delta = 0;
uint64_t s_insns_delta = 0;
uint32_t s_autocap_backoff = 1;
uint32_t s_futility = 0;
uint64_t s_not_before_frame = 0;
uint64_t s_not_before_ms = 0;
struct ProviderRequest {
  int pending = 0;
  uint64_t signature = 0;
  uint64_t retry_frame = 0;
  uint32_t attempts = 0;
};
ProviderRequest s_request;
int s_accepted = 0;
uint64_t s_accepted_signature = 0;
uint32_t s_accepted_registered = 0;
uint32_t s_triggers = 0;
int s_gate = 0;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t retry_after(uint64_t frame, uint32_t attempts) {
  const uint64_t wait = 6ull * attempts;
  return frame + (wait > 60 ? 60 : wait);
}

void job_write_main() {
  writer_thread_setup("ovl-capture-wr");
  Snapshot* job = s_job;
  job->result = write_and_commit_snapshot(job->evidence(), "autocap", job->sequence);
  s_write_state.store(2, std::memory_order_seq_cst);
}

bool start_job_thread() {
  s_write_state.store(1, std::memory_order_seq_cst);
  try {
    s_job_thread = std::thread(job_write_main);
  } catch (...) {
    s_write_state.store(0);
    return false;
  }
  return true;
}

void try_provider(uint64_t frame, uint64_t ms) {
  if (!s_request.pending) return;
  const CodeProvider* provider = code_provider_active();
  if (frame < s_request.retry_frame || (provider && provider->busy())) return;
  const uint32_t registered = overlay_loader_registered_count();
  if (s_accepted && s_request.signature == s_accepted_signature && registered == s_accepted_registered) {
    // The same code again and nothing new was loaded since: a new compile
    // of it cannot help, so back off.
    ++s_futility;
    if (s_autocap_backoff <= 63) s_autocap_backoff *= 2;
    s_not_before_frame = frame + uint64_t{s_autocap_backoff} * 300;
    s_not_before_ms = ms + uint64_t{s_autocap_backoff} * 5000;
    s_request = ProviderRequest{};
    return;
  }
  if (provider && provider->request()) {
    ++s_triggers;
    s_autocap_backoff = 1;
    s_accepted = 1;
    s_accepted_signature = s_request.signature;
    s_accepted_registered = registered;
    s_request = ProviderRequest{};
    return;
  }
  ++s_request.attempts;
  s_request.retry_frame = retry_after(frame, s_request.attempts);
}

void join_job_thread() {
  if (s_job_thread.joinable()) s_job_thread.join();
}

}  // namespace

// ---- Configuration ----------------------------------------------------------------------

int overlay_capture_set_path(const char* path) {
  const char* p = (path && *path) ? path : kDefaultPath;
  const std::size_t len = std::strlen(p);
  if (len >= kPathMax) {
    std::fprintf(stderr, "kestralon: overlay capture path is too long (%zu bytes)\n", len);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    std::memcpy(s_capture_path, p, len + 1);
  }
  s_locks_ready = 1;
  start_preserve_writer();
  return 1;
}

void overlay_capture_set_out_dir(const char* dir) {
  const std::string path = std::string(dir ? dir : ".") + "/overlay_captures.json";
  overlay_capture_set_path(path.c_str());
}

void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }

void overlay_capture_set_enabled(int on) { s_enabled = on ? 1 : 0; }

uint64_t overlay_capture_make_snapshots_resident() {
  if (!psx::rings_resident()) return 0;
  return s_snapshot_pool.fill_resident(snapshot_bytes(g_psx_ram_size));
}

void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on ? 1 : 0; }

void overlay_capture_configure_history(int enable, const char* immutable_dir, const char* game_id) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    path = s_capture_path;
  }
  if (enable && !s_history_mutex.load()) {
    std::mutex* m = new (std::nothrow) std::mutex;
    if (!m) {
      std::printf("kestralon: overlay capture history stays off: no lock for it (%s)\n", std::strerror(ENOMEM));
      std::fflush(stdout);
      return;
    }
    s_history_mutex.store(m);
  }
  std::mutex* const m = s_history_mutex.load();
  if (!m) return;  // never enabled: nothing to switch off
  std::lock_guard<std::mutex> lock(*m);
  History& h = s_history;
  h = History{};
  h.enabled = enable ? 1 : 0;
  h.game = sanitize_game(game_id);
  if (immutable_dir && *immutable_dir) h.immutable_dir = std::string(immutable_dir).substr(0, 599);
  h.addendum = folder_of(path) + "/overlay_captures.addendum.jsonl";
  if (h.addendum.size() > 599) h.addendum.resize(599);
  char stamp[32];
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  h.session = std::string(stamp) + "-p" + std::to_string(::getpid());
  if (h.enabled) {
    std::printf("kestralon: durable overlay capture history enabled (%s%s%s)\n", h.addendum.c_str(),
                h.immutable_dir.empty() ? "" : "; immutable dir=", h.immutable_dir.c_str());
    std::fflush(stdout);
  }
}

// ---- Notifications ------------------------------------------------------------------------

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
  if (!s_enabled || !s_active || length == 0) return;
  const uint64_t span = g_exec_links.debug->host_span_begin();
  const uint32_t ram_size = g_psx_ram_size;
  const uint32_t s = address & g_psx_ram_mask & 0x7FFFFFu;
  if (s >= ram_size) return;
  const uint64_t sum = uint64_t{s} + length;
  const uint32_t e = sum > ram_size ? ram_size : static_cast<uint32_t>(sum);
  const uint32_t first = s >> 12;
  const uint32_t last = (e - 1) >> 12;
  bool executed = false;
  for (uint32_t p = first; p <= last && !executed; ++p)
    for (uint32_t i = 0; i < 32; ++i)
      if (g_dirty_ram_exec_pc_bitmap[p * 32u + i]) {
        executed = true;
        break;
      }
  if (!executed) return;

  bool sync = false;
  bool at_cap = false;
  if (s_locks_ready) {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    at_cap = s_preserve_held > kPreserveCap - 1;
  }
  if (at_cap) {
    sync = true;
  } else {
    Snapshot* snap = start_preserve_writer() ? capture_snapshot_create(s, e) : nullptr;
    if (!snap || !preserve_enqueue(snap)) {
      delete snap;
      sync = true;
    }
  }
  if (sync) {
    bool ok = false;
    if (s_active) {
      uint32_t pages[kPageWordsMax];
      const uint32_t words = page_words_now();
      capture_executed_pages(s, e, true, g_dirty_ram_exec_pc_bitmap, ram_size, pages, words);
      ok = write_and_commit_snapshot(live_evidence(pages, words), "preserve-sync-fallback", ++s_snapshot_seq) != 0;
    }
    if (at_cap) {
      std::lock_guard<std::mutex> lock(s_preserve_mutex);
      if (ok)
        ++s_preserve_sync_commits;
      else
        ++s_preserve_sync_failed;
    }
    if (!ok) note_loss();
  }
  clear_page_evidence(first, last);
  g_exec_links.debug->host_span_end(8, span, 0);
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const void* bytes) {
  if (!s_enabled || length == 0) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    s_active = 1;
    // The RAM size is the session's now (the debug server's start may have
    // come before it was set).
    overlay_capture_make_snapshots_resident();
  }
  if (!bytes) return;
  const uint64_t span = g_exec_links.debug->host_span_begin();
  auto copy = [&]() -> uint8_t* {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(length));
    if (p) std::memcpy(p, bytes, length);
    return p;
  };
  for (int i = 0; i < s_count; ++i) {
    DmaEntry& e = s_entries[i];
    if (e.address != address) continue;
    if (e.length == length && e.bytes && std::memcmp(e.bytes, bytes, length) == 0) {
      g_exec_links.debug->host_span_end(7, span, 0);
      return;
    }
    uint8_t* fresh = copy();
    if (fresh) {
      std::free(e.bytes);
      e.bytes = fresh;
      e.length = length;
      overlay_loader_check_cache();
    }
    g_exec_links.debug->host_span_end(7, span, 0);
    return;
  }
  if (s_count < kMaxEntries) {
    uint8_t* fresh = copy();
    if (fresh) {
      s_entries[s_count++] = DmaEntry{address, length, fresh, 0};
      overlay_loader_check_cache();
    }
  }
  g_exec_links.debug->host_span_end(7, span, 0);
}

// ---- Ticks and shutdown -----------------------------------------------------------------------

void overlay_autocapture_tick() {
  const uint64_t frame = s_frame_count;
  const uint64_t ms = now_ms();
  if (s_write_state.load(std::memory_order_seq_cst) == 2) {
    s_gate = 1;
    join_job_thread();
    s_write_state.store(0);
    if (!s_job) return;
    if (s_job->result == 0) {
      ++s_job->attempts;
      s_job->retry_frame = retry_after(frame, s_job->attempts);
      return;
    }
    s_request = ProviderRequest{1, s_job->result, frame, 0};
    delete s_job;
    s_job = nullptr;
    try_provider(frame, ms);
    return;
  }
  if (s_job) {
    s_gate = 2;
    if (s_write_state.load() != 0 || frame < s_job->retry_frame) return;
    s_job->result = 0;
    if (!start_job_thread()) {
      ++s_job->attempts;
      s_job->retry_frame = retry_after(frame, s_job->attempts);
    }
    return;
  }
  if (s_request.pending) {
    s_gate = 3;
    try_provider(frame, ms);
    return;
  }
  if (!s_enabled || !s_active || !s_autocap_enabled) {
    s_gate = 4;
    return;
  }
  if (s_write_state.load() != 0) {
    s_gate = 5;
    return;
  }
  if (frame - s_last_sample_frame < 120 && ms - s_last_sample_ms < 2000) {
    s_gate = 6;
    return;
  }
  s_gate = 0;
  s_dispatch_delta = g_dirty_window_dispatches - s_last_dispatches;
  s_insns_delta = g_dirty_ram_insns_run - s_last_insns;
  s_last_dispatches = g_dirty_window_dispatches;
  s_last_insns = g_dirty_ram_insns_run;
  s_last_sample_frame = frame;
  s_last_sample_ms = ms;
  s_sampled = 1;
  const CodeProvider* provider = code_provider_active();
  if (s_dispatch_delta <= 127 && s_insns_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  if (provider && provider->busy()) return;
  if (frame < s_not_before_frame && ms < s_not_before_ms) return;
  s_not_before_frame = frame + 300;
  s_not_before_ms = ms + 5000;
  Snapshot* snap = capture_snapshot_create(0, g_psx_ram_size);
  if (!snap) return;
  s_job = snap;
  if (start_job_thread()) {
    clear_all_evidence();
  } else {
    delete s_job;
    s_job = nullptr;
  }
}

void overlay_autocapture_shutdown() {
  // Only a finished write is let go here: an uncommitted job stays for the
  // last retry of overlay_capture_wait_pending.
  join_job_thread();
  if (s_write_state.load() == 2) s_write_state.store(0);
  if (s_job && s_job->result != 0) {
    delete s_job;
    s_job = nullptr;
  }
}

void overlay_capture_wait_pending() {
  join_job_thread();
  s_write_state.store(0);
  if (s_job) {
    if (s_job->result != 0) {
      delete s_job;
    } else if (!start_preserve_writer() || !preserve_enqueue(s_job)) {
      std::fprintf(stderr, "kestralon: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      delete s_job;
    }
    s_job = nullptr;
  }
  stop_preserve_writer();
  uint32_t enqueued, peak, sync_commits, lost, abandoned;
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    enqueued = s_preserve_enqueued;
    peak = s_preserve_held_peak;
    sync_commits = s_preserve_sync_commits;
    lost = s_preserve_lost;
    abandoned = s_preserve_abandoned;
  }
  if (enqueued || sync_commits || lost) {
    std::printf(
        "kestralon: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
        "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not be "
        "written\n",
        enqueued, peak, kPreserveCap, sync_commits, lost, abandoned);
    std::fflush(stdout);
  }
}

int overlay_capture_write_json(std::string* why) {
  if (!s_active) return 0;
  uint32_t pages[kPageWordsMax];
  const uint32_t words = page_words_now();
  capture_executed_pages(0, g_psx_ram_size, false, g_dirty_ram_exec_pc_bitmap, g_psx_ram_size, pages, words);
  std::string failure;
  write_and_commit_snapshot(live_evidence(pages, words), "shutdown-or-manual", ++s_snapshot_seq, &failure);
  if (failure.empty()) return 1;
  if (why) *why = failure;
  return -1;
}

// ---- Queries -------------------------------------------------------------------------------

int overlay_capture_count() { return s_count; }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
  uint8_t* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!buf) return 0;
  for (int i = 0; i < s_count; ++i) {
    const DmaEntry& e = s_entries[i];
    if (e.address < address || e.address - address >= size || !e.bytes) continue;
    const uint32_t off = e.address - address;
    const uint32_t n = e.length < size - off ? e.length : size - off;
    std::memcpy(buf + off, e.bytes, n);
  }
  const uint32_t crc = crc32_compute(buf, size);
  std::free(buf);
  return crc;
}

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta) {
  if (enabled) *enabled = s_autocap_enabled;
  if (triggers) *triggers = s_triggers;
  if (last_dispatch_delta) *last_dispatch_delta = s_dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futility) {
  if (backoff) *backoff = s_autocap_backoff;
  if (futility) *futility = s_futility;
}

const char* overlay_autocapture_gate_name() {
  switch (s_gate) {
    case 1: return "write-join";
    case 2: return "write-retry";
    case 3: return "provider-pending";
    case 4: return "disabled";
    case 5: return "write-busy";
    case 6: return "interval";
    default: return "none";
  }
}

uint64_t overlay_autocapture_ms_since_sample() {
  if (!s_sampled) return 0;
  const uint64_t now = now_ms();
  return now < s_last_sample_ms ? 0 : now - s_last_sample_ms;
}

void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_attempts,
                                   int* request_pending, uint32_t* request_attempts) {
  if (active) *active = s_active;
  if (write_state) *write_state = s_write_state.load();
  if (has_job) *has_job = s_job ? 1 : 0;
  if (job_attempts) *job_attempts = s_job ? s_job->attempts : 0;
  if (request_pending) *request_pending = s_request.pending;
  if (request_attempts) *request_attempts = s_request.attempts;
}

int overlay_capture_queue_report_json(char* buf, int size) {
  if (!buf || size <= 0) return -1;
  uint32_t v[8];
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    const uint32_t values[8] = {s_preserve_enqueued,     s_preserve_held,        s_preserve_held_peak,
                                s_preserve_sync_commits, s_preserve_sync_failed, s_preserve_write_failures,
                                s_preserve_lost,         s_preserve_abandoned};
    std::memcpy(v, values, sizeof v);
  }
  const int n = std::snprintf(buf, static_cast<std::size_t>(size),
                              "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                              "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, "
                              "\"writer_failed_attempts\": %u, \"dropped\": %u, \"given_up_at_quit\": %u}",
                              kPreserveCap, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

const char* overlay_capture_last_failure() { return s_commit_failure; }

const char* overlay_capture_path() { return s_capture_path; }

int overlay_capture_is_active() { return s_active; }

void overlay_capture_hold_writer_for_tests(int hold) {
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    s_preserve_hold = hold != 0;
  }
  s_preserve_cond.notify_all();
}

void overlay_capture_reset_for_tests() {
  join_job_thread();
  delete s_job;
  s_job = nullptr;
  s_write_state.store(0);
  stop_preserve_writer();
  {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    while (s_preserve_head) {
      PreserveNode* n = s_preserve_head;
      s_preserve_head = n->next;
      delete n->snapshot;
      delete n;
    }
    s_preserve_tail = nullptr;
    s_preserve_stop = false;
    s_preserve_hold = false;
    s_preserve_enqueued = s_preserve_held = s_preserve_held_peak = 0;
    s_preserve_sync_commits = s_preserve_sync_failed = s_preserve_write_failures = 0;
    s_preserve_lost = s_preserve_abandoned = 0;
    s_loss_printed = s_abandon_printed = false;
  }
  s_snapshot_pool.drop_all();
  for (int i = 0; i < s_count; ++i) std::free(s_entries[i].bytes);
  s_count = 0;
  s_enabled = s_active = s_autocap_enabled = 0;
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    std::strcpy(s_capture_path, kDefaultPath);
    s_latest_commit_seq = 0;
    s_commit_failure[0] = '\0';
  }
  s_locks_ready = 0;
  s_snapshot_seq = 0;
  if (std::mutex* const m = s_history_mutex.load()) {
    std::lock_guard<std::mutex> lock(*m);
    s_history = History{};
  }
  s_last_sample_frame = s_last_sample_ms = 0;
  s_sampled = 0;
  s_last_dispatches = g_dirty_window_dispatches;
  s_last_insns = g_dirty_ram_insns_run;
  s_dispatch_delta = s_insns_delta = 0;
  s_autocap_backoff = 1;
  s_futility = 0;
  s_not_before_frame = s_not_before_ms = 0;
  s_request = ProviderRequest{};
  s_accepted = 0;
  s_accepted_signature = 0;
  s_accepted_registered = 0;
  s_triggers = 0;
  s_gate = 0;
}

psx::SnapshotPool& overlay_capture_snapshot_pool_for_tests() { return s_snapshot_pool; }
