#pragma once
// The disc roster: the build's ordered list of the discs of a set, the serial
// each must carry, the discs that belong to the running program, and each
// disc's netplay fingerprint. Roster numbers are 1-based wherever they cross
// an interface; indices here are 0-based.
//
// The tables are written once by program entry from the game configuration
// (the roster may then be replaced by a tool-assisted resume's relocated
// list) and only read afterwards, on the main thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_identity.h"

// The disc image of each roster disc, in set order ([game] discs).
extern std::vector<std::filesystem::path> g_disc_metadata_roster;
// The serial each roster disc must carry ([game] disc_serials); may be
// shorter than the roster, and an entry may be empty.
extern std::vector<std::string> g_disc_serials;
// The roster numbers of the running program's discs ([game] program_discs);
// empty when the whole roster is one program.
extern std::vector<int32_t> g_program_discs;
// Each roster disc's netplay fingerprint ([netplay] required_disc_fps).
extern std::vector<std::string> g_disc_netplay_fps;
// The build's default netplay requirement ([netplay] require_cue,
// required_tracks, required_leadout_lba, required_disc_fp).
extern KestralonV4::NetplayDiscExpect g_netplay_disc_expect;

namespace KestralonV4 {

// The index of `p` in the roster, or -1: by the path made absolute and
// normal without its extension (the .bin beside a roster .cue is that disc),
// else by a file stem (any case) that exactly one entry has.
int disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& p);
// The path a launch mounts when the player asked for roster disc `number`
// with `p` at hand: `p` for a one-disc roster, a number out of range or when
// `p` already is that disc; else the roster entry.
std::filesystem::path disc_roster_selected(const std::vector<std::filesystem::path>& roster, int number,
                                           const std::filesystem::path& p);
// The serial `p` must carry: `default_serial` without a serial list or for a
// disc of another program; the roster disc's own serial; else empty (judged
// against the whole list).
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const std::filesystem::path& p,
                                        const std::string& default_serial);
// ABCD-12345 for ABCD_123.45, abcd-12345, ABCD12345 or ABCDE12345; other text
// upper-cased as it is.
std::string disc_roster_serial_key(const std::string& serial);
// "ABCD-12345, EFGH-67890" for the player (empty entries skipped).
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
// The running program's discs, in the program list's order (the whole roster
// when the list is empty; numbers outside the roster skipped).
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& roster,
                                                              const std::vector<int32_t>& program_discs);

}  // namespace KestralonV4

// True when `p` is a disc of another program of the set: a roster disc whose
// number the program does not list, or a disc outside the roster that
// carries the serial of such a disc.
bool disc_belongs_to_other_program(const std::filesystem::path& p);
// The build's netplay requirement with the disc's own roster fingerprint.
KestralonV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& p);
// The serial an unlisted disc is judged by: its own, or the first build
// serial found on it.
std::string serial_for_list_judgement(const std::filesystem::path& p, const KestralonV4::DiscIdentity& identity);
// "(USA)", "(Europe)", "(Japan)" or "".
std::string region_label_from_serial(const std::string& serial);
