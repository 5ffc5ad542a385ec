#pragma once
// One peer's end of a netplay match of 2 to 8 seats: the handshake that
// brings every seat to a common start tick, input exchange with tick
// admission and synchronised delay changes, reliable transfer of one blob
// of up to 8 MiB with state probes, and the rollback control channel with
// its side messages, all over one datagram transport (LAN UDP, one ICE
// agent, or an ICE or LAN hub). No threads: the owner calls everything on
// its own thread and pumps the session every frame.

#include <cstdint>

#include "net/znet/znet_ice.h"
#include "net/znet/znet_transport.h"

struct ZNetInputFrame;

struct ZNetSessionConfig {
  uint8_t seat_count;
  uint8_t local_slot;
  uint8_t relay_slot;
  uint8_t input_delay;
  uint8_t redundancy;
  uint32_t session_id;
  uint32_t magic;
  uint32_t occupied_mask;
};

struct ZNetSessionCallbacks {
  void (*sample_local)(uint32_t tick, ZNetInputEntry* out, void* user);
  void (*publish)(uint32_t tick, const ZNetInputEntry* row, uint8_t seat_count, void* user);
  uint64_t (*now_ms)(void* user);
  void (*on_signal)(const ZNetIceSignal* signal, void* user);
  void* user;
};

struct ZNetSessionStats {
  uint32_t sim_tick;
  uint8_t committed_delay;
  uint8_t local_slot;
  uint8_t seat_count;
  uint32_t running;
  uint32_t peer_left;
  uint64_t ms_since_last_recv;
  uint32_t highest_remote_tick;
  int32_t remote_lead;
  uint32_t admit_stall_code;
  uint32_t consecutive_stalls;
  uint32_t admitted_ticks;
  uint32_t stall_episodes;
  uint32_t current_stall_ms;
  uint32_t longest_stall_ms;
  uint32_t input_desync;
  uint32_t desync_tick;
  uint32_t desync_local_checksum;
  uint32_t desync_remote_checksum;
  uint32_t ice_state;
  char path[16];
  char selected_local[96];
  char selected_remote[96];
  uint32_t ice_recv_drops;
  uint32_t xfer_active;
  uint8_t xfer_op;
  uint32_t xfer_outbound;
  uint32_t xfer_size;
  uint32_t xfer_progress;
  uint32_t accepted_datagrams;
  uint32_t bundles_sent;
  uint32_t receivers_mask;
  uint32_t receivers_done_mask;
  uint32_t inbound_mask;
  uint32_t probe_expected_mask;
  uint32_t probe_replied_mask;
  uint32_t left_mask;
  int64_t rx_age_ms[8];
};

struct ZNetSession;

// ---- lifecycle and transports
ZNetSession* znet_session_create(const ZNetSessionConfig* config, const ZNetSessionCallbacks* callbacks);
void znet_session_destroy(ZNetSession* s);
int znet_session_start_lan(ZNetSession* s, const char* bind, const char* peer);
int znet_session_start_lan_hub(ZNetSession* s, const char* bind);
int znet_session_start_ice(ZNetSession* s, const ZNetIceConfig* config);
int znet_session_start_ice_hub(ZNetSession* s, const ZNetIceConfig* config, uint32_t guest_mask);
struct ZNetSlotAgent {
  uint32_t slot;
  ZNetIceAgent* agent;
};
int znet_session_start_ice_hub_adopt(ZNetSession* s, const ZNetSlotAgent* pairs, int count);
int znet_session_adopt_ice_agent(ZNetSession* s, ZNetIceAgent* agent);
void znet_session_push_signal(ZNetSession* s, const ZNetIceSignal* signal);
int znet_session_push_signal_from(ZNetSession* s, int slot, const ZNetIceSignal* signal);

// ---- running
void znet_session_pump(ZNetSession* s);
bool znet_session_wait_recv(ZNetSession* s, int timeout_ms);
int znet_session_send_bye(ZNetSession* s);
const char* znet_version_string();

// ---- queries
int znet_session_local_slot(const ZNetSession* s);
bool znet_session_is_observer(const ZNetSession* s);
uint32_t znet_session_sim_tick(const ZNetSession* s);
bool znet_session_is_running(const ZNetSession* s);
uint32_t znet_session_ice_state(const ZNetSession* s);
void znet_session_get_stats(ZNetSession* s, ZNetSessionStats* out);
int znet_session_peer_wire_version_mismatch(const ZNetSession* s);

// ---- liveness
bool znet_session_peer_disconnected(ZNetSession* s, uint32_t timeout_ms);
bool znet_session_peer_slot_disconnected(ZNetSession* s, int slot, uint32_t timeout_ms);
uint32_t znet_session_disconnected_peers(ZNetSession* s, uint32_t timeout_ms);
int znet_session_peer_gone(const ZNetSession* s, int slot);
uint32_t znet_session_peer_gone_mask(const ZNetSession* s);
int64_t znet_session_peer_rx_age_ms(ZNetSession* s, int slot);
void znet_session_touch_peer_liveness(ZNetSession* s);

// ---- input exchange and admission
enum ZNetAdmitStall : uint32_t {
  ZNET_ADMIT_OK = 0,
  ZNET_ADMIT_NOT_RUNNING = 1,
  ZNET_ADMIT_STATE_XFER = 2,
  ZNET_ADMIT_SIM_MISMATCH = 3,
  ZNET_ADMIT_DESYNC = 4,
  ZNET_ADMIT_WAIT_LOCAL = 5,
  ZNET_ADMIT_WAIT_REMOTE = 6,
  ZNET_ADMIT_WAIT_CONFIRM = 7,
};
int znet_session_try_admit(ZNetSession* s, uint32_t tick);
// The confirmation upkeep of admission alone (confirmations of the window
// around the current tick sent again when due), for a member that holds its
// admission back: a peer may still wait for a confirmation that was lost.
void znet_session_confirm_upkeep(ZNetSession* s);
// Confirms at once every row of the current tick .. tick + delay that has
// become whole and was not confirmed yet (nothing is sent again). Called
// after a pump, so that a peer waiting for the confirmation of a tick gets
// it when the last input arrives, not at this member's next admission poll
// (a whole frame later while it is running one).
void znet_session_confirm_fresh(ZNetSession* s);
const char* znet_admit_stall_name(uint32_t code);
void znet_session_advance(ZNetSession* s);
void znet_session_set_sim_tick(ZNetSession* s, uint32_t tick);
uint8_t znet_session_committed_delay(const ZNetSession* s);
int znet_session_request_delay_change(ZNetSession* s, int delay);
int znet_session_prepare_local_tip(ZNetSession* s, uint32_t tick);
void znet_session_prime_delay_inputs(ZNetSession* s, const uint8_t* payload, int length);
int znet_session_peek_input(const ZNetSession* s, int slot, uint32_t tick, ZNetInputEntry* out);
int znet_session_peek_remote_input(const ZNetSession* s, int slot, uint32_t tick, ZNetInputEntry* out);
int znet_session_remote_tip(const ZNetSession* s, int slot, uint32_t* tick);
// The newest (wire) tick whose input any ring of this session holds, the
// local one or an occupied seat's remote one (0: none). Each ring keeps the
// last 128 ticks stored in it: a tick 128 or more below this one may be gone
// (its slot holding a later tick's input).
uint32_t znet_session_newest_input_tick(const ZNetSession* s);
int64_t znet_session_remote_arrival_age_ms(ZNetSession* s, int slot, uint32_t tick);
int znet_session_input_desync(const ZNetSession* s, uint32_t* tick, uint32_t* local_checksum,
                              uint32_t* remote_checksum);
void znet_session_hard_resync(ZNetSession* s);
void znet_session_set_input_send_suppress(ZNetSession* s, int on);
void znet_session_clear_remote_inputs(ZNetSession* s);
// The row checksum that INPUT_CONFIRM carries (exported for tests and tools).
uint32_t znet_row_checksum(uint32_t tick, const ZNetInputEntry* row, int seat_count);

// ---- state transfer and probes
int znet_session_state_begin(ZNetSession* s, uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size);
bool znet_session_state_busy(const ZNetSession* s);
int znet_session_state_progress(const ZNetSession* s, int slot, uint32_t* acked, uint32_t* size);
uint32_t znet_session_state_pending_receivers(const ZNetSession* s);
int znet_session_state_drop_peer(ZNetSession* s, int slot);
uint32_t znet_session_state_inbound_mask(const ZNetSession* s);
int znet_session_state_take_ready_from(ZNetSession* s, int* slot, uint8_t* op, uint8_t* arg,
                                       const uint8_t** data, uint32_t* size);
int znet_session_state_take_ready(ZNetSession* s, uint8_t* op, uint8_t* arg, const uint8_t** data,
                                  uint32_t* size);
void znet_session_state_finish(ZNetSession* s, int resync);
void znet_session_state_finish_from(ZNetSession* s, int slot, int resync);
int znet_session_state_probe(ZNetSession* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t hash);
int znet_session_state_probe_take_reply(ZNetSession* s, int* all_match);
int znet_session_state_probe_take_reply_from(ZNetSession* s, int slot, int* match);
int znet_session_state_probe_replies(const ZNetSession* s, uint32_t* expected, uint32_t* replied,
                                     uint32_t* matched);
int znet_session_state_probe_pending(const ZNetSession* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* hash);
int znet_session_state_probe_reply(ZNetSession* s, int match);
void znet_session_state_probe_finish(ZNetSession* s);

// ---- rollback control channel and side messages
int znet_session_send_rb_sync(ZNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t byte_a,
                              uint8_t kind, uint8_t byte_b);
int znet_session_send_rb_seal_rows(ZNetSession* s, uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_index, const ZNetInputFrame* frames, int count);
int znet_session_send_rb_baseline(ZNetSession* s, uint32_t epoch_id, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t av_digest, uint32_t aux_digest);
int znet_session_send_rb_post(ZNetSession* s, uint32_t epoch_id, uint32_t tick, uint32_t digest,
                              uint32_t av_digest, uint8_t flag);
int znet_session_send_rb_frame_commit(ZNetSession* s, uint32_t tick, uint32_t digest);
int znet_session_send_rb_resolved(ZNetSession* s, uint32_t tick);
int znet_session_take_rb_sync(ZNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                              uint8_t* byte_a, uint8_t* kind, uint8_t* byte_b);
int znet_session_take_rb_seal_rows(ZNetSession* s, uint32_t* epoch_id, uint32_t* base_tick, uint32_t* target_tick,
                                   uint8_t* seat, uint32_t* first_index, ZNetInputFrame* frames, int* count);
int znet_session_take_rb_baseline(ZNetSession* s, uint32_t* epoch_id, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* av_digest, uint32_t* aux_digest);
int znet_session_take_rb_post(ZNetSession* s, uint32_t* epoch_id, uint32_t* tick, uint32_t* digest,
                              uint32_t* av_digest, uint8_t* flag);
int znet_session_take_rb_frame_commit(ZNetSession* s, uint32_t* tick, uint32_t* digest);
int znet_session_take_rb_resolved(ZNetSession* s, uint32_t* tick);
int znet_session_rb_last_take_from(const ZNetSession* s);
uint32_t znet_session_rb_ctrl_dropped(const ZNetSession* s);
void znet_session_set_rb_peer_slot(ZNetSession* s, int slot);

int znet_session_send_modset(ZNetSession* s, const char* text);
int znet_session_take_modset(ZNetSession* s, char* buffer, int capacity);
int znet_session_send_modset_ack(ZNetSession* s, uint8_t result, const char* text);
int znet_session_take_modset_ack(ZNetSession* s, uint8_t* result, char* buffer, int capacity);
int znet_session_send_sio_multi_xfer(ZNetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int znet_session_poll_sio_multi_xfer(ZNetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);

struct ZNetProfileOffer {
  uint32_t words[4];  // word 2: capability bits (bit 0 mandatory); word 3 below 256
};
int znet_session_profiles_begin(ZNetSession* s, uint32_t round_id, const ZNetProfileOffer* offer);
int znet_session_profiles_status(const ZNetSession* s, uint32_t* level, uint32_t* digest);
int znet_session_profiles_peer(const ZNetSession* s, int slot, ZNetProfileOffer* offer);
