#pragma once
// The disc relocation record of a resumed tool-assisted route. A route is
// recorded against roster discs named by the build's paths; resumed on
// another machine, the same discs lie elsewhere. The record, made by outside
// tooling, maps every roster disc to the local file holding it, with that
// file's digest, so the resumed run mounts exactly the discs the route was
// made with:
//
//   PSX-ROSTER-RELOCATION-1
//   <game configuration SHA-256>
//   <input route SHA-256>
//   <roster size>
//   <n>\t<digest>\t<recorded path>\t<local absolute path>     (one per disc)
//
// Lines end with a line feed (a carriage return is part of the line, so a
// record with CR LF line ends is refused); at most 67,200 bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {

inline constexpr std::uint64_t kMaxRecordBytes = 67200;
inline constexpr std::size_t kMaxRosterDiscs = 8;

// Answers the lower-case hexadecimal digest of a local disc file, or "".
using DigestFn = std::function<std::string(const std::filesystem::path&)>;

// True when the record at `record` was made for this game configuration and
// route (`game_digest`, `route_digest`: 64 lower-case hexadecimal digits) and
// this roster, every local file has its recorded digest, and the first
// relocated disc is `first_disc` (the disc given on the command line). Then
// `result` holds the normalised local path of every roster disc in roster
// order; otherwise it is left untouched.
bool load(const std::filesystem::path& record, const std::string& game_digest, const std::string& route_digest,
          const std::vector<std::filesystem::path>& roster, const std::filesystem::path& first_disc,
          const DigestFn& digest, std::vector<std::filesystem::path>* result);

}  // namespace psx_tas_disc_relocation
