#pragma once
// Shared by the units of the launcher's binding model.

#include <string>

#include "launcher/binds_file.h"
#include "launcher/launcher_model.h"

// The model's profile id is `id` (a model without a profile has id "").
bool lb_profile_is(const LauncherModel* m, const char* id);
const char* lb_profile_id(const LauncherModel* m);
// The files: the launcher's config and keybinds paths (or the given
// fallbacks), and input.ini beside the keybinds file.
const char* lb_config_path();
const char* lb_keybinds_path(const char* fallback);
const char* lb_input_ini_path();
bool lb_meaningful(const char* name);

// Marks one operation: the failed writes during it reach binds_status.
struct LbOp {
  LauncherModel* model;
  explicit LbOp(LauncherModel* m) : model(m) { binds_write_begin(); }
  ~LbOp();
  LbOp(const LbOp&) = delete;
  LbOp& operator=(const LbOp&) = delete;
};

// The operations of the other system profiles (launcher_binds_other.cpp);
// each returns true when it served the model's profile.
bool lb_other_load(LauncherModel* m);
bool lb_other_reload_player(LauncherModel* m, int player);
bool lb_other_set_button_slot(LauncherModel* m, int player, int key, int slot, int code, bool slot_call);
bool lb_other_set_pad_button_slot(LauncherModel* m, int player, int key, int slot, int kind, int code, int dir,
                                  bool slot_call);
bool lb_other_reset_player(LauncherModel* m, int player);
