#pragma once
// A room's match capabilities and mod packages in their JSON form, the
// lobby protocol's string escaping, and the session BIOS CRC text.
#include <cstddef>
#include <cstdint>

#include "net/lobby/psx_lobby.h"

// Escapes a string value for a lobby message: quote, backslash, line feed,
// carriage return and tab escaped, other control characters dropped; at
// most size - 2 characters, never ending inside an escape. The length.
size_t psx_lobby_json_escape(const char* src, char* out, size_t size);
// Token characters (ids, versions) and feature characters (feats).
bool psx_lobby_json_token_ok(const char* text);
bool psx_lobby_json_feats_ok(const char* text);

// The relay-via-ICE preference written with the capabilities (on by
// default).
void psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref();
// The relay-through-the-host preference (on by default), kept for the
// launcher: the room's caps carry what the match uses.
void psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref();

// Writes `,"match_caps":{...}` into `out`: the length, or 0 with `out`
// empty when the capabilities are missing, not valid or do not fit.
size_t psx_lobby_encode_match_caps(const PsxLobbyMatchCaps* caps, char* out, size_t size);
// Reads the text of a "match_caps" object (at most 9,614 characters,
// nesting at most 8 deep) into `out`, top-level keys only, with their
// defaults and limits. 0 with `out` valid; -1 with `out` holding the
// defaults, not valid (not an object, too long or deep, a malformed
// "mods" array).
int psx_lobby_parse_match_caps(const char* object_text, PsxLobbyMatchCaps* out);
// The capabilities another machine agreed on (a LAN room's text): read as
// above into a zeroed record, and copied into `out` only when the text says
// "v" and, with packages, carries a 64-character plan fingerprint. 0 copied,
// -1 with `out` unchanged.
int psx_lobby_decode_match_caps(const char* object_text, PsxLobbyMatchCaps* out);

// A JSON array of packages (at most 12, at most 8,846 characters) into
// `out`: 1, or 0 with `out` empty when a package fails its checks.
int psx_lobby_append_mod_pkg_array(char* out, size_t size, const PsxLobbyModPkg* pkgs, int count);
// Reads a package array's text: the count (0..12), or -1 when malformed.
int psx_lobby_parse_mod_pkg_array(const char* array_text, PsxLobbyModPkg* out, int capacity);

// The session BIOS CRC as text: "%08x", empty for 0.
void netplay_bios_format_crc(uint32_t crc, char* out, size_t size);
// Exactly eight hexadecimal digits after leading blanks, then only
// whitespace; anything else gives 0.
uint32_t netplay_bios_parse_crc(const char* text);
