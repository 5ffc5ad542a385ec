// Exit reasons, start failures, seat refusals and the boot-mode settlement.
#include "net/game/netplay_exit_reason.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One row of the table below. Both members point to string literals, so a looked-up sentence stays
// valid for the whole run and must not be freed.
struct Reason {
  const char* key;
  const char* text;
};

const Reason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    {"netplay_content_mismatch",
     "The match ended: the players' games are not the same (different mods, options or media)."},
    {"netplay_input_unrepaired",
     "The match ended: a late input came too late to be replayed, so the players' games would have differed."},
};

// Accepts 1 to 80 bytes of plain ASCII, 0x20 to 0x7E. A system message with a line break or an
// accented UTF-8 letter fails, and the caller then shows the error number alone.
bool printable(const char* text) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || n > 80) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || static_cast<unsigned char>(text[i]) > 0x7E) return false;
  return true;
}

}  // namespace

// Compares whole keys, case included, so a null result means the caller has no sentence for that
// key.
const char* netplay_exit_reason_text(const char* key) {
  if (!key) return nullptr;
  for (const Reason& r : k_reasons)
    if (std::strcmp(r.key, key) == 0) return r.text;
  return nullptr;
}

// The return value is 0 on every path; the result is the text in out, cut to fit size. A null out
// or a zero size writes nothing.
int netplay_start_failure_text(int code, int netplay_available, const char* bind, const char* peer, int kind,
                               int system_error, const char* error_text, char* out, std::size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  const char* b = bind ? bind : "";
  std::string host, port;
  if (const char* colon = std::strrchr(b, ':')) {
    host.assign(b, static_cast<std::size_t>(colon - b));
    if (host.size() > 63) host.resize(63);
    if (host.empty()) host = "0.0.0.0";
    port = colon + 1;
  }
  // With text at its limit of 80 characters and an 11-character number this takes 108 characters,
  // so 128 bytes hold it uncut.
  char sys[128];
  if (error_text && printable(error_text))
    std::snprintf(sys, sizeof sys, "(system error %d: %s)", system_error, error_text);
  else
    std::snprintf(sys, sizeof sys, "(system error %d)", system_error);
  // Tested first, so a build without netplay gives this answer whatever code and kind say.
  if (!netplay_available) {
    std::snprintf(out, size, "This build has no netplay: it was built without the netplay library.");
  } else if (code == -3 && kind == 1) {
    // Systems number the same socket error differently, so each test lists several values: an
    // address in use is 48 on macOS, 98 on Linux and 10048 in Winsock. Any other number falls to
    // the general sentence with sys.
    if (system_error == 13 || system_error == 10013)
      std::snprintf(out, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                    "allow this port. Choose another port and start again.",
                    port.c_str(), host.c_str(), system_error);
    else if (system_error == 48 || system_error == 98 || system_error == 10048)
      std::snprintf(out, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                    "operating system holds that port. Choose another port and start again.",
                    port.c_str(), host.c_str(), system_error);
    else if (system_error == 49 || system_error == 99 || system_error == 10049)
      std::snprintf(out, size,
                    "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                    "computer's addresses. Check the listen address and start again.",
                    host.c_str(), system_error);
    else
      std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port.c_str(), host.c_str(), sys);
  } else if (code == -3 && kind == 3) {
    std::snprintf(out, size, "Netplay could not open a network socket %s.", sys);
  } else if (code == -3 && kind == 2) {
    std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", b);
  } else if (code == -3 && kind == 4) {
    std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                  peer ? peer : "");
  } else if (code == -3) {
    std::snprintf(out, size, "Netplay could not start its connection on %.60s.", b);
  } else if (code == -4) {
    std::snprintf(out, size, "Netplay could not start the online connection.");
  } else {
    std::snprintf(out, size, "Netplay could not start (code %d).", code);
  }
  return 0;
}

// Masks both addresses, then lets netplay_start_failure_text build the message, so the two forms
// cannot drift apart in wording.
int netplay_start_failure_report_text(int code, int netplay_available, const char* bind, const char* peer, int kind,
                                      int system_error, const char* error_text, char* out, std::size_t size) {
  char hidden_bind[32] = "(address)";
  if (const char* colon = bind ? std::strrchr(bind, ':') : nullptr) {
    const std::size_t digits = std::strspn(colon + 1, "0123456789");
    if (digits >= 1 && digits <= 5 && colon[1 + digits] == '\0')
      std::snprintf(hidden_bind, sizeof hidden_bind, "(address):%s", colon + 1);
  }
  // A null or empty peer passes through unmasked, so the report still shows that none was given.
  const char* hidden_peer = (peer && *peer) ? "(address)" : peer;
  return netplay_start_failure_text(code, netplay_available, hidden_bind, hidden_peer, kind, system_error, error_text,
                                    out, size);
}

int netplay_seat_refusal(int kind, int port, char* out, std::size_t size) {
  if (kind == 0) {
    if (out && size) out[0] = '\0';
    return 0;
  }
  // The refusal stands even when there is no buffer for its message.
  if (!out || size == 0) return 1;
  const char* device = kind == 1 ? "PS1 Mouse" : kind == 2 ? "neGcon" : kind == 3 ? "GunCon" : "device that is not a pad";
  std::snprintf(out, size,
                "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port "
                "and start again.",
                port, device);
  return 1;
}

int netplay_boot_mode_settle(const NetplayBootMode* host, NetplayBootMode* local) {
  if (!host || !local) return 0;
  const uint32_t hle = host->bios_hle ? 1 : 0, keep = host->keep_intro ? 1 : 0, fast = host->fast_boot ? 1 : 0;
  // Must be worked out before the copies below, which make both records equal. Flags compare as
  // booleans, so a local 2 against a host 1 is no difference, though 1 is stored.
  const bool differed = (local->bios_hle ? 1u : 0u) != hle || (local->keep_intro ? 1u : 0u) != keep ||
                        (local->fast_boot ? 1u : 0u) != fast;
  local->bios_hle = hle;
  local->keep_intro = keep;
  local->fast_boot = fast;
  return differed ? 1 : 0;
}

int netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t limit_ms) {
  // A since_ms of 0 means no mismatch is being timed. The order test keeps the unsigned
  // subtraction from wrapping to a huge value when now_ms is earlier. With since 1000 and limit
  // 3000, 3999 gives 0 and 4000 gives 1.
  return (since_ms != 0 && now_ms >= since_ms && now_ms - since_ms >= limit_ms) ? 1 : 0;
}
