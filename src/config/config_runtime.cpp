// The run-time tables of game.toml: [localization], [runtime] with its warm CD
// routes, [tindle_timing], [timing], [video], [launcher], [audio] and
// [controller], read into RuntimeConfig.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/command_words.h"
#include "base/host_resolve.h"
#include "config/config_loader.h"
#include "config/config_toml.h"
#include "config/psx_ir.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

using namespace config_detail;

// Splits at the first colon and converts both halves. Width and height are written only after
// every check has passed, so a caller's values survive a false return. "16:9" gives 16 and 9,
// while ":9", "16:" and "16:9:1" are refused, the last because its second half "9:1" does not
// convert whole.
bool parse_aspect_ratio(const std::string& text, int32_t& width, int32_t& height) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  auto to_int = [](const std::string& part, int32_t& out) {
    // Standard signed conversion: leading blanks and a sign, then digits only.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(part.c_str(), &end, 10);
    // An unmoved end pointer means there were no digits, and a character left at end means
    // trailing text such as "16x". errno has to be cleared before the call, because strtol sets it
    // on overflow but does not reset it on success.
    if (end == part.c_str() || *end != '\0' || errno == ERANGE) return false;
    // long is 64 bits wide on some platforms and 32 on others, so ERANGE alone does not guarantee
    // that the value fits int32_t.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      return false;
    out = static_cast<int32_t>(value);
    return true;
  };
  int32_t w = 0, h = 0;
  if (!to_int(text.substr(0, colon), w) || !to_int(text.substr(colon + 1), h)) return false;
  // Keeping both numbers within 1..99 also keeps the products below small, so they cannot
  // overflow.
  if (h < 1 || h > 99 || w < 1 || w > 99) return false;
  // Both limits are cross-multiplied to stay in integers: 3w >= 4h means at least 4:3, and 9w <=
  // 32h means at most 32:9. For 16:9 that is 48 >= 36 and 144 <= 288, which passes. 5:4 gives 15
  // against 16 and is refused, while 4:3 gives 12 against 12 and passes.
  if (3 * w < 4 * h || 32 * h < 9 * w) return false;
  width = w;
  height = h;
  return true;
}

// Reader for pad modes in game.toml, ignoring case: analog is 1 and digital is 2. "hybrid" is an
// error here, but any other unknown word quietly becomes the fallback, so a misspelt mode is not
// reported.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
  const std::string lower = ascii_lower(text);
  if (lower == "hybrid")
    fail(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
        "not a game.toml value. Use \"analog\" or \"digital\" here.");
  if (lower == "analog") return 1;
  if (lower == "digital") return 2;
  return fallback;
}

// Differs from the game.toml reader in two ways: "negcon" is accepted as 3, and "hybrid" is taken
// as analog instead of failing.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
  const std::string lower = ascii_lower(text);
  if (lower == "negcon") return 3;
  if (lower == "hybrid" || lower == "analog") return 1;
  if (lower == "digital") return 2;
  return fallback;
}

// Writes words that pad_mode_from_settings_string turns back into the same codes for 1, 2 and 3.
// Any other number is written as "analog" and so reads back as 1.
std::string pad_mode_to_string(int32_t mode) {
  if (mode == 2) return "digital";
  if (mode == 3) return "negcon";
  return "analog";
}

namespace config_detail {

// Returns the words of the command, or fails with a message that names the setting through key.
// The switch runs only after a failed split, so the none value that error starts with is not a
// case of its own.
std::vector<std::string> split_command_template(const std::string& text, const std::string& key) {
  std::vector<std::string> words;
  psx::CommandSplitError error = psx::CommandSplitError::none;
  char c = 0;
  if (psx::split_command_words(text, &words, &error, &c)) return words;
  // The character filled in by the splitter is used only for needs_shell, where the message shows
  // the user what has to be quoted.
  switch (error) {
    case psx::CommandSplitError::needs_shell:
      fail(fmt::format(
          "[runtime] {} runs without a shell, so '{}' would not work there; quote it to pass it as "
          "text",
          key, c));
    case psx::CommandSplitError::lone_backslash:
      fail(fmt::format("[runtime] {} ends with a lone backslash", key));
    default:
      fail(fmt::format("[runtime] {} has an unclosed quote", key));
  }
}

// A document without this table leaves rc as it was. Languages are appended to the list, so
// entries already in rc stay.
void read_localization_table(const toml::value& doc, RuntimeConfig& rc) {
  const toml::value* t = find_table(doc, "localization");
  if (!t) return;
  if (const toml::value* v = find_key(*t, "language")) rc.language = v->as_string().str;
  // Read after "language", so "default" wins when the table has both keys.
  if (const toml::value* v = find_key(*t, "default")) rc.language = v->as_string().str;
  const toml::value* langs = find_key(*t, "languages");
  // A "languages" value that is not an array is ignored without an error, whereas an array entry
  // that is not a table makes as_table throw.
  if (!langs || !langs->is_array()) return;
  for (const toml::value& item : langs->as_array()) {
    (void)item.as_table();
    const toml::value* code = find_key(item, "code");
    if (!code) continue;
    RuntimeConfig::LanguageOption opt;
    opt.code = code->as_string().str;
    const toml::value* label = find_key(item, "label");
    // The label is optional and falls back to the code, so an entry with only code = "fr" is shown
    // as "fr".
    opt.label = label ? label->as_string().str : opt.code;
    // An entry with an empty code is skipped rather than treated as an error, the same as one with
    // no code at all.
    if (opt.code.empty()) continue;
    rc.languages.push_back(std::move(opt));
  }
}

}  // namespace config_detail

namespace {

// One warm CD route from `t`, checked against the routes already read.
void read_warm_route(const toml::value& t, const std::string& label, RuntimeConfig& rc) {
  const toml::value* arm_v = find_key(t, "arm_lba");
  const toml::value* lbas_v = find_key(t, "lbas");
  // Both keys are mandatory; instant_max_per_frame further down is optional and keeps the struct's
  // default when absent.
  if (!arm_v || !lbas_v) fail(label + " arm_lba and lbas are required");
  const int64_t arm = arm_v->as_integer();
  // The value is still 64 bits wide here, so a number too large for the 32-bit field is reported
  // instead of being cut short by the cast below.
  if (arm < 0 || arm > 0x7FFFFFFF) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
  const auto& items = lbas_v->as_array();
  // The lower bound matters beyond the message: the duplicate check below calls front() on the
  // list, which needs at least one element.
  if (items.empty() || items.size() > 64) fail(label + " lbas must contain 1..64 entries");
  RuntimeConfig::WarmCdRoute route;
  route.arm_lba = static_cast<uint32_t>(arm);
  for (const toml::value& item : items) {
    const int64_t lba = item.as_integer();
    if (lba < 0 || lba > 0x7FFFFFFF) fail(fmt::format("{} LBA out of range: {}", label, lba));
    route.lbas.push_back(static_cast<uint32_t>(lba));
  }
  if (const toml::value* v = find_key(t, "instant_max_per_frame")) {
    const int64_t m = v->as_integer();
    if (m < 1 || m > 4096)
      fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, m));
    route.instant_max_per_frame = static_cast<uint32_t>(m);
  }
  // A route is identified by its arm LBA together with its first LBA. With arm 100 and lbas [5, 6]
  // stored, arm 100 with [5, 9] is a duplicate, but arm 100 with [7] or arm 200 with [5] is
  // accepted. The rest of the list is not compared.
  for (const auto& other : rc.warm_cd_routes) {
    if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
      fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba,
                       route.lbas.front()));
  }
  rc.warm_cd_routes.push_back(std::move(route));
}

// Works on the text alone and never asks the file system. Both slash styles and drive letters are
// recognised on every platform, so the same game.toml gets the same answer everywhere. An empty
// string passes.
void check_persist_dir(const std::string& text) {
  const char* field = "runtime.overlay_capture_persist_dir";
  if (text.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
  const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
  // "C:\x" and "C:x" are both refused, since the test needs only a letter followed by a colon.
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (rooted || drive) fail(fmt::format("{} must be project-relative", field));
  // Walks the components between separators. "a/../b" yields "a" and then "..", which fails, while
  // "a..b" is one component and passes because only an exact ".." matches. The last component is
  // compared before the loop breaks, so a trailing ".." is caught as well.
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = text.find_first_of("/\\", start);
    const std::string component = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (component == "..") fail(fmt::format("{} must stay inside the project", field));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
}

// Accepts a hex string or a plain TOML integer. Both end in the same physical range check, so the
// integer branch only has to make sure that the number fits 32 bits.
void read_overlay_region_floor(const toml::value& v, RuntimeConfig& rc) {
  uint32_t value = 0;
  if (v.is_string()) {
    value = static_cast<uint32_t>(parse_hex(v.as_string().str, "runtime.overlay_region_floor"));
  } else {
    const int64_t raw = v.as_integer();
    if (raw < 0 || raw > 0xFFFFFFFFll)
      fail(fmt::format(
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
          "prefix allowed): {}",
          raw));
    value = static_cast<uint32_t>(raw);
  }
  // The range is tested on the masked address, but the value is stored as written, prefix
  // included. Code that needs the physical address has to mask overlay_region_floor itself.
  const uint32_t phys = value & kPhysMask;
  if (phys < 0x10000 || phys > 0x7FFFFF)
    fail(fmt::format(
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
        "prefix allowed): 0x{:08X}",
        value));
  rc.overlay_region_floor = value;
  rc.has_overlay_region_floor = true;
}

// A compile command is kept only from the trusted game.toml; elsewhere it is
// dropped with a warning, so a game.toml from anywhere else never runs a
// program of its own choosing.
void read_command(const toml::value& t, const char* key, const RuntimeReadContext& ctx,
                  bool& has, std::string& text, std::vector<std::string>& argv) {
  // has, text and argv describe one command and change together. A missing key leaves all three
  // alone, so a value read earlier stays in force.
  const toml::value* v = find_key(t, key);
  if (!v) return;
  std::string value = v->as_string().str;
  // An empty string removes a command set earlier. This comes before the trust check, so a
  // game.toml that may not supply a command can still switch one off.
  if (value.empty()) {
    text.clear();
    has = false;
    argv.clear();
    return;
  }
  // The untrusted case returns before touching the outputs: the command is dropped, but one
  // already held in rc is kept.
  if (!ctx.commands_trusted) {
    std::fputs(fmt::format("kestralon: warning: [runtime] {} in {} ignored: compile commands are "
                           "taken only from the game.toml beside the executable\n",
                           key, ctx.config_path)
                   .c_str(),
               stderr);
    return;
  }
  // The split has to come before the move on the next line, which leaves value unspecified. A
  // malformed template fails here, before text and has are changed.
  argv = split_command_template(value, key);
  text = std::move(value);
  // A template that splits into no words counts as no command, so text is cleared to agree with
  // has.
  has = !argv.empty();
  if (!has) text.clear();
}

// Overwrites a field only when its key is present, so rc must already hold the defaults. The has_
// members record that a key was given, which tells an explicit value apart from an equal default.
// Fields are assigned as the keys are read, so a failure midway leaves rc partly updated.
void read_runtime_table(const toml::value& t, RuntimeConfig& rc, const RuntimeReadContext& ctx) {
  // Replaces any language already in rc, including one taken from the localization table if that
  // was read earlier.
  if (const toml::value* v = find_key(t, "language")) rc.language = v->as_string().str;
  if (const toml::value* v = find_key(t, "debug_port")) {
    const int64_t port = v->as_integer();
    if (port < 0 || port > 65535) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
    rc.debug_port = static_cast<uint16_t>(port);
    rc.has_debug_port = true;
  }
  if (const toml::value* v = find_key(t, "window_title")) {
    rc.window_title = v->as_string().str;
    rc.has_window_title = true;
  }
  if (const toml::value* v = find_key(t, "controller")) {
    // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock".
    rc.controller = ascii_lower(v->as_string().str);
    if (rc.controller != "digital" && rc.controller != "dualshock")
      fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
    rc.has_controller = true;
  }
  if (const toml::value* v = find_key(t, "memcard_dir")) {
    rc.memcard_dir = host_resolve(ctx.project_root, v->as_string().str);
    rc.has_memcard_dir = true;
  }
  if (const toml::value* v = find_key(t, "disc_speed")) {
    rc.disc_speed = v->as_string().str;
    rc.has_disc_speed = true;
  }
  if (const toml::value* v = find_key(t, "instant_max_per_frame")) {
    const int64_t m = v->as_integer();
    if (m < 1 || m > 4096) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", m));
    rc.instant_max_per_frame = static_cast<int32_t>(m);
    rc.has_instant_max_per_frame = true;
  }
  // The old single-table form feeds the same list as the array form and is read first. A route
  // given in both forms is therefore reported as a duplicate against the array entry.
  if (const toml::value* v = find_key(t, "warm_cd_route")) {
    std::fputs("kestralon: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
               stderr);
    (void)v->as_table();
    read_warm_route(*v, "[runtime.warm_cd_route]", rc);
  }
  if (const toml::value* v = find_key(t, "warm_cd_routes")) {
    // An empty array is an error rather than "no routes"; leaving the key out is the way to have
    // none.
    if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& items = v->as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_warm_route(items[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
    }
  }
  // Pairs a key with a pointer to a bool member, so a plain switch needs one line in the table
  // below. Switches that also set a has_ member are read on their own further down.
  struct Flag {
    const char* key;
    bool RuntimeConfig::*field;
  };
  static const Flag kFlags[] = {
      {"fast_boot", &RuntimeConfig::fast_boot},
      {"openbios", &RuntimeConfig::openbios},
      {"bios_hle", &RuntimeConfig::bios_hle},
      {"bios_hle_keep_intro", &RuntimeConfig::bios_hle_keep_intro},
      {"hide_hidden_mod_features", &RuntimeConfig::hide_hidden_mod_features},
      {"hle_scheduler", &RuntimeConfig::hle_scheduler},
      {"overlay_cache", &RuntimeConfig::overlay_cache},
      {"overlay_capture_history", &RuntimeConfig::overlay_capture_history},
  };
  for (const Flag& f : kFlags)
    if (const toml::value* v = find_key(t, f.key)) rc.*f.field = v->as_boolean();
  if (const toml::value* v = find_key(t, "overlay_capture_persist_dir")) {
    const std::string text = v->as_string().str;
    // Checked before the assignment, so a refused path never reaches rc.
    check_persist_dir(text);
    rc.overlay_capture_persist_dir = text;
  }
  if (const toml::value* v = find_key(t, "turbo_loads")) {
    rc.turbo_loads = v->as_boolean();
    rc.has_turbo_loads = true;
  }
  if (const toml::value* v = find_key(t, "fast_loading_optout")) rc.fast_loading_optout = v->as_boolean();
  if (const toml::value* v = find_key(t, "offer_turbo_loads")) {
    rc.offer_turbo_loads = v->as_boolean();
    rc.has_offer_turbo_loads = true;
  }
  if (const toml::value* v = find_key(t, "turbo_audio_sink")) rc.turbo_audio_sink = v->as_boolean();
  if (const toml::value* v = find_key(t, "idle_skip_store_counters"))
    rc.idle_skip_store_counters = v->as_boolean();
  if (const toml::value* v = find_key(t, "idle_skip_store_counter_sites")) {
    // The addresses are added to those already in rc and do not replace them, unlike the scalar
    // settings around this one. overlay_native_block works the same way.
    for (uint32_t site : hex32_list(*v, "runtime.idle_skip_store_counter_sites"))
      rc.idle_skip_store_counter_sites.push_back(site);
  }
  if (const toml::value* v = find_key(t, "idle_skip")) rc.idle_skip = v->as_boolean();
  read_command(t, "overlay_autocompile_cmd", ctx, rc.has_overlay_autocompile_cmd,
               rc.overlay_autocompile_cmd, rc.overlay_autocompile_argv);
  read_command(t, "overlay_autocompile_cmd_tcc", ctx, rc.has_overlay_autocompile_cmd_tcc,
               rc.overlay_autocompile_cmd_tcc, rc.overlay_autocompile_argv_tcc);
  if (const toml::value* v = find_key(t, "overlay_backend")) rc.overlay_backend = v->as_string().str;
  if (const toml::value* v = find_key(t, "overlay_region_floor")) read_overlay_region_floor(*v, rc);
  if (const toml::value* v = find_key(t, "overlay_native_block")) {
    for (uint32_t a : hex32_list(*v, "runtime.overlay_native_block")) rc.overlay_native_block.push_back(a);
  }
}

// toml::find throws when the key is missing, so callers test for it with find_key first. The
// bounds are inclusive: 0 and 60 pass, 61 fails.
int32_t tindle_bounded(const toml::value& t, const char* key) {
  const int64_t v = toml::find(t, key).as_integer();
  if (v < 0 || v > 60) fail(fmt::format("[tindle_timing] {} out of range (0..60): {}", key, v));
  return static_cast<int32_t>(v);
}

void read_tindle_timing_table(const toml::value& doc, RuntimeConfig& rc) {
  const toml::value* t = find_table(doc, "tindle_timing");
  if (!t) return;
  // Set by the table itself, so an empty [tindle_timing] already counts as given. The mode word is
  // only lowered here, not compared with a list.
  rc.has_tindle_timing = true;
  if (const toml::value* v = find_key(*t, "mode")) rc.tindle_timing_mode = ascii_lower(v->as_string().str);
  if (find_key(*t, "extra_early")) rc.tindle_timing_extra_early = tindle_bounded(*t, "extra_early");
  if (find_key(*t, "extra_late")) rc.tindle_timing_extra_late = tindle_bounded(*t, "extra_late");
}

// Also relies on toml::find throwing, which is what makes addr and value mandatory for a
// predicate. size and mask are looked up first by the caller and may be left out.
uint32_t gate_word(const toml::value& pred, const char* key) {
  const int64_t v = toml::find(pred, key).as_integer();
  if (v < 0 || v > 0xFFFFFFFFll)
    fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
  return static_cast<uint32_t>(v);
}

// Reads the scale settings first, then the optional gate. Each gate predicate is checked and
// appended in document order, and a bad one fails the whole read.
void read_timing_table(const toml::value& doc, RuntimeConfig& rc) {
  const toml::value* t = find_table(doc, "timing");
  if (!t) return;
  if (const toml::value* v = find_key(*t, "guest_cycle_scale")) {
    const int64_t scale = v->as_integer();
    if (scale < 1 || scale > 64) fail("[timing] guest_cycle_scale must be 1..64");
    rc.guest_cycle_scale = static_cast<int32_t>(scale);
  }
  if (const toml::value* v = find_key(*t, "guest_cycle_scale_gated")) rc.guest_cycle_scale_gated = v->as_boolean();
  if (const toml::value* v = find_key(*t, "guest_cycle_scale_batch")) rc.guest_cycle_scale_batch = v->as_boolean();
  // The gate may be one table or an array of up to eight. Both shapes are reduced to a list of
  // pointers, so one loop can check them. An empty array gives no predicates and is not an error.
  const toml::value* gate = find_key(*t, "guest_cycle_scale_gate");
  if (!gate) return;
  // These point into doc, which the caller keeps alive for the whole function, so no predicate is
  // copied.
  std::vector<const toml::value*> preds;
  if (gate->is_array()) {
    if (gate->as_array().size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& p : gate->as_array()) preds.push_back(&p);
  } else {
    preds.push_back(gate);
  }
  for (const toml::value* p : preds) {
    (void)p->as_table();
    RuntimeConfig::GuestCycleScaleGatePred pred;
    pred.addr = gate_word(*p, "addr");
    pred.value = gate_word(*p, "value");
    // Without the key, the default in GuestCycleScaleGatePred stays, and the checks below apply to
    // that default too.
    if (find_key(*p, "size")) pred.size = gate_word(*p, "size");
    if (find_key(*p, "mask")) pred.mask = gate_word(*p, "mask");
    const uint32_t phys = pred.addr & kPhysMask;
    const bool size_ok = pred.size == 1 || pred.size == 2 || pred.size == 4;
    // size_ok has to be tested first: a size of 0 stops the condition there, before the remainder
    // would divide by zero. With a physical address of 0x1002, size 2 passes, but size 4 leaves a
    // remainder of 2 and fails.
    if (!size_ok || phys % pred.size != 0 || phys >= 0x800000)
      fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    rc.guest_cycle_scale_gate.push_back(pred);
  }
}

}  // namespace

namespace config_detail {

// Entry point for the three timing and runtime tables. Each one is optional, and they fill
// separate fields, so none depends on another having been read. ctx matters only to [runtime], for
// resolving the memory card folder and deciding on compile commands.
void parse_runtime_block(const toml::value& doc, RuntimeConfig& rc, const RuntimeReadContext& ctx) {
  if (const toml::value* t = find_table(doc, "runtime")) read_runtime_table(*t, rc, ctx);
  read_tindle_timing_table(doc, rc);
  read_timing_table(doc, rc);
}

}  // namespace config_detail

namespace {

// One accepted word and the number stored for it. Several words may share a number, which is how
// aliases are made.
struct Code {
  const char* text;
  int32_t code;
};

// The code of `text` among `codes` (exact match), else fails with `message`.
template <std::size_t N>
int32_t enum_code(const std::string& text, const Code (&codes)[N], const std::string& message) {
  for (const Code& c : codes)
    if (text == c.text) return c.code;
  fail(message);
}

// A string goes to psx_ir_parse, while an integer is taken directly as a line count, so 1080 is
// stored as 1080. Any other TOML type fails with the same message.
int32_t read_resolution(const toml::value& v, bool allow_auto, const char* message) {
  int32_t code = 0;
  if (v.is_string()) {
    // Code -2 is the one result that depends on the caller: internal_resolution accepts it, and
    // dynamic_resolution_min does not.
    if (!psx_ir_parse(v.as_string().str.c_str(), &code) || (!allow_auto && code == -2)) fail(message);
    return code;
  }
  if (v.is_integer()) {
    const int64_t lines = v.as_integer();
    if (lines < 2 || lines > 8640) fail(message);
    return static_cast<int32_t>(lines);
  }
  fail(message);
}

}  // namespace

namespace config_detail {

// Without [video] nothing changes. Otherwise each key is looked up on its own, and a missing one
// keeps the value rc came in with. Most keys go through the small helpers below; those with
// special rules are written out.
void read_video_table(const toml::value& doc, RuntimeConfig& rc, const fs::path& project_root) {
  const toml::value* tp = find_table(doc, "video");
  if (!tp) return;
  const toml::value& t = *tp;
  auto flag = [&](const char* key, bool& field) {
    if (const toml::value* v = find_key(t, key)) field = v->as_boolean();
  };
  // Returns true only when the key was present and stored, which lets a caller set a has_ member.
  // The comparison is made on 64 bits before narrowing. fmt::runtime is needed because the message
  // arrives as a parameter and not as a literal that can be checked at compile time.
  auto ranged = [&](const char* key, int64_t lo, int64_t hi, int32_t& field, const char* fmt_text) {
    const toml::value* v = find_key(t, key);
    if (!v) return false;
    const int64_t x = v->as_integer();
    if (x < lo || x > hi) fail(fmt::format(fmt::runtime(fmt_text), x));
    field = static_cast<int32_t>(x);
    return true;
  };
  // Matches words exactly, case included, so "Vulkan" is refused. With append_value the rejected
  // text is put after the prefix; without it the prefix must be a complete message.
  auto choice = [&](const char* key, int32_t& field, const auto& codes, const char* prefix,
                    bool append_value) {
    const toml::value* v = find_key(t, key);
    if (!v) return;
    const std::string text = v->as_string().str;
    field = enum_code(text, codes, append_value ? std::string(prefix) + text : std::string(prefix));
  };

  ranged("supersampling", 1, 32, rc.supersampling, "[video] supersampling out of range (1..32): {}");
  if (const toml::value* v = find_key(t, "fov_scale")) {
    rc.has_fov_scale = true;
    // A value of another type is not an error here. It is recorded as present but not a number,
    // and fov_scale keeps its earlier value, so the two flags have to be read together.
    rc.fov_scale_is_number = v->is_integer() || v->is_floating();
    if (v->is_integer()) rc.fov_scale = static_cast<double>(v->as_integer());
    if (v->is_floating()) rc.fov_scale = v->as_floating();
  }
  if (ranged("depth24_trailing_margin", 0, 64, rc.depth24_trailing_margin,
             "[video] depth24_trailing_margin out of range (0..64): {}"))
    rc.has_depth24_trailing_margin = true;
  flag("fmv_crop_to_picture", rc.fmv_crop_to_picture);
  if (const toml::value* v = find_key(t, "internal_resolution"))
    rc.internal_resolution = read_resolution(
        *v, true,
        "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
        "display, auto, or a number of lines");
  flag("dynamic_resolution", rc.dynamic_resolution);
  if (const toml::value* v = find_key(t, "dynamic_resolution_min"))
    rc.dynamic_resolution_min = read_resolution(
        *v, false,
        "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
        "display, or a number of lines");
  ranged("resolution_reference_lines", 120, 1024, rc.resolution_reference_lines,
         "[video] resolution_reference_lines out of range (120..1024): {}");
  // Two settings with the same rule share this loop. Zero is a special value outside the range: 0
  // and 240 pass, 100 fails.
  for (auto [key, field, text] :
       {std::tuple{"match_display_max_lines", &rc.match_display_max_lines,
                   "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}"},
        std::tuple{"supersample_disable_at_lines", &rc.supersample_disable_at_lines,
                   "[video] supersample_disable_at_lines must be 0 or 240..8640: {}"}}) {
    if (const toml::value* v = find_key(t, key)) {
      const int64_t x = v->as_integer();
      if (x != 0 && (x < 240 || x > 8640)) fail(fmt::format(fmt::runtime(text), x));
      *field = static_cast<int32_t>(x);
    }
  }
  ranged("window_width", 640, 7680, rc.window_width, "[video] window_width out of range (640..7680): {}");
  flag("antialiasing", rc.antialiasing);
  static const Code kAa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
  choice("antialiasing_mode", rc.antialiasing_mode, kAa,
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": ", true);
  if (find_key(t, "bloom")) {
    const double b = toml_number(t, "bloom");
    // Written as a negated "in range" test so that nan, which TOML allows, also fails. Comparisons
    // with nan are false, so testing b < 0.0 || b > 2.0 would let it through.
    if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
    rc.bloom = static_cast<float>(b);
  }
  if (const toml::value* v = find_key(t, "post_shader")) {
    const std::string text = v->as_string().str;
    // An empty string is skipped, so it does not clear a shader path already in rc.
    if (!text.empty()) rc.post_shader = host_resolve(project_root, text);
  }
  if (find_key(t, "supersample")) {
    const double s = toml_number(t, "supersample");
    if (!(s >= 1.0 && s <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
    // Stored in thousandths as an integer, so 1.5 becomes 1500. Adding 0.5 makes the truncating
    // cast round to nearest: 1.2346 becomes 1235, not 1234.
    rc.supersample_milli = static_cast<int32_t>(s * 1000.0 + 0.5);
  }
  // The codes are spelled out and need not follow the order of the entries: "xbr" is 3, and 2 is
  // not used here.
  static const Code kTexFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  choice("texture_filtering", rc.texture_filtering, kTexFilter,
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": ", true);
  static const Code kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  choice("fmv_filter", rc.fmv_filter, kFmvFilter,
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": ", true);
  static const Code kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
  choice("renderer", rc.renderer, kRenderer,
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": ", true);
  flag("offer_vulkan", rc.offer_vulkan);
  flag("geometry_correction", rc.geometry_correction);
  flag("perspective_texturing", rc.perspective_texturing);
  flag("pgxp_cpu_mode", rc.pgxp_cpu_mode);
  if (find_key(t, "pgxp_tolerance")) {
    // Taken without a range check; has_pgxp_tolerance tells a given value from the default.
    rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
    rc.has_pgxp_tolerance = true;
  }
  if (const toml::value* v = find_key(t, "pgxp_position_fallback")) {
    rc.pgxp_position_fallback = v->as_boolean();
    rc.has_pgxp_position_fallback = true;
  }
  flag("pgxp_preserve_projection", rc.pgxp_preserve_projection);
  flag("fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
  static const Code kLod[] = {{"off", 0}, {"mipmap", 1}};
  choice("texture_lod", rc.texture_lod, kLod, "[video] texture_lod must be \"off\" or \"mipmap\": ", true);
  if (const toml::value* v = find_key(t, "anisotropic_filtering")) {
    const auto x = static_cast<int32_t>(v->as_integer());
    if (x < 1 || x > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", x));
    rc.anisotropic_filtering = x;
  }
  flag("accurate_blending", rc.accurate_blending);
  // "scaled" is an alias that stores the same code as "on"; the error message lists only the three
  // main words.
  static const Code kDither[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
  choice("dithering", rc.dithering, kDither, "[video] dithering must be \"on\", \"fine\" or \"off\": ", true);
  flag("pgxp_depth_buffer", rc.pgxp_depth_buffer);
  flag("pgxp_color_correction", rc.pgxp_color_correction);
  if (find_key(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
  static const Code kSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
  // This message is complete in itself, hence false: the rejected text is not added to it.
  choice("pgxp_seam", rc.pgxp_seam, kSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", false);
  flag("pgxp_mod_only", rc.pgxp_mod_only);
  static const Code kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  choice("crt_filter", rc.crt_filter, kCrt,
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": ", true);
  flag("scanlines", rc.scanlines);
  if (find_key(t, "scanline_strength")) {
    const double s = toml_number(t, "scanline_strength");
    // Clamps instead of failing, unlike bloom and supersample: 1.7 becomes 1.0 and -0.2 becomes
    // 0.0.
    rc.scanline_strength = s < 0.0 ? 0.0 : std::min(s, 1.0);
  }
  flag("auto_skip_fmv", rc.auto_skip_fmv);
  flag("offer_skip_fmv", rc.offer_skip_fmv);
  for (auto [key, field] : {std::pair{"fmv_skip_total_table", &rc.fmv_skip_total_table},
                            std::pair{"fmv_skip_movie_id", &rc.fmv_skip_movie_id},
                            std::pair{"fmv_skip_end_total", &rc.fmv_skip_end_total}}) {
    if (const toml::value* v = find_key(t, key)) *field = static_cast<int32_t>(v->as_integer());
  }
  flag("fmv_skip_no_xa", rc.fmv_skip_no_xa);
  if (const toml::value* v = find_key(t, "fmv_skip_no_xa_hold")) {
    const auto x = static_cast<int32_t>(v->as_integer());
    if (x < 4 || x > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rc.fmv_skip_no_xa_hold = x;
  }
  flag("low_latency_input", rc.low_latency_input);
  flag("texture_window_batching", rc.texture_window_batching);
  flag("render_thread", rc.render_thread);
  flag("offer_render_pipeline", rc.offer_render_pipeline);
  flag("present_thread", rc.present_thread);
  flag("frame_generation", rc.frame_generation);
  static const Code kFrameGen[] = {{"redraw", 0}, {"reprojection", 1}};
  choice("frame_generation_method", rc.frame_generation_method, kFrameGen,
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": ", true);
  // Six words share four codes: "vsync" equals "on", and "immediate" equals "off". The codes
  // include -1 for "adaptive", so the field must not be treated as a plain on/off flag.
  static const Code kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
  choice("vsync", rc.vsync, kVsync,
         "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": ", true);
  flag("frame_interpolation", rc.frame_interpolation);
  if (const toml::value* v = find_key(t, "frame_interpolation_fps")) {
    const auto x = static_cast<int32_t>(v->as_integer());
    // Zero is exempt from the lower limit: 0 and 90 pass, 60 fails. There is no upper limit.
    if (x != 0 && x < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rc.frame_interpolation_fps = x;
  }
  flag("offer_frame_interpolation", rc.offer_frame_interpolation);
  if (const toml::value* v = find_key(t, "aspect_ratio")) {
    const std::string text = v->as_string().str;
    // The parser writes the pair only on success, so rc never holds the width of one ratio with
    // the height of another.
    if (!parse_aspect_ratio(text, rc.aspect_ratio_w, rc.aspect_ratio_h))
      fail(fmt::format(
          "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
          "(e.g. \"4:3\", \"16:9\"): {}",
          text));
  }
}

// The two tables are independent and each may be missing. The audio buffer bounds are inclusive,
// so 30 and 500 are accepted.
void read_launcher_audio_tables(const toml::value& doc, RuntimeConfig& rc) {
  if (const toml::value* t = find_table(doc, "launcher")) {
    if (const toml::value* v = find_key(*t, "quick_controls")) rc.quick_controls = v->as_boolean();
  }
  if (const toml::value* t = find_table(doc, "audio")) {
    if (const toml::value* v = find_key(*t, "buffer_ms")) {
      const int64_t ms = v->as_integer();
      if (ms < 30 || ms > 500) fail(fmt::format("[audio] buffer_ms out of range (30..500): {}", ms));
      rc.audio_buffer_ms = static_cast<int32_t>(ms);
    }
    if (const toml::value* v = find_key(*t, "spu_hq")) rc.spu_hq = v->as_boolean();
  }
}

// The order of the mode keys is their precedence, because each later key overwrites what earlier
// ones stored. With default_analog = true and p1_mode = "digital", both pads start at 1 and the
// first then becomes 2. Moving these blocks changes which key wins.
void read_controller_table(const toml::value& doc, RuntimeConfig& rc) {
  const toml::value* tp = find_table(doc, "controller");
  if (!tp) return;
  const toml::value& t = *tp;
  if (const toml::value* v = find_key(t, "default_analog")) {
    rc.p1_mode = rc.p2_mode = v->as_boolean() ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (const toml::value* v = find_key(t, "p1_analog")) {
    rc.p1_mode = v->as_boolean() ? 1 : 2;
    rc.has_pad_modes = true;
  }
  if (const toml::value* v = find_key(t, "p2_analog")) {
    rc.p2_mode = v->as_boolean() ? 1 : 2;
    rc.has_pad_modes = true;
  }
  // Comes after the per-pad booleans, so it overrides p1_analog and p2_analog for both pads. Only
  // p1_mode and p2_mode can still change the result.
  if (const toml::value* v = find_key(t, "default_mode")) {
    // The fallback of 1 means that an unknown word selects analog, and has_pad_modes is set all
    // the same.
    rc.p1_mode = rc.p2_mode = pad_mode_from_string(v->as_string().str, 1);
    rc.has_pad_modes = true;
  }
  if (const toml::value* v = find_key(t, "p1_mode")) {
    rc.p1_mode = pad_mode_from_string(v->as_string().str, 1);
    rc.has_pad_modes = true;
  }
  if (const toml::value* v = find_key(t, "p2_mode")) {
    rc.p2_mode = pad_mode_from_string(v->as_string().str, 1);
    rc.has_pad_modes = true;
  }
  if (const toml::value* v = find_key(t, "p1_device")) {
    rc.p1_device = v->as_string().str;
    // An empty name counts as no device and resets the flag, even if an earlier read had set it.
    rc.has_p1_device = !rc.p1_device.empty();
  }
  if (const toml::value* v = find_key(t, "p2_device")) {
    rc.p2_device = v->as_string().str;
    rc.has_p2_device = !rc.p2_device.empty();
  }
  if (const toml::value* v = find_key(t, "lock_mode")) rc.lock_mode = v->as_boolean();
  if (const toml::value* v = find_key(t, "lock_device")) rc.lock_device = v->as_boolean();
  if (const toml::value* v = find_key(t, "deadzone")) {
    const int64_t d = v->as_integer();
    // The upper bound is the largest signed 16-bit value, and anti_deadzone below uses the same
    // range.
    if (d < 0 || d > 32767) fail(fmt::format("[controller] deadzone out of range (0..32767): {}", d));
    rc.deadzone = static_cast<int32_t>(d);
    rc.has_deadzone = true;
  }
  if (const toml::value* v = find_key(t, "multitap_port")) {
    const int64_t p = v->as_integer();
    // Only the port number is checked. Giving a port does not turn the multitap on; that is the
    // separate multitap key.
    if (p != 1 && p != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", p));
    rc.multitap_port = static_cast<int32_t>(p);
    rc.has_multitap_port = true;
  }
  if (const toml::value* v = find_key(t, "multitap")) {
    rc.multitap = v->as_boolean();
    rc.has_multitap = true;
  }
  if (const toml::value* v = find_key(t, "multitap_analog")) {
    rc.multitap_analog = v->as_boolean();
    rc.has_multitap_analog = true;
  }
  if (const toml::value* v = find_key(t, "legacy_pad_config")) rc.legacy_pad_config = v->as_boolean();
  if (const toml::value* v = find_key(t, "direct_shortcut")) {
    rc.direct_shortcut = v->as_string().str;
    // A reference to the field just assigned, so the check and the message both use the stored
    // text. The comparison is case-sensitive.
    const std::string& s = rc.direct_shortcut;
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
      fail(fmt::format(
          "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
          "fast_forward_toggle, got '{}'",
          s));
    // The button is looked up only when direct_shortcut is present, where it is mandatory. A
    // direct_shortcut_button on its own is ignored without a message.
    const toml::value* button = find_key(t, "direct_shortcut_button");
    if (!button) fail("[controller] direct_shortcut needs direct_shortcut_button");
    rc.direct_shortcut_button = button->as_string().str;
  }
  if (const toml::value* v = find_key(t, "select_shortcuts")) rc.select_shortcuts = v->as_boolean();
  if (const toml::value* v = find_key(t, "experimental_jogcon_force_feedback"))
    rc.experimental_jogcon_force_feedback = v->as_boolean();
  if (const toml::value* v = find_key(t, "experimental_jogcon_force_feedback_invert"))
    rc.experimental_jogcon_force_feedback_invert = v->as_boolean();
  if (const toml::value* v = find_key(t, "anti_deadzone")) {
    const int64_t d = v->as_integer();
    if (d < 0 || d > 32767) fail(fmt::format("[controller] anti_deadzone out of range (0..32767): {}", d));
    rc.anti_deadzone = static_cast<int32_t>(d);
    rc.has_anti_deadzone = true;
  }
}

}  // namespace config_detail

}  // namespace KestralonV4
