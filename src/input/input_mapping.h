#pragma once
// The host pad mapping file (input.ini): which gamepad buttons and axes press
// which PlayStation buttons and stick directions, with per-device overrides
// keyed by SDL GUID text; and how a seat's gamepad becomes a pad word, stick
// bytes and a D-pad test.

#include <array>
#include <cstddef>

#include "base/bounded_file.h"
#include <cstdint>
#include <string>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

struct PlayerInput;
struct PsxSdlGamepad;

// One host input: a gamepad button (1), or an axis pushed in the positive (2)
// or negative (3) direction. Buttons and axes in the program's numbering.
struct ControllerSource {
  int32_t source_type;
  int32_t index;
};
inline bool operator==(const ControllerSource& a, const ControllerSource& b) {
  return a.source_type == b.source_type && a.index == b.index;
}

// One PlayStation input: the pad-word bit it presses (0 for the stick
// directions), its key in the file, the sources of which any one presses it,
// and the D-pad bit a left-stick direction also presses in digital mode.
struct PsxButtonMap {
  uint16_t psx_bit;
  const char* name;
  std::vector<ControllerSource> sources;
  uint16_t dpad_alias;
};

inline constexpr int kMappedInputs = 24;
using ControllerMapping = std::array<PsxButtonMap, kMappedInputs>;

// GUID texts are looked up without building a string each frame.
struct GuidTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ControllerMappingsByGuid =
    std::unordered_map<std::string, ControllerMapping, GuidTextHash, std::equal_to<>>;

// The default mapping and the per-device mappings (lower-case GUID text).
extern ControllerMapping controller_map;
extern ControllerMappingsByGuid controller_maps_by_guid;
// The deadzone for seats without their own and for every other gamepad,
// 0..32767; and the output value a stick just past the deadzone starts at.
extern int controller_deadzone;
extern int controller_anti_deadzone;
// The most an input.ini may hold; a larger file is refused.
inline constexpr std::size_t kInputIniLimit = 256 * 1024;
inline constexpr psx::BoundedFileKind kInputIniFile{"input mapping file", kInputIniLimit};

// The text written when input.ini does not exist.
extern const char* const kInputIniDefaultText;

// Resets the mappings, reads input.ini from the user data folder (writing the
// default file when nothing is there), then initialises the keyboard binds.
void load_input_config(const char* argv0);
// Reads input.ini text over freshly reset mappings (what load_input_config
// does with the file's bytes).
void input_config_parse(const std::string& text);
// Resets both mapping tables and the deadzone to their defaults.
void input_config_reset();

std::vector<ControllerSource> parse_source_list(std::string_view text);
// Replaces the sources of the default mapping's entry `name`.
void apply_sources_to_map(const char* name, std::string_view text);
// The per-device mapping for a GUID text (any case), or null.
const ControllerMapping* controller_mapping_for_guid(std::string_view guid);
// The seat's mapping: its device's when there is one, else the default.
const ControllerMapping& controller_map_for(const PlayerInput& seat);

// The pad word of a seat's open gamepad (0xFFFF without one); player 1's
// claimed buttons never count.
uint16_t pad_buttons_for(const PlayerInput& seat, int player, bool analog);
// The same rule for any gamepad and mapping: the threshold and a mask of
// buttons that never count.
uint16_t mapping_buttons_for_gamepad(const ControllerMapping& map, PsxSdlGamepad* pad, int threshold,
                                     bool analog, uint32_t claimed);
bool controller_mapped_dpad_active(const PlayerInput& seat, PsxSdlGamepad* pad, int threshold);
// A gamepad's D-pad through a mapping (buttons and triggers; sticks never).
bool mapping_dpad_active(const ControllerMapping& map, PsxSdlGamepad* pad, int threshold);
void pad_sticks_for(const PlayerInput& seat, int player, uint8_t out[4], bool twist);
// The seat's stick threshold: its own deadzone when 1 or more, else the
// global one.
int seat_deadzone(const PlayerInput& seat);
