// The launcher window's host services: the entry's switches and window-size
// file, ports, START FROM, covers, icons, new cards, pickers, text paths
// and the widgets' left elision.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "launcher/host/launcher_cover.h"
#include "launcher/host/launcher_files.h"
#include "launcher/host/launcher_icon.h"
#include "launcher/host/launcher_ng_capi.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/host/launcher_text.h"
#include "launcher/host/launcher_udp_port.h"
#include "launcher/host/psx_start_from.h"
#include "launcher/launcher_glue.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "support/full_disk.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps two test processes running at once out of each other's folders,
// and the removal clears what an earlier run with the same id left. A second call with the same
// name in one process would wipe the first folder, so each test passes its own name. The folder
// exists on return, and the test removes it at its end.
fs::path scratch(const char* name) {
  fs::path p = fs::temp_directory_path() / ("lnch63_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line reads it. An existing file is cut and replaced, and NUL bytes inside the string are
// written too. A failed write is not reported here; it shows up in the check that follows.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with the
// expected text fails instead of the test crashing.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(LauncherEntry, CommandLineSwitchesLastWinsAndDoubleDashEndsTheScan) {
  struct Case {
    std::vector<std::string> args;
    int result;
    std::vector<std::string> kept;
  } cases[] = {
      {{"prog", "--launcher", "--skip-launcher"}, 2, {"prog"}},
      {{"prog", "--skip-launcher", "x", "--launcher"}, 1, {"prog", "x"}},
      {{"prog", "--", "--launcher"}, 0, {"prog", "--", "--launcher"}},
      {{"prog", "--no-launcher=1"}, 0, {"prog", "--no-launcher=1"}},
  };
  // Result 0 means no switch, 1 the launcher asked for, 2 the launcher skipped. In the first case
  // both switches are taken out, argc goes from 3 to 1 and the later switch decides, giving 2. A
  // "--" stays in the list and so does what follows it, and a switch with "=1" attached is an
  // ordinary argument.
  for (const Case& c : cases) {
    // The parser takes writable char pointers as main gets them, so each case is copied. The store
    // must not grow after this, since argv points into its strings.
    std::vector<std::string> store = c.args;
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(store.size());
    EXPECT_EQ(zelvar_launcher_parse_cli_args(&argc, argv.data()), c.result);
    ASSERT_EQ(argc, static_cast<int>(c.kept.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.kept[i]);
    // When switches are removed the closing null has to move down with the list, because code that
    // walks argv may stop at the null and not look at argc.
    EXPECT_EQ(argv[argc], nullptr);
  }
  // The command line's result comes first: 2 skips whatever the second argument says, 1 opens the
  // launcher even against a second argument of 1, and only 0 leaves the choice to the second
  // argument.
  EXPECT_EQ(zelvar_launcher_cli_should_skip(2, 0), 1);
  EXPECT_EQ(zelvar_launcher_cli_should_skip(1, 1), 0);
  EXPECT_EQ(zelvar_launcher_cli_should_skip(0, 1), 1);
  EXPECT_EQ(zelvar_launcher_cli_should_skip(0, 0), 0);
}

TEST(LauncherEntry, WindowSizeFileTakesOnlyWholeValuesInRange) {
  const fs::path dir = scratch("ini");
  const std::string ini = launcher_window_ini_path((dir / "config.ini").c_str());
  EXPECT_EQ(ini, (dir / "launcher-window.ini").string());
  // A config path without a folder gives the bare file name, relative to the working folder. An
  // empty config path gives an empty result and not a file name, so the caller can tell that there
  // is no place for the file.
  EXPECT_EQ(launcher_window_ini_path("config.ini"), "launcher-window.ini");
  EXPECT_EQ(launcher_window_ini_path(""), "");
  struct Case {
    const char* text;
    bool used;
    int w, h;
  } cases[] = {
      {"logical_width=1300\nlogical_height=900\n", true, 1300, 900},
      {"logical_width=199\nlogical_height=900\n", false, 0, 0},
      {"logical_width=16385\nlogical_height=900\n", false, 0, 0},
      {"logical_width=1200x\nlogical_height=900\n", false, 0, 0},
      {"logical_width=1200 \t\r\nlogical_height=900\n", true, 1200, 900},
      {"logical_width=1200x\nlogical_width=1250\nlogical_height=900\n", true, 1250, 900},
      {"logical_width=1250\nlogical_width=oops\nlogical_height=900\n", false, 0, 0},
      {"logical_height=900\n", false, 0, 0},
  };
  // The last line for a key decides, good or bad: "1200x" followed by 1250 gives 1250, while 1250
  // followed by "oops" refuses the file. Blanks, tabs and a carriage return after the number are
  // accepted, other characters are not. 199 and 16385 are out of range, and a file that has only
  // one of the two sizes is not used at all.
  for (const Case& c : cases) {
    write(ini, c.text);
    int w = 0, h = 0;
    EXPECT_EQ(launcher_window_ini_read(ini, &w, &h), c.used) << c.text;
    if (c.used) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
  ASSERT_TRUE(launcher_window_ini_write(ini, 1300, 900));
  EXPECT_EQ(read(ini), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=900\n");
  // The writer keeps the same kind of range as the reader, so a width of 150 is refused instead of
  // being saved as a file the next start would reject.
  EXPECT_FALSE(launcher_window_ini_write(ini, 150, 900));
  fs::remove_all(dir);
}

// A FIFO, a folder or a huge file in the file's place is refused at once:
// the launcher opens with its default size instead of waiting at start.
TEST(LauncherEntry, WindowSizeFileThatIsNoFileIsRefusedAtOnce) {
  const fs::path dir = scratch("ini-fifo");
  const std::string ini = (dir / "launcher-window.ini").string();
  // Opening a FIFO for reading normally blocks until some writer opens it, and there is no writer
  // here. A reader that simply opens the path would hang the launcher's start.
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  // The read runs on its own thread so that a hang can be noticed. The lambda uses ini by
  // reference, which holds because get() below waits for the thread before ini is removed or goes
  // away.
  auto reading = std::async(std::launch::async, [&] {
    int w = 0, h = 0;
    return launcher_window_ini_read(ini, &w, &h);
  });
  // Ten seconds is the limit for calling it a hang, not a fixed delay: wait_for returns as soon as
  // the read has finished.
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck read go (a writer opens and closes the FIFO) before failing.
    ::close(::open(ini.c_str(), O_WRONLY));
    ADD_FAILURE() << "the read waited on a FIFO";
  }
  EXPECT_FALSE(reading.get());
  fs::remove(ini);
  // The same name is now a folder. On Linux a folder can be opened for reading and only the read
  // itself fails, so this is a different path through the reader than the FIFO.
  fs::create_directories(ini);
  int w = 0, h = 0;
  EXPECT_FALSE(launcher_window_ini_read(ini, &w, &h));
  fs::remove_all(dir);
}

TEST(LauncherEntry, GameVersionKeepsAtMost127Characters) {
  // 127 characters and the closing NUL make 128 bytes; the other 73 characters are dropped without
  // an error. The setter hands back the stored text, which is what is compared.
  EXPECT_STREQ(zelvar_launcher_set_game_version(std::string(200, 'v').c_str()), std::string(127, 'v').c_str());
  // Null is stored as the empty text. EXPECT_STREQ tells a null pointer from "", so this also
  // shows that the setter does not return null.
  EXPECT_STREQ(zelvar_launcher_set_game_version(nullptr), "");
}

TEST(LauncherEntry, NetplayHandOffWithoutTheGamesTableAnswersInTheStatusFile) {
  const fs::path dir = scratch("handoff");
  const fs::path record = dir / "launch.json";
  write(record, "{}");
  // The zeroed info leaves the netplay table null, which is the situation of a game that offers no
  // hand-off.
  ZelvarLauncherCGameInfo info{};
  // The return value 1 is the failure; the reason goes into a file named after the record with
  // ".status" added. Settings and the output buffer are null here, so this refusal has to come
  // before either of them is written.
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), nullptr, &info, "", nullptr, 0), 1);
  EXPECT_EQ(read(dir / "launch.json.status"),
            "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
            "update the game\"}\n");
  fs::remove_all(dir);
}

namespace {

// A stand-in for the lobby's launch-record slots and the mod runtime's
// netplay commit, recording what the hand-off asked of them.
struct HandOffGame {
  std::string refusal;     // ingest's answer: empty takes the record
  bool settle = true;      // the fill's answer
  bool mods_ok = true;     // commit_netplay's answer
  std::string seen;        // the record text ingest was given
  std::string committed;   // the media path commit_netplay was given
  // Counts the calls of the clear slot. It must stay 0 for each refused hand-off and reach 1 for
  // the one that succeeds.
  int cleared = 0;
  ZelvarLauncherCNetplayCallbacks table{};
  ZelvarLauncherCModProvider provider{};
  ZelvarLauncherCGameInfo info{};

  // The table, the provider and the info all hold pointers into this object, so it must stay where
  // it was built: a copy would still point at the first one.
  HandOffGame() {
    table.user = this;
    using Ingest = int (*)(void*, const char*, char*, size_t);
    using Fill = int (*)(void*, ZelvarLauncherCNetplayLaunch*);
    using Clear = int (*)(void*);
    using Commit = int (*)(void*, const char*);
    // The slots are numbered from 1, hence the "- 1" on the index. The lambda captures nothing, so
    // it turns into a plain function pointer of its exact signature before it is stored under the
    // table's common type. The caller has to cast back to that same signature, or the call is
    // undefined.
    table.slot[118 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(static_cast<Ingest>(
        [](void* u, const char* text, char* why, size_t size) {
          auto* g = static_cast<HandOffGame*>(u);
          g->seen = text;
          // Here 0 accepts the record and 1 refuses it, the reverse of the fill slot below, where
          // 1 means settled.
          if (g->refusal.empty()) return 0;
          // The reason is written within the size the caller gave, so a longer refusal is cut and
          // still ends in a NUL.
          std::snprintf(why, size, "%s", g->refusal.c_str());
          return 1;
        }));
    table.slot[27 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(static_cast<Fill>(
        [](void* u, ZelvarLauncherCNetplayLaunch* l) {
          if (!static_cast<HandOffGame*>(u)->settle) return 0;
          l->valid = 1;
          l->slot = 1;
          // 4242 is an arbitrary mark. The test looks for it in the settings to prove that this
          // very record was copied over.
          l->session_id = 4242;
          return 1;
        }));
    table.slot[26 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(static_cast<Clear>([](void* u) {
      ++static_cast<HandOffGame*>(u)->cleared;
      return 0;
    }));
    // The mod provider's slots are indexed from 0 without the "- 1" used above. Slot 0 carries the
    // user pointer that comes back as the first argument of the commit in slot 24.
    provider.slots[0] = this;
    provider.slots[24] = reinterpret_cast<void*>(static_cast<Commit>([](void* u, const char* media) {
      auto* g = static_cast<HandOffGame*>(u);
      // Assigning a null pointer to a std::string is undefined, so this relies on the hand-off
      // turning a missing media path into "", which the test below checks.
      g->committed = media;
      return g->mods_ok ? 1 : 0;
    }));
    info.netplay = &table;
    info.mod_provider = &provider;
  }
};

}  // namespace

// The record's size limits, the refusal's escaping in the status file and a
// settled match copied into the settings record with the media path.
TEST(LauncherEntry, NetplayHandOffReadsTheRecordAndAnswersEachOutcome) {
  // The calls below follow the order of the hand-off: the record is read, ingest takes it, the
  // fill settles the match, the mods are committed, and only then is the record cleared. Each step
  // is made to fail in turn with the steps before it passing, so the status text names the step
  // that stopped it.
  const fs::path dir = scratch("handoff-size");
  const fs::path record = dir / "launch.json";
  const std::string status = (dir / "launch.json.status").string();
  const std::string too_large = "the launch record " + record.string() + " is empty or too large";
  HandOffGame game;
  ZelvarLauncherCSettings settings{};
  // The marker text shows whether a refused hand-off wrote to the output buffer. It must still be
  // there after the refusals.
  char out[1024] = "untouched";

  write(record, "");
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"" + too_large + "\"}\n");
  // One byte above the limit of 4194304. The file is refused whole instead of being cut to the
  // limit, and it shares its message with the empty file.
  write(record, std::string(4194304 + 1, ' '));
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"" + too_large + "\"}\n");
  // Neither the empty nor the oversized record reached the game: ingest would have left its text
  // here.
  EXPECT_TRUE(game.seen.empty());

  // Exactly 4 MiB is read whole; the game's refusal is written with its
  // quote escaped and its newline made a space.
  write(record, std::string(4194304, 'r'));
  // The backslash in the text matters as much as the quote. It has to come out doubled, or the
  // status file would contain an escape that was never meant and might not parse as JSON.
  game.refusal = "seat \"2\" is\ntaken \\ sorry";
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(game.seen.size(), 4194304u);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"seat \\\"2\\\" is taken \\\\ sorry\"}\n");
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(settings.netplay_launch.valid, 0);

  // A FIFO or a folder in the record's place cannot be read (at once).
  fs::remove(record);
  fs::create_directories(record);
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"cannot read the launch record " + record.string() + "\"}\n");
  fs::remove_all(record);
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  // This call runs on the test's own thread, so a blocking open of the FIFO would hang the whole
  // test here and not fail it.
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"cannot read the launch record " + record.string() + "\"}\n");
  fs::remove(record);

  write(record, "{\"match\":1}");
  game.refusal.clear();
  // The refusal is cleared so that ingest accepts the record, and the fill is what stops the
  // hand-off.
  game.settle = false;
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"the game could not settle the match\"}\n");
  game.settle = true;
  game.mods_ok = false;
  // A null media path is passed on purpose. The commit is still called and gets "".
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, nullptr, out, sizeof out), 1);
  EXPECT_EQ(read(status), "{\"ok\":false,\"why\":\"the game's mods could not be cleared for the match\"}\n");
  EXPECT_EQ(game.committed, "");
  // Still 0 after a match that could not be settled and after mods that could not be committed, so
  // the record is kept until the whole hand-off has succeeded.
  EXPECT_EQ(game.cleared, 0);

  game.mods_ok = true;
  // Success returns 0. Only now do the media path reach the output buffer and the launch reach the
  // settings.
  EXPECT_EQ(zelvar_launcher_netplay_handoff(record.c_str(), &settings, &game.info, "disc.cue", out, sizeof out), 0);
  EXPECT_EQ(read(status), "{\"ok\":true}\n");
  EXPECT_EQ(game.committed, "disc.cue");
  EXPECT_EQ(game.cleared, 1);
  EXPECT_STREQ(out, "disc.cue");
  EXPECT_EQ(settings.netplay_launch.valid, 1);
  EXPECT_EQ(settings.netplay_launch.session_id, 4242u);
  fs::remove_all(dir);
}

TEST(LauncherPorts, EndpointTexts) {
  // The colons inside the brackets belong to the IPv6 address; the port is what follows the
  // closing bracket. An empty port, a port above 65535 and a null text all fall back to 7777.
  EXPECT_EQ(launcher_endpoint_port("[::1]:7780"), 7780);
  EXPECT_EQ(launcher_endpoint_port("host:"), 7777);
  EXPECT_EQ(launcher_endpoint_port("host:70000"), 7777);
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
  char a[32] = ":1234";
  ASSERT_EQ(launcher_endpoint_set_port(a, sizeof a, 7790), 0);
  EXPECT_STREQ(a, "0.0.0.0:7790");
  char b[32] = "lanhost";
  ASSERT_EQ(launcher_endpoint_set_port(b, sizeof b, 7790), 0);
  EXPECT_STREQ(b, "lanhost:7790");
  // "abcdef:7790" needs 11 characters and a NUL, 12 bytes in a buffer of 8, so the change is
  // refused and not cut to a wrong address.
  char c[8] = "abcdef";
  EXPECT_EQ(launcher_endpoint_set_port(c, sizeof c, 7790), -1);
  // The size of 3 lies inside the text, so there is no NUL within the part the function may read.
  EXPECT_EQ(launcher_endpoint_set_port(c, 3, 7790), -1);
  // Binding to port 0 asks the system for any free port and would succeed, so 0 has to be refused
  // before trying. 70000 does not fit in 16 bits and would turn into 4464 if it were just cast.
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(70000), 0);
}

TEST(LauncherHashes, CheckValues) {
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits. It comes out wrong if
  // the polynomial, the bit order, the start value or the final inversion is wrong.
  EXPECT_EQ(zelvarui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(zelvarui_crc32_compute("", 0), 0u);
  uint8_t d[20];
  // 20 bytes are 40 hex digits, and one more byte holds the NUL.
  char hex[41];
  zelvarui_sha1_compute("abc", 3, d);
  zelvarui_sha1_hex(d, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  zelvarui_sha1_compute("", 0, d);
  zelvarui_sha1_hex(d, hex);
  EXPECT_STREQ(hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  uint8_t s256[32];
  // The lambda refers to s256 and does not copy it, so each call shows the digest computed last.
  // "%02x" keeps leading zeros; without them the text would be shorter than 64 digits.
  auto hex256 = [&s256]() {
    std::string t;
    char b[3];
    for (uint8_t v : s256) std::snprintf(b, sizeof b, "%02x", v), t += b;
    return t;
  };
  zelvarui_sha256_compute("abc", 3, s256);
  EXPECT_EQ(hex256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  zelvarui_sha256_compute("", 0, s256);
  EXPECT_EQ(hex256(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LauncherPorts, FreePortSearchStopsAt65535) {
  // 65530..65535 held here: the search from 65530 finds none rather than
  // going past the last port.
  std::vector<int> held;
  // Six sockets are bound at once, on all local addresses because the zeroed address is
  // INADDR_ANY. Holding them open is what makes the ports busy.
  for (int p = 65530; p <= 65535; ++p) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      held.push_back(fd);
    } else {
      // GTEST_SKIP leaves the test at once, so the sockets already held are closed first. A port
      // used by another program is no fault of the search, and the test cannot set up its
      // conditions then.
      if (fd >= 0) ::close(fd);
      for (int h : held) ::close(h);
      GTEST_SKIP() << "port " << p << " is in use elsewhere";
    }
  }
  // 32 tries from 65530 would run up to 65561. Cast to 16 bits, 65536 becomes 0, which binds to
  // any free port, so a search that did not stop would report a success that is none.
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  EXPECT_EQ(launcher_udp_port_available(65535), 0);
  for (int fd : held) ::close(fd);
}

// ---- START FROM ------------------------------------------------------------------------------------

namespace {

// The smallest state file the scan takes: 36 bytes with the mark "BXSP" at the start and the
// 32-bit build hash at byte 16 in the machine's byte order. The hash is compared with the one in
// overlay_codegen_hash.h.
std::string state_bytes(uint32_t hash) {
  std::string s(36, '\0');
  std::memcpy(&s[0], "BXSP", 4);
  std::memcpy(&s[16], &hash, 4);
  return s;
}

// Files written in one loop have nearly the same time, so tests that check the order set it by
// hand. Access and modification time both get the whole second t.
void set_mtime(const fs::path& p, int64_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

}  // namespace

TEST(StartFrom, NewestTwentyFourStatesOfTheNewestProgramAreListed) {
  const fs::path root = scratch("start");
  fs::create_directories(root / "scph1001");
  fs::create_directories(root / "openbios");
  // 30 states of one program over three discs; two of another program.
  for (int i = 0; i < 30; ++i) {
    char name[64];
    // The 30 files fill slots 0 to 11 of discs 1 and 2 and slots 0 to 5 of disc 3. The last one, i
    // = 29, is disc 3, slot 5, and has the newest time.
    std::snprintf(name, sizeof name, "state_0000ABCD_disc%d_slot%02d.pst", 1 + i / 12, i % 12);
    const fs::path p = root / "scph1001" / name;
    write(p, state_bytes(7));
    set_mtime(p, 1000000 + i);
  }
  // The file name carries the same number, but the folder differs, so it counts as another
  // program. Its time of 900 makes it the older one, and it is counted in states_other and not
  // listed.
  write(root / "openbios" / "state_0000ABCD_slot03.pst", state_bytes(7));
  set_mtime(root / "openbios" / "state_0000ABCD_slot03.pst", 900);
  // This file and the one after it keep the time of writing, which is later than the times set
  // above. If the scan took either of them, it would be first in the list, and the check of e[0]
  // would fail.
  write(root / "scph1001" / "state_0000ABCD_slot12.pst", state_bytes(7));  // the quick slot
  write(root / "scph1001" / "state_0000ABCD_mod_slot01.pst", state_bytes(7));
  // Room for 48 entries, so the 24 found below are the scan's own limit and not the end of the
  // array.
  LauncherStartEntry e[48];
  LauncherStartScanInfo info{};
  const int n = psx_start_scan(root.c_str(), root.c_str(), e, 48, &info);
  EXPECT_EQ(n, 24);
  // Of the 30 states the 24 newest, i = 6 to 29, are listed and 6 are dropped. The quick slot and
  // the "mod" file are in neither count.
  EXPECT_EQ(info.states_dropped, 6);
  EXPECT_EQ(info.states_other, 1);
  // No overlay_codegen_hash.h has been written yet, so there is nothing to compare the states'
  // hashes with.
  EXPECT_EQ(info.build_hash_known, 0);
  EXPECT_EQ(e[0].mtime, 1000029);
  EXPECT_EQ(e[0].disc, 3);
  for (int i = 1; i < n; ++i) EXPECT_GE(e[i - 1].mtime, e[i].mtime);
  fs::remove_all(root);
  fs::create_directories(root / "scph1001");
  write(root / "scph1001" / "state_0000ABCD_slot03.pst", state_bytes(7));
  // A thumbnail one byte short is not used; the entry still is.
  std::string thumb(12 + 4 * 4 * 4 - 1, '\0');
  // memcpy with a count of 12 is needed because the sizes contain NUL bytes, where a string copy
  // would stop. Width and height are 32-bit numbers, low byte first.
  std::memcpy(&thumb[0], "PSTH\4\0\0\0\4\0\0\0", 12);
  write(root / "scph1001" / "state_0000ABCD_slot03.thumb", thumb);
  write(root / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x00000007u\n");
  ASSERT_EQ(psx_start_scan(root.c_str(), root.c_str(), e, 48, &info), 1);
  // The label counts from 1 for the player and the slot field from 0, so "slot03" gives "Slot 4"
  // and 3. A name without a disc part gives disc 0.
  EXPECT_STREQ(e[0].label, "Slot 4");
  EXPECT_EQ(e[0].slot, 3);
  EXPECT_EQ(e[0].disc, 0);
  // 1 means that the state's hash 7 equals the hash in the header file.
  EXPECT_EQ(e[0].build_match, 1);
  EXPECT_EQ(e[0].thumb_w, 0u);
  fs::remove_all(root);
}

TEST(StartFrom, ReplaysFromTheReplaysFolder) {
  const fs::path root = scratch("replays");
  fs::create_directories(root / "replays");
  std::string r(28, '\0');
  // The mark is seven letters and the NUL, eight bytes, and the count makes sure that the NUL is
  // copied.
  std::memcpy(&r[0], "PSXRTI3\0", 8);
  r[8] = 3;
  // Byte 16 is the low byte of the 32-bit frame count, so this replay has 10 frames.
  r[16] = 10;
  write(root / "replays" / "run.partial.psxrpl", r);
  LauncherStartEntry e[4];
  // The scan info is optional, and null is passed here.
  ASSERT_EQ(psx_start_scan(root.c_str(), root.c_str(), e, 4, nullptr), 1);
  EXPECT_EQ(e[0].kind, 2);
  EXPECT_EQ(e[0].partial, 1);
  EXPECT_EQ(e[0].frames, 10u);
  // Only the last extension is taken off. ".partial" stays in the label as well as setting the
  // partial flag, and the label comes from the file name because this replay stores no name of its
  // own.
  EXPECT_STREQ(e[0].label, "run.partial");
  fs::remove_all(root);
}

namespace {

// A replay file: the header, then the given tags (tag, payload).
std::string replay_bytes(uint32_t frames, const std::vector<std::pair<uint32_t, std::string>>& tags) {
  std::string area;
  for (const auto& t : tags) {
    const uint32_t len = static_cast<uint32_t>(t.second.size());
    area.append(reinterpret_cast<const char*>(&t.first), 4);
    area.append(reinterpret_cast<const char*>(&len), 4);
    area += t.second;
    // Each payload is padded to a multiple of 4, while its length field keeps the true length. A
    // length of 5 gets 3 bytes; a length of 8 gives 4 - 0 = 4, which the outer remainder turns
    // into 0 so that no needless padding is added.
    area.append((4 - len % 4) % 4, '\0');
  }
  std::string r(28, '\0');
  std::memcpy(&r[0], "PSXRTI3\0", 8);
  r[8] = 3;
  std::memcpy(&r[16], &frames, 4);
  // The header's last field, at byte 24, is the size of the whole tag area with the tag headers
  // and padding included.
  const uint32_t size = static_cast<uint32_t>(area.size());
  std::memcpy(&r[24], &size, 4);
  return r + area;
}

}  // namespace

// Replay slots 1..12 of the newest program only, the stored name, thumbnail
// and build hash of a replay, equal times ordered by path, the cap of 24
// replays, and an export that leaves alone what another program set.
TEST(StartFrom, ReplaySlotsTagsOrderAndCaps) {
  const fs::path root = scratch("replay-slots");
  fs::create_directories(root / "scph1001");
  fs::create_directories(root / "replays");
  const std::string plain = replay_bytes(5, {});
  // This state decides which program is the newest. The FFFF replay below is written later and has
  // a newer time, yet it is not listed, so a replay's time does not choose the program.
  write(root / "scph1001" / "state_0000ABCD_disc2_slot03.pst", state_bytes(9));
  set_mtime(root / "scph1001" / "state_0000ABCD_disc2_slot03.pst", 5000);
  for (const char* name : {"replay_0000ABCD_slot00.psxrpl", "replay_0000ABCD_slot13.psxrpl",
                           "replay_0000ABCD_disc2_slot01.psxrpl", "replay_0000FFFF_slot02.psxrpl"})
    write(root / "scph1001" / name, plain);
  set_mtime(root / "scph1001" / "replay_0000ABCD_disc2_slot01.psxrpl", 4000);
  // The thumbnail tag starts with width and height as 16-bit numbers, low byte first, so a picture
  // of 2 x 1 takes 4 bytes of sizes and 8 bytes of colour.
  std::string thumb(4 + 2 * 1 * 4, '\0');
  thumb[0] = 2, thumb[2] = 1;
  write(root / "replays" / "named.psxrpl",
        replay_bytes(77, {{0x306, ""}, {0x80000305, "Boss run"}, {0x80000304, thumb},
                          {0x80000308, "tool=x\ncodegen=0000000A\n"}}));
  // b is written before a, so a list in the order of writing would fail the checks below.
  write(root / "replays" / "b.psxrpl", plain);
  write(root / "replays" / "a.psxrpl", plain);
  // 20 bytes are less than the header's 28, so the file is left out instead of being listed with
  // zero frames.
  write(root / "replays" / "broken.psxrpl", plain.substr(0, 20));
  for (const char* name : {"named.psxrpl", "a.psxrpl", "b.psxrpl"}) set_mtime(root / "replays" / name, 3000);
  // A tab before the number and no "u" behind it: the hash has to be read in this form too.
  write(root / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH\t0xA\n");
  LauncherStartEntry e[48];
  LauncherStartScanInfo info{};
  // Five entries: the state, the replay in slot 1 of disc 2, and the three whole files in the
  // replays folder. Replay slots 00 and 13 lie outside 1 to 12.
  ASSERT_EQ(psx_start_scan(root.c_str(), root.c_str(), e, 48, &info), 5);
  EXPECT_EQ(info.build_hash_known, 1);
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_EQ(e[0].disc, 2);
  // 2 marks a difference: the state has hash 9 and the build has 0xA. 1 would be a match and 0
  // means not compared.
  EXPECT_EQ(e[0].build_match, 2);
  EXPECT_EQ(e[1].kind, 2);
  EXPECT_STREQ(e[1].label, "Replay 1");
  // Replay files number their slots from 1, state files from 0. "slot01" therefore becomes slot 0
  // with the label "Replay 1", while a state's "slot03" stays slot 3.
  EXPECT_EQ(e[1].slot, 0);
  EXPECT_EQ(e[1].disc, 2);
  EXPECT_EQ(e[1].build_match, 0) << "a replay without a hash is not compared";
  // Three replays of one time, by path: a, b, named.
  EXPECT_STREQ(e[2].label, "a");
  EXPECT_STREQ(e[3].label, "b");
  // The order goes by path and not by label: named.psxrpl sorts after b.psxrpl, although "Boss
  // run" would sort before "a".
  EXPECT_STREQ(e[4].label, "Boss run");
  EXPECT_EQ(e[4].power_on, 1);
  EXPECT_EQ(e[4].frames, 77u);
  EXPECT_EQ(e[4].build_match, 1);
  EXPECT_EQ(e[4].thumb_w, 2u);
  EXPECT_EQ(e[4].thumb_h, 1u);
  EXPECT_EQ(e[4].thumb_path, (root / "replays" / "named.psxrpl").string());
  // The thumbnail's pixels follow its tag header and its two sizes.
  const std::string file = read(root / "replays" / "named.psxrpl");
  // The offset points at the first pixel, past the two sizes. In this file it is 64: 28 bytes of
  // header, 8 for the empty tag, 16 for the name, 8 for the thumbnail's tag header and 4 for the
  // sizes.
  EXPECT_EQ(file.substr(e[4].thumb_offset - 4, 4), thumb.substr(0, 4));

  for (int i = 0; i < 26; ++i) write(root / "replays" / ("r" + std::to_string(i) + ".psxrpl"), plain);
  EXPECT_EQ(psx_start_scan(root.c_str(), root.c_str(), e, 48, &info), 25);
  // 26 more make 30 replays, counting the one in the slot and the three named above. 24 stay and 6
  // are dropped; the state has a limit of its own, which gives 25 entries.
  EXPECT_EQ(info.replays_dropped, 6);

  // With skip, variables another program set stay as they are.
  ::setenv("PSX_LOAD_SLOT", "from elsewhere", 1);
  ::setenv("PSX_REPLAY_FILE", "elsewhere.psxrpl", 1);
  // The null entry stands for a start with nothing chosen.
  psx_start_from_apply(nullptr, 1);
  EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "from elsewhere");
  EXPECT_STREQ(std::getenv("PSX_REPLAY_FILE"), "elsewhere.psxrpl");
  ::unsetenv("PSX_LOAD_SLOT");
  ::unsetenv("PSX_REPLAY_FILE");
  fs::remove_all(root);
}

// ---- Cover -----------------------------------------------------------------------------------------

TEST(Cover, SerialsNormaliseAndAddressesStayPlain) {
  // Four letters, a hyphen, five digits and the NUL make exactly 11 bytes.
  char s[11];
  for (const char* in : {"abcd_123.45", "ABCD-12345", "ABCD12345"}) {
    ASSERT_TRUE(launcher_cover_serial(in, s)) << in;
    EXPECT_STREQ(s, "ABCD-12345");
  }
  // In turn: a digit too few, a digit too many, a digit among the letters, a dot that does not
  // stand after the third digit, and a second dot.
  for (const char* in : {"ABCD-1234", "ABCD-123456", "AB1D-12345", "ABCD-1.2345", "ABCD-123.4.5"})
    EXPECT_FALSE(launcher_cover_serial(in, s)) << in;
  // An address with a port and one with a query both answer with a failure; the picture address
  // has to be a plain host and path.
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://127.0.0.1:443/x.jpg", "/tmp/never"), kLauncherCoverFailed);
  EXPECT_EQ(launcher_cover_fetch_curl(nullptr, "https://host/x.jpg?a", "/tmp/never"), kLauncherCoverFailed);
  EXPECT_STREQ(launcher_cover_state_text(2), "Cover saved.");
  EXPECT_STREQ(launcher_cover_state_text(0), "");
}

namespace {
// The fetcher is a plain function pointer and cannot capture, so the count lives outside the test.
// The test sets it to 0 before it starts.
int s_fetches = 0;
int fetch_not_found(void*, const char*, const char*) {
  ++s_fetches;
  return kLauncherCoverNotFound;
}
}  // namespace

TEST(Cover, DuplicateSerialsAreTriedOnceAndTheJobReportsOnce) {
  const fs::path dir = scratch("cover");
  const char* serials[] = {"abcd_123.45", "ABCD-12345", "bad"};
  char got[16];
  s_fetches = 0;
  // The first two texts normalise to ABCD-12345 and the third is no serial at all, so there is one
  // fetch. 3 is the result when the serials were tried and no cover was found.
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 3, (dir / "launcher-cover.jpg").c_str(), fetch_not_found, nullptr, got), 3);
  EXPECT_EQ(s_fetches, 1);
  const char* none[] = {"bad"};
  // With no usable serial the job still starts and ends by itself, with result 6. A poll result of
  // 1 means that it is still running.
  ASSERT_TRUE(launcher_cover_job_start(none, 1, (dir / "c.jpg").c_str(), fetch_not_found, nullptr));
  while (launcher_cover_job_poll(nullptr) == 1) ::usleep(1000);
  EXPECT_EQ(launcher_cover_job_poll(got), 6);
  // The finish can be taken once, so a caller that asks in each frame reacts a single time. The
  // result itself can still be polled afterwards.
  EXPECT_TRUE(launcher_cover_job_take_finished());
  EXPECT_FALSE(launcher_cover_job_take_finished());
  EXPECT_EQ(launcher_cover_job_poll(got), 6);
  fs::remove_all(dir);
}

namespace {

// The start of a JPEG whose frame header is `sof` with the given size,
// padded with a comment segment to `total` bytes.
std::string jpeg_bytes(uint8_t sof, int w, int h, size_t total) {
  std::string j = "\xFF\xD8";
  j += "\xFF\xE0";
  // The length 0x0010 counts its own two bytes, "JFIF" and ten zeros. The string is built with an
  // explicit size because its first byte is a NUL.
  j += std::string("\x00\x10", 2) + "JFIF" + std::string(10, '\0');
  // Height comes before width, each with the high byte first: 600 is 0x0258, so the bytes are 2
  // and 0x58. The length 17 covers the eight bytes from the length field to the component count 3,
  // and the nine bytes of component data added next.
  const char frame[] = {'\xFF', static_cast<char>(sof), 0, 17, 8, static_cast<char>(h >> 8), static_cast<char>(h),
                        static_cast<char>(w >> 8), static_cast<char>(w), 3};
  j.append(frame, sizeof frame);
  j += std::string(9, '\x11');
  j += "\xFF\xDA";
  if (j.size() < total) j += std::string(total - j.size(), '\0');
  return j;
}

std::string png_bytes(uint32_t w, uint32_t h, size_t total) {
  // The size 16 keeps the NUL bytes inside the literal: the 8-byte signature, the chunk length 13
  // and the name IHDR.
  std::string p("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int b = 3; b >= 0; --b) p += static_cast<char>(v >> (8 * b));
  // total must be at least 24, the bytes written so far. A smaller value would wrap the unsigned
  // subtraction round to a huge length.
  p += std::string(total - p.size(), '\0');
  return p;
}

// The user pointer carries the picture's bytes, so the test decides what a "download" contains;
// the address is ignored.
int fetch_copy(void* user, const char*, const char* destination) {
  write(destination, *static_cast<const std::string*>(user));
  return kLauncherCoverDownloaded;
}

}  // namespace

// Which downloads count as a cover picture, and a cover saved over
// something that a rename cannot replace.
TEST(Cover, PicturesThatCountAndTheSavedCover) {
  const fs::path dir = scratch("cover-check");
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    int w, h;
  } cases[] = {
      {"progressive 600 x 600", jpeg_bytes(0xC2, 600, 600, 4096), true, 600, 600},
      {"baseline 64 x 4096", jpeg_bytes(0xC0, 64, 4096, 4096), true, 64, 4096},
      {"lossless", jpeg_bytes(0xC3, 600, 600, 4096), false, 0, 0},
      {"48 x 48", jpeg_bytes(0xC0, 48, 48, 4096), false, 0, 0},
      {"1023 bytes", png_bytes(300, 300, 1023), false, 0, 0},
      {"1024 bytes", png_bytes(300, 200, 1024), true, 300, 200},
      {"above 8 MiB", png_bytes(300, 300, 8388609), false, 0, 0},
      {"HTML", "<!DOCTYPE html>" + std::string(2000, ' '), false, 0, 0},
  };
  for (const Case& c : cases) {
    write(dir / "pic", c.bytes);
    // Both start at -1 while the refused cases expect 0, so the check must write zeros when it
    // refuses a picture and not leave the caller's values.
    int w = -1, h = -1;
    EXPECT_EQ(launcher_cover_check_file((dir / "pic").c_str(), &w, &h), c.ok) << c.what;
    EXPECT_EQ(w, c.w) << c.what;
    EXPECT_EQ(h, c.h) << c.what;
  }
  // An empty folder where the cover goes is taken away for the second try.
  std::string cover = jpeg_bytes(0xC2, 600, 600, 4096);
  const fs::path dest = dir / "launcher-cover.jpg";
  // A file cannot be renamed over a folder, so the first try to put the cover in place fails.
  fs::create_directories(dest);
  const char* serial[] = {"SLUS-00001"};
  char got[16];
  EXPECT_EQ(launcher_cover_fetch_sync(serial, 1, dest.c_str(), fetch_copy, &cover, got), 2);
  EXPECT_STREQ(got, "SLUS-00001");
  EXPECT_EQ(read(dest), cover);
  // A folder that holds something stays; the result says the cover was not saved.
  fs::remove(dest);
  fs::create_directories(dest / "inside");
  // 8 differs from the other failures because the picture was found and only the saving failed.
  // The full folder is kept and the .part file is removed.
  EXPECT_EQ(launcher_cover_fetch_sync(serial, 1, dest.c_str(), fetch_copy, &cover, got), 8);
  EXPECT_TRUE(fs::is_directory(dest / "inside"));
  EXPECT_FALSE(fs::exists(dir / "launcher-cover.jpg.part"));
  fs::remove_all(dir);
}

// ---- Icon and card ------------------------------------------------------------------------------------

TEST(Icon, IcoLayoutAndFittedPicture) {
  const fs::path dir = scratch("icon");
  std::vector<uint8_t> px(300 * 200 * 4, 255);
  ASSERT_TRUE(launcher_icon_write_ico((dir / "launcher-icon.ico").c_str(), px.data(), 300, 200, 0));
  const std::string ico = read(dir / "launcher-icon.ico");
  // The sum of the parts: 70 bytes for the file header and four entries, then 1128, 4264, 9640 and
  // 270376 bytes for the images of 16, 32, 48 and 256. Each image has a header of 40 bytes, 4
  // bytes per pixel and a one-bit mask whose rows are padded to 4 bytes.
  ASSERT_EQ(ico.size(), 285478u);
  // One byte cannot hold 256, so the format writes 0 for it. The file header has 6 bytes and each
  // entry 16, which puts the fourth entry at 6 + 48.
  EXPECT_EQ(static_cast<uint8_t>(ico[6 + 48]), 0);  // the 256 entry's width byte
  std::vector<uint8_t> sq(48 * 48 * 4);
  // 300 x 200 shrinks to 48 x 32, which leaves 16 rows over, 8 above and 8 below. The picture
  // covers rows 8 to 39; the "+ 3" in the checks picks the alpha byte.
  launcher_icon_square(px.data(), 300, 200, 48, 0, sq.data());
  EXPECT_EQ(sq[(7 * 48 + 10) * 4 + 3], 0);    // above the picture: transparent
  EXPECT_EQ(sq[(8 * 48 + 10) * 4 + 3], 255);  // the picture starts 8 rows down
  EXPECT_EQ(sq[(40 * 48 + 10) * 4 + 3], 0);
  ASSERT_TRUE(launcher_icon_write_png((dir / "i.png").c_str(), px.data(), 300, 200, 128, 0));
  // Each of the 128 rows is 512 bytes of colour and one filter byte, 65664 bytes in all.
  const size_t raw = 128 * (4 * 128 + 1);
  // The size shows that the picture is stored and not compressed. A stored block holds at most
  // 65535 bytes, so 65664 need two blocks of 5 extra bytes each. The 63 are the signature (8),
  // IHDR (25), the IDAT frame (12), IEND (12), and the zlib header and checksum (6).
  EXPECT_EQ(fs::file_size(dir / "i.png"), raw + 5 * 2 + 63);
  fs::remove_all(dir);
}

namespace {

// A formatted card whose block 2 holds a save of `code` (frame bytes 10 to
// 21: "BA" and the product code) with a first icon frame of two colours:
// index 1 (opaque red, 0x001F) left, index 2 (0x8000) right, index 0 (0)
// in the last row.
std::string card_with_save(const std::string& code) {
  std::string c(131072, '\0');
  c[0] = 'M', c[1] = 'C';
  // Frames are 128 bytes long, and directory frame n describes block n. 0x51 in its first byte
  // marks the first block of a save in use.
  char* d = &c[2 * 128];
  d[0] = 0x51;
  // Exactly 12 bytes are copied, so the code must have at least 10 characters. That is why a code
  // without its hyphen is passed with a space at the end.
  std::memcpy(d + 10, ("BA" + code).c_str(), 12);
  char* b = &c[2 * 8192];
  b[0] = 'S', b[1] = 'C', b[2] = 0x11;
  // The palette starts at 0x60 with two bytes per colour, low byte first. Colour 1 is at 0x62, and
  // the high byte of colour 2 is at 0x65.
  b[0x62] = 0x1F;                // colour 1: red
  b[0x65] = static_cast<char>(0x80);  // colour 2: 0x8000
  // Each byte holds two pixels, the left one in the low half, so 0x21 is colour 1 and then colour
  // 2. The first 240 pixels are rows 0 to 14, and the rest is row 15.
  for (int p = 0; p < 256; p += 2) b[0x80 + p / 2] = p < 240 ? 0x21 : 0x00;
  return c;
}

}  // namespace

// A save's icon found by its product code in any written form, behind a
// card header too; a card of another size gives none. A picture's rows
// outside the fitted picture are masked in the ICO; a 16 x 16 icon made
// 256 x 256 with the nearest flag keeps whole 16 x 16 blocks.
TEST(Icon, SaveIconsMasksAndHardEdges) {
  const fs::path dir = scratch("icon-card");
  write(dir / "card.mcd", card_with_save("SLUS-01234"));
  write(dir / "header.mcd", std::string(64, 'h') + card_with_save("slus01234 "));
  write(dir / "long.mcd", card_with_save("SLUS-01234") + "x");
  uint8_t icon[1024];
  int block = -1;
  for (const char* serial : {"SLUS-01234", "slus_012.34", "SLUS01234"}) {
    // The first serial is not on the card, so the search has to go on to the second one.
    const char* list[] = {"SCES-00000", serial};
    for (const char* card : {"card.mcd", "header.mcd"}) {
      // Set back before each call, so the 2 of an earlier round cannot pass for this one's answer.
      block = -1;
      EXPECT_TRUE(launcher_icon_from_memcard((dir / card).c_str(), list, 2, icon, &block)) << serial << " " << card;
      EXPECT_EQ(block, 2);
    }
  }
  // 0x8000 is black with the top bit set and comes out opaque, while a colour of 0x0000 is
  // transparent. Both have zero red, green and blue, so only the alpha byte tells them apart.
  EXPECT_EQ(std::vector<uint8_t>(icon, icon + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(icon + 15 * 64, icon + 15 * 64 + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  const char* serial[] = {"SLUS-01234"};
  // One byte too many is enough for a refusal, and the block pointer may be null.
  EXPECT_FALSE(launcher_icon_from_memcard((dir / "long.mcd").c_str(), serial, 1, icon, nullptr));
  ASSERT_EQ(::mkfifo((dir / "fifo.mcd").c_str(), 0600), 0);
  EXPECT_FALSE(launcher_icon_from_memcard((dir / "fifo.mcd").c_str(), serial, 1, icon, nullptr));

  // The ICO's 48 image of a 300 x 200 picture: its top 8 rows (the last 8
  // rows of the bottom-up mask) are masked, the rows of the picture not.
  std::vector<uint8_t> px(300 * 200 * 4, 255);
  ASSERT_TRUE(launcher_icon_write_ico((dir / "i.ico").c_str(), px.data(), 300, 200, 0));
  const std::string ico = read(dir / "i.ico");
  // The 48 image follows the 70 bytes of headers and the images of 16 and 32. Its mask comes after
  // its own header of 40 bytes and its 9216 bytes of colour.
  const size_t at48 = 70 + 1128 + 4264, mask = at48 + 40 + 4 * 48 * 48;
  for (int row = 0; row < 48; ++row) {
    const bool masked = row < 8 || row >= 40;
    // A row of 48 pixels has 6 bytes of mask and is padded to 8, because mask rows end on a
    // multiple of 4 bytes.
    for (int byte = 0; byte < 6; ++byte)
      EXPECT_EQ(static_cast<uint8_t>(ico[mask + row * 8 + byte]), masked ? 0xFF : 0x00) << row;
    EXPECT_EQ(static_cast<uint8_t>(ico[mask + row * 8 + 6]), 0) << "padding";
  }
  std::vector<uint8_t> big(256 * 256 * 4);
  launcher_icon_square(icon, 16, 16, 256, 1, big.data());
  // 15 and 16 lie on the two sides of a block's edge, where smoothing would show up first. The
  // expected pixel is taken from icon itself, so the check does not depend on its colours.
  for (int y : {0, 15, 16, 255})
    for (int x : {0, 15, 16, 31, 255})
      EXPECT_EQ(std::memcmp(&big[(static_cast<size_t>(y) * 256 + x) * 4], &icon[((y / 16) * 16 + x / 16) * 4], 4), 0)
          << x << "," << y;
  fs::remove_all(dir);
}

TEST(NewCard, BlankCardBytesAndNoReplacement) {
  const fs::path dir = scratch("card");
  const fs::path card = dir / "new.mcd";
  ASSERT_EQ(zelvarui_memcard_format_file(card.c_str()), 0);
  const std::string b = read(card);
  ASSERT_EQ(b.size(), 131072u);
  // The format repeats frame 0 in frame 63, the last frame of the first block.
  EXPECT_EQ(b.substr(0, 128), b.substr(63 * 128, 128));
  std::string frame1(128, '\0');
  // A free directory frame: 0xA0 for unused, 0xFFFF for no next block, and in byte 127 the XOR of
  // the bytes before it. 0xA0 ^ 0xFF ^ 0xFF is 0xA0 again.
  frame1[0] = '\xA0';
  frame1[8] = frame1[9] = '\xFF';
  frame1[127] = '\xA0';
  EXPECT_EQ(b.substr(128, 128), frame1);
  // The same checksum for frame 0, which holds only "MC": 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(static_cast<uint8_t>(b[127]), 0x0E);
  uint8_t icon[1024];
  const char* serial[] = {"SCUS-00000"};
  EXPECT_FALSE(launcher_icon_from_memcard(card.c_str(), serial, 1, icon, nullptr));  // formatted, no saves
  write(dir / "old.mcd", "keep me");
  EXPECT_EQ(zelvarui_memcard_format_file((dir / "old.mcd").c_str()), -1);
  EXPECT_EQ(read(dir / "old.mcd"), "keep me");
  // A missing folder is an error and is not made on the way, so a mistyped path leaves nothing on
  // the disk.
  EXPECT_EQ(zelvarui_memcard_format_file((dir / "missing" / "x.mcd").c_str()), -1);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  // The two are new.mcd and old.mcd.
  EXPECT_EQ(files, 2u);  // no temporary left behind
  fs::remove_all(dir);
}

// A card that cannot be written whole (the disk is full) leaves nothing at
// its name: no cut card that the next try would find "already there", and
// no temporary beside it.
TEST(NewCard, AFullDiskLeavesNoCardBehind) {
  const fs::path dir = scratch("card_full");
  {
    // The inner block ends the disk's life before the folder it lives in is removed.
    test_files::FullDisk disk(dir / "full");
    disk.fill();
    const fs::path card = disk.folder() / "new.mcd";
    EXPECT_EQ(zelvarui_memcard_format_file(card.c_str()), -1);
    EXPECT_FALSE(fs::exists(card));
    for (const auto& e : fs::directory_iterator(disk.folder()))
      EXPECT_EQ(e.path().filename(), ".filler") << "left behind";
    disk.make_room();
    // The same name works once there is room, which it could not if the failed try had left a file
    // there, since an existing file is refused.
    EXPECT_EQ(zelvarui_memcard_format_file(card.c_str()), 0);
    EXPECT_EQ(fs::file_size(card), 131072u);
    fs::remove(card);
  }
  fs::remove_all(dir);
}

// A refused card write keeps the slot's card and says why on the panel; a
// card made afterwards clears the note.
TEST(NewCard, ARefusedWriteSaysWhyAndKeepsTheCard) {
  const fs::path dir = scratch("card_refused");
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  const std::string kept = (dir / "card1.mcd").string();
  // Only the path matters for this test; no file is made at it.
  std::snprintf(m->settings.memcard_path[0], sizeof m->settings.memcard_path[0], "%s", kept.c_str());
  write(dir / "demo.cue", "FILE \"demo.bin\" BINARY\n");
  struct Case {
    fs::path path;
    const char* says;
  } cases[] = {
      {dir / "demo.cue", "No new card: demo.cue already exists, and a new card never replaces a file. Choose another "
                         "name."},
      {dir / "missing" / "x.mcd", "No new card: x.mcd could not be made ("},
  };
  for (const Case& c : cases) {
    // Emptied before each case, so the note of the case before cannot pass for this one's.
    m->memcard_note[0][0] = '\0';
    launcher_model_new_memcard(m.get(), 0, c.path.c_str());
    // rfind with position 0 asks whether the note begins with the text. The second note goes on
    // with a reason in brackets that the test leaves open.
    EXPECT_EQ(std::string(m->memcard_note[0]).rfind(c.says, 0), 0u) << m->memcard_note[0];
    EXPECT_STREQ(m->settings.memcard_path[0], kept.c_str()) << c.path;
  }
  EXPECT_EQ(read(dir / "demo.cue"), "FILE \"demo.bin\" BINARY\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  const std::string made = (dir / "card1-2.mcd").string();
  // A card that was made replaces the slot's path as well as clearing the note, so the two change
  // together or not at all.
  launcher_model_new_memcard(m.get(), 0, made.c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], made.c_str());
  EXPECT_STREQ(m->memcard_note[0], "");
  EXPECT_EQ(fs::file_size(made), 131072u);
  launcher_model_close(m.get());
  fs::remove_all(dir);
}

// A card file the game would not take (another format's header in front of
// the card) is no empty card: the panel says what the start will say of it,
// and a usable card chosen afterwards clears that.
TEST(CardPanel, AFileTheStartRefusesIsSaidOnThePanel) {
  const fs::path dir = scratch("card_refusal");
  std::string card(kMemcardBytes, '\0');
  card[0] = 'M';
  card[1] = 'C';
  // The checksum of frame 0. The card has to be valid, so that the header in front of it is the
  // only difference between the two files.
  card[127] = 'M' ^ 'C';
  write(dir / "plain.mcd", card);
  std::string header(3904, '\0');
  // Replaces 11 bytes with 11, so the header stays 3904 bytes long.
  header.replace(0, 11, "123-456-STD");
  write(dir / "headered.gme", header + card);
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  // The hook must be in place before the path is set, because setting the path is what looks at
  // the card and fills the note.
  m->memcard_inspect = ae_memcard_inspect;
  launcher_model_set_memcard_path(m.get(), 1, (dir / "headered.gme").c_str());
  MemcardSummary s{};
  // The summary returns 0 for this file although the game would refuse it; the refusal is told by
  // the text and not by the return value. The panel's note is the file name followed by that same
  // text.
  ASSERT_EQ(memcard_summary_path((dir / "headered.gme").c_str(), &s), 0);
  ASSERT_NE(s.refusal[0], '\0');
  EXPECT_EQ(std::string(m->memcard_note[1]), std::string("headered.gme ") + s.refusal);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  launcher_model_set_memcard_path(m.get(), 1, (dir / "plain.mcd").c_str());
  EXPECT_STREQ(m->memcard_note[1], "");
  launcher_model_close(m.get());
  fs::remove_all(dir);
}

// ---- Widgets ------------------------------------------------------------------------------------------

// Texts measured one unit a byte, for the widgets' fitting rules.
float unit_width(const char* text, void*) { return static_cast<float>(std::strlen(text)); }

TEST(Widgets, WrapBreaksAtSpacesOnlySoAnAddressStaysWhole) {
  struct Case {
    const char* text;
    float width;
    const char* wrapped;
  } cases[] = {
      {"short", 20, "short"},
      {"with redumper (https://github.com/superg/redumper). Next", 20,
       "with redumper\n(https://github.com/superg/redumper).\nNext"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"kept\nbreaks stay", 40, "kept\nbreaks stay"},
      {"", 10, ""},
  };
  // At width 9, "one two" takes 7 and "three" would make it 13, so the line breaks; "three four"
  // is 10 and breaks too. The address is wider than 20 and gets a line of its own, longer than the
  // width, instead of being split.
  for (const Case& c : cases) EXPECT_EQ(wrap_at_spaces_with(c.text, c.width, unit_width, nullptr), c.wrapped) << c.text;
}

TEST(Widgets, ElisionKeepsWholeWordsAndCutsInsideAWordOnlyWhenNoWordFits) {
  const std::string dots = "\xE2\x80\xA6";  // three bytes: three units here
  struct Case {
    const char* text;
    float width;
    std::string shown;
  } cases[] = {
      {"OpenGL (Recommended)", 20, "OpenGL (Recommended)"},
      {"OpenGL (Recommended)", 12, "OpenGL" + dots},
      {"OpenGL (Recommended)", 8, "OpenG" + dots},
      {"Software", 2, dots},
      {"a b c d e f", 9, "a b c" + dots},
  };
  // "OpenGL" with the dots is 9 units and fits in 12, without the space in front of the dots. In 8
  // it does not fit, so the word itself is cut to "OpenG", 5 + 3. At width 2 not even the dots
  // fit, and they are shown all the same.
  for (const Case& c : cases) EXPECT_EQ(elide_words_with(c.text, c.width, unit_width, nullptr), c.shown) << c.text;
  // Never inside a UTF-8 character.
  EXPECT_EQ(elide_words_with("\xC3\xA9\xC3\xA9\xC3\xA9", 5, unit_width, nullptr), "\xC3\xA9" + dots);
  // All three characters take exactly 6 units. A text that just fits is shown whole and needs no
  // room for the dots.
  EXPECT_EQ(elide_words_with("\xC3\xA9\xC3\xA9\xC3\xA9", 6, unit_width, nullptr), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

// ---- Pickers -----------------------------------------------------------------------------------------

TEST(Pickers, DesktopPreferenceAndTypeCheck) {
  struct Case {
    const char* session;
    const char* current;
    bool kde;
  } cases[] = {{"gnome", "KDE", false}, {nullptr, "ubuntu:GNOME", false}, {nullptr, "X-Cinnamon", false},
               {nullptr, "LXQt", true}, {"", "some-plasma", true}};
  // A session name that is set decides alone: "gnome" wins over a current desktop of KDE. Unset or
  // empty, the current desktop decides, in upper or lower case and as part of a longer name such
  // as "some-plasma".
  for (const Case& c : cases) {
    // Null removes the variable while "" sets it to empty. Both cases must lead to the second
    // variable.
    if (c.session) ::setenv("XDG_SESSION_DESKTOP", c.session, 1); else ::unsetenv("XDG_SESSION_DESKTOP");
    ::setenv("XDG_CURRENT_DESKTOP", c.current, 1);
    EXPECT_EQ(linux_desktop_prefers_kdialog(), c.kde) << c.current;
  }
  ::unsetenv("XDG_SESSION_DESKTOP");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  const char* pats[] = {"*.cue", "*.bin"};
  EXPECT_TRUE(launcher_pick_type_allowed("/x/Game.BIN", pats, 2));
  EXPECT_FALSE(launcher_pick_type_allowed("/x/game.iso", pats, 2));
  // A pattern that is a plain name and not "*." with an extension admits nothing, not even the
  // file of that name.
  const char* plain[] = {"game.cue"};
  EXPECT_FALSE(launcher_pick_type_allowed("/x/game.cue", plain, 1));
}

TEST(Pickers, LoggingZenitySeesTheCleanedEnvironmentAndItsAnswerIsTheFirstLine) {
  const fs::path dir = scratch("picker");
  const fs::path log = dir / "log";
  write(dir / "zenity", "#!/bin/sh\n{ echo \"argv: $*\"; echo \"preload=[$LD_PRELOAD] lib=[$LD_LIBRARY_PATH] "
                        "appimage=[$APPIMAGE]\"; } >> " + log.string() +
                        "\ncase \"$ANSWER\" in exit*) exit ${ANSWER#exit};; esac\nprintf '%s\\nsecond\\n' \"$ANSWER\"\n");
  ::chmod((dir / "zenity").c_str(), 0755);
  // Copied into a string because the pointer from getenv may no longer hold once setenv changes
  // the variable.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);
  ::setenv("LD_PRELOAD", "libnothing.so", 1);
  ::setenv("APPIMAGE", "/a.AppImage", 1);
  ::setenv("ZELVAR_HOST_LD_LIBRARY_PATH", "/host/lib", 1);
  ::setenv("ANSWER", "/games/disc.cue", 1);
  char out[512];
  const char* pats[] = {"*.cue"};
  EXPECT_EQ(launcher_try_pick_file("Select disc", pats, 1, "Disc images", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/disc.cue");
  const std::string text = read(log);
  EXPECT_NE(text.find("argv: --file-selection --title=Select disc --file-filter=Disc images | *.cue"), std::string::npos);
  // The variables that would load the launcher's own libraries into the system's zenity are gone,
  // and the library path is the host's, taken from ZELVAR_HOST_LD_LIBRARY_PATH.
  EXPECT_NE(text.find("preload=[] lib=[/host/lib] appimage=[]"), std::string::npos);
  ::setenv("ANSWER", "exit1", 1);
  // Exit code 1 is the user's cancel and gives 0. Another code such as 5 below is a failure of the
  // program and gives -1, which sends the caller to the built-in browser.
  EXPECT_EQ(launcher_try_pick_folder_in("Pick", "/start", out, sizeof out), 0);
  ::setenv("ANSWER", "exit5", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[launcher] file picker: zenity exited 5; falling back to the built-in browser"),
            std::string::npos);
  for (const char* v : {"LD_PRELOAD", "APPIMAGE", "ZELVAR_HOST_LD_LIBRARY_PATH", "ANSWER"}) ::unsetenv(v);
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

// A picker script that logs its arguments (one line) and answers $ANSWER.
void picker_script(const fs::path& at, const fs::path& log) {
  write(at, "#!/bin/sh\necho \"${0##*/} $*\" >> " + log.string() + "\nprintf '%s\\n' \"$ANSWER\"\n");
  ::chmod(at.c_str(), 0755);
}

// kdialog where it is the only program, also on a GNOME desktop; a refused
// file type shows the desktop's warning box and counts as a cancel; the
// self-test runs for "FALSE" (only "false" and "0" turn it off).
TEST(Pickers, KdialogAloneTheRefusedTypeAndTheSelfTestSwitch) {
  const fs::path dir = scratch("picker-kde");
  const fs::path log = dir / "log";
  fs::create_directories(dir / "bin");
  picker_script(dir / "bin" / "kdialog", log);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The pointer tells whether the variable was set at all, and the copy keeps its value past the
  // setenv below. The end of the test needs both to put things back.
  const char* old_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string desktop = old_desktop ? old_desktop : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("ANSWER", "/games/Disc.CUE", 1);
  char out[512];
  const char* pats[] = {"*.cue", "*.bin"};
  EXPECT_EQ(launcher_try_pick_file("Select disc", pats, 2, "Disc images", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/Disc.CUE");
  EXPECT_EQ(read(log), "kdialog --getopenfilename . *.cue *.bin | Disc images --title Select disc\n");
  fs::remove(log);
  ::setenv("ANSWER", "/games/disc.iso", 1);
  testing::internal::CaptureStderr();
  // The extension is checked again after the dialog, since the dialog's filter does not bind its
  // answer. The path is cleared as well, so a caller that ignores the result finds no file.
  EXPECT_EQ(launcher_try_pick_file("Select disc", pats, 2, "Disc images", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the box is no failure of the picker";
  EXPECT_EQ(read(log),
            "kdialog --getopenfilename . *.cue *.bin | Disc images --title Select disc\n"
            "kdialog --title Select disc --sorry That file type is not allowed for this picker.\n"
            "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).\n");
  fs::remove(log);
  // The answer is still "/games/disc.iso": a folder pick has no type check and returns it. A null
  // title and a null start folder become "Select folder" and ".".
  EXPECT_EQ(launcher_try_pick_folder_in(nullptr, nullptr, out, sizeof out), 1);
  EXPECT_EQ(read(log), "kdialog --getexistingdirectory . --title Select folder\n");

  ::setenv("ZELVAR_UI_PICKER_SELFTEST", "false", 1);
  EXPECT_FALSE(launcher_file_picker_selftest());
  ::setenv("PATH", (dir / "none").c_str(), 1);
  ::setenv("ZELVAR_UI_PICKER_SELFTEST", "FALSE", 1);
  testing::internal::CaptureStdout();
  // The return value says that the self-test ran, not that a picker works; here none is found, and
  // the printed result is -1.
  EXPECT_TRUE(launcher_file_picker_selftest());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
  ::unsetenv("ZELVAR_UI_PICKER_SELFTEST");
  ::unsetenv("ANSWER");
  if (old_desktop)
    ::setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);
  else
    ::unsetenv("XDG_CURRENT_DESKTOP");
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

// ---- Text services and widgets ---------------------------------------------------------------------------

TEST(TextPaths, RegisterReplaceRemoveAndLimits) {
  // The provider has no functions. Its address alone serves as the key under which text paths are
  // kept.
  ZelvarLauncherCModProvider p{};
  ZelvarLauncherCModTextPath r{};
  std::snprintf(r.filter_name, sizeof r.filter_name, "Pictures");
  r.pattern_count = 1;
  std::snprintf(r.patterns[0], 64, "*.png");
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, "opt", &r), 1);
  ZelvarLauncherCModTextPath got{};
  // Registered with a null feature and found with "": both mean a package option without a
  // feature.
  EXPECT_EQ(zelvar_launcher_get_mod_text_path_v1(&p, "pkg", "", "opt", &got), 1);
  EXPECT_STREQ(got.patterns[0], "*.png");
  r.pattern_count = 2;  // the second pattern is empty
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, "opt", &r), 0);
  // A package id of 96 characters is refused even for a removal; 95 is accepted in the test
  // further down.
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, std::string(96, 'p').c_str(), nullptr, "opt", nullptr), 0);
  // A null record removes the entry. Removing one that was never there, as two lines further on,
  // also answers 1.
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, "opt", nullptr), 1);
  EXPECT_EQ(zelvar_launcher_get_mod_text_path_v1(&p, "pkg", nullptr, "opt", &got), 0);
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, "never", nullptr), 1);
  r.pattern_count = 1;
  // "opt" was removed above, so these 128 fill the table from empty and the next one finds no
  // room.
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, std::to_string(i).c_str(), &r), 1);
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&p, "pkg", nullptr, "129th", &r), 0);
  zelvar_launcher_unregister_mod_text_paths(&p);
  // The output may be null when only the presence is asked.
  EXPECT_EQ(zelvar_launcher_get_mod_text_path_v1(&p, "pkg", nullptr, "0", nullptr), 0);
  EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", nullptr, "k", std::string(128, 'v').c_str()), 0);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

namespace {

// A provider whose option setters record what they were given.
struct SetRecorder {
  // The last setter call written out as text, which shows both the setter chosen and its
  // arguments.
  std::string call;
  ZelvarLauncherCModProvider table{};
  std::vector<ZelvarLauncherCModFeature> features;
  SetRecorder() {
    // Slot 0 points back at this object, so it must not be copied or moved while its table is in
    // use.
    table.slots[0] = this;
    using FeatureSet = int (*)(void*, const char*, const char*, const char*, const char*);
    using PackageSet = int (*)(void*, const char*, const char*, const char*);
    table.slots[kZelvarModSlotSet] = reinterpret_cast<void*>(static_cast<FeatureSet>(
        [](void* u, const char* p, const char* f, const char* k, const char* v) {
          static_cast<SetRecorder*>(u)->call = std::string("feature ") + p + "/" + f + " " + k + "=" + v;
          return 1;
        }));
    table.slots[kZelvarModSlotPackageSet] = reinterpret_cast<void*>(static_cast<PackageSet>(
        [](void* u, const char* p, const char* k, const char* v) {
          static_cast<SetRecorder*>(u)->call = std::string("package ") + p + " " + k + "=" + v;
          // The two setters answer differently, 1 and 0, so the test can see that the provider's
          // own answer is passed on.
          return 0;
        }));
    table.slots[kZelvarModSlotCount] = reinterpret_cast<void*>(static_cast<ZelvarLauncherCModCountFn>(
        [](void* u) { return static_cast<int>(static_cast<SetRecorder*>(u)->features.size()); }));
    // The index is not checked here; the caller has to stay below the count given by the slot
    // above.
    table.slots[kZelvarModSlotFeature] = reinterpret_cast<void*>(static_cast<ZelvarLauncherCModFeatureFn>(
        [](void* u, int i, ZelvarLauncherCModFeature* out) {
          *out = static_cast<SetRecorder*>(u)->features[static_cast<size_t>(i)];
          return 1;
        }));
  }
};

ZelvarLauncherCModFeature feature(const char* package, bool hidden, bool enabled) {
  ZelvarLauncherCModFeature f{};
  std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
  f.hidden = hidden;
  f.enabled = enabled;
  return f;
}

}  // namespace

// A text option's value goes to the feature setter with a feature and to
// the package setter without one, with the provider's answer; the key's
// length limits; the listing rules' count and concealment.
TEST(TextPaths, ValuesReachTheProviderAndTheListingRulesCount) {
  SetRecorder r;
  EXPECT_EQ(launcher_mod_text_path_set(&r.table, "pkg", "feat", "path", "/a/b.png"), 1);
  EXPECT_EQ(r.call, "feature pkg/feat path=/a/b.png");
  // The 0 is the package setter's answer and no refusal, as the recorded call shows. 127
  // characters is the longest value that goes through.
  EXPECT_EQ(launcher_mod_text_path_set(&r.table, "pkg", "", "path", std::string(127, 'v').c_str()), 0);
  EXPECT_EQ(r.call, "package pkg path=" + std::string(127, 'v'));
  r.call.clear();
  EXPECT_EQ(launcher_mod_text_path_set(&r.table, "pkg", "feat", "path", std::string(128, 'v').c_str()), 0);
  EXPECT_EQ(r.call, "") << "a value of 128 bytes never reaches the provider";

  ZelvarLauncherCModTextPath t{};
  t.pattern_count = 3;
  std::snprintf(t.patterns[0], 64, "*.png");
  std::snprintf(t.patterns[1], 64, "*.jpg");
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&r.table, "pkg", "", "o", &t), 0) << "third pattern empty";
  t.pattern_count = 2;
  const std::string id95(95, 'p');
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&r.table, id95.c_str(), "", "o", &t), 1);
  t.pattern_count = 1;
  EXPECT_EQ(zelvar_launcher_register_mod_text_path_v1(&r.table, id95.c_str(), nullptr, "o", &t), 1);
  ZelvarLauncherCModTextPath got{};
  EXPECT_EQ(zelvar_launcher_get_mod_text_path_v1(&r.table, id95.c_str(), "", "o", &got), 1);
  // "" and null name the same key, so the second registration overwrote the first. t still holds
  // "*.jpg" in its second pattern, but only the counted patterns are kept, and the next check
  // finds that one empty.
  EXPECT_EQ(got.pattern_count, 1) << "the second registration replaced the first";
  EXPECT_STREQ(got.patterns[1], "");
  zelvar_launcher_unregister_mod_text_paths(&r.table);

  r.features = {feature("a", false, false), feature("a", true, true), feature("a", true, false),
                feature("psx.runtime.settings", false, true)};
  // The two are the visible feature and the hidden one that is enabled. A feature both hidden and
  // off is left out, and so is the package psx.runtime.settings.
  EXPECT_EQ(launcher_mod_listed_feature_count(&r.table), 2);
  EXPECT_FALSE(launcher_mod_feature_concealed(&r.table, &r.features[1]));
  // This slot holds a number in place of a pointer. With the 1 set, a hidden feature is concealed
  // even when it is enabled, and the count falls from 2 to 1.
  r.table.slots[kZelvarModSlotFlags] = reinterpret_cast<void*>(uintptr_t{1});
  EXPECT_EQ(launcher_mod_listed_feature_count(&r.table), 1);
  EXPECT_TRUE(launcher_mod_feature_concealed(&r.table, &r.features[1]));
  EXPECT_FALSE(launcher_mod_feature_listed(&r.table, &r.features[1]));
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
}

TEST(Widgets, ElideLeftCutsOnlyBetweenCharacters) {
  // One unit a byte, the ellipsis one unit.
  auto width = [](const char* t, void*) {
    // The ellipsis has three bytes, so taking 2 off for each one leaves it a width of 1.
    float w = static_cast<float>(std::strlen(t));
    for (const char* p = std::strstr(t, "\xE2\x80\xA6"); p; p = std::strstr(p + 3, "\xE2\x80\xA6")) w -= 2;
    return w;
  };
  char out[64];
  EXPECT_STREQ(elide_left_with("short", 10, out, sizeof out, width, nullptr), "short");
  // The text is 8 units wide. Without "ab" it is 6, and the ellipsis makes it 7, which just fits.
  EXPECT_STREQ(elide_left_with("ab\xC3\xA9/xyz", 7, out, sizeof out, width, nullptr), "\xE2\x80\xA6\xC3\xA9/xyz");
  // Starting one byte into the two-byte character would fit 6 units with
  // half a character; the cut moves on to the next whole one.
  EXPECT_STREQ(elide_left_with("ab\xC3\xA9/xyz", 6, out, sizeof out, width, nullptr), "\xE2\x80\xA6/xyz");
  // Even when the ellipsis is wider than the room, it is shown, so the field does not look empty.
  EXPECT_STREQ(elide_left_with("abcdef", 0.5f, out, sizeof out, width, nullptr), "\xE2\x80\xA6");
}

TEST(Platform, FirstFitShrinksIntoTheUsableArea) {
  int w = 1280, h = 800;
  launcher_platform_first_fit(1000, 700, &w, &h);
  // The two sides are fitted on their own and the shape is not kept: 1280 goes to 936 and 800 to
  // 600 in an area of 1000 x 700, which leaves 64 and 100 for the window's frame and surroundings.
  // A size that fits, as in the next case, is left as it is.
  EXPECT_EQ(w, 936);
  EXPECT_EQ(h, 600);
  w = 1100, h = 880;
  launcher_platform_first_fit(1920, 1080, &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
}

TEST(Panels, RegistryLookups) {
  // Panel names are compared with regard to case.
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  ASSERT_NE(launcher_panel_find("game"), nullptr);
  // The lookup searches only the list it is given, so a name that is not part of that composition
  // gives null.
  EXPECT_EQ(find_composed(kPanelsDashboardPsx, "video", nullptr), nullptr);
  EXPECT_NE(find_composed(kPanelsControllerCommon, "controller_config", nullptr), nullptr);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  const std::string a = asset("D:\\x\\y.png");
  // Backslashes become forward slashes. A path with a drive letter counts as absolute, like one
  // that starts with "/", so no asset folder is put in front of either.
  EXPECT_EQ(a, "D:/x/y.png");
  EXPECT_EQ(asset("/abs/a.tga"), "/abs/a.tga");
}
