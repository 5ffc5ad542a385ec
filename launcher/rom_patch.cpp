// IPS and BPS patches (see rom_patch.h).
#include "launcher/rom_patch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crc32.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool take(size_t n, const uint8_t** out) {
    if (n > size_ - at_) return false;
    *out = data_ + at_;
    at_ += n;
    return true;
  }
  bool be(int bytes, uint32_t* out) {
    const uint8_t* p;
    if (!take(static_cast<size_t>(bytes), &p)) return false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    *out = v;
    return true;
  }
  // BPS's variable-length number; anything beyond 2^40 is no image size.
  bool number(uint64_t* out) {
    uint64_t v = 0, shift = 1;
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p;
      if (!take(1, &p)) return false;
      v += (*p & 0x7F) * shift;
      if (*p & 0x80) {
        *out = v;
        return v < (uint64_t{1} << 40);
      }
      shift <<= 7;
      v += shift;
    }
    return false;
  }
  size_t at() const { return at_; }
  size_t left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

namespace {

// One IPS record: `count` bytes at `offset`, copied from `bytes` or, for a
// run (`bytes` null), all `fill`.
struct IpsRecord {
  uint32_t offset = 0;
  uint32_t count = 0;
  const uint8_t* bytes = nullptr;
  uint8_t fill = 0;
};

// Reads the next record or the end mark: 1 a record, 0 the end mark
// (whatever follows it, such as the truncation size some patches carry,
// is not read), -1 a malformed patch. A patch must reach its end mark: one
// cut off between two records is a part of a patch, and applying it would
// hand out a damaged image as patched.
int ips_next(Reader& r, const uint8_t* patch, bool ips32, IpsRecord* record) {
  const int offset_bytes = ips32 ? 4 : 3;
  const char* const end_mark = ips32 ? "EEOF" : "EOF";
  const size_t end_len = ips32 ? 4 : 3;
  if (r.left() >= end_len && std::memcmp(patch + r.at(), end_mark, end_len) == 0) return 0;
  uint32_t offset = 0, length = 0;
  if (!r.be(offset_bytes, &offset) || !r.be(2, &length)) return -1;
  *record = IpsRecord{};
  record->offset = offset;
  record->count = length;
  if (length == 0) {
    // A run: a count (which may be 0, writing nothing) and the fill byte.
    const uint8_t* value;
    if (!r.be(2, &record->count) || !r.take(1, &value)) return -1;
    record->fill = *value;
  } else if (!r.take(length, &record->bytes)) {
    return -1;
  }
  if (size_t{offset} + record->count > kRomPatchMaxImage) return -1;
  return 1;
}

}  // namespace

int ips_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out) {
  if (!out || (!source && source_size) || !patch || source_size > kRomPatchMaxImage) return kRomPatchInvalid;
  out->clear();
  Reader header(patch, patch_size);
  const uint8_t* magic;
  if (!header.take(5, &magic)) return kRomPatchInvalid;
  // IPS: 3-byte offsets up to "EOF"; IPS32: 4-byte offsets up to "EEOF".
  const bool ips32 = std::memcmp(magic, "IPS32", 5) == 0;
  if (!ips32 && std::memcmp(magic, "PATCH", 5) != 0) return kRomPatchInvalid;
  // The header and at least the end mark: 8 bytes for IPS, 9 for IPS32.
  if (patch_size < (ips32 ? 9u : 8u)) return kRomPatchInvalid;
  // The whole patch is read once before the image is made, for the size it
  // grows to: a malformed patch costs no image, and the image is allocated
  // (and its growth zero-filled) once rather than at every record.
  IpsRecord record;
  size_t grown = source_size;
  Reader scan = header;
  for (int next; (next = ips_next(scan, patch, ips32, &record)) != 0;) {
    if (next < 0) return kRomPatchInvalid;
    if (record.count) grown = std::max(grown, size_t{record.offset} + record.count);
  }
  std::vector<uint8_t> image;
  image.reserve(grown);
  image.assign(source, source + source_size);
  image.resize(grown, 0);
  Reader apply = header;
  while (ips_next(apply, patch, ips32, &record) == 1) {
    if (!record.count) continue;
    if (record.bytes)
      std::memcpy(image.data() + record.offset, record.bytes, record.count);
    else
      std::memset(image.data() + record.offset, record.fill, record.count);
  }
  *out = std::move(image);
  return kRomPatchOk;
}

int bps_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out) {
  if (!out || (!source && source_size) || !patch) return kRomPatchInvalid;
  out->clear();
  if (patch_size < 4 + 3 + 12 || std::memcmp(patch, "BPS1", 4) != 0) return kRomPatchInvalid;
  const uint8_t* tail = patch + patch_size - 12;
  if (crc32_compute(patch, patch_size - 4) != le32(tail + 8)) return kRomPatchChecksum;
  if (crc32_compute(source, source_size) != le32(tail)) return kRomPatchWrongSource;
  Reader r(patch, patch_size - 12);
  const uint8_t* skip;
  r.take(4, &skip);
  uint64_t declared_source = 0, target_size = 0, metadata = 0;
  if (!r.number(&declared_source) || !r.number(&target_size) || !r.number(&metadata)) return kRomPatchInvalid;
  if (declared_source != source_size) return kRomPatchWrongSource;
  if (target_size > kRomPatchMaxImage || !r.take(static_cast<size_t>(metadata), &skip)) return kRomPatchInvalid;
  std::vector<uint8_t> target(static_cast<size_t>(target_size));
  size_t written = 0, source_at = 0, target_at = 0;
  while (r.left() > 0) {
    uint64_t word = 0;
    if (!r.number(&word)) return kRomPatchInvalid;
    const uint64_t length = (word >> 2) + 1;
    if (length > target.size() - written) return kRomPatchInvalid;
    const size_t n = static_cast<size_t>(length);
    switch (word & 3) {
      case 0:  // the source's bytes at the same place
        if (written + n > source_size) return kRomPatchInvalid;
        std::memcpy(target.data() + written, source + written, n);
        break;
      case 1: {  // bytes from the patch
        const uint8_t* bytes;
        if (!r.take(n, &bytes)) return kRomPatchInvalid;
        std::memcpy(target.data() + written, bytes, n);
        break;
      }
      default: {  // a copy from the source or from the result so far
        uint64_t rel = 0;
        if (!r.number(&rel)) return kRomPatchInvalid;
        const int64_t delta = (rel & 1) ? -static_cast<int64_t>(rel >> 1) : static_cast<int64_t>(rel >> 1);
        size_t& at = (word & 3) == 2 ? source_at : target_at;
        const int64_t moved = static_cast<int64_t>(at) + delta;
        if (moved < 0) return kRomPatchInvalid;
        at = static_cast<size_t>(moved);
        if ((word & 3) == 2) {
          if (at > source_size || n > source_size - at) return kRomPatchInvalid;
          std::memcpy(target.data() + written, source + at, n);
        } else {
          // The result may copy from what it is still writing, byte by byte.
          if (at >= written) return kRomPatchInvalid;
          for (size_t i = 0; i < n; ++i) target[written + i] = target[at + i];
        }
        at += n;
        break;
      }
    }
    written += n;
  }
  if (written != target.size()) return kRomPatchInvalid;
  if (crc32_compute(target.data(), target.size()) != le32(tail + 4)) return kRomPatchChecksum;
  *out = std::move(target);
  return kRomPatchOk;
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out) {
  if (!out) return kRomPatchInvalid;
  out->clear();
  if (patch && patch_size >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
    return bps_patch_apply(source, source_size, patch, patch_size, out);
  return ips_patch_apply(source, source_size, patch, patch_size, out);
}

int ips_detect_format(const uint8_t* patch, size_t patch_size) {
  if (!patch || patch_size < 4) return 0;
  if (patch_size >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return 1;
  if (patch_size >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return 2;
  if (std::memcmp(patch, "BPS1", 4) == 0) return 3;
  return 0;
}

namespace {

// Hands a result out as a buffer of the standard allocator (at least one
// byte, so an empty image is still a buffer); the outputs change only on
// success.
int hand_out(int result, const std::vector<uint8_t>& image, uint8_t** out, size_t* out_size) {
  if (result != kRomPatchOk) return 0;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(image.empty() ? 1 : image.size()));
  if (!buffer) return 0;
  if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
  *out = buffer;
  *out_size = image.size();
  return 1;
}

}  // namespace

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
  if (!out || !out_size) return 0;
  std::vector<uint8_t> image;
  return hand_out(ips_patch_apply(source, source_size, patch, patch_size, &image), image, out, out_size);
}

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
  if (!out || !out_size || (!source && source_size)) return 0;
  std::vector<uint8_t> image;
  return hand_out(bps_patch_apply(source, source_size, patch, patch_size, &image), image, out, out_size);
}
