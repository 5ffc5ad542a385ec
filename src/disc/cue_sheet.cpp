#include "disc/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>


namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A cursor over one upper-cased line that matches the sheet's line shapes the
// way scanf patterns do: a blank skips any white space, %d skips white space
// and reads a signed decimal number, %Ns reads up to N non-blank characters.
// A number that does not fit an int does not match (the line is skipped).
class LineScan {
 public:
  explicit LineScan(std::string_view s) : s_(s) {}

  void blanks() {
    while (p_ < s_.size() && is_blank(s_[p_])) ++p_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool number(int64_t* out) {
    blanks();
    size_t q = p_;
    bool negative = false;
    if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) negative = s_[q++] == '-';
    const size_t digits = q;
    int64_t v = 0;
    while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
      v = v * 10 + (s_[q] - '0');
      if (v > std::numeric_limits<int32_t>::max() + int64_t{1}) return false;
      ++q;
    }
    if (q == digits) return false;
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    *out = v;
    p_ = q;
    return true;
  }
  bool word(size_t max, std::string* out) {
    blanks();
    size_t q = p_;
    while (q < s_.size() && !is_blank(s_[q]) && q - p_ < max) ++q;
    if (q == p_) return false;
    out->assign(s_.substr(p_, q - p_));
    p_ = q;
    return true;
  }
  // mm:ss:ff as sectors; negative fields do not match. *fits (when given)
  // tells whether the seconds are below 60 and the frames below 75.
  bool time(uint64_t* sectors, bool* fits = nullptr) {
    int64_t mm = 0, ss = 0, ff = 0;
    if (!number(&mm) || !literal(":") || !number(&ss) || !literal(":") || !number(&ff)) return false;
    if (mm < 0 || ss < 0 || ff < 0) return false;
    if (fits) *fits = ss < 60 && ff < 75;
    const uint64_t t = cue_time_sectors(static_cast<uint64_t>(mm), static_cast<uint64_t>(ss),
                                        static_cast<uint64_t>(ff));
    if (t > std::numeric_limits<uint32_t>::max()) return false;
    *sectors = t;
    return true;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;
};

// The first white-space separated word of `s` from `from`: its start, or npos.
size_t word_start(std::string_view s, size_t from) {
  while (from < s.size() && is_blank(s[from])) ++from;
  return from < s.size() ? from : std::string_view::npos;
}
size_t word_end(std::string_view s, size_t from) {
  while (from < s.size() && !is_blank(s[from])) ++from;
  return from;
}

// Where "FILE" begins when the line's first word is FILE; npos for every
// other line, so TITLE and REM lines that merely contain the letters stay
// ordinary, and a CDTEXTFILE line (the CD-TEXT beside a disc) is no image.
size_t file_keyword_at(std::string_view u) {
  const size_t w = word_start(u, 0);
  if (w == std::string_view::npos) return w;
  const std::string_view key("FILE");
  if (u.substr(w, key.size()) != key) return std::string_view::npos;
  const size_t after = w + key.size();
  if (after == u.size() || is_blank(u[after]) || u[after] == '"') return w;
  return std::string_view::npos;
}

// The first word of an upper-cased line up to a blank or a double quote.
std::string_view command_of(std::string_view u) {
  const size_t w = word_start(u, 0);
  if (w == std::string_view::npos) return {};
  size_t e = w;
  while (e < u.size() && !is_blank(u[e]) && u[e] != '"') ++e;
  return u.substr(w, e - w);
}

// The commands of real sheets that say nothing about the layout.
bool ignored_command(std::string_view c) {
  for (std::string_view known : {"REM", "CATALOG", "CDTEXTFILE", "FLAGS", "ISRC", "PERFORMER", "TITLE",
                                 "SONGWRITER"})
    if (c == known) return true;
  return false;
}

// Text from a sheet as it may be shown in a message: at most 64 bytes,
// control characters as '?'.
std::string shown_text(std::string_view text) {
  std::string out(text.substr(0, 64));
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) == 0x7F) ch = '?';
  return text.size() > 64 ? out + "..." : out;
}

std::string two_digits(int64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
  return text;
}

bool has_dot_dot(const fs::path& p) {
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

struct ParseState {
  int32_t c = -1;  // current track (TRACK seen, no INDEX 01 yet)
  int32_t l = -1;  // last committed track
  uint32_t p = 0;  // PREGAP
  uint32_t i0 = 0;
  bool h = false;
  bool a = false;
  uint32_t z = 0;
  void reset_track() {
    l = -1;
    p = 0;
    i0 = 0;
    h = false;
  }
};

void parse_file_line(std::string_view line, std::string_view u, size_t f, const fs::path& folder,
                     CueSheetTrust trust, CueSheet* sheet) {
  const size_t from = f + 4;
  std::string name;
  size_t rest = 0;
  const size_t quote = line.find('"', from);
  if (quote != std::string_view::npos) {
    const size_t close = line.find('"', quote + 1);
    if (close == std::string_view::npos || close == quote + 1) return;
    name.assign(line.substr(quote + 1, close - quote - 1));
    rest = close + 1;
  } else {
    const size_t w = word_start(line, from);
    if (w == std::string_view::npos) return;
    const size_t e = word_end(line, w);
    name.assign(line.substr(w, e - w));
    rest = e;
  }
  std::string type;
  const size_t t = word_start(u, rest);
  if (t != std::string_view::npos) type.assign(u.substr(t, word_end(u, t) - t));

  CueFileRef ref;
  ref.name = name;
  ref.binary = type == "BINARY";
  if (trust == CueSheetTrust::foreign) {
    std::string slashed = name;
    for (char& ch : slashed)
      if (ch == '\\') ch = '/';
    const fs::path named(slashed);
    if (named.has_root_directory() || named.has_root_name() || has_dot_dot(named)) ref.refused = true;
  }
  if (!ref.refused) {
    ref.path = resolve_cue_relative_file(folder, name);
    ref.exists = psx::check_bounded_file(ref.path, psx::kDiscImageFile, nullptr, nullptr);
  }
  sheet->files.push_back(std::move(ref));
}

}  // namespace

bool CueSheet::usable() const {
  if (!loaded || files.empty()) return false;
  for (const CueFileRef& f : files)
    if (!f.binary || !f.exists || f.refused) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files)
    if (!f.binary) return true;
  return false;
}

uint64_t CueSheet::data_file_index() const {
  for (const CueTrackRef& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

namespace {

// What a sheet must say to describe a CD, followed line by line: tracks 1,
// 2, 3, ... up to 99, each inside a FILE and with an INDEX 01, its INDEX 00
// before its INDEX 01, indexes never back within a file, times that are
// times. The first fault is kept.
struct SheetCheck {
  explicit SheetCheck(CueSheet* s) : sheet(s) {}
  CueSheet* sheet;
  size_t line = 0;
  // The open FILE.
  size_t file_line = 0;
  std::string file_name;
  bool file_open = false;
  bool file_has_track = false;
  uint64_t file_position = 0;  // the last index position in this file
  // The open TRACK.
  int64_t last_track = 0;
  int64_t track = 0;  // 0: none open
  size_t track_line = 0;
  bool track_has_index01 = false;

  void fail(size_t at, const std::string& why) {
    if (sheet->error.empty()) sheet->error = "line " + std::to_string(at) + ": " + why;
  }
  void close_track() {
    if (track > 0 && !track_has_index01) fail(track_line, "TRACK " + two_digits(track) + " has no INDEX 01");
    track = 0;
  }
  void close_file() {
    close_track();
    if (file_open && !file_has_track) fail(file_line, "FILE \"" + shown_text(file_name) + "\" holds no TRACK");
    file_open = false;
  }
  void on_file(bool named, const std::string& name) {
    close_file();
    if (!named) {
      fail(line, "FILE names no file");
      return;
    }
    file_open = true;
    file_line = line;
    file_name = name;
    file_has_track = false;
    file_position = 0;
  }
  void on_track(int64_t n) {
    close_track();
    if (!file_open) {
      fail(line, "TRACK " + two_digits(n) + " comes before any FILE");
    } else if (n < 1 || n > 99) {
      fail(line, "TRACK " + two_digits(n) + " is outside 1 to 99 (a CD holds at most 99 tracks)");
    } else if (n == last_track) {
      fail(line, "TRACK " + two_digits(n) + " comes twice");
    } else if (n != last_track + 1) {
      fail(line, last_track == 0 ? "the first track is TRACK " + two_digits(n) + ", not TRACK 01"
                                 : "TRACK " + two_digits(n) + " follows TRACK " + two_digits(last_track) +
                                       " (tracks are numbered 1, 2, 3, ... in order)");
    }
    if (file_open) file_has_track = true;
    last_track = n;
    track = n > 0 ? n : -1;
    track_line = line;
    track_has_index01 = false;
  }
  // The lines the layout takes are judged; the rest (an index outside a
  // TRACK, a second INDEX 01, indexes 02 and up, a PREGAP after INDEX 01, a
  // POSTGAP before it) are skipped as the parser skips them.
  void on_index(int64_t i, uint64_t position, bool fits) {
    if (track <= 0) return;
    const std::string name = "INDEX " + two_digits(i);
    const std::string of = " of TRACK " + two_digits(track);
    if (i == 0 && track_has_index01) {
      fail(line, name + of + " comes after its INDEX 01");
      return;
    }
    if ((i != 0 && i != 1) || track_has_index01) return;
    if (!fits) fail(line, name + of + " is not a time mm:ss:ff (seconds below 60, frames below 75)");
    if (position < file_position)
      fail(line, name + of + " is at sector " + std::to_string(position) +
                     " of its file, before the previous index (sector " + std::to_string(file_position) + ")");
    file_position = std::max(file_position, position);
    if (i == 1) track_has_index01 = true;
  }
  void on_pregap(bool fits) {
    if (track > 0 && !track_has_index01 && !fits)
      fail(line, "PREGAP is not a time mm:ss:ff (seconds below 60, frames below 75)");
  }
  void on_postgap(bool fits) {
    if (track > 0 && track_has_index01 && !fits)
      fail(line, "POSTGAP is not a time mm:ss:ff (seconds below 60, frames below 75)");
  }
};

}  // namespace

CueSheet parse_cue_sheet_text(std::string_view text, const fs::path& folder, CueSheetTrust trust) {
  CueSheet sheet;
  sheet.loaded = true;
  ParseState st;
  SheetCheck check(&sheet);
  // A sheet is named line by line only so far.
  constexpr size_t kMaxNotes = 16;
  size_t more_notes = 0;
  // Sheets saved by some editors begin with a UTF-8 byte order mark; it is
  // not part of the first line's first word.
  size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++check.line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string u(line);
    for (char& ch : u) ch = upper(ch);
    if (word_start(u, 0) == std::string_view::npos) continue;  // a blank line
    const std::string_view command = command_of(u);

    const size_t f = file_keyword_at(u);
    if (f != std::string_view::npos) {
      const size_t before = sheet.files.size();
      parse_file_line(line, u, f, folder, trust, &sheet);
      check.on_file(sheet.files.size() > before, sheet.files.size() > before ? sheet.files.back().name : "");
      // A FILE line ends the current track, whether or not a file was taken.
      st.c = -1;
      st.reset_track();
      continue;
    }

    if (command == "TRACK") {
      LineScan s(u);
      int64_t number = 0;
      std::string type;
      s.blanks();
      if (s.literal("TRACK") && s.number(&number) && s.word(31, &type)) {
        check.on_track(number);
        st.c = static_cast<int32_t>(number);
        st.a = type.find("AUDIO") != std::string::npos;
        st.z = 0;
        if (st.a) {
          st.z = 2352;
        } else if (const size_t slash = type.find('/'); slash != std::string::npos) {
          uint32_t size = 0;
          for (size_t i = slash + 1; i < type.size() && type[i] >= '0' && type[i] <= '9' && size < 100000; ++i)
            size = size * 10 + static_cast<uint32_t>(type[i] - '0');
          if (size == 2336 || size == 2352 || size == 2048) st.z = size;
        }
        st.reset_track();
      } else {
        check.fail(check.line, "TRACK line cannot be read (TRACK nn type)");
      }
      continue;
    }
    if (command == "PREGAP") {
      LineScan s(u);
      uint64_t length = 0;
      bool fits = true;
      s.blanks();
      if (s.literal("PREGAP") && s.time(&length, &fits)) {
        check.on_pregap(fits);
        if (st.c > 0) st.p = static_cast<uint32_t>(length);
      } else {
        check.fail(check.line, "PREGAP line cannot be read (PREGAP mm:ss:ff)");
      }
      continue;
    }
    if (command == "POSTGAP") {
      LineScan s(u);
      uint64_t length = 0;
      bool fits = true;
      s.blanks();
      if (s.literal("POSTGAP") && s.time(&length, &fits)) {
        check.on_postgap(fits);
        if (st.l >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == st.l)
          sheet.tracks.back().postgap = static_cast<uint32_t>(length);
      } else {
        check.fail(check.line, "POSTGAP line cannot be read (POSTGAP mm:ss:ff)");
      }
      continue;
    }
    if (command == "INDEX") {
      LineScan s(u);
      int64_t index = 0;
      uint64_t position = 0;
      bool fits = true;
      s.blanks();
      if (s.literal("INDEX") && s.number(&index) && s.time(&position, &fits)) {
        check.on_index(index, position, fits);
        if (st.c > 0 && !sheet.files.empty()) {
          if (index == 0) {
            st.h = true;
            st.i0 = static_cast<uint32_t>(position);
          } else if (index == 1) {
            CueTrackRef t;
            t.number = st.c;
            t.audio = st.a;
            t.file_index = sheet.files.size() - 1;
            t.index01 = static_cast<uint32_t>(position);
            t.index00 = st.i0;
            t.has_index00 = st.h;
            t.pregap = st.p;
            t.sector_size = st.z;
            sheet.tracks.push_back(t);
            st.l = st.c;
            st.c = -1;
          }
        }
      } else {
        check.fail(check.line, "INDEX line cannot be read (INDEX nn mm:ss:ff)");
      }
      continue;
    }
    if (ignored_command(command)) continue;
    // Anything else is skipped, and said.
    if (sheet.notes.size() < kMaxNotes) {
      const size_t w = word_start(line, 0);
      const std::string shown = shown_text(line.substr(w, command.empty() ? word_end(line, w) - w : command.size()));
      sheet.notes.push_back("line " + std::to_string(check.line) + ": unknown command \"" + shown + "\" skipped");
    } else {
      ++more_notes;
    }
  }
  if (more_notes) sheet.notes.push_back(std::to_string(more_notes) + " more lines of unknown commands skipped");
  check.close_file();
  return sheet;
}

CueSheet parse_cue_sheet(const fs::path& sheet_path, CueSheetTrust trust) {
  std::string text;
  if (!psx::read_bounded_file(sheet_path, psx::kCueSheetFile, &text, nullptr)) return {};
  return parse_cue_sheet_text(text, sheet_path.parent_path(), trust);
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
  std::string slashed = name;
  for (char& ch : slashed)
    if (ch == '\\') ch = '/';
  const fs::path named(slashed);
  const fs::path candidate = named.has_root_directory() ? named : folder / named;
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  const fs::path parent = candidate.parent_path();
  const std::string want = candidate.filename().string();
  ec.clear();
  if (!fs::is_directory(parent.empty() ? fs::path(".") : parent, ec)) return candidate;
  fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string have = it->path().filename().string();
    if (have.size() != want.size()) continue;
    bool same = true;
    for (size_t i = 0; i < have.size() && same; ++i) same = upper(have[i]) == upper(want[i]);
    if (same) return parent.empty() ? it->path().filename() : it->path();
  }
  return candidate;
}

bool path_has_extension_ci(const fs::path& path, const char* extension) {
  const std::string ext = path.extension().string();
  const std::string_view want(extension);
  if (ext.size() != want.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (upper(ext[i]) != upper(want[i])) return false;
  return true;
}

}  // namespace KestralonV4
