// Mod immediate and draw-distance clamp sites: the game configuration's
// instruction sites that mods may change without patching RAM, sorted for
// bisection, the 64 selector slots with their offline-only rule, and the
// immediate substitution the interpreter applies before decoding. Also the
// start-up readers of the precise-slice switch (PSX_PRECISE_SLICE) and of
// the projection scale (`[video] fov_scale` of the game configuration).
#include "exec/exec_sites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "exec/precise_slice.h"

namespace {

constexpr int kMaxImmediateSites = 4096;
constexpr int kMaxClampSites = 256;

// A site with its own copy of the alternatives. selector is the slot (0 to 63) that picks among
// them, and count, from 1 to 15, says how many entries of values are filled.
struct ImmediateSite {
  uint32_t address;  // physical
  uint32_t expected;
  uint32_t selector;
  uint32_t count;
  uint16_t values[15];
};

std::vector<ImmediateSite> s_imm_sites;
std::vector<PsxDrawDistanceClampSite> s_sites;
// A slot holds 0 for the unchanged instruction, or 1 to 15 for an alternative, counted from 1.
uint8_t s_selector[64] = {};
bool s_online = false;
bool s_activating = false;
// Stays set once a non-zero choice has been refused, until the next session begins or the reset
// runs, so the session start can ask after activation has ended.
bool s_rejected_online = false;

// Must run after each change to the slots or the site list. It looks at the slots as a whole, so a
// slot that no site uses still sets the flag, and the patch lookup then finds nothing to change.
void update_live() {
  bool any = false;
  for (uint8_t v : s_selector)
    if (v) any = true;
  g_psx_mod_immediate_live = any && !s_imm_sites.empty() ? 1 : 0;
}

}  // namespace

int g_psx_mod_immediate_live = 0;
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;

// Replaces the whole list; null or a negative count empties it.
void psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int n) {
  s_imm_sites.clear();
  if (!sites || n < 0) n = 0;
  if (n > kMaxImmediateSites) {
    std::fprintf(stderr, "kestralon: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", n,
                 kMaxImmediateSites);
    std::fflush(stderr);
    n = kMaxImmediateSites;
  }
  for (int i = 0; i < n; ++i) {
    const PsxModImmediateSite& s = sites[i];
    // Malformed sites are dropped without a message. These limits keep the slot lookup and the
    // values index in psx_mod_immediate_patch within their arrays.
    if (s.group > 63 || s.value_count < 1 || s.value_count > 15 || !s.values) continue;
    ImmediateSite site{s.address & 0x1FFFFFFFu, s.expected, s.group, s.value_count, {}};
    for (uint32_t k = 0; k < s.value_count; ++k) site.values[k] = s.values[k];
    s_imm_sites.push_back(site);
  }
  // The lookup bisects by address, so the order is required. For two sites with the same address
  // and expected word, the stable sort keeps the configuration's order and the first one wins.
  std::stable_sort(s_imm_sites.begin(), s_imm_sites.end(), [](const ImmediateSite& a, const ImmediateSite& b) {
    return a.address != b.address ? a.address < b.address : a.expected < b.expected;
  });
  // Slots keep their values when the list is replaced, so the flag has to be worked out again.
  update_live();
}

int psx_mod_immediate_site_count() { return static_cast<int>(s_imm_sites.size()); }

// Clears the slots but keeps the sites, which belong to the game configuration and not to the
// session.
void psx_mod_immediate_begin_session(int online) {
  s_rejected_online = false;
  s_activating = false;
  std::fill(std::begin(s_selector), std::end(s_selector), 0);
  update_live();
  s_online = online != 0;
}

void psx_mod_immediate_begin_activation() { s_activating = true; }
void psx_mod_immediate_end_activation() { s_activating = false; }

// A result of 0 does not always mean refusal: without sites the slot is still stored and 0
// returned. An online session accepts the value 0, since that leaves the game unchanged.
int psx_mod_set_immediate_selector(uint32_t slot, uint32_t value) {
  if (!s_activating || slot > 63 || value > 15) return 0;
  if (s_online && value != 0) {
    s_rejected_online = true;
    return 0;
  }
  s_selector[slot] = static_cast<uint8_t>(value);
  update_live();
  return s_imm_sites.empty() ? 0 : 1;
}

int psx_mod_immediate_selector(uint32_t slot) { return slot > 63 ? 0 : s_selector[slot]; }
int psx_mod_immediate_select(uint32_t slot) { return slot > 63 ? 0 : s_selector[slot]; }
int psx_mod_immediate_session_valid() { return s_rejected_online ? 0 : 1; }

void psx_mod_immediate_reset() {
  s_rejected_online = false;
  s_online = false;
  s_activating = false;
  std::fill(std::begin(s_selector), std::end(s_selector), 0);
  // With every slot at 0 the flag can only be 0, whatever sites remain.
  g_psx_mod_immediate_live = 0;
}

// Replaces the low 16 bits and keeps opcode and registers: with insn 0x24020010, alternatives
// 0x0020 and 0x0030 and the slot at 2, the result is 0x24020030.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t insn) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  auto it = std::lower_bound(s_imm_sites.begin(), s_imm_sites.end(), phys,
                             [](const ImmediateSite& s, uint32_t a) { return s.address < a; });
  for (; it != s_imm_sites.end() && it->address == phys; ++it) {
    // The whole word must match, so different code loaded at the same address runs unchanged.
    if (it->expected != insn) continue;
    const uint32_t sel = s_selector[it->selector];
    // A slot may hold a number above this site's count, since sites sharing a slot can list
    // different numbers of alternatives; such a site keeps its own immediate.
    if (sel != 0 && sel <= it->count) return (insn & 0xFFFF0000u) | it->values[sel - 1];
    return insn;
  }
  return insn;
}

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int n) {
  s_sites.clear();
  if (!sites || n < 0) n = 0;
  if (n > kMaxClampSites) {
    std::fprintf(stderr, "kestralon: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", n,
                 kMaxClampSites);
    std::fflush(stderr);
    n = kMaxClampSites;
  }
  for (int i = 0; i < n; ++i) {
    PsxDrawDistanceClampSite s = sites[i];
    s.address &= 0x1FFFFFFFu;
    s_sites.push_back(s);
  }
  std::stable_sort(s_sites.begin(), s_sites.end(),
                   [](const PsxDrawDistanceClampSite& a, const PsxDrawDistanceClampSite& b) { return a.address < b.address; });
  // The switch may have been set before the sites arrived, so the live flag is worked out here as
  // well as in psx_mod_set_draw_distance_clamp.
  g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && !s_sites.empty() ? 1 : 0;
}

int psx_draw_distance_clamp_site_count() { return static_cast<int>(s_sites.size()); }

// The result points into the site list and is valid only until the list is next set. It does not
// look at the switch, so the caller must.
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t insn) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  auto it = std::lower_bound(s_sites.begin(), s_sites.end(), phys,
                             [](const PsxDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
  for (; it != s_sites.end() && it->address == phys; ++it)
    if (it->expected == insn) return &*it;
  return nullptr;
}

// The switch is remembered even when there are no sites; the return value tells whether any exist.
int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on ? 1 : 0;
  g_psx_draw_distance_clamp_live = on && !s_sites.empty() ? 1 : 0;
  return s_sites.empty() ? 0 : 1;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp ? 1 : 0; }

void psx_precise_slice_init_from_env() {
  g_psx_precise_slice = psx::env_first("PSX_PRECISE_SLICE") == '1' ? 1 : 0;
}

namespace {

// The rule for [video] fov_scale's value: "" when it is taken, else why not.
std::string fov_scale_refusal(bool number, double value) {
  if (!number) return "must be a number";
  // Zero, negative numbers, infinities and NaN are refused, while exactly 8 is taken.
  if (!(std::isfinite(value) && value > 0.0 && value <= 8.0)) return "must be > 0 and <= 8";
  return "";
}

double fov_scale_refused(const std::string& why) {
  std::fprintf(stderr, "kestralon: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
  return 1.0;
}

}  // namespace

double psx_projection_scale_from_text(const std::string& text, std::string* error) {
  std::string why;
  double value = 1.0;
  // The text has to pass this check before it reaches the parser.
  if (!psx::toml_text_acceptable(text, &why)) {
    if (error) *error = why;
    return 1.0;
  }
  try {
    std::istringstream in(text);
    const toml::value root = psx::toml_parse(in, "fov_scale");
    if (!root.is_table() || !root.contains("video")) return 1.0;
    const toml::value& video = root.at("video");
    if (!video.is_table() || !video.contains("fov_scale")) return 1.0;
    const toml::value& v = video.at("fov_scale");
    // An integer such as 2 is taken as 2.0. Any other type leaves value at 1.0 and is refused
    // below as not a number.
    if (v.is_integer()) value = static_cast<double>(v.as_integer());
    else if (v.is_floating()) value = v.as_floating();
    why = fov_scale_refusal(v.is_integer() || v.is_floating(), value);
  } catch (const std::exception&) {
    why = "not a valid TOML file";
  }
  if (!why.empty()) {
    if (error) *error = why;
    return 1.0;
  }
  return value;
}

double psx_projection_scale_from_key(bool present, bool number, double value) {
  // A game whose configuration names no scale keeps the faithful projection.
  if (!present) return 1.0;
  const std::string why = fov_scale_refusal(number, value);
  return why.empty() ? value : fov_scale_refused(why);
}

// No path, like a missing file, gives 1.0 without a message. Otherwise why collects the reason
// from the read or from the text, and a non-empty one prints the line and gives 1.0.
double psx_projection_scale_load_config(const char* config_path) {
  if (!config_path || !*config_path) return 1.0;
  std::string text, why;
  const psx::BoundedRead r = psx::read_bounded_file_status(config_path, psx::kConfigFile, &text, &why);
  // A game without a configuration file keeps the faithful projection.
  if (r == psx::BoundedRead::missing) return 1.0;
  double value = 1.0;
  if (r == psx::BoundedRead::ok) value = psx_projection_scale_from_text(text, &why);
  return why.empty() ? value : fov_scale_refused(why);
}
