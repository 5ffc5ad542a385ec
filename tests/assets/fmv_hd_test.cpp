// FMV replacement: the folder and its index files, the frame matching of the
// lookup (thresholds, disc positions, sub-frames, fall-backs, continuity) and
// the decoder threads' life.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/gpu_fmv_hd.h"
#include "assets/gpu_fmv_hd_index.h"
#include "base/env_switch.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// Describes one index.bin for index_bytes to serialise. The defaults form a small index that the
// parser accepts, so a test sets just the fields it is about. Nothing is checked here, which lets
// a test ask for a broken index too. The sizes of sigs and table are not tied to frames or the
// grid, so a test that fills them has to keep them in step.
struct IndexSpec {
  const char* magic = "FMVHD003";
  uint32_t frames = 3, grid_w = 1, grid_h = 1, fps = 1, rate_num = 0, rate_den = 0;
  uint32_t content_w = 0, content_h = 0, ref_w = 0, ref_h = 0;
  int32_t content_x = -1, content_y = -1, lba_first = 0, lba_last = 1000;
  std::vector<uint8_t> sigs;     // default: frame i is 100 + 30 i in every cell
  std::vector<uint32_t> table;   // default: 100 + 10 i
  std::size_t cut = 0;           // bytes dropped from the end
};

// Appends the low byte first whatever the host's byte order, so 100 becomes the bytes 100, 0, 0,
// 0.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Byte layout: 8 bytes of magic, twelve 32-bit words, then for the current format two disc
// positions. After this header of 56 or 64 bytes come the signatures, frame by frame with one byte
// per cell, and in the current format one 32-bit table entry per frame.
std::string index_bytes(const IndexSpec& x) {
  const bool legacy = std::strcmp(x.magic, "FMVHD002") == 0;
  std::string s(x.magic, 8);
  for (uint32_t v : {x.frames, x.grid_w, x.grid_h, x.fps, x.rate_num, x.rate_den, x.content_w, x.content_h, x.ref_w,
                     x.ref_h, static_cast<uint32_t>(x.content_x), static_cast<uint32_t>(x.content_y)})
    put32(s, v);
  if (!legacy) {
    put32(s, static_cast<uint32_t>(x.lba_first));
    put32(s, static_cast<uint32_t>(x.lba_last));
  }
  const std::size_t cells = static_cast<std::size_t>(x.grid_w) * x.grid_h;
  if (!x.sigs.empty()) {
    s.append(x.sigs.begin(), x.sigs.end());
  } else {
    // The value has to fit one byte: frame 5 gives 250, while frame 6 would wrap from 280 to 24.
    // Tests with more frames or closer values pass their own sigs.
    for (uint32_t f = 0; f < x.frames; ++f) s.append(cells, static_cast<char>(100 + 30 * f));
  }
  if (!legacy) {
    if (!x.table.empty())
      for (uint32_t v : x.table) put32(s, v);
    else
      for (uint32_t f = 0; f < x.frames; ++f) put32(s, 100 + 10 * f);
  }
  // The min keeps the unsigned subtraction from wrapping when cut is larger than the whole index.
  s.resize(s.size() - std::min(x.cut, s.size()));
  return s;
}

// Only the verdict matters here, so the parsed movie is thrown away. The budget defaults to the
// module's full one, so size is no reason for refusal unless a test passes a smaller value.
bool parses(const std::string& bytes, bool legacy = false, uint64_t budget = kFmvHdIndexBudget) {
  FmvHdMovie m;
  return fmv_hd_parse_index(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), legacy, budget, &m);
}

// A solid PNG of w x h in the colour (r, g, b).
std::string solid_png(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  std::string png;
  png_encode_rgb(rgb.data(), w, h, &png);
  return png;
}

// HD frame n is solid (n * 10, 255 - n * 10, 7).
uint8_t frame_red(int n) { return static_cast<uint8_t>(n * 10); }

// The numbers in hd_frames are HD frame numbers, not source frames: with fps = 2, source frame 1
// owns the files 000002.png and 000003.png. A number left out has no file, which is how tests make
// a frame that never becomes ready. The caller still has to name the movie in liste.txt. Keep n at
// 25 or below, or the colour bytes wrap.
void write_movie(const fs::path& root, const std::string& name, const IndexSpec& spec,
                 const std::vector<int>& hd_frames) {
  test_files::write_file(root / name / "index.bin", index_bytes(spec));
  fs::create_directories(root / name / "frames");
  for (int n : hd_frames) {
    char file[32];
    std::snprintf(file, sizeof file, "%06d.png", n);
    test_files::write_file(root / name / "frames" / file,
                           solid_png(8, 6, frame_red(n), static_cast<uint8_t>(255 - n * 10), 7));
  }
}

TEST(FmvHdIndex, ListNamesSkipCommentsPathsAndDots) {
  // CR, LF and CR LF each end a name, so "B\rC" yields two. Anything holding a slash, backslash or
  // colon is dropped whole rather than shortened to its last part.
  const std::vector<std::string> names = fmv_hd_list_names("A\r\n#c\n../x\na/b\nb\\c\nd:e\n.\n..\n\n\nB\rC");
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(FmvHdIndex, HeaderLimits) {
  struct Case {
    const char* what;
    std::function<void(IndexSpec&)> change;
    bool legacy_allowed;
    bool accepted;
  };
  // Several values sit right at a limit: 64 cells across pass and 65 fail, and 1073741825 is 2^30
  // + 1. With 3 frames, 715827872 gives a product of 2147483616, which is refused although it
  // still fits a signed 32-bit integer. The repeated 120 shows that the table must rise strictly.
  const Case cases[] = {
      {"the baseline", [](IndexSpec&) {}, false, true},
      {"grid_w 65", [](IndexSpec& x) { x.grid_w = 65; }, false, false},
      {"a 64 x 64 grid", [](IndexSpec& x) { x.grid_w = x.grid_h = 64; }, false, true},
      {"grid_h 0", [](IndexSpec& x) { x.grid_h = 0; }, false, false},
      {"no frames", [](IndexSpec& x) { x.frames = 0; }, false, false},
      {"frames_per_source 0", [](IndexSpec& x) { x.fps = 0; }, false, false},
      {"frames x frames_per_source too large", [](IndexSpec& x) { x.fps = 715827872; }, false, false},
      {"a frame table that does not increase", [](IndexSpec& x) { x.table = {100, 120, 120}; }, false, false},
      {"a frame table beyond 2^30", [](IndexSpec& x) { x.table = {100, 120, 1073741825}; }, false, false},
      {"lba_first after lba_last", [](IndexSpec& x) { x.lba_first = 9, x.lba_last = 8; }, false, false},
      {"a negative lba_first", [](IndexSpec& x) { x.lba_first = -1; }, false, false},
      {"content_x -2", [](IndexSpec& x) { x.content_x = -2; }, false, false},
      {"content_w 8193", [](IndexSpec& x) { x.content_w = 8193; }, false, false},
      {"a cut frame table", [](IndexSpec& x) { x.cut = 1; }, false, false},
      {"legacy refused by default", [](IndexSpec& x) { x.magic = "FMVHD002"; }, false, false},
      {"legacy with PSX_FMV_HD_LEGACY=1", [](IndexSpec& x) { x.magic = "FMVHD002"; }, true, true},
      {"another magic", [](IndexSpec& x) { x.magic = "FMVHD004"; }, true, false},
  };
  for (const Case& c : cases) {
    // A fresh spec for each case, so that one change does not leak into the next.
    IndexSpec x;
    c.change(x);
    EXPECT_EQ(parses(index_bytes(x), c.legacy_allowed), c.accepted) << c.what;
  }
  // A current index of 60 bytes never loads; a legacy one of 56 can.
  IndexSpec x;
  // 60 bytes lie between the two header sizes, 56 and 64. Legacy is allowed in this call, so the
  // refusal comes from the length and not from the switch.
  EXPECT_FALSE(parses(index_bytes(x).substr(0, 60), true));
  x.magic = "FMVHD002";
  x.frames = 1;
  x.sigs = {9};
  EXPECT_EQ(index_bytes(x).size(), 57u);
  EXPECT_TRUE(parses(index_bytes(x), true));
  // The module total bounds what a movie may add.
  IndexSpec big;
  big.grid_w = big.grid_h = 64;
  // The signatures take 3 x 4096 = 12288 bytes and the table 12, so 12300 is the exact need: a
  // budget of 12299 fails and 12300 passes. The header is not counted.
  EXPECT_FALSE(parses(index_bytes(big), false, 3 * 64 * 64 + 3 * 4 - 1));
  EXPECT_TRUE(parses(index_bytes(big), false, 3 * 64 * 64 + 3 * 4));
}

// Seventeen names are listed and M2 is broken, which leaves sixteen. M16, the seventeenth name,
// still loads, so a skipped movie does not use up a place. The order of the result is that of the
// list.
TEST(FmvHdIndex, FolderKeepsSixteenMoviesInListOrder) {
  // "../x" must point at a movie outside the list's folder but inside this
  // test's own temporary folder: a shared /tmp/x races other tests.
  test_files::TempDir outer("fmv");
  const fs::path dir = outer.path() / "movies";
  fs::create_directories(dir);
  std::string list = "#movies\r\n../x\n";
  for (int i = 0; i < 17; ++i) {
    const std::string name = "M" + std::to_string(i);
    IndexSpec spec;
    if (i == 2) spec.grid_w = 65;  // skipped; the others still load
    write_movie(dir, name, spec, {});
    list += name + "\n";
  }
  write_movie(outer.path(), "x", IndexSpec{}, {});
  test_files::write_file(dir / "liste.txt", list);
  uint64_t total = 0;
  const std::vector<FmvHdMovie> movies = fmv_hd_load_folder(dir.string(), false, &total);
  ASSERT_EQ(movies.size(), 16u);
  EXPECT_EQ(fs::path(movies[0].folder).filename(), "M0");
  EXPECT_EQ(fs::path(movies[2].folder).filename(), "M3") << "the movie with grid_w 65 is skipped";
  EXPECT_EQ(fs::path(movies[15].folder).filename(), "M16");
  // Each loaded movie adds 3 signature bytes and 12 table bytes, 240 in all; the skipped one adds
  // nothing.
  EXPECT_EQ(total, 16u * (3 + 12));
  // A folder (not a file) named liste.txt gives no movies.
  test_files::TempDir other("fmv");
  fs::create_directories(other / "liste.txt");
  EXPECT_TRUE(fmv_hd_load_folder(other.path().string(), false, &total).empty());
}

// ---- The lookup ----

std::vector<uint32_t> grey(int w, int h, uint32_t v) {
  // Opaque pixels with three equal channels, so a cell averages to v however the channels are
  // weighted. The distance to a stored signature is then simply the difference of the two numbers.
  return std::vector<uint32_t>(static_cast<std::size_t>(w) * h, 0xFF000000u | v << 16 | v << 8 | v);
}

struct Counters {
  uint64_t hd = 0, queries = 0, misses = 0;
};
// Tests take a reading first and compare against it, so they do not depend on the counts starting
// at zero.
Counters counters() {
  Counters c;
  gpu_fmv_hd_stats(&c.hd, &c.queries, &c.misses);
  return c;
}

// The module writes the members without the surrounding braces; they are added here to make a
// complete object.
std::string debug_json() {
  char buf[1024];
  gpu_fmv_hd_debug_json(buf, sizeof buf);
  return std::string("{") + buf + "}";
}

// The 3 skips the two quotes and the colon around the name. A missing member gives -9999, which
// cannot be confused with the -1 that cur_src reports for no match.
int member(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -9999 : std::atoi(json.c_str() + at + name.size() + 3);
}

// Linux lists one directory per live thread here, and the kernel ends the name in comm with a
// newline, which has to go before the comparison. Thread names are cut at 15 characters, so a
// longer name would never be found.
int threads_named(const char* name) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string comm = test_files::read_file(e.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

// The module keeps its state in globals, so each test begins and ends with a shutdown. The members
// are the arguments of the next lookup; a test moves time or breaks the timeline by changing them.
// They are public because BrokenContinuityMeansAFullSearch changes them through a plain
// FmvHdLookup reference.
class FmvHdLookup : public ::testing::Test {
 public:
  test_files::TempDir dir{"fmv"};
  uint64_t cycle = 1000000, frame = 10, epoch = 1, generation = 1;
  int32_t stream_lba = 100, delivered = 100;

  void SetUp() override { gpu_fmv_hd_shutdown(); }
  // The shutdown comes first so that the decoder threads are gone before dir is destroyed and its
  // files are deleted.
  void TearDown() override {
    gpu_fmv_hd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
    psx::env_cache_reset_for_tests();
  }
  // Environment values are cached, so setenv has no effect until the cache is reset. The shutdown
  // makes the next lookup set itself up again from the new folder. Passing legacy = false does not
  // clear an earlier PSX_FMV_HD_LEGACY; TearDown does that.
  void use(const std::string& root, bool legacy = false) {
    setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
    if (legacy) setenv("PSX_FMV_HD_LEGACY", "1", 1);
    psx::env_cache_reset_for_tests();
    gpu_fmv_hd_shutdown();
  }
  int look(uint32_t v, GpuFmvHdFrame* out = nullptr) {
    const std::vector<uint32_t> pic = grey(32, 24, v);
    GpuFmvHdFrame f{};
    const int r = gpu_fmv_hd_lookup(pic.data(), 32, 24, 0, out ? out : &f, cycle, frame, epoch, generation,
                                    stream_lba, delivered, 7);
    return r;
  }
  // Looks up until an HD frame comes (bounded); its red value, or -1.
  int shown_red(uint32_t v) {
    // Decoding runs on other threads, so the first lookups may return nothing. The cycle stays put
    // while polling, so waiting does not advance the movie. The first picture handed out ends the
    // loop, even if it is an earlier frame standing in.
    for (int i = 0; i < 4000; ++i) {
      GpuFmvHdFrame f{};
      if (look(v, &f) == 1) return f.pixels[0];
      usleep(1000);
    }
    return -1;
  }
};

TEST_F(FmvHdLookup, DistanceThresholdsOfFullSearchAndContinuation) {
  IndexSpec spec;
  spec.magic = "FMVHD002";  // no disc positions: every frame is a candidate
  write_movie(dir.path(), "MOV", spec, {});
  test_files::write_file(dir / "liste.txt", "MOV\n");
  use(dir.path().string(), true);

  const uint64_t misses = counters().misses;
  look(109);  // distance 9 from frame 0 (100)
  EXPECT_EQ(member(debug_json(), "cur_src"), 0);
  EXPECT_EQ(member(debug_json(), "last_best_dist"), 9);
  EXPECT_EQ(counters().misses, misses);
  // Without this reset, 110 would continue the match on frame 0, where a distance of 10 is still
  // allowed, and the full search would not be tested.
  gpu_fmv_hd_reset_tracking();
  look(110);  // distance 10: too far for a full search
  EXPECT_EQ(member(debug_json(), "cur_src"), -1);
  EXPECT_EQ(counters().misses, misses + 1);
  look(100);
  look(114);  // continuing the match: 14 still holds
  EXPECT_EQ(member(debug_json(), "cur_src"), 0);
  // 115 is 15 away from both frame 0 (100) and frame 1 (130), so neither continuing nor searching
  // again can find a match.
  look(115);
  EXPECT_EQ(member(debug_json(), "cur_src"), -1);
  EXPECT_EQ(counters().misses, misses + 2);
}

TEST_F(FmvHdLookup, DiscPositionPinsTheFrame) {
  IndexSpec spec;
  spec.sigs = {100, 100, 100};  // the picture alone cannot tell the frames apart
  spec.table = {200, 210, 220};
  spec.lba_first = 190;
  spec.lba_last = 300;
  write_movie(dir.path(), "MOV", spec, {});
  test_files::write_file(dir / "liste.txt", "MOV\n");
  use(dir.path().string());
  stream_lba = 190;
  // The frame is the last one whose table entry the delivered position has passed: 215 lies
  // between 210 and 220 and gives frame 1. Past the end, 5000 keeps the last frame; 199 comes
  // before the first entry and gives none. The step from 5000 back to 209 shows that an earlier
  // match does not hold the result.
  const struct {
    int32_t delivered;
    int cur;
  } cases[] = {{215, 1}, {225, 2}, {5000, 2}, {209, 0}, {199, -1}};
  for (const auto& c : cases) {
    delivered = c.delivered;
    look(100);
    EXPECT_EQ(member(debug_json(), "cur_src"), c.cur) << "delivered " << c.delivered;
  }
  delivered = 215;
  stream_lba = 189;  // a stream that did not start in the movie's range
  look(100);
  EXPECT_EQ(member(debug_json(), "cur_src"), -1);
}

// 15 source frames a second with two HD frames each make 30 a second, so the second is due
// 1,128,960 cycles after the match. Source frame 1 owns HD frames 2 and 3, with reds 20 and 30.
TEST_F(FmvHdLookup, SecondHdFrameAThirtiethOfASecondIn) {
  IndexSpec spec;
  spec.magic = "FMVHD002";
  spec.frames = 2;
  spec.sigs = {40, 100};
  spec.fps = 2;
  spec.rate_num = 15;
  spec.rate_den = 1;
  write_movie(dir.path(), "MOV", spec, {0, 1, 2, 3});
  test_files::write_file(dir / "liste.txt", "MOV\n");
  use(dir.path().string(), true);
  // Both HD frames of source frame 1 decoded first.
  EXPECT_EQ(shown_red(100), frame_red(2));
  cycle += 1128960;
  int red = -1;
  // shown_red would not do here: it stops at the first picture, and frame 2 may stand in while
  // frame 3 is still being decoded. Once both are ready, the checks below depend on the cycle
  // count alone.
  for (int i = 0; i < 4000 && red != frame_red(3); ++i) {
    GpuFmvHdFrame f{};
    if (look(100, &f) == 1) red = f.pixels[0];
    usleep(1000);
  }
  ASSERT_EQ(red, frame_red(3));
  // Matched afresh: 2f until 1,128,960 cycles have passed, then 2f + 1.
  gpu_fmv_hd_reset_tracking();
  // This jump comes before the new match and must not count: the time runs from the lookup that
  // finds the frame again.
  cycle += 5000000;
  EXPECT_EQ(shown_red(100), frame_red(2));
  cycle += 1128959;
  EXPECT_EQ(shown_red(100), frame_red(2));
  cycle += 1;
  EXPECT_EQ(shown_red(100), frame_red(3));
}

TEST_F(FmvHdLookup, EarlierReadyFrameStandsInAndNoneIsNoMiss) {
  IndexSpec spec;
  spec.magic = "FMVHD002";
  spec.frames = 6;
  spec.sigs = {0, 40, 80, 120, 160, 200};
  write_movie(dir.path(), "MOV", spec, {0, 2});  // 1, 3, 4 and 5 cannot be decoded
  test_files::write_file(dir / "liste.txt", "MOV\n");
  use(dir.path().string(), true);
  // Waits until frame 0 is decoded, so that it is there to stand in next. Its red is 0, still
  // distinct from the -1 of a timeout.
  EXPECT_EQ(shown_red(0), frame_red(0));
  EXPECT_EQ(shown_red(40), frame_red(0)) << "frame 1 fails; frame 0 is shown";
  gpu_fmv_hd_reset_tracking();
  const uint64_t misses = counters().misses;
  // Frame 5 may fall back to 4 or 3, and neither has a file. Frame 2 has one but lies three back,
  // so it must not appear however long the lookup is repeated.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(look(200), 0) << "nothing ready within two frames before 5";
  EXPECT_EQ(counters().misses, misses);
  EXPECT_EQ(member(debug_json(), "cur_src"), 5);
}

// The probe value 114 is 14 away from frame 0: close enough to continue a match, too far for a
// full search. Losing the match therefore proves that continuity was dropped.
TEST_F(FmvHdLookup, BrokenContinuityMeansAFullSearch) {
  IndexSpec spec;
  spec.magic = "FMVHD002";
  write_movie(dir.path(), "MOV", spec, {});
  test_files::write_file(dir / "liste.txt", "MOV\n");
  use(dir.path().string(), true);
  const std::vector<std::function<void(FmvHdLookup&)>> breaks = {
      [](FmvHdLookup& t) { ++t.epoch; },
      [](FmvHdLookup& t) { ++t.generation; },
      [](FmvHdLookup& t) { t.cycle -= 1; },
      [](FmvHdLookup& t) { t.frame -= 1; },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    // Moves time forward before each round, so the only step backwards is the one made by the
    // break under test.
    cycle += 100000;
    frame += 10;
    look(100);
    ASSERT_EQ(member(debug_json(), "cur_src"), 0);
    breaks[i](*this);
    look(114);  // would continue the match, but the timeline broke
    EXPECT_EQ(member(debug_json(), "cur_src"), -1) << "break " << i;
  }
}

// Only the exact text "0" switches the feature off; "00" is an ordinary relative folder name. With
// "0" the lookup still completes its setup, hence init 1 beside enabled 0.
TEST_F(FmvHdLookup, OffZeroAndAFolderNamedZeroZero) {
  test_files::write_file(dir / "00" / "liste.txt", "MOV\n");
  write_movie(dir / "00", "MOV", IndexSpec{}, {});
  use("0");
  EXPECT_EQ(look(100), 0);
  EXPECT_EQ(member(debug_json(), "init"), 1);
  EXPECT_EQ(member(debug_json(), "enabled"), 0);
  const fs::path here = fs::current_path();
  // "00" is resolved against the working directory, which is put back at the end so later tests do
  // not run inside a deleted folder.
  fs::current_path(dir.path());
  use("00");
  look(100);
  EXPECT_EQ(member(debug_json(), "enabled"), 1);
  EXPECT_EQ(member(debug_json(), "movies"), 1);
  fs::current_path(here);
}

// The threads start with the first lookup, not with the configuration. B is on disk from the start
// but not in the list, so the count of 1 shows that the list decides, not the folder's contents.
TEST_F(FmvHdLookup, SixNamedWorkersUntilShutdownAndTheFolderReadAgain) {
  write_movie(dir.path(), "A", IndexSpec{}, {});
  write_movie(dir.path(), "B", IndexSpec{}, {});
  test_files::write_file(dir / "liste.txt", "A\n");
  use(dir.path().string());
  EXPECT_EQ(threads_named("psx-fmv-hd"), 0);
  look(100);
  EXPECT_EQ(threads_named("psx-fmv-hd"), 6);
  const std::string json = debug_json();
  EXPECT_EQ(member(json, "movies"), 1);
  // The whole report is one JSON object (jq reads it).
  const fs::path file = dir / "debug.json";
  test_files::write_file(file, json);
  // With -e, jq's exit status follows the result of the expression, so 0 means both that the text
  // parsed and that the conditions held. A machine without jq fails here.
  EXPECT_EQ(std::system(("jq -e '.enabled == 1 and (.last_src | length) == 2' " + file.string() + " >/dev/null")
                            .c_str()),
            0)
      << json;
  gpu_fmv_hd_shutdown();
  // Checked straight after the call without waiting: shutdown may return only when the threads
  // have ended.
  EXPECT_EQ(threads_named("psx-fmv-hd"), 0);
  test_files::write_file(dir / "liste.txt", "A\nB\n");
  look(100);
  EXPECT_EQ(member(debug_json(), "movies"), 2) << "the next lookup read the list again";
}

}  // namespace
