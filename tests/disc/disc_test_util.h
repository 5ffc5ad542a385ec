#pragma once
// Helpers of the disc tests: small images written by hand (raw sectors, an
// ISO 9660 volume, an uncompressed version 5 CHD), and the shared test disc
// built at build time (tests/fixtures).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace disc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_files::TempDir;

inline const fs::path kFixture = fs::path(KESTRALON_TEST_BINARY_DIR) / "fixtures/disc/basic";

// key=value facts of the shared test disc (fixture.txt).
inline std::map<std::string, std::string> fixture_facts() {
  std::map<std::string, std::string> facts;
  std::ifstream in(kFixture / "fixture.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}
inline uint32_t fixture_number(const std::string& key) {
  return static_cast<uint32_t>(std::stoul(fixture_facts().at(key)));
}

inline Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void write_text(const fs::path& p, const std::string& s) { test_files::write_file(p, s); }

inline uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// A raw sector: sync, BCD header of lba + 150 with the mode byte, then bytes
// 16.. filled with (lba + tag + i) patterns so every sector differs.
inline Bytes raw_sector(uint32_t lba, uint8_t mode = 2, uint8_t tag = 0) {
  Bytes s(2352);
  s[0] = 0;
  for (int i = 1; i < 11; ++i) s[i] = 0xFF;
  s[11] = 0;
  const uint32_t t = lba + 150;
  s[12] = bcd(t / 4500);
  s[13] = bcd((t / 75) % 60);
  s[14] = bcd(t % 75);
  s[15] = mode;
  for (size_t i = 16; i < s.size(); ++i) s[i] = static_cast<uint8_t>(lba * 7 + tag + i);
  return s;
}
// `count` raw sectors from `first`.
inline Bytes raw_sectors(uint32_t first, uint32_t count, uint8_t mode = 2, uint8_t tag = 0) {
  Bytes out;
  for (uint32_t i = 0; i < count; ++i) {
    const Bytes s = raw_sector(first + i, mode, tag);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// ---- ISO 9660 ----

inline void put_both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Writes a directory record at `at`; returns its length.
inline size_t put_dir_record(uint8_t* at, const std::string& id, uint32_t lba, uint32_t size, bool dir) {
  const size_t n = id.size();
  const size_t len = 33 + n + ((n % 2 == 0) ? 1 : 0);
  std::memset(at, 0, len);
  at[0] = static_cast<uint8_t>(len);
  put_both32(at + 2, lba);
  put_both32(at + 10, size);
  at[25] = dir ? 2 : 0;
  at[32] = static_cast<uint8_t>(n);
  std::memcpy(at + 33, id.data(), n);
  return len;
}

struct IsoEntry {
  // A file; `size_override` is a data length to claim instead of its size.
  IsoEntry(std::string id_, Bytes data_, uint32_t size_override_ = 0)
      : id(std::move(id_)), data(std::move(data_)), size_override(size_override_) {}
  // A directory and its entries (one level).
  static IsoEntry Dir(std::string id_, std::vector<IsoEntry> children_) {
    IsoEntry e(std::move(id_), {});
    e.children = std::move(children_);
    e.dir = true;
    return e;
  }
  std::string id;  // as stored, e.g. "SYSTEM.CNF;1" or "DATA"
  Bytes data;
  uint32_t size_override = 0;
  std::vector<IsoEntry> children;
  bool dir = false;
};

// A cooked ISO 9660 image: 16 empty sectors, the primary volume descriptor at
// 16, the terminator at 17, the root directory at 18 (one sector), each
// directory one sector after it, then the files. Offsets of directories:
// root at 18, the k-th directory at 19 + k.
inline Bytes build_iso(const std::string& volume, const std::vector<IsoEntry>& root, bool with_pvd = true) {
  size_t dirs = 0;
  for (const IsoEntry& e : root) dirs += e.dir ? 1 : 0;
  uint32_t next = static_cast<uint32_t>(19 + dirs);
  std::vector<uint32_t> file_lba;
  auto place = [&](const IsoEntry& e) {
    const uint32_t lba = next;
    next += static_cast<uint32_t>((e.data.size() + 2047) / 2048);
    if (e.data.empty()) ++next;
    return lba;
  };
  Bytes img(size_t{19 + dirs} * 2048, 0);
  auto sector = [&](uint32_t lba) -> uint8_t* {
    if (img.size() < size_t{lba + 1} * 2048) img.resize(size_t{lba + 1} * 2048, 0);
    return img.data() + size_t{lba} * 2048;
  };
  auto write_dir = [&](uint32_t lba, uint32_t parent, const std::vector<IsoEntry>& entries) {
    std::vector<std::pair<uint32_t, uint32_t>> placed;  // (lba, size) per entry
    uint32_t k = 0;
    for (const IsoEntry& e : entries) {
      if (e.dir) {
        placed.push_back({static_cast<uint32_t>(19 + k++), 2048});
      } else {
        const uint32_t at = place(e);
        placed.push_back({at, e.size_override ? e.size_override : static_cast<uint32_t>(e.data.size())});
        const size_t end = size_t{at} * 2048 + e.data.size();
        if (img.size() < end) img.resize((end + 2047) / 2048 * 2048, 0);
        if (!e.data.empty()) std::memcpy(img.data() + size_t{at} * 2048, e.data.data(), e.data.size());
      }
    }
    uint8_t* d = sector(lba);
    size_t p = 0;
    p += put_dir_record(d + p, std::string(1, '\0'), lba, 2048, true);
    p += put_dir_record(d + p, std::string(1, '\1'), parent, 2048, true);
    for (size_t i = 0; i < entries.size(); ++i)
      p += put_dir_record(d + p, entries[i].id, placed[i].first, placed[i].second, entries[i].dir);
  };
  write_dir(18, 18, root);
  uint32_t k = 0;
  for (const IsoEntry& e : root)
    if (e.dir) write_dir(19 + k++, 18, e.children);
  if (with_pvd) {
    uint8_t* pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume.data(), std::min<size_t>(volume.size(), 32));
    put_dir_record(pvd + 156, std::string(1, '\0'), 18, 2048, true);
    uint8_t* term = sector(17);
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
  }
  return img;
}

// Cooked sectors as raw Mode 2 Form 1 sectors (sync, header, subheader, data;
// no EDC/ECC, which the reader does not look at).
inline Bytes cooked_to_raw(const Bytes& cooked) {
  Bytes out;
  for (size_t lba = 0; lba * 2048 < cooked.size(); ++lba) {
    Bytes s = raw_sector(static_cast<uint32_t>(lba), 2);
    std::memset(s.data() + 16, 0, 8);
    s[18] = s[22] = 0x08;
    std::memcpy(s.data() + 24, cooked.data() + lba * 2048, 2048);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// ---- An uncompressed version 5 CHD ----

struct ChdTrack {
  std::string text;  // metadata text, e.g. "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:4 ..."
  const char* tag = "CHT2";
};

inline void put_be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Header, metadata chain, plain map (hunk k stored at block k + 1 of
// hunk_bytes), hunks. `frames` are 2,448-byte frames in CHD order.
inline Bytes build_chd(const std::vector<ChdTrack>& tracks, const Bytes& frames, uint32_t hunk_bytes = 2448 * 4,
                       uint32_t version = 5, bool parent = false) {
  const uint64_t logical = (frames.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes;
  const uint32_t hunks = static_cast<uint32_t>(logical / hunk_bytes);
  Bytes meta;
  uint64_t at = 124;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const std::string& t = tracks[i].text;
    const uint64_t next = i + 1 < tracks.size() ? at + 16 + t.size() + 1 : 0;
    for (int c = 0; c < 4; ++c) meta.push_back(static_cast<uint8_t>(tracks[i].tag[c]));
    meta.push_back(1);
    put_be(meta, t.size() + 1, 3);
    put_be(meta, next, 8);
    meta.insert(meta.end(), t.begin(), t.end());
    meta.push_back(0);
    at = 124 + meta.size();
  }
  const uint64_t map_offset = 124 + meta.size();
  // Hunks start on a hunk boundary so the map can name them by block number.
  const uint64_t first_block = (map_offset + uint64_t{hunks} * 4 + hunk_bytes - 1) / hunk_bytes;
  Bytes f = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
  put_be(f, 124, 4);
  put_be(f, version, 4);
  f.insert(f.end(), 16, 0);  // no compressors
  put_be(f, logical, 8);
  put_be(f, map_offset, 8);
  put_be(f, tracks.empty() ? 0 : 124, 8);
  put_be(f, hunk_bytes, 4);
  put_be(f, 2448, 4);
  f.insert(f.end(), 40 + 19, 0);  // both SHA-1 values, then the parent's
  f.push_back(parent ? 1 : 0);
  f.insert(f.end(), meta.begin(), meta.end());
  for (uint32_t i = 0; i < hunks; ++i) put_be(f, first_block + i, 4);
  f.resize(first_block * hunk_bytes, 0);
  f.insert(f.end(), frames.begin(), frames.end());
  f.resize((first_block + hunks) * hunk_bytes, 0);
  return f;
}

// A frame: a raw sector and 96 zero subcode bytes.
inline Bytes chd_frame(const Bytes& sector) {
  Bytes f(sector);
  f.resize(2448, 0);
  return f;
}

}  // namespace disc_test
