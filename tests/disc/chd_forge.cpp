// chd_forge: re-packs a CHD's hunks with the cdzl or cdzs codec (test-only).
//
//   chd_forge cdzl|cdzs INPUT.chd OUTPUT.chd
//
// The chdman on this system has no zstd codec, so the cdzs images the tests
// read are made here: every hunk of INPUT is read through our reader and
// written as a CD codec hunk (a bitmap of frames stored without sync and
// parity, the compressed sectors' length, the sectors, the subcode), the map
// is written compressed (a Huffman code over the hunk types, then each hunk's
// length and CRC-16), and the track metadata and both SHA-1 values are
// copied. Mode 1 and Mode 2 Form 1 frames whose parity checks are stored
// without sync and parity, as chdman stores them. With cdzl the result is a
// file chdman itself reads ("chdman verify" checks this writer).
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "disc/cd_ecc.h"
#include "disc/chd.h"

namespace {

constexpr uint32_t kFrame = 2448;
constexpr uint32_t kSector = 2352;
constexpr uint32_t kSub = 96;

uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
  }
  return c;
}

void put_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class BitWriter {
 public:
  void write(uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

bool deflate_raw(const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&zs, n));
  zs.next_in = const_cast<Bytef*>(src);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out->data();
  zs.avail_out = static_cast<uInt>(out->size());
  const int r = deflate(&zs, Z_FINISH);
  out->resize(zs.total_out);
  deflateEnd(&zs);
  return r == Z_STREAM_END;
}

bool compress(bool zstd, const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
  if (!zstd) return deflate_raw(src, n, out);
  out->resize(ZSTD_compressBound(n));
  const size_t r = ZSTD_compress(out->data(), out->size(), src, n, 19);
  if (ZSTD_isError(r)) return false;
  out->resize(r);
  return true;
}

// One CD codec hunk.
bool pack_hunk(bool zstd, const std::vector<uint8_t>& hunk, uint32_t hunk_bytes, std::vector<uint8_t>* out) {
  const uint32_t frames = hunk_bytes / kFrame;
  std::vector<uint8_t> sectors(size_t{frames} * kSector), subcode(size_t{frames} * kSub);
  std::vector<uint8_t> ecc((frames + 7) / 8, 0);
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* s = sectors.data() + size_t{f} * kSector;
    std::memcpy(s, hunk.data() + size_t{f} * kFrame, kSector);
    std::memcpy(subcode.data() + size_t{f} * kSub, hunk.data() + size_t{f} * kFrame + kSector, kSub);
    if (std::memcmp(s, PS1::kCdSyncPattern, 12) == 0 && (s[15] == 1 || s[15] == 2) && PS1::cd_ecc_matches(s)) {
      std::memset(s, 0, 12);
      std::memset(s + 2076, 0, kSector - 2076);
      ecc[f / 8] |= static_cast<uint8_t>(1u << (f % 8));
    }
  }
  std::vector<uint8_t> base, sub;
  if (!compress(zstd, sectors.data(), sectors.size(), &base) || !compress(zstd, subcode.data(), subcode.size(), &sub))
    return false;
  const int length_bytes = hunk_bytes < 65536 ? 2 : 3;
  if (base.size() >= (size_t{1} << (8 * length_bytes))) return false;
  out->assign(ecc.begin(), ecc.end());
  put_be(*out, base.size(), length_bytes);
  out->insert(out->end(), base.begin(), base.end());
  out->insert(out->end(), sub.begin(), sub.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "cdzl") != 0 && std::strcmp(argv[1], "cdzs") != 0)) {
    std::fprintf(stderr, "usage: chd_forge cdzl|cdzs INPUT.chd OUTPUT.chd\n");
    return 2;
  }
  const bool zstd = std::strcmp(argv[1], "cdzs") == 0;
  ChdFile* in = nullptr;
  std::string why;
  if (chd_open(argv[2], kChdOpenRead, nullptr, &in, &why) != kChdNone) {
    std::fprintf(stderr, "chd_forge: %s: %s\n", argv[2], why.c_str());
    return 1;
  }
  const ChdHeader h = *chd_get_header(in);
  if (h.hunk_bytes % kFrame) {
    std::fprintf(stderr, "chd_forge: not a CD image\n");
    return 1;
  }

  // Metadata: the track entries of both kinds, chained in order.
  struct Meta {
    uint32_t tag;
    uint8_t flags;
    std::vector<uint8_t> data;
  };
  std::vector<Meta> metas;
  for (const uint32_t tag : {chd_tag("CHT2"), chd_tag("CHTR")}) {
    for (uint32_t i = 0;; ++i) {
      std::vector<uint8_t> data(256);
      uint32_t len = 0;
      uint8_t flags = 0;
      if (chd_get_metadata(in, tag, i, data.data(), 256, &len, nullptr, &flags) != kChdNone) break;
      data.resize(len < 256 ? len : 256);
      metas.push_back({tag, flags, data});
    }
  }

  std::vector<uint8_t> file(124, 0);
  uint64_t at = 124;
  for (size_t i = 0; i < metas.size(); ++i) {
    const uint64_t next = i + 1 < metas.size() ? at + 16 + metas[i].data.size() : 0;
    put_be(file, metas[i].tag, 4);
    file.push_back(metas[i].flags);
    put_be(file, metas[i].data.size(), 3);
    put_be(file, next, 8);
    file.insert(file.end(), metas[i].data.begin(), metas[i].data.end());
    at = file.size();
  }

  const uint64_t first = file.size();
  std::vector<uint8_t> hunk(h.hunk_bytes), packed;
  std::vector<uint32_t> lengths;
  std::vector<uint16_t> crcs;
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    if (chd_read(in, i, hunk.data()) != kChdNone || !pack_hunk(zstd, hunk, h.hunk_bytes, &packed)) {
      std::fprintf(stderr, "chd_forge: hunk %u failed\n", i);
      return 1;
    }
    lengths.push_back(static_cast<uint32_t>(packed.size()));
    crcs.push_back(crc16(hunk.data(), hunk.size()));
    file.insert(file.end(), packed.begin(), packed.end());
  }
  chd_close(in);

  // The map: every hunk is of type 0 (the first codec). The code gives type 0
  // the one-bit code 0 and no other type a code: lengths "1" (escaped as 1, 1)
  // and fifteen zeros (a run: 1, 0, 15 - 3).
  int length_bits = 1;
  for (uint32_t len : lengths)
    while ((uint64_t{1} << length_bits) <= len) ++length_bits;
  BitWriter bits;
  bits.write(1, 4);
  bits.write(1, 4);
  bits.write(1, 4);
  bits.write(0, 4);
  bits.write(12, 4);
  for (uint32_t i = 0; i < h.hunk_count; ++i) bits.write(0, 1);
  std::vector<uint8_t> rec;
  uint64_t offset = first;
  for (uint32_t i = 0; i < h.hunk_count; ++i) {
    bits.write(lengths[i], length_bits);
    bits.write(crcs[i], 16);
    rec.push_back(0);
    put_be(rec, lengths[i], 3);
    put_be(rec, offset, 6);
    put_be(rec, crcs[i], 2);
    offset += lengths[i];
  }
  const uint64_t map_offset = file.size();
  put_be(file, bits.bytes().size(), 4);
  put_be(file, first, 6);
  put_be(file, crc16(rec.data(), rec.size()), 2);
  file.push_back(static_cast<uint8_t>(length_bits));
  file.push_back(0);
  file.push_back(0);
  file.push_back(0);
  file.insert(file.end(), bits.bytes().begin(), bits.bytes().end());

  std::vector<uint8_t> head;
  head.insert(head.end(), {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'});
  put_be(head, 124, 4);
  put_be(head, 5, 4);
  put_be(head, zstd ? chd_tag("cdzs") : chd_tag("cdzl"), 4);
  put_be(head, 0, 12);
  put_be(head, h.logical_bytes, 8);
  put_be(head, map_offset, 8);
  put_be(head, metas.empty() ? 0 : 124, 8);
  put_be(head, h.hunk_bytes, 4);
  put_be(head, h.unit_bytes, 4);
  head.insert(head.end(), h.raw_sha1, h.raw_sha1 + 20);
  head.insert(head.end(), h.sha1, h.sha1 + 20);
  head.insert(head.end(), 20, 0);
  std::memcpy(file.data(), head.data(), 124);

  if (!psx::atomic_write_file(argv[3], file.data(), file.size(), &why)) {
    std::fprintf(stderr, "chd_forge: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
