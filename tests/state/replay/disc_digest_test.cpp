// Disc digests and the replay identity: a single image is its SHA-256 (as
// sha256sum sees it), a cue sheet the digest Python recomputes from the
// sheet and its BINARY tracks; the cache remembers files by size, time and
// a quick key of their ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "state/disc_digest_cache.h"
#include "state/input_route_v3.h"
#include "state/replay_identity.h"
#include "support/test_files.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string fixture(const char* name) {
  return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/" + name;
}

// The cue-sheet digest as Python computes it, independently of the program.
std::string python_cue_digest(const std::string& sheet) {
  const std::string script =
      "import hashlib,os,re,sys\n"
      "p=sys.argv[1]\n"
      "raw=open(p,'rb').read()\n"
      "h=hashlib.sha256(hashlib.sha256(raw).hexdigest().encode())\n"
      "text=raw[3:] if raw.startswith(b'\\xef\\xbb\\xbf') else raw\n"
      "for line in re.split(rb'[\\r\\n]',text):\n"
      "  m=re.match(rb'\\s*FILE\\s+\"([^\"]+)\"\\s+BINARY\\s*$',line,re.I)\n"
      "  if m:\n"
      "    t=os.path.join(os.path.dirname(p),m.group(1).decode())\n"
      "    h.update(b'\\n'+hashlib.sha256(open(t,'rb').read()).hexdigest().encode())\n"
      "print(h.hexdigest())\n";
  test_files::TempDir dir("cue-py");
  test_files::write_file(dir / "digest.py", script);
  return run("python3 " + (dir / "digest.py").string() + " " + sheet);
}

std::string digest_of(const std::string& path, uint8_t* kind, bool cache, const char** why = nullptr) {
  uint8_t digest[32];
  const char* reason = disc_digest_path(path.c_str(), kind, digest, cache);
  if (why) *why = reason;
  return reason ? std::string() : disc_digest_hex(digest, 32);
}

TEST(DiscDigest, ASingleImageIsItsSha256AndACueSheetCoversItsTracks) {
  disc_digest_cache_set_path(nullptr);
  disc_digest_cache_cancel(0);
  uint8_t kind = 0;
  EXPECT_EQ(digest_of(fixture("disc.iso"), &kind, false), run("sha256sum " + fixture("disc.iso") + " | cut -c1-64"));
  EXPECT_EQ(kind, 2);
  for (const char* sheet : {"disc.cue", "tracks.cue"}) {
    EXPECT_EQ(digest_of(fixture(sheet), &kind, false), python_cue_digest(fixture(sheet))) << sheet;
    EXPECT_EQ(kind, 1);
  }
}

TEST(DiscDigest, CueSheetLinesThatAreNotQuotedBinaryTracks) {
  test_files::TempDir dir("cue");
  test_files::write_file(dir / "t.bin", std::string(5000, 'x'));
  test_files::write_file(dir / "a.wav", std::string(100, 'w'));
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"FILE \"t.bin\" BINARY\n  TRACK 01 MODE1/2352\n", nullptr},
      {"FILENAME whatever\nFILE \"t.bin\" BINARY\n", nullptr},
      {"  file \"t.bin\"   binary  \r\n", nullptr},
      {"FILE \"a.wav\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
      {"FILE t.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
      {"FILE \"t.bin\" BINARY extra\n", "cue FILE line is not a quoted BINARY track"},
      {"FILE \"missing.bin\" BINARY\n", "cannot read a cue track"},
      {"REM nothing\n", "cue sheet has no tracks"},
  };
  for (const auto& c : cases) {
    test_files::write_file(dir / "s.cue", c.text);
    const char* why = nullptr;
    uint8_t kind = 0;
    digest_of((dir / "s.cue").string(), &kind, false, &why);
    EXPECT_STREQ(why, c.reason) << c.text;
  }
  // A byte order mark: the same track digest, another sheet digest.
  test_files::write_file(dir / "s.cue", "FILE \"t.bin\" BINARY\n");
  test_files::write_file(dir / "bom.cue", "\xEF\xBB\xBF" "FILE \"t.bin\" BINARY\n");
  uint8_t kind = 0;
  const std::string plain = digest_of((dir / "s.cue").string(), &kind, false);
  const std::string bom = digest_of((dir / "bom.cue").string(), &kind, false);
  EXPECT_EQ(bom, python_cue_digest((dir / "bom.cue").string()));
  EXPECT_NE(plain, bom);
  const char* why = nullptr;
  digest_of("", &kind, false, &why);
  EXPECT_STREQ(why, "no disc is mounted");
  digest_of((dir / "none.iso").string(), &kind, false, &why);
  EXPECT_STREQ(why, "cannot read the disc image");
}

TEST(DiscDigest, TheCacheRemembersFilesAndATouchAddsALine) {
  test_files::TempDir dir("digest-cache");
  const std::string cache = (dir / kDiscDigestCacheName).string();
  disc_digest_cache_set_path(cache.c_str());
  disc_digest_cache_cancel(0);
  const std::string image = (dir / "game.iso").string();
  std::string bytes(65537, 'a');
  bytes[0] = 'b';
  bytes[65536] = 'z';
  test_files::write_file(image, bytes);
  uint8_t digest[32];
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  EXPECT_EQ(disc_digest_hex(digest, 32), run("sha256sum " + image + " | cut -c1-64"));
  std::string text = test_files::read_file(cache);
  // One line: size, time, the quick key over the first and the last 64 KiB
  // (overlapping for a file of 65,537 bytes), the digest and the path.
  const std::string key = run("python3 -c \"import hashlib;d=open('" + image +
                              "','rb').read();print(hashlib.sha256(d[:65536]+d[-65536:]).hexdigest()[:16])\"");
  EXPECT_EQ(text.rfind("65537\t", 0), 0u) << text;
  EXPECT_NE(text.find("\t" + key + "\t" + disc_digest_hex(digest, 32) + "\t" + image + "\n"), std::string::npos)
      << text;
  // A second look finds its line and appends nothing.
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  EXPECT_EQ(test_files::read_file(cache), text);
  // A touch (new modification time) misses and appends a second line.
  struct utimbuf times {
    1000000000, 1000000000
  };
  ASSERT_EQ(utime(image.c_str(), &times), 0);
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  text = test_files::read_file(cache);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("65537\t1000000000\t"), std::string::npos) << text;
  // A file of exactly 64 KiB is keyed over its bytes once.
  const std::string small = (dir / "small.iso").string();
  test_files::write_file(small, std::string(65536, 'q'));
  ASSERT_TRUE(disc_digest_cache_sha256(small.c_str(), digest));
  const std::string small_key = run("python3 -c \"import hashlib;print(hashlib.sha256(b'q'*65536).hexdigest()[:16])\"");
  EXPECT_NE(test_files::read_file(cache).find("\t" + small_key + "\t"), std::string::npos);
  // Cancelled, a hash fails and nothing is cached.
  const std::string other = (dir / "other.iso").string();
  test_files::write_file(other, "other");
  disc_digest_cache_cancel(1);
  EXPECT_FALSE(disc_digest_cache_sha256(other.c_str(), digest));
  disc_digest_cache_cancel(0);
  EXPECT_EQ(test_files::read_file(cache).find(other), std::string::npos);
  disc_digest_cache_set_path(nullptr);
}

// Only exact lines are trusted: numbers with signs or spaces, or a tab
// missing between the time and the key, make a line that names no file.
TEST(DiscDigest, DamagedCacheLinesAreNotTrusted) {
  test_files::TempDir dir("digest-damaged");
  const std::string cache = (dir / kDiscDigestCacheName).string();
  disc_digest_cache_set_path(cache.c_str());
  disc_digest_cache_cancel(0);
  const std::string image = (dir / "game.iso").string();
  test_files::write_file(image, std::string(1000, 'd'));
  uint8_t digest[32];
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  const std::string real = disc_digest_hex(digest, 32);
  const std::string good = test_files::read_file(cache);  // size, time, key, digest, path
  const size_t t1 = good.find('\t'), t2 = good.find('\t', t1 + 1), t3 = good.find('\t', t2 + 1);
  const std::string size = good.substr(0, t1), time = good.substr(t1 + 1, t2 - t1 - 1),
                    key = good.substr(t2 + 1, t3 - t2 - 1), planted(64, 'e');
  const std::string tail = "\t" + planted + "\t" + image + "\n";
  for (const std::string& damaged : {"+" + size + "\t" + time + "\t" + key + tail,
                                     " " + size + "\t" + time + "\t" + key + tail,
                                     size + "\t " + time + "\t" + key + tail,
                                     size + "\t" + time + key + tail}) {
    test_files::write_file(cache, damaged);
    ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest)) << damaged;
    EXPECT_EQ(disc_digest_hex(digest, 32), real) << damaged;
    ASSERT_TRUE(disc_digest_cache_compact());
    EXPECT_EQ(test_files::read_file(cache).find(planted), std::string::npos) << "compaction drops " << damaged;
  }
  disc_digest_cache_set_path(nullptr);
}

// A sheet's FILE is the file the disc reader mounts: in another letter case,
// written with backslashes or as an absolute name, it digests like the
// plain sheet's track.
TEST(DiscDigest, CueTracksResolveAsTheDiscReaderResolvesThem) {
  test_files::TempDir dir("cue-resolve");
  std::filesystem::create_directories(dir.path() / "sub");
  test_files::write_file(dir / "sub/track 01.bin", std::string(7000, 't'));
  test_files::write_file(dir / "plain.cue", "FILE \"sub/track 01.bin\" BINARY\n");
  uint8_t kind = 0;
  const char* why = nullptr;
  digest_of((dir / "plain.cue").string(), &kind, false, &why);
  ASSERT_EQ(why, nullptr);
  for (const std::string& name : {std::string("sub/Track 01.BIN"), std::string("sub\\track 01.bin"),
                                  (dir / "sub/track 01.bin").string()}) {
    test_files::write_file(dir / "other.cue", "FILE \"" + name + "\" BINARY\n");
    why = nullptr;
    const std::string digest = digest_of((dir / "other.cue").string(), &kind, false, &why);
    EXPECT_EQ(why, nullptr) << name << ": " << why;
    EXPECT_EQ(kind, 1) << name;
    EXPECT_FALSE(digest.empty()) << name;
  }
}

// The cache is appended to without waiting: a FIFO planted under its name
// is neither waited on nor written, and the hash still comes back.
TEST(DiscDigest, AFifoPlantedAsTheCacheIsNotWaitedOn) {
  test_files::TempDir dir("digest-fifo");
  const std::string cache = (dir / kDiscDigestCacheName).string();
  ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
  disc_digest_cache_set_path(cache.c_str());
  disc_digest_cache_cancel(0);
  const std::string image = (dir / "game.iso").string();
  test_files::write_file(image, "image bytes");
  uint8_t digest[32];
  EXPECT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  EXPECT_EQ(disc_digest_hex(digest, 32), run("sha256sum " + image + " | cut -c1-64"));
  struct stat st {};
  ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  disc_digest_cache_set_path(nullptr);
}

// A cache past its 16 MiB bound is rewritten with the newest line of each
// file, then read again: the remembered digest comes from it (a planted one
// here, so the test sees it was read, not computed).
TEST(DiscDigest, ACacheGrownPastItsBoundIsCompactedAndReadAgain) {
  test_files::TempDir dir("digest-compact");
  const std::string cache = (dir / kDiscDigestCacheName).string();
  disc_digest_cache_set_path(cache.c_str());
  disc_digest_cache_cancel(0);
  const std::string image = (dir / "game.iso").string();
  test_files::write_file(image, std::string(100000, 'g'));
  uint8_t digest[32];
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  std::string line = test_files::read_file(cache);
  const std::string real = disc_digest_hex(digest, 32);
  const std::string planted(64, 'e');
  ASSERT_NE(line.find(real), std::string::npos);
  line.replace(line.find(real), 64, planted);
  // 17 MiB: many files seen once, and two older lines for our own.
  std::string big;
  const std::string filler_digest(64, '0');
  for (int i = 0; big.size() < 17u * 1024 * 1024; ++i)
    big += "100\t1\t0123456789abcdef\t" + filler_digest + "\t/discs/old-" + std::to_string(i % 90000) + ".iso\n";
  big += line;
  test_files::write_file(cache, big);
  ASSERT_TRUE(disc_digest_cache_sha256(image.c_str(), digest));
  EXPECT_EQ(disc_digest_hex(digest, 32), planted) << "the compacted cache was read";
  const std::string after = test_files::read_file(cache);
  EXPECT_LE(after.size(), 8u * 1024 * 1024);
  EXPECT_NE(after.find(line), std::string::npos) << "the newest line of the file is kept";
  EXPECT_EQ(after.find("/discs/old-0.iso\n"), after.rfind("/discs/old-0.iso\n")) << "one line per file";
  // A cache that is about to pass the bound is compacted by the append.
  test_files::write_file(cache, big.substr(0, 16u * 1024 * 1024 - 10));
  const std::string other = (dir / "other.iso").string();
  test_files::write_file(other, "other");
  ASSERT_TRUE(disc_digest_cache_sha256(other.c_str(), digest));
  const std::string appended = test_files::read_file(cache);
  EXPECT_LE(appended.size(), 8u * 1024 * 1024);
  EXPECT_NE(appended.find("\t" + other + "\n"), std::string::npos);
  disc_digest_cache_set_path(nullptr);
}

TEST(ReplayIdentity, StemsBootModesAndThePin) {
  const struct {
    const char* path;
    const char* stem;
  } stems[] = {{"/bios/console-eu.BIN", "console-eu"}, {"/bios/.hidden", ".hidden"}, {"/bios/a.b.c", "a.b"},
               {"C:\\bios\\x.rom", "x"}, {"", ""}};
  for (const auto& s : stems) EXPECT_STREQ(replay_identity_set_product("S", "", s.path), s.stem) << s.path;

  const std::string pin = replay_build_pin();
  EXPECT_EQ(pin.size(), 40u);
  EXPECT_EQ(pin.find_first_not_of("0123456789abcdef"), std::string::npos);

  disc_digest_cache_set_path(nullptr);
  disc_digest_cache_cancel(0);
  auto meta = std::make_unique<InputRouteDescription>();
  char reason[128];
  replay_identity_set_product("", fixture("disc.iso").c_str(), "/b/scph1001.bin");
  EXPECT_FALSE(replay_identity_identity(meta.get(), true, true, reason, sizeof reason));
  EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
  replay_identity_set_product("SLUS_999.99", fixture("disc.iso").c_str(), "");
  EXPECT_FALSE(replay_identity_identity(meta.get(), true, true, reason, sizeof reason));
  // The bundled BIOS has no file: its folder token names it.
  replay_identity_set_bios_stem("openbios");
  const struct {
    bool hle, skip;
    const char* mode;
  } modes[] = {{true, true, "hle"}, {true, false, "hle-calls"}, {false, true, "hle-boot"}, {false, false, "lle"}};
  for (const auto& m : modes) {
    ASSERT_TRUE(replay_identity_identity(meta.get(), m.hle, m.skip, reason, sizeof reason)) << reason;
    EXPECT_STREQ(meta->boot_mode, m.mode);
  }
  EXPECT_STREQ(meta->bios, "openbios");
  EXPECT_STREQ(meta->disc_serial, "SLUS_999.99");
  EXPECT_STREQ(meta->pin, pin.c_str());
  EXPECT_EQ(meta->disc_digest_kind, 2);
  EXPECT_EQ(disc_digest_hex(meta->disc_digest, 32), run("sha256sum " + fixture("disc.iso") + " | cut -c1-64"));
  replay_identity_set_product("SLUS_999.99", "", "/b/x.bin");
  EXPECT_FALSE(replay_identity_identity(meta.get(), true, true, reason, sizeof reason));
  EXPECT_STREQ(reason, "no disc is mounted");
}

// The product hash the prefetch takes (the executable's SHA-256) is stopped
// at the program's end instead of finished; one asked for afterwards (a
// replay written by a later exit handler) is the whole file's, never the
// part hashed before the stop. Both orders are checked whatever the timing:
// the stop lands mid-file on a file this large, or after the hash.
TEST(ReplayProduct, AHashStoppedAtTheEndIsTakenWholeWhenAskedAgain) {
  test_files::TempDir dir("product");
  const std::string exe = (dir / "product.bin").string();
  {
    std::string piece(1u << 20, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131u + (i >> 12));
    std::ofstream out(exe, std::ios::binary);
    for (int i = 0; i < 96; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  const std::string whole = run("sha256sum " + exe + " | cut -c1-64");
  ASSERT_EQ(whole.size(), 64u);
  replay_product_set_exe_path(exe.c_str());
  for (int round = 0; round < 2; ++round) {
    replay_digest_prefetch_start();
    replay_digest_thread_stop();
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    replay_product_hash_locked();
    EXPECT_EQ(replay_product_exe_sha256_locked(), whole) << "round " << round;
  }
  // Stopping the prefetch leaves no cancel behind: a disc digest asked for
  // afterwards is taken.
  uint8_t kind = 0;
  const char* why = nullptr;
  EXPECT_EQ(digest_of(fixture("disc.iso"), &kind, false, &why), run("sha256sum " + fixture("disc.iso") + " | cut -c1-64"));
  EXPECT_EQ(why, nullptr);
}

}  // namespace
