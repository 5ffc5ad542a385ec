/*
 * Answers the replay_host_* calls from one global FakeReplayHost: a test sets its fields
 * beforehand and reads afterwards what the calls stored or counted there. Capturing an anchor and
 * loading one each take two steps, a request that raises a pending flag and a polled take function
 * that clears it when it answers. Those flags and the poll count live beside the object, so
 * reset() must clear them as well. Fields set before reset() are lost, so a test makes its own
 * settings after it.
 */
#include "fake_replay_host.h"

#include <cstdio>
#include <cstring>

#include "net/game/netplay_state_digest.h"
#include "state/replay_host.h"

FakeReplayHost g_fake_host;

namespace {

int s_anchor_polls = 0;
bool s_anchor_requested = false;
bool s_load_requested = false;

// Returns true when `why` is empty, meaning nothing stands in the way, and then leaves `reason`
// untouched. Otherwise it copies the text, cut to `capacity`, and returns false, so callers can
// return the result directly.
bool refuse(const std::string& why, char* reason, std::size_t capacity) {
  if (why.empty()) return true;
  std::snprintf(reason, capacity, "%s", why.c_str());
  return false;
}

}  // namespace

void FakeReplayHost::reset() {
  *this = FakeReplayHost{};
  // The session reaches this host through its link, as it reaches the program's.
  replay_host_link_install(replay_host_functions_link());
  // The assignment above left the identity zeroed, so its texts and digest are filled in here.
  identity.identity_present = 1;
  std::snprintf(identity.pin, sizeof identity.pin, "%s", "0123456789abcdef0123456789abcdef01234567");
  std::snprintf(identity.disc_serial, sizeof identity.disc_serial, "%s", "SLUS_999.99");
  std::snprintf(identity.bios, sizeof identity.bios, "%s", "openbios");
  std::snprintf(identity.boot_mode, sizeof identity.boot_mode, "%s", "hle");
  identity.disc_digest_kind = 2;
  // Byte i holds i, so a copy shifted by even one byte compares unequal.
  for (int i = 0; i < 32; ++i) identity.disc_digest[i] = static_cast<uint8_t>(i);
  // These are not members, so the assignment does not reach them; a request left pending by one
  // test would otherwise be answered in the next.
  s_anchor_polls = 0;
  s_anchor_requested = false;
  s_load_requested = false;
}

// Matches a whole message, not a part. Messages pile up until `osd` is cleared or the host reset,
// so an earlier showing counts too.
bool FakeReplayHost::showed(const std::string& text) const {
  for (const std::string& t : osd)
    if (t == text) return true;
  return false;
}

void replay_host_osd(const char* text, int) { g_fake_host.osd.push_back(text ? text : ""); }

bool replay_host_can_record(char* reason, std::size_t capacity) {
  return refuse(g_fake_host.can_record_reason, reason, capacity);
}

// Fills only the identity fields, one by one, so whatever else the caller has put in `meta`
// survives. A refusal returns before anything in it is written.
bool replay_host_identity(InputRouteDescription* meta, char* reason, std::size_t capacity) {
  if (!refuse(g_fake_host.identity_reason, reason, capacity)) return false;
  const InputRouteDescription& id = g_fake_host.identity;
  meta->identity_present = 1;
  std::memcpy(meta->pin, id.pin, sizeof id.pin);
  std::memcpy(meta->disc_serial, id.disc_serial, sizeof id.disc_serial);
  std::memcpy(meta->bios, id.bios, sizeof id.bios);
  std::memcpy(meta->boot_mode, id.boot_mode, sizeof id.boot_mode);
  meta->disc_digest_kind = id.disc_digest_kind;
  std::memcpy(meta->disc_digest, id.disc_digest, 32);
  return true;
}

// A refused request also drops one still pending, and each request restarts the poll count.
bool replay_host_request_anchor() {
  s_anchor_requested = g_fake_host.anchor_request_ok;
  s_anchor_polls = 0;
  return g_fake_host.anchor_request_ok;
}

// Returns 0 while nothing is ready, -1 on failure and 1 with a blob from malloc, which the caller
// then owns. The outputs are written only with 1.
int replay_host_take_anchor(uint8_t** blob, std::size_t* size) {
  // Polls count only while a request is pending. With a delay of 2 the count reads 0, then 1, and
  // both answer 0; the third poll reads 2 and goes on.
  if (!s_anchor_requested || s_anchor_polls++ < g_fake_host.anchor_delay) return 0;
  s_anchor_requested = false;
  if (g_fake_host.anchor_result < 0) return -1;
  *size = g_fake_host.anchor_blob.size();
  *blob = static_cast<uint8_t*>(std::malloc(*size ? *size : 1));
  if (*size) std::memcpy(*blob, g_fake_host.anchor_blob.data(), *size);
  return 1;
}

bool replay_host_load_anchor(const uint8_t* blob, std::size_t size) {
  if (!g_fake_host.load_request_ok) return false;
  // Copied at the request, so a test can inspect the bytes before the load result is taken.
  g_fake_host.loaded_anchor.assign(blob, blob + size);
  s_load_requested = true;
  return true;
}

// Gives the result once, at the first poll after an accepted request; further polls return 0 until
// the next one.
int replay_host_take_load_result() {
  if (!s_load_requested) return 0;
  s_load_requested = false;
  return g_fake_host.load_result;
}

void replay_host_settings_capture(char* buffer, std::size_t capacity) {
  std::snprintf(buffer, capacity, "%s", g_fake_host.settings.c_str());
}

void replay_host_settings_apply(const char* text, char* report, std::size_t capacity) {
  g_fake_host.applied_settings = text ? text : "";
  std::snprintf(report, capacity, "%s", g_fake_host.settings_report.c_str());
}

void replay_host_settings_restore() { ++g_fake_host.restores; }

bool replay_host_thumb(uint32_t* pixels) {
  // Each pixel carries its own index: pixel 5 is 0xFF000005, so a misplaced one can be told.
  for (uint32_t i = 0; i < kReplayThumbWidth * kReplayThumbHeight; ++i) pixels[i] = 0xFF000000u | i;
  return true;
}

const char* replay_host_game_title() { return g_fake_host.title.c_str(); }
int replay_host_frame_rate() { return g_fake_host.frame_rate; }
const uint8_t* replay_host_ram() { return g_fake_host.machine_ram ? g_fake_host.machine_ram : g_fake_host.ram.data(); }
uint64_t replay_host_cycle() { return g_fake_host.cycle; }

bool replay_host_state_digest(uint32_t* core, uint32_t* av, uint32_t* aux, uint32_t* ext) {
  if (!g_fake_host.digests_on) return false;
  // Counted after the switch above, so calls made with digests off do not show in `digest_calls`.
  ++g_fake_host.digest_calls;
  // With a CPU block set, the digests are computed from the machine and the four fixed values are
  // ignored.
  if (g_fake_host.machine_cpu) {
    *core = netplay_core_digest(g_fake_host.machine_cpu);
    *av = netplay_av_digest();
    *aux = netplay_aux_digest();
    *ext = netplay_baseline_ext_digest();
    return true;
  }
  *core = g_fake_host.core;
  *av = g_fake_host.av;
  *aux = g_fake_host.aux;
  *ext = g_fake_host.ext;
  return true;
}

std::string replay_host_export_dir() { return g_fake_host.export_dir; }
std::string replay_host_disc_serial() { return g_fake_host.serial.empty() ? "replay" : g_fake_host.serial; }
bool replay_host_at_power_on() { return g_fake_host.at_power_on; }
void replay_host_power_on_begin() { ++g_fake_host.power_on_begins; }

// `images` must have room for the whole `cards` vector, both cards, whatever the mask says.
bool replay_host_cards_capture(uint8_t* images, uint32_t* mask) {
  std::memcpy(images, g_fake_host.cards.data(), g_fake_host.cards.size());
  *mask = g_fake_host.card_mask;
  return true;
}

bool replay_host_cards_install(const uint8_t* images, uint32_t mask) {
  // Overwrites what a later capture returns. The restore below only counts its calls and does not
  // bring the earlier images back.
  std::memcpy(g_fake_host.cards.data(), images, g_fake_host.cards.size());
  g_fake_host.card_mask = mask;
  g_fake_host.cards_installed = true;
  return true;
}

void replay_host_cards_restore() { ++g_fake_host.card_restores; }

bool replay_host_slot_base(char* folder, std::size_t folder_capacity, char* base, std::size_t base_capacity) {
  if (g_fake_host.slot_folder.empty()) return false;
  std::snprintf(folder, folder_capacity, "%s", g_fake_host.slot_folder.c_str());
  std::snprintf(base, base_capacity, "%s", g_fake_host.slot_base.c_str());
  return true;
}

void replay_host_product(char* buffer, std::size_t capacity) {
  std::snprintf(buffer, capacity, "%s", g_fake_host.product.c_str());
}

