/*
 * Records the first player's input frame by frame and plays it back, one replay at a time, with
 * s_state saying which of the two runs. replay_session_boundary drives both: while recording it
 * stores the input given to it and passes it on, while playing it hands out the stored input
 * instead. A recording is built up in s_rec, then written, read back and published by
 * write_recording_impl. A playback is checked and armed by play_file, compared with the recorded
 * state digests on the way and with the END checkpoint at its finish, and summed up by
 * write_verdict. The machine is reached through g_replay_host_link, and the shared state has no
 * lock here.
 */
#include "state/replay_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "state/replay_host.h"

// 0xFFFF is the word with no button down (play_boundary reads it as neutral), and 0x80 is a
// centred stick axis.
uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
bool g_replay_scripted_record = false;

namespace {

// Room for the digests of frames 0, 60, 120 and so on up to 16667 * 60 = 1000020; past the cap a
// recording goes on without further digests.
constexpr uint32_t kMaxDigests = 16668;
constexpr uint32_t kDigestEvery = 60;
// Applies to recordings from power-on; one that starts from an anchor gets no partial copies.
constexpr uint32_t kPartialEvery = 1800;
// Counts the terminating zero, so the longest path that fits has 1023 bytes.
constexpr std::size_t kPathMax = 1024;
constexpr std::size_t kRamBytes = kRouteRamDigestBytes;

// The input of one frame. The axes stand in the file's order, which swaps the two bytes of each
// stick pair compared with the sticks arrays the callers pass.
struct RecWord {
  uint16_t buttons;
  uint8_t axis[4];
};
static_assert(sizeof(RecWord) == 6, "one recorded frame is six bytes");

// Indexed by the result value, so the order must follow the result constants; write_verdict falls
// back to entry 0 for a value above kReplayFailed.
const char* const kVerdictNames[] = {"incomplete", "in_sync", "diverged", "stopped_by_input", "failed"};

uint32_t s_state = kReplayIdle;
uint32_t s_result = kReplayIncomplete;
// Empty means that no verdict is wanted, and write_verdict then returns at once.
char s_verdict_path[kPathMax];

// ---- Recording ----
struct Recording {
  InputRouteDescription meta;
  char target[kPathMax];
  // Counted from 0, or -1 for a recording to a named file; the messages show slot + 1.
  int slot;
  bool power_on;
  // A request only: it is acted on at a boundary, so that the last frame, cycle and RAM belong
  // together.
  bool stop_requested;
  // Allocated for kReplayMaxFrames entries at the start; the first `frames` of them are filled.
  RecWord* words;
  uint32_t frames;
  // Runs of equal input so far. Playback holds at most kReplayStepCapacity of them, so the
  // recording has to stop before it would need more.
  uint32_t steps;
  ReplayDigestEntry* digests;
  uint32_t digest_count;
  // The boundary at which last_cycle and last_ram were taken, and the number of records the file
  // gets. Between boundaries it is one behind `frames`: after boundaries 0, 1 and 2 three inputs
  // are stored, but the snapshot is that of frame 2, so two records would be written.
  uint32_t last_frame;
  uint64_t last_cycle;
  uint8_t* last_ram;
  // The machine state the recording starts from, taken over from the host and freed with the
  // recording; null for a recording from power-on.
  uint8_t* anchor;
  std::size_t anchor_size;
  uint32_t* thumb;
  bool have_thumb;
  char settings[4097];
  char product[1025];
  uint8_t* cards;  // card 1 then card 2
  // Bit 0 is card 1 and bit 1 is card 2; the image of a card whose bit is clear is not written to
  // the file.
  uint32_t card_mask;
  std::time_t start_time;
};
// Owned here, and set while a recording is armed or running.
Recording* s_rec = nullptr;

// ---- Playback ----
struct Playback {
  char path[kPathMax];
  ReplayStep* steps;
  uint32_t step_count;
  uint32_t step_index;
  // Frames still to be played from the current step; a step is one input held for `count` frames.
  uint32_t step_left;
  uint32_t frame;
  uint32_t total;
  ReplayDigestEntry* digests;
  uint32_t digest_count;
  uint32_t next_digest;
  // The file's last checkpoint, copied because the array it was read into is gone once play_file
  // returns.
  InputRouteCheckpoint end;
  bool diverged;
  uint32_t first_divergence;
  // The parts that differed at the first divergence: 1 core, 2 av, 4 aux, 8 ext. Later differences
  // are not added.
  uint32_t parts;
  uint32_t digests_checked;
  bool end_reached;
  uint64_t end_cycle;
  uint64_t recorded_end_cycle;
  uint32_t differing_pages;
  // These two flags tell restore_after_playback what has to be undone, so each is set only after
  // the change was made.
  bool settings_switched;
  bool cards_installed;
  // Set once the player's pad has been seen at rest; before that, input does not stop the
  // playback.
  bool takeover_armed;
  bool power_on;
  // Set only when both build pins are equal and both platforms are known but differ.
  bool cross_platform;
  char recorded_pin[128], player_pin[128];
  char recorded_exe[65], player_exe[65];
  char recorded_platform[24], player_platform[24];
  char recorded_codegen[16], player_codegen[16];
};
// The figures the verdict reports live on between playbacks.
Playback s_play{};
bool s_play_data = false;

void osd(const char* text, int ms) { g_replay_host_link->replay_host_osd(text, ms); }

// Also right for a half-built recording: the struct comes zeroed from calloc, so a buffer not yet
// allocated is null, which free accepts.
void free_recording() {
  if (!s_rec) return;
  std::free(s_rec->words);
  std::free(s_rec->digests);
  std::free(s_rec->last_ram);
  std::free(s_rec->anchor);
  std::free(s_rec->thumb);
  std::free(s_rec->cards);
  std::free(s_rec);
  s_rec = nullptr;
}

// Releases the arrays but keeps the figures, which the verdict and the public getters still read.
// The counts keep their values too, so play_boundary must not run again until play_file has filled
// s_play anew.
void free_playback() {
  std::free(s_play.steps);
  std::free(s_play.digests);
  s_play.steps = nullptr;
  s_play.digests = nullptr;
  s_play_data = false;
}

// ---- Small text helpers ----

void copy_text(char* out, std::size_t capacity, const char* text) {
  // Cuts text that is too long, treats null as empty, and writes nothing at all when the capacity
  // is 0.
  if (capacity) std::snprintf(out, capacity, "%s", text ? text : "");
}

// Appends text as a quoted JSON string; null gives "". Bytes from 0x80 up pass unchanged, so UTF-8
// in a path survives.
void json_string(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text ? text : ""; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The value of the first line of `text` that starts with key and "=".
std::string line_value(const char* text, const char* key) {
  const std::size_t key_len = std::strlen(key);
  for (const char* line = text; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const std::size_t len = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    // The '=' must follow the key directly, so a key does not match a longer key that begins with
    // it. A line "codegen=" gives an empty value, which callers cannot tell from a missing line;
    // both mean unknown.
    if (len > key_len && std::strncmp(line, key, key_len) == 0 && line[key_len] == '=')
      return std::string(line + key_len + 1, len - key_len - 1);
    line = end ? end + 1 : nullptr;
  }
  return {};
}

// Compares without regard to letter case, for CRC digits and BIOS stems; two empty strings count
// as equal.
bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Turns the bit mask into names: 5 has bits 0 and 2 set and gives "core,aux"; 0 gives an empty
// text.
void parts_text(uint32_t parts, char* out, std::size_t capacity) {
  static const char* const names[] = {"core", "av", "aux", "ext"};
  std::string text;
  for (int i = 0; i < 4; ++i)
    if (parts & (1u << i)) {
      if (!text.empty()) text += ',';
      text += names[i];
    }
  copy_text(out, capacity, text.c_str());
}

// ---- Verdict ----

void write_verdict(uint32_t result, const char* reason) {
  if (!s_verdict_path[0]) return;
  const Playback& p = s_play;
  std::string j = "{\n";
  const auto key = [&j](const char* name) {
    j += "  \"";
    j += name;
    j += "\": ";
  };
  // Each member ends with a comma except the one passed as last, so "reason" has to stay the final
  // member or the JSON breaks.
  const auto line_end = [&j](bool last = false) { j += last ? "\n" : ",\n"; };
  const auto number = [&](const char* name, unsigned long long v) {
    key(name);
    j += std::to_string(v);
    line_end();
  };
  const auto text = [&](const char* name, const char* v, bool last = false) {
    key(name);
    json_string(j, v);
    line_end(last);
  };
  text("schema", "kestralon-replay-verdict/1");
  text("result", kVerdictNames[result <= kReplayFailed ? result : 0]);
  number("frames_played", p.frame);
  number("frames_total", p.total);
  key("first_divergence_frame");
  // Null rather than 0, because a divergence at frame 0 is a real value.
  j += p.diverged ? std::to_string(p.first_divergence) : "null";
  line_end();
  key("divergence_parts");
  if (p.diverged) {
    char parts[32];
    parts_text(p.parts, parts, sizeof parts);
    json_string(j, parts);
  } else {
    j += "null";
  }
  line_end();
  number("digests_checked", p.digests_checked);
  // These members are left out unless playback reached its last frame, so a reader must not expect
  // them in a refused or stopped run.
  if (p.end_reached) {
    number("end_cycle", p.end_cycle);
    number("recorded_end_cycle", p.recorded_end_cycle);
    number("differing_ram_pages", p.differing_pages);
  }
  // From here the build facts come from s_play; they are empty texts when playback was refused
  // before play_file filled them in.
  text("recorded_build", p.recorded_pin);
  text("player_build", p.player_pin);
  text("recorded_exe_sha256", p.recorded_exe);
  text("player_exe_sha256", p.player_exe);
  text("recorded_platform", p.recorded_platform);
  text("player_platform", p.player_platform);
  text("recorded_codegen", p.recorded_codegen);
  text("player_codegen", p.player_codegen);
  key("cross_platform");
  j += p.cross_platform ? "true" : "false";
  line_end();
  key("power_on");
  j += p.power_on ? "true" : "false";
  line_end();
  text("replay", p.path);
  text("reason", reason ? reason : "", true);
  j += "}\n";
  // The verdict is read by scripts that run while the program ends; it is
  // replaced whole or not at all, and a verdict that could not be written
  // is said so (a script would otherwise read an older one, or none).
  std::string why;
  if (!psx::atomic_write_file(s_verdict_path, j, &why)) {
    std::fprintf(stderr, "replay: verdict not written to %s: %s\n", s_verdict_path, why.c_str());
    std::fflush(stderr);
  }
}

// ---- Recording ----

// Whether anything (a file, a folder, a link, even a dangling one) has the
// name.
bool name_taken(const char* path) {
  // lstat looks at the name itself, where stat would follow a dangling link and report that
  // nothing is there.
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

// Writes the bytes out one at a time, so the file is the same whatever the byte order of the
// machine: 0x01020304 becomes 04 03 02 01.
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, static_cast<uint32_t>(v));
  put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Lays out a checkpoint: frame at 0, reserved at 4, cycle at 8, the RAM's SHA-256 at 16 to 47,
// then eight bytes for each page hash from 48. `out` must hold 48 + 8 * kRoutePageCount bytes.
void checkpoint_bytes(const InputRouteCheckpoint& c, uint8_t* out) {
  put_le32(out, c.frame);
  put_le32(out + 4, c.reserved);
  put_le64(out + 8, c.cycle);
  std::memcpy(out + 16, c.ram_sha256, 32);
  for (uint32_t i = 0; i < kRoutePageCount; ++i) put_le64(out + 48 + 8 * i, c.page_hash[i]);
}

// The replay's display name: the game title cut to fit, then
// " · m:ss · YYYY-MM-DD HH:MM".
std::string recording_name(const Recording& r) {
  // A rate below 1 would divide by zero or give nonsense, so 60 stands in. At 60 a recording of
  // 7380 frames is 123 seconds, shown as 2:03.
  int rate = g_replay_host_link->replay_host_frame_rate();
  if (rate < 1) rate = 60;
  const uint32_t seconds = r.last_frame / static_cast<uint32_t>(rate);
  char when[32] = "";
  std::tm local{};
  if (localtime_r(&r.start_time, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  char suffix[96];
  // C2 B7 is the middle dot in UTF-8, so each dot takes two of the name's bytes.
  std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, when);
  std::string title = g_replay_host_link->replay_host_game_title() ? g_replay_host_link->replay_host_game_title() : "";
  if (title.empty()) title = "Replay";
  // The limit of 96 counts bytes, not characters. A suffix with "2:03" and the 16-character time
  // takes 28 bytes, which leaves 68 for the title.
  const std::size_t room = 96 > std::strlen(suffix) ? 96 - std::strlen(suffix) : 0;
  if (title.size() > room) {
    // The cut moves back while it points at a UTF-8 continuation byte, so no character is split.
    // With room for 68 and a three-byte character starting at byte 67, byte 68 is a continuation,
    // and the cut drops to 67 and loses the whole character.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
  }
  std::string name = title + suffix;
  if (name.size() > 96) name.resize(96);
  return name;
}

// An entry waiting to be written. The payload is borrowed, so whatever it points to must stay in
// place until write_recording_to has returned.
struct EntryPlan {
  uint32_t tag;
  const void* payload;
  uint32_t length;
};

// Writes header, entries and frame records in that order. Returns null, or the name of the step
// that failed; closing and removing the file is left to the caller.
const char* write_recording_to(std::FILE* f, const Recording& r, const std::vector<EntryPlan>& entries,
                               uint64_t extension) {
  uint8_t h[kRouteHeaderBytes] = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
  put_le32(h + 8, 3);
  put_le32(h + 12, kReplayRecordBytes);
  put_le32(h + 16, r.last_frame);
  put_le32(h + 20, 0);
  // The size fits the field because the caller has refused anything above kRouteMaxExtension.
  put_le32(h + 24, static_cast<uint32_t>(extension));
  if (std::fwrite(h, 1, sizeof h, f) != sizeof h) return "write header";
  for (const EntryPlan& e : entries) {
    if (input_route_v3_put_entry(f, e.tag, e.payload, e.length)) continue;
    switch (e.tag) {
      case kTagPin:
      case kTagDiscSerial:
      case kTagBios:
      case kTagBootMode:
      case kTagDiscDigest: return "write identity";
      case kTagReplayAnchor: return "write replay anchor";
      case kTagReplayPowerOn: return "write replay power-on";
      case kTagReplayCards: return "write replay cards";
      case kTagReplayProduct: return "write replay product";
      case kTagReplaySettings: return "write replay settings";
      case kTagReplayDigests: return "write replay digests";
      case kTagReplayThumbnail: return "write replay thumbnail";
      case kTagReplayName: return "write replay name";
      case kTagMarker: return "write marker";
      default: return "write checkpoint";
    }
  }
  // One record: the frame number from 1 in bytes 0 to 3, buttons in 4 and 5, the four axes in 6 to
  // 9, and two zero bytes.
  uint8_t rec[kReplayRecordBytes];
  // Runs to last_frame, not to `frames`: an input stored after the last snapshot has no matching
  // end state and is left out.
  for (uint32_t i = 0; i < r.last_frame; ++i) {
    put_le32(rec, i + 1);
    rec[4] = static_cast<uint8_t>(r.words[i].buttons);
    rec[5] = static_cast<uint8_t>(r.words[i].buttons >> 8);
    std::memcpy(rec + 6, r.words[i].axis, 4);
    rec[10] = 0;
    rec[11] = 0;
    if (std::fwrite(rec, 1, sizeof rec, f) != sizeof rec) return "write record";
  }
  // Pushes out the buffered bytes, so that a full disk shows up here and not after the file has
  // been taken as written.
  if (std::fflush(f) != 0 || std::ferror(f)) return "write error";
  return nullptr;
}

// Returns null when the replay stands under `path`, else the reason. The recording itself is not
// changed, so this can also take a copy while recording goes on.
const char* write_recording_impl(const Recording& r, const char* path, bool replace) {
  // 1. The END checkpoint, the description, the digests payload.
  auto end = std::make_unique<InputRouteCheckpoint>();
  // Frame, cycle and RAM were saved at the same boundary, which is what lets playback compare all
  // three at its end.
  input_route_checkpoint_fill(end.get(), r.last_frame, r.last_cycle, r.last_ram);
  const InputRouteMarker marker{r.last_frame, kMarkerEnd};
  std::vector<uint8_t> digests;
  // The payload is a count and then 20 bytes for each digest, so three digests take 4 + 60 = 64
  // bytes. Without digests the vector stays empty and the entry is left out.
  if (r.digest_count) {
    digests.resize(4 + 20ull * r.digest_count);
    put_le32(digests.data(), r.digest_count);
    for (uint32_t i = 0; i < r.digest_count; ++i) {
      const ReplayDigestEntry& d = r.digests[i];
      uint8_t* p = digests.data() + 4 + 20 * i;
      put_le32(p, d.frame);
      put_le32(p + 4, d.core);
      put_le32(p + 8, d.av);
      put_le32(p + 12, d.aux);
      put_le32(p + 16, d.ext);
    }
  }
  // 2. The file: written under a temporary name beside the target, made
  // durable and read back, and only then given its name (never over a file
  // that is there unless `replace`), so a run killed while writing leaves no
  // truncated replay under the name.
  if (!replace && name_taken(path)) return "the file already exists or cannot be created";
  // The test above only saves work; publish_temp gets the same `replace` flag and can still answer
  // "exists" for a file that has turned up since.
  std::string tmp;
  const int fd = psx::create_temp_beside(path, &tmp, nullptr);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    // When fdopen fails it has not taken the descriptor over, so it is closed here and the
    // temporary file removed.
    if (fd >= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
    }
    return "the file already exists or cannot be created";
  }
  // Each early return while f is open goes through this, or the stream and the temporary file
  // would be left behind. It must not be used once fclose has been called on f.
  const auto fail = [&](const char* why) {
    std::fclose(f);
    ::unlink(tmp.c_str());
    return why;
  };
  // 3-4. Name and thumbnail.
  const std::string name = recording_name(r);
  std::vector<uint8_t> thumb;
  // Width and height as 16-bit values, then four bytes for each pixel. A recording from power-on
  // has no picture.
  if (!r.power_on && r.have_thumb && r.thumb) {
    thumb.resize(4 + 4ull * kReplayThumbWidth * kReplayThumbHeight);
    thumb[0] = static_cast<uint8_t>(kReplayThumbWidth);
    thumb[1] = static_cast<uint8_t>(kReplayThumbWidth >> 8);
    thumb[2] = static_cast<uint8_t>(kReplayThumbHeight);
    thumb[3] = static_cast<uint8_t>(kReplayThumbHeight >> 8);
    for (uint32_t i = 0; i < kReplayThumbWidth * kReplayThumbHeight; ++i) put_le32(&thumb[4 + 4 * i], r.thumb[i]);
  }
  // 5. Checks.
  if (r.last_frame < 1 || r.last_frame > kReplayMaxFrames) return fail("frame count");
  if (!r.words) return fail("record layout");
  if (r.anchor && r.power_on) return fail("replay anchor and power-on");
  if (r.power_on && (r.card_mask > 3 || !r.cards)) return fail("replay cards");
  const std::size_t product_len = std::strlen(r.product);
  if (product_len > 1024) return fail("replay product length");
  // Line feeds and printable ASCII only; a single tab or carriage return in the product text
  // refuses the whole file.
  for (std::size_t i = 0; i < product_len; ++i) {
    const auto c = static_cast<uint8_t>(r.product[i]);
    if (c != 0x0A && (c < 0x20 || c > 0x7E)) return fail("replay product byte");
  }
  // Checked as unsigned bytes, so UTF-8 passes, while a control character in the game title makes
  // the save fail.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return fail("replay name");
  // 6. Entries in their order.
  std::vector<EntryPlan> entries;
  const InputRouteDescription& m = r.meta;
  entries.push_back({kTagPin, m.pin, static_cast<uint32_t>(std::strlen(m.pin))});
  entries.push_back({kTagDiscSerial, m.disc_serial, static_cast<uint32_t>(std::strlen(m.disc_serial))});
  entries.push_back({kTagBios, m.bios, static_cast<uint32_t>(std::strlen(m.bios))});
  entries.push_back({kTagBootMode, m.boot_mode, static_cast<uint32_t>(std::strlen(m.boot_mode))});
  // 36 bytes: the digest's kind, three zero bytes, then the 32 bytes of the digest.
  uint8_t disc_digest[36] = {m.disc_digest_kind};
  std::memcpy(disc_digest + 4, m.disc_digest, 32);
  entries.push_back({kTagDiscDigest, disc_digest, 36});
  if (r.anchor) entries.push_back({kTagReplayAnchor, r.anchor, static_cast<uint32_t>(r.anchor_size)});
  // Declared outside the `if`, like `cards`, because the entries still point to them when the file
  // is written.
  uint8_t power_on[4] = {0, 0, 0, 0};
  std::vector<uint8_t> cards;
  if (r.power_on) {
    entries.push_back({kTagReplayPowerOn, power_on, 4});
    // The mask comes first and then only the images of the cards it names: with mask 2, card 2's
    // image follows the mask directly. play_file walks the bits in the same order.
    cards.resize(4);
    put_le32(cards.data(), r.card_mask);
    for (int c = 0; c < 2; ++c)
      if (r.card_mask & (1u << c))
        cards.insert(cards.end(), r.cards + c * kReplayCardBytes, r.cards + (c + 1) * kReplayCardBytes);
    entries.push_back({kTagReplayCards, cards.data(), static_cast<uint32_t>(cards.size())});
  }
  if (product_len) entries.push_back({kTagReplayProduct, r.product, static_cast<uint32_t>(product_len)});
  const std::size_t settings_len = std::strlen(r.settings);
  if (settings_len) entries.push_back({kTagReplaySettings, r.settings, static_cast<uint32_t>(settings_len)});
  if (!digests.empty()) entries.push_back({kTagReplayDigests, digests.data(), static_cast<uint32_t>(digests.size())});
  if (!thumb.empty()) entries.push_back({kTagReplayThumbnail, thumb.data(), static_cast<uint32_t>(thumb.size())});
  entries.push_back({kTagReplayName, name.data(), static_cast<uint32_t>(name.size())});
  uint8_t marker_bytes[8] = {};
  put_le32(marker_bytes, marker.frame);
  marker_bytes[4] = static_cast<uint8_t>(marker.kind);
  entries.push_back({kTagMarker, marker_bytes, 8});
  std::vector<uint8_t> end_bytes(kRouteCheckpointBytes);
  checkpoint_bytes(*end, end_bytes.data());
  entries.push_back({kTagCheckpoint, end_bytes.data(), kRouteCheckpointBytes});
  // Each entry costs 8 bytes and its payload rounded up to a multiple of 4, so a payload of 5
  // counts 8 + 8 = 16. The sum goes into the header before the entries and must agree with what
  // input_route_v3_put_entry writes.
  uint64_t extension = 0;
  for (const EntryPlan& e : entries) extension += 8 + ((static_cast<uint64_t>(e.length) + 3) & ~3ull);
  if (extension > kRouteMaxExtension) return fail("extension size");
  if (const char* why = write_recording_to(f, r, entries, extension)) return fail(why);
  // The data has to be on the disk before the file gets its name, or a power cut could leave the
  // name on an incomplete file.
  if (::fsync(::fileno(f)) != 0) return fail("write error");
  // Even a failed fclose ends the stream, so `fail` with its second fclose cannot be used here.
  if (std::fclose(f) != 0) {
    ::unlink(tmp.c_str());
    return "close error";
  }
  // 7. Read it back.
  std::string open_error;
  // The same reader that playback uses goes over the finished file, so one it would refuse does
  // not get the name.
  std::FILE* back = replay_file_open(tmp.c_str(), &open_error);
  auto meta = std::make_unique<InputRouteDescription>();
  auto extras = std::make_unique<ReplayExtras>();
  std::unique_ptr<ReplayStep[]> steps(new (std::nothrow) ReplayStep[kReplayStepCapacity]);
  std::unique_ptr<InputRouteMarker[]> markers(new (std::nothrow) InputRouteMarker[kRouteMarkerCapacity]);
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new (std::nothrow) InputRouteCheckpoint[kRouteCheckpointCapacity]);
  if (!back || !steps || !markers || !checkpoints) {
    if (back) std::fclose(back);
    ::unlink(tmp.c_str());
    return "cannot reopen the replay";
  }
  const char* why = input_route_v3_read_impl_capacity(back, meta.get(), steps.get(), markers.get(),
                                                      checkpoints.get(), extras.get());
  std::fclose(back);
  // Compares the counts, lengths and card mask the reader reports with those of the recording; the
  // input words are not compared one by one.
  if (!why && (meta->frame_count != r.last_frame ||
               extras->anchor_length != (r.anchor ? r.anchor_size : 0) ||
               extras->digest_count != r.digest_count || extras->power_on_present != (r.power_on ? 1u : 0u) ||
               extras->card_mask != (r.power_on ? r.card_mask : 0u)))
    why = "the replay does not read back identically";
  if (why) {
    ::unlink(tmp.c_str());
    return why;
  }
  // 8. The name.
  std::string error;
  if (!psx::publish_temp(tmp, path, replace, true, &error))
    return error == "exists" ? "the file already exists or cannot be created" : "rename failed";
  return nullptr;
}

// The partial-copy path of a recording target.
bool partial_path(const char* path, char* out, std::size_t capacity) {
  // Makes "a/b.partial.psxrpl" from "a/b.psxrpl"; a path without that ending just gets the new one
  // added. False when the path is empty or the result would not fit.
  if (!path || !*path) return false;
  std::string base = path;
  if (base.size() > 6 && base.compare(base.size() - 7, 7, ".psxrpl") == 0) base.resize(base.size() - 7);
  const std::string partial = base + ".partial.psxrpl";
  if (partial.size() >= kPathMax || partial.size() >= capacity) return false;
  copy_text(out, capacity, partial.c_str());
  return true;
}

// Takes a copy of the recording so far. A failure is only reported on stderr: the recording goes
// on and tries again kPartialEvery frames later.
void write_partial() {
  char partial[kPathMax];
  if (!partial_path(s_rec->target, partial, sizeof partial)) return;
  // Written beside the partial copy and moved over it, so the previous copy
  // stays whole until the new one is.
  const char* why = write_recording_impl(*s_rec, partial, true);
  if (why) {
    std::fprintf(stderr, "replay: partial copy not written: %s (%s)\n", why, partial);
    std::fflush(stderr);
    return;
  }
  std::printf("replay_partial: path=%s frames=%u\n", partial, s_rec->last_frame);
  std::fflush(stdout);
}

// Needs s_rec, and frees it whether or not the file could be written. The callers set the state to
// idle first.
void finish_recording() {
  const char* why = write_recording_impl(*s_rec, s_rec->target, false);
  if (why) {
    char text[256];
    std::snprintf(text, sizeof text, "Replay not saved: %s", why);
    osd(text, 2200);
    std::fprintf(stderr, "replay: %s (%s)\n", text, s_rec->target);
    std::fflush(stderr);
  } else {
    // The partial copy goes only after the full file was published; if saving fails, the last copy
    // remains on the disk.
    if (s_rec->power_on) {
      char partial[kPathMax];
      if (partial_path(s_rec->target, partial, sizeof partial)) std::remove(partial);
    }
    char text[256];
    if (s_rec->slot >= 0) {
      std::snprintf(text, sizeof text, "Replay saved: slot %d", s_rec->slot + 1);
    } else {
      // Shows the file name without folders and without the replay ending.
      const char* name = s_rec->target;
      for (const char* p = s_rec->target; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
      int len = static_cast<int>(std::strlen(name));
      if (len > 7 && std::strcmp(name + len - 7, ".psxrpl") == 0) len -= 7;
      std::snprintf(text, sizeof text, "Replay saved: %.*s", len, name);
    }
    osd(text, 2200);
    std::printf("replay_recorded: path=%s frames=%u steps=%u\n", s_rec->target, s_rec->last_frame, s_rec->steps);
    std::fflush(stdout);
  }
  free_recording();
}

// For a recording that ends before its first frame; the writer would refuse it, as it needs at
// least one frame.
void end_recording_nothing() {
  osd("Replay not saved: nothing was recorded", 2000);
  free_recording();
}

// Returns 0, so that begin_recording can report and return in one statement. What was allocated
// must be freed by the caller.
int refuse_recording(const char* reason) {
  char text[320];
  std::snprintf(text, sizeof text, "Replay not recorded: %s", reason);
  osd(text, 2200);
  return 0;
}

// Returns 1 when a recording is running or armed. From power-on it runs at once; otherwise the
// host is asked for an anchor and the state stays armed until replay_session_boundary receives it.
// A refusal leaves the state idle and s_rec null.
int begin_recording(const char* path, int slot, bool power_on) {
  if (s_state != kReplayIdle) return 0;
  if (power_on && !g_replay_host_link->replay_host_at_power_on()) return refuse_recording("a replay from power-on must start at boot");
  char reason[256] = "";
  if (!g_replay_host_link->replay_host_can_record(reason, sizeof reason)) return refuse_recording(reason);
  auto* r = static_cast<Recording*>(std::calloc(1, sizeof(Recording)));
  if (!r) return refuse_recording("out of memory");
  // Stored right away, so that free_recording can clean up after any of the failures below.
  s_rec = r;
  if (!g_replay_host_link->replay_host_identity(&r->meta, reason, sizeof reason)) {
    free_recording();
    return refuse_recording(reason);
  }
  // Everything a frame needs is allocated for the longest recording now, so storing input cannot
  // run out of memory halfway.
  r->words = static_cast<RecWord*>(std::malloc(sizeof(RecWord) * kReplayMaxFrames));
  r->last_ram = static_cast<uint8_t*>(std::calloc(1, kRamBytes));
  r->digests = static_cast<ReplayDigestEntry*>(std::malloc(sizeof(ReplayDigestEntry) * kMaxDigests));
  r->thumb = static_cast<uint32_t*>(std::malloc(4u * kReplayThumbWidth * kReplayThumbHeight));
  bool alloc_ok = r->words && r->last_ram && r->digests && r->thumb;
  if (power_on) {
    r->cards = static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes));
    if (!alloc_ok || !r->cards) {
      free_recording();
      return refuse_recording("out of memory");
    }
    // Cards and settings are captured before replay_host_power_on_begin, so the file holds what
    // the run starts with.
    if (!g_replay_host_link->replay_host_cards_capture(r->cards, &r->card_mask)) {
      free_recording();
      return refuse_recording("the memory cards cannot be read");
    }
    g_replay_host_link->replay_host_settings_capture(r->settings, sizeof r->settings);
    copy_text(r->target, sizeof r->target, path);
    r->slot = slot;
    s_result = kReplayIncomplete;
    g_replay_host_link->replay_host_product(r->product, sizeof r->product);
    g_replay_host_link->replay_host_power_on_begin();
    r->power_on = true;
    s_state = kReplayRecording;
    r->start_time = std::time(nullptr);
    osd("Recording replay from power-on", 1600);
    std::printf("replay_recording: path=%s power_on=1 cards=%u\n", r->target, r->card_mask);
    std::fflush(stdout);
    return 1;
  }
  if (!alloc_ok || !g_replay_host_link->replay_host_request_anchor()) {
    free_recording();
    return refuse_recording("out of memory");
  }
  g_replay_host_link->replay_host_settings_capture(r->settings, sizeof r->settings);
  copy_text(r->target, sizeof r->target, path);
  r->slot = slot;
  s_result = kReplayIncomplete;
  // The thumbnail and the start time are not taken yet; both follow when the anchor arrives, so
  // that they belong to the recording's first frame.
  s_state = kReplayRecordArmed;
  return 1;
}

// Refuses null, empty and too long paths and names already in use. The callers then return 0
// without a message.
bool path_acceptable(const char* path) {
  if (!path || !*path || std::strlen(path) >= kPathMax) return false;
  return ::access(path, F_OK) != 0;
}

// State 2 at one boundary; 1 with the frame's input.
int record_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
  Recording& r = *s_rec;
  const uint32_t f = r.frames;
  // At boundary f the machine has run f recorded inputs. The snapshot is taken before the stop
  // test, so a recording stopped here has f records and an END checkpoint of exactly that state.
  r.last_frame = f;
  r.last_cycle = g_replay_host_link->replay_host_cycle();
  if (const uint8_t* ram = g_replay_host_link->replay_host_ram()) std::memcpy(r.last_ram, ram, kRamBytes);
  // An entry is used up only when the host delivers a digest, so frames can be missing from the
  // list; playback therefore matches digests by frame number, not by position.
  if (f % kDigestEvery == 0 && r.digest_count < kMaxDigests) {
    ReplayDigestEntry d{f, 0, 0, 0, 0};
    if (g_replay_host_link->replay_host_state_digest(&d.core, &d.av, &d.aux, &d.ext)) r.digests[r.digest_count++] = d;
  }
  // The return of 0 leaves the outputs untouched: the input given at this boundary is neither
  // recorded nor passed on.
  if (r.stop_requested) {
    s_state = kReplayIdle;
    if (f > 0)
      finish_recording();
    else
      end_recording_nothing();
    return 0;
  }
  // First at frame 1800, then at 3600; frame 0 is left out as there is nothing to write yet.
  if (r.power_on && f > 0 && f % kPartialEvery == 0) write_partial();
  // Swaps the two bytes of each stick pair into the file's order; play_boundary swaps them back.
  const RecWord word{buttons, {sticks[1], sticks[0], sticks[3], sticks[2]}};
  // The first frame always opens a step. The inputs A A B A make three steps, since only
  // neighbours are compared.
  const bool same = f > 0 && r.words[f - 1].buttons == word.buttons &&
                    std::memcmp(r.words[f - 1].axis, word.axis, 4) == 0;
  // With the step limit reached, an unchanged input is still recorded because it needs no new
  // step; the first change ends the recording and saves what is there.
  if (f >= kReplayMaxFrames || (!same && r.steps >= kReplayStepCapacity)) {
    osd("Replay stopped: length limit reached", 2200);
    s_state = kReplayIdle;
    if (f > 0)
      finish_recording();
    else
      end_recording_nothing();
    return 0;
  }
  if (!same) ++r.steps;
  r.words[f] = word;
  r.frames = f + 1;
  *out_buttons = buttons;
  std::memcpy(out_sticks, sticks, 4);
  return 1;
}

// ---- Playback ----

void restore_after_playback() {
  // Undoes only what play_file has really changed, and clears the flags so that a second call does
  // nothing.
  if (s_play.settings_switched) g_replay_host_link->replay_host_settings_restore();
  if (s_play.cards_installed) g_replay_host_link->replay_host_cards_restore();
  s_play.settings_switched = false;
  s_play.cards_installed = false;
}

// Ends playback with a verdict, the display text and the result.
void end_playback(uint32_t result, const char* text, int ms) {
  s_result = result;
  // The display text doubles as the verdict's reason. The verdict goes out before the state
  // becomes idle and before the text is shown.
  write_verdict(result, text);
  restore_after_playback();
  free_playback();
  s_state = kReplayIdle;
  if (text && *text) osd(text, ms);
}

// For refusals before settings, cards or machine state have been touched, so there is nothing to
// restore; from the settings step on, end_playback has to be used. Returns 0 for play_file to pass
// on.
int play_refused(const char* reason) {
  char text[400];
  std::snprintf(text, sizeof text, "Replay not played: %s", reason);
  std::fprintf(stderr, "replay: %s\n", text);
  std::fflush(stderr);
  osd(text, 2600);
  s_result = kReplayFailed;
  write_verdict(kReplayFailed, text);
  free_playback();
  return 0;
}

// Reads `n` bytes at `offset` from the header's start.
bool read_at(std::FILE* f, int64_t offset, void* out, std::size_t n) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads and checks the whole replay before it changes anything in the running game. Returns 1 when
// playback runs or waits for its anchor, else 0.
int play_file(const char* path) {
  // Does not go through play_refused, which would overwrite the result and free the steps that a
  // running playback still reads.
  if (s_state != kReplayIdle) {
    const char* reason = "a replay is already recording or playing";
    char text[200];
    std::snprintf(text, sizeof text, "Replay not played: %s", reason);
    std::fprintf(stderr, "replay: %s\n", text);
    std::fflush(stderr);
    osd(text, 2600);
    write_verdict(kReplayFailed, text);
    return 0;
  }
  // 2. Fresh figures for this playback.
  free_playback();
  // The arrays must be freed before this line, since it clears the pointers to them.
  s_play = Playback{};
  copy_text(s_play.path, sizeof s_play.path, path);
  s_result = kReplayIncomplete;
  std::string open_error;
  std::FILE* f = replay_file_open(path, &open_error);
  if (!f) return play_refused("cannot open the file");
  // Closes the file on each early return; the pointer is cleared after the explicit fclose below,
  // so it is not closed twice.
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};
  auto extras = std::make_unique<ReplayExtras>();
  auto meta = std::make_unique<InputRouteDescription>();
  std::unique_ptr<InputRouteMarker[]> markers(new (std::nothrow) InputRouteMarker[kRouteMarkerCapacity]);
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new (std::nothrow) InputRouteCheckpoint[kRouteCheckpointCapacity]);
  s_play.steps = static_cast<ReplayStep*>(std::malloc(sizeof(ReplayStep) * kReplayStepCapacity));
  s_play_data = true;
  if (!markers || !checkpoints || !s_play.steps) return play_refused("out of memory");
  if (const char* why =
          input_route_v3_read_impl_capacity(f, meta.get(), s_play.steps, markers.get(), checkpoints.get(), extras.get()))
    return play_refused(why);
  // 3. The start: cards at power-on, or the anchor state.
  std::unique_ptr<uint8_t, decltype(&std::free)> cards(nullptr, &std::free);
  std::unique_ptr<uint8_t, decltype(&std::free)> anchor(nullptr, &std::free);
  if (extras->power_on_present) {
    s_play.power_on = true;
    if (!g_replay_host_link->replay_host_at_power_on()) return play_refused("it starts at power-on: play it from startup (--replay FILE)");
    cards.reset(static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes)));
    if (!cards) return play_refused("out of memory");
    // The images are packed without gaps: with mask 2, card 2 is read from the very start but goes
    // into the second half of the buffer, and the first half stays zero.
    int64_t at = extras->cards_offset;
    for (int c = 0; c < 2; ++c) {
      if (!(extras->card_mask & (1u << c))) continue;
      if (!read_at(f, at, cards.get() + c * kReplayCardBytes, kReplayCardBytes))
        return play_refused("cannot read the memory cards");
      at += kReplayCardBytes;
    }
  } else {
    // The anchor's length was checked against the file's real size before
    // anything is allocated from it.
    anchor.reset(static_cast<uint8_t*>(std::malloc(extras->anchor_length)));
    if (!anchor) return play_refused("out of memory");
    if (!read_at(f, extras->anchor_offset, anchor.get(), extras->anchor_length))
      return play_refused("cannot read the anchor");
  }
  // 4. Digests.
  if (extras->digest_count) {
    s_play.digests = static_cast<ReplayDigestEntry*>(std::malloc(sizeof(ReplayDigestEntry) * extras->digest_count));
    if (!s_play.digests) return play_refused("out of memory");
    // The first four bytes of the payload are the count, hence the + 4 when reading.
    std::vector<uint8_t> raw(20ull * extras->digest_count);
    if (!read_at(f, extras->digests_offset + 4, raw.data(), raw.size()))
      return play_refused("cannot read the state digests");
    for (uint32_t i = 0; i < extras->digest_count; ++i) {
      const uint8_t* p = raw.data() + 20 * i;
      s_play.digests[i] = ReplayDigestEntry{le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16)};
      // play_boundary looks only at the next digest in the list. One out of order, or beyond the
      // last frame, would never come up and would block those after it.
      if (s_play.digests[i].frame > meta->frame_count ||
          (i > 0 && s_play.digests[i].frame <= s_play.digests[i - 1].frame))
        return play_refused("state digest order");
    }
    s_play.digest_count = extras->digest_count;
  }
  std::fclose(f);
  closer.f = nullptr;
  // 5. Identity.
  auto here = std::make_unique<InputRouteDescription>();
  char reason[256] = "";
  if (!g_replay_host_link->replay_host_identity(here.get(), reason, sizeof reason)) return play_refused(reason);
  // Serial, kind and digest must all agree. Another disc is refused outright, while another build
  // further down only brings a warning.
  if (std::strcmp(here->disc_serial, meta->disc_serial) != 0 || here->disc_digest_kind != meta->disc_digest_kind ||
      std::memcmp(here->disc_digest, meta->disc_digest, 32) != 0)
    return play_refused("it was recorded on a different game or disc image");
  // 6. Product facts.
  char product[1025] = "";
  g_replay_host_link->replay_host_product(product, sizeof product);
  const std::string rec_exe = line_value(extras->product, "exe_sha256");
  const std::string cur_exe = line_value(product, "exe_sha256");
  const std::string rec_crc = line_value(extras->product, "bios_crc32");
  const std::string cur_crc = line_value(product, "bios_crc32");
  // With both CRCs known the image decides, so the same BIOS under another file name is accepted.
  // If either is unknown, the file stems are compared instead.
  if (!rec_crc.empty() && !cur_crc.empty()) {
    if (!equal_nocase(rec_crc, cur_crc)) return play_refused("it was recorded with a different BIOS");
  } else if (!equal_nocase(meta->bios, here->bios)) {
    return play_refused("it was recorded with a different BIOS");
  }
  // 7. Boot mode.
  if (std::strcmp(meta->boot_mode, here->boot_mode) != 0) return play_refused("it was recorded with a different boot mode");
  // 8. Build facts.
  Playback& p = s_play;
  // A value that is not 64 characters long counts as unknown and is stored empty, so it cannot
  // count as a difference below.
  copy_text(p.recorded_exe, sizeof p.recorded_exe, rec_exe.size() == 64 ? rec_exe.c_str() : "");
  copy_text(p.player_exe, sizeof p.player_exe, cur_exe.size() == 64 ? cur_exe.c_str() : "");
  copy_text(p.recorded_platform, sizeof p.recorded_platform, line_value(extras->product, "platform").c_str());
  copy_text(p.player_platform, sizeof p.player_platform, line_value(product, "platform").c_str());
  copy_text(p.recorded_codegen, sizeof p.recorded_codegen, line_value(extras->product, "codegen").c_str());
  copy_text(p.player_codegen, sizeof p.player_codegen, line_value(product, "codegen").c_str());
  copy_text(p.recorded_pin, sizeof p.recorded_pin, meta->pin);
  copy_text(p.player_pin, sizeof p.player_pin, here->pin);
  bool other_build = std::strcmp(meta->pin, here->pin) != 0;
  // With equal pins, two known but different executables still count as another build. If the
  // platforms differ as well, cross_platform is set and its message goes first.
  if (!other_build) {
    other_build = p.recorded_exe[0] && p.player_exe[0] && std::strcmp(p.recorded_exe, p.player_exe) != 0;
    p.cross_platform = p.recorded_platform[0] && p.player_platform[0] &&
                       std::strcmp(p.recorded_platform, p.player_platform) != 0;
  }
  // 9. Settings.
  char unmatched[512] = "";
  g_replay_host_link->replay_host_settings_apply(extras->settings, unmatched, sizeof unmatched);
  // From here on settings may be changed, so each way out must pass through
  // restore_after_playback.
  p.settings_switched = true;
  // 10. The start.
  if (p.power_on) {
    if (!g_replay_host_link->replay_host_cards_install(cards.get(), extras->card_mask)) {
      end_playback(kReplayFailed, "Replay not played: its memory cards cannot be inserted", 2400);
      return 0;
    }
    p.cards_installed = true;
    g_replay_host_link->replay_host_power_on_begin();
  } else if (!g_replay_host_link->replay_host_load_anchor(anchor.get(), extras->anchor_length)) {
    end_playback(kReplayFailed, "Replay not played: the anchor state cannot be loaded", 2400);
    return 0;
  }
  // 11. Armed.
  p.end = checkpoints[meta->checkpoint_count - 1];
  p.step_count = meta->step_count;
  p.step_index = 0;
  // Loads the first step's run length; play_boundary loads the next one each time a run is used
  // up.
  p.step_left = p.step_count ? p.steps[0].count : 0;
  p.frame = 0;
  p.total = meta->frame_count;
  p.next_digest = 0;
  p.diverged = false;
  p.first_divergence = 0;
  p.parts = 0;
  p.digests_checked = 0;
  p.end_reached = false;
  p.takeover_armed = false;
  s_result = kReplayIncomplete;
  // From power-on the machine is already at its start. An anchor is only requested at this point,
  // so the state stays armed until the host reports the load.
  s_state = p.power_on ? kReplayPlaying : kReplayPlayArmed;
  // 12. Messages.
  char text[320];
  // Only one message is shown, the strongest first: another platform, another build, settings that
  // do not match, or plain playing.
  if (p.cross_platform) {
    std::snprintf(text, sizeof text, "Replay from the same build on another platform (%s)", p.recorded_platform);
    osd(text, 2600);
    std::fprintf(stderr, "replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n",
                 p.recorded_pin, p.recorded_platform, p.recorded_exe[0] ? p.recorded_exe : "?", p.player_platform,
                 p.player_exe[0] ? p.player_exe : "?");
  } else if (other_build) {
    osd("Replay from a different build: it may go out of sync", 2600);
    std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.recorded_pin,
                 p.recorded_exe[0] ? p.recorded_exe : "?", p.player_pin, p.player_exe[0] ? p.player_exe : "?");
  } else if (unmatched[0]) {
    std::snprintf(text, sizeof text, "Replay may go out of sync: different %s", unmatched);
    osd(text, 2600);
  } else {
    osd("Replay playing", 1200);
  }
  std::fflush(stderr);
  // 13.
  std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", p.path, p.total,
              other_build ? 1 : 0, p.power_on ? 1 : 0, p.cross_platform ? 1 : 0);
  std::fflush(stdout);
  return 1;
}

int play_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
  Playback& p = s_play;
  // 1. Digests.
  if (p.next_digest < p.digest_count && p.digests[p.next_digest].frame == p.frame) {
    // Compared before this frame's input is handed out, the same point at which record_boundary
    // took it. The position moves on even if the host gives no digest now, so that the following
    // ones still match.
    const ReplayDigestEntry& rec = p.digests[p.next_digest++];
    ReplayDigestEntry now{p.frame, 0, 0, 0, 0};
    if (g_replay_host_link->replay_host_state_digest(&now.core, &now.av, &now.aux, &now.ext)) {
      ++p.digests_checked;
      const uint32_t parts = (now.core != rec.core ? 1u : 0u) | (now.av != rec.av ? 2u : 0u) |
                             (now.aux != rec.aux ? 4u : 0u) | (now.ext != rec.ext ? 8u : 0u);
      // Only the first divergence is printed and kept; playback goes on, and later digests are
      // still counted.
      if (parts && !p.diverged) {
        p.diverged = true;
        p.first_divergence = p.frame;
        p.parts = parts;
        char names[32];
        parts_text(parts, names, sizeof names);
        std::printf("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n",
                    p.frame, names, now.core, rec.core, now.av, rec.av, now.aux, rec.aux, now.ext, rec.ext);
        std::fflush(stdout);
      }
    }
  }
  // 2. Frames left: the player may take over, else the recorded input.
  if (p.frame < p.total) {
    // No button down and each axis from 80 to 176, that is 128 plus or minus 48, so a stick
    // resting slightly off centre does not count as input.
    bool neutral = buttons == 0xFFFF;
    for (int i = 0; i < 4; ++i) neutral = neutral && sticks[i] >= 80 && sticks[i] <= 176;
    if (neutral) {
      // A button still held from starting the playback would otherwise stop it at once; the pad
      // has to be at rest for one boundary before input counts as a takeover.
      p.takeover_armed = true;
    } else if (p.takeover_armed) {
      end_playback(kReplayStoppedByInput, "Playback stopped: you have control", 2400);
      return 0;
    }
    const ReplayStep& step = p.steps[p.step_index];
    *out_buttons = step.buttons;
    // Undoes the pair swap made by record_boundary.
    out_sticks[0] = step.axis[1];
    out_sticks[1] = step.axis[0];
    out_sticks[2] = step.axis[3];
    out_sticks[3] = step.axis[2];
    ++p.frame;
    // With steps of 3 and 1 frames the counter goes 3, 2, 1, 0, and at 0 it moves to the next step
    // and becomes 1. On the last step the index stays, so it does not leave the array.
    if (p.step_left > 0) --p.step_left;
    if (p.step_left == 0 && p.step_index + 1 < p.step_count) p.step_left = p.steps[++p.step_index].count;
    return 1;
  }
  // 3. The end: RAM and cycles against the END checkpoint.
  auto now = std::make_unique<InputRouteCheckpoint>();
  p.end_cycle = g_replay_host_link->replay_host_cycle();
  input_route_checkpoint_fill(now.get(), p.frame, p.end_cycle, g_replay_host_link->replay_host_ram());
  uint32_t pages = 0;
  // The page count is for the report only; the result rests on the cycle, the hash of the whole
  // RAM and the digest parts.
  for (uint32_t i = 0; i < kRoutePageCount; ++i) pages += now->page_hash[i] != p.end.page_hash[i] ? 1 : 0;
  p.recorded_end_cycle = p.end.cycle;
  p.differing_pages = pages;
  p.end_reached = true;
  // A difference in av alone does not spoil the result: parts 2 masks to 0, while parts 3 leaves 1
  // and counts as out of sync. The verdict still names the frame.
  const bool in_sync = p.end_cycle == p.end.cycle && std::memcmp(now->ram_sha256, p.end.ram_sha256, 32) == 0 &&
                       (p.parts & ~2u) == 0;
  char names[32] = "none";
  if (p.diverged) parts_text(p.parts, names, sizeof names);
  std::printf("replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
              "first_divergence=%d divergence_parts=%s\n",
              p.frame, in_sync ? "in_sync" : "out_of_sync", static_cast<unsigned long long>(p.end_cycle),
              static_cast<unsigned long long>(p.end.cycle), pages, p.digests_checked,
              p.diverged ? static_cast<int>(p.first_divergence) : -1, p.diverged ? names : "none");
  std::fflush(stdout);
  if (in_sync) {
    end_playback(kReplayInSync, "Replay finished (in sync)", 2400);
  } else {
    char text[160];
    // The unsigned difference is turned into a signed one: ending at cycle 90 against a recorded
    // 100 prints -10.
    std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                  static_cast<long long>(p.end_cycle - p.end.cycle));
    end_playback(kReplayDiverged, text, 2400);
  }
  return 0;
}

}  // namespace

// ---- Public ----

uint32_t replay_session_state() { return s_state; }
uint32_t replay_session_last_result() { return s_result; }
// The two armed states are not included, since no replay input flows until the anchor is there.
bool replay_session_owns_p1() { return s_state == kReplayRecording || s_state == kReplayPlaying; }

// Blinks once a second, on for the first half: visible at 1499 ms and hidden at 1500.
bool replay_session_rec_visible(uint64_t ms) {
  return (s_state == kReplayRecordArmed || s_state == kReplayRecording) && ms % 1000 < 500;
}

// Null or an empty path turns the verdict off.
void replay_session_set_verdict_path(const char* path) { copy_text(s_verdict_path, sizeof s_verdict_path, path); }

// Returns whether the playback diverged; without a divergence both figures are 0. They stay
// readable after the end, until play_file resets them, and either pointer may be null.
bool replay_session_first_divergence(uint32_t* frame, uint32_t* parts) {
  if (frame) *frame = s_play.first_divergence;
  if (parts) *parts = s_play.parts;
  return s_play.diverged;
}

uint32_t replay_session_digests_checked() { return s_play.digests_checked; }

// Saves the recording as of its last boundary under another name while it goes on; an existing
// file is not replaced.
const char* write_recording(const char* path) {
  if (!s_rec) return "record layout";
  return write_recording_impl(*s_rec, path, false);
}

int replay_session_toggle_record() {
  if (s_state == kReplayRecordArmed || s_state == kReplayRecording) {
    // The recording ends at the next boundary, or, while armed, once the host has delivered the
    // anchor.
    if (s_rec) s_rec->stop_requested = true;
    return 1;
  }
  if (s_state == kReplayPlayArmed || s_state == kReplayPlaying) {
    osd("Replay playing: take over to record", 1800);
    return 0;
  }
  bool any_path = false;
  // Takes the first slot that has a path and no replay. any_path tells apart afterwards whether
  // all usable slots were full or none had a path.
  for (int slot = 0; slot < kReplaySlots; ++slot) {
    char path[kPathMax];
    if (!replay_session_slot_path(slot, path, sizeof path)) continue;
    any_path = true;
    if (!replay_session_slot_exists(slot)) return begin_recording(path, slot, false);
  }
  if (!any_path) {
    osd("Replay not recorded: save states are not available", 2200);
  } else {
    osd("No free replay slots", 2200);
  }
  return 0;
}

int replay_session_record_to(const char* path) {
  if (!path_acceptable(path)) return 0;
  return begin_recording(path, -1, false);
}

int replay_session_record_power_on(const char* path) {
  if (!path_acceptable(path)) return 0;
  return begin_recording(path, -1, true);
}

int replay_session_play_file(const char* path) { return play_file(path); }

int replay_session_play_slot(int slot) {
  char path[kPathMax] = "";
  const bool has_path = replay_session_slot_path(slot, path, sizeof path);
  // While a replay is active this calls play_file even for an empty slot, because play_file tests
  // the state before it looks at the path and gives the busy message.
  if (s_state != kReplayIdle || (has_path && replay_session_slot_exists(slot))) return play_file(path);
  // An empty slot reports the figures the session holds, with this reason.
  char text[200];
  std::snprintf(text, sizeof text, "Replay not played: %s", "that slot is empty");
  std::fprintf(stderr, "replay: %s\n", text);
  std::fflush(stderr);
  osd(text, 2600);
  s_result = kReplayFailed;
  write_verdict(kReplayFailed, text);
  return 0;
}

// To be called at each frame boundary. Returns 1 when the outputs hold the input to use for the
// coming frame; on 0 they are left as they were. Null pointers are allowed: missing sticks count
// as centred, and missing outputs go to scratch space.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
  static const uint8_t kNeutral[4] = {0x80, 0x80, 0x80, 0x80};
  if (!sticks) sticks = kNeutral;
  uint16_t scratch_buttons = 0xFFFF;
  uint8_t scratch_sticks[4];
  if (!out_buttons) out_buttons = &scratch_buttons;
  if (!out_sticks) out_sticks = scratch_sticks;
  switch (s_state) {
    case kReplayRecordArmed: {
      uint8_t* blob = nullptr;
      std::size_t size = 0;
      const int got = g_replay_host_link->replay_host_take_anchor(&blob, &size);
      // 0 means that the anchor is not ready; the state stays armed and the host is asked again at
      // the next boundary.
      if (got == 0) return 0;
      if (got < 0 || !blob || size < 1 || size > kReplayMaxAnchorBytes) {
        std::free(blob);
        free_recording();
        s_state = kReplayIdle;
        osd("Replay not recorded: the anchor state could not be saved", 2400);
        return 0;
      }
      // The blob belongs to the recording from here on and is freed by free_recording.
      s_rec->anchor = blob;
      s_rec->anchor_size = size;
      if (s_rec->stop_requested) {
        free_recording();
        s_state = kReplayIdle;
        osd("Replay cancelled", 1200);
        return 0;
      }
      s_state = kReplayRecording;
      s_rec->frames = 0;
      s_rec->steps = 0;
      s_rec->have_thumb = g_replay_host_link->replay_host_thumb(s_rec->thumb);
      s_rec->start_time = std::time(nullptr);
      osd("Recording replay", 1200);
      std::printf("replay_recording: path=%s\n", s_rec->target);
      std::fflush(stdout);
      // The boundary that delivers the anchor is also frame 0, so no frame passes between the
      // saved state and the first recorded input.
      return record_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case kReplayRecording: return record_boundary(buttons, sticks, out_buttons, out_sticks);
    case kReplayPlayArmed: {
      // 0 means still loading, a negative value that it failed. On success this same boundary
      // plays frame 0, just as it was recorded.
      const int loaded = g_replay_host_link->replay_host_take_load_result();
      if (loaded == 0) return 0;
      if (loaded < 0) {
        end_playback(kReplayFailed, "Replay not played: its anchor state does not load in this build", 2400);
        return 0;
      }
      s_state = kReplayPlaying;
      return play_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case kReplayPlaying: return play_boundary(buttons, sticks, out_buttons, out_sticks);
    default: return 0;
  }
}

// Ends whatever is active when the program closes: a recording is saved, an armed one dropped, a
// playback reported as incomplete.
void replay_session_shutdown() {
  switch (s_state) {
    case kReplayRecording:
      // There is no new boundary to take a snapshot at, so the last one is used: with 100 inputs
      // stored, the file gets 99 records and the checkpoint of frame 99.
      s_state = kReplayIdle;
      if (s_rec && s_rec->frames > 0)
        finish_recording();
      else
        end_recording_nothing();
      break;
    case kReplayRecordArmed:
      free_recording();
      s_state = kReplayIdle;
      break;
    case kReplayPlayArmed:
    case kReplayPlaying:
      // Like end_playback but without a display text; settings and cards are still given back.
      s_result = kReplayIncomplete;
      write_verdict(kReplayIncomplete, "");
      restore_after_playback();
      free_playback();
      s_state = kReplayIdle;
      break;
    default: break;
  }
}
