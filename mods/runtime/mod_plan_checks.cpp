// Two steps of plan installation that read the player's stock disc: the
// stock bytes under the plan's disc overlays are checked against the SHA-256
// the packages give, and a plan's derived disc is decoded from the stock image
// by the trusted xdelta3 decoder into a cache under the mods root named by
// the plan fingerprint. Decoder output is checked (size and SHA-256) under a
// temporary name and published by rename, so a failed decode never reaches
// the cache name and an entry of the right size is taken as it is. The
// decoder is bounded while it runs: it can write no more than the declared
// size and gets a time limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The SHA-256 of a plain file's bytes (lower-case hex); empty on failure.
std::string file_sha256(const fs::path& path) {
  uint8_t digest[32];
  if (psx_sha256_file(path, digest) != PSX_FILE_HASH_OK) return {};
  return psx::hex_string(digest, sizeof digest);
}

// Hashes [offset, offset + length) of the stock disc; false with the reason.
bool stock_range_sha256(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                        std::string& digest, std::string* error) {
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  const bool user = target == ModPatchTarget::disc_user;
  if (lower_extension(disc) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) return set_error(error, "cannot open stock CHD range: " + disc.string());
    const uint64_t size = user ? 2048 : 2352;
    uint8_t sector[2352];
    for (uint64_t p = offset, n = length; n > 0;) {
      const uint64_t lba = p / size;
      const uint64_t within = p % size;
      const uint64_t chunk = std::min(n, size - within);
      if (lba >= reader.GetSectorCount()) return set_error(error, "overlay expected range exceeds stock CHD");
      const bool ok = user ? reader.ReadSector(static_cast<uint32_t>(lba), sector)
                           : reader.ReadRawSector(static_cast<uint32_t>(lba), sector);
      if (!ok) return set_error(error, "cannot decode stock CHD overlay range");
      psx_sha256_update(&ctx, sector + within, chunk);
      p += chunk;
      n -= chunk;
    }
  } else {
    const fs::path image = raw_image_path(disc, error);
    if (image.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(image, ec)) return set_error(error, "cannot open stock image range: " + image.string());
    std::ifstream in(image, std::ios::binary);
    if (!in) return set_error(error, "cannot open stock image range: " + image.string());
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return set_error(error, "cannot size stock image: " + image.string());
    const uint64_t file_size = static_cast<uint64_t>(end);
    bool raw = false;
    if (user && !PS1::ISOReader::FirstFileIsRaw(disc.string(), &raw))
      return set_error(error, "cannot determine stock image sector geometry: " + disc.string());
    uint8_t buffer[2048];
    for (uint64_t p = offset, n = length; n > 0;) {
      uint64_t at = p;
      uint64_t chunk = std::min<uint64_t>(n, 2048);
      if (user && raw) {
        at = (p / 2048) * 2352 + 24 + (p % 2048);
        chunk = std::min(chunk, 2048 - p % 2048);
      }
      if (file_size < at || file_size - at < chunk) return set_error(error, "overlay expected range exceeds stock image");
      in.clear();
      in.seekg(static_cast<std::streamoff>(at));
      if (!in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(chunk)))
        return set_error(error, "cannot read stock image overlay range");
      psx_sha256_update(&ctx, buffer, chunk);
      p += chunk;
      n -= chunk;
    }
  }
  uint8_t out[32];
  psx_sha256_final(&ctx, out);
  digest = psx::hex_string(out, sizeof out);
  return true;
}

// How a decoder run ended.
enum class DecoderEnd { ok, not_started, failed, too_large, too_slow };

constexpr std::chrono::milliseconds kDecoderTimeLimit = std::chrono::minutes(5);
std::chrono::milliseconds s_decoder_time_limit{0};

// Runs the decoder from an argument vector (no shell) in a process group of
// its own. The decoder may write no file past `max_bytes` (the kernel stops
// it with SIGXFSZ at the first byte more), so a patch that decodes to more
// than it declares cannot fill the disk; a decoder still running after
// `limit` is killed with its group.
DecoderEnd run_decoder(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       uint64_t max_bytes, std::chrono::milliseconds limit) {
  const std::string args[] = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(), output.string()};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return DecoderEnd::not_started;
  if (child == 0) {
    setpgid(0, 0);
    const struct rlimit size_limit = {static_cast<rlim_t>(max_bytes), static_cast<rlim_t>(max_bytes)};
    const struct rlimit no_core = {0, 0};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0 ||
        sigaction(SIGXFSZ, &dfl, nullptr) != 0)
      _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(child, child);  // also here, so the group exists before any kill
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  // Waited for without reaping, so the group's id stays the decoder's until
  // whatever it started is killed with it.
  for (;;) {
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == child) break;
    if (rc != 0 && errno != EINTR) break;
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      killed = true;
    }
    const struct timespec nap = {0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  kill(-child, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return DecoderEnd::failed;
  if (killed) return DecoderEnd::too_slow;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return DecoderEnd::too_large;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DecoderEnd::ok : DecoderEnd::failed;
}

// "5 minutes", "1 second": a time limit as the player reads it.
std::string duration_words(std::chrono::milliseconds limit) {
  const long long seconds = (limit.count() + 999) / 1000;
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// An entry is published only after its size and SHA-256 were checked under
// the temporary name, so a relaunch takes it by its size alone (hashing a
// disc image again would cost seconds at every start).
bool cached_entry_matches(const fs::path& output, const ModResolution::DerivedDisc& d) {
  std::error_code ec;
  return fs::is_regular_file(output, ec) && fs::file_size(output, ec) == d.output_size && !ec;
}

}  // namespace

fs::path raw_image_path(const fs::path& disc, std::string* error) {
  if (lower_extension(disc) != ".cue") return disc;
  // The player's own sheet, read as the disc layer reads it when it mounts
  // the disc (its FILE may name an image in another folder).
  const CueSheet sheet = parse_cue_sheet(disc, CueSheetTrust::local);
  if (!sheet.loaded) {
    set_error(error, "cannot open disc CUE: " + disc.string());
    return {};
  }
  if (sheet.files.empty() || sheet.files.front().refused || sheet.files.front().name.empty()) {
    set_error(error, "disc CUE has no source file: " + disc.string());
    return {};
  }
  return sheet.files.front().path.lexically_normal();
}

bool verify_overlay_stock_ranges(const ModResolution& plan, std::string* error) {
  const fs::path disc = state().measured_disc_path;
  for (const ModResolution::Overlay& o : plan.overlays) {
    if (o.expected_sha256.empty()) continue;
    std::string why, digest;
    if (stock_range_sha256(disc, o.target, o.offset, o.payload.size(), digest, &why) && digest == o.expected_sha256)
      continue;
    if (!why.empty()) return set_error(error, why);
    return set_error(error, o.package + "/" + o.feature + ": stock overlay range checksum failed");
  }
  return true;
}

void set_derived_disc_time_limit_for_tests(std::chrono::milliseconds limit) { s_decoder_time_limit = limit; }

bool build_derived_disc(const ModResolution& plan, fs::path& output, std::string* error) {
  output.clear();
  if (plan.derived_discs.empty()) return true;
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  if (d.output_size > static_cast<uint64_t>(kModMaxDerivedDiscBytes))
    return set_error(error, d.package + ": derived disc output_size is larger than a CD can hold (" +
                                std::to_string(kModMaxDerivedDiscBytes) + " bytes)");
  const RuntimeMods& s = state();
  if (file_sha256(d.patch) != d.patch_sha256) return set_error(error, d.package + ": derived-disc patch checksum failed");
  const fs::path root = s.manager.root;
  const fs::path cache = root / "cache";
  const fs::path entry = cache / (plan.fingerprint + ".bin");
  if (cached_entry_matches(entry, d)) {
    output = entry;
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return set_error(error, "cannot create derived-disc cache: " + ec.message());
  const char* env = std::getenv("KESTRALON_XDELTA3");
  fs::path decoder = env && *env ? fs::path(env) : fs::absolute(root, ec).parent_path() / "xdelta3";
  if (!fs::is_regular_file(decoder, ec))
    return set_error(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
  const fs::path source = raw_image_path(s.measured_disc_path, error);
  if (source.empty()) return false;
  const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
  fs::remove(temp, ec);
  std::printf("kestralon: building derived disc for %s...\n", d.package.c_str());
  std::fflush(stdout);
  const std::chrono::milliseconds limit =
      s_decoder_time_limit.count() > 0 ? s_decoder_time_limit : kDecoderTimeLimit;
  switch (run_decoder(decoder, source, d.patch, temp, d.output_size, limit)) {
    case DecoderEnd::ok:
      break;
    case DecoderEnd::too_large:
      fs::remove(temp, ec);
      return set_error(error, d.package + ": derived disc grows past its declared output_size of " +
                                  std::to_string(d.output_size) + " bytes; decoding stopped");
    case DecoderEnd::too_slow:
      fs::remove(temp, ec);
      return set_error(error, d.package + ": trusted xdelta3 decoder took longer than " + duration_words(limit) +
                                  "; decoding stopped");
    case DecoderEnd::not_started:
      fs::remove(temp, ec);
      return set_error(error, "cannot start trusted xdelta3 decoder");
    case DecoderEnd::failed:
      fs::remove(temp, ec);
      return set_error(error, "trusted xdelta3 decoder failed");
  }
  if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != d.output_size || ec) {
    fs::remove(temp, ec);
    return set_error(error, d.package + ": derived disc has the wrong output size");
  }
  if (file_sha256(temp) != d.output_sha256) {
    fs::remove(temp, ec);
    return set_error(error, d.package + ": derived disc checksum failed");
  }
  fs::rename(temp, entry, ec);
  if (ec) {
    fs::remove(entry, ec);
    fs::rename(temp, entry, ec);
    if (ec) {
      const std::string why = ec.message();
      fs::remove(temp, ec);
      return set_error(error, "cannot publish derived-disc cache: " + why);
    }
  }
  std::printf("kestralon: cached derived disc %s\n", entry.c_str());
  std::fflush(stdout);
  output = entry;
  return true;
}

}  // namespace KestralonV4
