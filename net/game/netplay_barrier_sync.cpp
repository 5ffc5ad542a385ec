// The lockstep save and load barrier and the memory-card sync. Everything
// that changes machine state outside the inputs is done by all peers
// together: the host's memory cards at match start, a savestate save and a
// savestate load. The host coordinates; each operation first compares a
// hash and sends data only where a peer's copy differs. Guests keep match
// data in a sandbox beside their own files. Runs inside the session pump.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "net/game/netplay_savestate.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/znet/znet_proto.h"

namespace {

const NetplayStateLink& st() { return netplay_state(); }

// Guards what a guest does with save and load probes and with received snapshots. Card, MEDIA_KF
// and guest-card traffic does not depend on it.
bool savestates_allowed() { return !st().title_blocked() && psx_mod_netplay_savestates_supported(); }

uint32_t sim() { return znet_session_sim_tick(g_np.session); }

// Covers both directions: the session's own state channel being busy, and any bit set in its
// inbound mask. The card steps and both request functions refuse to start while either holds.
bool transfer_in_progress() {
  return znet_session_state_busy(g_np.session) || znet_session_state_inbound_mask(g_np.session) != 0;
}

// The barrier goes idle. Only the memory-card steps, which end before the
// first tick is admitted, also forget the tick's admission: cleared in the
// middle of a running tick it would end that tick without advancing the
// session.
void to_idle() { g_np.barrier = NP_BARRIER_IDLE; }

void to_idle_before_play() {
  to_idle();
  g_np.admitted = 0;
  g_np.tip_produced = 0;
}

// Reads a slot file whole (the caller frees); false when absent.
bool read_slot(int slot, uint8_t** data, std::size_t* size) {
  *data = nullptr;
  *size = 0;
  return st().read_slot(slot, data, size) && *data && *size;
}

// Begins the transfer of a slot's file to every peer: its size, or 0 when it
// could not be read or the transfer did not begin.
std::size_t send_slot(uint8_t op, int slot) {
  uint8_t* data = nullptr;
  std::size_t size = 0;
  // The buffer is freed as soon as begin returns, whether or not the transfer started. A failed
  // read leaves a null pointer, which free accepts. Callers treat the returned 0 as a failed
  // operation and drop the barrier to idle.
  const bool ok = read_slot(slot, &data, &size) &&
                  znet_session_state_begin(g_np.session, op, static_cast<uint8_t>(slot), data,
                                           static_cast<uint32_t>(size)) == 0;
  std::free(data);
  return ok ? size : 0;
}

// Prefers the root directory and falls back to the current state directory when the root is null
// or empty. Trailing separators are stripped so that "/netplay" can be appended: "saves//" becomes
// "saves". A bare "/" becomes empty, and callers then use the relative "saves/netplay".
std::string trimmed_root() {
  const char* root = st().root_dir();
  std::string r = (root && *root) ? root : st().dir();
  while (!r.empty() && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r;
}

// ---- Memory cards ----

void host_enter_card_sandbox() {
  // A second pass would record the sandbox file as the host's own slot-2 path, so the saved path
  // and flag are written once per sandbox entry. Card indexes are zero-based, so index 1 here is
  // slot 2.
  if (g_np.host_card_sandbox) return;
  memcard_flush(1);
  const char* path = nullptr;
  memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
  g_np.host_card2_had_path = (path && *path) ? 1 : 0;
  std::snprintf(g_np.saved_card2, sizeof g_np.saved_card2, "%s", path ? path : "");
  const std::string root = trimmed_root();
  const std::string folder = root.empty() ? "saves/netplay" : root + "/netplay";
  const std::string file = folder + "/guest_card2.mcd";
  memcard_set_sandbox_dir(folder.c_str());
  memcard_rebind_path(1, file.c_str());
  g_np.host_card_sandbox = 1;
  std::fprintf(stderr, "kestralon: netplay host slot-2 -> guest card (%s)\n", file.c_str());
}

// Runs on each pump, but the sent flag and the idle check let one upload through, and only from
// the seat np_guest_upload_slot picks. The first four blob bytes are a header whose byte 0 says
// whether a card image follows.
void guest_upload_step() {
  if (!g_np.guest_memcard || g_np.is_host || g_np.guest_card_upload_sent || g_np.local_slot != np_guest_upload_slot() ||
      transfer_in_progress() || g_np.barrier != NP_BARRIER_IDLE)
    return;
  std::vector<uint8_t> blob(kNetplayGuestCardBlobBytes, 0);
  uint32_t size = kNetplayGuestCardBlobBytes;
  if (memcard_is_present(0) && memcard_export_raw(0, blob.data() + 4) == 0) {
    blob[0] = 1;
    std::fprintf(stderr, "kestralon: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)\n", size);
  } else {
    std::fprintf(stderr,
                 "kestralon: netplay MEMCARD upload — local slot-1 export failed; telling host to use its own cards\n");
    // The bare header is still sent when there is no card to export, because the host holds back
    // its card probe until an upload from this seat arrives. Four bytes fail
    // np_guest_card_blob_valid on size, so the host keeps its own cards.
    size = 4;
    blob[0] = 0;
  }
  // The flag is set only once the transfer has begun; a refused begin leaves everything as it was
  // and the next pump builds the blob again.
  if (znet_session_state_begin(g_np.session, NP_OP_GUEST_CARD, 0, blob.data(), size) == 0) {
    g_np.guest_card_upload_sent = 1;
    g_np.barrier = NP_MC_UPLOAD;
  }
}

// Installs the uploading seat's card as the host's slot 2. An upload from any other seat returns
// without settling anything. From the right seat, a missing card or a failed import settles the
// matter too, because host_card_probe_step waits on that flag.
void host_receive_guest_card(int from, const uint8_t* data, uint32_t size) {
  if (!g_np.guest_memcard || from != np_guest_upload_slot()) {
    std::fprintf(stderr, "kestralon: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n",
                 static_cast<unsigned>(from), static_cast<int>(g_np.guest_memcard));
    return;
  }
  if (np_guest_card_blob_valid(data, size)) {
    // Slot 2 is bound to the sandbox file before the import, so the guest's image does not go into
    // the card bound to the host's own file.
    host_enter_card_sandbox();
    if (memcard_import_raw(1, data + 4) == 0)
      std::fprintf(stderr, "kestralon: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)\n", size);
    else
      std::fprintf(stderr, "kestralon: netplay MEMCARD upload — slot-2 import failed; using host cards\n");
  } else {
    std::fprintf(stderr, "kestralon: netplay MEMCARD upload — seat 1 has no card; using host cards\n");
  }
  g_np.guest_card_settled = 1;
}

void host_card_probe_step() {
  if (!g_np.is_host || g_np.card_sync_done || g_np.host_card_probe_sent || !g_np.guest_card_settled ||
      transfer_in_progress() || g_np.barrier != NP_BARRIER_IDLE)
    return;
  // Set before the work that can fail, so the probe is tried once. If building the blob or
  // starting the probe fails, the sync counts as done, which keeps save and load requests from
  // being turned away for the rest of the match.
  g_np.host_card_probe_sent = 1;
  std::vector<uint8_t> blob(kNetplayCardBlobBytes);
  if (!np_build_card_blob(blob.data()) ||
      znet_session_state_probe(g_np.session, NP_OP_CARDS, 0, kNetplayCardBlobBytes,
                               znet_checksum(blob.data(), blob.size())) != 0) {
    g_np.card_sync_done = 1;
    return;
  }
  g_np.barrier = NP_MC_PROBE;
}

// ---- Save ----

void arm_save(int slot, uint32_t target) {
  // Starts the save barrier on the host when it asks for a save, and on a guest when the arming
  // probe arrives. The target is a sim tick. Both progress flags must start clear, or a previous
  // save would make this one look already staged or answered.
  g_np.barrier = NP_SAVE_COORD;
  g_np.barrier_slot = slot;
  g_np.save_target = target;
  g_np.save_staged = 0;
  g_np.guest_save_replied = 0;
}

void save_complete() {
  if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay save complete");
}

// Two probes drive a save. The first arms the guests and is answered when their own writes finish;
// the second carries the size and checksum of the host's file. Only if some copy differs does the
// file itself travel, and take_transfers then ends NP_SAVE_XFER.
void host_save_step() {
  const int slot = g_np.barrier_slot;
  if (g_np.barrier == NP_SAVE_COORD) {
    np_barrier_stage_save();
    // Staging does nothing before the target tick, so this returns on each pump until the tick is
    // reached, the write has been accepted and it is no longer pending.
    if (!g_np.save_staged || st().pending()) return;
    if (st().take_save_failed()) {
      std::fprintf(stderr, "kestralon: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n", slot);
      to_idle();
      return;
    }
    const uint32_t pc = st().last_save_pc();
    if (!st().slot_exists(slot) || pc == 0) return;
    int all = 0;
    // Only the arrival of the replies matters here, not the value in all. A guest whose write
    // failed answers 0 and goes idle; the hash probe then finds its file different and it receives
    // the host's copy.
    if (!znet_session_state_probe_take_reply(g_np.session, &all)) return;
    // The arming probe is finished before the hash probe is started, since both use the session's
    // single take-reply path.
    znet_session_state_probe_finish(g_np.session);
    uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!read_slot(slot, &data, &size) ||
        znet_session_state_probe(g_np.session, NP_OP_SAVE, static_cast<uint8_t>(slot), static_cast<uint32_t>(size),
                                 znet_checksum(data, size)) != 0) {
      std::free(data);
      std::fprintf(stderr, "kestralon: netplay save slot=%d — hash probe failed\n", slot);
      to_idle();
      return;
    }
    std::fprintf(stderr, "kestralon: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", slot,
                 static_cast<unsigned>(size), pc);
    std::free(data);
    g_np.barrier = NP_SAVE_PROBE;
    return;
  }
  if (g_np.barrier == NP_SAVE_PROBE) {
    int all = 0;
    if (!znet_session_state_probe_take_reply(g_np.session, &all)) return;
    znet_session_state_probe_finish(g_np.session);
    // A match on every peer ends the save without sending the file. Otherwise send_slot reads it
    // again from disk, since the bytes hashed for the probe were already freed.
    if (all) {
      std::fprintf(stderr, "kestralon: netplay save slot=%d — hashes match, skip transfer\n", slot);
      to_idle();
      save_complete();
      return;
    }
    const uint32_t pc = st().last_save_pc();
    if (pc == 0) {
      std::fprintf(stderr, "kestralon: netplay save slot=%d — refusing null-PC transfer\n", slot);
      to_idle();
      return;
    }
    const std::size_t size = send_slot(NP_OP_SAVE, slot);
    if (size == 0) {
      std::fprintf(stderr, "kestralon: netplay save slot=%d — transfer begin failed\n", slot);
      to_idle();
      return;
    }
    std::fprintf(stderr, "kestralon: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)\n", slot, size,
                 pc);
    g_np.barrier = NP_SAVE_XFER;
  }
}

// Answers the arming probe late on purpose: the reply tells the host that this guest's write has
// ended. A probe of size 0 is the arming one; the hash probe carries the file size and is left to
// guest_answer_probe.
void guest_save_after_write() {
  if (g_np.barrier != NP_SAVE_COORD || !g_np.save_staged || g_np.guest_save_replied || st().pending()) return;
  uint8_t op = 0, arg = 0;
  uint32_t size = 0, value = 0;
  const bool probe = znet_session_state_probe_pending(g_np.session, &op, &arg, &size, &value) && op == NP_OP_SAVE &&
                     size == 0;
  const unsigned slot = static_cast<unsigned>(g_np.barrier_slot);
  if (st().take_save_failed()) {
    if (probe) znet_session_state_probe_reply(g_np.session, 0);
    std::fprintf(stderr, "kestralon: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
                 slot);
    to_idle();
    return;
  }
  if (!probe) return;
  znet_session_state_probe_reply(g_np.session, 1);
  // The barrier stays in NP_SAVE_COORD after the reply. It is the hash probe that releases this
  // guest, either to idle on a match or to NP_SAVE_XFER on a difference.
  g_np.guest_save_replied = 1;
  std::fprintf(stderr, "kestralon: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until "
                       "hash probe)\n",
               slot, st().last_save_pc());
}

// ---- Load ----

void enter_load_applying() {
  // Drops the current tick's admission, the stored pad flags and the results of any earlier load,
  // so np_barrier_admit and the ready exchange start afresh. It leaves load_hash_matched and the
  // blob record alone; the two guest paths set those themselves around this call.
  np_starvation_clear();
  g_np.admitted = 0;
  g_np.tip_produced = 0;
  g_np.staged_valid = 0;
  g_np.live_valid = 0;
  g_np.load_applied = 0;
  g_np.load_ready_acked = 0;
  g_np.lockstep_committed = 0;
  g_np.local_apply_verified = 0;
  g_np.barrier = NP_LOAD_APPLYING;
}

void commit_lockstep() {
  // The guest can reach this again while the ready probe is still pending, and a second resync
  // would throw away the inputs primed by the first. enter_load_applying clears the flag for the
  // next load.
  if (g_np.lockstep_committed) return;
  znet_session_set_input_send_suppress(g_np.session, 1);
  znet_session_hard_resync(g_np.session);
  // enter_load_applying marked the staged pad invalid, so unless one has been staged since, a
  // neutral pad stands in before the local input is sampled and used to prime the delay inputs.
  if (!g_np.staged_valid) {
    g_np.staged_pad = np_neutral_analog_pad();
    g_np.staged_valid = 1;
  }
  ZNetInputEntry e{};
  host_sample_local(0, &e, nullptr);
  znet_session_prime_delay_inputs(g_np.session, e.payload, 8);
  znet_hc_reset(&g_np.hc);
  np_frame_commit_reset();
  g_np.lockstep_committed = 1;
  g_np.admitted = 0;
  if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
}

// The load's outcome once it is no longer pending: 1 applied, -1 failed, 0
// still pending (or already taken).
int take_load_outcome() {
  if (st().pending()) return 0;
  // Failure is looked at first, so it wins if both results were set. The result is consumed by the
  // call, which is why applying_step keeps it in a local.
  if (st().take_load_failed()) return -1;
  if (st().take_load_completed()) return 1;
  return 0;
}

// Also used when the load request itself is refused, before anything was applied. It closes any
// transfer, frees the barrier and lets inputs be sent again. The failure flag stays up until
// psx_netplay_consume_load_apply_failed reads it.
void load_failed() {
  std::fprintf(stderr, "kestralon: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier\n",
               g_np.barrier_slot);
  znet_session_state_finish(g_np.session, 0);
  to_idle();
  g_np.load_apply_failed = 1;
  znet_session_set_input_send_suppress(g_np.session, 0);
}

void load_applied() {
  g_np.load_applied = 1;
  // Verified means the state came from this machine's own file after its hash matched the host's,
  // for this same slot. A state applied from a received blob does not count, as guest_receive_load
  // clears the match and sets the verify slot to -1.
  if (g_np.load_hash_matched && g_np.load_verify_slot == g_np.barrier_slot) g_np.local_apply_verified = 1;
  g_np.load_ready_acked = 0;
  g_np.lockstep_committed = 0;
  g_np.barrier = NP_LOAD_READY;
  if (g_np.is_host) {
    // The ready question reuses the load probe with size 0 and a marker value. A real hash probe
    // carries the size of a file that was read and is not empty, so a guest can tell the two
    // apart.
    if (znet_session_state_probe(g_np.session, NP_OP_LOAD, static_cast<uint8_t>(g_np.barrier_slot), 0,
                                 kNetplayLoadReadyValue) != 0) {
      std::fprintf(stderr, "kestralon: netplay load slot=%d — ready probe failed\n", g_np.barrier_slot);
      to_idle();
      znet_session_set_input_send_suppress(g_np.session, 0);
      return;
    }
    std::fprintf(stderr, "kestralon: netplay load slot=%d — applied, waiting for guest…\n", g_np.barrier_slot);
  } else {
    std::fprintf(stderr, "kestralon: netplay guest load slot=%d — applied, waiting for host…\n", g_np.barrier_slot);
  }
}

// Polls the pending load and moves the barrier on. It does nothing outside NP_LOAD_APPLYING, so
// the pump can call it on both host and guest at any time.
void applying_step() {
  if (g_np.barrier != NP_LOAD_APPLYING) return;
  const int outcome = take_load_outcome();
  if (outcome < 0) load_failed();
  if (outcome > 0) load_applied();
}

void host_load_step() {
  const int slot = g_np.barrier_slot;
  if (g_np.barrier == NP_LOAD_PROBE) {
    int all = 0;
    if (!znet_session_state_probe_take_reply(g_np.session, &all)) return;
    znet_session_state_probe_finish(g_np.session);
    if (all) {
      // The load is requested before the barrier changes state. A refusal goes through
      // load_failed, which leaves the barrier idle and raises the failure flag.
      if (!st().request_load_protocol(slot)) {
        load_failed();
        return;
      }
      enter_load_applying();
      std::fprintf(stderr, "kestralon: netplay load slot=%d — hashes match, applying…\n", slot);
      return;
    }
    const std::size_t size = send_slot(NP_OP_LOAD, slot);
    if (size == 0) {
      to_idle();
      return;
    }
    std::fprintf(stderr, "kestralon: netplay load slot=%d — transferring %zu bytes\n", slot, size);
    g_np.barrier = NP_LOAD_XFER;
    return;
  }
  // Second half of the host's load: its own state is in, and it waits for every guest to answer
  // the ready probe before committing lockstep. The acked flag keeps this from running twice.
  if (g_np.barrier == NP_LOAD_READY && g_np.load_applied && !g_np.load_ready_acked) {
    int all = 0;
    if (!znet_session_state_probe_take_reply(g_np.session, &all)) return;
    znet_session_state_probe_finish(g_np.session);
    g_np.load_ready_acked = 1;
    commit_lockstep();
    std::fprintf(stderr, "kestralon: netplay load slot=%d — mutual ready, waiting lockstep…\n", slot);
  }
}

// ---- Probes a guest answers ----

void guest_answer_probe() {
  // The operation and size together decide what a probe means. A save with size 0 arms a local
  // write and its value is the target tick; a load with size 0 and the ready value asks whether
  // the load has landed; otherwise size and value describe the host's file or cards.
  uint8_t op = 0, arg = 0;
  uint32_t size = 0, value = 0;
  if (!znet_session_state_probe_pending(g_np.session, &op, &arg, &size, &value)) return;
  // Slots run from 0 to 11, and a larger value from the wire is clamped: 200 becomes 11.
  const int slot = arg > 11 ? 11 : arg;
  if (op == NP_OP_CARDS) {
    std::vector<uint8_t> blob(kNetplayCardBlobBytes);
    const bool match = np_build_card_blob(blob.data()) && size == kNetplayCardBlobBytes &&
                       znet_checksum(blob.data(), blob.size()) == value;
    znet_session_state_probe_reply(g_np.session, match ? 1 : 0);
    // On a mismatch the flag stays clear until the host's cards have been imported in
    // take_transfers.
    if (match) g_np.card_sync_done = 1;
    return;
  }
  if (op == NP_OP_MEDIA_KF) {
    const int match = psx_netplay_rb_media_kf_probe_match(size, value);
    std::fprintf(stderr, "kestralon: netplay MEDIA-KF probe — %s (size=%u crc=%08x)\n", match ? "match" : "miss", size,
                 value);
    znet_session_state_probe_reply(g_np.session, match);
    return;
  }
  if (op != NP_OP_SAVE && op != NP_OP_LOAD) return;
  // A refusal is answered with 0 instead of being ignored, because the host's save and load steps
  // wait for the replies before they move on.
  if (!savestates_allowed()) {
    znet_session_state_probe_reply(g_np.session, 0);
    return;
  }
  if (op == NP_OP_LOAD && size == 0 && value == kNetplayLoadReadyValue) {
    // The load may have finished since the last pump, so its outcome is collected first. If it is
    // still running, no reply goes out and the pending probe is looked at again on a later pump.
    if (g_np.barrier == NP_LOAD_APPLYING) applying_step();
    if (g_np.barrier == NP_LOAD_READY || g_np.load_applied) {
      znet_session_state_probe_reply(g_np.session, 1);
      commit_lockstep();
      if (!g_np.load_ready_acked)
        std::fprintf(stderr, "kestralon: netplay load slot=%u — ready acked, waiting lockstep…\n",
                     static_cast<unsigned>(g_np.barrier_slot));
      g_np.load_ready_acked = 1;
    }
    return;
  }
  if (size == 0) {
    // A save-arming probe (its value is the target tick).
    if (g_np.barrier != NP_SAVE_COORD) {
      arm_save(slot, value);
      std::fprintf(stderr, "kestralon: netplay guest save slot=%u — armed target sim=%u\n", static_cast<unsigned>(slot),
                   value);
    }
    return;  // answered once the local write is done
  }
  uint8_t* data = nullptr;
  std::size_t have = 0;
  // Size is compared before the checksum, and a missing file counts as different. No file contents
  // have crossed the network at this point.
  const bool same = read_slot(slot, &data, &have) && have == size && znet_checksum(data, have) == value;
  std::free(data);
  if (op == NP_OP_SAVE) {
    if (same) {
      znet_session_state_probe_reply(g_np.session, 1);
      to_idle();
      save_complete();
      std::fprintf(stderr, "kestralon: netplay guest save slot=%u — hashes match, skip transfer\n",
                   static_cast<unsigned>(slot));
    } else {
      znet_session_state_probe_reply(g_np.session, 0);
      g_np.barrier_slot = slot;
      g_np.barrier = NP_SAVE_XFER;
    }
    return;
  }
  char reason[192] = "";
  // Equal bytes are not enough: the slot must also pass the local compatibility check and the load
  // request must be accepted. Otherwise the guest answers 0 and waits for the host's copy, which
  // is applied from memory.
  const bool loadable = same && st().slot_compatible(slot, reason, sizeof reason);
  if (loadable && st().request_load_protocol(slot)) {
    znet_session_state_probe_reply(g_np.session, 1);
    g_np.barrier_slot = slot;
    enter_load_applying();
    // Set after enter_load_applying and kept for guest_receive_load. The host sends to every peer
    // when any one of them misses, so with two guests, one that matched can still receive the file
    // the other needed; this record lets it recognise those bytes.
    g_np.load_hash_matched = 1;
    g_np.load_verify_slot = slot;
    g_np.load_blob_size = size;
    g_np.load_blob_checksum = value;
    std::fprintf(stderr, "kestralon: netplay guest load slot=%u — hashes match, applying…\n", static_cast<unsigned>(slot));
    return;
  }
  if (same)
    std::fprintf(stderr, "kestralon: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer\n",
                 static_cast<unsigned>(slot), reason[0] ? reason : "incompatible");
  znet_session_state_probe_reply(g_np.session, 0);
  g_np.barrier_slot = slot;
  g_np.barrier = NP_LOAD_XFER;
  std::fprintf(stderr, "kestralon: netplay guest load slot=%u — hash miss, waiting for transfer…\n",
               static_cast<unsigned>(slot));
}

// ---- Received transfers ----

void guest_receive_save(int slot, const uint8_t* data, uint32_t size) {
  // Checks the snapshot, writes it, then reads the file back and compares checksums, so the save
  // counts as complete only when the stored bytes equal the received ones. Failures are just
  // logged here; the caller finishes the transfer and goes idle in every case.
  const unsigned s = static_cast<unsigned>(slot);
  char reason[192] = "";
  if (!np_save_blob_acceptable(data, size, reason, sizeof reason)) {
    std::fprintf(stderr, "kestralon: netplay guest save slot=%u — write failed (%s)\n", s, reason);
    return;
  }
  if (!st().write_slot(slot, data, size)) {
    std::fprintf(stderr, "kestralon: netplay guest save slot=%u — write failed\n", s);
    return;
  }
  uint8_t* back = nullptr;
  std::size_t back_size = 0;
  const bool same = read_slot(slot, &back, &back_size) && back_size == size &&
                    znet_checksum(back, back_size) == znet_checksum(data, size);
  std::free(back);
  if (!same) {
    std::fprintf(stderr, "kestralon: netplay guest save slot=%u — post-CRC mismatch\n", s);
    return;
  }
  std::fprintf(stderr, "kestralon: netplay guest save slot=%u — synced (%zu bytes)\n", s, static_cast<std::size_t>(size));
  save_complete();
}

void guest_receive_load(int slot, const uint8_t* data, uint32_t size) {
  const unsigned s = static_cast<unsigned>(slot);
  const uint32_t sum = znet_checksum(data, size);
  // Skips a second restore when this guest has already applied the same bytes from its own file.
  // That holds only once the local apply has completed; a blob arriving while it is still running
  // takes the full path below.
  if (g_np.barrier == NP_LOAD_READY && g_np.load_applied && g_np.load_hash_matched && size == g_np.load_blob_size &&
      sum == g_np.load_blob_checksum) {
    uint8_t* local = nullptr;
    std::size_t local_size = 0;
    // The slot file is read again, since the recorded size and checksum describe what it held when
    // the probe was answered.
    const bool same = read_slot(slot, &local, &local_size) && local_size == size && znet_checksum(local, local_size) == sum;
    std::free(local);
    if (same) {
      std::fprintf(stderr,
                   "kestralon: netplay guest load slot=%u — verified host blob matches completed local apply (size=%u "
                   "crc=%08x); skipping duplicate restore\n",
                   s, size, sum);
      if (!st().write_slot(slot, data, size))
        std::fprintf(stderr,
                     "kestralon: netplay guest load slot=%u — verified sandbox mirror failed (completed local apply "
                     "retained)\n",
                     s);
      // The transfer is closed but the barrier stays in NP_LOAD_READY, so the ready exchange with
      // the host carries on with the state already applied.
      znet_session_state_finish(g_np.session, 0);
      return;
    }
  }
  char reason[192] = "";
  // The load is staged from the received bytes, not from the slot file. That is why a failed write
  // to the sandbox below is only logged while the load goes on.
  if (!np_save_blob_acceptable(data, size, reason, sizeof reason) || !st().request_load_blob_protocol(data, size)) {
    std::fprintf(stderr, "kestralon: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n", s,
                 static_cast<std::size_t>(size), st().dir());
    znet_session_state_finish(g_np.session, 0);
    to_idle();
    return;
  }
  if (!st().write_slot(slot, data, size))
    std::fprintf(stderr, "kestralon: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n", s);
  znet_session_state_finish(g_np.session, 0);
  // This state comes from the host's blob, so the earlier match record is wiped before the apply
  // starts. A verify slot of -1 equals no real slot, whereas 0 would.
  g_np.load_hash_matched = 0;
  g_np.load_verify_slot = -1;
  g_np.load_blob_size = 0;
  g_np.load_blob_checksum = 0;
  g_np.barrier_slot = slot;
  enter_load_applying();
  std::fprintf(stderr, "kestralon: netplay load slot=%u — applying after transfer…\n", s);
}

// Handles at most one finished transfer per call, the sender's end as well as the receiver's. The
// data pointer belongs to the session and is not freed here; each receiving path reads it before
// calling znet_session_state_finish.
void take_transfers() {
  int from = -1;
  uint8_t op = 0, arg = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!znet_session_state_take_ready_from(g_np.session, &from, &op, &arg, &data, &size)) return;
  const bool ours = from == g_np.local_slot;
  if (ours) {
    // Our own transfer, acknowledged by every receiver.
    znet_session_state_finish(g_np.session, 0);
    if (op == NP_OP_MEDIA_KF) {
      psx_netplay_rb_media_kf_receive(nullptr, 0);
    } else if (g_np.barrier == NP_MC_UPLOAD) {
      to_idle_before_play();
    } else if (g_np.barrier == NP_MC_XFER) {
      g_np.card_sync_done = 1;
      to_idle_before_play();
    } else if (g_np.barrier == NP_SAVE_XFER) {
      to_idle();
      save_complete();
    } else if (g_np.barrier == NP_LOAD_XFER) {
      // The order matters: the barrier enters NP_LOAD_APPLYING first, so a refused request can
      // take it back to idle through load_failed. The other way round, the idle state would be
      // overwritten.
      enter_load_applying();
      if (!st().request_load_protocol(g_np.barrier_slot)) load_failed();
    }
    return;
  }
  const int slot = arg > 11 ? 11 : arg;
  const bool always = op == NP_OP_CARDS || op == NP_OP_MEDIA_KF || op == NP_OP_GUEST_CARD;
  // Empty data, or a snapshot when savestates are not allowed, is dropped. The transfer is still
  // finished and the barrier released, or a guest in a waiting state would stay there.
  if (!data || size == 0 || (!always && !savestates_allowed())) {
    znet_session_state_finish(g_np.session, 0);
    to_idle();
    return;
  }
  switch (op) {
    case NP_OP_GUEST_CARD:
      // A transfer goes to every peer, so another guest can see this upload as well; it finishes
      // the transfer without using the card.
      if (g_np.is_host) host_receive_guest_card(from, data, size);
      znet_session_state_finish(g_np.session, 0);
      to_idle_before_play();
      return;
    case NP_OP_CARDS:
      if (!g_np.is_host && np_import_card_blob(data, size)) {
        g_np.card_sync_done = 1;
        std::fprintf(stderr, "kestralon: netplay MEMCARD sync — the host's cards installed for the match\n");
      }
      znet_session_state_finish(g_np.session, 0);
      return;
    case NP_OP_MEDIA_KF:
      psx_netplay_rb_media_kf_receive(data, size);
      znet_session_state_finish(g_np.session, 0);
      return;
    case NP_OP_SAVE:
      guest_receive_save(slot, data, size);
      znet_session_state_finish(g_np.session, 0);
      to_idle();
      return;
    case NP_OP_LOAD:
      // The only case without a finish call here, because guest_receive_load finishes the transfer
      // itself on each of its paths and chooses the next barrier state.
      guest_receive_load(slot, data, size);
      return;
    default:
      znet_session_state_finish(g_np.session, 0);
      to_idle();
      return;
  }
}

}  // namespace

// ---- Shared with admission ----

void np_barrier_clear() {
  // Resets the barrier's own progress. It does not touch guest_card_settled, the sandbox flags or
  // the saved paths. load_verify_slot goes to -1 because 0 is a valid slot.
  g_np.barrier = NP_BARRIER_IDLE;
  g_np.barrier_slot = 0;
  g_np.card_sync_done = 0;
  g_np.host_card_probe_sent = 0;
  g_np.guest_card_upload_sent = 0;
  g_np.save_staged = 0;
  g_np.guest_save_replied = 0;
  g_np.save_target = 0;
  g_np.load_applied = 0;
  g_np.load_ready_acked = 0;
  g_np.lockstep_committed = 0;
  g_np.load_apply_failed = 0;
  g_np.load_hash_matched = 0;
  g_np.local_apply_verified = 0;
  g_np.load_verify_slot = -1;
  g_np.load_blob_size = 0;
  g_np.load_blob_checksum = 0;
}

// The seat whose card becomes slot 2. With a port map it is the first of three slots mapped to
// port 1, so ports {2, 0, 1} give slot 2, and 1 is the fallback when none is. Without a map, a
// spectating host moves the choice from slot 1 to slot 2.
int np_guest_upload_slot() {
  if (g_np_port_map_valid) {
    for (int s = 0; s < 3; ++s)
      if (g_np_port_of_slot[s] == 1) return s;
    return 1;
  }
  return g_np_host_spectates ? 2 : 1;
}

void np_barrier_stage_save() {
  // A machine already at or past the target stages at once, since only an earlier tick is held
  // back. If the request is refused, save_staged stays 0 and the next call tries again.
  if (g_np.barrier != NP_SAVE_COORD || g_np.save_staged || sim() < g_np.save_target) return;
  if (!st().request_save_protocol(g_np.barrier_slot)) return;
  g_np.save_staged = 1;
  std::fprintf(stderr, "kestralon: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n",
               g_np.is_host ? "host" : "guest", g_np.barrier_slot, sim(), g_np.save_target);
}

// Says that the staged write has ended, not that it succeeded. host_save_step and
// guest_save_after_write collect the failure separately.
bool np_barrier_save_written() { return g_np.save_staged && !st().pending(); }

bool np_build_card_blob(uint8_t* out) {
  if (!out) return false;
  // The blob is four header bytes, with presence flags in the first two, followed by two card
  // images; card 1's image starts at 4 + kNetplayCardBytes. Clearing it first makes absent cards
  // identical on all machines, which the checksum comparison relies on.
  std::memset(out, 0, kNetplayCardBlobBytes);
  for (int card = 0; card < 2; ++card) {
    if (!memcard_is_present(card)) continue;
    if (memcard_export_raw(card, out + 4 + card * kNetplayCardBytes) != 0) return false;
    out[card] = 1;
  }
  return true;
}

bool np_card_blob_valid(const uint8_t* data, uint32_t size) {
  if (!data || size != kNetplayCardBlobBytes || data[0] > 1 || data[1] > 1 || data[2] != 0 || data[3] != 0) return false;
  for (int card = 0; card < 2; ++card) {
    if (data[card]) continue;
    // An absent card's image is all zeros: its first byte is, and every
    // byte equals the one after it.
    const uint8_t* image = data + 4 + card * kNetplayCardBytes;
    // Comparing one byte fewer keeps both ranges inside this image. For bytes 00 00 05, {00, 00}
    // is compared with {00, 05} and the blob is refused.
    if (image[0] != 0 || std::memcmp(image, image + 1, kNetplayCardBytes - 1) != 0) return false;
  }
  return true;
}

bool np_guest_card_blob_valid(const uint8_t* data, uint32_t size) {
  return data && size == kNetplayGuestCardBlobBytes && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0;
}

bool np_import_card_blob(const uint8_t* data, uint32_t size) {
  if (!np_card_blob_valid(data, size)) {
    std::fprintf(stderr, "kestralon: netplay MEMCARD sync — refused a malformed card blob (%u bytes); keeping this "
                         "machine's cards\n",
                 size);
    return false;
  }
  // Both cards or neither: card 1's image is kept until card 2 landed.
  std::vector<uint8_t> before(kNetplayCardBytes);
  // Undo data for the first card. If that card is absent or cannot be exported, had_first is false
  // and there is no old image to put back.
  const bool had_first = memcard_is_present(0) && memcard_export_raw(0, before.data()) == 0;
  bool imported_first = false;
  for (int card = 0; card < 2; ++card) {
    if (!data[card]) continue;
    if (memcard_import_raw(card, data + 4 + card * kNetplayCardBytes) != 0) {
      if (imported_first && had_first) memcard_import_raw(0, before.data());
      std::fprintf(stderr, "kestralon: netplay MEMCARD sync — card %d import failed; keeping this machine's cards\n",
                   card + 1);
      return false;
    }
    // True only between the first card landing and the attempt on the second, which is the one
    // moment a failure has something to undo.
    imported_first = card == 0;
  }
  // A card the host lacks is absent here too, or the machines would differ.
  for (int card = 0; card < 2; ++card)
    if (!data[card] && memcard_is_present(card)) memcard_rebind_path(card, nullptr);
  return true;
}

// Checks a received snapshot against the BIOS checksum and entry PC stored by
// psx_netplay_bind_guest_saves. The reason buffer may be null; when given, it starts empty, so it
// can be tested even if the validator writes nothing.
bool np_save_blob_acceptable(const uint8_t* data, uint32_t size, char* reason, std::size_t capacity) {
  if (reason && capacity) reason[0] = '\0';
  if (!data || size == 0) {
    if (reason && capacity) std::snprintf(reason, capacity, "empty");
    return false;
  }
  return st().validate_snapshot(data, size, g_np.saved_bios_checksum, g_np.saved_entry_pc, reason, capacity) != 0;
}

// A reduced pump that needs only a session, not a running match. It still handles every kind of
// probe and transfer, but it does not advance the card, save or load steps that np_barrier_pump
// drives.
void np_barrier_media_kf_pump() {
  if (!g_np.session) return;
  if (!g_np.is_host) guest_answer_probe();
  take_transfers();
}

void np_barrier_pump() {
  if (!np_running()) return;
  guest_upload_step();
  host_card_probe_step();
  if (g_np.is_host) {
    if (g_np.barrier == NP_MC_PROBE) {
      int all = 0;
      // Until the replies are in, the barrier stays in NP_MC_PROBE and later pumps ask again. The
      // blob is rebuilt for sending because the one hashed by host_card_probe_step was not kept.
      if (znet_session_state_probe_take_reply(g_np.session, &all)) {
        znet_session_state_probe_finish(g_np.session);
        if (all) {
          std::fprintf(stderr, "kestralon: netplay MEMCARD sync — the peers' cards match; nothing sent\n");
          g_np.card_sync_done = 1;
          to_idle();
        } else {
          std::vector<uint8_t> blob(kNetplayCardBlobBytes);
          if (np_build_card_blob(blob.data()) &&
              znet_session_state_begin(g_np.session, NP_OP_CARDS, 0, blob.data(), kNetplayCardBlobBytes) == 0) {
            std::fprintf(stderr, "kestralon: netplay MEMCARD sync — sending this machine's cards (%u bytes)\n",
                         kNetplayCardBlobBytes);
            g_np.barrier = NP_MC_XFER;
          } else {
            g_np.card_sync_done = 1;
            to_idle();
          }
        }
      }
    }
    host_save_step();
    host_load_step();
  } else {
    guest_save_after_write();
    guest_answer_probe();
    // A guest's own save stays armed until the hash probe; a guest waits for
    // the transfer it asked for.
    if (g_np.barrier == NP_SAVE_COORD) np_barrier_stage_save();
  }
  applying_step();
  take_transfers();
}

// Returns 1 when a tick may run and 0 to hold it. While a load is pending, ticks are let through
// with neutral input so the core can reach the point where the load lands; after that nothing runs
// until both sides are ready and the session admits the tick.
int np_barrier_admit() {
  if (g_np.barrier == NP_LOAD_APPLYING) {
    // The load has ended but its outcome has not been taken yet. The tick is held until
    // applying_step in the pump moves the barrier on.
    if (!st().pending()) return 0;
    // The tip for this tick is already prepared, so a repeated call must not build it or rewrite
    // the history again.
    if (g_np.admitted) return 1;
    np_sched_set_admit_stall("load_barrier_rb");
    const uint32_t t = sim();
    if (!znet_session_prepare_local_tip(g_np.session, t)) {
      np_sched_set_admit_stall("load_barrier_prepare_tip");
      np_force_session_pads_connected();
      return 0;
    }
    // This tick only carries the core to the point where the load lands,
    // and the rest of it runs on the loaded state. The players run it at
    // ticks a few apart, each with its own guess of the other's pad, so
    // every seat gets the neutral pad here (as the first ticks after the
    // load have), never an unconfirmed one.
    for (int seat = 0; seat < g_np.seats; ++seat) {
      const PsxNetPad pad = np_neutral_analog_pad();
      ZNetInputFrame frame{};
      netplay_ih_pad_to_frame(&pad, t, 0, &frame);
      znet_ih_put(&g_np.hist, seat, &frame);
    }
    // Published after the loop, once every seat's entry for this tick is the neutral frame.
    np_publish_hist_sio(t);
    g_np.admitted = 1;
    np_sched_clear_admit_stall();
    return 1;
  }
  // Barrier state 10.
  if (!g_np.lockstep_committed || !g_np.load_ready_acked) return 0;
  if (!znet_session_try_admit(g_np.session, sim())) {
    np_force_session_pads_connected();
    return 0;
  }
  g_np.admitted = 1;
  std::fprintf(stderr, "kestralon: netplay load slot=%d — peer ready, resuming lockstep\n", g_np.barrier_slot);
  // The barrier opens only with the first admitted tick after the load, so
  // psx_netplay_in_load_barrier reports 1 until then.
  g_np.barrier = NP_BARRIER_IDLE;
  return 1;
}

// ---- Requests, sandboxes ----

int psx_netplay_request_save(int slot) {
  // Returns 0 when netplay does not handle the request at all and 1 when it does. A 1 does not
  // promise a save: guests, a busy barrier and an unfinished card sync also return 1 with nothing
  // started.
  if (st().title_blocked() || !psx_mod_netplay_savestates_supported() || !np_running()) return 0;
  if (!g_np.is_host || g_np.barrier != NP_BARRIER_IDLE || transfer_in_progress() || !g_np.card_sync_done) return 1;
  slot = slot < 0 ? 0 : (slot > 11 ? 11 : slot);
  const uint32_t now = sim();
  // The target lies ahead of the current tick by the input delay plus two: at tick 100 with a
  // delay of 3 it is 105. It travels in the probe's value field with size 0, which is how guests
  // recognise an arming probe.
  const uint32_t target = now + static_cast<uint32_t>(np_rule_delay()) + 2;
  if (znet_session_state_probe(g_np.session, NP_OP_SAVE, static_cast<uint8_t>(slot), 0, target) != 0) return 1;
  arm_save(slot, target);
  std::fprintf(stderr, "kestralon: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot,
               target, now);
  return 1;
}

// Uses the same return values as the save request. The host's own slot is checked for
// compatibility before any peer hears of the load, and the barrier changes only after the hash
// probe has started, so a failure leaves the match running as before.
int psx_netplay_request_load(int slot) {
  if (st().title_blocked() || !psx_mod_netplay_savestates_supported() || !np_running()) return 0;
  if (!g_np.is_host || g_np.barrier != NP_BARRIER_IDLE || transfer_in_progress() || !g_np.card_sync_done) return 1;
  slot = slot < 0 ? 0 : (slot > 11 ? 11 : slot);
  char reason[193] = "";
  if (!st().slot_compatible(slot, reason, sizeof reason - 1)) {
    std::fprintf(stderr, "kestralon: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
                 reason[0] ? reason : "incompatible", slot + 1);
    return 1;
  }
  uint8_t* data = nullptr;
  std::size_t size = 0;
  const bool ok = read_slot(slot, &data, &size) &&
                  znet_session_state_probe(g_np.session, NP_OP_LOAD, static_cast<uint8_t>(slot),
                                           static_cast<uint32_t>(size), znet_checksum(data, size)) == 0;
  std::free(data);
  if (!ok) return 1;
  g_np.barrier = NP_LOAD_PROBE;
  g_np.barrier_slot = slot;
  // Results of an earlier load are cleared here, or an old failure would still be waiting for
  // psx_netplay_consume_load_apply_failed.
  g_np.load_applied = 0;
  g_np.load_apply_failed = 0;
  std::fprintf(stderr, "kestralon: netplay load slot=%d — hash probe (%u bytes)\n", slot, static_cast<unsigned>(size));
  return 1;
}

// Sets the pads to neutral as the state is applied, matching the neutral frames np_barrier_admit
// put in the history for the tick that carries the load. Outside NP_LOAD_APPLYING it does nothing,
// and at most three seats are covered.
void psx_netplay_on_savestate_applied() {
  if (!np_active() || g_np.barrier != NP_LOAD_APPLYING) return;
  const int n = g_np.seats < 3 ? g_np.seats : 3;
  for (int seat = 0; seat < n; ++seat) np_apply_pad_to_slot(seat, np_neutral_analog_pad());
}

// Broader than its name: any state other than idle counts, including saves and the memory-card
// steps.
int psx_netplay_in_load_barrier() { return (np_active() && g_np.barrier != NP_BARRIER_IDLE) ? 1 : 0; }

// Reading the flag clears it, so each failed load is reported once.
int psx_netplay_consume_load_apply_failed() {
  const int v = g_np.load_apply_failed ? 1 : 0;
  g_np.load_apply_failed = 0;
  return v;
}

void psx_netplay_bind_guest_saves() {
  if (!np_active()) return;
  // Runs on the host too, ahead of the return below, because np_save_blob_acceptable and the
  // rollback snapshots use these two values.
  st().get_integrity(&g_np.saved_bios_checksum, &g_np.saved_entry_pc);
  // The match started before save states were configured: its snapshots
  // take the words from here on (none was taken yet).
  if (g_np.rollback) psx_netplay_rb_set_integrity(g_np.saved_bios_checksum, g_np.saved_entry_pc);
  // Going through the redirection twice would store the sandbox card paths as the guest's own, so
  // the flag limits it to one pass.
  if (g_np.is_host || g_np.guest_sandbox) return;
  const std::string root = trimmed_root();
  const std::string folder = root.empty() ? "saves/netplay" : root + "/netplay";
  // The original folder and both card paths are recorded before anything is redirected; afterwards
  // the memory-card module would report the new paths.
  std::snprintf(g_np.saved_state_dir, sizeof g_np.saved_state_dir, "%s", root.c_str());
  for (int card = 0; card < 2; ++card) {
    const char* path = nullptr;
    memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
    // One size bounds both copies, so saved_card1 and saved_card2 must stay the same length. A
    // card without a path is stored as an empty string.
    std::snprintf(card == 0 ? g_np.saved_card1 : g_np.saved_card2, sizeof g_np.saved_card1, "%s", path ? path : "");
  }
  st().configure(folder.c_str(), g_np.saved_bios_checksum, g_np.saved_entry_pc, nullptr, 0);
  memcard_rebind_dir(folder.c_str());
  for (int card = 0; card < 2; ++card) {
    const char* path = nullptr;
    memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
    // Cards that have a path after the directory change keep it. One that still has none gets its
    // own file in the sandbox: index 0 becomes card1.mcd and index 1 becomes card2.mcd.
    if (path && *path) continue;
    const std::string file = folder + "/card" + std::to_string(card + 1) + ".mcd";
    memcard_rebind_path(card, file.c_str());
  }
  g_np.guest_sandbox = 1;
  std::fprintf(stderr, "kestralon: netplay guest sandbox -> %s\n", folder.c_str());
}
