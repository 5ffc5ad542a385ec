#pragma once
// Title netplay profiles: how a particular game may be played over netplay
// when a native plugin of the game's own takes part in the match. Native mod
// code registers up to eight profile records (it owns them and keeps them
// alive for the life of the program); the module keeps their addresses and
// chooses one as the title profile. Everything else asks this module, never
// the record, whether rollback, savestates, a renderer or a player count is
// allowed, and which version, session id and content identity a match
// carries. Main thread only; nothing here logs.

#include <cstdint>

struct RODIdeNetplayProfile {
  const char* id;           // the title's simulation plugin; required, unique
  const char* version;      // 1..63 characters, shared by every peer
  uint32_t rollback;        // rollback netplay is allowed
  uint32_t savestates;      // savestates may be used during a locked match
  uint32_t fixed_bios_boot; // a match boots without BIOS kernel calls or intro
  uint32_t aspects;         // bit n: aspect n (0 4:3, 1 16:9, 2 21:9); 0: none fixed
  const char* renderer_plugin;
  uint32_t (*state_digest)();
  uint32_t texture_banks;   // the title needs retained texture banks (OpenGL only)
  const char* settings_package;
  const char* settings_feature;
  const char* renderer_option;
  const char* renderer_option_value;
  const char* loading_package;
  const char* loading_feature;
  const char* loading_plugin;
  uint32_t gated;           // applies only while its settings feature is enabled
  uint32_t min_players;
  uint32_t max_players;     // 0..8; 0 fixes no player range
  const char* seat_option;  // a settings option whose value "none" removes the last seat
};

// 1 when registered (or when this very record already is), 0 when refused.
int psx_mod_register_netplay_profile(const RODIdeNetplayProfile* profile);
uint32_t psx_mod_netplay_profile_count();
const RODIdeNetplayProfile* psx_mod_netplay_profile_at(uint32_t index);
void psx_mod_netplay_set_profile_selector(const RODIdeNetplayProfile* (*selector)());
void psx_mod_netplay_set_player_count_selector(int (*selector)());
// The title profile after the selector had its say (none when there is none).
const RODIdeNetplayProfile* psx_mod_netplay_profile();
int psx_mod_netplay_player_count();
// The title profile's version, else `fallback` (callers pass none).
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported();
int psx_mod_netplay_savestates_supported();
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active();
uint32_t psx_mod_netplay_session_id(uint32_t base);
int psx_mod_netplay_set_options_identity(const char* identity);
// Writes 64 lower-case hex digits (or the lowered base without a profile)
// and a NUL into `out` (65 bytes); 0 on bad arguments.
int psx_mod_netplay_content_identity(const char* base, char* out);
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect();
int psx_mod_netplay_has_state_digest();
uint32_t psx_mod_netplay_state_digest();
int psx_mod_netplay_requires_texture_banks();
// Renderer kind 0 software, 1 OpenGL, 2 Vulkan.
int psx_mod_netplay_renderer_allowed(int32_t renderer);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
void psx_mod_netplay_set_loading(int flag);
int psx_mod_netplay_loading();

// The profile's default aspect: 0 when `aspects` is 0 or allows 4:3, else 16:9
// when allowed, else 21:9.
int psx_mod_netplay_default_aspect(const RODIdeNetplayProfile* profile);
// The committed options identity (empty or 64 lower-case hex digits).
const char* psx_mod_netplay_options_identity();
// Whether the profile carries content the peers must agree on (a settings
// feature or a loading feature): content negotiation follows it.
int psx_mod_netplay_profile_requires_content(const RODIdeNetplayProfile* profile);
// Forgets every registration and selector (tests only).
void psx_mod_netplay_reset_for_tests();
