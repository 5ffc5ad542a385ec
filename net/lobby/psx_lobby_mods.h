#pragma once
// What the local player brings to a room's mods, read from a launcher mod
// provider table: the mod offer sent when joining, whether a package of the
// room's plan is installed here, and the mod plan a host publishes in the
// match caps. The launcher's netplay callbacks pass the provider (the
// player-settings view of the mod runtime's table) to these.
#include <cstddef>
#include <string>

#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"

struct ZelvarLauncherCModProvider;

// The provider's installed packages as a mod offer: present with up to 12
// entries (one per installed version with a version text when the provider
// lists versions, builtin when it does not report that version removable;
// else one per package). Without a provider or its package list: cleared
// (present 0). Gives the offer's present flag.
int psx_lobby_mod_offer_from_provider(const ZelvarLauncherCModProvider* provider, PsxLobbyModOffer* out);
// Rebuilds the local mod offer from the provider and stores it
// (`psx_lobby_set_mod_offer`); nothing while content negotiation is off.
void psx_lobby_refresh_mod_offer_from(const ZelvarLauncherCModProvider* provider);

// Whether the plan's package is installed through `provider`, with the
// reason when not ("not installed", "version mismatch", the package's own
// warning or "does not match your game image"); the reason is emptied first.
bool psx_lobby_mod_pkg_installed_in(const ZelvarLauncherCModProvider* provider, const PsxLobbyModPkg* pkg,
                                    char* reason, size_t reason_size);
// The same through the mod runtime's own provider table.
bool ae_mod_pkg_installed(const PsxLobbyModPkg* pkg, char* reason, size_t reason_size);

// Appends "=" / "+" then "option~value" for each option of the feature
// (feats text limited to 384 bytes with its terminator); when one does not
// fit, every option this call appended is removed again.
void ae_append_feature_options(char* feats, const ZelvarLauncherCModProvider* provider, const char* package,
                               const char* feature);
struct ZelvarLauncherCModPackage;
// The installed package with that id through `provider`: false for an empty
// id or a provider without the package list.
bool ae_mod_package_get_by_id(const ZelvarLauncherCModProvider* provider, const char* id,
                              ZelvarLauncherCModPackage* out);
// A plan or offer entry of the package: id, version, name; builtin when the
// provider does not report it removable; size 0.
void ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* out, const ZelvarLauncherCModPackage& package);

// Fills the caps' mod plan (mods, mod_count, mod_plan_fp) from the
// provider's enabled features: 0 done, -1 failed with the reason in `error`
// (the plan fields are then cleared). Without a title netplay profile the
// enabled mods' resources are prepared first (`prepare`; null: the mod
// runtime's for the launcher's match disc, g_lnch_match_disc); a failed
// preparation fails the plan with its reason. `fingerprint` computes the
// portable plan fingerprint of the selections (empty: none could be made);
// null uses the mod runtime's.
int psx_lobby_caps_mod_plan(PsxLobbyMatchCaps* caps, const ZelvarLauncherCModProvider* provider,
                            std::string* error, std::string (*fingerprint)(std::string* error) = nullptr,
                            bool (*prepare)(std::string* error) = nullptr);

struct ZelvarLauncherCSettings;
// The launcher's match caps with the mod plan: `ae_netplay_caps_from_settings`,
// then, while content negotiation is on, the mod plan from `provider` (a
// failed plan is dropped again, the record stays valid; its reason in
// `plan_error`).
PsxLobbyMatchCaps psx_lobby_caps_with_mod_plan(const ZelvarLauncherCSettings* settings,
                                               const ZelvarLauncherCModProvider* provider, std::string* plan_error);
// The online host publishes its caps: from the room's caps when valid (they
// keep their aspect, turbo loads and FMV skip), else from the settings;
// then the launcher's delay, prediction, relay, TURN, rollback, memory-card
// choices and `multitap_analog`. While content negotiation is on the mod
// plan must be made first ("kestralon: cannot publish lobby mod plan: ..."
// and nothing sent otherwise); the mod offer is refreshed and the caps sent.
// 0 sent; -1 not a host in an online room, plan failed, or not sent.
int psx_lobby_publish_host_caps(const ZelvarLauncherCSettings* settings, const ZelvarLauncherCModProvider* provider,
                                int multitap_analog, std::string* plan_error);
