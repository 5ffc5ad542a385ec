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
#include "include/zelvar_launcher_c.h"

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

// ---- The "psx.runtime.settings" package of the launcher's Mods view --------------------------


inline constexpr char kPlayerSettingsPackage[] = "psx.runtime.settings";

// The glue's state: the wrapped provider table and the last error text.
extern ZelvarLauncherCModProvider* s_player_settings_original;
extern std::string s_player_settings_error;

// The spec whose id is `id` (the existing table, then the extra table; the
// last match wins), or null.
const KestralonV4::PlayerSettingSpec* player_setting_named(const std::string& id);

// Whether the settings pages offer the row with this dotted id for the game
// being started: bloom only while the vertex correction is on with a
// tolerance of at least a pixel or none (their effective values in
// s_player_setting_values; 0.5 when the tolerance is absent), every other
// row always.
bool player_setting_offered(const std::string& id);

// The seven provider slots the wrapper answers for the package and forwards
// otherwise.
const char* player_settings_error(void* user);
int player_settings_count(void* user);
int player_settings_feature(void* user, int index, ZelvarLauncherCModFeature* feature);
int player_settings_option(void* user, const char* package, const char* feature, int index,
                           ZelvarLauncherCModOption* option);
int player_settings_choice(void* user, const char* package, const char* feature, const char* option, int index,
                           ZelvarLauncherCModChoice* choice);
int player_settings_enable(void* user, const char* package, const char* feature, int enabled);
int player_settings_set(void* user, const char* package, const char* feature, const char* option,
                        const char* value);

// The provider table the launcher gets: a copy of the mod runtime's table
// with slots 13 to 19 answered here, when that table has slots 14, 15, 16,
// 18 and 19; otherwise the table itself (null without one).
ZelvarLauncherCModProvider* player_settings_wrap_provider(ZelvarLauncherCModProvider* runtime);
