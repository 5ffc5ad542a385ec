// Instruction sites of game.toml whose values the run-time may substitute: the
// draw-distance clamps and the mod-immediate sites.
#include <fmt/format.h>

#include <limits>
#include <set>
#include <utility>

#include "config/config_loader.h"
#include "config/config_toml.h"

namespace KestralonV4 {

using namespace config_detail;

// Reads two site tables of game.toml into GameConfig and refuses entries whose instruction word
// could not use a substituted value. Each table reader converts one entry, passes it to its check
// (draw_distance_clamp_reads returns a bool, mod_immediate_site_error returns a text that is empty
// on success) and appends the site only after that. Both readers return without touching
// GameConfig when their table or array is absent, and both compare physical addresses to find
// duplicates.
bool draw_distance_clamp_reads(uint32_t insn, int reg) {
  if (reg < 1 || reg > 31) return false;
  const uint32_t opcode = insn >> 26;
  const int rs = static_cast<int>((insn >> 21) & 31);
  const int rt = static_cast<int>((insn >> 16) & 31);
  const uint32_t function = insn & 63;
  // Opcodes 8..14 are ADDI to XORI, which read rs alone. LUI, 15, stays out because it has no
  // source register.
  if (opcode >= 8 && opcode <= 14) return reg == rs;
  if (opcode != 0) return false;
  // SLL, SRL and SRA take their shift count from the instruction, so rt is their only source.
  if (function == 0 || function == 2 || function == 3) return reg == rt;
  const bool variable_shift = function == 4 || function == 6 || function == 7;
  const bool alu = function >= 32 && function <= 43 && function != 40 && function != 41;
  if (variable_shift || alu) return reg == rs || reg == rt;
  return false;
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
  if (site.address % 4 != 0) return "address is not instruction-aligned";
  // Bits 23 to 28 must be clear and the top must not pass 0xBFFFFFFF: 0x80012340 is accepted,
  // 0x1F800000 is refused.
  if ((site.address & 0x1F800000u) != 0 || site.address > 0xBFFFFFFFu) return "address is not main RAM";
  const uint32_t opcode = site.expected >> 26;
  const bool alu_imm = opcode >= 8 && opcode <= 15;
  // Opcode 39 lies inside the load/store range but is no 32-bit MIPS load, hence the exception.
  const bool load_store = opcode >= 32 && opcode <= 43 && opcode != 39;
  if (!alu_imm && !load_store)
    return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  if (site.group > 63) return "group must be 0..63";
  if (site.values.empty()) return "values must list at least one immediate";
  if (site.values.size() > 15) return "at most 15 values";
  return {};
}

namespace config_detail {

void read_draw_distance_table(const toml::value& doc, const std::string& path, GameConfig& gc) {
  const toml::value* t = find_table(doc, "draw_distance");
  if (!t) return;
  const toml::value* clamp = find_key(*t, "clamp");
  if (!clamp) return;
  std::set<uint32_t> physical;
  for (const toml::value& entry : clamp->as_array()) {
    DrawDistanceClampSite site;
    site.address = hex32(toml::find(entry, "address"), "draw_distance.clamp.address");
    site.expected = hex32(toml::find(entry, "expected"), "draw_distance.clamp.expected");
    const int64_t reg = toml::find(entry, "reg").as_integer();
    const int64_t max = toml::find(entry, "max").as_integer();
    if (site.address % 4 != 0)
      fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path,
                       site.address));
    // Masking makes 0x80012340 and 0xA0012340 the same key, 0x00012340, so one instruction cannot
    // be listed through two segments.
    if (!physical.insert(site.address & kPhysMask).second)
      fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, site.address));
    if (reg < 1 || reg > 31)
      fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, site.address));
    // Tested on the 64-bit value, since the narrowing below would otherwise hide an overflow.
    if (max < std::numeric_limits<int32_t>::min() || max > std::numeric_limits<int32_t>::max())
      fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path,
                       site.address));
    site.reg = static_cast<int32_t>(reg);
    site.max = static_cast<int32_t>(max);
    if (!draw_distance_clamp_reads(site.expected, site.reg))
      fail(fmt::format(
          "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
          "reads reg {}",
          path, site.address, site.expected, site.reg));
    gc.draw_distance_clamps.push_back(site);
  }
}

void read_mod_immediate_table(const toml::value& doc, const std::string& path, GameConfig& gc) {
  const toml::value* t = find_table(doc, "mod_immediate");
  if (!t) return;
  const toml::value* sites = find_key(*t, "sites");
  if (!sites) return;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const toml::value& entry : sites->as_array()) {
    ModImmediateSite site;
    site.address = hex32(toml::find(entry, "address"), "mod_immediate.sites.address");
    site.expected = hex32(toml::find(entry, "expected"), "mod_immediate.sites.expected");
    site.group = static_cast<uint32_t>(toml::find(entry, "group").as_integer());
    for (const toml::value& item : toml::find(entry, "values").as_array()) {
      const int64_t value = item.as_integer();
      // The range admits signed and unsigned spellings of a halfword: -1 and 65535 both end up as
      // 0xFFFF.
      if (value < -32768 || value > 65535)
        fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path,
                         site.address, value));
      site.values.push_back(static_cast<uint16_t>(value & 0xFFFF));
    }
    const std::string problem = mod_immediate_site_error(site);
    if (!problem.empty())
      fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, site.address, problem));
    // The key includes the expected word, so one address may appear several times as long as each
    // entry expects a different instruction.
    if (!seen.insert({site.address & kPhysMask, site.expected}).second)
      fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, site.address));
    gc.mod_immediate_sites.push_back(std::move(site));
  }
}

}  // namespace config_detail

}  // namespace KestralonV4
