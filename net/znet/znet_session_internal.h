/*
 * Holds one network session's whole state in a single struct that free functions, grouped by task,
 * read and change through a pointer. A received datagram is decoded into a ZNetMessage, and the
 * on_ function for its kind records it in a ring, a transfer record or a queue. The drive_ and
 * pump_ functions send repeats by timer from the same fields, and game-side calls take results out
 * of the queues and transfer slots. Per-seat arrays have 8 entries, and sets of seats are 32-bit
 * masks with one bit per seat.
 */
#pragma once
// The session record shared by the session's source files (handshake,
// input exchange, state transfer, rollback control). Not for other users.

#include "net/znet/znet_input_history.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"

constexpr uint32_t ZNET_NO_TICK = 0xFFFFFFFFu;

struct ZNetHubBridge {
  ZNetSession* session;
  int slot;
};

// One outgoing blob for one or more seats: receivers is a seat mask, and acked[i] is how many
// leading bytes seat i has confirmed. The record owns blob and keeps it after finished is set,
// until the transfer is ended or replaced.
struct ZNetOutbound {
  bool active, finished;
  uint8_t op, arg;
  uint32_t id, size, hash;
  uint8_t* blob;
  uint32_t receivers;
  uint32_t acked[8];
  // Time of the seat's last accepted acknowledgement or last timeout; 0 means neither has happened
  // yet, and start_ms is used instead.
  uint64_t ack_ms[8];
  // Next byte to send, shared by all receivers, so a timeout of one lagging seat moves it back for
  // everybody.
  uint32_t send_offset;
  uint64_t begin_sent_ms, start_ms, drive_ms;
  uint32_t window, burst, timeout_ms;
  uint32_t logged_acked;
  uint64_t log_ms;
  // receivers whose restart from 0 (failed verification) was honoured
  uint32_t reset_honoured;
};

struct ZNetInbound {
  bool active, complete;
  uint8_t op, arg;
  uint32_t id, size, hash;
  // Bytes present without a gap from the start; this is what gets acknowledged, not the total
  // received.
  uint32_t contiguous;
  uint8_t* buffer;
  uint64_t ack_ms, start_ms;
  // One bit per chunk: 937 bytes give 7496 bits, enough for the 7490 chunks a blob may have.
  uint8_t bitmap[(7496 + 7) / 8];
  // Verification of a complete blob failed once already for this
  // transfer: the sender was told to start over (acknowledgement 0).
  bool reset_sent;
};

// One record per sender that outlives the inbound buffer, so a repeated BEGIN or a late chunk of
// an ended transfer can still be recognised.
struct ZNetRemembered {
  bool valid;
  uint32_t id, size, hash;
  uint8_t op, arg;
  bool finished;
  uint64_t reack_ms;
};

// Either our question to other seats (ours) or one put to us. The masks expected, replied and
// matched serve the asking side; reply_pending, local_match and awaiting_done serve the answering
// side. The fin_ fields describe the last probe that ended in a full match and outlive the rest.
struct ZNetProbe {
  bool active, ours;
  uint32_t expected, replied, matched;
  bool reply_pending, local_match, awaiting_done;
  uint8_t op, arg;
  uint32_t size, hash;
  uint64_t sent_ms;
  bool finished_valid;
  uint8_t fin_op, fin_arg;
  uint32_t fin_size, fin_hash;
};

struct ZNetRbSyncEntry {
  uint32_t w[4];
  uint8_t a, kind, b;
  int sender;
};
struct ZNetRbSealEntry {
  uint32_t epoch_id, base, target, first;
  uint8_t seat;
  uint16_t count;
  ZNetSealRow rows[24];
  int sender;
};
struct ZNetRbBaselineEntry {
  uint32_t epoch_id, load_tick, digest, ready, av, aux;
  int sender;
};
struct ZNetRbPostEntry {
  uint32_t epoch_id, tick, digest, av;
  uint8_t flag;
  int sender;
};
struct ZNetRbCommitEntry {
  uint32_t tick, digest;
  int sender;
};
struct ZNetRbResolvedEntry {
  uint32_t tick;
  int sender;
};

// Ring without bounds checks of its own: callers make room before push and test count before pop.
// With N = 32, head = 30 and count = 3, the entries sit at 30, 31 and 0.
template <typename T, int N>
struct ZNetFifo {
  T items[N];
  int head = 0, count = 0;
  T& at(int i) { return items[(head + i) % N]; }
  const T& at(int i) const { return items[(head + i) % N]; }
  bool full() const { return count == N; }
  void push(const T& v) {
    items[(head + count) % N] = v;
    ++count;
  }
  void pop() {
    head = (head + 1) % N;
    --count;
  }
  // Shifts the later entries forward by one, so arrival order is kept.
  void remove_at(int i) {
    for (int k = i; k + 1 < count; ++k) at(k) = at(k + 1);
    --count;
  }
  void clear() { head = count = 0; }
};

struct ZNetSession {
  ZNetSessionConfig cfg;
  ZNetSessionCallbacks cb;
  bool host, observer;
  uint8_t wire_slot;

  ZNetTransport transport;
  ZNetIceAgent* agent;
  uint32_t hub_mask;
  ZNetIceAgent* hub_agents[8];
  ZNetHubBridge hub_ctx[8];

  int state;
  bool ready[8];
  bool start_sent;
  uint64_t last_hello_ms, last_ready_ms;

  uint64_t ice_start_ms, transport_up_ms;

  uint64_t last_recv_ms, created_ms;
  bool peer_left;
  uint32_t left_mask;
  uint64_t slot_recv_ms[8];
  uint8_t peer_version;

  uint32_t accepted, bundles_sent;

  // input exchange
  ZNetInputEntry local_ring[ZNET_RING_SIZE];
  ZNetInputEntry remote_ring[8][ZNET_RING_SIZE];
  uint32_t sim_tick;
  uint8_t delay;
  bool delay_pending;
  uint8_t pending_delay;
  uint32_t pending_first;
  uint64_t delay_sync_ms;
  uint32_t peer_ack;  // 2 seats
  uint32_t seat_ack[8];
  bool seat_ack_valid[8];
  uint32_t contig_tip[8];
  uint32_t bundle_lead;
  bool bundle_sent;
  uint64_t bundle_ms;
  bool send_suppress;
  uint16_t epoch;
  struct {
    uint32_t tick, checksum;
    bool present;
    uint64_t sent_ms;
  } local_conf[ZNET_RING_SIZE];
  struct {
    uint32_t tick, checksum;
    bool present;
  } peer_conf[ZNET_RING_SIZE][8];
  bool desync;
  uint32_t desync_tick, desync_local, desync_remote;
  uint32_t stall_code, consecutive_stalls, admitted, stall_episodes;
  uint64_t stall_start_ms;
  uint32_t current_stall_ms, longest_stall_ms;
  struct {
    uint32_t tick;
    uint64_t ms;
    bool valid;
  } arrival[8][ZNET_RING_SIZE];

  // state transfer and probes
  ZNetOutbound out;
  ZNetInbound in[8];
  ZNetRemembered remembered[8];
  uint32_t xfer_counter;
  uint32_t learned_window, learned_burst;
  int taken;  // -1 none, 0..7 inbound, 8 outbound
  bool busy;
  int peer_filter;
  ZNetProbe probe;

  // rollback control channel and side messages
  ZNetFifo<ZNetRbSyncEntry, 32> q_sync;
  ZNetFifo<ZNetRbSealEntry, 32> q_seal;
  ZNetFifo<ZNetRbBaselineEntry, 32> q_baseline;
  ZNetFifo<ZNetRbPostEntry, 32> q_post;
  ZNetFifo<ZNetRbCommitEntry, 256> q_commit;
  ZNetFifo<ZNetRbResolvedEntry, 32> q_resolved;
  uint32_t rb_dropped;
  int last_sender;
  char modset[1024];
  bool modset_pending;
  struct {
    uint8_t result;
    char text[96];
  } modset_ack[8];
  uint32_t modset_ack_mask;
  struct {
    uint8_t a;
    uint32_t b;
    uint16_t c, d;
  } sio[32];
  int sio_head, sio_count;
  // offers, committed and acked are seat masks compared with expected: whose offer is here, who
  // announced the same choice, and who listed our own commitment. changed asks the pump to send at
  // once.
  struct {
    bool active, failed, changed;
    uint32_t round_id, expected, offers, committed, acked, level, digest;
    ZNetProfileOffer offer[8];
    uint64_t sent_ms;
  } prof;
};

// session clock (callbacks.now_ms or the monotonic clock); 0 becomes 1
uint64_t znet_s_now(const ZNetSession* s);
bool znet_s_occupied(const ZNetSession* s, int seat);
int znet_s_send(ZNetSession* s, const uint8_t* data, int length);
bool znet_s_ice_transport(const ZNetSession* s);
void znet_s_receive_pass(ZNetSession* s);
// One received datagram through the decoder and the dispatcher (the receive
// pass calls it for each one): 0 when it was for this session, else -1.
int znet_s_accept_datagram(ZNetSession* s, const uint8_t* data, size_t length);

// input exchange
void znet_s_input_reset(ZNetSession* s);
void znet_s_prime_neutral(ZNetSession* s);
void znet_s_send_bundle(ZNetSession* s);
void znet_s_on_input(ZNetSession* s, const ZNetMessage& m);
void znet_s_on_delay_sync(ZNetSession* s, const ZNetMessage& m);
void znet_s_on_input_confirm(ZNetSession* s, const ZNetMessage& m);
void znet_s_pump_delay_sync(ZNetSession* s);
// state transfer and probes
bool znet_s_any_transfer_active(const ZNetSession* s);
void znet_s_drive_sender(ZNetSession* s);
void znet_s_drive_probe(ZNetSession* s);
bool znet_s_transfers_settled(const ZNetSession* s);
void znet_s_on_state_msg(ZNetSession* s, const ZNetMessage& m);
void znet_s_free_transfers(ZNetSession* s);
// rollback control and side messages
void znet_s_on_rb_msg(ZNetSession* s, const ZNetMessage& m);
void znet_s_on_side_msg(ZNetSession* s, const ZNetMessage& m);
void znet_s_pump_profiles(ZNetSession* s);
void znet_s_clear_rb_queues(ZNetSession* s);
bool znet_s_profile_blocks_admission(const ZNetSession* s);
