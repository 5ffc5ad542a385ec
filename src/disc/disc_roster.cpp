/*
 * Matches disc files to roster entries and derives from the match which file to mount, which
 * serial to require and which netplay fingerprint applies. The namespace helpers take their lists
 * as arguments, while the disc checks after them read the global tables. Both build on
 * disc_roster_index, whose 0-based result needs 1 added before it is compared with a roster
 * number. For a file outside the roster, two of the checks probe the image through identify_disc,
 * one listed serial at a time, until one matches.
 */
#include "disc/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

std::vector<fs::path> g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
std::vector<int32_t> g_program_discs;
std::vector<std::string> g_disc_netplay_fps;
KestralonV4::NetplayDiscExpect g_netplay_disc_expect;

namespace KestralonV4 {
namespace {

std::string upper_copy(std::string s) {
  // The unsigned cast is required: std::toupper is undefined for negative char values, which
  // non-ASCII text can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Absolute, lexically normal, without extension, "/"-separated.
std::string path_key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = p.has_root_directory() ? p : fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path key = abs.lexically_normal();
  // Drops only the last extension, so "Game.v1.bin" becomes "Game.v1". Letter case is kept;
  // ignoring it is left to the stem comparison in disc_roster_index.
  key.replace_extension();
  return key.generic_string();
}

bool lists(const std::vector<int32_t>& numbers, int32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& p) {
  if (p.empty()) return -1;
  const std::string key = path_key(p);
  // A path match beats any stem match, and for duplicate entries the lowest index wins.
  for (size_t i = 0; i < roster.size(); ++i)
    if (path_key(roster[i]) == key) return static_cast<int>(i);
  const std::string stem = upper_copy(p.stem().string());
  int found = -1;
  for (size_t i = 0; i < roster.size(); ++i) {
    if (upper_copy(roster[i].stem().string()) != stem) continue;
    // Two entries such as a/disc.cue and b/disc.cue share a stem, so the name cannot tell them
    // apart and no disc is reported rather than a guess.
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

fs::path disc_roster_selected(const std::vector<fs::path>& roster, int number, const fs::path& p) {
  if (roster.size() < 2 || number < 1 || static_cast<size_t>(number) > roster.size()) return p;
  // Keeps the player's own file, perhaps a copy in another folder, when it is already the wanted
  // disc. An unknown file gives -1 + 1 = 0, which never equals a number that passed the range
  // check.
  if (number == disc_roster_index(roster, p) + 1) return p;
  return roster[static_cast<size_t>(number) - 1];
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const fs::path& p,
                                        const std::string& default_serial) {
  if (serials.empty()) return default_serial;
  const int i = disc_roster_index(roster, p);
  // An unknown disc has index -1 and skips this test, ending with the empty result below.
  if (!program_discs.empty() && i >= 0 && !lists(program_discs, i + 1)) return default_serial;
  if (i >= 0 && static_cast<size_t>(i) < serials.size() && !serials[static_cast<size_t>(i)].empty())
    return serials[static_cast<size_t>(i)];
  // Also reached by a roster disc with no serial of its own: with three discs and two serials,
  // disc 3 gets the empty text.
  return "";
}

std::string disc_roster_serial_key(const std::string& serial) {
  std::string a;
  // Punctuation goes first, so "ABCD_123.45" and "abcd-12345" both become "ABCD12345".
  for (char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c)))
      a += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(a[i])) != 0; };
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(a[i])) != 0; };
  if (a.size() >= 5) {
    // A fifth letter is skipped in the result: "ABCDE12345" has prefix 5 and yields "ABCD" + "-" +
    // "12345". The size test above keeps alpha(4) inside the string.
    const size_t prefix = alpha(4) ? 5 : 4;
    // Needs five digits after the prefix; characters beyond them are ignored, so "ABCD-12345-1"
    // also gives "ABCD-12345".
    bool ok = a.size() >= prefix + 5;
    for (size_t i = 0; ok && i < prefix; ++i) ok = alpha(i);
    for (size_t i = prefix; ok && i < prefix + 5; ++i) ok = digit(i);
    if (ok) return a.substr(0, 4) + "-" + a.substr(prefix, 5);
  }
  return upper_copy(serial);
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
  std::string out;
  for (const std::string& s : serials) {
    if (s.empty()) continue;
    if (!out.empty()) out += ", ";
    const std::string key = disc_roster_serial_key(s);
    // Ten characters with a dash at index 4 is the shape of a normalised key. Text of another
    // shape is listed as written, not upper-cased.
    out += key.size() == 10 && key[4] == '-' ? key : s;
  }
  return out;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& program_discs) {
  if (program_discs.empty()) return roster;
  std::vector<fs::path> subset;
  for (int32_t n : program_discs)
    if (n >= 1 && static_cast<size_t>(n) <= roster.size()) subset.push_back(roster[static_cast<size_t>(n) - 1]);
  return subset;
}

}  // namespace KestralonV4

bool disc_belongs_to_other_program(const fs::path& p) {
  if (g_program_discs.empty() || p.empty()) return false;
  const int i = KestralonV4::disc_roster_index(g_disc_metadata_roster, p);
  // A roster match settles the question without opening the image.
  if (i >= 0) return !KestralonV4::lists(g_program_discs, i + 1);
  for (size_t n = 1; n <= g_disc_serials.size(); ++n) {
    const std::string& serial = g_disc_serials[n - 1];
    // Serials of the program's own discs are skipped; finding one of them would not make the disc
    // foreign.
    if (serial.empty() || KestralonV4::lists(g_program_discs, static_cast<int32_t>(n))) continue;
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(p, serial, 0, false, false, nullptr);
    // A file that does not open or holds no volume is never reported as another program's disc.
    if (id.opened && id.iso9660_found && id.serial_matches) return true;
  }
  return false;
}

KestralonV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& p) {
  KestralonV4::NetplayDiscExpect expect = g_netplay_disc_expect;
  if (g_disc_netplay_fps.empty()) return expect;
  const int i = KestralonV4::disc_roster_index(g_disc_metadata_roster, p);
  const size_t at = static_cast<size_t>(i);
  // Testing `i >= 0` first matters, as -1 converted to size_t is a huge number. Without a
  // fingerprint of its own the disc keeps the default one.
  if (i >= 0 && at < g_disc_netplay_fps.size() && !g_disc_netplay_fps[at].empty())
    expect.required_disc_fp = g_disc_netplay_fps[at];
  return expect;
}

std::string serial_for_list_judgement(const fs::path& p, const KestralonV4::DiscIdentity& identity) {
  if (!identity.serial.empty()) return identity.serial;
  // Nothing to probe for, or a disc the roster already knows: the serial returned here is empty.
  if (identity.serial_given || !identity.opened || !identity.iso9660_found || g_disc_serials.empty() ||
      KestralonV4::disc_roster_index(g_disc_metadata_roster, p) >= 0)
    return identity.serial;
  // List order decides when several serials would match.
  for (const std::string& serial : g_disc_serials) {
    if (serial.empty()) continue;
    const KestralonV4::DiscIdentity probe = KestralonV4::identify_disc(p, serial, 0, false, false, nullptr);
    if (probe.serial_matches) return KestralonV4::upper_copy(serial);
  }
  return "";
}

std::string region_label_from_serial(const std::string& serial) {
  if (serial.size() <= 2) return "";
  const std::string s = KestralonV4::upper_copy(serial);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  auto starts = [&](const char* prefix) { return s.rfind(prefix, 0) == 0; };
  if (starts("SCUS") || starts("SLUS") || starts("LSP")) return "(USA)";
  if (starts("SCES") || starts("SLES")) return "(Europe)";
  if (starts("SCPS") || starts("SLPS") || starts("SLPM")) return "(Japan)";
  return "";
}
