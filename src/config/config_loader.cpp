// game.toml as a whole: finding, parsing and rejecting the file, the order of
// its tables, and the tables that describe the program and its code generation
// ([game], [set], [netplay], [recompiler], [data_shards], [load_accel]).
#include "config/config_loader.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "base/bounded_file.h"
#include "base/host_resolve.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "config/config_toml.h"
#include "config/ps1_exe_parser.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

using namespace config_detail;

unsigned long parse_hex(const std::string& text, const std::string& field) {
  // std::stoul has exactly the strtoul rules and reports both failures as "stoul".
  try {
    // The null second argument means nobody looks at how many characters were converted, which is
    // why "80010000 main" still reads as 0x80010000.
    return std::stoul(text, nullptr, 16);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
  }
}

namespace config_detail {

// Works on the 26 ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Both the game and the BIOS loader read their file through this, so the limits of
// psx::kConfigFile apply to either. On false the caller puts `error` into its own message.
bool read_file_text(const fs::path& path, std::string& out, std::string* error) {
  return psx::read_bounded_file(path, psx::kConfigFile, &out, error);
}

toml::value parse_config_text(const std::string& text, const std::string& name) {
  std::string why;
  // The text is checked before the parser sees it. Both ways of failing share one message prefix,
  // so the user sees a syntax error in either case.
  if (!psx::toml_text_acceptable(text, &why)) fail(fmt::format("TOML syntax error in {}: {}", name, why));
  try {
    // Only toml::syntax_error is reworded below; any other exception from the parser reaches the
    // caller as it is.
    std::istringstream in(text);
    return psx::toml_parse(in, name);
  } catch (const toml::syntax_error& e) {
    fail(fmt::format("TOML syntax error in {}: {}", name, e.what()));
  }
}

// Lets a file say 1 where 1.0 is meant. as_floating throws on an integer, so integers must be
// handled first; a value that is neither still throws.
double toml_number(const toml::value& table, const std::string& key) {
  const toml::value& v = toml::find(table, key);
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  return v.as_floating();
}

// The value must be a TOML string: a bare integer makes as_string throw. The cast keeps the low 32
// bits, so "180010000" becomes 0x80010000.
uint32_t hex32(const toml::value& value, const std::string& field) {
  return static_cast<uint32_t>(parse_hex(value.as_string().str, field));
}

// An empty array gives an empty list. One bad element throws, so a caller never receives a partly
// converted list.
std::vector<uint32_t> hex32_list(const toml::value& value, const std::string& field) {
  std::vector<uint32_t> out;
  for (const toml::value& item : value.as_array()) out.push_back(hex32(item, field));
  return out;
}

}  // namespace config_detail

namespace {

// Trusted folder for the overlay compile commands: the running executable's.
fs::path executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path stands for an unknown folder. same_folder matches it with nothing, so
  // commands_trusted ends up false when the link cannot be read.
  if (ec) return {};
  return exe.parent_path();
}

// Both paths are made canonical, so symbolic links and ".." parts do not make one folder look like
// two. An empty path or any error counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1);
  const fs::path cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

const toml::value& empty_table() {
  // Static because load_game_config keeps a pointer to it and passes it to two readers, one of
  // them much later.
  static const toml::value no_recompiler_table{toml::table{}};
  return no_recompiler_table;
}

std::string path_text(const fs::path& p) { return p.string(); }

// [game] (or [program]).
struct GameReadState {
  // True when the document has a `set` key; load_game_config stores it before any table is read.
  // It makes the executable, load_address, text_size, the seeds file and the [recompiler] table
  // optional, and lets the set's title serve as the name.
  bool set_mode = false;
  std::string exe_text;  // the `exe` (or `rom`) string as written
};

// An absent key gives an empty list, while a written but empty array is refused. An empty result
// therefore always means that no hash was asked for. Hashes are stored in lower case, giving each
// one a single spelling.
std::vector<std::string> read_hash_list(const toml::value& game, const std::string& key) {
  std::vector<std::string> out;
  const toml::value* v = find_key(game, key);
  if (!v) return out;
  const auto& items = v->as_array();
  if (items.empty()) fail("game." + key + " must not be empty");
  for (const toml::value& item : items) {
    std::string text = item.as_string().str;
    bool ok = text.size() == 64;
    // isxdigit is undefined for negative values, and plain char may be signed, so the cast is
    // needed for bytes above 0x7F.
    for (char c : text) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) fail("game." + key + " requires 64 hexadecimal characters per hash");
    out.push_back(ascii_lower(std::move(text)));
  }
  return out;
}

// Fills the identity, the memory layout and the disc list. project_root must already be set, and
// st.set_mode too. The executable text goes back through `st` because read_recompiler_table may
// derive the output stem from it.
void read_game_table(const toml::value& doc, const toml::value& game, GameConfig& gc,
                     GameReadState& st) {
  const std::string path = path_text(gc.config_path);
  const toml::value* set = find_key(doc, "set");
  const toml::value* title = set ? find_key(*set, "title") : nullptr;
  // The title steps in only when set mode is on and [game] has no name. In all other cases
  // toml::find throws if the name is missing.
  if (st.set_mode && !find_key(game, "name") && title) {
    gc.name = title->as_string().str;
  } else {
    gc.name = toml::find(game, "name").as_string().str;
  }
  if (const toml::value* v = find_key(game, "id")) gc.id = v->as_string().str;
  if (const toml::value* v = find_key(game, "region")) gc.region = v->as_string().str;
  if (const toml::value* v = find_key(game, "players"))
    gc.players = static_cast<int32_t>(v->as_integer());

  if (const toml::value* v = find_key(game, "exe")) {
    st.exe_text = v->as_string().str;
  } else if (const toml::value* r = find_key(game, "rom")) {
    st.exe_text = r->as_string().str;
  } else if (!st.set_mode) {
    fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
  }
  // In set mode exe_path may stay empty.
  if (!st.exe_text.empty()) gc.exe_path = host_resolve(gc.project_root, st.exe_text);

  const toml::value* load_v = find_key(game, "load_address");
  const toml::value* entry_v = find_key(game, "entry_pc");
  const toml::value* size_v = find_key(game, "text_size");
  const toml::value* stack_v = find_key(game, "stack_base");

  std::optional<Kestralon::PS1Executable> exe;
  // The header is consulted as soon as one of the four keys is missing, and each missing key is
  // then filled on its own. With all four written, the executable is not opened here at all.
  if (!load_v || !entry_v || !size_v || !stack_v) {
    std::string ignored;  // detection failures are silent: the keys decide
    exe = Kestralon::PS1ExeParser::parse_file(gc.exe_path, ignored);
  }

  if (load_v) {
    gc.load_address = hex32(*load_v, "game.load_address");
  } else if (exe) {
    gc.load_address = exe->header.load_address();
  } else if (st.set_mode) {
    gc.load_address = 0x80010000u;
  } else {
    fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }

  if (entry_v) {
    gc.entry_pc = hex32(*entry_v, "game.entry_pc");
  } else if (exe) {
    gc.entry_pc = exe->header.initial_pc();
  } else {
    // Last resort, which is why load_address is settled before the entry point.
    gc.entry_pc = gc.load_address;
  }

  if (size_v) {
    gc.text_size = hex32(*size_v, "game.text_size");
  } else if (exe) {
    const uint64_t size = exe->header.program_size();
    // Rounds up to whole 4096-byte blocks: 5000 becomes 8192, and 8192 stays 8192. The 64-bit type
    // keeps the addition from wrapping near the 32-bit limit. A text_size key is taken as written,
    // without rounding.
    gc.text_size = static_cast<uint32_t>((size + 4095) / 4096 * 4096);
  } else if (st.set_mode) {
    gc.text_size = 0;
  } else {
    fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  }

  // A zero stack word in the header counts as not given, so such an executable gets the same
  // default as one that could not be parsed.
  if (stack_v) {
    gc.stack_base = hex32(*stack_v, "game.stack_base");
  } else if (exe && exe->header.stack_base_word() != 0) {
    gc.stack_base = exe->header.stack_base_word();
  } else {
    gc.stack_base = 0x801FFFF0u;
  }

  // `discs` wins and a `disc` key beside it is ignored. The order of the list matters, since
  // program_discs refers to it by position.
  if (const toml::value* v = find_key(game, "discs")) {
    for (const toml::value& item : v->as_array())
      gc.discs.push_back(host_resolve(gc.project_root, item.as_string().str));
  } else if (const toml::value* d = find_key(game, "disc")) {
    gc.discs.push_back(host_resolve(gc.project_root, d->as_string().str));
  }
  if (const toml::value* v = find_key(game, "disc_serials")) {
    for (const toml::value& item : v->as_array()) gc.disc_serials.push_back(item.as_string().str);
  }
  if (const toml::value* v = find_key(game, "program_discs")) {
    std::set<int64_t> seen;
    // Counted after the disc list is complete. With two discs, [2, 1] is accepted, while 0, 3 or a
    // repeated 1 is refused; with no discs every position is refused.
    const auto count = static_cast<int64_t>(gc.discs.size());
    for (const toml::value& item : v->as_array()) {
      const int64_t pos = item.as_integer();
      // insert runs last, so only positions within range enter the set.
      if (pos < 1 || pos > count || !seen.insert(pos).second) {
        fail(fmt::format(
            "[game] program_discs must list distinct 1-based positions in [game] discs; got {} "
            "with {} disc(s)",
            pos, count));
      }
      gc.program_discs.push_back(static_cast<int32_t>(pos));
    }
  }
  if (const toml::value* v = find_key(game, "disc_crc")) {
    // The flag is needed because 0 is a possible checksum and cannot mark an absent one.
    gc.has_disc_crc = true;
    gc.disc_crc = hex32(*v, "game.disc_crc");
  }
  if (const toml::value* v = find_key(game, "disc_sha1")) gc.disc_sha1 = ascii_lower(v->as_string().str);
  gc.required_disc_sha256 = read_hash_list(game, "required_disc_sha256");
  gc.required_disc_fps = read_hash_list(game, "required_disc_fps");
}

// Several keys here depend on others: the viewport mode is read first, then the aspect, renderer,
// width sites and state pair are checked against it. Moving local_viewport down would make valid
// files fail.
void read_netplay_table(const toml::value& doc, GameConfig& gc) {
  const toml::value* np = find_table(doc, "netplay");
  if (!np) return;
  const toml::value& t = *np;
  if (const toml::value* v = find_key(t, "content_negotiation")) gc.content_negotiation = v->as_boolean();
  if (const toml::value* v = find_key(t, "require_cue")) gc.netplay_require_cue = v->as_boolean();
  if (const toml::value* v = find_key(t, "required_tracks"))
    gc.netplay_required_tracks = static_cast<int32_t>(v->as_integer());
  if (const toml::value* v = find_key(t, "required_leadout_lba")) {
    gc.netplay_required_leadout_lba = static_cast<uint32_t>(v->as_integer());
    gc.netplay_has_required_leadout_lba = true;
  }
  if (const toml::value* v = find_key(t, "required_disc_fp"))
    gc.netplay_required_disc_fp = ascii_lower(v->as_string().str);
  if (const toml::value* v = find_key(t, "required_disc_fps")) {
    for (const toml::value& item : v->as_array())
      gc.netplay_required_disc_fps.push_back(ascii_lower(item.as_string().str));
  }

  if (const toml::value* v = find_key(t, "local_viewport")) {
    gc.local_viewport = ascii_lower(v->as_string().str);
    // An empty string is accepted and means the same as leaving the key out.
    if (!gc.local_viewport.empty() && gc.local_viewport != "vertical_split")
      fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'",
                       gc.local_viewport));
  }
  if (const toml::value* v = find_key(t, "local_viewport_aspect")) {
    gc.local_viewport_aspect = ascii_lower(v->as_string().str);
    const std::string& a = gc.local_viewport_aspect;
    // An empty aspect skips both checks, so it is accepted even without local_viewport.
    if (!a.empty()) {
      if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
        fail(fmt::format(
            "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
            "\"adaptive\", got '{}'",
            a));
      if (gc.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }
  }
  if (const toml::value* v = find_key(t, "local_viewport_width_sites"))
    gc.local_viewport_width_sites = hex32_list(*v, "netplay.local_viewport_width_sites");
  if (const toml::value* v = find_key(t, "local_viewport_renderer")) {
    gc.local_viewport_renderer = ascii_lower(v->as_string().str);
    const std::string& r = gc.local_viewport_renderer;
    // Unlike the two keys above, an empty renderer is refused once the key is written.
    if (r != "native_wide" && r != "projection")
      fail(fmt::format(
          "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
          r));
    if (gc.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
  }
  if (!gc.local_viewport_width_sites.empty()) {
    // The renderer is an empty string when not given, so width sites need "projection" spelled
    // out. Since naming a renderer requires local_viewport, the sites require it too.
    if (gc.local_viewport_renderer != "projection")
      fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (gc.local_viewport_width_sites.size() > 16)
      fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::set<uint32_t> seen;
    for (uint32_t site : gc.local_viewport_width_sites) {
      // The low two bits enforce 4-byte alignment, and bits 23 to 28 must be clear, which leaves
      // an offset below 8 MB plus the segment bits. 0x80012340 passes; 0x80012342 and 0x1F800000
      // do not.
      if (site & 0x1F800003u)
        fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
      // Compared without the segment bits, so 0x80012340 and 0xA0012340 count as the same site.
      // The stored list keeps the addresses as written.
      if (!seen.insert(site & kPhysMask).second)
        fail("[netplay] duplicate local_viewport_width_sites address");
    }
  }
  const toml::value* addr_v = find_key(t, "local_viewport_state_addr");
  const toml::value* values_v = find_key(t, "local_viewport_state_values");
  // After this check addr_v alone tells whether the pair is present, which is why values_v is
  // dereferenced below without a test of its own.
  if ((addr_v != nullptr) != (values_v != nullptr))
    fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  if (addr_v) {
    if (gc.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
    gc.local_viewport_state_addr = hex32(*addr_v, "netplay.local_viewport_state_addr");
    gc.local_viewport_state_values = hex32_list(*values_v, "netplay.local_viewport_state_values");
    if (gc.local_viewport_state_values.empty())
      fail("[netplay] local_viewport_state_values must not be empty");
  }
}

// The first part of [recompiler]: files, output, discovery and patches.
void read_recompiler_table(const toml::value& rec, GameConfig& gc, const GameReadState& st) {
  const std::string path = path_text(gc.config_path);
  if (const toml::value* v = find_key(rec, "seeds")) {
    gc.seeds_path = host_resolve(gc.project_root, v->as_string().str);
  } else if (!st.set_mode) {
    fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
  }
  if (const toml::value* v = find_key(rec, "bios_thunks"))
    gc.bios_thunks_path = host_resolve(gc.project_root, v->as_string().str);
  if (const toml::value* v = find_key(rec, "bios_config"))
    gc.bios_config_path = host_resolve(gc.project_root, v->as_string().str);
  {
    const toml::value* v = find_key(rec, "out_dir");
    gc.out_dir = host_resolve(gc.project_root, v ? v->as_string().str : std::string("generated"));
  }
  if (const toml::value* v = find_key(rec, "strict")) gc.strict = v->as_boolean();
  if (const toml::value* v = find_key(rec, "discovery")) {
    gc.discovery = v->as_string().str;
    // The spelling must match exactly, as the text is not lowered first.
    if (gc.discovery != "whole-image" && gc.discovery != "reachable")
      fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
  }
  if (const toml::value* v = find_key(rec, "out_stem")) {
    gc.out_stem = v->as_string().str;
  } else {
    // The file-name component of the text as written; empty when the text
    // ends in a separator.
    const std::size_t slash = st.exe_text.find_last_of('/');
    const std::string file = slash == std::string::npos ? st.exe_text : st.exe_text.substr(slash + 1);
    // The directory part is gone by now, so "disc/GAME.EXE" arrives as "GAME.EXE" and gives
    // "GAME".
    gc.out_stem = derive_out_stem(file);
  }

  if (const toml::value* v = find_key(rec, "patch")) {
    // Two independent uniqueness rules: the id exactly as written, and the address without its
    // segment bits. Two patches on one word would otherwise compete for the same instruction.
    std::set<std::string> ids;
    std::set<uint32_t> physical;
    for (const toml::value& entry : v->as_array()) {
      RecompilerPatch p;
      p.id = toml::find(entry, "id").as_string().str;
      p.address = hex32(toml::find(entry, "address"), "recompiler.patch.address");
      p.expected = hex32(toml::find(entry, "expected"), "recompiler.patch.expected");
      p.replacement = hex32(toml::find(entry, "replacement"), "recompiler.patch.replacement");
      if (const toml::value* n = find_key(entry, "note")) p.note = n->as_string().str;
      if (p.id.empty()) fail("recompiler.patch.id must not be empty");
      if (p.address % 4 != 0)
        fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                         path, p.id, p.address));
      if (!ids.insert(p.id).second)
        fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
      if (!physical.insert(p.address & kPhysMask).second)
        fail(fmt::format(
            "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
            "one site)",
            path, p.address & kPhysMask));
      // Patches keep the order of the file. The record is moved, so it must not be read after this
      // line.
      gc.patches.push_back(std::move(p));
    }
  }
}

// The address lists of [recompiler], read after [data_shards].
void read_recompiler_lists(const toml::value& rec, GameConfig& gc) {
  if (const toml::value* v = find_key(rec, "mod_instruction_sites")) {
    gc.mod_instruction_sites = hex32_list(*v, "recompiler.mod_instruction_sites");
    for (uint32_t site : gc.mod_instruction_sites) {
      // The upper limit refuses segments from 0xC0000000 on, which the mask would miss: 0xC0010000
      // has bits 23 to 28 clear. 0x80010000 passes all three tests, and 0x80010002 fails on
      // alignment.
      if (site > 0xBFFFFFFFu || site % 4 != 0 || (site & 0x1F800000u) != 0)
        fail("mod instruction site must be aligned main RAM");
    }
  }
  if (const toml::value* v = find_key(rec, "mod_function_entry_funcs"))
    gc.mod_function_entry_funcs = hex32_list(*v, "recompiler.mod_function_entry_funcs");
  if (const toml::value* v = find_key(rec, "hot_funcs"))
    gc.hot_funcs = hex32_list(*v, "recompiler.hot_funcs");
  if (const toml::value* v = find_key(rec, "load_charge_batch")) gc.load_charge_batch = v->as_boolean();
  if (const toml::value* v = find_key(rec, "load_charge_batch_funcs"))
    gc.load_charge_batch_funcs = hex32_list(*v, "recompiler.load_charge_batch_funcs");
  // Batching without functions of its own takes over the hot functions, so hot_funcs must be read
  // earlier. A list written as [] is treated like a missing one, and if both are empty the result
  // stays empty.
  if (gc.load_charge_batch && gc.load_charge_batch_funcs.empty())
    gc.load_charge_batch_funcs = gc.hot_funcs;
}

void read_data_shards_table(const toml::value& doc, GameConfig& gc) {
  const toml::value* t = find_table(doc, "data_shards");
  if (!t) return;
  if (const toml::value* v = find_key(*t, "funcs")) gc.data_shard_funcs = hex32_list(*v, "data_shards.funcs");
}

// The five addresses of the query form one unit: all of them or none. The event_horizon keys are
// read only once that unit is complete.
void read_load_accel_table(const toml::value& doc, GameConfig& gc) {
  const toml::value* accel = find_table(doc, "load_accel");
  if (!accel) return;
  const toml::value* q = find_table(*accel, "vsync_query");
  if (!q) return;
  static const char* const kKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr",
                                       "timer1_ptr_addr", "timer1_cache_addr"};
  int present = 0;
  for (const char* k : kKeys) present += find_key(*q, k) ? 1 : 0;
  // With none of the five present the function ends here, and event_horizon keys in the same table
  // have no effect.
  if (present == 0) return;
  if (present != 5)
    fail(fmt::format(
        "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
        "timer1_cache_addr must be set together",
        path_text(gc.config_path)));
  // Must follow the order of kKeys, because the loop below pairs key and field by index. Swapping
  // two entries in one array alone would store addresses in the wrong fields without any error.
  uint32_t* fields[5] = {&gc.vsync_query_func, &gc.vsync_query_counter_addr,
                         &gc.vsync_query_gpustat_ptr_addr, &gc.vsync_query_timer1_ptr_addr,
                         &gc.vsync_query_timer1_cache_addr};
  for (int i = 0; i < 5; ++i)
    *fields[i] = hex32(toml::find(*q, kKeys[i]), std::string("load_accel.vsync_query.") + kKeys[i]);
  if (const toml::value* v = find_key(*q, "event_horizon_sites"))
    gc.event_horizon_sites = hex32_list(*v, "load_accel.vsync_query.event_horizon_sites");
  if (const toml::value* v = find_key(*q, "event_horizon_extra_sites"))
    gc.event_horizon_extra_sites = hex32_list(*v, "load_accel.vsync_query.event_horizon_extra_sites");
  if (const toml::value* v = find_key(*q, "event_horizon_any")) gc.event_horizon_any = v->as_boolean();
}

}  // namespace

// Uses the running executable's folder as the one where compile commands are accepted.
GameConfig load_game_config(const fs::path& path) { return load_game_config(path, executable_dir()); }

// Reads the tables in a fixed order into one GameConfig. Later readers use what earlier ones
// stored, above all the project root and the set mode, and the first problem ends the load with an
// exception.
GameConfig load_game_config(const fs::path& path, const fs::path& trusted_command_dir) {
  GameConfig gc;
  gc.config_path = path.has_root_directory() ? path : fs::absolute(path);
  const std::string cfg = path_text(gc.config_path);

  std::error_code ec;
  const fs::file_status status = fs::status(gc.config_path, ec);
  // Only these two results stop the load here. Other kinds, such as a directory, are left to
  // read_file_text, which supplies a reason for the message.
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    fail(fmt::format("game config not found: {}", cfg));

  gc.project_root = find_project_root(gc.config_path);

  std::string text, why;
  if (!read_file_text(gc.config_path, text, &why))
    fail(fmt::format("game config could not be read: {}: {}", cfg, why));
  const toml::value doc = parse_config_text(text, cfg);

  GameReadState st;
  // Decided before [game] is read, since that reader already relies on it. The presence of the key
  // is enough, whatever it holds.
  st.set_mode = find_key(doc, "set") != nullptr;

  const toml::value* game = find_table(doc, "game");
  // [game] has precedence here, while the BIOS profile loader looks for [program] first.
  if (!game) game = find_table(doc, "program");
  if (!game) fail(fmt::format("{}: missing [game] (or [program]) block", cfg));
  read_game_table(doc, *game, gc, st);

  read_netplay_table(doc, gc);

  const toml::value* rec = find_table(doc, "recompiler");
  if (!rec) {
    if (!st.set_mode) fail(fmt::format("{}: missing [recompiler] block", cfg));
    // With the empty table the readers below need no null checks and apply their defaults, for
    // example "generated" as the output folder.
    rec = &empty_table();
  }
  read_recompiler_table(*rec, gc, st);

  if (const toml::value* video = find_table(doc, "video")) {
    // Sets the field of GameConfig itself, which is separate from the one of the same name in
    // gc.runtime.
    if (const toml::value* v = find_key(*video, "offer_vulkan")) gc.offer_vulkan = v->as_boolean();
  }
  read_data_shards_table(doc, gc);
  // Kept apart from the first part of [recompiler], so errors in [video] or [data_shards] are
  // reported before errors in these lists.
  read_recompiler_lists(*rec, gc);
  read_load_accel_table(doc, gc);
  read_widescreen_tables(doc, cfg, gc);

  RuntimeReadContext ctx;
  ctx.project_root = gc.project_root;
  ctx.config_path = cfg;
  // Has to be set before parse_runtime_block receives the context. It compares the folder of
  // game.toml with the given one, so a configuration opened from elsewhere yields false.
  ctx.commands_trusted = same_folder(gc.config_path.parent_path(), trusted_command_dir);
  read_localization_table(doc, gc.runtime);
  parse_runtime_block(doc, gc.runtime, ctx);
  read_video_table(doc, gc.runtime, gc.project_root);
  read_launcher_audio_tables(doc, gc.runtime);
  read_controller_table(doc, gc.runtime);

  read_draw_distance_table(doc, cfg, gc);
  // Presence alone is refused, so even an empty [quality] table stops the load.
  if (find_key(doc, "quality"))
    fail(fmt::format(
        "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables "
        "(the title's [video] keys are its only look, and players adjust it through the built-in "
        "CRT Filter and Image Filtering mods, docs/config_schema.md)",
        cfg));
  read_mod_immediate_table(doc, cfg, gc);
  return gc;
}

}  // namespace KestralonV4
