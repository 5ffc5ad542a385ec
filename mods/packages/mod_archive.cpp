// .kestmod archives: the ZIP central directory, entry data and our own
// DEFLATE decoder (RFC 1951). Only what a package archive needs: stored and
// deflated entries, no encryption, no ZIP64, at most 4096 entries and 256 MiB
// of expanded data. Every size in the file is checked against the file
// before it is used.
#include "mods/packages/mod_archive.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "core/crc32.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kEndSignature = 0x06054b50u;
constexpr uint32_t kCentralSignature = 0x02014b50u;
constexpr uint32_t kLocalSignature = 0x04034b50u;

// ---- DEFLATE -----------------------------------------------------------------------------

struct DeflateBits {
  const uint8_t* data;
  const uint8_t* end;
  uint64_t bit_buffer = 0;
  int32_t bit_count = 0;

  // Hands out the next `count` bits (0 to 32), the earliest bit of the stream lowest in `value`.
  // Whole bytes are loaded above the bits still held: with 3 held and 5 asked for, one byte comes
  // in and 6 bits remain. A count of 0 yields 0 and takes nothing.
  bool read(unsigned count, uint32_t& value) {
    while (bit_count < static_cast<int32_t>(count)) {
      if (data == end) return false;
      bit_buffer |= static_cast<uint64_t>(*data++) << bit_count;
      bit_count += 8;
    }
    value = count == 32 ? static_cast<uint32_t>(bit_buffer) : static_cast<uint32_t>(bit_buffer & ((1ull << count) - 1));
    bit_buffer >>= count;
    bit_count -= static_cast<int32_t>(count);
    return true;
  }
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order. `fast` maps the next kFastBits bits of the stream (least
// significant first) to (length << 9 | symbol) for codes up to that long, 0
// otherwise; longer codes are decoded bit by bit from the canonical table.
constexpr int kFastBits = 9;
struct DeflateHuffman {
  uint16_t counts[16] = {};
  std::vector<uint16_t> symbols;
  uint16_t fast[1 << kFastBits] = {};
};

// Huffman codes arrive with their first bit as the most significant one, while the bit buffer
// keeps the first bit lowest. The fast table is indexed by the buffer, so codes are turned round
// for it: 110 (6) of length 3 becomes 011 (3).
uint32_t reverse_bits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// Takes the code length of each symbol, 0 for an unused one. Fails on a length over 15, an
// alphabet without codes, or more codes than the lengths leave room for. An incomplete set is
// accepted; decode_symbol then fails on the bit patterns left over.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
  table = DeflateHuffman{};
  for (uint8_t len : lengths) {
    if (len > 15) return false;
    ++table.counts[len];
  }
  if (table.counts[0] == lengths.size()) return false;
  // `left` is the number of codes still free at the current length, doubled with each further bit.
  // Lengths 1, 2, 2 give 1 and then 0, a complete code; three codes of length 1 give -1 and fail.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = left * 2 - table.counts[len];
    if (left < 0) return false;
  }
  // Where the symbols of each length begin in `symbols`. Lengths {2, 1, 2} give offset 0 for
  // length 1 and 1 for length 2, so `symbols` becomes 1, 0, 2; equal lengths stay in symbol order,
  // as canonical numbering requires.
  uint16_t offsets[16] = {};
  for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + table.counts[len]);
  table.symbols.assign(lengths.size() - table.counts[0], 0);
  for (std::size_t sym = 0; sym < lengths.size(); ++sym)
    if (lengths[sym]) table.symbols[offsets[lengths[sym]]++] = static_cast<uint16_t>(sym);
  // The fast table: walk the canonical codes in order.
  uint32_t code = 0;
  std::size_t index = 0;
  for (int len = 1; len <= 15; ++len) {
    for (int k = 0; k < table.counts[len]; ++k, ++code, ++index) {
      if (len > kFastBits) continue;
      const uint32_t rev = reverse_bits(code, len);
      const uint16_t entry = static_cast<uint16_t>(len << 9 | table.symbols[index]);
      // The bits after a short code can be anything, so each index whose low `len` bits equal
      // `rev` gets the entry. Code 10 of length 2 reverses to 01 and fills slots 1, 5, 9 and so on
      // up to 509.
      for (uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len) table.fast[fill] = entry;
    }
    code <<= 1;
  }
  return true;
}

// Decodes one symbol; false at the end of the input or for a code the
// table does not hold.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol) {
  // Fill up to the fast width when the input has that much.
  while (bits.bit_count < kFastBits && bits.data != bits.end) {
    bits.bit_buffer |= static_cast<uint64_t>(*bits.data++) << bits.bit_count;
    bits.bit_count += 8;
  }
  const uint16_t hit = table.fast[bits.bit_buffer & ((1u << kFastBits) - 1)];
  // At the end of the input the buffer may hold fewer bits than the index used, the missing ones
  // reading as 0. A hit longer than bit_count is not taken; the slow path then runs out of bits
  // and fails.
  if (hit && (hit >> 9) <= bits.bit_count) {
    const int len = hit >> 9;
    bits.bit_buffer >>= len;
    bits.bit_count -= len;
    symbol = hit & 0x1FF;
    return true;
  }
  // Nothing has been consumed yet, so this starts again at the first bit. `first` is the lowest
  // code of the current length, `index` the place of its symbol. With lengths 1, 2, 2 and bits 1,
  // 1, the second round has code 3, first 2 and index 1, giving symbols[2].
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    uint32_t bit = 0;
    if (!bits.read(1, bit)) return false;
    code |= static_cast<int>(bit);
    const int count = table.counts[len];
    if (code - first < count) {
      const std::size_t at = static_cast<std::size_t>(index + code - first);
      if (at >= table.symbols.size()) return false;
      symbol = table.symbols[at];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;
}

// Indexed by symbol - 257. Symbol 266 has base 13 and one extra bit, so it stands for 13 or 14
// bytes.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the 3-bit lengths arrive. With hclen 4 only symbols 16, 17, 18 and 0 receive
// one; the others stay 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool dynamic_tables(DeflateBits& bits, DeflateHuffman& lit, DeflateHuffman& dist) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!bits.read(5, hlit) || !bits.read(5, hdist) || !bits.read(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  std::vector<uint8_t> cl(19, 0);
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v = 0;
    if (!bits.read(3, v)) return false;
    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  DeflateHuffman cl_table;
  if (!build_huffman(cl, cl_table)) return false;
  std::vector<uint8_t> lengths;
  lengths.reserve(hlit + hdist);
  // Literal and distance lengths form one sequence in which a repeat may cross the border, so they
  // are split only after all are read. Symbol 16 repeats the previous length 3 to 6 times, 17
  // writes 3 to 10 zeros and 18 writes 11 to 138.
  while (lengths.size() < hlit + hdist) {
    uint16_t sym = 0;
    if (!decode_symbol(bits, cl_table, sym)) return false;
    if (sym < 16) {
      lengths.push_back(static_cast<uint8_t>(sym));
      continue;
    }
    uint32_t extra = 0, repeat = 0;
    uint8_t value = 0;
    if (sym == 16) {
      if (lengths.empty() || !bits.read(2, extra)) return false;
      value = lengths.back();
      repeat = 3 + extra;
    } else if (sym == 17) {
      if (!bits.read(3, extra)) return false;
      repeat = 3 + extra;
    } else if (sym == 18) {
      if (!bits.read(7, extra)) return false;
      repeat = 11 + extra;
    } else {
      return false;
    }
    if (lengths.size() + repeat > hlit + hdist) return false;
    lengths.insert(lengths.end(), repeat, value);
  }
  const std::vector<uint8_t> lit_lengths(lengths.begin(), lengths.begin() + hlit);
  const std::vector<uint8_t> dist_lengths(lengths.begin() + hlit, lengths.end());
  return build_huffman(lit_lengths, lit) && build_huffman(dist_lengths, dist);
}

const DeflateHuffman& fixed_literals() {
  static const DeflateHuffman table = [] {
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    DeflateHuffman t;
    build_huffman(l, t);
    return t;
  }();
  return table;
}

const DeflateHuffman& fixed_distances() {
  static const DeflateHuffman table = [] {
    DeflateHuffman t;
    build_huffman(std::vector<uint8_t>(32, 5), t);
    return t;
  }();
  return table;
}

// Appends one block to `out`, which must still hold the earlier blocks because a distance may
// reach back into them. Succeeds only at the end-of-block symbol 256.
bool inflate_block(DeflateBits& bits, const DeflateHuffman& lit, const DeflateHuffman& dist, uint32_t expected,
                   std::vector<uint8_t>& out) {
  for (;;) {
    uint16_t sym = 0;
    if (!decode_symbol(bits, lit, sym)) return false;
    if (sym < 256) {
      if (out.size() >= expected) return false;
      out.push_back(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) return true;
    // The code tables can contain symbols 286 and 287 and distance symbols 30 and 31, for which
    // the base and extra arrays have no element. This test and the one on dsym keep the indexes in
    // range.
    if (sym > 285) return false;
    uint32_t extra = 0;
    if (!bits.read(kLengthExtra[sym - 257], extra)) return false;
    const uint32_t length = kLengthBase[sym - 257] + extra;
    uint16_t dsym = 0;
    if (!decode_symbol(bits, dist, dsym) || dsym > 29) return false;
    if (!bits.read(kDistExtra[dsym], extra)) return false;
    const uint32_t distance = kDistBase[dsym] + extra;
    if (distance == 0 || distance > out.size() || out.size() + length > expected) return false;
    std::size_t from = out.size() - distance;
    // `out` was reserved to `expected` bytes and the test above keeps the result within that, so
    // the vector does not reallocate while its own bytes are the source.
    if (distance >= length) {
      out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                 out.begin() + static_cast<std::ptrdiff_t>(from + length));
    } else {
      // An overlapping copy repeats the recent bytes, one at a time.
      for (uint32_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    }
  }
}

}  // namespace

// Runs blocks over one shared bit reader until one is marked final. It reserves `expected` bytes
// before reading input, so the caller has to bound that number; parse_zip does so through its
// limit on the sum of sizes.
bool inflate_deflate(const uint8_t* data, std::size_t size, uint32_t expected, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(expected);
  DeflateBits bits{data, data + size};
  for (;;) {
    uint32_t bfinal = 0, btype = 0;
    if (!bits.read(1, bfinal) || !bits.read(2, btype)) return false;
    if (btype == 3) return false;
    if (btype == 0) {
      // Bytes are loaded whole, so bit_count % 8 is the unread rest of the current byte. If the
      // three header bits began a byte, 5 bits are dropped.
      const int32_t drop = bits.bit_count % 8;
      bits.bit_buffer >>= drop;
      bits.bit_count -= drop;
      uint32_t len = 0, nlen = 0;
      // `nlen` is the one's complement of `len`, which makes their sum 0xFFFF: 5 goes with 0xFFFA.
      if (!bits.read(16, len) || !bits.read(16, nlen) || len + nlen != 0xFFFFu) return false;
      if (out.size() + len > expected) return false;
      while (len > 0 && bits.bit_count >= 8) {
        out.push_back(static_cast<uint8_t>(bits.bit_buffer & 0xFF));
        bits.bit_buffer >>= 8;
        bits.bit_count -= 8;
        --len;
      }
      if (static_cast<std::size_t>(bits.end - bits.data) < len) return false;
      out.insert(out.end(), bits.data, bits.data + len);
      bits.data += len;
    } else if (btype == 1) {
      if (!inflate_block(bits, fixed_literals(), fixed_distances(), expected, out)) return false;
    } else {
      DeflateHuffman lit, dist;
      if (!dynamic_tables(bits, lit, dist) || !inflate_block(bits, lit, dist, expected, out)) return false;
    }
    // Output that ends short fails here; output that would be too long was refused while it was
    // written. Input after the final block is ignored.
    if (bfinal) return out.size() == expected;
  }
}

// ---- Files and names ---------------------------------------------------------------------------

bool read_file(const fs::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  bytes.clear();
  struct stat st;
  // c_str() would end at an embedded NUL and name a different file.
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    set_error(error, "cannot open " + path.string());
    return false;
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kModArchiveFile.max_bytes) {
    set_error(error, "archive is too large");
    return false;
  }
  std::string why;
  if (!psx::read_bounded_file(path, kModArchiveFile, &bytes, &why)) {
    // The message is chosen by the wording of read_bounded_file's reason, so the two have to
    // change together.
    if (why.rfind("grew past", 0) == 0 || why.find("has at most") != std::string::npos)
      set_error(error, "archive is too large");
    else if (!S_ISREG(st.st_mode))
      set_error(error, "cannot open " + path.string() + ": " + why);
    else
      set_error(error, "cannot read " + path.string());
    return false;
  }
  return true;
}

bool safe_archive_name(const std::string& name) {
  if (name.empty() || name.size() > 512) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  // Normalising first lets "a/../b" pass as "b", while "../b" keeps its ".." and fails. A trailing
  // slash leaves an empty last part and fails too.
  const fs::path normal = fs::path(name).lexically_normal();
  for (const fs::path& part : normal) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

// ---- The ZIP structure ------------------------------------------------------------------------

bool parse_zip(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
  const std::size_t n = archive.size();
  if (n < 22) {
    set_error(error, "not a ZIP archive");
    return false;
  }
  const uint8_t* b = archive.data();
  // The end record has 22 fixed bytes and a comment of up to 65535, so its signature lies within
  // the last 65557 bytes. The search goes backwards and tests `lowest` before stepping, so `end`
  // cannot drop below 0.
  const std::size_t lowest = n > 65557 ? n - 65557 : 0;
  std::size_t end = n - 22;
  for (;;) {
    if (le32(b + end) == kEndSignature) break;
    if (end == lowest) {
      set_error(error, "ZIP end record is missing");
      return false;
    }
    --end;
  }
  const uint32_t count = le16(b + end + 10);
  const uint64_t dir_size = le32(b + end + 12);
  const uint64_t dir_offset = le32(b + end + 16);
  // The directory size serves only this bounds test; the walk below is steered by `count` and the
  // lengths in each record.
  if (count > kModArchiveMaxEntries || dir_offset + dir_size > n) {
    set_error(error, "ZIP central directory is invalid");
    return false;
  }
  uint64_t pos = dir_offset;
  uint64_t expanded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos > n || n - pos < 46 || le32(b + pos) != kCentralSignature) {
      set_error(error, "ZIP entry record is invalid");
      return false;
    }
    const uint8_t* r = b + pos;
    if (r[8] & 1) {
      set_error(error, "encrypted ZIP entries are not supported");
      return false;
    }
    ZipEntry e;
    e.method = le16(r + 10);
    if (e.method != 0 && e.method != 8) {
      set_error(error, "ZIP compression method is not supported");
      return false;
    }
    e.crc32 = le32(r + 16);
    e.compressed_size = le32(r + 20);
    e.uncompressed_size = le32(r + 24);
    const uint64_t name_len = le16(r + 28);
    // The 46 fixed bytes are followed by name, extra field and comment. The sum is 64-bit, so the
    // lengths cannot wrap it past the test against `n`.
    const uint64_t next = pos + 46 + name_len + le16(r + 30) + le16(r + 32);
    e.local_header_offset = le32(r + 42);
    if (next > n) {
      set_error(error, "ZIP entry name is truncated");
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(r + 46), name_len);
    // Done before the name is checked, so that "..\x" is judged as "../x".
    for (char& c : e.name)
      if (c == '\\') c = '/';
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    const std::string checked = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!safe_archive_name(checked)) {
      set_error(error, "unsafe ZIP path: " + e.name);
      return false;
    }
    expanded += e.uncompressed_size;
    if (expanded > kModArchiveExpandedLimit) {
      set_error(error, "expanded archive exceeds the size limit");
      return false;
    }
    entries.push_back(std::move(e));
    pos = next;
  }
  return true;
}

bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                    std::string* error) {
  out.clear();
  const uint64_t n = archive.size();
  const uint64_t o = entry.local_header_offset;
  if (n < o + 30 || le32(archive.data() + o) != kLocalSignature) {
    set_error(error, "ZIP local entry is invalid");
    return false;
  }
  // The name and extra lengths come from the local header, whose extra field may differ in length
  // from the central one. Sizes and checksum come from the central entry.
  const uint64_t start = o + 30 + le16(archive.data() + o + 26) + le16(archive.data() + o + 28);
  if (start + entry.compressed_size > n) {
    set_error(error, "ZIP entry payload is invalid");
    return false;
  }
  const uint8_t* payload = archive.data() + start;
  // parse_zip admits methods 0 and 8 only, so anything but 0 is deflated here.
  if (entry.method != 0) {
    if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, out)) {
      set_error(error, "cannot inflate ZIP entry: " + entry.name);
      return false;
    }
  } else {
    if (entry.compressed_size != entry.uncompressed_size) {
      set_error(error, "stored ZIP entry has inconsistent size");
      return false;
    }
    out.assign(payload, payload + entry.compressed_size);
  }
  // On both paths `out` now holds exactly uncompressed_size bytes, so the checksum cannot read
  // past it.
  if (crc32_compute(out.data(), entry.uncompressed_size) != entry.crc32) {
    set_error(error, "ZIP entry checksum failed: " + entry.name);
    out.clear();
    return false;
  }
  return true;
}

}  // namespace KestralonV4
