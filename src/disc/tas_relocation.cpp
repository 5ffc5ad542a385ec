/*
 * Checks a relocation record against the caller's digests and roster, and hands back the local
 * disc paths only if everything matches. The whole text is read into memory first, then Lines cuts
 * it into views that load compares in a fixed order: four header lines, one line per disc, then
 * the end. Paths gather in a local vector that is moved to the caller after the last check, so a
 * failure at any point leaves the result as it was.
 */
#include "disc/tas_relocation.h"

#include <algorithm>
#include <string_view>

#include "base/bounded_file.h"

namespace fs = std::filesystem;

namespace psx_tas_disc_relocation {
namespace {

constexpr psx::BoundedFileKind kRecordFile{"disc relocation record", kMaxRecordBytes};
constexpr char kMagic[] = "PSX-ROSTER-RELOCATION-1";
constexpr std::size_t kMaxPathBytes = 4095;

bool lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Lines ended by a line feed; a final line feed ends the last line and
// starts none.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view* line) {
    if (at_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', at_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    *line = text_.substr(at_, stop - at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    return true;
  }

 private:
  // A view, not a copy: the text given to the constructor must outlive this object and every line
  // it returns.
  std::string_view text_;
  std::size_t at_ = 0;
};

bool path_field_ok(std::string_view f) {
  return !f.empty() && f.size() <= kMaxPathBytes && f.find('\r') == std::string_view::npos &&
         f.find('\n') == std::string_view::npos;
}

}  // namespace

bool load(const fs::path& record, const std::string& game_digest, const std::string& route_digest,
          const std::vector<fs::path>& roster, const fs::path& first_disc, const DigestFn& digest,
          std::vector<fs::path>* result) {
  // Calling an empty std::function would throw, so it is refused here.
  if (!result || !digest) return false;
  if (roster.empty() || roster.size() > kMaxRosterDiscs) return false;
  if (!lower_hex64(game_digest) || !lower_hex64(route_digest) || first_disc.empty()) return false;
  std::string text;
  if (!psx::read_bounded_file(record, kRecordFile, &text, nullptr)) return false;

  Lines lines(text);
  std::string_view line;
  if (!lines.next(&line) || line != kMagic) return false;
  if (!lines.next(&line) || line != game_digest) return false;
  if (!lines.next(&line) || line != route_digest) return false;
  // Compared as text, so for two discs only "2" passes, not "02" or "2 ".
  if (!lines.next(&line) || line != std::to_string(static_cast<unsigned long>(roster.size()))) return false;

  std::vector<fs::path> built, recorded;
  for (std::size_t k = 0; k < roster.size(); ++k) {
    if (!lines.next(&line) || line.empty()) return false;
    // Exactly three tabs means t1, t2 and t3 are all found, so the substr arithmetic below never
    // meets npos.
    if (std::count(line.begin(), line.end(), '\t') != 3 || line.find('\0') != std::string_view::npos) return false;
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = line.find('\t', t1 + 1);
    const std::size_t t3 = line.find('\t', t2 + 1);
    const std::string_view number = line.substr(0, t1);
    const std::string_view hash = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string_view named = line.substr(t2 + 1, t3 - t2 - 1);
    const std::string_view local = line.substr(t3 + 1);
    if (number != std::to_string(static_cast<unsigned long>(k + 1)) || !lower_hex64(hash)) return false;
    if (!path_field_ok(named) || !path_field_ok(local)) return false;
    const fs::path named_path = fs::path(std::string(named)).lexically_normal();
    const fs::path local_path = fs::path(std::string(local)).lexically_normal();
    if (named_path != roster[k].lexically_normal() || !local_path.has_root_directory()) return false;
    // Both sides are normalised by spelling alone, so "/a/../b" equals "/b", but two links to one
    // file count as different.
    if (std::find(recorded.begin(), recorded.end(), named_path) != recorded.end() ||
        std::find(built.begin(), built.end(), local_path) != built.end())
      return false;
    // An empty digest fails too, since hash is known to hold 64 digits.
    if (digest(local_path) != hash) return false;
    recorded.push_back(named_path);
    built.push_back(local_path);
  }
  // Even one extra blank line after the last disc is refused.
  if (lines.next(&line)) return false;
  if (built.front() != first_disc.lexically_normal()) return false;
  *result = std::move(built);
  return true;
}

}  // namespace psx_tas_disc_relocation
