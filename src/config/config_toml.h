#pragma once
// Small helpers over toml11 shared by the configuration readers (not part of
// the module's public interface). Wrong TOML types and missing required keys
// surface as toml11's own exceptions, unchanged.

#include <toml.hpp>

#include "config/config_loader.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestralonV4::config_detail {

// The physical address of a guest address: its segment bits cleared.
inline constexpr uint32_t kPhysMask = 0x1FFFFFFF;

// The value of `key` in `table`, or null when `table` is not a table or has no
// such key.
inline const toml::value* find_key(const toml::value& table, const std::string& key) {
  if (!table.is_table()) return nullptr;
  const auto& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// Like find_key, for a key that must hold a table when present: a value of
// another type fails with toml11's type error.
inline const toml::value* find_table(const toml::value& parent, const std::string& key) {
  const toml::value* v = find_key(parent, key);
  if (v) (void)v->as_table();
  return v;
}

[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

std::string ascii_lower(std::string text);

// Reads the whole file as bytes: a regular file of at most the configuration
// file limit (psx::read_bounded_file); false with the reason in *error when it
// is refused or cannot be read.
bool read_file_text(const std::filesystem::path& path, std::string& out, std::string* error = nullptr);

// A configuration text from outside, through the TOML guard and then the
// parser; a refusal or a syntax error fails with "TOML syntax error in
// <name>: <why>".
toml::value parse_config_text(const std::string& text, const std::string& name);

// `key` of `table` as a double: an integer is converted, a float used as it is;
// any other type fails with toml11's conversion error, a missing key with its
// key error.
double toml_number(const toml::value& table, const std::string& key);

// Hexadecimal string value through parse_hex, low 32 bits kept.
uint32_t hex32(const toml::value& value, const std::string& field);
// Array of hexadecimal strings, in order.
std::vector<uint32_t> hex32_list(const toml::value& value, const std::string& field);

// Step functions of load_game_config, in the order it calls them. Each reads
// its tables from the parsed document `doc` or throws with one message.
struct RuntimeReadContext {
  std::filesystem::path project_root;
  std::string config_path;        // absolute, for path-prefixed messages
  bool commands_trusted = false;  // the file lies in the trusted command folder
};
void read_localization_table(const toml::value& doc, RuntimeConfig& rc);
// [runtime], then [tindle_timing] and [timing].
void parse_runtime_block(const toml::value& doc, RuntimeConfig& rc, const RuntimeReadContext& ctx);
void read_video_table(const toml::value& doc, RuntimeConfig& rc,
                      const std::filesystem::path& project_root);
void read_launcher_audio_tables(const toml::value& doc, RuntimeConfig& rc);
void read_controller_table(const toml::value& doc, RuntimeConfig& rc);
void read_draw_distance_table(const toml::value& doc, const std::string& config_path,
                              GameConfig& gc);
void read_mod_immediate_table(const toml::value& doc, const std::string& config_path,
                              GameConfig& gc);
// The whole [widescreen] family: top-level keys, [widescreen.cull] with its
// arrays and aspect cone, then bg2d, backdrop and dome.
void read_widescreen_tables(const toml::value& doc, const std::string& config_path, GameConfig& gc);
// One [[widescreen.cull.sxy]] entry, proven to be an AND fold of its vertex
// registers consumed by a branch against $zero; `used` holds the physical
// addresses taken by earlier entries and gains this entry's.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& config_path,
                                          std::set<uint32_t>& used);

// Splits a command text into its argument vector by word rules, without any
// shell: blanks separate words; '...' keeps its text; "..." keeps its text with
// \\, \", \$ and \` escapes; a backslash outside quotes keeps the next character.
// Throws when a quote is left open or when an unquoted character asks for a
// shell (| & ; < > ( ) ` $), naming `key` in the message.
std::vector<std::string> split_command_template(const std::string& text, const std::string& key);

}  // namespace KestralonV4::config_detail
