#include "disc/disc_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bounded_file.h"
#include "core/crc32.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace fs = std::filesystem;

namespace KestralonV4 {
namespace {

constexpr uint64_t kScanBytes = 16u * 1024u * 1024u;  // the serial scan of a data file
constexpr uint32_t kScanSectors = 8192;                 // ... and of a CHD
constexpr uint64_t kCrcChunk = 1u << 20;

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string upper_copy(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}

// The region a serial's prefix names (the first four characters, upper-cased).
std::string region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return "";
  const std::string p = upper_copy(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return "";
}

// ABCD-12345 from a text of four letters and five digits with only "-", "."
// and "_" between them; empty for anything else.
std::string normalize_volume_serial(const std::string& text) {
  std::string a;
  for (char c : text) {
    if (is_alnum(c)) {
      a += upper(c);
    } else if (c != '-' && c != '.' && c != '_') {
      return "";
    }
  }
  if (a.size() != 9) return "";
  for (int i = 0; i < 4; ++i)
    if (!is_alpha(a[static_cast<size_t>(i)])) return "";
  for (int i = 4; i < 9; ++i)
    if (!is_digit(a[static_cast<size_t>(i)])) return "";
  return a.substr(0, 4) + "-" + a.substr(4);
}

// A disc without a boot serial whose volume identifier spells a serial is
// taken to carry it, whichever serial the caller expects: a disc reads the
// same to every caller. It matches the expected serial when it spells that
// one; one that spells another keeps quiet when the expected serial was found
// in the disc's early metadata all the same.
void promote_matching_volume_serial(DiscIdentity& id, const std::string& expected) {
  if (!id.serial.empty()) return;
  const std::string from_volume = normalize_volume_serial(id.volume_id);
  if (from_volume.empty()) return;
  if (!expected.empty() && from_volume == normalize_volume_serial(expected)) {
    id.serial = from_volume;
    id.serial_matches = true;
  } else if (expected.empty() || !id.serial_matches) {
    id.serial = from_volume;
  }
}

// ASCII case folding in place (the word is ASCII, so no locale matters).
bool ieq_cdrom(const uint8_t* p) {
  static const char kWord[] = "cdrom:";
  for (int i = 0; i < 6; ++i) {
    const uint8_t c = p[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<uint8_t>(kWord[i])) return false;
  }
  return true;
}

// The serial the boot reference whose colon lies at `colon` names ("" when
// its file name does not read as one), looking at bytes below `size` only.
// *ran_out is set when the name ran into `size`: a later byte could change it.
std::string reference_serial(const uint8_t* data, size_t size, size_t colon, bool* ran_out) {
  size_t i = colon + 1;
  while (i < size && (data[i] == '\\' || data[i] == '/')) ++i;
  std::string token;
  while (i < size && token.size() < 33) {
    const uint8_t c = data[i];
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    token += static_cast<char>(c);
    ++i;
  }
  *ran_out = i >= size && token.size() < 33;
  const size_t slash = token.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? token : token.substr(slash + 1);
  std::string a;
  for (char c : name)
    if (is_alnum(c)) a += upper(c);
  if (a.size() == 10 && is_alpha(a[4]) && !region_from_serial(a).empty()) a.erase(4, 1);
  const std::string candidate = a.size() == 9 ? a : name;
  std::string result;
  bool ok = a.size() >= 5 && is_alpha(a[0]) && is_alpha(a[1]) && is_alpha(a[2]) && is_alpha(a[3]);
  if (ok && is_alpha(a[4])) {
    ok = a.size() >= 10 && std::all_of(a.begin() + 5, a.begin() + 10, is_digit);
    if (ok) result = a.substr(0, 4) + "-" + a.substr(5, 5);
  } else if (ok) {
    ok = a.size() >= 9 && std::all_of(a.begin() + 4, a.begin() + 9, is_digit);
    if (ok) result = a.substr(0, 4) + "-" + a.substr(4, 5);
  }
  if (!ok) result = upper_copy(candidate);
  return result.size() == 10 && result[4] == '-' ? result : "";
}

// The serial of the first boot reference ("cdrom:\NAME;1") whose file name
// reads as one; empty when none does.
std::string scan_boot_serial(const uint8_t* data, size_t size) {
  if (size < 7) return "";
  // Each reference has its colon 5 bytes in; the colons are found with
  // memchr (the scan covers megabytes at every start), in order, so the
  // first reference that reads as a serial is still the one taken.
  for (size_t from = 5; from + 2 <= size;) {
    const void* hit = std::memchr(data + from, ':', size - 1 - from);
    if (!hit) break;
    const size_t colon = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    from = colon + 1;
    if (!ieq_cdrom(data + colon - 5)) continue;
    bool ran_out = false;  // the whole stretch is here: nothing more to come
    std::string result = reference_serial(data, size, colon, &ran_out);
    if (!result.empty()) return result;
  }
  return "";
}

bool is_primary_volume_descriptor(const uint8_t* s) {
  return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

std::string descriptor_volume_id(const uint8_t* s) {
  std::string v(reinterpret_cast<const char*>(s + 40), 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

bool contains(const uint8_t* hay, size_t size, const std::string& needle) {
  if (needle.empty()) return false;
  return ::memmem(hay, size, needle.data(), needle.size()) != nullptr;
}

// The boot file name form ABCD_123.45 of a serial ABCD-12345; other texts as
// they are.
std::string boot_file_form(const std::string& e) {
  return e.size() == 10 && e[4] == '-' ? e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2) : e;
}

// The expected serial (or its boot file name form) in the early metadata, or
// the boot serial itself.
void serial_check(DiscIdentity& id, const std::string& expected, const uint8_t* scanned, size_t size) {
  const std::string e = upper_copy(expected);
  const std::string f = boot_file_form(e);
  id.serial_matches = contains(scanned, size, e) || (!f.empty() && contains(scanned, size, f)) ||
                      (!id.serial.empty() && id.serial == e);
}

void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& r) {
  id.via_cue = r.via_cue;
  id.fell_back = r.fell_back;
  id.redirected_from_bin = r.redirected_from_bin;
  PS1::ISOReader reader;
  if (!reader.Open(r.mount_path.string())) {
    id.toc_mounted = false;
    if (id.error.empty())
      id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    return;
  }
  id.toc_mounted = true;
  uint8_t sector[2048];
  if (reader.ReadSector(16, sector) && is_primary_volume_descriptor(sector)) {
    std::vector<uint8_t> cnf(4096, 0);
    const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    cnf.resize(static_cast<size_t>(std::min<uint64_t>(got, cnf.size())));
    id.serial = scan_boot_serial(cnf.data(), cnf.size());
  }
  id.track_count = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
  id.leadout_lba = reader.GetSectorCount();
  id.toc_fingerprint = disc_toc_fingerprint(reader);
  reader.Close();
}

// Reads up to `size` bytes at `offset`; the number of bytes read (short at
// the end of the file or on an error).
uint64_t read_at(int fd, uint64_t offset, uint8_t* out, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// The data file, opened without waiting on a FIFO and only when it is a
// regular file of disc-image size; -1 otherwise.
int open_data_file(const fs::path& path, uint64_t* size) {
  if (!psx::check_bounded_file(path, psx::kDiscImageFile, nullptr, nullptr)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

enum class Finish { full_netplay, short_netplay, continue_on };

// What the scan of a data file's first bytes finds: the first boot reference
// that reads as a serial (asked for with `find_serial`) and whether each
// needle occurs, exactly as scan_boot_serial and a search of the whole
// stretch would say. The file is read in pieces through one small buffer
// (16 MB in one buffer would cost a page fault per 4 KB); a piece keeps the
// bytes a reference or needle still pending at its end needs. False when the
// file gives fewer than `want` bytes (then nothing is found).
bool scan_data_file(int fd, uint64_t want, bool find_serial, const std::string (&needles)[2], std::string* serial,
                    bool found[2]) {
  // No larger than what is scanned: a small image costs no 256 KiB buffer.
  size_t cap = static_cast<size_t>(std::clamp<uint64_t>(want, 1, 256u * 1024u));
  std::unique_ptr<uint8_t[]> buf = std::make_unique_for_overwrite<uint8_t[]>(cap);
  uint64_t base = 0;  // the file offset of buf[0]
  size_t len = 0;     // bytes held
  uint64_t next_colon = 5;  // colons before this offset are judged
  uint64_t searched = 0;    // needles ending before this offset are looked for
  bool serial_done = !find_serial || want < 7;
  std::string first;
  bool hit[2] = {false, false};
  size_t longest = 0;
  for (const std::string& n : needles) longest = std::max(longest, n.size());
  for (;;) {
    const uint64_t ask = std::min<uint64_t>(cap - len, want - (base + len));
    if (ask > 0) {
      if (read_at(fd, base + len, buf.get() + len, ask) != ask) return false;
      len += static_cast<size_t>(ask);
    }
    const uint64_t end = base + len;
    const bool eof = end == want;
    for (int k = 0; k < 2; ++k) {
      const std::string& n = needles[k];
      if (hit[k] || n.empty() || len < n.size()) continue;
      const uint64_t from = std::max<uint64_t>(base, searched >= n.size() - 1 ? searched - (n.size() - 1) : 0);
      const uint8_t* hay = buf.get() + (from - base);
      const uint8_t* hay_end = buf.get() + len;
      // memmem, not a byte-wise std::search: the scan covers megabytes (in a
      // fuzzing build, a traced comparison per byte).
      hit[k] = ::memmem(hay, static_cast<size_t>(hay_end - hay), n.data(), n.size()) != nullptr;
    }
    searched = end;
    // Colons up to want - 2, as the whole-buffer scan takes them.
    const uint64_t colon_end = std::min<uint64_t>(end, want - 1);
    while (!serial_done && next_colon < colon_end) {
      const uint8_t* at = buf.get() + (next_colon - base);
      const void* h = std::memchr(at, ':', static_cast<size_t>(colon_end - next_colon));
      if (!h) {
        next_colon = colon_end;
        break;
      }
      const uint64_t colon = base + static_cast<uint64_t>(static_cast<const uint8_t*>(h) - buf.get());
      if (!ieq_cdrom(buf.get() + (colon - 5 - base))) {
        next_colon = colon + 1;
        continue;
      }
      bool ran_out = false;
      std::string result = reference_serial(buf.get(), len, static_cast<size_t>(colon - base), &ran_out);
      if (ran_out && !eof) {
        next_colon = colon;  // judged again with more bytes
        break;
      }
      next_colon = colon + 1;
      if (!result.empty()) {
        first = std::move(result);
        serial_done = true;
      }
    }
    if (eof) break;
    // Keep what a pending reference (from 5 bytes before its colon) or a
    // needle crossing into the next piece needs.
    uint64_t keep = end;
    if (!serial_done) keep = std::min(keep, next_colon - 5);
    if (longest > 1 && !(hit[0] && hit[1])) keep = std::min<uint64_t>(keep, end - std::min<uint64_t>(end, longest - 1));
    keep = std::max(keep, base);
    if (keep == base && len == cap) {
      // One reference or needle longer than the buffer: grow it.
      std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(cap * 2);
      std::memcpy(bigger.get(), buf.get(), len);
      buf = std::move(bigger);
      cap *= 2;
    } else {
      const size_t drop = static_cast<size_t>(keep - base);
      std::memmove(buf.get(), buf.get() + drop, len - drop);
      len -= drop;
      base = keep;
    }
  }
  *serial = first;
  found[0] = hit[0];
  found[1] = hit[1];
  return true;
}

// The CHD branch: the reader's first sectors stand in for the data file.
Finish identify_chd(DiscIdentity& id, const DiscPathResolution& r, const std::string& expected,
                    PS1::ISOReader& reader) {
  if (!reader.Open(r.mount_path.string())) {
    id.error = "Could not open or decode the CHD disc image.";
    return Finish::full_netplay;
  }
  id.opened = true;
  uint8_t sector[2048];
  if (!reader.ReadSector(16, sector) || !is_primary_volume_descriptor(sector)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = region_from_serial(expected);
    return Finish::full_netplay;
  }
  id.iso9660_found = true;
  id.volume_id = descriptor_volume_id(sector);
  const uint32_t n = std::min<uint32_t>(reader.GetSectorCount(), kScanSectors);
  // Every byte is read before it is looked at: no zero fill.
  const size_t bytes = size_t{n} * 2048;
  std::unique_ptr<uint8_t[]> scanned(new uint8_t[bytes]);
  for (uint32_t lba = 0; lba < n; ++lba) {
    if (!reader.ReadSector(lba, scanned.get() + size_t{lba} * 2048)) {
      id.error = "The CHD header is present, but its data track could not be scanned.";
      return Finish::continue_on;
    }
  }
  if (id.serial.empty()) id.serial = scan_boot_serial(scanned.get(), bytes);
  if (id.serial_given) serial_check(id, expected, scanned.get(), bytes);
  return Finish::continue_on;
}

// The file branch: the data file itself, probed where a raw and a cooked
// image keep sector 16.
Finish identify_file(DiscIdentity& id, const std::string& expected, int fd, uint64_t size) {
  id.opened = true;
  uint8_t sector[2048];
  bool found = false;
  if (size > 0x9B17u)
    found = read_at(fd, 0x9318u, sector, 2048) == 2048 && is_primary_volume_descriptor(sector);
  if (!found && size > 0x87FFu)
    found = read_at(fd, 0x8000u, sector, 2048) == 2048 && is_primary_volume_descriptor(sector);
  if (!found) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected);
    return Finish::short_netplay;
  }
  id.iso9660_found = true;
  id.volume_id = descriptor_volume_id(sector);
  const uint64_t want = std::min(size, kScanBytes);
  const std::string e = upper_copy(expected);
  const std::string needles[2] = {id.serial_given ? e : "", id.serial_given ? boot_file_form(e) : ""};
  std::string scanned_serial;
  bool occurs[2] = {false, false};
  if (!scan_data_file(fd, want, id.serial.empty(), needles, &scanned_serial, occurs)) {
    id.error = "The ISO header is present, but the image could not be scanned.";
    return Finish::continue_on;
  }
  if (id.serial.empty()) id.serial = scanned_serial;
  if (id.serial_given) id.serial_matches = occurs[0] || occurs[1] || (!id.serial.empty() && id.serial == e);
  return Finish::continue_on;
}

void finish_netplay(DiscIdentity& id, const NetplayDiscExpect* netplay, Finish how) {
  if (netplay) {
    apply_netplay_disc_expect(id, *netplay);
  } else if (how == Finish::full_netplay && !id.toc_mounted) {
    id.netplay_ok = false;
  }
}

// ---- Identities remembered within a run -----------------------------------
//
// One start asks about the same image several times (the launch check, the
// session's region, a disc change back to a disc already seen), with
// different CRC and netplay questions; the answers up to the CRC depend only
// on the image's files and the expected serial. They are remembered for an
// image whose files have all settled, and taken again only while every file
// is unchanged: same device, inode, size, modification and status-change
// time, and the path still resolves the same way. A file whose times lie
// within the last kSettleSeconds is not trusted: file times tick coarsely, so
// a rewrite of the same size right after the identification could carry the
// same times. Once settled, any later change to a file gives it a newer
// status-change time, which no program can set back.

constexpr int64_t kSettleSeconds = 2;
constexpr size_t kRememberedImages = 8;

struct FileStamp {
  bool present = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  FileStamp f;
  if (::stat(path.c_str(), &st) != 0) return f;
  f.present = true;
  f.dev = static_cast<uint64_t>(st.st_dev);
  f.ino = static_cast<uint64_t>(st.st_ino);
  f.size = static_cast<uint64_t>(st.st_size);
  f.mtime_s = st.st_mtim.tv_sec;
  f.mtime_ns = st.st_mtim.tv_nsec;
  f.ctime_s = st.st_ctim.tv_sec;
  f.ctime_ns = st.st_ctim.tv_nsec;
  return f;
}

struct ImageStamp {
  DiscPathResolution r;
  std::vector<std::pair<std::string, FileStamp>> files;
  bool settled = true;
};

bool same_resolution(const DiscPathResolution& a, const DiscPathResolution& b) {
  return a.requested == b.requested && a.mount_path == b.mount_path && a.data_path == b.data_path &&
         a.via_cue == b.via_cue && a.redirected_from_bin == b.redirected_from_bin && a.fell_back == b.fell_back &&
         a.message == b.message;
}

// Every file identification may read: the chosen path, what is mounted, the
// data file, and every file a mounted sheet names.
ImageStamp stamp_image(const DiscPathResolution& r) {
  ImageStamp s;
  s.r = r;
  std::vector<fs::path> paths = {r.requested, r.mount_path, r.data_path};
  if (path_has_extension_ci(r.mount_path, ".cue")) {
    const CueSheet sheet = parse_cue_sheet(r.mount_path);
    for (const CueFileRef& f : sheet.files) paths.push_back(f.path);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settled_before = (static_cast<int64_t>(now.tv_sec) - kSettleSeconds) * 1000000000 + now.tv_nsec;
  for (const fs::path& p : paths) {
    const FileStamp f = stamp_of(p);
    const int64_t latest = std::max(f.mtime_s * 1000000000 + f.mtime_ns, f.ctime_s * 1000000000 + f.ctime_ns);
    if (f.present && latest >= settled_before) s.settled = false;
    s.files.emplace_back(p.string(), f);
  }
  return s;
}

bool same_image(const ImageStamp& a, const ImageStamp& b) {
  return same_resolution(a.r, b.r) && a.files == b.files;
}

struct Remembered {
  ImageStamp image;
  std::string expected_serial;
  DiscIdentity core;  // before the CRC and the netplay judgement
  Finish finish = Finish::continue_on;
};

std::mutex s_remembered_mu;
std::deque<Remembered> s_remembered;
std::atomic<uint64_t> s_scans{0};

bool recall(const ImageStamp& image, const std::string& expected, DiscIdentity* core, Finish* finish) {
  if (!image.settled) return false;
  std::lock_guard<std::mutex> lock(s_remembered_mu);
  for (const Remembered& m : s_remembered) {
    if (m.expected_serial != expected || !same_image(m.image, image)) continue;
    *core = m.core;
    *finish = m.finish;
    return true;
  }
  return false;
}

void remember(const ImageStamp& image, const std::string& expected, const DiscIdentity& core, Finish finish) {
  if (!image.settled) return;
  std::lock_guard<std::mutex> lock(s_remembered_mu);
  for (auto it = s_remembered.begin(); it != s_remembered.end(); ++it)
    if (it->expected_serial == expected && same_resolution(it->image.r, image.r)) {
      s_remembered.erase(it);
      break;
    }
  if (s_remembered.size() >= kRememberedImages) s_remembered.pop_front();
  s_remembered.push_back(Remembered{image, expected, core, finish});
}

}  // namespace

uint64_t identify_disc_scans() { return s_scans.load(std::memory_order_relaxed); }

DiscIdentity identify_disc(const fs::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* netplay) {
  const DiscPathResolution r = resolve_disc_path(path);
  const ImageStamp image = stamp_image(r);
  // A CRC is computed afresh (it reads the whole image with the file still
  // open); everything else may come from a settled image seen before.
  if (!compute_crc) {
    DiscIdentity id;
    Finish finish;
    if (recall(image, expected_serial, &id, &finish)) {
      id.crc_check = check_crc;
      finish_netplay(id, netplay, finish);
      return id;
    }
  }
  s_scans.fetch_add(1, std::memory_order_relaxed);

  DiscIdentity id;
  id.serial_given = !expected_serial.empty();
  id.netplay_ok = true;

  fill_toc_from_mount(id, r);
  id.is_chd = path_has_extension_ci(r.mount_path, ".chd");

  PS1::ISOReader chd;
  int fd = -1;
  uint64_t size = 0;  // of the data file
  Finish how;
  if (id.is_chd) {
    how = identify_chd(id, r, expected_serial, chd);
  } else {
    // A sheet that resolves to no track file leaves the sheet itself as the
    // data path; its text is no disc image, and the sheet's own sentence says
    // what is wrong.
    if (!path_has_extension_ci(r.data_path, ".cue")) fd = open_data_file(r.data_path, &size);
    if (fd < 0) {
      id.error = !r.message.empty() ? r.message : "Could not open the disc image or its CUE-referenced BIN file.";
      how = Finish::full_netplay;
    } else {
      how = identify_file(id, expected_serial, fd, size);
    }
  }
  if (how != Finish::continue_on) {
    if (fd >= 0) ::close(fd);
    remember(image, expected_serial, id, how);
    id.crc_check = check_crc;
    finish_netplay(id, netplay, how);
    return id;
  }

  promote_matching_volume_serial(id, expected_serial);
  id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);
  // Without a requirement, only a CHD needs its table of contents mounted.
  const Finish finish = id.is_chd ? Finish::full_netplay : Finish::short_netplay;
  remember(image, expected_serial, id, finish);
  id.crc_check = check_crc;

  if (compute_crc) {
    bool computed = true;
    uint32_t state = 0xFFFFFFFFu;
    if (id.is_chd) {
      std::vector<uint8_t> raw(2352, 0);
      const uint32_t count = chd.GetSectorCount();
      for (uint32_t lba = 0; lba < count; ++lba) {
        if (!chd.ReadRawSector(lba, raw.data())) {
          id.crc_valid = false;
          id.error = "The CHD opened, but a raw sector could not be decoded.";
          computed = false;
          break;
        }
        state = crc32_update(state, raw.data(), raw.size());
      }
    } else {
      // Streamed from the start of the data file; a short final chunk counts.
      // A chunk no larger than the file (read until a short read all the same).
      const uint64_t chunk_bytes = std::clamp<uint64_t>(size, 1, kCrcChunk);
      std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunk_bytes]);
      uint64_t offset = 0;
      for (;;) {
        const uint64_t got = read_at(fd, offset, chunk.get(), chunk_bytes);
        if (got == 0) break;
        state = crc32_update(state, chunk.get(), got);
        offset += got;
        if (got < chunk_bytes) break;
      }
    }
    if (computed) {
      id.crc32 = ~state;
      id.crc_valid = true;
      if (id.crc_check) id.crc_matches = id.crc32 == expected_crc;
    }
  }
  if (fd >= 0) ::close(fd);
  chd.Close();
  finish_netplay(id, netplay, finish);
  return id;
}

}  // namespace KestralonV4
