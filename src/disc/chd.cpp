#include "disc/chd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/cpu_affinity.h"
#include "disc/chd_codecs.h"
#include "disc/chd_crc.h"

namespace {

constexpr uint32_t kHeaderV5 = 124;
constexpr uint32_t kMetaHeader = 16;
// Metadata entries walked before a chain is taken as looping.
constexpr uint32_t kMaxMetadataEntries = 65536;

// Hunk types of the decoded map.
enum : uint8_t {
  kTypeCodec0 = 0,  // .. 3: compressed with compressors[type]
  kTypeNone = 4,    // stored raw
  kTypeSelf = 5,    // a copy of an earlier hunk
  kTypeParent = 6,
  kTypeRleSmall = 7,  // only in the compressed map's type stream
  kTypeRleLarge = 8,
  kTypeSelf0 = 9,
  kTypeSelf1 = 10,
  kTypeParentSelf = 11,
  kTypeParent0 = 12,
  kTypeParent1 = 13,
  kTypeZero = 14,  // plain map entry 0: a hunk of zeros
};

struct MapEntry {
  uint64_t offset = 0;  // file offset, or the hunk copied for kTypeSelf
  uint32_t length = 0;
  uint16_t crc = 0;
  uint8_t type = kTypeZero;
  bool has_crc = false;
};

uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Most significant bit first; reading past the end is an error.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint64_t read(int bits) {
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) {
      const size_t byte = pos_ >> 3;
      uint64_t bit = 0;
      if (byte < n_)
        bit = (p_[byte] >> (7 - (pos_ & 7))) & 1;
      else
        overflow_ = true;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  // The next `bits` bits without consuming them (zeros past the end).
  uint32_t peek(int bits) const {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      const size_t at = pos_ + static_cast<size_t>(i);
      const size_t byte = at >> 3;
      const uint32_t bit = byte < n_ ? (p_[byte] >> (7 - (at & 7))) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  void skip(int bits) {
    pos_ += static_cast<size_t>(bits);
    if (pos_ > n_ * 8) overflow_ = true;
  }
  bool overflow() const { return overflow_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

// The map's Huffman code over the 16 hunk types: code lengths up to 8 bits,
// stored run-length coded; canonical codes give longer codes the smaller
// values.
class TypeCode {
 public:
  static constexpr int kCodes = 16;
  static constexpr int kMaxBits = 8;

  bool import(BitReader& in) {
    int lengths[kCodes] = {};
    int node = 0;
    while (node < kCodes) {
      int bits = static_cast<int>(in.read(4));
      if (bits != 1) {
        lengths[node++] = bits;
        continue;
      }
      bits = static_cast<int>(in.read(4));
      if (bits == 1) {
        lengths[node++] = 1;
        continue;
      }
      int repeat = static_cast<int>(in.read(4)) + 3;
      if (node + repeat > kCodes) return false;
      while (repeat--) lengths[node++] = bits;
    }
    if (in.overflow()) return false;
    int histogram[33] = {};
    for (int l : lengths) {
      if (l > kMaxBits) return false;
      ++histogram[l];
    }
    histogram[0] = 0;
    int start = 0;
    for (int len = 32; len > 0; --len) {
      const int next = (start + histogram[len]) >> 1;
      if (len != 1 && next * 2 != start + histogram[len]) return false;
      histogram[len] = start;
      start = next;
    }
    lookup_.fill(0);
    for (int sym = 0; sym < kCodes; ++sym) {
      const int len = lengths[sym];
      if (len == 0) continue;
      const int code = histogram[len]++;
      const int shift = kMaxBits - len;
      const int first = code << shift;
      const int last = (code + 1) << shift;
      if (last > (1 << kMaxBits)) return false;
      for (int i = first; i < last; ++i) lookup_[static_cast<size_t>(i)] = static_cast<uint16_t>((sym << 5) | len);
    }
    return true;
  }
  // The next symbol, or -1 for a code that names none.
  int decode(BitReader& in) const {
    const uint16_t e = lookup_[in.peek(kMaxBits)];
    if (e == 0) return -1;
    in.skip(e & 0x1F);
    return e >> 5;
  }

 private:
  std::array<uint16_t, 1 << kMaxBits> lookup_{};
};

}  // namespace

namespace {
class ReadAhead;
}

struct ChdFile {
  int fd = -1;
  uint64_t file_size = 0;
  ChdHeader header;
  std::vector<MapEntry> map;
  std::vector<uint8_t> compressed;
  PS1::ChdCdCodecs codecs;
  uint64_t ecc_restored = 0;
  // Sequential reading: the hunk read last, and the decoders working ahead
  // of it (started at the first sequential read).
  int64_t last_hunk = -2;
  std::unique_ptr<ReadAhead> ahead;

  ~ChdFile();

  bool read_at(uint64_t offset, void* out, size_t n) const {
    if (offset > file_size || n > file_size - offset) return false;
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
};

namespace {

// A compressed hunk through its codec and its CRC: the reader's own read and
// the decoders ahead of it take the same steps, each with its own codec
// state and buffer.
int decode_entry(const ChdFile& file, const MapEntry& e, PS1::ChdCdCodecs& codecs, std::vector<uint8_t>& compressed,
                 uint8_t* out, uint64_t* ecc_restored) {
  const ChdHeader& h = file.header;
  const uint32_t tag = h.compressors[e.type];
  if (!PS1::ChdCdCodecs::known(tag)) return kChdCodecError;
  compressed.resize(e.length);
  if (!file.read_at(e.offset, compressed.data(), e.length)) return kChdReadError;
  const int r = codecs.decompress(tag, compressed.data(), e.length, out, h.hunk_bytes, ecc_restored);
  if (r != kChdNone) return r;
  if (e.has_crc && PS1::chd_crc16(out, h.hunk_bytes) != e.crc) return kChdDecompressionError;
  return kChdNone;
}

// Decoders that work ahead of a sequential reader (the drive reading a
// track, a whole-disc hash) on threads of their own, each hunk once, kept
// until the reader asks for it. A hunk is handed over only when it decoded
// and passed its CRC; a failed one is left to the reader's own read, which
// meets the failure again and reports it as before. What the reader gets is
// byte for byte what its own read would have given.
class ReadAhead {
 public:
  explicit ReadAhead(const ChdFile& file, int workers) : file_(file) {
    slots_.resize(static_cast<size_t>(2 * workers + 2));
    for (Slot& s : slots_) s.data.resize(file.header.hunk_bytes);
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The map entry `entry` decoded ahead into out: true with its ECC count
  // when it was (waiting for a decoder still at work on it).
  bool take(uint32_t entry, uint8_t* out, uint64_t* ecc) {
    std::unique_lock<std::mutex> lock(m_);
    Slot* s = find(entry);
    if (!s) return false;
    done_cv_.wait(lock, [&] { return s->state == kDone; });
    const bool ok = s->result == kChdNone;
    if (ok) {
      std::memcpy(out, s->data.data(), file_.header.hunk_bytes);
      *ecc = s->ecc;
    }
    s->state = kFree;
    return ok;
  }

  // The map entries the reader will want next, in order: queued as far as
  // slots allow; what was decoded or queued for anything else (the reader
  // went past it, or elsewhere) is given up.
  void want(const std::vector<uint32_t>& entries) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      const auto wanted = [&](uint32_t entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
      };
      for (Slot& s : slots_)
        if ((s.state == kDone || s.state == kQueued) && !wanted(s.entry)) {
          if (s.state == kQueued) queue_.erase(std::find(queue_.begin(), queue_.end(), &s));
          s.state = kFree;
        }
      for (uint32_t entry : entries) {
        if (find(entry)) continue;
        Slot* free_slot = nullptr;
        for (Slot& s : slots_)
          if (s.state == kFree) {
            free_slot = &s;
            break;
          }
        if (!free_slot) break;
        free_slot->entry = entry;
        free_slot->state = kQueued;
        queue_.push_back(free_slot);
        queued = true;
      }
    }
    if (queued) work_cv_.notify_all();
  }

  size_t depth() const { return slots_.size() - 1; }

 private:
  enum State { kFree, kQueued, kWorking, kDone };
  struct Slot {
    uint32_t entry = 0;
    State state = kFree;
    int result = kChdNone;
    uint64_t ecc = 0;
    std::vector<uint8_t> data;
  };

  Slot* find(uint32_t entry) {
    for (Slot& s : slots_)
      if (s.state != kFree && s.entry == entry) return &s;
    return nullptr;
  }

  void work() {
    PS1::ChdCdCodecs codecs;
    std::vector<uint8_t> compressed;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Slot* s = queue_.front();
      queue_.erase(queue_.begin());
      s->state = kWorking;
      const MapEntry& e = file_.map[s->entry];
      lock.unlock();
      uint64_t ecc = 0;
      const int r = decode_entry(file_, e, codecs, compressed, s->data.data(), &ecc);
      lock.lock();
      s->result = r;
      s->ecc = ecc;
      s->state = kDone;
      done_cv_.notify_all();
    }
  }

  const ChdFile& file_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<Slot> slots_;
  std::vector<Slot*> queue_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// Hunks larger than this are read only by the reader itself (CD images use
// 19,584-byte hunks).
constexpr uint32_t kReadAheadMaxHunk = 256 * 1024;

// Decoders working ahead: up to three, fewer on a small machine, none with
// PSX_CHD_READAHEAD=0.
int read_ahead_workers() {
  static const int n = [] {
    const char* v = std::getenv("PSX_CHD_READAHEAD");
    if (v && *v == '0') return 0;
    const unsigned cores = psx::usable_cpu_count();
    return cores <= 1 ? 0 : static_cast<int>(std::min(3u, cores - 1));
  }();
  return n;
}

}  // namespace

ChdFile::~ChdFile() {
  ahead.reset();  // the decoders read the file: stop them before it closes
  if (fd >= 0) ::close(fd);
}

namespace {

int fail(std::string* reason, int code, const std::string& why) {
  if (reason) *reason = why;
  return code;
}

int parse_header(ChdFile& f, std::string* reason) {
  uint8_t raw[kHeaderV5] = {};
  if (f.file_size < 16 || !f.read_at(0, raw, 16)) return fail(reason, kChdInvalidFile, "the file is too short for a CHD header");
  if (std::memcmp(raw, "MComprHD", 8) != 0) return fail(reason, kChdInvalidFile, "the file is not a CHD (no MComprHD tag)");
  ChdHeader& h = f.header;
  h.length = static_cast<uint32_t>(be(raw + 8, 4));
  h.version = static_cast<uint32_t>(be(raw + 12, 4));
  if (h.version >= 1 && h.version <= 4)
    return fail(reason, kChdUnsupportedVersion,
                "CHD version " + std::to_string(h.version) + " is not supported (only version 5 can be read)");
  if (h.version != 5) return fail(reason, kChdUnsupportedVersion, "unknown CHD version " + std::to_string(h.version));
  if (h.length != kHeaderV5 || !f.read_at(0, raw, kHeaderV5))
    return fail(reason, kChdInvalidFile, "the CHD header is damaged (wrong length)");
  for (int i = 0; i < 4; ++i) h.compressors[i] = static_cast<uint32_t>(be(raw + 16 + 4 * i, 4));
  h.logical_bytes = be(raw + 32, 8);
  h.map_offset = be(raw + 40, 8);
  h.meta_offset = be(raw + 48, 8);
  h.hunk_bytes = static_cast<uint32_t>(be(raw + 56, 4));
  h.unit_bytes = static_cast<uint32_t>(be(raw + 60, 4));
  std::memcpy(h.raw_sha1, raw + 64, 20);
  std::memcpy(h.sha1, raw + 84, 20);
  std::memcpy(h.parent_sha1, raw + 104, 20);
  bool parent = false;
  for (uint8_t b : h.parent_sha1) parent |= b != 0;
  if (parent) return fail(reason, kChdRequiresParent, "the CHD depends on a parent CHD, which is not supported");
  if (h.hunk_bytes == 0 || h.hunk_bytes > kChdMaxHunkBytes)
    return fail(reason, kChdInvalidFile, "the CHD hunk size " + std::to_string(h.hunk_bytes) + " is out of range");
  if (h.unit_bytes == 0 || h.unit_bytes > h.hunk_bytes)
    return fail(reason, kChdInvalidFile, "the CHD unit size " + std::to_string(h.unit_bytes) + " is out of range");
  if (h.logical_bytes > kChdMaxLogicalBytes) return fail(reason, kChdInvalidFile, "the CHD is larger than a disc");
  const uint64_t hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
  if (hunks > kChdMaxHunks) return fail(reason, kChdInvalidFile, "the CHD has too many hunks");
  h.hunk_count = static_cast<uint32_t>(hunks);
  h.unit_count = (h.logical_bytes + h.unit_bytes - 1) / h.unit_bytes;
  if (h.map_offset < kHeaderV5 || h.map_offset >= f.file_size)
    return fail(reason, kChdInvalidFile, "the CHD map lies outside the file");
  if (h.meta_offset != 0 && (h.meta_offset < kHeaderV5 || h.meta_offset >= f.file_size))
    return fail(reason, kChdInvalidFile, "the CHD metadata lies outside the file");
  return kChdNone;
}

// Version 5 without compression: one 32-bit hunk number per hunk (0: zeros).
int read_plain_map(ChdFile& f, std::string* reason) {
  const ChdHeader& h = f.header;
  const uint64_t bytes = uint64_t{h.hunk_count} * 4;
  std::vector<uint8_t> raw;
  if (bytes > f.file_size - h.map_offset) return fail(reason, kChdInvalidFile, "the CHD map is cut short");
  raw.resize(bytes);
  if (!f.read_at(h.map_offset, raw.data(), raw.size())) return fail(reason, kChdReadError, "the CHD map cannot be read");
  f.map.resize(h.hunk_count);
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    const uint64_t block = be(raw.data() + size_t{i} * 4, 4);
    MapEntry& e = f.map[i];
    if (block == 0) {
      e.type = kTypeZero;
      continue;
    }
    e.type = kTypeNone;
    e.offset = block * h.hunk_bytes;
    e.length = h.hunk_bytes;
    if (e.offset > f.file_size || h.hunk_bytes > f.file_size - e.offset)
      return fail(reason, kChdInvalidData, "a CHD hunk lies outside the file");
  }
  return kChdNone;
}

// Version 5 compressed map: a 16-byte header (compressed length, offset of
// the first hunk as 48 bits, CRC-16 of the decoded map, the bit widths of
// lengths, self references and parent references), the Huffman code of the
// hunk types, the types (with run lengths), then per hunk its length and
// CRC-16 or its reference.
int read_compressed_map(ChdFile& f, std::string* reason) {
  const ChdHeader& h = f.header;
  uint8_t mh[16];
  if (f.file_size - h.map_offset < sizeof mh || !f.read_at(h.map_offset, mh, sizeof mh))
    return fail(reason, kChdInvalidFile, "the CHD map header is cut short");
  const uint64_t length = be(mh, 4);
  uint64_t offset = be(mh + 4, 6);
  const uint16_t map_crc = static_cast<uint16_t>(be(mh + 10, 2));
  const int length_bits = mh[12];
  const int self_bits = mh[13];
  const int parent_bits = mh[14];
  if (length_bits > 24 || self_bits > 32 || parent_bits > 48)
    return fail(reason, kChdInvalidData, "the CHD map header is damaged");
  if (length > f.file_size - h.map_offset - sizeof mh) return fail(reason, kChdInvalidFile, "the CHD map is cut short");
  std::vector<uint8_t> packed(length);
  if (!f.read_at(h.map_offset + sizeof mh, packed.data(), packed.size()))
    return fail(reason, kChdReadError, "the CHD map cannot be read");

  BitReader in(packed.data(), packed.size());
  TypeCode code;
  if (!code.import(in)) return fail(reason, kChdInvalidData, "the CHD map's code table is damaged");
  std::vector<uint8_t> types(h.hunk_count);
  uint8_t last = 0;
  uint64_t repeat = 0;
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    if (repeat > 0) {
      types[i] = last;
      --repeat;
      continue;
    }
    const int v = code.decode(in);
    if (v < 0) return fail(reason, kChdInvalidData, "the CHD map holds an invalid code");
    if (v == kTypeRleSmall) {
      types[i] = last;
      const int n = code.decode(in);
      if (n < 0) return fail(reason, kChdInvalidData, "the CHD map holds an invalid code");
      repeat = 2 + static_cast<uint64_t>(n);
    } else if (v == kTypeRleLarge) {
      types[i] = last;
      const int hi = code.decode(in);
      const int lo = code.decode(in);
      if (hi < 0 || lo < 0) return fail(reason, kChdInvalidData, "the CHD map holds an invalid code");
      repeat = 2 + 16 + (static_cast<uint64_t>(hi) << 4) + static_cast<uint64_t>(lo);
    } else {
      types[i] = last = static_cast<uint8_t>(v);
    }
    if (in.overflow()) return fail(reason, kChdInvalidData, "the CHD map is cut short");
  }

  // The decoded map as 12-byte records (type, 24-bit length, 48-bit offset,
  // CRC-16), whose CRC-16 the header holds.
  std::vector<uint8_t> rec(size_t{h.hunk_count} * 12);
  f.map.resize(h.hunk_count);
  uint64_t last_self = 0;
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    uint8_t type = types[i];
    uint64_t where = offset;
    uint32_t len = 0;
    uint16_t crc = 0;
    bool has_crc = false;
    switch (type) {
      case 0:
      case 1:
      case 2:
      case 3:
        len = static_cast<uint32_t>(in.read(length_bits));
        offset += len;
        crc = static_cast<uint16_t>(in.read(16));
        has_crc = true;
        if (h.compressors[type] == 0) return fail(reason, kChdInvalidData, "the CHD map names a missing codec");
        break;
      case kTypeNone:
        len = h.hunk_bytes;
        offset += len;
        crc = static_cast<uint16_t>(in.read(16));
        has_crc = true;
        break;
      case kTypeSelf:
        where = last_self = in.read(self_bits);
        break;
      case kTypeSelf1:
        ++last_self;
        [[fallthrough]];
      case kTypeSelf0:
        type = kTypeSelf;
        where = last_self;
        break;
      case kTypeParent:
      case kTypeParentSelf:
      case kTypeParent0:
      case kTypeParent1:
        return fail(reason, kChdRequiresParent, "the CHD takes hunks from a parent CHD, which is not supported");
      default:
        return fail(reason, kChdInvalidData, "the CHD map holds an unknown hunk type");
    }
    if (in.overflow()) return fail(reason, kChdInvalidData, "the CHD map is cut short");
    uint8_t* r = rec.data() + size_t{i} * 12;
    r[0] = type;
    for (int b = 0; b < 3; ++b) r[1 + b] = static_cast<uint8_t>(len >> (16 - 8 * b));
    for (int b = 0; b < 6; ++b) r[4 + b] = static_cast<uint8_t>(where >> (40 - 8 * b));
    r[10] = static_cast<uint8_t>(crc >> 8);
    r[11] = static_cast<uint8_t>(crc);
    MapEntry& e = f.map[i];
    e.type = type;
    e.offset = where;
    e.length = len;
    e.crc = crc;
    e.has_crc = has_crc;
  }
  if (PS1::chd_crc16(rec.data(), rec.size()) != map_crc)
    return fail(reason, kChdInvalidData, "the CHD map fails its CRC check");
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    const MapEntry& e = f.map[i];
    if (e.type == kTypeSelf) {
      // Only earlier hunks may be copied, so following copies always ends.
      if (e.offset >= i) return fail(reason, kChdInvalidData, "a CHD hunk copies a hunk that does not come before it");
    } else if (e.offset > f.file_size || e.length > f.file_size - e.offset) {
      return fail(reason, kChdInvalidData, "a CHD hunk lies outside the file");
    }
  }
  return kChdNone;
}

}  // namespace

int chd_open(const char* path, int mode, ChdFile* parent, ChdFile** file, std::string* reason) {
  if (reason) reason->clear();
  if (!file) return fail(reason, kChdInvalidParameter, "no place for the open file");
  *file = nullptr;
  if (!path || mode != kChdOpenRead) return fail(reason, kChdInvalidParameter, "CHD files are opened read-only");
  if (parent) return fail(reason, kChdInvalidParameter, "parent CHD files are not supported");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(reason, kChdFileNotFound, "the CHD file cannot be opened");
  ChdFile* f = new (std::nothrow) ChdFile;
  if (!f) {
    ::close(fd);
    return fail(reason, kChdOutOfMemory, "out of memory");
  }
  f->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    delete f;
    return fail(reason, kChdFileNotFound, "the CHD path is not a regular file");
  }
  f->file_size = static_cast<uint64_t>(st.st_size);
  int err = parse_header(*f, reason);
  if (err == kChdNone) {
    try {
      err = f->header.compressors[0] == 0 ? read_plain_map(*f, reason) : read_compressed_map(*f, reason);
      if (err == kChdNone) f->compressed.reserve(f->header.hunk_bytes);
    } catch (const std::bad_alloc&) {
      err = fail(reason, kChdOutOfMemory, "out of memory");
    }
  }
  if (err != kChdNone) {
    delete f;
    return err;
  }
  *file = f;
  return kChdNone;
}

void chd_close(ChdFile* file) { delete file; }

const ChdHeader* chd_get_header(const ChdFile* file) { return file ? &file->header : nullptr; }

uint64_t chd_ecc_restored_frames(const ChdFile* file) { return file ? file->ecc_restored : 0; }

int chd_get_metadata(ChdFile* file, uint32_t tag, uint32_t index, void* output, uint32_t output_max,
                     uint32_t* result_length, uint32_t* result_tag, uint8_t* result_flags) {
  if (!file) return kChdInvalidParameter;
  uint64_t at = file->header.meta_offset;
  uint32_t seen = 0;
  for (uint32_t step = 0; at != 0; ++step) {
    if (step >= kMaxMetadataEntries) return kChdInvalidData;
    uint8_t eh[kMetaHeader];
    if (!file->read_at(at, eh, sizeof eh)) return kChdInvalidData;
    const uint32_t entry_tag = static_cast<uint32_t>(be(eh, 4));
    const uint8_t flags = eh[4];
    const uint32_t length = static_cast<uint32_t>(be(eh + 5, 3));
    const uint64_t next = be(eh + 8, 8);
    if (length > file->file_size - at - sizeof eh) return kChdInvalidData;
    if (entry_tag == tag) {
      if (seen == index) {
        const uint32_t n = length < output_max ? length : output_max;
        if (n > 0 && (!output || !file->read_at(at + sizeof eh, output, n))) return output ? kChdReadError : kChdInvalidParameter;
        if (result_length) *result_length = length;
        if (result_tag) *result_tag = entry_tag;
        if (result_flags) *result_flags = flags;
        return kChdNone;
      }
      ++seen;
    }
    at = next;
  }
  return kChdMetadataNotFound;
}

namespace {

// After a sequential read of `hunk`: the compressed hunks that follow it go
// to the decoders ahead (started here the first time).
void queue_ahead(ChdFile& file, uint32_t hunk) {
  const ChdHeader& h = file.header;
  if (!file.ahead) {
    const int workers = read_ahead_workers();
    if (workers == 0 || h.hunk_bytes > kReadAheadMaxHunk) return;
    file.ahead = std::make_unique<ReadAhead>(file, workers);
  }
  std::vector<uint32_t> entries;
  for (uint64_t next = uint64_t{hunk} + 1; next < h.hunk_count && entries.size() < file.ahead->depth(); ++next) {
    const MapEntry* e = &file.map[next];
    while (e->type == kTypeSelf) e = &file.map[static_cast<size_t>(e->offset)];
    if (e->type <= kTypeCodec0 + 3) entries.push_back(static_cast<uint32_t>(e - file.map.data()));
  }
  file.ahead->want(entries);
}

}  // namespace

int chd_read(ChdFile* file, uint32_t hunk, void* buffer) {
  if (!file || !buffer) return kChdInvalidParameter;
  const ChdHeader& h = file->header;
  if (hunk >= h.hunk_count) return kChdHunkOutOfRange;
  const bool sequential = static_cast<int64_t>(hunk) == file->last_hunk + 1;
  file->last_hunk = hunk;
  // Copies refer to earlier hunks only (checked at open): follow them down.
  const MapEntry* e = &file->map[hunk];
  while (e->type == kTypeSelf) e = &file->map[static_cast<size_t>(e->offset)];
  uint8_t* out = static_cast<uint8_t*>(buffer);
  switch (e->type) {
    case kTypeZero:
      std::memset(out, 0, h.hunk_bytes);
      return kChdNone;
    case kTypeNone:
      if (!file->read_at(e->offset, out, h.hunk_bytes)) return kChdReadError;
      break;
    default: {
      const uint32_t entry = static_cast<uint32_t>(e - file->map.data());
      uint64_t ecc = 0;
      if (file->ahead && file->ahead->take(entry, out, &ecc)) {
        file->ecc_restored += ecc;
        queue_ahead(*file, hunk);
        return kChdNone;
      }
      if (sequential) queue_ahead(*file, hunk);
      return decode_entry(*file, *e, file->codecs, file->compressed, out, &file->ecc_restored);
    }
  }
  if (e->has_crc && PS1::chd_crc16(out, h.hunk_bytes) != e->crc) return kChdDecompressionError;
  return kChdNone;
}

const char* chd_error_string(int error) {
  switch (error) {
    case kChdNone: return "no error";
    case kChdOutOfMemory: return "out of memory";
    case kChdInvalidFile: return "not a valid CHD file";
    case kChdInvalidParameter: return "invalid parameter";
    case kChdInvalidData: return "the CHD data is damaged";
    case kChdFileNotFound: return "the CHD file cannot be opened";
    case kChdRequiresParent: return "the CHD needs a parent CHD";
    case kChdReadError: return "read error";
    case kChdCodecError: return "the CHD uses a codec this reader does not have";
    case kChdHunkOutOfRange: return "hunk out of range";
    case kChdDecompressionError: return "a CHD hunk does not decompress";
    case kChdUnsupportedVersion: return "unsupported CHD version";
    case kChdMetadataNotFound: return "metadata not found";
    default: return "unknown CHD error";
  }
}
