#pragma once
// The player settings the launcher edits without a screen of its own: the
// seven existing settings.toml keys and the extra ones of the configuration's
// table, the table of their effective values that program entry publishes,
// typed access to a UserSettings record by dotted id, and applying the stored
// extra settings at launch.

#include <map>
#include <string>

#include "config/player_settings.h"
#include "config/user_settings.h"

inline constexpr int kExistingPlayerSettingCount = 7;
// The existing settings, whose stored text takes precedence in the table.
extern const KestralonV4::PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount];

// Dotted id ("video.bloom") to the effective value as text, and the settings
// file it belongs to; program entry fills both before the launcher runs.
extern std::map<std::string, std::string> s_player_setting_values;
extern std::string s_player_settings_path;

// The number as the launcher shows it: 17 significant digits, default format.
std::string player_setting_text(float value);
std::string player_setting_text(int value);
std::string player_setting_text(double value);

// Reads one dotted id from the record as text; false when the record does not
// hold it.
bool player_setting_typed_get(const KestralonV4::UserSettings& settings, const std::string& id,
                              std::string& out);
// Writes one dotted id into the record.
void player_setting_typed_set(KestralonV4::UserSettings& settings, const std::string& id,
                              const std::string& value);
// Copies the per-game timing values and every stored player setting of the
// settings file into `settings`, so values saved from the launcher survive a
// later save of the in-memory record.
void player_settings_merge(KestralonV4::UserSettings& settings);

// Applies the stored extra player settings to the run-time, one at a time;
// invalid values are skipped. Updates the BIOS-intro flag and the audio buffer
// length (milliseconds).
void apply_extra_player_settings(const KestralonV4::UserSettings& settings, bool& keep_intro,
                                 int& audio_buffer_ms);
