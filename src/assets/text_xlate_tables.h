#pragma once
// The translation tables: TOML files in the `translations` folder beside the
// game configuration, each mapping the game's Shift-JIS byte strings to
// translated UTF-8 text per language, plus fixed labels to rewrite in RAM,
// font-glyph rectangles to replace in VRAM and padding spaces to turn into
// terminators. This header holds the records and the reader of one file;
// text_xlate.cpp keeps the loaded tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a translated text ends in guest memory.
enum class Term : uint8_t {
  none = 0,  // nothing is written after it
  nul = 1,   // one zero byte
  ffff = 2,  // FF FF, the game's 16-bit end-of-text code
};

struct TableEntry {
  std::string text;
  Term term = Term::nul;
};

struct MsgInplace {
  uint32_t addr = 0;
  std::vector<uint8_t> src;
  std::string text;
  Term term = Term::nul;
  bool patched = false;
};

struct GlyphLabel {
  uint32_t addr = 0;
  uint32_t width = 0;
  std::vector<uint8_t> src;
  std::string text;
  bool patched = false;
};

struct VramPatch {
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<uint16_t> src;
  std::vector<uint16_t> dst;
  uint64_t applied = 0;
};

struct NulSep {
  uint32_t addr = 0;
  bool done = false;
};

// Limits on what is read from outside: each file, and the whole set
// together (every file is parsed before the first frame, at about half a
// second a MiB, so the set's bytes bound how long a start waits).
inline constexpr uint64_t kXlateMaxFileBytes = 1024 * 1024;
inline constexpr std::size_t kXlateMaxFiles = 256;
inline constexpr std::size_t kXlateMaxRecords = 262144;
inline constexpr uint64_t kXlateMaxSetBytes = 8 * 1024 * 1024;

// Hexadecimal text as bytes, read in pairs from the start: nothing for fewer
// than two characters or for any character of a pair that is not 0-9, a-f or
// A-F; an odd last character is ignored.
std::vector<uint8_t> hex_to_bytes(std::string_view hex);
// The same bytes joined in pairs (first byte low); nothing for an odd count.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex);

// The source hash of a byte string (the key of the table and of captured
// strings).
uint64_t text_xlate_source_hash(const uint8_t* bytes, std::size_t length);

// What one file adds, in file order. An entry's `hash` is the source hash of
// its bytes.
struct XlateFileEntry {
  uint64_t hash = 0;
  std::vector<uint8_t> src;
  TableEntry entry;
  uint32_t ram_addr = 0;
};
struct XlateFileTables {
  std::vector<XlateFileEntry> entries;
  std::vector<GlyphLabel> glyph_labels;
  std::vector<VramPatch> vram_patches;
  std::vector<NulSep> msg_seps;
  std::size_t records() const {
    return entries.size() + glyph_labels.size() + vram_patches.size() + msg_seps.size();
  }
};

// Parses one file's text for the language `lang` (labels, patches and
// separators only when `lang_on`), accepting at most `max_records` records;
// elements that fail a check are skipped. False when the text is not TOML
// (or fails the TOML guard), with the reason in *error when given: the file
// then adds nothing and does not count.
bool text_xlate_parse_file(std::string_view text, const std::string& lang, bool lang_on, std::size_t max_records,
                           XlateFileTables* out, std::string* error = nullptr);
