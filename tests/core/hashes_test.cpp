/*
 * Checks the CRC-32 and SHA-256 code against published values, and the fast paths against the
 * portable ones on the same bytes over many lengths, splits and starting states. The helpers turn
 * digests into hex text, so they compare directly with quoted values and read well in a failure.
 * The file tests write into a temporary folder and take their expected digests from the sha256sum
 * command, which has to be installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/psx_sha256.h"

namespace fs = std::filesystem;

namespace {

// The high half of each byte comes first and letters are lower case, so 0x5A becomes "5a", the
// form sha256sum prints.
std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string sha(const std::string& msg) {
  uint8_t out[32];
  psx_sha256_compute(msg.data(), msg.size(), out);
  return hex(out, 32);
}

TEST(Crc32, StandardValueEmptyAndChaining) {
  // The usual check value of CRC-32: the checksum of the nine digits.
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
  // crc32_update carries the raw register: the caller starts it at all ones and inverts it once at
  // the end. Inverting between the two pieces would spoil the chain. Empty input leaves the
  // register alone, which is why the checksum of nothing is ~0xFFFFFFFF, that is 0.
  uint32_t s = crc32_update(0xFFFFFFFFu, "1234", 4);
  EXPECT_EQ(~crc32_update(s, "56789", 5), 0xCBF43926u);
}

TEST(Crc32, SlicedPathAgreesWithBytewiseAtEveryLengthAndAlignment) {
  std::vector<uint8_t> buf(300);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);
  // Eight offsets in a row cover each alignment within 8 bytes. The length step of 13 is odd, so
  // the lengths also pass through each remainder modulo 8.
  for (size_t off = 0; off < 8; ++off)
    for (size_t len = 0; len + off <= buf.size(); len += 13) {
      uint32_t bytewise = 0xFFFFFFFFu;
      // An update of one byte is too short for a step that takes several bytes at once, so this
      // gives the bytewise reference.
      for (size_t i = 0; i < len; ++i) bytewise = crc32_update(bytewise, &buf[off + i], 1);
      ASSERT_EQ(crc32_update(0xFFFFFFFFu, &buf[off], len), bytewise) << off << " " << len;
    }
}

TEST(Crc32, CarrylessFoldingAgreesWithTheTables) {
  std::vector<uint8_t> buf(70000);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : buf) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat with a very short
    // period.
    b = static_cast<uint8_t>(x >> 16);
  }
  // The lengths lie on and beside multiples of 16 and 64, so leftovers of several sizes follow the
  // folded part.
  for (size_t len : {64u, 65u, 79u, 80u, 127u, 128u, 1000u, 4096u, 65537u, 70000u})
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
      uint32_t folded = start;
      // The input ends at the last byte of the buffer, so a read past it would leave the
      // allocation, where a memory checker can notice. A false return means that the CPU lacks the
      // instruction.
      if (!crc32_update_accelerated(&folded, buf.data() + (70000 - len), len)) GTEST_SKIP() << "no PCLMULQDQ";
      EXPECT_EQ(folded, crc32_update_portable(start, buf.data() + (70000 - len), len)) << len << " " << start;
    }
}

TEST(Sha256, Fips180Vectors) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the message leaves no room in its block for the 0x80 byte and the 8-byte length,
  // so the padding runs into a second block.
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  // A million bytes are exactly 15625 blocks, so the padding makes up a block of its own.
  EXPECT_EQ(sha(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, SplitUpdatesMatchOneShotAcrossPaddingCases) {
  // 55 bytes are the most that fit in one block with the padding (55 + 1 + 8 = 64), and 56 need a
  // second block; 119 and 120 are the same edge one block later.
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string msg(len, '\0');
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<char>(i * 29 + 3);
    std::string whole = sha(msg);
    // Includes cut 0 and cut len, where one of the two updates is empty and must change nothing.
    for (size_t cut = 0; cut <= len; ++cut) {
      PsxSha256Context ctx;
      psx_sha256_init(&ctx);
      psx_sha256_update(&ctx, msg.data(), cut);
      psx_sha256_update(&ctx, msg.data() + cut, len - cut);
      uint8_t out[32];
      psx_sha256_final(&ctx, out);
      ASSERT_EQ(hex(out, 32), whole) << "len " << len << " cut " << cut;
    }
  }
}

TEST(Sha256, InstructionPathsAgreeWithPortableStep) {
  // From the standard starting state and from one far from it, over runs of
  // blocks of every length class the loop sees (one block, a few, many): the
  // SHA instructions' step and the BMI2 build of the portable one, each where
  // the CPU has it.
  std::vector<uint8_t> data(64 * 300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const uint32_t starts[2][8] = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
                                  0x5be0cd19},
                                 {0xFFFFFFFF, 0, 0x80000000, 1, 0xDEADBEEF, 0x7FFFFFFF, 0x01234567, 0xFEDCBA98}};
  const struct {
    const char* name;
    bool (*step)(uint32_t*, const uint8_t*, uint64_t);
  } paths[] = {{"SHA instructions", psx_sha256_blocks_accelerated},
               {"BMI2", psx_sha256_blocks_bmi2},
               {"libcrypto", [](uint32_t* state, const uint8_t* p, uint64_t blocks) {
                  // This step gives the table no answer about availability, so the wrapper reports
                  // that it ran.
                  psx_sha256_blocks_libcrypto(state, p, blocks);
                  return true;
                }}};
  int ran = 0;
  for (const auto& path : paths)
    for (const auto& start : starts)
      for (uint64_t blocks : {1u, 2u, 3u, 17u, 300u}) {
        uint32_t a[8], b[8];
        // The steps update the state in place, so each needs its own copy of the start.
        std::copy(start, start + 8, a);
        std::copy(start, start + 8, b);
        psx_sha256_blocks_portable(a, data.data(), blocks);
        // Leaves only the loop over block counts; the remaining paths are still tried.
        if (!path.step(b, data.data(), blocks)) break;
        ++ran;
        ASSERT_TRUE(std::equal(a, a + 8, b)) << path.name << ", " << blocks << " blocks";
      }
  if (ran == 0) GTEST_SKIP() << "neither SHA instructions nor BMI2 here";
}

// The digest of `msg` padded and run through the portable block step alone.
std::string portable_sha256_hex(const std::vector<uint8_t>& msg) {
  // The initial hash value that SHA-256 defines.
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> padded(msg);
  // A 55-byte message needs no zeros and ends at 64 bytes; a 56-byte one gets 63 zeros, up to 120,
  // and ends at 128. The length that follows counts bits, highest byte first.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  psx_sha256_blocks_portable(state, padded.data(), padded.size() / 64);
  uint8_t out[32];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(state[i] >> (24 - 8 * k));
  return hex(out, 32);
}

TEST(Sha256, UpdatesAgreeWithThePortableStepOnRandomMessages) {
  // Whatever step the updates take on this CPU, random messages around the
  // block and padding boundaries and longer ones, fed in random pieces, give
  // the digest of the portable step.
  std::mt19937 rng(0x5a256u);
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4095, 4096, 4097, 1u << 20};
  for (int i = 0; i < 24; ++i) lengths.push_back(rng() % 200000);
  for (size_t len : lengths) {
    std::vector<uint8_t> msg(len);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (size_t at = 0; at < len;) {
      // About half the pieces are at most 100 bytes and leave partial blocks waiting in the
      // context; the others run to 70000 and hand over many blocks at once. The added 1 keeps a
      // piece from being empty, which would stall the loop.
      const size_t piece = std::min<size_t>(len - at, 1 + rng() % (rng() % 2 ? 100 : 70000));
      psx_sha256_update(&ctx, msg.data() + at, piece);
      at += piece;
    }
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    ASSERT_EQ(hex(out, 32), portable_sha256_hex(msg)) << "len " << len;
  }
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("kestralon_sha_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Sha256File, MatchesSha256sumAroundTheChunkBoundary) {
  // Sizes around one chunk of 1 MiB: empty, one byte short, exact, one byte over, and three chunks
  // with a short tail.
  for (size_t size : {size_t(0), (size_t(1) << 20) - 1, size_t(1) << 20, (size_t(1) << 20) + 1,
                      (size_t(3) << 20) + 17}) {
    fs::path p = dir_ / ("f" + std::to_string(size));
    {
      // The inner scope closes the stream, so the bytes are written out before the file is hashed.
      std::ofstream out(p, std::ios::binary);
      for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 2654435761u) >> 13));
    }
    uint8_t out[32];
    ASSERT_EQ(psx_sha256_file(p, out), PSX_FILE_HASH_OK);
    std::string cmd = "sha256sum '" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    ::pclose(f);
    // sha256sum prints the 64 digits first and the file name after them, so only the start of the
    // line counts.
    EXPECT_EQ(hex(out, 32), std::string(line, 64)) << "size " << size;
  }
}

TEST_F(Sha256File, MissingFileLeavesOutputUntouched) {
  uint8_t out[32];
  // A fill pattern makes a write to the output visible when hashing fails.
  std::fill(out, out + 32, 0x5A);
  EXPECT_EQ(psx_sha256_file(dir_ / "missing.bin", out), PSX_FILE_HASH_OPEN_FAILED);
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
  // No regular file: never opened, so a FIFO or a device cannot block or
  // stream without end.
  for (const fs::path& p : {fs::path(dir_), fs::path("/dev/zero")}) {
    EXPECT_EQ(psx_sha256_file(p, out), PSX_FILE_HASH_OPEN_FAILED) << p;
    for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
  }
  EXPECT_EQ(tas_checkpoint_start(), 0);
}

}  // namespace
