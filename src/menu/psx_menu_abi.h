#pragma once
// The in-game menu's two tables: PsxMenuHost, through which a menu provider
// reaches the host, and PsxMenuProvider, which a provider exposes. Slot order
// is an interface: a provider built for ABI 2 reads the slots by position. A
// null slot means "not offered".

#include <cstdint>

struct PsxHostVideoSettings;
struct ZelvarLauncherCGameInfo;
struct ZelvarLauncherCSettings;

inline constexpr uint32_t kPsxMenuAbi = 2;

struct PsxMenuHost {
  uint32_t abi;
  int (*set_paused)(int paused);
  int (*netplay_active)();
  void (*video_get)(PsxHostVideoSettings* out);
  int (*video_apply)(const PsxHostVideoSettings* settings);
  int (*mod_set)(const char* mod_id, const char* feature, const char* option, const char* value);
  void (*reload_bindings)();
  void (*request_exit)(int kind);
  int (*disc_count)();
  int (*disc_mounted)();
  const char* (*disc_path)(int disc);
  int (*disc_insert)(int disc);
  void (*launcher_game_info)(ZelvarLauncherCGameInfo* info);
  void (*launcher_settings_get)(ZelvarLauncherCSettings* settings);
  int (*launcher_settings_apply)(const ZelvarLauncherCSettings* settings);
  const char* assets_dir;
  int default_selection;
  int (*state_slot_count)();
  int (*state_available)();
  int (*state_info)(int slot, int64_t* mtime);
  int (*state_thumb)(int slot, uint32_t* argb, int w, int h);
  int (*state_save)(int slot);
  int (*state_load)(int slot);
  int (*session_get)(int item, int* out);
  int (*session_set)(int item, int value);
  int (*session_enabled)(int item);
};

struct PsxMenuProvider {
  uint32_t abi;
  const char* name;
  void* user;
  // (user, SDL window, OpenGL context, host table) -> non-zero attached.
  int (*attach)(void* user, void* window, void* gl_context, const PsxMenuHost* host);
  // (user, SDL event) -> non-zero consumed.
  int (*event)(void* user, const void* sdl_event);
  int (*is_open)(void* user);
  void (*set_open)(void* user, int open);
  void (*draw)(void* user, int width, int height);
  void (*detach)(void* user);
};
