// LAN rooms: the room record, its file, the room password's digest,
// endpoint texts and the QARN message texts.
#include "net/lobby/ae_np_lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/bounded_file.h"
#include "base/host_resolve.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/netplay_lan_version.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/znet_sha.h"

// Holds the LAN room's state and turns it into the texts that carry it: the room file, beacon,
// update and start messages. ae_np_read_lan_state and ae_np_write_lan_state choose between the
// copy in memory and the file, and the file path runs through ae_np_lan_parse_state and
// ae_np_lan_state_text. The texts are positional, one value per line, so a formatter and its
// parser must change together. ae_np_lan_sync_legacy_names brings seat count, host slot and names
// into agreement before a state is written or after it is parsed. The globals have no lock of
// their own; the lock file only orders processes that replace or remove the room file.
int g_lnch_remote_lan = 0;
AeLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int g_lnch_lan_my_slot = -1;
AeLanSlotBios g_lnch_lan_slot_bios[kAeLanMaxSeats];
AeLanSlotMemcard g_lnch_lan_slot_memcard[kAeLanMaxSeats];
sockaddr_in g_lnch_lan_peers[kAeLanMaxSeats];
uint8_t g_lnch_lan_peer_ok[kAeLanMaxSeats];
int64_t g_lnch_lan_peer_heard_ms[kAeLanMaxSeats];
// Starts at 1 because 0 is not a usable session id: the formatters write 1 in its place and
// read_session never returns it.
uint32_t g_lnch_lan_session_id = 1;
uint32_t g_lnch_lan_start_plan_session = 0;
int g_lnch_lan_guest_memcard_active = 0;
int g_lnch_lan_guest_memcard_allow = 0;
std::string g_lnch_lan_dir;

namespace {

// No real room file comes near this; a larger one is not a room.
constexpr psx::BoundedFileKind kLanRoomFile{"LAN room file", 64u * 1024u};
constexpr const char* kLanFileName = "netplay_lan_lobby.txt";

// All `n` bytes from the kernel's random device, or false.
bool urandom_bytes(uint8_t* out, size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    // A read may return fewer bytes than asked, so each pass continues at out + got. A signal is
    // retried; an error or end of file leaves got below n, which makes the result false.
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

std::string hex(const uint8_t* bytes, size_t n) {
  std::string s(2 * n, '\0');
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s[2 * i] = buf[0];
    s[2 * i + 1] = buf[1];
  }
  return s;
}

// Gathers the differences of all bytes instead of stopping at the first one, so for equal lengths
// the work does not depend on where the texts differ.
bool same_bytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Lines of a text: each taken up to its '\n'; `ended` tells whether it had
// one. False at the end of the text.
struct LineReader {
  const char* p;
  const char* end;
  // At the end of the text neither `line` nor `ended` is touched, and the parsers rely on that to
  // keep defaults for absent fields. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
  bool next(std::string* line, bool* ended = nullptr) {
    if (p >= end) return false;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    line->assign(p, static_cast<size_t>(stop - p));
    if (ended) *ended = nl != nullptr;
    p = nl ? nl + 1 : end;
    return true;
  }
};

// A value as the file holds it: one line, so a line feed inside it becomes
// a space (it would shift every later line of the file).
std::string one_line(std::string v) {
  for (char& c : v)
    if (c == '\n') c = ' ';
  return v;
}

// Empty, non-numeric and zero text all give 1. The id is cut to 32 bits before the zero test, so a
// larger number whose low 32 bits are zero also becomes 1.
uint32_t read_session(const std::string& line) {
  if (line.empty()) return 1;
  const unsigned long v = std::strtoul(line.c_str(), nullptr, 10);
  const uint32_t id = static_cast<uint32_t>(v);
  return id == 0 ? 1 : id;
}

// Compares as long before narrowing, so a huge number from strtol lands on a limit instead of
// wrapping.
int clampi(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : static_cast<int>(v); }

// A loop bound that fits the seat arrays even for a state that was never synced: -3 gives 0.
// Unlike the sync, it does not raise the count to 2.
int seat_limit(const AeLanLobbyState& s) { return std::min(std::max(s.seat_count, 0), kAeLanMaxSeats); }

}  // namespace

// The configured directory wins, then the executable's own; with neither, the bare name resolves
// against the working directory.
std::string ae_np_lan_file() {
  std::filesystem::path dir = g_lnch_lan_dir;
  if (dir.empty() && !g_lnch_argv0.empty()) dir = exe_dir_from_argv(g_lnch_argv0.c_str());
  if (dir.empty()) return kLanFileName;
  return (dir / kLanFileName).string();
}

// The seat names are the authority. A named host seat overwrites host_name, and host_name only
// fills an empty host seat. guest_name is rebuilt as the first named seat that is not the host's,
// so a value held only there is lost. With host_slot 1 and seats "A" and "B", host_name becomes
// "B" and guest_name "A".
void ae_np_lan_sync_legacy_names(AeLanLobbyState* s) {
  if (!s) return;
  // Has to come first: the host_slot check, the index into seat_names and the loop below all
  // depend on a count within the arrays.
  s->seat_count = std::clamp(s->seat_count, 2, kAeLanMaxSeats);
  if (s->host_slot < 0 || s->host_slot >= s->seat_count) s->host_slot = 0;
  std::string& host_seat = s->seat_names[s->host_slot];
  if (!host_seat.empty())
    s->host_name = host_seat;
  else if (!s->host_name.empty())
    host_seat = s->host_name;
  s->guest_name.clear();
  for (int i = 0; i < s->seat_count; ++i)
    if (i != s->host_slot && !s->seat_names[i].empty()) {
      s->guest_name = s->seat_names[i];
      break;
    }
}

std::string ae_np_lan_state_text(const AeLanLobbyState& in) {
  // Works on a copy, so the caller's state stays as it was while the sync brings seat_count into
  // range for the loops below.
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(&s);
  auto line = [](std::string& out, const std::string& v) { out += one_line(v) + "\n"; };
  std::string out;
  line(out, s.room_name);
  line(out, s.game_name);
  line(out, s.host_endpoint);
  line(out, s.host_name);
  line(out, s.guest_name);
  line(out, s.started ? "1" : "0");
  line(out, std::to_string(s.host_slot));
  line(out, s.password);
  line(out, std::to_string(s.session_id == 0 ? 1u : s.session_id));
  line(out, std::to_string(s.seat_count));
  // All names come before all ids here, whereas the QARN3 update alternates id and name for each
  // seat.
  for (int i = 0; i < s.seat_count; ++i) line(out, s.seat_names[i]);
  for (int i = 0; i < s.seat_count; ++i) line(out, s.seat_ids[i]);
  if (!s.match_caps_json.empty()) line(out, s.match_caps_json);
  return out;
}

// Short texts are accepted, and absent lines leave defaults. The result depends only on a
// non-empty host_endpoint, and `out` is reset even when the answer is false.
bool ae_np_lan_parse_state(const std::string& text, AeLanLobbyState* out) {
  if (!out) return false;
  *out = AeLanLobbyState{};
  LineReader r{text.data(), text.data() + text.size()};
  std::string l;
  std::string* heads[] = {&out->room_name, &out->game_name, &out->host_endpoint, &out->host_name, &out->guest_name};
  for (std::string* h : heads) r.next(h);
  if (r.next(&l)) out->started = l == "1";
  if (r.next(&l)) {
    const long v = std::strtol(l.c_str(), nullptr, 10);
    // Only a coarse range, because the seat count has not been read yet. The sync further down
    // resets a slot at or beyond that count to 0.
    out->host_slot = v < 0 || v > 1000 ? 0 : static_cast<int32_t>(v);
  }
  r.next(&out->password);
  out->session_id = r.next(&l) ? read_session(l) : 1;
  out->seat_count = 2;
  if (!r.next(&l)) {
    // The text ended before the seat count, so only the host and guest names exist. They must move
    // into the seats before the sync, which clears guest_name and rebuilds it from the seats.
    if (out->host_slot == 1) {
      out->seat_names[1] = out->host_name;
      out->seat_names[0] = out->guest_name;
    } else {
      out->seat_names[0] = out->host_name;
      out->seat_names[1] = out->guest_name;
    }
  } else {
    const long n = std::strtol(l.c_str(), nullptr, 10);
    // A count out of range leaves 2 instead of being clamped to the nearest limit, and so decides
    // how many lines are read as names and ids.
    if (n >= 2 && n <= kAeLanMaxSeats) out->seat_count = static_cast<int32_t>(n);
    for (int i = 0; i < out->seat_count; ++i) r.next(&out->seat_names[i]);
    for (int i = 0; i < out->seat_count; ++i) r.next(&out->seat_ids[i]);
  }
  ae_np_lan_sync_legacy_names(out);
  r.next(&out->match_caps_json);
  return !out->host_endpoint.empty();
}

namespace {

bool read_file_state(AeLanLobbyState* out) {
  std::string text, why;
  if (!psx::read_bounded_file(ae_np_lan_file(), kLanRoomFile, &text, &why)) {
    *out = AeLanLobbyState{};
    return false;
  }
  return ae_np_lan_parse_state(text, out);
}

// The lock file beside the room file: held while a process replaces it.
int lock_room_file() {
  const std::string path = ae_np_lan_file() + ".lock";
  // The lock sits on a file of its own because the rename in write_file_state puts a new file at
  // the room path, and a lock on the old one would no longer exclude others. The returned
  // descriptor is the lock: the caller releases it by closing it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  return fd;
}

bool write_file_state(const AeLanLobbyState& s) {
  const std::string text = ae_np_lan_state_text(s);
  const std::string path = ae_np_lan_file();
  const int lock = lock_room_file();
  if (lock < 0) return false;
  // The temporary file lies in the room file's directory, so the rename stays on one file system
  // and swaps the whole file at once. Readers therefore see the old text or the new one, never a
  // part, and need no lock.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  bool ok = false;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    size_t done = 0;
    ok = true;
    while (done < text.size()) {
      const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(w);
    }
    // Closing can report a late write error, so it is checked before the rename; a text that
    // failed to reach the file must not replace a good one.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    // After any failure the temporary file goes and the previous room file remains in place.
    if (!ok) ::unlink(tmp.c_str());
  }
  ::close(lock);
  return ok;
}

}  // namespace

bool ae_np_read_lan_state(AeLanLobbyState* out) {
  if (!out) return false;
  // Both flags must be set for the copy in memory to be used. ae_np_write_lan_state makes the same
  // test, and the two must stay alike or a written state would not be the one read back.
  if (g_lnch_joined_lan && g_lnch_remote_lan) {
    *out = g_lnch_remote_lan_state;
    ae_np_lan_sync_legacy_names(out);
    return !out->host_endpoint.empty();
  }
  return read_file_state(out);
}

bool ae_np_write_lan_state(const AeLanLobbyState& s) {
  if (g_lnch_joined_lan && g_lnch_remote_lan) {
    g_lnch_remote_lan_state = s;
    ae_np_lan_sync_legacy_names(&g_lnch_remote_lan_state);
    return true;
  }
  return write_file_state(s);
}

// Reads the file even while the state in memory is in use. When the game does not match, the
// result is false although `out` has been filled.
bool ae_np_read_lan_file_state(AeLanLobbyState* out) {
  if (!out) return false;
  if (!read_file_state(out)) return false;
  return netplay_lan_game_ok(ae_np_lan_game_name().c_str(), out->game_name.c_str());
}

void ae_np_lan_remove_file() {
  // Removal goes ahead even if the lock could not be taken. The lock file itself stays, so that
  // other processes keep locking the same file.
  const int lock = lock_room_file();
  ::unlink(ae_np_lan_file().c_str());
  if (lock >= 0) ::close(lock);
}

void ae_np_lan_atexit_cleanup() {
  // Only a hosting process removes the file. Clearing the flag afterwards makes a second call do
  // nothing.
  if (!g_lnch_hosting_lan) return;
  ae_np_lan_remove_file();
  g_lnch_hosting_lan = 0;
}

// ---- Passwords

std::string ae_np_lan_password_digest(const std::string& text) {
  // No password stays an empty string instead of becoming the hash of zero bytes, because the
  // beacon derives its password flag from whether the field is empty. Other texts give 64 hex
  // digits.
  if (text.empty()) return {};
  uint8_t digest[32];
  znet_sha256_compute(text.data(), text.size(), digest);
  return hex(digest, sizeof digest);
}

// The stored digest comes first and the plain text second; both are strings, so the compiler will
// not notice a swap. An empty digest matches only empty text.
bool ae_np_lan_password_matches(const std::string& digest, const std::string& text) {
  return same_bytes(ae_np_lan_password_digest(text), digest);
}

// ---- Endpoints and identity

bool ae_np_lan_endpoint_host(const std::string& endpoint, char out[64]) {
  out[0] = '\0';
  const size_t colon = endpoint.rfind(':');
  // The host must be 1 to 63 bytes long, which leaves room for the terminating NUL in `out`. On
  // failure `out` is an empty string.
  if (colon == std::string::npos || colon == 0 || colon > 63) return false;
  std::memcpy(out, endpoint.data(), colon);
  out[colon] = '\0';
  return true;
}

int ae_np_lan_endpoint_port(const std::string& endpoint) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return 7777;
  const std::string digits = endpoint.substr(colon + 1);
  // The digit test also refuses signs and spaces that strtol would accept. A missing, malformed or
  // out-of-range port falls back to 7777, so "host:70000" gives 7777.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 7777;
  const long v = std::strtol(digits.c_str(), nullptr, 10);
  return v >= 1 && v <= 65535 ? static_cast<int>(v) : 7777;
}

bool ae_np_lan_endpoint_addr(const std::string& endpoint, sockaddr_in* out) {
  char host[64];
  if (!out || !ae_np_lan_endpoint_host(endpoint, host)) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(ae_np_lan_endpoint_port(endpoint)));
  // Accepts only dotted IPv4 text and looks up no names. When it fails, `out` already holds the
  // family and port.
  return ::inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

std::string ae_np_lan_game_name() {
  std::string name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  // A line feed in the name would shift the later lines of a message. The unsigned cast keeps
  // bytes above 127 from counting as negative, and so as control characters, where char is signed.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  if (name.size() > 63) name.resize(63);
  return name;
}

char g_lnch_lan_player_id[48] = "";

const char* ae_np_lan_local_player_id() {
  // The first id chosen lasts for the whole process: a lobby id that appears later does not
  // replace a generated one. The returned pointer refers to the global buffer.
  if (g_lnch_lan_player_id[0]) return g_lnch_lan_player_id;
  const char* lobby = psx_lobby_player_id();
  if (lobby && lobby[0]) {
    std::snprintf(g_lnch_lan_player_id, sizeof g_lnch_lan_player_id, "%s", lobby);
    return g_lnch_lan_player_id;
  }
  uint8_t b[16];
  if (!urandom_bytes(b, sizeof b)) {
    const uint64_t ticks = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const uint64_t counter =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // Used only when the random device fails: clock readings and an address seed a linear
    // congruential generator. The top byte of each step is taken because the low bits of such a
    // generator repeat after short periods.
    uint64_t state = ticks ^ (counter << 17) ^ (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_lnch_lan_player_id)) << 32);
    for (uint8_t& x : b) {
      state = state * 6364136223846793005ull + 1;
      x = static_cast<uint8_t>(state >> 56);
    }
  }
  std::snprintf(g_lnch_lan_player_id, sizeof g_lnch_lan_player_id,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
                b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return g_lnch_lan_player_id;
}

// ---- Messages

std::string ae_np_lan_format_beacon(const AeLanLobbyState& s) {
  int players = 0;
  for (int i = 0; i < seat_limit(s); ++i) players += s.seat_names[i].empty() ? 0 : 1;
  char buf[768];
  // The password travels only as a 0 or 1 flag; its digest is not sent. Delay and prediction are
  // clamped to the same ranges that ae_np_lan_parse_beacon applies.
  std::snprintf(buf, sizeof buf, "QARN1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str(),
                s.game_name.empty() ? "PSX" : s.game_name.c_str(), s.host_endpoint.c_str(), players,
                std::max(s.seat_count, 2), s.password.empty() ? 0 : 1, s.session_id == 0 ? 1u : s.session_id,
                clampi(g_lnch_lobby_input_delay, 2, 20), clampi(g_lnch_lobby_input_prediction, 2, 16),
                g_lnch_rollback ? 1 : 0);
  return buf;
}

bool ae_np_lan_parse_beacon(const char* text, size_t length, AeLanDiscovered* out) {
  static const char kHead[] = "QARN1 BEACON\n";
  if (!text || !out || length < sizeof kHead - 1 || std::memcmp(text, kHead, sizeof kHead - 1) != 0) return false;
  *out = AeLanDiscovered{};
  LineReader r{text + sizeof kHead - 1, text + length};
  std::string f[10];
  bool ended = false;
  // The first six lines must each end in a line feed, which rejects a beacon cut off within them.
  // The session line may lack its own, and the last three may be absent, giving delay 6,
  // prediction 10 and rollback on.
  for (int i = 0; i < 6; ++i)
    if (!r.next(&f[i], &ended) || !ended) return false;
  if (!r.next(&f[6])) return false;
  for (int i = 7; i < 10; ++i) r.next(&f[i]);
  std::snprintf(out->room_name, sizeof out->room_name, "%s", f[0].c_str());
  std::snprintf(out->game_name, sizeof out->game_name, "%s", f[1].c_str());
  std::snprintf(out->key, sizeof out->key, "%s", f[2].c_str());
  out->players = static_cast<int32_t>(std::strtol(f[3].c_str(), nullptr, 10));
  out->seat_count = clampi(std::strtol(f[4].c_str(), nullptr, 10), 2, kAeLanMaxSeats);
  out->has_password = std::strtol(f[5].c_str(), nullptr, 10) != 0;
  out->session_id = read_session(f[6]);
  out->input_delay = f[7].empty() ? 6 : clampi(std::strtol(f[7].c_str(), nullptr, 10), 2, 20);
  out->input_prediction = f[8].empty() ? 10 : clampi(std::strtol(f[8].c_str(), nullptr, 10), 2, 16);
  out->rollback = f[9].empty() ? 1 : std::strtol(f[9].c_str(), nullptr, 10) != 0;
  out->rtt_ms = -1;
  return true;
}

std::string ae_np_lan_format_update3(const AeLanLobbyState& in) {
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(&s);
  char buf[1536];
  int n = std::snprintf(buf, sizeof buf, "QARN3 UPDATE\n%d\n%d\n%d\n%u\n", s.seat_count, s.host_slot,
                        s.started ? 1 : 0, s.session_id == 0 ? 1u : s.session_id);
  // Stopping above 1407 leaves at least 129 bytes of the 1536 for the next id and name.
  for (int i = 0; i < s.seat_count && i < kAeLanMaxSeats && n >= 0 && n <= 1407; ++i) {
    const int w = std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s\n%s\n", s.seat_ids[i].c_str(),
                                s.seat_names[i].c_str());
    if (w < 0) break;
    // snprintf returns the length it wanted, not what it wrote, so n is held at 1535 to stay
    // inside the buffer; the loop condition then ends the loop.
    n = std::min(n + w, static_cast<int>(sizeof buf) - 1);
  }
  return buf;
}

namespace {
// The four header lines of an UPDATE; false when one lacks its "\n".
bool read_update_header(LineReader& r, AeLanLobbyState* out) {
  std::string h[4];
  bool ended = false;
  for (std::string& l : h)
    if (!r.next(&l, &ended) || !ended) return false;
  out->seat_count = clampi(std::strtol(h[0].c_str(), nullptr, 10), 2, kAeLanMaxSeats);
  // strtoul turns "-1" into a huge value, so one comparison sends both negative and too large
  // slots to 0.
  const unsigned long host = std::strtoul(h[1].c_str(), nullptr, 10);
  out->host_slot = host < static_cast<unsigned long>(out->seat_count) ? static_cast<int32_t>(host) : 0;
  out->started = std::strtol(h[2].c_str(), nullptr, 10) != 0;
  out->session_id = read_session(h[3]);
  // Clears every seat, not just those in use, so names from an earlier, larger update do not
  // survive. Fields that an update does not carry, such as room_name, keep the caller's values.
  for (int i = 0; i < kAeLanMaxSeats; ++i) {
    out->seat_names[i].clear();
    out->seat_ids[i].clear();
  }
  return true;
}
}  // namespace

int ae_np_lan_parse_qarn3_update(const char* body, AeLanLobbyState* out) {
  if (!body || !out) return -1;
  LineReader r{body, body + std::strlen(body)};
  if (!read_update_header(r, out)) return -1;
  for (int i = 0; i < out->seat_count; ++i) {
    bool ended = false;
    // An id line may be empty but must be complete, while the name after it may lack its line feed
    // or be absent. A failure here comes after the header was stored and the seats cleared, so
    // `out` is then partly updated.
    if (!r.next(&out->seat_ids[i], &ended) || !ended) return -1;
    r.next(&out->seat_names[i]);
  }
  ae_np_lan_sync_legacy_names(out);
  return 0;
}

int ae_np_lan_parse_qarn2_update(const char* body, AeLanLobbyState* out) {
  if (!body || !out) return -1;
  LineReader r{body, body + std::strlen(body)};
  if (!read_update_header(r, out)) return -1;
  // This form carries names only: ids stay empty, and a list that ends early leaves the remaining
  // seats unnamed instead of failing.
  for (int i = 0; i < out->seat_count; ++i) r.next(&out->seat_names[i]);
  ae_np_lan_sync_legacy_names(out);
  return 0;
}

std::string ae_np_lan_format_start(const AeLanStart& st) {
  char crc[16];
  netplay_bios_format_crc(st.bios_crc, crc, sizeof crc);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s START\n%u\n%d\n%d\n%d\n%s\n%d\n", st.plan ? "QARN6" : "QARN1", st.session_id,
                clampi(st.input_delay, 2, 20), clampi(st.input_prediction, 2, 16), st.rollback ? 1 : 0,
                st.bios_token.empty() ? "openbios" : st.bios_token.c_str(), st.guest_memcard ? 1 : 0);
  std::string out = buf;
  // In the plan form the caps text stands where the other form has its CRC line, and the whole
  // message is cut at kAeLanMaxStart bytes.
  if (st.plan) return (out + st.caps_json).substr(0, kAeLanMaxStart);
  return out + crc + "\n";
}

// `out` is not reset, so callers preset it: fields missing from the end keep their earlier values,
// and a session id of 0 does not overwrite one. Reading stops at the first empty line.
bool ae_np_lan_parse_start(const char* body, AeLanStart* out) {
  if (!body || !out) return false;
  LineReader r{body, body + std::strlen(body)};
  std::string l;
  bool ended = false;
  int line = 0;
  bool token_seen = false;
  while (line < 7 && r.next(&l, &ended)) {
    if (l.empty()) break;
    ++line;
    switch (line) {
      case 1: {
        const uint32_t id = static_cast<uint32_t>(std::strtoul(l.c_str(), nullptr, 10));
        if (id) out->session_id = id;
        break;
      }
      case 2: out->input_delay = clampi(std::strtol(l.c_str(), nullptr, 10), 2, 20); break;
      case 3: out->input_prediction = clampi(std::strtol(l.c_str(), nullptr, 10), 2, 16); break;
      case 4: out->rollback = std::strtol(l.c_str(), nullptr, 10) != 0; break;
      case 5:
        out->bios_token = l.substr(0, 15);
        token_seen = true;
        break;
      case 6: out->guest_memcard = std::strtol(l.c_str(), nullptr, 10) != 0; break;
      case 7: out->bios_crc = netplay_bios_parse_crc(l.substr(0, 15).c_str()); break;
    }
    if (!ended) break;
  }
  // Without a token line, the BIOS falls back to "openbios" with CRC 0, provided a complete first
  // line or a second line was read. A lone "7" without a line feed still succeeds but leaves token
  // and CRC alone.
  if (line >= 1 && !token_seen && (line > 1 || ended)) {
    out->bios_token = "openbios";
    out->bios_crc = 0;
  }
  return line >= 1;
}

bool ae_np_lan_parse_start_plan(const char* body, AeLanStart* out) {
  if (!body || !out) return false;
  // The six fields end at the sixth line feed; what follows is the text.
  const char* p = body;
  for (int i = 0; i < 6; ++i) {
    p = std::strchr(p, '\n');
    if (!p) return false;
    ++p;
  }
  // Only the six fields are handed on; with the whole body, the first line of the caps text would
  // be read as the seventh field, the CRC.
  const std::string fields(body, static_cast<size_t>(p - body));
  if (!ae_np_lan_parse_start(fields.c_str(), out)) return false;
  out->plan = true;
  out->bios_crc = 0;
  out->caps_json = p;
  return true;
}

bool ae_np_lan_parse_mods(const char* body, std::string* caps_json) {
  if (!body || !caps_json) return false;
  const char* p = std::strchr(body, '\n');
  // The first line is skipped unread and the rest is copied as it stands. A body ending at that
  // line feed gives empty text and true; one without a line feed leaves caps_json unchanged.
  if (!p) return false;
  *caps_json = p + 1;
  return true;
}

void ae_np_append_lan_bios_join(char* buf, size_t size, size_t* pos) {
  if (!buf || !pos || *pos >= size) return;
  // Refreshes the offer before it is read below, so the lines describe its current state.
  ae_np_refresh_bios_offer(nullptr);
  const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
  const bool present = offer && offer->present;
  char crc[16];
  netplay_bios_format_crc(present && offer->can_scph1001 ? offer->retail_crc : 0, crc, sizeof crc);
  char line[160];
  // Each line goes in whole or not at all.
  auto append = [&](int n) {
    // *pos is the offset of the terminating NUL, which the next line overwrites. With 10 bytes
    // left, 9 characters fit beside a new NUL and 10 are refused.
    if (n < 0 || static_cast<size_t>(n) >= size - *pos) return false;
    std::memcpy(buf + *pos, line, static_cast<size_t>(n) + 1);
    *pos += static_cast<size_t>(n);
    return true;
  };
  // An absent offer is sent as "openbios", 1, 0. Each append that fails ends the function, because
  // a later, shorter line would otherwise land in the missing one's position.
  if (!append(std::snprintf(line, sizeof line, "%s\n%d\n%d\n",
                            present && !offer->prefer_openbios && offer->can_scph1001 ? "scph1001" : "openbios",
                            present ? (offer->can_openbios ? 1 : 0) : 1, present ? (offer->can_scph1001 ? 1 : 0) : 0)))
    return;
  if (!append(std::snprintf(line, sizeof line, "%d\n%d\n", g_lnch_memcard_offer.has_card ? 1 : 0,
                            g_lnch_memcard_offer.share ? 1 : 0)))
    return;
  if (!append(std::snprintf(line, sizeof line, "%s\n", crc))) return;
  if (!append(std::snprintf(line, sizeof line, "%s\n", psx_lobby_game_version()))) return;
  (void)append(std::snprintf(line, sizeof line, "%s\n", ae_np_lan_game_name().c_str()));
}

// The host takes slot 0 and the others follow in ascending seat order, so the order of `seats`
// does not matter. Host seat 2 with seats 3, 0, 2, 1, 3 gives slots for seats 2, 0, 1, 3; a guest
// in seat 1 gets local slot 2.
int ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                             AeSlotPlan* out) {
  if (!out) return 0;
  out->local_slot = local_is_host ? 0 : -1;
  out->slot_count = 1;
  out->occupied_mask = 0;
  for (int32_t& s : out->seat_of_slot) s = -1;
  out->seat_of_slot[0] = host_seat;
  int others[8];
  int n = 0;
  for (int i = 0; seats && i < count && n < 8; ++i) {
    const int seat = seats[i];
    // Drops negative seats, the host's own and repeats, so each remaining seat takes exactly one
    // slot.
    if (seat < 0 || seat == host_seat || std::find(others, others + n, seat) != others + n) continue;
    others[n++] = seat;
  }
  if (n < 2) {
    out->slot_count = 2;
    if (n == 1) {
      out->seat_of_slot[1] = others[0];
      if (local_seat == others[0] && !local_is_host) out->local_slot = 1;
    }
  } else {
    std::sort(others, others + n);
    for (int i = 0; i < n; ++i) {
      out->seat_of_slot[i + 1] = others[i];
      if (!local_is_host && others[i] == local_seat) out->local_slot = i + 1;
    }
    out->slot_count = n + 1;
  }
  // One low bit per slot: four slots give 15. With at most eight others, the shift never exceeds
  // 9.
  out->occupied_mask = (1u << out->slot_count) - 1u;
  return 1;
}

uint32_t ae_np_lan_next_session(uint32_t id) {
  // Unsigned addition wraps, so 4294967295 is followed by 1, skipping the unusable 0.
  const uint32_t next = id + 1;
  return next == 0 ? 1 : next;
}
