#pragma once
// What a player is told when a match cannot start or ends early: the
// exit-reason sentences, the start-failure texts (and their address-free
// form for reports), the refusal of a port set to a device that cannot be
// sent over the network, the boot-mode settlement that makes a guest boot
// as the host does, and the boot-mismatch time limit. Pure functions.

#include <cstddef>
#include <cstdint>

// The sentence of an exit-reason key, or null for any other key or none.
const char* netplay_exit_reason_text(const char* key);
// The start-failure message into out (at most size bytes); returns 0. kind:
// 1 binding the UDP port failed, 2 the listen text is not an address and a
// port, 3 no socket, 4 the peer address cannot be used.
int netplay_start_failure_text(int code, int netplay_available, const char* bind, const char* peer, int kind,
                               int system_error, const char* error_text, char* out, std::size_t size);
// The same message with the addresses replaced by "(address)".
int netplay_start_failure_report_text(int code, int netplay_available, const char* bind, const char* peer, int kind,
                                      int system_error, const char* error_text, char* out, std::size_t size);
// 1 and the message when the port's device is refused (kind 1 mouse, 2
// neGcon, 3 light gun, else not a pad), 0 for kind 0. `port` counts from 1.
int netplay_seat_refusal(int kind, int port, char* out, std::size_t size);

// The boot-mode record: BIOS high-level emulation (video.bios_hle), keeping
// the intro under it (runtime.bios_hle_keep_intro), fast boot (video.fast_boot).
struct NetplayBootMode {
  uint32_t bios_hle;
  uint32_t keep_intro;
  uint32_t fast_boot;
};
// Copies the host's three flags (as booleans) into the local record; 1 when
// any differed, 0 otherwise or for a null record.
int netplay_boot_mode_settle(const NetplayBootMode* host, NetplayBootMode* local);
// 1 when since_ms is set and now_ms - since_ms reached limit_ms (64-bit
// monotonic milliseconds throughout).
int netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t limit_ms);
