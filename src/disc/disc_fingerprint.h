#pragma once
// The original-disc check. A build can insist on the player's original disc,
// with changes applied only through mods: the game configuration lists
// accepted table-of-contents fingerprints and accepted content digests. The
// content digest is the SHA-256 of every raw sector of a CHD, or of the bytes
// of the data file of any other image (not the cue sheet, not audio track
// files), as 64 lower-case hexadecimal digits.

#include <filesystem>
#include <string>
#include <vector>

namespace KestralonV4 {

// The build's lists, filled once by program entry from the game
// configuration ([game] required_disc_sha256 and required_disc_fps); empty
// means no requirement of that kind. Compared as exact strings.
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();

// The content digest. Always empties `digest` first; true with an empty
// digest for an empty path. On false, `error` (when given) holds a technical
// sentence.
bool disc_content_sha256(const std::filesystem::path& path, std::string& digest, std::string* error = nullptr);

// True when the disc is accepted by both lists (the layout first, so a wrong
// layout is refused without hashing the whole image). On refusal `error`
// (when given) holds the sentence for the player.
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& digests,
                                   std::string* error, const std::vector<std::string>& fingerprints);
// The same with the build's own lists.
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error);

}  // namespace KestralonV4
