// Run-time text translation: the loaded tables, the dispatch hook, the
// in-place rewrite passes, VRAM patches and the debug command (see
// text_xlate.h).
#include "assets/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/text_xlate_sjis.h"
#include "assets/text_xlate_tables.h"
#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_links.h"

namespace {

namespace fs = std::filesystem;

// Fills the tables under g_mtx from the TOML files, then lets three callers consume them: function
// dispatches, VRAM uploads and the debug command. A dispatch reads the record behind each argument
// register, hashes its bytes, notes it in the inventory if capture is on, and swaps in a
// translated copy when the table knows the hash. Fixed-address rewrites wait in lists with pending
// counts, because the game may load the expected bytes much later. Atomic flags and counts mirror
// the guarded lists, so the frequent paths can leave without taking the lock. Functions ending in
// _locked expect the caller to hold g_mtx.
constexpr psx::BoundedFileKind kTranslationFile{"translation table", kXlateMaxFileBytes};
constexpr std::size_t kCaptureMax = 60000;
// Four argument registers give at most four copies. The last slot starts 3 * 520 = 1560 bytes up
// and ends by 2074, still short of 0x900 = 2304, so the copies stay below the live stack.
constexpr uint32_t kScratchBelowSp = 0x900;
// Copies made in one call each get a slot of their own above the first:
// room for 512 bytes and a two-byte terminator, kept 8-aligned, so no copy
// overlaps another (or the 516 bytes the scratch ring treats as a copy).
constexpr uint32_t kScratchSlot = 520;
constexpr uint32_t kScratchGuard = 516;

// One distinct string seen at dispatch, keyed in g_inv by its source hash. `len` is the full
// record length, while `bytes` holds just its first `kept` bytes, at most 96. `xl` tells whether
// the current table translates it, so it has to be refreshed when the tables change.
struct CapRec {
  uint8_t bytes[96];
  uint8_t kept;
  uint16_t len;
  uint32_t addr;
  uint32_t pc;
  uint32_t ra;
  uint32_t first_frame;
  uint64_t count;
  uint32_t term;
  bool xl;
};

std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<NulSep> g_msg_seps;
std::unordered_map<uint64_t, CapRec> g_inv;
std::string g_lang = "en";
std::string g_dir;
// Read without the lock on every dispatch, so an idle feature costs two relaxed loads.
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
// Rows still waiting for their expected bytes. The passes recount these from zero each time, and a
// pass is not entered while its count is 0.
std::atomic<int32_t> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
std::mutex g_mtx;

// Start addresses of the last 32 translated copies, 0 meaning an unused place. The position just
// grows and is taken modulo 32, so the 33rd copy replaces the first.
uint32_t g_scratch_ring[32];
std::atomic<uint32_t> g_scratch_pos{0};
std::atomic<uint64_t> g_calls{0}, g_hits{0};

uint16_t absent_vram_read(int, int) { return 0; }
void absent_vram_write(int, int, uint16_t) {}
const TextXlateVramLink kAbsentVram = {absent_vram_read, absent_vram_write};
// Starts on the do-nothing link and returns to it for a null install, so callers use it without a
// null test.
const TextXlateVramLink* g_vram = &kAbsentVram;

// The environment is read at the first call and the answer kept for the rest of the process.
bool allow_nul() {
  static const bool on = psx::env_first("PSX_XLATE_ALLOW_NUL") == '1';
  return on;
}

bool language_off(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// A netplay match must keep every peer's machine the same: no host writes.
bool writes_allowed() { return psx_link_netplay_active() == 0; }

// Rebuilds everything from g_dir; g_mtx must be held. Patched and done marks live in the rows
// themselves, so they go with the old rows. The string inventory survives a reload and just has
// its `xl` flags worked out again.
void load_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = 0;
  g_vram_patch_n = 0;
  for (auto& kv : g_inv) kv.second.xl = false;

  std::error_code ec;
  // Without a folder the tables stay empty and translation is disarmed, but capturing can still
  // run.
  if (g_dir.empty() || !fs::exists(g_dir, ec)) {
    g_apply_armed = false;
    return;
  }
  const bool on = !language_off(g_lang);
  std::size_t files = 0, entries = 0, considered = 0, records = 0;
  uint64_t set_bytes = 0;
  // Files past one of the set's limits are not read; the first of them and
  // the limit it met are named once the rest are counted.
  std::size_t skipped = 0;
  std::string first_skipped;
  std::string skipped_limit;
  const std::string file_limit = std::to_string(kXlateMaxFiles) + " files";
  const std::string record_limit = std::to_string(kXlateMaxRecords) + " records";
  const std::string byte_limit = std::to_string(kXlateMaxSetBytes >> 20) + " MiB";
  const auto skip = [&](const fs::path& path, const std::string& limit) {
    if (skipped++ == 0) {
      first_skipped = path.string();
      skipped_limit = limit;
    }
  };
  fs::directory_iterator it(g_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code fec;
    if (!e.is_regular_file(fec) || e.path().extension() != ".toml") continue;
    // Counts every .toml file met, also those that later fail to read or parse. Directory order is
    // unspecified, so which files fall past the limit is too.
    if (++considered > kXlateMaxFiles) {
      skip(e.path(), file_limit);
      continue;
    }
    // Leaving here at the limit also keeps the subtraction handed to the parser below from
    // reaching zero or wrapping.
    if (records >= kXlateMaxRecords) {
      skip(e.path(), record_limit);
      continue;
    }
    const uint64_t size = e.file_size(fec);
    // Spares reading a file that cannot fit in the set. One over the single-file limit is let
    // through on purpose to the bounded reader, which applies that limit itself.
    if (!fec && size <= kXlateMaxFileBytes && set_bytes + size > kXlateMaxSetBytes) {
      skip(e.path(), byte_limit);
      continue;
    }
    std::string text, error;
    if (!psx::read_bounded_file(e.path(), kTranslationFile, &text, &error)) continue;
    // Checked again with the bytes really read, since the size query may have failed or the file
    // may have grown in between.
    if (set_bytes + text.size() > kXlateMaxSetBytes) {
      skip(e.path(), byte_limit);
      continue;
    }
    // Added before parsing, so a file the parser rejects still uses up part of the byte budget.
    set_bytes += text.size();
    XlateFileTables t;
    if (!text_xlate_parse_file(text, g_lang, on, kXlateMaxRecords - records, &t, &error)) {
      std::fprintf(stderr, "kestralon: translation table ignored: %s: %s\n", e.path().c_str(), error.c_str());
      continue;
    }
    ++files;
    records += t.records();
    for (XlateFileEntry& fe : t.entries) {
      // A row with a fixed address serves both ways, in place and by hash. Its text must be copied
      // here, before the move below empties fe.entry.
      if (fe.ram_addr != 0)
        g_msg_inplace.push_back(MsgInplace{fe.ram_addr, fe.src, fe.entry.text, fe.entry.term, false});
      // When two rows share a hash the later one wins. `entries` counts both, so the logged number
      // can exceed the table's size.
      g_table[fe.hash] = std::move(fe.entry);
      ++entries;
    }
    for (GlyphLabel& g : t.glyph_labels) g_glyph_labels.push_back(std::move(g));
    for (VramPatch& p : t.vram_patches) g_vram_patches.push_back(std::move(p));
    for (NulSep& s : t.msg_seps) g_msg_seps.push_back(s);
  }
  if (skipped > 0)
    std::fprintf(stderr,
                 "kestralon: %zu translation table(s) skipped, the first %s: the tables together may hold at most "
                 "%s\n",
                 skipped, first_skipped.c_str(), skipped_limit.c_str());
  g_glyph_pending = static_cast<int32_t>(g_glyph_labels.size());
  g_vram_patch_n = static_cast<int32_t>(g_vram_patches.size());
  g_msg_inplace_pending = static_cast<int32_t>(g_msg_inplace.size());
  g_msg_sep_pending = static_cast<int32_t>(g_msg_seps.size());
  // Any one kind of row is enough to arm, but a language that is off never arms, whatever was
  // loaded.
  g_apply_armed = on && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                         !g_msg_inplace.empty() || !g_msg_seps.empty());
  for (auto& kv : g_inv) kv.second.xl = g_table.count(kv.first) != 0;
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), files, g_dir.c_str(),
               g_lang.c_str(), g_apply_armed ? "on" : "off");
}

// ---- Guest RAM ---------------------------------------------------------------------------

uint8_t ram_byte(const uint8_t* ram, uint32_t address) {
  return sj_in_window(address) ? ram[sj_ram_index(address)] : 0;
}

// Bytes outside the window read as 0, and an empty list matches at any address.
bool ram_matches(const uint8_t* ram, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (ram_byte(ram, address + static_cast<uint32_t>(i)) != bytes[i]) return false;
  return true;
}

// Does no range check of its own; callers test the first and last address beforehand.
void write_bytes(uint8_t* ram, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) gwb(ram, address + static_cast<uint32_t>(i), bytes[i]);
}

// The code-image tracker learns of `length` bytes the host wrote at
// `address` (its window part).
void bless_text(uint8_t* ram, uint32_t address, uint32_t length) {
  if (!sj_in_window(address) || length == 0) return;
  const uint32_t index = sj_ram_index(address);
  // Bytes left from `index` to the end of RAM. With a mask of 0x1FFFFF and index 0x1FFFFE that is
  // 2, so a length of 4 is cut to 2 and the tracker is not sent past the buffer.
  const uint32_t room = (g_psx_ram_mask & 0x7FFFFFu) + 1 - index;
  dirty_ram_text_bless(index, ram + index, std::min(length, room));
}

// ---- Rewrite passes ------------------------------------------------------------------------

void msg_inplace_pass_locked(uint8_t* ram) {
  // Rows with an empty text or source are not counted, as they could never be patched and would
  // keep the pass running for good.
  int32_t pending = 0;
  std::vector<uint8_t> out;
  for (MsgInplace& m : g_msg_inplace) {
    if (m.patched || m.text.empty() || m.src.empty()) continue;
    const uint32_t last = m.addr + static_cast<uint32_t>(m.src.size() - 1);
    // The message is not loaded yet, or other data occupies its place, so the row is left for a
    // later pass.
    if (!sj_in_window(m.addr) || !sj_in_window(last) || !ram_matches(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    sj_encode_inplace(m.text, &out);
    // Nothing can be written for this text; marking it patched stops further tries.
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    // The trim above drops two bytes at a time until the text fits over the source: for 11 source
    // bytes, 14 become 12, then 10. A source of one byte leaves nothing, and the row is closed.
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    if (m.term != Term::none)
      while (out.size() + 2 <= m.src.size()) {
        // Fills the remainder with full-width spaces, 0x8140 stored low byte first. A 6-byte text
        // over a 10-byte source gets two of them, so the terminator lands right behind the
        // original text's extent instead of in the middle.
        out.push_back(0x40);
        out.push_back(0x81);
      }
    write_bytes(ram, m.addr, out);
    const uint32_t after = m.addr + static_cast<uint32_t>(out.size());
    if (m.term == Term::ffff) {
      if (sj_in_window(after + 1)) {
        gwb(ram, after, 0xFF);
        gwb(ram, after + 1, 0xFF);
      }
    } else if (m.term == Term::nul) {
      gwb(ram, after, 0);
    }
    bless_text(ram, m.addr, static_cast<uint32_t>(out.size()) + 2);
    m.patched = true;
  }
  g_msg_inplace_pending = pending;
}

// Turns one full-width space at a fixed address into an FF FF terminator, splitting the text
// there. Because the dispatch hook runs it after the message pass, it can also act on padding that
// pass has just written.
void msg_sep_pass_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (NulSep& s : g_msg_seps) {
    if (s.done) continue;
    if (sj_in_window(s.addr) && sj_in_window(s.addr + 1) && ram_byte(ram, s.addr) == 0x40 &&
        ram_byte(ram, s.addr + 1) == 0x81) {
      gwb(ram, s.addr, 0xFF);
      gwb(ram, s.addr + 1, 0xFF);
      bless_text(ram, s.addr, 2);
      s.done = true;
    } else {
      ++pending;
    }
  }
  g_msg_sep_pending = pending;
}

void glyph_pass_locked(uint8_t* ram) {
  int32_t pending = 0;
  std::vector<uint8_t> out;
  for (GlyphLabel& g : g_glyph_labels) {
    if (g.patched || g.text.empty() || g.width == 0) continue;
    const uint32_t last = g.addr + g.width - 1;
    // The test for last < addr catches a width that wraps the 32-bit address. The source may be
    // shorter than the field but not longer.
    if (!sj_in_window(g.addr) || !sj_in_window(last) || last < g.addr || g.src.size() > g.width ||
        !ram_matches(ram, g.addr, g.src)) {
      ++pending;
      continue;
    }
    // The encoder gets an even width, so a field of 13 bytes is filled as 12.
    sj_encode_label(g.text, g.width & ~1u, &out);
    if (out.empty()) {
      // Unlike a message, a label that encodes to nothing stays pending and is tried again.
      ++pending;
      continue;
    }
    write_bytes(ram, g.addr, out);
    bless_text(ram, g.addr, static_cast<uint32_t>(out.size()));
    g.patched = true;
  }
  g_glyph_pending = pending;
}

// Returns how many patches were written. `force` ignores the rectangle and tries every patch; the
// pixel comparison is made either way.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int written = 0;
  for (VramPatch& p : g_vram_patches) {
    // The patch must lie wholly inside the upload. For an upload at x 640 of width 64, a patch at
    // x 700 of width 8 ends at 708, past 704, and is passed over. The sums are 64-bit so large
    // coordinates cannot overflow.
    if (!force && (p.x < x || p.y < y || int64_t{p.x} + p.w > int64_t{x} + w || int64_t{p.y} + p.h > int64_t{y} + h))
      continue;
    // All pixels are compared before the first is written, so a differing rectangle is left
    // untouched rather than half replaced.
    bool same = true;
    for (int r = 0; r < p.h && same; ++r)
      for (int c = 0; c < p.w; ++c)
        if (g_vram->gr_vram_read(p.x + c, p.y + r) != p.src[static_cast<std::size_t>(r) * p.w + c]) {
          same = false;
          break;
        }
    if (!same) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) g_vram->gr_vram_write(p.x + c, p.y + r, p.dst[static_cast<std::size_t>(r) * p.w + c]);
    // Grows again whenever the game uploads the original pixels anew, so it counts applications,
    // not patches.
    ++p.applied;
    ++written;
  }
  return written;
}

// ---- The dispatch hook -------------------------------------------------------------------

// The record at `v` carries the terminator of a text before it: a record
// starts there.
bool record_start(const uint8_t* ram, uint32_t v) {
  const uint32_t before = v - 1;
  if (!sj_in_window(before)) return true;
  const uint8_t b = ram_byte(ram, before);
  if (b == 0) return true;
  return b == 0xFF && sj_in_window(before - 1) && ram_byte(ram, before - 1) == 0xFF;
}

// Keeps one record per hash. A repeat updates the count and the latest address, pc and ra, while
// the bytes and first frame stay those of the first sighting. Pointers into the middle of a text
// are refused, or each tail of a string would become an entry of its own.
void capture(const uint8_t* ram, uint32_t v, const uint8_t* bytes, std::size_t len, Term term, uint64_t hash,
             uint32_t pc, uint32_t ra) {
  if (!record_start(ram, v) || !sj_capture_worthy(bytes, len)) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_inv.find(hash);
  if (it != g_inv.end()) {
    ++it->second.count;
    it->second.addr = v;
    it->second.pc = pc;
    it->second.ra = ra;
    return;
  }
  // A full inventory turns away new strings but still counts the known ones, whose branch has
  // already returned.
  if (g_inv.size() >= kCaptureMax) return;
  CapRec r{};
  r.kept = static_cast<uint8_t>(std::min<std::size_t>(len, sizeof r.bytes));
  std::memcpy(r.bytes, bytes, r.kept);
  r.len = static_cast<uint16_t>(len);
  r.addr = v;
  r.pc = pc;
  r.ra = ra;
  r.first_frame = static_cast<uint32_t>(*g_psx_links.host->s_frame_count);
  r.count = 1;
  r.term = static_cast<uint32_t>(term);
  r.xl = g_table.count(hash) != 0;
  g_inv.emplace(hash, r);
}

// A NUL-terminated record with control bytes other than LF and 0x10 is taken
// for data, not text.
bool nul_record_is_text(const uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (sj_lead(b[i]) && i + 1 < n && sj_trail(b[i + 1])) {
      i += 2;
      continue;
    }
    if (b[i] < 0x20 && b[i] != 0x0A && b[i] != 0x10) return false;
    ++i;
  }
  return true;
}

bool in_scratch_copy(uint32_t v) {
  // The subtraction is unsigned, so an address below `s` wraps to a huge value and fails. Up to
  // 515 bytes past the start count as inside, which keeps a translated copy handed on to another
  // function from being looked up again.
  for (uint32_t s : g_scratch_ring)
    if (s != 0 && v - s < kScratchGuard) return true;
  return false;
}

// Writes the translation of a record and points the register at it; `copy`
// is this call's copy count so far (each gets its own slot).
bool apply(uint8_t* ram, CPUState* cpu, int reg, const uint8_t* rec, std::size_t len, Term rec_term, uint64_t hash,
           int copy) {
  std::string text;
  Term entry_term;
  {
    // The text is copied out so that encoding and guest writes happen without the lock, and a
    // reload cannot pull the entry away meanwhile.
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_table.find(hash);
    if (it == g_table.end()) return false;
    text = it->second.text;
    entry_term = it->second.term;
  }
  if (rec_term == Term::nul && !allow_nul() && !nul_record_is_text(rec, len)) return false;
  std::vector<uint8_t> enc;
  sj_transcode(text, &enc);
  if (enc.empty()) return false;
  // An entry marked nul takes over the terminator of the record found in RAM; any other value
  // overrides it.
  const Term out_term = entry_term == Term::nul ? rec_term : entry_term;
  std::vector<uint8_t> out;
  out.reserve(enc.size() + 8);
  // Control bytes in the encoded text become the game's two-byte codes. Scanning single bytes
  // works because neither half of a Shift-JIS pair is below 0x40. A line feed yields a code just
  // for FF FF records and is otherwise left out.
  for (uint8_t b : enc) {
    if (b == 0x0A) {
      if (out_term == Term::ffff) {
        out.push_back(0xFE);
        out.push_back(0xFF);
      }
    } else if (b == 0x0C) {
      out.push_back(0x30);
      out.push_back(0xFC);
    } else if (b == 0x0D) {
      out.push_back(0x10);
      out.push_back(0xFC);
    } else {
      out.push_back(b);
    }
  }
  const uint32_t sp = cpu->gpr[29];
  if (out.empty() || out.size() > kSjRecordMax || sp <= 0x80000FFFu) return false;
  const uint32_t base = sp - kScratchBelowSp;
  // With sp at 0x801FFF00 the base is 0x801FF600, and copy 1 goes to 0x801FF808.
  const uint32_t dest = (base & ~7u) + static_cast<uint32_t>(copy) * kScratchSlot;
  // Address of the last byte needed, counting two for the terminator.
  const uint32_t last = dest + static_cast<uint32_t>(out.size()) + 1;
  if (!sj_in_window(base) || !sj_in_window(base & ~7u) || !sj_in_window(last) || last < dest) return false;
  write_bytes(ram, dest, out);
  const uint32_t after = dest + static_cast<uint32_t>(out.size());
  if (out_term == Term::ffff) {
    gwb(ram, after, 0xFF);
    gwb(ram, after + 1, 0xFF);
  } else {
    gwb(ram, after, 0);
  }
  // Must be noted before the guest runs on, as the callee may pass this same pointer along in a
  // further dispatch.
  g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % 32] = dest;
  cpu->gpr[reg] = dest;
  g_hits.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// ---- JSON ----------------------------------------------------------------------------------

struct Json {
  char* out;
  std::size_t size;
  std::size_t len = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    // Once the buffer is full this merely measures. `len` keeps growing by the untruncated length
    // and may pass `size`, so callers compare the two before relying on what was written.
    const int n = std::vsnprintf(len < size ? out + len : nullptr, len < size ? size - len : 0, fmt, ap);
    va_end(ap);
    if (n > 0) len += static_cast<std::size_t>(n);
  }
  // A JSON string (RFC 8259: quotes, backslashes and control characters
  // escaped).
  void str(const std::string& s) {
    add("\"");
    for (unsigned char c : s) {
      if (c == '"' || c == '\\')
        add("\\%c", c);
      else if (c < 0x20)
        add("\\u%04x", c);
      else
        add("%c", c);
    }
    add("\"");
  }
};

// Must agree with Json::str, quotes included. A text of the letter a, a quote and a line feed
// gives 2 + 1 + 2 + 6 = 11.
std::size_t escaped_length(const std::string& s) {
  std::size_t n = 2;
  for (unsigned char c : s) n += (c == '"' || c == '\\') ? 2 : (c < 0x20 ? 6 : 1);
  return n;
}

const char* tf(bool b) { return b ? "true" : "false"; }

void capture_list_locked(Json& j, bool todo_only) {
  j.add("[");
  bool first = true;
  for (const auto& kv : g_inv) {
    const CapRec& r = kv.second;
    if (todo_only && r.xl) continue;
    // Stops while a whole element, with up to 192 hex digits, still has room, so a long list ends
    // early but stays well formed.
    if (j.len + 511 >= j.size) break;
    j.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
          "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
          first ? "" : ",", static_cast<unsigned long long>(kv.first), r.addr, r.pc, r.ra, r.len,
          static_cast<unsigned long long>(r.count), r.term == static_cast<uint32_t>(Term::ffff) ? "ffff" : "nul",
          tf(r.xl));
    for (int i = 0; i < r.kept && j.len + 4 < j.size; ++i) j.add("%02x", r.bytes[i]);
    j.add("\"}");
    first = false;
  }
  j.add("]");
}

}  // namespace

// The pointer is kept, not the struct, so `link` must outlive its use.
void text_xlate_install_vram_link(const TextXlateVramLink* link) { g_vram = link ? link : &kAbsentVram; }

void text_xlate_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_table.clear();
  g_msg_inplace.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_seps.clear();
  g_inv.clear();
  g_lang = "en";
  g_dir.clear();
  g_capture_on = false;
  g_apply_armed = false;
  g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = 0;
  g_vram_patch_n = 0;
  std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
  g_scratch_pos = 0;
  g_calls = 0;
  g_hits = 0;
}

// An empty PSX_LANG or `lang` counts as unset; with neither, the current language stays. Capture
// changes on '0' or '1' alone.
void text_xlate_init(const char* base, const char* lang) {
  const char* env = psx::env_get("PSX_LANG");
  std::lock_guard<std::mutex> lock(g_mtx);
  if (env && env[0])
    g_lang = env;
  else if (lang && lang[0])
    g_lang = lang;
  if (base && base[0]) g_dir = (fs::path(base) / "translations").string();
  const char c = psx::env_first("PSX_XLATE_CAPTURE");
  if (c == '0') g_capture_on = false;
  if (c == '1') g_capture_on = true;
  load_tables_locked();
}

void text_xlate_set_language(const char* lang) {
  const char* env = psx::env_get("PSX_LANG");
  // PSX_LANG wins here too, so a choice in the launcher has no effect while it is set. A null
  // `lang` becomes the empty string, which switches translation off.
  const std::string value = (env && env[0]) ? env : (lang ? lang : "");
  std::lock_guard<std::mutex> lock(g_mtx);
  // The same language does not read the files again; the debug command's "reload" does.
  if (value == g_lang) return;
  g_lang = value;
  load_tables_locked();
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return;
  if (!writes_allowed()) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

int text_xlate_dispatch_idle() {
  return !g_capture_on.load(std::memory_order_relaxed) && !g_apply_armed.load(std::memory_order_relaxed);
}

void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
  const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
  bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
  if (!capture_on && !apply_on) return;
  uint8_t* ram = memory_get_ram_ptr();
  if (!ram || !cpu) return;
  // Capture goes on during a netplay match because it just reads guest memory.
  if (apply_on && !writes_allowed()) apply_on = false;
  const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed);
  // The count starts at 0, so the very first active dispatch already runs the passes.
  if (apply_on && n % 512 == 0) {
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      glyph_pass_locked(ram);
    }
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_inplace_pass_locked(ram);
    }
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_sep_pass_locked(ram);
    }
  }
  // Advances just when a copy was really written, so slots are filled without gaps, and starts
  // from 0 again at each dispatch.
  int copies = 0;
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t v = cpu->gpr[reg];
    if (!sj_in_window(v) || !sj_first_byte_textish(ram[sj_ram_index(v)])) continue;
    if (in_scratch_copy(v)) continue;
    uint8_t rec[kSjRecordMax];
    std::size_t len = 0;
    Term term = Term::nul;
    if (!sj_read_record(ram, v, rec, &len, &term)) continue;
    const uint64_t hash = text_xlate_source_hash(rec, len);
    // Comes before apply, which redirects the register; the inventory thus records the game's own
    // address.
    if (capture_on) capture(ram, v, rec, len, term, hash, pc, cpu->gpr[31]);
    if (apply_on && apply(ram, cpu, reg, rec, len, term, hash, copies)) ++copies;
  }
}

int text_xlate_debug_json(const char* sub, char* out, std::size_t size) {
  if (!out || size < 1) return 0;
  out[0] = '\0';
  const std::string cmd = sub ? sub : "stats";
  Json j{out, size};
  // Held for the whole reply, so counts and lists describe one state and the _locked helpers may
  // be called.
  std::lock_guard<std::mutex> lock(g_mtx);
  if (cmd == "reload") {
    load_tables_locked();
    j.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
  } else if (cmd == "stats") {
    std::size_t glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched ? 1 : 0;
    for (const MsgInplace& m : g_msg_inplace) msg_patched += m.patched ? 1 : 0;
    for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
    j.add("{\"lang\":");
    j.str(g_lang);
    j.add(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
          "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          tf(g_apply_armed), tf(g_capture_on), g_table.size(), g_inv.size(),
          static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()),
          g_glyph_labels.size(), glyph_patched, g_glyph_pending.load(), g_vram_patches.size(),
          static_cast<unsigned long long>(vram_applied), g_msg_inplace.size(), msg_patched,
          g_msg_inplace_pending.load());
  } else if (cmd == "vpatch") {
    // Tries all patches over the full 1024 by 512 VRAM, for glyphs uploaded before the tables were
    // loaded.
    const int now = (g_apply_armed && writes_allowed()) ? vram_patches_apply_locked(0, 0, 1024, 512, true) : 0;
    j.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
      if (j.len + 159 >= size) break;
      j.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
            static_cast<unsigned long long>(p.applied));
      first = false;
    }
    j.add("]}");
  } else if (cmd == "glyph") {
    j.add("[");
    bool first = true;
    if (size > 256)
      for (const GlyphLabel& g : g_glyph_labels) {
        // The whole element must fit, its text escaped.
        if (j.len + 255 >= size || j.len + 96 + escaped_length(g.text) >= size) break;
        j.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", g.addr, g.width,
              tf(g.patched));
        j.str(g.text);
        j.add("}");
        first = false;
      }
    j.add("]");
  } else {
    capture_list_locked(j, cmd == "todo");
  }
  // As with snprintf, the result can exceed `size` when the reply was cut short.
  return static_cast<int>(std::min<std::size_t>(j.len, static_cast<std::size_t>(INT32_MAX)));
}
