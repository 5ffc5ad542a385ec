#pragma once
// Plugins' options and the in-game menu's view of the mod selections: which
// features are selected and active, option values (a live value first, else
// the committed plan's), live changes (option-changed callbacks, rolled back
// when no callback accepts) and saving the selection.

#include <cstddef>
#include <map>
#include <string>

int psx_mod_feature_selected(const char* mod_id, const char* feature);
int psx_mod_feature_active(const char* mod_id, const char* feature);
// The option's value into `out`: 1 when it is non-empty and fits whole.
int psx_mod_option_value(const char* mod_id, const char* feature, const char* option, char* out, size_t size);
// The running plugin's own option.
int psx_mod_current_option_value(const char* key, char* out, int out_size);
// An option change can take effect without a restart.
int psx_mod_option_live_capable(const char* mod_id, const char* feature);
// The option may change live on the netplay host alone.
int psx_mod_option_live_host_only(const char* mod_id, const char* feature);
int psx_mod_feature_set_option(const char* mod_id, const char* feature, const char* option, const char* value);
// 1 applied, 0 not applied (the previous value stays), -1 refused during netplay.
int psx_mod_set_option_live(const char* mod_id, const char* feature, const char* option, const char* value);
int psx_mod_feature_enable(const char* mod_id, const char* feature, int enabled);
int psx_mod_save_selection();
// The last registration of an id wins.
int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char* key, const char* value));
// Host frame services: running plugin code forced vertical sync off.
void mod_runtime_note_vsync_forced_off();

namespace KestralonV4 {
// Features whose plugin forced vsync off in this process ("package/feature").
const std::map<std::string, bool>& mod_runtime_vsync_forced_features();
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature);
}  // namespace KestralonV4
