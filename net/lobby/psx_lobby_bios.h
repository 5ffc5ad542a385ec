#pragma once
// Settling one BIOS image for every player of a match.
#include <cstddef>
#include <cstdint>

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
