#pragma once
// The replay host: everything the replay session asks of the rest of the
// program (the emulator, save states, memory cards, pads, the display),
// behind a small set of functions. The program's host implements them
// (src/host/session/replay_host.cpp) and hands them to the session in the link table
// at the end (ReplayHostLink, installed by replay_host_link_install at start-
// up), in the way of core/psx_links.h: the host sits above save states, so
// the session never calls it by name. Emulator thread only; the identity and
// product calls take the replay identity mutex and may wait for a running
// digest prefetch.

#include <cstddef>
#include <cstdint>
#include <string>

struct InputRouteDescription;

// Prints "replay_osd: <text>" on standard output and shows the text for ms.
void replay_host_osd(const char* text, int ms);
// Whether a recording may start; else the first reason that applies.
bool replay_host_can_record(char* reason, std::size_t capacity);
// This session's identity (pin, serial, BIOS stem, boot mode, disc digest).
bool replay_host_identity(InputRouteDescription* meta, char* reason, std::size_t capacity);
// Anchors: a snapshot taken on the spot and loaded again, so the recording
// starts from exactly that state.
bool replay_host_request_anchor();
// 0 pending, positive done (the blob is handed over, free with std::free),
// negative failed.
int replay_host_take_anchor(uint8_t** blob, std::size_t* size);
bool replay_host_load_anchor(const uint8_t* blob, std::size_t size);
// 1 the load completed, -1 it failed, 0 pending.
int replay_host_take_load_result();
// The settings text a replay carries, its application and the restore.
void replay_host_settings_capture(char* buffer, std::size_t capacity);
void replay_host_settings_apply(const char* text, char* report, std::size_t capacity);
void replay_host_settings_restore();
// The current picture as a 128 x 96 thumbnail.
bool replay_host_thumb(uint32_t* pixels);
// The game name chosen in the launcher (may be empty).
const char* replay_host_game_title();
// 50 under PAL video timing, else 60.
int replay_host_frame_rate();
// Guest main RAM as the digests see it (at least 2 MiB).
const uint8_t* replay_host_ram();
uint64_t replay_host_cycle();
// The four state digests; false when digests are off or there is no CPU.
bool replay_host_state_digest(uint32_t* core, uint32_t* av, uint32_t* aux, uint32_t* ext);
// The replays folder.
std::string replay_host_export_dir();
// The disc serial for file names ("replay" when none).
std::string replay_host_disc_serial();
// At the first vblank of a session that did not start from a save state.
bool replay_host_at_power_on();
void replay_host_power_on_begin();
// Both cards into a 262,144-byte buffer; the mask of those present.
bool replay_host_cards_capture(uint8_t* images, uint32_t* mask);
bool replay_host_cards_install(const uint8_t* images, uint32_t mask);
void replay_host_cards_restore();
// The replay slot folder and base name ("replay_<game part>").
bool replay_host_slot_base(char* folder, std::size_t folder_capacity, char* base, std::size_t base_capacity);
// The product text (executable digest, codegen, BIOS CRC, renderer,
// platform, test seed), cut to the buffer.
void replay_host_product(char* buffer, std::size_t capacity);

// The table the session calls through; never null. Until the host installs
// its own there is no host: nothing can be recorded or played (every request
// is refused, "no replay host"), nothing is shown, and the queries give empty
// answers.
struct ReplayHostLink {
  void (*replay_host_osd)(const char* text, int ms);
  bool (*replay_host_can_record)(char* reason, std::size_t capacity);
  bool (*replay_host_identity)(InputRouteDescription* meta, char* reason, std::size_t capacity);
  bool (*replay_host_request_anchor)();
  int (*replay_host_take_anchor)(uint8_t** blob, std::size_t* size);
  bool (*replay_host_load_anchor)(const uint8_t* blob, std::size_t size);
  int (*replay_host_take_load_result)();
  void (*replay_host_settings_capture)(char* buffer, std::size_t capacity);
  void (*replay_host_settings_apply)(const char* text, char* report, std::size_t capacity);
  void (*replay_host_settings_restore)();
  bool (*replay_host_thumb)(uint32_t* pixels);
  const char* (*replay_host_game_title)();
  int (*replay_host_frame_rate)();
  const uint8_t* (*replay_host_ram)();
  uint64_t (*replay_host_cycle)();
  bool (*replay_host_state_digest)(uint32_t* core, uint32_t* av, uint32_t* aux, uint32_t* ext);
  std::string (*replay_host_export_dir)();
  std::string (*replay_host_disc_serial)();
  bool (*replay_host_at_power_on)();
  void (*replay_host_power_on_begin)();
  bool (*replay_host_cards_capture)(uint8_t* images, uint32_t* mask);
  bool (*replay_host_cards_install)(const uint8_t* images, uint32_t mask);
  void (*replay_host_cards_restore)();
  bool (*replay_host_slot_base)(char* folder, std::size_t folder_capacity, char* base, std::size_t base_capacity);
  void (*replay_host_product)(char* buffer, std::size_t capacity);
};
extern const ReplayHostLink* g_replay_host_link;
// Installs the host's table (kept by pointer); null puts the absent host back.
void replay_host_link_install(const ReplayHostLink* link);
extern const ReplayHostLink kReplayAbsentHostLink;

// The table of the functions declared above, for whichever unit defines them
// (the program's host, or a test's stand-in) to install. Inline, so the
// session's own library never names them.
inline const ReplayHostLink* replay_host_functions_link() {
  static constexpr ReplayHostLink kLink = {replay_host_osd,
                                           replay_host_can_record,
                                           replay_host_identity,
                                           replay_host_request_anchor,
                                           replay_host_take_anchor,
                                           replay_host_load_anchor,
                                           replay_host_take_load_result,
                                           replay_host_settings_capture,
                                           replay_host_settings_apply,
                                           replay_host_settings_restore,
                                           replay_host_thumb,
                                           replay_host_game_title,
                                           replay_host_frame_rate,
                                           replay_host_ram,
                                           replay_host_cycle,
                                           replay_host_state_digest,
                                           replay_host_export_dir,
                                           replay_host_disc_serial,
                                           replay_host_at_power_on,
                                           replay_host_power_on_begin,
                                           replay_host_cards_capture,
                                           replay_host_cards_install,
                                           replay_host_cards_restore,
                                           replay_host_slot_base,
                                           replay_host_product};
  return &kLink;
}
