// Tool-assisted state sets: snapshot, cards and manifest at chosen returns.
#include "state/source_stateio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "core/memory.h"
#include "state/state_debug_link.h"
#include "exec/dirty_ram_interp.h"
#include "input/memcard.h"
#include "state/boot_state.h"
#include "state/input_route.h"
#include "state/input_route_v3.h"
#include "state/savestate.h"


namespace {

// Upper limit for the paths built below. The state path must stay under it, and the longer names
// made by adding a suffix are checked again where they are built.
constexpr std::size_t kNameMax = 4096;
// 128 KiB, the size of one raw memory card image; the export buffer and the .mcd file both have
// this length.
constexpr uint32_t kCardBytes = 131072;

// Return number of a request still waiting to be saved, or -1 for none. It is 64 bits wide so that
// -1 stays apart from every uint32_t value.
int64_t s_deferred = -1;

// Whether `n` is in the comma-separated list of decimal numbers (parsing
// stops at the first item without digits or another separator).
bool listed(const char* list, uint32_t n) {
  // With "60,120" and n = 120, the first item gives 60, the comma moves on, and the second
  // matches. A space after a comma ends the search, so "60, 120" finds only 60.
  if (!list) return false;
  const char* p = list;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      // Clamps an oversized item to 2^32, which no uint32_t can equal. Further digits clamp again,
      // so v cannot wrap round to a number that would match by accident.
      if (v > 0xFFFFFFFFull) v = 0x100000000ull;
      ++p;
    }
    // The match is tested before the separator, so "60x" still lists 60 although nothing after it
    // is read.
    if (v == n) return true;
    if (*p != ',') return false;
    ++p;
  }
}

void json_escaped(std::string& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void tas_stateio_reset_for_tests() { s_deferred = -1; }

// Writes the state first, then the digests, cards and observer checkpoint, and the manifest last.
// A refusal on the way returns before the manifest is created, but files already written stay on
// disk.
void tas_stateio_save(CPUState* cpu, uint32_t return_number, uint64_t cycle) {
  if (!cpu) return;
  // Return 0 never matches the list, while a waiting request is served whatever the current number
  // is.
  const bool wanted = (return_number != 0 && listed(std::getenv("PSX_TAS_SAVE_STATE_AT"), return_number)) ||
                      s_deferred >= 0;
  if (!wanted) return;
  // Without an instruction address to continue from, nothing is written and the request moves on
  // to the next return. Only the first number is kept: if 100 is waiting and 101 is listed too,
  // one later save serves both.
  if (dirty_ram_checkpoint_pc(0) == 0) {
    if (s_deferred < 0) s_deferred = return_number;
    std::printf("[tas-stateio] return %u has no represented instruction continuation; capture deferred to the next "
                "return\n",
                return_number);
    std::fflush(stdout);
    return;
  }
  // The two numbers differ only after a deferral. A request for 100 that is saved at 102 gives
  // "requested_frame" 100 and "frame" 102 in the manifest.
  const uint32_t requested = s_deferred >= 0 ? static_cast<uint32_t>(s_deferred) : return_number;
  // Cleared before the checks that can refuse the save, so a failed attempt is not repeated at the
  // next return.
  s_deferred = -1;

  // The state path.
  std::string path;
  const char* fixed = std::getenv("PSX_TAS_SAVE_STATE_PATH");
  const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  // A fixed path wins over the capture directory. In the directory the name carries the actual
  // return, so 1234 gives tas-state-001234.pst.
  if (fixed && *fixed) {
    path = fixed;
  } else if (dir && *dir) {
    char name[64];
    std::snprintf(name, sizeof name, "/tas-state-%06u.pst", return_number);
    path = std::string(dir) + name;
  }
  if (path.empty() || path.size() >= kNameMax) {
    std::printf("[tas-stateio] save refused: no state path or capture dir at return %u\n", return_number);
    std::fflush(stdout);
    return;
  }
  const auto say = [](const char* format, uint32_t a) {
    std::printf(format, a);
    std::fflush(stdout);
  };

  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  // The same checksum and entry address go into the state file and, further down, into the
  // manifest.
  if (!boot_state_save(cpu, bios, entry, path.c_str())) return say("[tas-stateio] save failed at return %u\n", return_number);
  char state_sha[65];
  long long state_bytes = 0;
  {
    struct stat st {};
    // Hashes the file as it reads back from disk, so the manifest describes the stored bytes and
    // not a buffer in memory.
    if (!source_stateio_file_sha256(path.c_str(), state_sha) || ::stat(path.c_str(), &st) != 0)
      return say("[tas-stateio] save wrote no readable state at return %u\n", return_number);
    state_bytes = static_cast<long long>(st.st_size);
  }

  // The RAM digest: standard FNV-1a over the first 2 MiB.
  uint64_t ram_digest = 0;
  // The digest stays 0 when there is no RAM pointer, and a RAM smaller than 2 MiB is hashed only
  // as far as it goes.
  if (const uint8_t* ram = memory_get_ram_ptr()) {
    const uint32_t bytes = memory_get_ram_bytes();
    ram_digest = input_route_fnv1a64(ram, bytes < 2097152u ? bytes : 2097152u);
  }
  char config[65], exe[65], route[65];
  source_stateio_config_digest_hex(config);
  if (!source_stateio_exe_sha256(exe)) {
    std::printf("[tas-stateio] save refused: cannot hash the runtime binary\n");
    std::fflush(stdout);
    return;
  }
  // This also refuses when PSX_INPUT_ROUTE_FILE is unset, so a state set is completed only in a
  // run that names a route file.
  if (!source_stateio_route_sha256(route)) {
    std::printf("[tas-stateio] save refused: cannot hash the input route\n");
    std::fflush(stdout);
    return;
  }

  // The cards, each written atomically beside the state.
  char card_sha[2][65] = {"none", "none"};
  // Cards count from 1 in file names and manifest keys but from 0 in the memcard calls. An absent
  // card is skipped and keeps the digest text "none".
  for (int card = 1; card <= 2; ++card) {
    if (!memcard_is_present(card - 1)) continue;
    std::vector<uint8_t> image(kCardBytes);
    const std::string card_path = path + ".card" + std::to_string(card) + ".mcd";
    if (memcard_export_raw(card - 1, image.data()) != 0 || card_path.size() + 4 >= kNameMax) {
      std::printf("[tas-stateio] save refused: cannot capture card %d at return %u\n", card, return_number);
      std::fflush(stdout);
      return;
    }
    if (!psx::atomic_write_file(card_path, image.data(), image.size(), nullptr)) {
      std::printf("[tas-stateio] save refused: cannot write card %d at return %u\n", card, return_number);
      std::fflush(stdout);
      return;
    }
    source_stateio_file_sha256(card_path.c_str(), card_sha[card - 1]);
  }
  // The input observer's checkpoint, so a resumed run checks on from here.
  char observer_sha[65] = "none";
  // With no active checkpoint the digest stays "none". With one, saving and hashing must both
  // succeed or the set gets no manifest.
  if (input_route_observer_checkpoint_active()) {
    const std::string observer_path = path + ".input-observer";
    if (observer_path.size() >= kNameMax || !input_route_observer_checkpoint_save(observer_path.c_str()) ||
        !source_stateio_file_sha256(observer_path.c_str(), observer_sha))
      return say("[tas-stateio] save refused: full actual input/audit checkpoint unavailable at return %u\n",
                 return_number);
  }

  // The manifest, created only when it does not exist yet.
  std::string m = "{\n";
  char line[256];
  const auto add = [&](const char* text) { m += text; };
  std::snprintf(line, sizeof line, "  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n",
                return_number, requested);
  add(line);
  std::snprintf(line, sizeof line, "  \"input_consumed\": %u,\n  \"cycle\": %llu,\n  \"ram_digest\": \"%016llX\",\n",
                static_cast<unsigned>(g_state_debug_link->debug_server_input_route_consumed()), static_cast<unsigned long long>(cycle),
                static_cast<unsigned long long>(ram_digest));
  add(line);
  // Ends inside the opening quote of state_path. The path is then appended straight to m, since it
  // may be longer than line, and the next piece begins with the closing quote.
  std::snprintf(line, sizeof line, "  \"bios_checksum\": %u,\n  \"entry_pc\": %u,\n  \"state_path\": \"", bios, entry);
  add(line);
  json_escaped(m, path.c_str());
  std::snprintf(line, sizeof line, "\",\n  \"state_sha256\": \"%s\",\n  \"state_bytes\": %llu,\n", state_sha,
                static_cast<unsigned long long>(state_bytes));
  add(line);
  std::snprintf(line, sizeof line, "  \"config_digest\": \"%s\",\n  \"exe_sha256\": \"%s\",\n", config, exe);
  add(line);
  std::snprintf(line, sizeof line, "  \"route_sha256\": \"%s\",\n  \"compatibility\": \"psx-tas-v16-memory-control\",\n",
                route);
  add(line);
  std::snprintf(line, sizeof line,
                "  \"card1_sha256\": \"%s\",\n  \"card2_sha256\": \"%s\",\n  \"input_observer_sha256\": \"%s\",\n",
                card_sha[0], card_sha[1], observer_sha);
  add(line);
  std::snprintf(line, sizeof line, "  \"disc_number\": %u\n}\n", static_cast<unsigned>(savestate_disc_scope()));
  add(line);
  const std::string manifest = path + ".json";
  bool written = manifest.size() <= kNameMax;
  if (written) {
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so an
    // earlier manifest is never overwritten.
    const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    written = fd >= 0;
    if (written) {
      std::size_t done = 0;
      // write may accept only part of the text, so each pass continues from done; a result of 0 or
      // less ends the loop as a failure.
      while (written && done < m.size()) {
        const ssize_t n = ::write(fd, m.data() + done, m.size() - done);
        written = n > 0;
        if (n > 0) done += static_cast<std::size_t>(n);
      }
      // Some file systems report a delayed write error only at close, so its result counts too.
      if (::close(fd) != 0) written = false;
    }
  }
  if (!written) return say("[tas-stateio] save manifest failed at return %u\n", return_number);
  std::printf("[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", return_number,
              static_cast<unsigned long long>(cycle), static_cast<unsigned long long>(ram_digest), path.c_str());
  std::fflush(stdout);
}
