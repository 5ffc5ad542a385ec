#include "disc/disc_launch.h"

#include <cctype>
#include <cstdio>

#include "base/host_resolve.h"
#include "disc/disc_fingerprint.h"
#include "disc/disc_identity.h"
#include "disc/disc_links.h"
#include "disc/disc_path.h"
#include "disc/disc_player.h"
#include "disc/disc_roster.h"

namespace fs = std::filesystem;

std::string s_wrong_disc_sentence;

namespace {

std::string upper_copy(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Verdict { not_judged, listed, not_listed };

// A disc outside the roster is judged against the build's whole serial list,
// but only when every roster disc has a serial.
Verdict judge_against_list(const fs::path& path, const KestralonV4::DiscIdentity& id) {
  if (!id.opened || !id.iso9660_found || id.serial_given) return Verdict::not_judged;
  if (KestralonV4::disc_roster_index(g_disc_metadata_roster, path) >= 0) return Verdict::not_judged;
  if (g_disc_serials.empty() || g_disc_serials.size() < g_disc_metadata_roster.size()) return Verdict::not_judged;
  for (const std::string& s : g_disc_serials)
    if (s.empty()) return Verdict::not_judged;
  const std::string judged = serial_for_list_judgement(path, id);
  if (judged.empty()) return Verdict::not_listed;
  const std::string key = KestralonV4::disc_roster_serial_key(judged);
  for (const std::string& s : g_disc_serials)
    if (KestralonV4::disc_roster_serial_key(s) == key) return Verdict::listed;
  return Verdict::not_listed;
}

}  // namespace

std::string disc_not_playstation_sentence(const fs::path& path) {
  return "\"" + path.filename().string() +
         "\" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc keeps it, so "
         "the game cannot start.";
}

std::string disc_expected_serials_text(const std::string& expected) {
  return KestralonV4::disc_roster_serial_list(!expected.empty() ? std::vector<std::string>{upper_copy(expected)}
                                                                : g_disc_serials);
}

DiscValidation validate_disc_image(const fs::path& path, const std::string& serial) {
  const std::string expected =
      KestralonV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials, g_program_discs, path, serial);
  const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(path, expected, 0, false, false, nullptr);
  const Verdict verdict = judge_against_list(path, id);

  DiscValidation v;
  v.opened = id.opened;
  v.iso9660 = id.iso9660_found;
  v.serial_ok = !expected.empty() ? id.serial_matches : verdict != Verdict::not_listed;
  v.error = id.error;
  if (!id.opened) return v;
  const std::string list = disc_expected_serials_text(expected);
  if (!id.iso9660_found) {
    // The console boots only from an ISO 9660 volume: whatever else the file
    // holds, the game cannot start from it (`serial_ok` still judges the
    // serial alone).
    v.wrong_disc = disc_not_playstation_sentence(path);
    if (!list.empty()) v.wrong_disc += " This build needs " + list + ".";
    return v;
  }
  if (v.serial_ok) return v;

  if (v.error.empty() && !expected.empty())
    v.error = "The disc header is readable, but it does not contain the expected game ID " + upper_copy(expected) +
              " in the early disc metadata.";
  const std::string& s = id.serial;
  if (!s.empty() && !list.empty())
    v.wrong_disc = "This disc is " + s + ". This build needs " + list + ".";
  else if (!s.empty())
    v.wrong_disc = "This disc is " + s + ". This build is made for another disc.";
  else if (!list.empty())
    v.wrong_disc = "No serial was found on this disc. This build needs " + list + ".";
  return v;
}

bool validate_disc_for_launch(const fs::path& path, const std::string& serial) {
  s_wrong_disc_sentence.clear();
  // A disc refused for what it is: the sentence stays for the start's
  // refusal, so that the start never goes on without the disc it was given.
  auto refuse = [&](const std::string& sentence) {
    s_wrong_disc_sentence = sentence;
    disc_player_record("Disc verification failed", sentence.c_str());
    std::fprintf(stderr, "Disc verification failed: %s\n", sentence.c_str());
    std::fflush(stderr);
    if (disc_player_interactive() && !disc_player_headless())
      disc_player_box(0, "Disc verification failed", sentence.c_str());
    return false;
  };
  // The build's required content first: its layout check is one mount and
  // one sector, and a disc it refuses is refused whatever else it is. The
  // player is told its sentence, so the start never goes on silently without
  // the disc it was given.
  std::string message;
  if (!KestralonV4::required_original_disc_matches(path, &message)) {
    std::fprintf(stderr, "kestralon: %s\n", message.c_str());
    std::fflush(stderr);
    return refuse(message);
  }
  const DiscValidation v = validate_disc_image(path, serial);
  if (!v.opened) {
    const std::string text = v.error + "\n\nSelected path:\n" + path.string();
    disc_player_warning("Disc Image Not Found", text.c_str());
    return false;
  }
  if (!v.wrong_disc.empty()) return refuse(v.wrong_disc);
  return true;
}

std::string session_disc_path(const std::string& stock) {
  const std::string& effective = g_disc_links.mod->mod_runtime_effective_disc_path();
  if (effective.empty()) return stock;
  std::printf("kestralon: stock disc remains %s; mounting private mod cache %s\n", stock.c_str(), effective.c_str());
  std::fflush(stdout);
  return effective;
}

fs::path normalize_disc_path_for_launch(const fs::path& path) {
  return KestralonV4::resolve_disc_path(path).mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
  if (stored.empty()) return {};
  return normalize_disc_path_for_launch(KestralonV4::host_resolve(base, stored));
}
