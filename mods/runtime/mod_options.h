#pragma once
// The mod layer's feature and option services the in-game menu uses: which
// features are selected and active, their option values, and changes to
// them (saved with the selection).

#include <cstddef>

int psx_mod_feature_selected(const char* mod_id, const char* feature);
int psx_mod_feature_active(const char* mod_id, const char* feature);
// The option's value text into `out` (cut to size - 1); 1 when read.
int psx_mod_option_value(const char* mod_id, const char* feature, const char* option, char* out, size_t size);
// An option change can take effect without a restart.
int psx_mod_option_live_capable(const char* mod_id, const char* feature);
// The option may change live on the netplay host alone.
int psx_mod_option_live_host_only(const char* mod_id, const char* feature);
int psx_mod_feature_set_option(const char* mod_id, const char* feature, const char* option, const char* value);
int psx_mod_set_option_live(const char* mod_id, const char* feature, const char* option, const char* value);
int psx_mod_feature_enable(const char* mod_id, const char* feature, int enabled);
void psx_mod_save_selection();
