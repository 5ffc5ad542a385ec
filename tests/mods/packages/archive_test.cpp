// The archive reader: the ZIP structure, entry names, entry data, our DEFLATE
// decoder against zlib and the outside compressors, and the file reader's
// size limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/packages/mod_archive.h"
#include "mods/packages/zip_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using zip_test::BitWriter;
using zip_test::Entry;

namespace {

// Builds small archives in memory, damages a chosen field or byte, and compares the reader's exact
// message. parse() runs the directory reader alone, data_of() goes on to unpack the first entry,
// and inflates() hands a raw stream straight to the decoder. The DEFLATE tests begin with bits
// packed by hand, then compare with zlib, then with streams from command-line compressors. The
// last test covers read_file, which works on paths and not on bytes in memory.
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// parse_zip's message ("" when it parsed).
std::string parse(const std::string& archive, std::vector<ZipEntry>* out = nullptr) {
  std::vector<ZipEntry> entries;
  std::string error;
  const bool ok = parse_zip(bytes_of(archive), entries, &error);
  // Copied on failure as well, so a caller can look at what was read before the error.
  if (out) *out = entries;
  return ok ? std::string() : error;
}

// The data of the only entry, or the message.
std::string data_of(const std::string& archive) {
  std::vector<ZipEntry> entries;
  std::string error;
  // Kept in a local because the entries are used with the same bytes they were parsed from.
  const std::vector<uint8_t> bytes = bytes_of(archive);
  // The prefix tells a failure in the directory from one in the entry's data, whose message comes
  // back bare.
  if (!parse_zip(bytes, entries, &error)) return "parse: " + error;
  std::vector<uint8_t> out;
  if (!zip_entry_data(bytes, entries.at(0), out, &error)) return error;
  return std::string(out.begin(), out.end());
}

TEST(ZipStructure, EndRecordAndDirectory) {
  // An end record takes 22 bytes, so 21 can't hold one. The empty archive below is exactly that
  // record.
  EXPECT_EQ(parse(std::string(21, 'x')), "not a ZIP archive");
  std::vector<ZipEntry> entries;
  EXPECT_EQ(parse(zip_test::build({}), &entries), "");
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(zip_test::build({}).size(), 22u);
  const std::vector<Entry> one = {Entry{"a.txt", "hello"}};
  // 65535 is the longest comment the record's 16-bit length field can state.
  EXPECT_EQ(parse(zip_test::build(one, std::string(65535, 'c')), &entries), "");
  EXPECT_EQ(entries.size(), 1u);
  // A longer comment hides the end record from the search.
  std::string longer = zip_test::build(one, std::string(65535, 'c'));
  // The record now starts 65558 bytes before the end, one more than the 22 + 65535 = 65557 that a
  // full comment allows.
  longer.push_back('c');
  EXPECT_EQ(parse(longer), "ZIP end record is missing");
  // The archive holds one entry in both calls: 4097 is refused for the directory as a whole, while
  // 2 gets as far as a record that isn't there.
  EXPECT_EQ(parse(zip_test::build(one, "", 4097)), "ZIP central directory is invalid");
  EXPECT_EQ(parse(zip_test::build(one, "", 2)), "ZIP entry record is invalid");
  // The file ends with a 46-byte directory header, this 15-byte name and the 22-byte end record,
  // so the header starts at size - 83. Its byte 28 is the low byte of the name length, which the
  // next statement raises from 15 to 255.
  std::string cut = zip_test::build({Entry{"a-long-name.txt", "x"}});
  // The name runs past the end of the archive.
  cut[cut.size() - 22 - 46 - 15 + 28] = static_cast<char>(0xFF);
  EXPECT_EQ(parse(cut), "ZIP entry name is truncated");
}

TEST(ZipStructure, MethodsAndEncryption) {
  // These are refused while the directory is parsed, before any entry data is touched.
  for (uint16_t method : {12, 14, 9}) {
    Entry e{"a", "x"};
    e.method = method;
    EXPECT_EQ(parse(zip_test::build({e})), "ZIP compression method is not supported") << method;
  }
  Entry e{"a", "x"};
  e.flags = 1;
  EXPECT_EQ(parse(zip_test::build({e})), "encrypted ZIP entries are not supported");
}

TEST(ZipStructure, EntryNames) {
  // Rooted names, drive prefixes and names that climb out are refused, and so are those that come
  // down to nothing or end in a dot part, such as "a/.." and "a/./".
  for (const char* bad : {"../x", "/x", "D:x", "a/..", "", "./", "a/./", "a/../.."}) {
    Entry e{bad, "x"};
    const std::string shown = std::string(bad);
    EXPECT_EQ(parse(zip_test::build({e})), "unsafe ZIP path: " + shown) << bad;
  }
  // Backslashes turn into slashes before the test, so the message shows "/x" and not the name as
  // stored.
  EXPECT_EQ(parse(zip_test::build({Entry{"\\x", "x"}})), "unsafe ZIP path: /x");
  // Every character is allowed here, so the length alone is at fault.
  EXPECT_EQ(parse(zip_test::build({Entry{std::string(513, 'a'), "x"}})), "unsafe ZIP path: " + std::string(513, 'a'));
  std::vector<ZipEntry> entries;
  ASSERT_EQ(parse(zip_test::build({Entry{"a\\b.txt", "x"}, Entry{"dir/", ""}, Entry{"./a", "x"}, Entry{"x/../y", "y"}}),
                  &entries),
            "");
  EXPECT_EQ(entries[0].name, "a/b.txt");
  // A trailing slash marks a folder and stays in the name.
  EXPECT_TRUE(entries[1].is_directory);
  EXPECT_EQ(entries[1].name, "dir/");
  EXPECT_FALSE(entries[2].is_directory);
  // A ".." is allowed as long as the path stays inside: "a/../b" comes down to "b".
  EXPECT_TRUE(safe_archive_name("a/../b"));
  EXPECT_TRUE(safe_archive_name("a//b"));
  // Asked directly, the function refuses the trailing slash that parse_zip accepts on a folder
  // entry.
  EXPECT_FALSE(safe_archive_name("x/"));
  EXPECT_FALSE(safe_archive_name("C:"));
  // The explicit length keeps the zero byte in the string; without it the name would be just "a"
  // and pass.
  EXPECT_FALSE(safe_archive_name(std::string("a\0b", 3)));
}

TEST(ZipStructure, ExpandedSizeLimit) {
  Entry a{"a", "x"}, b{"b", "y"};
  // The limit works on declared sizes, so one-byte payloads are enough. 134217728 is 128 MiB: two
  // of them make exactly 256 MiB and pass, and one byte more is refused.
  a.sizes_set = b.sizes_set = true;
  a.compressed_size = b.compressed_size = 1;
  a.uncompressed_size = 134217728;
  b.uncompressed_size = 134217729;
  EXPECT_EQ(parse(zip_test::build({a, b})), "expanded archive exceeds the size limit");
  b.uncompressed_size = 134217728;
  EXPECT_EQ(parse(zip_test::build({a, b})), "");
}

TEST(ZipEntries, StoredDeflatedAndDamaged) {
  const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(500, 'z');
  Entry stored{"s", text};
  Entry deflated{"d", text};
  deflated.method = 8;
  EXPECT_EQ(data_of(zip_test::build({stored})), text);
  EXPECT_EQ(data_of(zip_test::build({deflated})), text);
  Entry empty{"e", ""};
  EXPECT_EQ(data_of(zip_test::build({empty})), "");

  // A stored entry is not compressed, so its two sizes must be equal; here they differ by one.
  Entry inconsistent = stored;
  inconsistent.sizes_set = true;
  inconsistent.compressed_size = static_cast<uint32_t>(text.size());
  inconsistent.uncompressed_size = static_cast<uint32_t>(text.size() - 1);
  EXPECT_EQ(data_of(zip_test::build({inconsistent})), "stored ZIP entry has inconsistent size");
  // The stream itself is sound. Declaring one byte too few or too many is enough to fail it, as
  // the output must match the declared size exactly.
  for (int delta : {-1, 1}) {
    Entry wrong = deflated;
    wrong.sizes_set = true;
    wrong.compressed_size = static_cast<uint32_t>(zip_test::raw_deflate(text).size());
    wrong.uncompressed_size = static_cast<uint32_t>(text.size() + delta);
    EXPECT_EQ(data_of(zip_test::build({wrong})), "cannot inflate ZIP entry: d") << delta;
  }
  // The data inflates to the right length, so the failure can only come from the checksum
  // comparison.
  Entry bad_crc = deflated;
  bad_crc.crc_set = true;
  bad_crc.crc = 0x12345678;
  EXPECT_EQ(data_of(zip_test::build({bad_crc})), "ZIP entry checksum failed: d");

  // The local header and the payload must lie inside the archive.
  std::string archive = zip_test::build({stored});
  // Byte 0 belongs to the signature of the first local header. The directory is untouched, so
  // parsing succeeds and the error appears when the data is read.
  archive[0] = 'X';
  EXPECT_EQ(data_of(archive), "ZIP local entry is invalid");
  Entry long_payload = stored;
  long_payload.sizes_set = true;
  // The compressed size of 1 GiB runs far past the archive's end. The uncompressed size stays
  // small to keep clear of the expanded-size limit, and the range is tested before the stored
  // sizes are compared.
  long_payload.compressed_size = 1u << 30;
  long_payload.uncompressed_size = static_cast<uint32_t>(text.size());
  EXPECT_EQ(data_of(zip_test::build({long_payload})), "ZIP entry payload is invalid");
}

// ---- DEFLATE -----------------------------------------------------------------------------

bool inflates(const std::string& stream, uint32_t expected, std::string* out = nullptr) {
  // expected is the exact output length, not an upper bound: the same stream fails at one less and
  // at one more.
  std::vector<uint8_t> o;
  const bool ok = inflate_deflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), expected, o);
  if (out) *out = std::string(o.begin(), o.end());
  return ok;
}

// Fixed Huffman codes of RFC 1951 section 3.2.6.
void fixed_literal(BitWriter& w, uint32_t symbol) {
  // Huffman codes go through code() and plain fields through bits(), because DEFLATE packs the two
  // in opposite bit orders. Examples: 'A' (65) is 0x30 + 65 = 0x71 in 8 bits, 256 is seven zero
  // bits, and 285 is 0xC0 + 5 = 0xC5 in 8 bits.
  if (symbol < 144) w.code(0x30 + symbol, 8);
  else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
  else if (symbol < 280) w.code(symbol - 256, 7);
  else w.code(0xC0 + symbol - 280, 8);
}

TEST(Deflate, HandMadeBlocks) {
  // One literal, then length 258 at distance 1: the byte 259 times.
  BitWriter w;
  // One bit marks the last block, then two bits give its type: 1 is the fixed codes.
  w.bits(1, 1);
  w.bits(1, 2);
  fixed_literal(w, 'A');
  // Symbol 285 is length 258 with no extra bits, and distance code 0 means one byte back. The copy
  // reads bytes it has just written, giving 1 + 258 = 259.
  fixed_literal(w, 285);
  w.code(0, 5);
  fixed_literal(w, 256);
  std::string out;
  ASSERT_TRUE(inflates(w.bytes(), 259, &out));
  EXPECT_EQ(out, std::string(259, 'A'));
  EXPECT_FALSE(inflates(w.bytes(), 258)) << "more than expected";
  EXPECT_FALSE(inflates(w.bytes(), 260)) << "less than expected";

  // A stored block, and one whose NLEN is not LEN's complement.
  BitWriter s;
  s.bits(1, 1);
  s.bits(0, 2);
  // The lengths of a stored block start on a byte boundary, so the five bits left after the 3-bit
  // header are skipped.
  s.align();
  // LEN is 3 and NLEN its complement 0xFFFC, both low byte first. The explicit 4 keeps the zero
  // byte in the literal.
  s.bytes() += std::string("\x03\x00\xFC\xFF", 4) + "abc";
  ASSERT_TRUE(inflates(s.bytes(), 3, &out));
  EXPECT_EQ(out, "abc");
  // Byte 0 is the header, 1 and 2 are LEN, 3 and 4 are NLEN, which becomes 0xFFFE here.
  s.bytes()[3] = '\xFE';
  EXPECT_FALSE(inflates(s.bytes(), 3));

  BitWriter t3;
  t3.bits(1, 1);
  t3.bits(3, 2);
  // Padding, so that the block type is what gets refused and not a lack of input.
  t3.bits(0, 8);
  EXPECT_FALSE(inflates(t3.bytes(), 0)) << "block type 3";

  // Dynamic blocks: a code-length code holding only 16 and 0, whose first
  // length is a repeat; and one whose distance lengths are all zero.
  auto dynamic = [](bool repeat_first) {
    BitWriter d;
    d.bits(1, 1);
    d.bits(2, 2);
    d.bits(0, 5);   // HLIT 257
    d.bits(0, 5);   // HDIST 1
    d.bits(15, 4);  // HCLEN 19
    // Code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15:
    // 16, 18, 0 and 1 get length 2 (codes 00 01 10 11 in symbol order 0 1 16 18).
    const int lengths[19] = {2, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};
    for (int l : lengths) d.bits(static_cast<uint32_t>(l), 3);
    if (repeat_first) {
      d.code(2, 2);  // symbol 16 first
      d.bits(0, 2);
    } else {
      d.code(1, 2);  // a literal length 1 for symbol 0 ...
      d.code(3, 2);  // ... then 138 zeros (18, 127 extra)
      d.bits(127, 7);
      d.code(3, 2);  // 118 zeros: symbols 139..256 (256 zero too) and the distance
      // Symbol 18 repeats zero 11 times plus its extra bits: 11 + 107 = 118. With the first length
      // and the 138 zeros that makes 1 + 138 + 118 = 257, all the literal lengths.
      d.bits(107, 7);
      // The one distance length, written as symbol 0: a length of zero, so no distance code
      // exists.
      d.code(0, 2);
    }
    d.bits(0, 16);
    return d.bytes();
  };
  EXPECT_FALSE(inflates(dynamic(true), 1)) << "repeat with nothing to repeat";
  EXPECT_FALSE(inflates(dynamic(false), 1)) << "no distance code";
  // Even with zero bytes expected, a stream needs at least one block header.
  EXPECT_FALSE(inflates(std::string(), 0)) << "no input";
}

TEST(Deflate, AgreesWithZlib) {
  std::string data;
  // The largest product, 199999 * 7919, still fits a 32-bit int; counts much above 271000 would
  // overflow.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>((i * 7919) % 251 ^ (i >> 9)));
  // A long run for the longest matches. The 270000 bytes in all also exceed the 65535 that one
  // stored block can hold, so level 0 has to chain several.
  data += std::string(70000, 'q');
  for (int level : {0, 1, 6, 9}) {
    const std::string stream = zip_test::raw_deflate(data, level);
    std::string out;
    ASSERT_TRUE(inflates(stream, static_cast<uint32_t>(data.size()), &out)) << level;
    EXPECT_EQ(out, zip_test::raw_inflate(stream, data.size())) << level;
  }
}

// gzip -9, pigz -11 and zopfli --deflate: their streams inflate to what
// zlib gives.
TEST(Deflate, OutsideCompressors) {
  test_files::TempDir dir("deflate");
  std::string data;
  // The phrase is 22 characters long, and every 977 bytes the letters shift by 0, 1 or 2, so the
  // data repeats without being uniform.
  for (int i = 0; i < 40000; ++i) data.push_back("KESTRALON mod package "[i % 22] + static_cast<char>((i / 977) % 3));
  test_files::write_file(dir / "in.bin", data);
  auto gzip_body = [](const std::string& gz) {
    // A gzip member without a name (-n): a 10-byte header, the stream, and
    // an 8-byte trailer.
    if (gz.size() < 18 || static_cast<uint8_t>(gz[0]) != 0x1f || gz[3] != 0) return std::string();
    // A flags byte of zero means no optional header fields, so the header is exactly 10 bytes; 10
    // + 8 = 18 come off the total.
    return gz.substr(10, gz.size() - 18);
  };
  const std::string d = "'" + dir.path().string() + "'";
  struct Tool {
    const char* name;
    std::string command;
    // True when the output is wrapped in a gzip header and trailer that must be removed first;
    // zopfli --deflate writes the bare stream.
    bool gzip;
  };
  const Tool tools[] = {
      {"gzip -9", "gzip -9 -n -c " + d + "/in.bin > " + d + "/out", true},
      {"pigz -11", "pigz -11 -n -c " + d + "/in.bin > " + d + "/out", true},
      {"zopfli --deflate", "zopfli --deflate -c " + d + "/in.bin > " + d + "/out", false},
  };
  for (const Tool& t : tools) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(std::system(t.command.c_str()), 0) << t.name << " is needed";
    std::string stream = test_files::read_file(dir / "out");
    if (t.gzip) stream = gzip_body(stream);
    ASSERT_FALSE(stream.empty()) << t.name;
    std::string out;
    ASSERT_TRUE(inflates(stream, static_cast<uint32_t>(data.size()), &out)) << t.name;
    EXPECT_EQ(out, zip_test::raw_inflate(stream, data.size())) << t.name;
    // Agreement with zlib alone would also hold if the tool had been given the wrong input.
    EXPECT_EQ(out, data) << t.name;
  }
}

// ---- The file reader ----------------------------------------------------------------------

TEST(ArchiveFile, SizeLimitAndKinds) {
  test_files::TempDir dir("archive-file");
  std::vector<uint8_t> bytes;
  std::string error;
  // One byte over 256 MiB is refused before anything is read.
  const fs::path big = dir / "big.kestmod";
  test_files::write_file(big, "");
  // Extends the empty file to 256 MiB plus one byte without writing any data.
  ASSERT_EQ(::truncate(big.c_str(), 268435457), 0);
  EXPECT_FALSE(read_file(big, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_FALSE(read_file(dir / "none", bytes, &error));
  EXPECT_EQ(error, "cannot open " + (dir / "none").string());
  EXPECT_FALSE(read_file(dir.path(), bytes, &error)) << "a folder is not read";
  // Just the start is compared here, not the rest of the message.
  EXPECT_EQ(error.rfind("cannot open ", 0), 0u);
  test_files::write_file(dir / "empty", "");
  // An empty file is read successfully; judging the contents is left to parse_zip.
  EXPECT_TRUE(read_file(dir / "empty", bytes, &error));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
