#pragma once
// Settling one BIOS image for every player of a match.
#include <cstddef>
#include <cstdint>
#include <string>

// One player's offer: what it can run and which it prefers.
struct NetplayBiosSettleEntry {
  uint32_t present, can_openbios, can_scph1001, prefer_openbios, retail_crc, is_host;
};
// choice 0 Open BIOS, 1 the retail image `retail_crc`, 2 refused (bad1: the
// first offending entry, bad2: the one that disagreed with it, or -1).
struct NetplayBiosSettleResult {
  int choice;
  uint32_t retail_crc;
  int bad1, bad2;
};

// "openbios" for 0, "scph1001" for 1, else "".
const char* netplay_bios_token(int choice);
// The known image's label ("SCPH-1001"), else "BIOS %08x".
void netplay_bios_describe_crc(uint32_t crc, char* out, size_t size);
// A common retail image wins unless someone prefers Open BIOS, everyone has
// it and the host does not prefer retail; Open BIOS is the fallback when
// everyone has it; otherwise refused. No entries: Open BIOS.
NetplayBiosSettleResult netplay_bios_settle(const NetplayBiosSettleEntry* entries, int count);
// The player's text for a refusal (empty unless the choice is 2).
void netplay_bios_describe_refusal(const NetplayBiosSettleResult& result, const NetplayBiosSettleEntry* entries,
                                   int count, char* out, size_t size);

// What the local BIOS offer is built from: the BIOS path the player gave
// (resolved; may be empty), the path remembered in bios.cfg, a retail BIOS
// found near the program, and what this program can run.
struct PsxLobbyBiosOfferInputs {
  const char* path;
  const char* remembered;
  const char* near_program;
  int openbios_allowed;  // Open BIOS may be offered
  int has_builtin;       // a built-in BIOS back end exists
  int has_selectable;    // a user-selectable BIOS back end exists
};
struct PsxLobbyBiosOffer;
// The BIOS file of the match's settled session BIOS (g_lnch_session_bios):
// false when nothing is settled or the token is unknown. "openbios": true
// with `out_path` empty (the built-in Open BIOS image plays). "scph1001":
// true with the first retail image of CRC `crc` (any retail image for 0)
// among the current BIOS path, the BIOS argument resolved, the path
// remembered in bios.cfg, a retail image near the program and one in the
// shared BIOS store, and its label in `out_id`; `out_path` stays empty when
// none is found. The player's BIOS preference is not changed.
bool resolve_match_session_bios_path(uint32_t crc, const char* current, const char* argument, const char* program,
                                     std::string* out_path, std::string* out_id);
// The CRC-32 of a retail BIOS image at `path` (a regular file of a known
// retail image, read bounded), else 0.
uint32_t psx_lobby_retail_bios_crc(const char* path);
// The offer: Open BIOS when allowed and built in; the first retail image of
// path, remembered, near_program (usable only with a selectable back end);
// Open BIOS preferred unless the player's current BIOS (path, else the
// remembered one) is that retail image, or Open BIOS cannot be offered.
void psx_lobby_bios_offer_build(const PsxLobbyBiosOfferInputs* in, PsxLobbyBiosOffer* out);
