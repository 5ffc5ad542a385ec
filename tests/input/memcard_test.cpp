// Memory-card image files: creation, loading with extension bytes, atomic
// publishing, durability, replay cards, rebinding and the launcher summary.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <set>

#include "core/psx_links.h"
#include "core/psx_sha256.h"
#include "input/input_host_link.h"
#include "sio_test_util.h"
#include "base/lock_file.h"
#include "support/full_disk.h"
#include "support/killed_writer.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

std::string formatted() {
  std::string image(kMemcardBytes, '\0');
  memcard_format(reinterpret_cast<uint8_t*>(image.data()));
  return image;
}

std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (name.find(".tmp.") != std::string::npos ||
        (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0))
      names.push_back(name);
  }
  return names;
}

// What the cards put on screen.
std::vector<std::string> g_osd;
void record_osd(const char* text, int) { g_osd.push_back(text); }
void listen_to_osd() {
  g_osd.clear();
  static InputHostLink link{};
  link.osd_message = record_osd;
  input_host_link_install(&link);
}


void write_sector(int slot, uint32_t sector, uint8_t value) {
  uint8_t data[128];
  std::memset(data, value, sizeof data);
  ASSERT_EQ(memcard_write_sector(slot, sector, data), 0);
}

class Memcard : public sio_test::SioTest {
 protected:
  fs::path card(int n) const { return cards_ / ("card" + std::to_string(n) + ".mcd"); }
  void reload() { memcard_init_slots(cards_.path().c_str(), nullptr); }
};

TEST_F(Memcard, AMissingCardIsCreatedFormatted) {
  const std::string file = read_file(card(1));
  ASSERT_EQ(file.size(), kMemcardBytes);
  EXPECT_EQ(file.substr(0, 3), std::string("MC\0", 3));
  EXPECT_EQ(static_cast<uint8_t>(file[127]), 0x0E);
  EXPECT_EQ(static_cast<uint8_t>(file[128]), 0xA0);
  EXPECT_EQ(static_cast<uint8_t>(file[8192]), 0xFF);
  EXPECT_EQ(file.substr(8064, 128), file.substr(0, 128));
  // Directory entries and the replacement list, each frame with its XOR.
  EXPECT_EQ(static_cast<uint8_t>(file[15 * 128 + 8]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(file[15 * 128 + 127]), 0xA0);
  EXPECT_EQ(file.substr(16 * 128, 10), std::string("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF", 10));
  EXPECT_EQ(static_cast<uint8_t>(file[35 * 128 + 127]), 0x00);
  EXPECT_EQ(file.substr(36 * 128, 27 * 128), std::string(27 * 128, '\0'));
  EXPECT_EQ(file, formatted());
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 1);
}

TEST_F(Memcard, CardFilesLoadByTheirSize) {
  struct Case {
    const char* name;
    std::size_t extra;      // bytes after the image (or short by, when negative below)
    bool short_file;
    int present;
    int flush;              // result of a publish after a change
    std::size_t kept;       // file size after that publish
  };
  const Case cases[] = {
      {"plain image", 0, false, 1, 0, kMemcardBytes},
      {"64 KiB extension", 65536, false, 1, 0, kMemcardBytes + 65536},
      {"one byte more than can be kept", kMemcardMaxExtension + 1, false, 1, -2,
       kMemcardBytes + kMemcardMaxExtension + 1},
      {"shorter than an image", 100, true, 0, 0, kMemcardBytes - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = formatted();
    if (c.short_file) {
      content.resize(kMemcardBytes - c.extra);
    } else {
      for (std::size_t i = 0; i < c.extra; ++i) content.push_back(static_cast<char>(i * 7));
    }
    write_file(card(1), content);
    reload();
    EXPECT_EQ(memcard_is_present(0), c.present);
    if (c.present) {
      write_sector(0, 64, 0x42);
      EXPECT_EQ(memcard_flush(0), c.flush);
    }
    const std::string after = read_file(card(1));
    EXPECT_EQ(after.size(), c.kept) << "the file keeps what it held";
    if (c.flush == 0 && c.present) {
      EXPECT_EQ(static_cast<uint8_t>(after[64 * 128]), 0x42);
      EXPECT_EQ(after.substr(kMemcardBytes), content.substr(kMemcardBytes)) << "extension bytes written back";
    } else {
      EXPECT_EQ(after, content) << "a refused or absent card is never written";
    }
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs::path(path), card(1)) << "the path stays bound";
  }
}

TEST_F(Memcard, ACardFileThatCannotBeReadIsLeftAlone) {
  // A FIFO under the card's name is not a card: it must neither block the
  // load nor be replaced by a fresh image.
  fs::remove(card(1));
  ASSERT_EQ(::mkfifo(card(1).c_str(), 0600), 0);
  reload();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_TRUE(fs::is_fifo(card(1)));
  fs::remove(card(1));
  fs::create_directory(card(1));
  reload();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_TRUE(fs::is_directory(card(1)));
  EXPECT_TRUE(temporaries(cards_.path()).empty());
}

TEST_F(Memcard, AFailedPublishLeavesTheOldFileAndNoTemporary) {
  const std::string before = read_file(card(1));
  write_sector(0, 3, 0x33);
  // The folder is read-only to this process (for root: through the file
  // system user id, which drops the override capabilities).
  fs::permissions(cards_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const int result = memcard_flush(0);
  if (root) ::setfsuid(0);
  fs::permissions(cards_.path(), fs::perms::owner_all);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(memcard_last_flush_result(0), -1);
  EXPECT_EQ(read_file(card(1)), before);
  EXPECT_TRUE(temporaries(cards_.path()).empty());

  // A failure after the temporary exists (the rename) removes it too.
  fs::remove(card(1));
  fs::create_directory(card(1));
  write_file(card(1) / "keep", "x");
  EXPECT_EQ(memcard_flush(0), -1);
  EXPECT_TRUE(temporaries(cards_.path()).empty());
  EXPECT_TRUE(fs::is_directory(card(1)));

  // The image stays changed and is published once the file can be written.
  fs::remove_all(card(1));
  EXPECT_EQ(memcard_flush(0), 0);
  EXPECT_EQ(static_cast<uint8_t>(read_file(card(1))[3 * 128]), 0x33);
}

TEST_F(Memcard, EachPublishUsesItsOwnTemporaryName) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, cards_.path().c_str(), IN_CREATE), 0);
  write_sector(0, 1, 1);
  ASSERT_EQ(memcard_flush(0), 0);
  write_sector(0, 1, 2);
  ASSERT_EQ(memcard_flush(0), 0);
  alignas(inotify_event) char buf[4096];
  std::set<std::string> names;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len) names.insert(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  // "<card>.tmp.<process>.<count>"
  const std::string prefix = "card1.mcd.tmp." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string count = name.substr(prefix.size());
    EXPECT_FALSE(count.empty());
    EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << name;
  }
  EXPECT_TRUE(temporaries(cards_.path()).empty());
}

TEST_F(Memcard, PublishedFilesBecomeDurableOnceWritesSettle) {
  write_sector(0, 1, 1);
  memcard_flush(0);
  EXPECT_EQ(memcard_sync_pending_count(), 1) << "the card's folder is synchronised later";
  for (int i = 0; i < 29; ++i) memcard_idle_sync_tick();
  EXPECT_EQ(memcard_sync_pending_count(), 1);
  write_sector(1, 1, 1);
  memcard_flush(1);  // a new write restarts the wait
  for (int i = 0; i < 29; ++i) memcard_idle_sync_tick();
  EXPECT_EQ(memcard_sync_pending_count(), 2);
  memcard_idle_sync_tick();
  EXPECT_EQ(memcard_sync_pending_count(), 0);
  write_sector(0, 1, 2);
  memcard_flush_all();
  EXPECT_EQ(memcard_sync_pending_count(), 0) << "flushing everything syncs at once";
}

TEST_F(Memcard, ReplayCardsStandInForTheUsersAndGiveThemBack) {
  write_sector(1, 5, 0x55);  // card 2 left changed
  std::vector<uint8_t> images(2 * kMemcardBytes, 0x77);
  ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 1);
  uint8_t sector[128];
  memcard_read_sector(1, 0, sector);
  EXPECT_EQ(sector[0], 0x77);
  EXPECT_EQ(memcard_rebind_dir((cards_ / "elsewhere").c_str()), -1) << "no rebinding during a replay";
  memcard_replay_end();
  int present = 0, dirty = 1;
  memcard_debug_info(1, nullptr, nullptr, &present, &dirty);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(dirty, 0) << "card 2 was published before the replay";
  memcard_read_sector(1, 5, sector);
  EXPECT_EQ(sector[0], 0x55);
  EXPECT_EQ(static_cast<uint8_t>(read_file(card(2))[5 * 128]), 0x55);
  EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
}

TEST_F(Memcard, TheSummaryCountsUsedDirectoryEntries) {
  std::string image = formatted();
  const uint8_t firsts[4] = {0x51, 0x52, 0x53, 0xA0};
  for (int e = 0; e < 4; ++e) image[(e + 1) * 128] = static_cast<char>(firsts[e]);
  write_file(cards_ / "other.mcd", image);
  MemcardSummary s{};
  ASSERT_EQ(memcard_summary_path((cards_ / "other.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.exists, 1u);
  EXPECT_EQ(s.valid_header, 1u);
  EXPECT_EQ(s.used_entries, 3u);
  EXPECT_EQ(s.total_entries, 15u);
  EXPECT_EQ(s.used[2], 1);
  EXPECT_EQ(s.used[3], 0);
  EXPECT_EQ(s.size, kMemcardBytes);
  ASSERT_EQ(memcard_summary_path((cards_ / "missing.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.exists, 0u);
  EXPECT_EQ(s.total_entries, 15u);
  EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

// The launcher's summary says of a card file what the start says when it
// leaves the slot empty, in the same words, and nothing of a card the start
// inserts.
TEST_F(Memcard, TheSummarySaysWhyAStartLeavesTheSlotEmpty) {
  std::string headered = std::string(3904, '\0') + formatted();
  headered.replace(0, 11, "123-456-STD");
  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"a card behind another format's header", headered, true},
      {"a file too short for a card", formatted().substr(0, 1000), true},
      {"an empty file", std::string(), true},
      {"a raw card", formatted(), false},
      {"an unformatted card with bytes after it", std::string(kMemcardBytes, '\0') + std::string(3904, 'x'), false},
      {"a card with more after it than is kept", formatted() + std::string(kMemcardMaxExtension + 50, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(card(1), c.bytes);
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &s), 0);
    testing::internal::CaptureStderr();
    reload();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), c.refused ? 0 : 1);
    if (c.refused) {
      EXPECT_NE(s.refusal[0], '\0');
      EXPECT_NE(err.find("kestralon: memory card 1 (" + card(1).string() + ") " + s.refusal + "\n"),
                std::string::npos)
          << err;
    } else {
      EXPECT_STREQ(s.refusal, "");
    }
  }
}

TEST_F(Memcard, RebindingMovesOnlyCardsThatHoldAnImage) {
  const std::string card1_before = read_file(card(1));
  ASSERT_EQ(memcard_rebind_path(0, ""), 0);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(read_file(card(1)), card1_before) << "unbinding leaves the file";

  write_file(card(1), "short");  // card 1 bound but absent
  ASSERT_EQ(memcard_rebind_path(0, card(1).c_str()), 0);
  memcard_reload_bound();
  ASSERT_EQ(memcard_is_present(0), 0);
  const fs::path sandbox = cards_ / "netplay";
  ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
  EXPECT_FALSE(fs::exists(sandbox / "card1.mcd")) << "no unformatted image is ever written";
  EXPECT_EQ(read_file(sandbox / "card2.mcd"), read_file(card(2)));
  EXPECT_EQ(fs::status(sandbox / "card2.mcd").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "a card file made by a save is the player's own";
  const char* path = nullptr;
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(fs::path(path), sandbox / "card1.mcd") << "the absent card only takes its new path";
}

TEST_F(Memcard, DuringNetplayImportsLandOnlyInTheMatchFolder) {
  static int active = 1;
  static PsxNetplayLink link = kPsxAbsentNetplayLink;
  link.psx_netplay_active = [] { return active; };
  psx_link_install_netplay(&link);
  const std::string image = formatted();
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  const std::string own = read_file(card(1));
  EXPECT_EQ(memcard_import_raw(0, bytes), -1) << "never over the player's own card";
  const fs::path sandbox = cards_ / "match";
  ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
  write_file(sandbox / "card1.mcd", "old");
  EXPECT_EQ(memcard_import_raw(0, bytes), 0);
  EXPECT_EQ(read_file(sandbox / "card1.mcd"), image);
  ASSERT_EQ(memcard_rebind_path(1, (cards_ / "x" / ".." / "card2.mcd").c_str()), 0);
  EXPECT_EQ(memcard_import_raw(1, bytes), -1) << "a path outside the match folder";
  active = 0;
  EXPECT_EQ(memcard_import_raw(1, bytes), 0) << "outside netplay the bound file takes it";
  EXPECT_EQ(read_file(card(1)), own);
  // A link in the match folder may not lead a peer's card to the player's.
  active = 1;
  fs::remove(sandbox / "card1.mcd");
  fs::create_symlink(card(1), sandbox / "card1.mcd");
  EXPECT_EQ(memcard_import_raw(0, bytes), -1);
  EXPECT_EQ(read_file(card(1)), own);
  active = 0;
}

TEST_F(Memcard, ACodecOwnsTheExtensionBytes) {
  static uint32_t loaded_len = 0;
  MemcardExtensionLoadFn load = [](int slot, const uint8_t*, const uint8_t*, uint32_t len) {
    if (slot == 0) loaded_len = len;
    return 0;
  };
  MemcardExtensionSaveFn save = [](int, const uint8_t*, uint8_t* out, uint32_t) -> int64_t {
    std::memcpy(out, "EXT", 3);
    return 3;
  };
  memcard_set_extension_codec(load, save);
  EXPECT_EQ(memcard_extension_codec_active(), 1);
  write_sector(0, 1, 1);
  EXPECT_EQ(memcard_flush(0), -2) << "loaded before the codec: not written back";
  reload();
  EXPECT_EQ(memcard_flush(0), 0);
  write_sector(0, 1, 1);
  EXPECT_EQ(memcard_flush(0), 0);
  EXPECT_EQ(read_file(card(1)).substr(kMemcardBytes), "EXT");
  reload();
  EXPECT_EQ(loaded_len, 3u);
  EXPECT_EQ(memcard_replay_supported(), 0);
  memcard_set_extension_codec(nullptr, save);
  EXPECT_EQ(memcard_extension_codec_active(), 0);
}

TEST_F(Memcard, SlotAndSectorBoundsAreRefused) {
  uint8_t buf[128] = {};
  EXPECT_EQ(memcard_read_sector(0, 1024, buf), -1);
  EXPECT_EQ(memcard_write_sector(1, 1024, buf), -1);
  EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
  EXPECT_EQ(memcard_flush(-1), -1);
  EXPECT_EQ(memcard_last_flush_result(2), -1);
  EXPECT_EQ(memcard_is_present(5), 0);
  EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes - 2, 100, buf), 2u);
  EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes, 1, buf), 0u);
  EXPECT_EQ(memcard_format_file(""), -1);
  EXPECT_EQ(memcard_format_file((cards_ / "fresh.mcd").c_str()), 0);
  EXPECT_EQ(read_file(cards_ / "fresh.mcd"), formatted());
  // A path is kept whole, however long.
  const std::string long_path = (cards_ / std::string(600, 'a')).string();
  EXPECT_EQ(memcard_rebind_path(0, long_path.c_str()), 0);
  const char* path = nullptr;
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path), long_path);
}

// A card that is a link to a card kept elsewhere is saved there and stays a
// link; a saved card keeps its file's mode; a read-only card is never
// written, and says so, while the game sees its write fail.
TEST_F(Memcard, LinkedReadOnlyAndPrivateCardsKeepWhatTheyAre) {
  listen_to_osd();
  fs::create_directories(cards_ / "kept");
  const fs::path elsewhere = cards_ / "kept" / "shared.mcd";
  write_file(elsewhere, formatted());
  fs::remove(card(1));
  fs::create_symlink(elsewhere, card(1));
  fs::permissions(card(2), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  reload();
  ASSERT_EQ(memcard_is_present(0), 1);
  write_sector(0, 70, 0x61);
  EXPECT_EQ(memcard_flush(0), 0);
  EXPECT_TRUE(fs::is_symlink(card(1))) << "the link stays";
  EXPECT_EQ(static_cast<uint8_t>(read_file(elsewhere)[70 * 128]), 0x61) << "the linked card got the save";
  EXPECT_TRUE(temporaries(cards_ / "kept").empty());
  EXPECT_TRUE(temporaries(cards_.path()).empty());

  write_sector(1, 70, 0x62);
  EXPECT_EQ(memcard_flush(1), 0);
  EXPECT_EQ(fs::status(card(2)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const std::string before = read_file(card(2));
  fs::permissions(card(2), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_sector(1, 71, 0x63);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(1), -2);
  EXPECT_EQ(memcard_flush(1), -2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(card(2)), before);
  EXPECT_EQ(err, "kestralon: memory card 2 (" + card(2).string() + ") is read-only; the save was not written\n")
      << "said once, not at every save";
  EXPECT_EQ(g_osd, std::vector<std::string>{"Memory card 2 is read-only: save not written"});
  EXPECT_EQ(memcard_last_flush_result(1), -2);
  fs::permissions(card(2), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(memcard_flush(1), 0) << "the change is kept until it can be saved";
  EXPECT_EQ(static_cast<uint8_t>(read_file(card(2))[71 * 128]), 0x63);
  input_host_link_install(nullptr);
}

TEST_F(Memcard, CardFilesOfTheWrongSizeAreNamed) {
  listen_to_osd();
  write_file(card(1), formatted().substr(0, 1000));
  std::string long_card = formatted() + std::string(kMemcardMaxExtension + 50, 'x');
  write_file(card(2), long_card);
  testing::internal::CaptureStderr();
  reload();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_NE(err.find("kestralon: memory card 1 (" + card(1).string() +
                     ") is 1000 bytes, not a card image of 131072; the slot stays empty\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: memory card 2 (" + card(2).string() + ") is 262194 bytes, more than a card image"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_osd, (std::vector<std::string>{"Memory card 1: wrong file size, no card inserted",
                                             "Memory card 2: wrong file size, saves are refused"}));
  write_sector(1, 80, 0x64);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(1), -2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the save was not written"), std::string::npos) << err;
  EXPECT_EQ(read_file(card(2)), long_card) << "nothing in it is lost";
  input_host_link_install(nullptr);
}

// A card folder of 600 characters: the cards are made and saved inside it,
// never in a folder cut from its first characters.
TEST_F(Memcard, ALongCardFolderIsUsedWhole) {
  fs::path folder = cards_.path();
  while (folder.string().size() < 600) folder /= std::string(40, 'd');
  const std::string cut = folder.string().substr(0, 511);
  memcard_init_slots(folder.c_str(), nullptr);
  ASSERT_EQ(memcard_is_present(0), 1);
  write_sector(0, 90, 0x65);
  ASSERT_EQ(memcard_flush(0), 0);
  EXPECT_EQ(static_cast<uint8_t>(read_file(folder / "card1.mcd")[90 * 128]), 0x65);
  EXPECT_FALSE(fs::exists(cut + "/card1.mcd"));
  EXPECT_FALSE(fs::exists(fs::path(cut).parent_path() / "card1.mcd"));
}

// A publish killed between its write and its rename leaves the old card
// whole; the temporary it leaves is removed when the cards are next bound.
TEST_F(Memcard, APublishKilledBeforeItsRenameLeavesTheCardAndTheNextStartTidies) {
  const std::string before = read_file(card(1));
  ASSERT_TRUE(test_files::killed_before_publish([&] {
    write_sector(0, 100, 0x66);
    memcard_flush(0);
  }));
  EXPECT_EQ(read_file(card(1)), before);
  ASSERT_EQ(temporaries(cards_.path()).size(), 1u);
  // An earlier build's temporary of a process that is gone goes too.
  write_file(cards_ / ("card2.mcd.tmp." + std::to_string(test_files::gone_pid()) + ".3"), "old");
  reload();
  EXPECT_TRUE(temporaries(cards_.path()).empty());
  EXPECT_EQ(read_file(card(1)), before);
}

std::string bound_path(int slot) {
  const char* path = nullptr;
  memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
  return path ? path : "";
}

int dirty(int slot) {
  int d = -1;
  memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
  return d;
}

using test_env::ScopedEnv;

// A save on a full disk: the player is told (once, not at every save), the
// card file stays as it was, the save is kept and tried again until there
// is room, and what is still unsaved at the end is written to another file
// that is named.
TEST_F(Memcard, ASaveOnAFullDiskIsToldKeptTriedAgainAndKeptElsewhereAtTheEnd) {
  listen_to_osd();
  test_files::FullDisk disk(cards_ / "full");
  const fs::path file = disk.folder() / "card1.mcd";
  memcard_init_slots(disk.folder().c_str(), nullptr);
  ASSERT_EQ(memcard_is_present(0), 1);
  const std::string before = read_file(file);
  ASSERT_EQ(before, formatted());
  disk.fill();

  write_sector(0, 5, 0x55);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(0), -1);
  write_sector(0, 6, 0x56);
  EXPECT_EQ(memcard_flush(0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: memory card 1 (" + file.string() +
                     ") could not be saved: No space left on device; the save is kept and tried again\n")
      << "said once, not at every save";
  EXPECT_EQ(g_osd, std::vector<std::string>{"Memory card 1: disk full, save not written"});
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(dirty(0), 1);
  EXPECT_EQ(memcard_last_flush_result(0), -1);
  EXPECT_TRUE(temporaries(disk.folder()).empty());

  // Tried again every couple of seconds without a word while the disk is
  // full; once there is room, the kept save reaches the file and the player
  // hears of it.
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 240; ++frame) memcard_idle_sync_tick();
  EXPECT_EQ(read_file(file), before);
  disk.make_room();
  for (int frame = 0; frame < 120; ++frame) memcard_idle_sync_tick();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: memory card 1 (" + file.string() + ") saved: the kept save reached the file\n");
  EXPECT_EQ(g_osd.back(), "Memory card 1 saved");
  EXPECT_EQ(dirty(0), 0);
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  EXPECT_EQ(static_cast<uint8_t>(read_file(file)[5 * 128]), 0x55);
  EXPECT_EQ(static_cast<uint8_t>(read_file(file)[6 * 128]), 0x56);

  // Full again at the end of the run: the unsaved card is written whole to
  // the temporary folder and named there.
  disk.fill();
  write_sector(0, 7, 0x57);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(0), -1);
  const fs::path elsewhere = cards_ / "elsewhere";
  fs::create_directories(elsewhere);
  {
    ScopedEnv tmp("TMPDIR", elsewhere.string());
    EXPECT_EQ(memcard_keep_unsaved(), 1);
    EXPECT_EQ(memcard_keep_unsaved(), 1) << "still unsaved, and kept in the same file";
  }
  err = testing::internal::GetCapturedStderr();
  std::vector<fs::path> kept_files;
  for (const auto& e : fs::directory_iterator(elsewhere)) kept_files.push_back(e.path());
  ASSERT_EQ(kept_files.size(), 1u);
  const fs::path kept = kept_files[0];
  const std::string name = kept.filename().string(), pid = "-" + std::to_string(::getpid()) + ".mcd";
  EXPECT_EQ(name.rfind("kestralon-unsaved-card1-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - pid.size()), pid) << "named after the time and the process: " << name;
  const std::string named = "kestralon: memory card 1 (" + file.string() +
                            ") was not saved (No space left on device); its unsaved contents are kept in " +
                            kept.string() + ": copy that file over the card to keep them\n";
  EXPECT_NE(err.find(named), std::string::npos) << err;
  EXPECT_EQ(err.find(named), err.rfind(named)) << "named once, however often the end of the run asks: " << err;
  EXPECT_EQ(g_osd.back(), "Memory card 1 not saved: kept in " + kept.string());
  EXPECT_EQ(std::count(g_osd.begin(), g_osd.end(), g_osd.back()), 1) << "shown once";
  std::string image(kMemcardBytes, '\0');
  ASSERT_EQ(memcard_export_raw(0, reinterpret_cast<uint8_t*>(image.data())), 0);
  EXPECT_EQ(read_file(kept), image) << "the whole unsaved card";
  EXPECT_EQ(static_cast<uint8_t>(read_file(kept)[7 * 128]), 0x57);
  EXPECT_EQ(read_file(file).substr(7 * 128, 1), before.substr(7 * 128, 1)) << "the card file as it was";
  EXPECT_EQ(dirty(0), 1) << "the card still holds the change";
  disk.make_room();
  EXPECT_EQ(memcard_keep_unsaved(), 0) << "tried once more first";
  EXPECT_EQ(static_cast<uint8_t>(read_file(file)[7 * 128]), 0x57);
  memcard_rebind_path(0, nullptr);
  input_host_link_install(nullptr);
}

// A disk that takes a save's bytes into its cache and then cannot store
// them reports it only when the file is synchronised. The card file must
// not have been replaced by then: a save that did not reach the disk is a
// failed save, kept and tried again, and the card file stays whole.
TEST_F(Memcard, ASaveTheDiskCannotStoreNeverReplacesTheCard) {
  listen_to_osd();
  test_files::FullDisk disk(cards_ / "failing", test_files::FullDisk::shim_only);
  const fs::path file = disk.folder() / "card1.mcd";
  memcard_init_slots(disk.folder().c_str(), nullptr);
  const std::string before = read_file(file);
  disk.fail_syncs(true);
  write_sector(0, 5, 0x55);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(0), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: memory card 1 (" + file.string() +
                     ") could not be saved: Input/output error; the save is kept and tried again\n");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(dirty(0), 1);
  EXPECT_TRUE(temporaries(disk.folder()).empty());
  disk.fail_syncs(false);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 120; ++frame) memcard_idle_sync_tick();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(static_cast<uint8_t>(read_file(file)[5 * 128]), 0x55) << "tried again and saved";
  memcard_rebind_path(0, nullptr);
  input_host_link_install(nullptr);
}

// A card file that another program has bound is not bound a second time,
// nor is one file for both slots: each would rewrite the whole image from
// its own copy. The slot stays empty, the file as it was, and the player is
// told why.
TEST_F(Memcard, ACardFileInUseIsRefusedWithTheReason) {
  listen_to_osd();
  const fs::path shared = cards_ / "shared.mcd";
  write_file(shared, formatted());
  // Another program holds the card file (its lock, as a program that bound
  // the card holds it).
  psx::LockFileResult other = psx::take_lock_file((cards_ / ".shared.mcd.lock").string());
  ASSERT_EQ(other.state, psx::LockFileState::taken);
  fs::create_symlink(shared, cards_ / "link.mcd");
  const std::string p1 = shared.string(), p2 = (cards_ / "link.mcd").string();
  const MemcardSlotPaths binds{{{p1.c_str(), 1}, {p2.c_str(), 1}}};
  testing::internal::CaptureStderr();
  memcard_init_slots(cards_.path().c_str(), &binds);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(err, "kestralon: memory card 1 (" + p1 + ") is in use by another Kestralon (process " + pid +
                     "); the slot stays empty so that neither overwrites the other's saves\n"
                     "kestralon: memory card 2 (" + p2 + ") is in use by another Kestralon (process " + pid +
                     "); the slot stays empty so that neither overwrites the other's saves\n")
      << "a link to the card is the card";
  EXPECT_EQ(g_osd, (std::vector<std::string>{"Memory card 1 is in use by another program: no card inserted",
                                             "Memory card 2 is in use by another program: no card inserted"}));
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(bound_path(0), "");
  uint8_t data[128];
  std::memset(data, 0x77, sizeof data);
  EXPECT_EQ(memcard_write_sector(0, 9, data), -1);
  memcard_flush_all();
  EXPECT_EQ(memcard_rebind_path(0, p1.c_str()), -1) << "a rebinding is refused too";
  EXPECT_EQ(read_file(shared), formatted());

  // Once the other program lets go, the card binds. The same file for both
  // slots: the second is refused.
  ::close(other.fd);
  g_osd.clear();
  testing::internal::CaptureStderr();
  memcard_init_slots(cards_.path().c_str(), &binds);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(bound_path(0), p1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(err, "kestralon: memory card 2 (" + p2 + ") is the same file as memory card 1 (" + p1 +
                     "); the slot stays empty so that one card's saves do not overwrite the other's\n");
  EXPECT_EQ(g_osd, std::vector<std::string>{"Memory card 2 is the same file as card 1: no card inserted"});
  // A second program now finds it held, by this one.
  psx::LockFileResult second = psx::take_lock_file((cards_ / ".shared.mcd.lock").string());
  EXPECT_EQ(second.state, psx::LockFileState::held_elsewhere);
  EXPECT_EQ(second.holder, ::getpid());
  // Bound elsewhere, the card lets go of its old file.
  EXPECT_EQ(memcard_rebind_path(0, card(1).c_str()), 0);
  second = psx::take_lock_file((cards_ / ".shared.mcd.lock").string());
  EXPECT_EQ(second.state, psx::LockFileState::taken);
  if (second.fd >= 0) ::close(second.fd);
  input_host_link_install(nullptr);
}

// A card image with another format's header in front of it (3,904 bytes
// before the card, 134,976 bytes in all) is not a raw card: bound as one, a
// game would see a card without its "MC" frame and offer to format it over
// the card inside. It is refused with the reason and never written.
TEST_F(Memcard, ACardImageWithAHeaderInFrontIsRefused) {
  listen_to_osd();
  std::string card_inside = formatted();
  card_inside[8192] = 0x51;  // a save in block 1
  std::string header(3904, '\0');
  header.replace(0, 11, "123-456-STD");
  const std::string headered = header + card_inside;
  ASSERT_EQ(headered.size(), 134976u);
  write_file(card(1), headered);
  // Not every file with bytes after a card is another format: an unformatted
  // card with extension bytes stays a card.
  const std::string blank_with_extension = std::string(kMemcardBytes, '\0') + std::string(3904, 'x');
  write_file(card(2), blank_with_extension);
  testing::internal::CaptureStderr();
  reload();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: memory card 1 (" + card(1).string() +
                     ") is 134976 bytes: a card image with 3904 bytes of another card format's header in front of "
                     "it, not a raw card; the slot stays empty so that the card inside is not overwritten (a raw "
                     "card image of 131072 bytes made from it can be used)\n");
  EXPECT_EQ(g_osd, std::vector<std::string>{"Memory card 1: not a raw card image, no card inserted"});
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 1);
  uint8_t data[128] = {};
  EXPECT_EQ(memcard_write_sector(0, 0, data), -1) << "nothing can format it";
  memcard_flush_all();
  memcard_reload_bound();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(read_file(card(1)), headered);
  input_host_link_install(nullptr);
}

}  // namespace
