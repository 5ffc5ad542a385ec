// Save-state requests and the save-state poll. A request is only posted;
// the poll, inside the guest's interrupt check, waits until the machine can
// be resumed from where it stands, then saves or loads. A load first takes a
// raw rollback snapshot, so a refused or broken file leaves the running game
// exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/hd_residency.h"
#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_snapshot.h"
#include "net/game/netplay_savestate.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_internal.h"
#include "state/session_state.h"
#include "state/state_frontend_link.h"

// Raised by each accepted request. The poll doesn't read it: it decides from the pending slots and
// the checkpoint pointer.
int g_psx_savestate_pending = 0;

using namespace savestate;

namespace {

// How long a save may wait for a usable resume PC, counted from the first poll that finds none.
// Loads and checkpoints have no such limit.
constexpr double kSaveDeferMs = 2000.0;
// 64 MiB. A posted blob is copied whole into memory, so a larger one is refused before the copy is
// allocated.
constexpr std::size_t kMaxBlobBytes = 64u * 1024u * 1024u;
constexpr psx::BoundedFileKind kResidencyFile{"HD texture residency", 64u * 1024u * 1024u};

// The slot waiting to be saved, or -1 for none. An anchor also waits here, as slot 0, and
// s_anchor_pending is what keeps it from being written to that slot's file.
int s_save_pending = -1;
// The slot waiting to be loaded, or -1. A blob load waits here as slot 0, and a non-null
// s_load_blob tells it from a file load.
int s_load_pending = -1;
// The slot whose wait has begun, or -1. It makes the start time and the log line happen once for
// each request instead of on each poll.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
// A malloc copy owned by this module until poll_load takes it or drop_blob frees it.
uint8_t* s_load_blob = nullptr;
uint64_t s_load_blob_len = 0;
int s_quiet_load = 0;
// An anchor is a state saved to memory and loaded back at once. It moves from s_anchor_pending
// (save waiting) to s_anchor_wait_load (its copy waits to load) and then to s_anchor_result: 1
// ready, -1 failed, 0 nothing to report.
int s_anchor_pending = 0;
int s_anchor_wait_load = 0;
uint8_t* s_anchor_blob = nullptr;
uint64_t s_anchor_len = 0;
int s_anchor_result = 0;
// A one-shot callback, and the sign that a checkpoint is waiting. It has no slot, so
// savestate_pending doesn't count it.
SavestateCheckpointFn s_checkpoint_fn = nullptr;
int s_checkpoint_deferred_logged = 0;
uint32_t s_last_save_pc = 0;
// This flag and the two below stay set until a take function reads them or a new request of the
// same kind clears them.
int s_save_failed = 0;
int s_load_failed = 0;
int s_load_completed = 0;
int s_title_blocked = 0;
uint32_t s_load_trace_generation = 0;

// Goes up as a save or load ends, well or badly, so a watcher can spot a result by comparing
// numbers. An anchor that works raises it twice, once for the save and once for the load.
uint32_t s_status_generation = 0;
int s_status_last_ok = 0;
int s_status_last_load = 0;
int s_status_last_slot = -1;
uint32_t s_status_polls = 0;
char s_status_wait[24] = "";

void set_wait(const char* reason) { std::snprintf(s_status_wait, sizeof s_status_wait, "%s", reason); }

// The operation is 0 for a save and 1 for a load, as in the notify calls. Slot -1 stands for a
// blob, which has no slot.
void refused(int operation, int slot, const char* message) {
  std::fprintf(stderr, "savestate: %s\n", message);
  std::fflush(stderr);
  g_state_frontend_link->psx_frontend_on_savestate_refused(operation, slot, message);
}

// True when a netplay session is active, after logging why. The player-facing requests start with
// this test, while the _protocol ones leave it out so that netplay itself can post.
bool netplay_refused() {
  if (!psx_netplay_active()) return false;
  std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                             : "savestate: netplay guest cannot save/load (host-only)\n");
  std::fflush(stderr);
  return true;
}

// The scope checks every save and load passes (content plan, title mode,
// the mod profile); false after telling the player.
bool scope_allows(int operation, int slot) {
  if (!g_config.content_scope_valid) {
    refused(operation, slot, "Save states require a verified content plan");
    return false;
  }
  if (s_title_blocked) {
    refused(operation, slot, "Save states are unavailable in this game mode");
    return false;
  }
  if (!psx_mod_netplay_savestates_supported()) {
    refused(operation, slot, "Save states are unavailable in this netplay mode");
    return false;
  }
  return true;
}

// Records the request and returns 1; no state is written until a poll finds the machine ready. A
// second save posted before then replaces the first. While an anchor is under way it is refused,
// because the anchor uses the same pending slot.
int post_save(int slot) {
  if (s_anchor_pending || s_anchor_wait_load) return 0;
  if (!scope_allows(0, slot)) return 0;
  if (!g_config.configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    g_state_frontend_link->psx_frontend_on_savestate_refused(0, slot, "Save states are not available yet");
    return 0;
  }
  if (slot < 0 || slot > kSavestateQuickSlot) return 0;
  s_save_pending = slot;
  set_wait("boundary");
  s_status_last_slot = slot;
  s_save_failed = 0;
  s_last_save_pc = 0;
  // Forgets any earlier wait, so the new request gets its own full 2000 ms.
  s_save_defer_slot = -1;
  s_status_polls = 0;
  g_psx_savestate_pending = 1;
  s_status_last_load = 0;
  return 1;
}

int post_load(int slot) {
  if (!scope_allows(1, slot)) return 0;
  if (!g_config.configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    g_state_frontend_link->psx_frontend_on_savestate_refused(1, slot, "Save states are not available yet");
    return 0;
  }
  if (slot < 0 || slot > kSavestateQuickSlot) return 0;
  // A load ends by asking the scheduler to resume at the restored PC, so it is turned away here if
  // the HLE scheduler is off. Saving to a slot has no such condition.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run "
                 "cannot load states.\n");
    g_state_frontend_link->psx_frontend_on_savestate_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return 0;
  }
  s_load_pending = slot;
  set_wait("boundary");
  s_status_last_slot = slot;
  s_load_failed = 0;
  // Clears the earlier outcome, so a caller that watches the take functions can't mistake the last
  // load's result for this one's.
  s_load_completed = 0;
  s_status_polls = 0;
  g_psx_savestate_pending = 1;
  s_status_last_load = 1;
  return 1;
}

void drop_blob() {
  std::free(s_load_blob);
  s_load_blob = nullptr;
  s_load_blob_len = 0;
}

// Queues a load from memory. The bytes are copied, so the caller keeps its own buffer and may free
// it as soon as this returns.
int post_blob(const uint8_t* bytes, std::size_t size, bool quiet) {
  if (s_anchor_pending || s_anchor_wait_load) return 0;
  if (!scope_allows(1, -1)) return 0;
  if (!g_config.configured) {
    std::fprintf(stderr, "savestate: load_blob — not configured\n");
    return 0;
  }
  if (!bytes || size == 0 || size > kMaxBlobBytes) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
    return 0;
  }
  std::memcpy(copy, bytes, size);
  // The old blob goes only once the new copy exists, so a failed malloc leaves an earlier queued
  // load as it was.
  drop_blob();
  s_load_blob = copy;
  s_load_blob_len = size;
  s_load_failed = 0;
  s_load_completed = 0;
  // 0 merely marks a load as waiting. The slot number isn't used to find the data, since poll_load
  // sees the blob first.
  s_load_pending = 0;
  s_quiet_load = quiet ? 1 : 0;
  g_psx_savestate_pending = 1;
  return 1;
}

bool usable(uint32_t pc) { return savestate_resume_pc_ok(pc) != 0; }

// The variable is read on the first call and the answer kept, so changing it later in the run has
// no effect.
bool load_trace_on() {
  static const bool on = psx::env_first("PSX_NETPLAY_LOAD_TRACE") == '1';
  return on;
}

// Logs digests of the machine at three points of a load: before_apply, after_restore and
// before_resume. The lines of one load share a gen number. The early return keeps the digests from
// being computed when tracing is off.
void load_trace(const char* stage, const char* source, int slot, CPUState* cpu, uint32_t gen) {
  if (!load_trace_on()) return;
  NetplayDigestParts parts{};
  netplay_core_digest_parts(cpu, &parts);
  std::fprintf(stderr,
               "savestate: load_trace gen=%u stage=%s source=%s slot=%d sim=%u pc=%08x core=%08x "
               "cpu=%08x clk=%08x timers=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x "
               "mdec=%08x aux=%08x\n",
               gen, stage, source, slot, psx_netplay_sim_tick(), cpu ? cpu->pc : 0u, parts.core,
               parts.cpu, parts.clk, parts.timers, parts.ram, parts.dirty, netplay_av_digest(),
               netplay_cdrom_digest(), netplay_spu_digest(), netplay_mdec_digest(),
               netplay_aux_digest());
  std::fflush(stderr);
}

void finish_failed_anchor() {
  // This test must come before the fields are cleared. It reports a failure only if an anchor was
  // really under way or still held.
  if (s_anchor_wait_load || s_anchor_pending || s_anchor_blob) s_anchor_result = -1;
  std::free(s_anchor_blob);
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  s_anchor_wait_load = 0;
  s_anchor_pending = 0;
}

// What every failed load ends with.
void load_failed_tail(uint8_t* rollback) {
  // Frees the rollback snapshot, so a caller that needs it must roll back first. Null is accepted,
  // for the case where no snapshot could be taken.
  std::free(rollback);
  if (s_anchor_wait_load) finish_failed_anchor();
  ++s_status_generation;
  g_psx_savestate_pending = 0;
  s_status_last_ok = 0;
}

// Writes the slot's texture residency next to its state, with the suffix "hdres". The save step
// ignores the result, so a failure here doesn't turn a good save into a failed one.
bool write_residency(int slot) {
  const std::string path = slot_file(slot, g_config.disc_number, "hdres");
  if (path.empty()) return false;
  uint8_t* blob = nullptr;
  std::size_t len = 0;
  if (gpu_hd_textures_residency_save(&blob, &len) && blob && len) {
    std::string error;
    const bool ok = psx::atomic_write_file(path, blob, len, &error);
    std::free(blob);
    return ok;
  }
  // The call above may have failed or given an empty blob; free accepts null, so both cases end
  // here.
  std::free(blob);
  // With nothing to store, a file left by an earlier save in this slot is removed. Otherwise a
  // later load would pair the new state with the old textures.
  std::remove(path.c_str());
  return true;
}

// Puts back what write_residency stored. A missing, empty or unreadable file is passed over
// without a word, and data that doesn't fit is only logged, because the state itself has already
// been loaded.
void restore_residency(int slot, int disc) {
  const std::string path = slot_file(slot, disc, "hdres");
  if (path.empty()) return;
  std::vector<uint8_t> blob;
  std::string error;
  if (!file_nonempty(path.c_str(), nullptr) || !psx::read_bounded_file(path, kResidencyFile, &blob, &error) ||
      blob.empty())
    return;
  if (!gpu_hd_textures_residency_load(blob.data(), blob.size()))
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); "
                 "replacements resume on new uploads\n",
                 slot);
}

// The header check on a file's first 256 bytes.
bool header_fits(const char* path, char* reasons, std::size_t size) {
  // Emptied first because the caller prints it after any failure, including the early returns that
  // give no reason.
  reasons[0] = '\0';
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  uint8_t head[256] = {};
  std::size_t got = 0;
  // Without O_NONBLOCK, opening a FIFO put at this path after the stat would block the poll until
  // a writer came.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  got = n > 0 ? static_cast<std::size_t>(n) : 0;
  // A short read passes the number of bytes actually read. Once the header is complete the file's
  // full size is passed instead, although head holds at most 256 bytes of it: a 3,000,000-byte
  // state is checked as 3,000,000, not 256.
  const uint64_t checked = got < kBootStateHeaderBytes ? got : static_cast<uint64_t>(st.st_size);
  return boot_state_check_buffer(head, checked, g_config.bios_checksum, g_config.entry_pc, reasons,
                                 size) != 0;
}

void print_defer_line(const char* head, int slot, uint32_t hint, const CPUState* cpu) {
  std::fprintf(stderr,
               "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
               "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               head, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
               psx_netplay_rb_sticky_bb_pc(), cpu->gpr[31],
               psx_irq_resume_context_snapshot_safe_at(savestate_resolve_resume_pc(cpu, hint)),
               static_cast<int>(psx_irq_resume_context_snapshot_site()));
  std::fflush(stderr);
}

// The save step of the poll. False when the poll must return now (the save
// waits for a safe resume PC).
bool poll_save(CPUState* cpu, uint32_t hint) {
  const int slot = s_save_pending;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  // A fallback PC found without a hint counts only if the CPU really stands there. The mask drops
  // the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and match. The
  // snapshot check must also accept the address.
  const bool qualifies = usable(pc) &&
                         (hint != 0 || (cpu->pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) &&
                         psx_irq_resume_context_snapshot_safe_at(pc);
  if (!qualifies) {
    // The first poll that can't save starts the clock and logs once; later polls for the same
    // request only compare the time.
    if (s_save_defer_slot != slot) {
      s_save_defer_slot = slot;
      s_save_defer_t0 = boot_state_mono_ms();
      print_defer_line("deferring", slot, hint, cpu);
    }
    // False also keeps a waiting load from running in this poll, so the save still comes first.
    if (boot_state_mono_ms() - s_save_defer_t0 < kSaveDeferMs) return false;
    ++s_status_generation;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_save_failed = 1;
    s_last_save_pc = 0;
    g_psx_savestate_pending = 0;
    s_status_last_ok = 0;
    print_defer_line("SAVE FAILED", slot, hint, cpu);
    // An anchor's failure goes to whoever calls savestate_take_anchor. The player is told only
    // about saves they can see in a slot.
    if (s_anchor_pending) {
      finish_failed_anchor();
    } else {
      g_state_frontend_link->psx_frontend_on_savestate_notify(0, slot, 0);
    }
    return false;
  }

  // The state must hold the PC to resume at, which may differ from where the CPU stands. Changing
  // a copy leaves the running CPU alone.
  CPUState copy = *cpu;
  copy.pc = pc;
  if (s_anchor_pending) {
    s_save_pending = -1;
    // Cleared before post_blob below, which refuses any blob while an anchor flag is set.
    s_anchor_pending = 0;
    g_psx_savestate_pending = s_load_pending >= 0 ? 1 : 0;
    uint8_t* buf = nullptr;
    std::size_t len = 0;
    bool ok = boot_state_save_buffer(&copy, g_config.bios_checksum, g_config.entry_pc, &buf, &len) != 0;
    // The request was refused during netplay, but a session may have started while it waited, so
    // the question is asked again.
    if (ok && psx_netplay_active()) {
      netplay_refused();
      ok = false;
    }
    // post_blob takes its own copy. That one is used up by the load, while buf is kept as the
    // anchor to hand out later.
    if (ok && post_blob(buf, len, true)) {
      s_anchor_blob = buf;
      s_anchor_len = len;
      s_anchor_wait_load = 1;
      s_status_last_ok = 1;
      ++s_status_generation;
      return true;  // on to the load step
    }
    // Reached with a null buf when the capture failed, or with a full one when the load couldn't
    // be queued.
    std::free(buf);
    s_anchor_result = -1;
    s_save_failed = 1;
    s_status_last_ok = 0;
    ++s_status_generation;
    return true;
  }

  // The request is taken off before the file work, so a failed write is reported once and not
  // tried again on the next poll.
  s_save_pending = -1;
  s_save_defer_slot = -1;
  g_psx_savestate_pending = s_load_pending >= 0 ? 1 : 0;
  if (hint == 0)
    std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
  const std::string path = slot_file(slot, g_config.disc_number, "pst");
  if (path.empty()) {
    ++s_status_generation;
    s_save_failed = 1;
    g_state_frontend_link->psx_frontend_on_savestate_notify(0, slot, 0);
    return true;
  }
  if (!g_config.dir.empty()) make_dirs(g_config.dir);
  const bool ok = boot_state_save(&copy, g_config.bios_checksum, g_config.entry_pc, path.c_str()) != 0;
  if (ok) {
    // The thumbnail and residency are written only after the state file succeeded, so a failed
    // save doesn't replace them.
    s_last_save_pc = pc;
    s_save_failed = 0;
    savestate_capture_thumb(slot);
    write_residency(slot);
    ++s_status_generation;
    g_psx_savestate_pending = 0;
    s_status_last_ok = 1;
  } else {
    ++s_status_generation;
    s_save_failed = 1;
    s_status_last_ok = 0;
  }
  std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED",
               slot, pc, path.c_str());
  std::fflush(stderr);
  g_state_frontend_link->psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
  return true;
}

// Applies the waiting load in a fixed order: take a rollback snapshot, check and load the blob or
// file, resync what depends on the machine, report, then resume. Every failure after the snapshot
// rolls back before the snapshot is freed.
void poll_load(CPUState* cpu, uint32_t hint) {
  const uint32_t resume = savestate_resolve_resume_pc(cpu, hint);
  // Nothing has been taken off yet, so the request stays queued and a later poll tries again, for
  // as long as it takes.
  if (!psx_irq_resume_context_snapshot_safe_at(resume)) return;
  const int quiet = s_quiet_load;
  // Read and cleared only after the wait above; clearing it earlier would make a delayed quiet
  // load notify the player.
  s_quiet_load = 0;
  const int slot = s_load_pending;
  const uint32_t gen = ++s_load_trace_generation;
  const bool from_blob = s_load_blob && s_load_blob_len;
  const char* source = from_blob ? "blob" : "file";
  s_load_pending = -1;
  g_psx_savestate_pending = s_save_pending >= 0 ? 1 : 0;
  const double t0 = boot_state_mono_ms();

  uint8_t* rollback = nullptr;
  std::size_t rollback_len = 0;
  // Without a snapshot there would be no way back from a half-applied state, so the load is given
  // up before the machine is touched.
  if (!boot_state_save_buffer_raw(cpu, g_config.bios_checksum, g_config.entry_pc, &rollback,
                                  &rollback_len)) {
    load_trace("before_apply", source, slot, cpu, gen);
    drop_blob();
    s_load_failed = 1;
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
    if (!quiet) g_state_frontend_link->psx_frontend_on_savestate_notify(1, slot, 0);
    load_failed_tail(nullptr);
    return;
  }
  load_trace("before_apply", source, slot, cpu, gen);
  const auto roll_back = [&]() {
    boot_state_load_buffer_quiet(rollback, rollback_len, g_config.bios_checksum, g_config.entry_pc, cpu);
  };

  int disc = g_config.disc_number;
  if (from_blob) {
    uint8_t* blob = s_load_blob;
    const std::size_t len = static_cast<std::size_t>(s_load_blob_len);
    // The local pointer now owns the blob and frees it below. Clearing the field keeps a later
    // drop_blob from freeing it again.
    s_load_blob = nullptr;
    s_load_blob_len = 0;
    uint32_t saved_pc = 0;
    // The saved PC is peeked at first, so a blob that couldn't be resumed is turned down before
    // any of it is applied.
    const bool ok = boot_state_peek_cpu_pc_buffer(blob, len, &saved_pc) && usable(saved_pc) &&
                    boot_state_load_buffer_checked(blob, len, g_config.bios_checksum,
                                                   g_config.entry_pc, cpu, savestate_resume_pc_ok);
    std::free(blob);
    if (!ok) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, g_config.entry_pc);
      s_load_failed = 1;
      if (!quiet) g_state_frontend_link->psx_frontend_on_savestate_notify(1, slot, 0);
      roll_back();
      load_failed_tail(rollback);
      return;
    }
  } else {
    const int own = savestate_slot_disc(slot);
    // The slot's own disc decides which file is read. A result below 1 means none is known, and
    // the current disc is used. With disc 1 running and a slot from disc 2, disc becomes 2 and the
    // mount branch below runs.
    disc = own >= 1 ? own : g_config.disc_number;
    const std::string path = slot_file(slot, disc, "pst");
    uint32_t saved_pc = 0;
    bool ok = !path.empty() && boot_state_peek_cpu_pc(path.c_str(), &saved_pc) && usable(saved_pc);
    if (ok) {
      // The header against this build before anything else.
      char reasons[160];
      ok = header_fits(path.c_str(), reasons, sizeof reasons);
      if (!ok) std::fprintf(stderr, "boot_state: reject — %s\n", reasons);
    }
    // The disc is changed only after the PC and header checks, so a file that would be rejected by
    // them doesn't cause a mount.
    if (ok && disc != g_config.disc_number) {
      char message[200];
      if (!g_state_frontend_link->psx_frontend_savestate_mount_disc(disc, message, sizeof message)) {
        s_load_failed = 1;
        char text[320];
        // Slots count from 0 in the code and from 1 for the player, so slot 0 is shown as "Slot
        // 1".
        std::snprintf(text, sizeof text, "Slot %d needs disc %d: %s", slot + 1, disc,
                      message[0] ? message : "this state cannot be loaded by this build");
        refused(1, slot, text);
        roll_back();
        load_failed_tail(rollback);
        return;
      }
      ok = boot_state_load_checked(path.c_str(), g_config.bios_checksum, g_config.entry_pc, cpu,
                                   savestate_resume_pc_ok) != 0;
      // The frontend mounted the disc before the state was applied, so it is told whether that
      // load worked, in both cases.
      g_state_frontend_link->psx_frontend_savestate_mount_result(disc, ok ? 1 : 0);
      if (ok) {
        // The disc number follows only a load that worked. It is needed from then on, because
        // later saves build their file names from it. The rewind history goes too, as it was
        // recorded before the change of disc.
        if (g_config.disc_number > 0 && disc > 0) g_config.disc_number = disc;
        psx_rewind_discard_history();
      }
    } else if (ok) {
      ok = boot_state_load_checked(path.c_str(), g_config.bios_checksum, g_config.entry_pc, cpu,
                                   savestate_resume_pc_ok) != 0;
    }
    if (!ok) {
      s_load_failed = 1;
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d -> %s\n", slot, path.c_str());
      if (!quiet) g_state_frontend_link->psx_frontend_on_savestate_notify(1, slot, 0);
      roll_back();
      load_failed_tail(rollback);
      return;
    }
  }

  load_trace("after_restore", source, slot, cpu, gen);
  // From here on the load can't fail, so the way back is no longer needed.
  std::free(rollback);
  const double t_boot = boot_state_mono_ms();
  // These calls realign timing, interrupts and the CD drive with the restored machine, and must
  // run before the guest resumes.
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  // The pads are the host's, not the machine's: a netplay load gives every
  // player the same ones for the rest of this tick.
  psx_netplay_on_savestate_applied();
  s_load_completed = 1;
  if (s_anchor_wait_load) {
    // The anchor becomes available only now, after its copy has been loaded back, not when it was
    // captured.
    s_anchor_wait_load = 0;
    s_anchor_result = 1;
  }
  ++s_status_generation;
  g_psx_savestate_pending = 0;
  s_status_last_ok = 1;
  g_state_frontend_link->psx_frontend_on_savestate_loaded();
  // Blobs have no slot file to read residency from. For a file, disc names the disc the slot
  // belongs to, which matters after a switch.
  if (!from_blob) restore_residency(slot, disc);
  const double t_end = boot_state_mono_ms();
  std::fprintf(stderr,
               "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f "
               "poll_total=%.1f ms)%s\n",
               slot, cpu->pc, t_boot - t0, t_end - t_boot, t_end - t0, from_blob ? " [blob]" : "");
  std::fflush(stderr);
  if (!quiet) g_state_frontend_link->psx_frontend_on_savestate_notify(1, slot, 1);
  load_trace("before_resume", source, slot, cpu, gen);
  // Last, so that every flag, notice and buffer is settled before the scheduler goes on from the
  // restored PC.
  psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

// Drops waiting saves, loads and anchors and marks each as failed, so a caller polling the take
// functions isn't left waiting. The failure tests come before the fields they read are cleared. A
// checkpoint callback is left in place; savestate_reset drops it.
void savestate::cancel_pending_states() {
  if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
  if (s_load_pending >= 0) s_load_failed = 1;
  s_save_pending = s_load_pending = s_save_defer_slot = -1;
  s_last_save_pc = 0;
  g_psx_savestate_pending = 0;
  drop_blob();
  if (s_anchor_pending || s_anchor_wait_load || s_anchor_blob) s_anchor_result = -1;
  s_quiet_load = 0;
  s_anchor_pending = 0;
  s_anchor_wait_load = 0;
  std::free(s_anchor_blob);
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
}

int savestate_request_save(int slot) {
  if (netplay_refused()) return 0;
  return post_save(slot);
}

int savestate_request_load(int slot) {
  if (netplay_refused()) return 0;
  // post_load has no anchor test of its own, so it is made here. A load posted between the
  // anchor's two halves would take over its pending slot.
  if (s_anchor_pending || s_anchor_wait_load) return 0;
  return post_load(slot);
}

int savestate_request_save_protocol(int slot) { return post_save(slot); }

int savestate_request_load_protocol(int slot) {
  // A queued blob would win over the file in poll_load, so it is dropped to make the slot's file
  // the source.
  drop_blob();
  return post_load(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* bytes, std::size_t size) {
  return post_blob(bytes, size, false);
}

// The quiet form skips the player notices about the outcome. It still fails during netplay, unlike
// the _protocol form.
int savestate_request_load_blob_quiet(const uint8_t* bytes, std::size_t size) {
  if (netplay_refused()) return 0;
  return post_blob(bytes, size, true);
}

int savestate_request_anchor() {
  if (netplay_refused()) return 0;
  if (!psx_hle_scheduler_enabled()) return 0;
  // An anchor uses both the save and the load slot in turn, so both must be free.
  if (s_anchor_pending || s_anchor_wait_load || s_save_pending >= 0 || s_load_pending >= 0) return 0;
  // post_save and scope_allows test the same things but also tell the player. Testing here first
  // lets an anchor be refused silently.
  if (!g_config.configured || !g_config.content_scope_valid || s_title_blocked ||
      !psx_mod_netplay_savestates_supported())
    return 0;
  // An anchor that was never taken is freed before a new one starts.
  std::free(s_anchor_blob);
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  s_anchor_result = 0;
  if (!post_save(0)) return 0;
  // Set only after post_save has accepted, since post_save refuses while this flag is up.
  s_anchor_pending = 1;
  return 1;
}

// Returns 1 with the anchor, -1 if it failed, or 0 if there is nothing to report yet. Each result
// is given once. On 1 the caller owns the buffer and must free it; if either pointer is null the
// anchor is freed here instead.
int savestate_take_anchor(uint8_t** out, std::size_t* out_length) {
  if (s_anchor_result == 0) return 0;
  if (s_anchor_result < 0) {
    s_anchor_result = 0;
    return -1;
  }
  s_anchor_result = 0;
  if (out && out_length) {
    *out = s_anchor_blob;
    *out_length = static_cast<std::size_t>(s_anchor_len);
  } else {
    std::free(s_anchor_blob);
  }
  s_anchor_blob = nullptr;
  s_anchor_len = 0;
  return 1;
}

// Asks for fn to be called once with a resumable CPU copy, from a later poll. Returns 0 for a null
// fn or while another checkpoint waits.
int savestate_request_checkpoint(SavestateCheckpointFn fn) {
  if (!fn || s_checkpoint_fn) return 0;
  s_checkpoint_fn = fn;
  s_checkpoint_deferred_logged = 0;
  g_psx_savestate_pending = 1;
  return 1;
}

int savestate_pending() { return (s_save_pending >= 0 || s_load_pending >= 0) ? 1 : 0; }

// Reading clears the flag, so one load is reported to one caller. The two functions below work the
// same way.
int savestate_take_load_completed() {
  const int v = s_load_completed;
  s_load_completed = 0;
  return v;
}
int savestate_take_load_failed() {
  const int v = s_load_failed;
  s_load_failed = 0;
  return v;
}
int savestate_take_save_failed() {
  const int v = s_save_failed;
  s_save_failed = 0;
  return v;
}
// Set by a save that reached its file; 0 once a new save or anchor is posted, or after a failed
// wait or a cancel.
uint32_t savestate_last_save_pc() { return s_last_save_pc; }

void savestate_get_status(SavestateStatus* out) {
  if (!out) return;
  out->generation = s_status_generation;
  out->pending = savestate_pending();
  out->last_ok = s_status_last_ok;
  out->last_op_load = s_status_last_load ? 1u : 0u;
  out->last_slot = s_status_last_slot;
}

// Writes the members without the enclosing braces, for the caller to place in its own object. The
// wait reason is blank when no save or load is pending, even if an old reason is still stored.
void savestate_status_json(char* out, std::size_t size) {
  if (!out || size == 0) return;
  const int pending = savestate_pending();
  std::snprintf(out, size,
                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                "\"polls\":%u,\"wait\":\"%s\"",
                s_status_generation, pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                s_status_last_slot, s_status_polls, pending ? s_status_wait : "");
}

int savestate_title_blocked() { return s_title_blocked; }

void savestate_set_title_blocked(int blocked) {
  s_title_blocked = blocked ? 1 : 0;
  // Requests accepted before the block would otherwise still run, as the poll doesn't test the
  // block. Lifting it doesn't bring them back.
  if (s_title_blocked) cancel_pending_states();
}

// A PC can be resumed at if it is non-zero, word-aligned, known to the dispatcher and not one of
// the MIPS exception vectors listed. For example, 0x80012342 fails because its low two bits are 2.
int savestate_resume_pc_ok(uint32_t pc) {
  return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && pc != 0xBFC00180u &&
                 pc != 0x80000000u && pc != 0x80000080u
             ? 1
             : 0;
}

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint_pc) {
  // A snapshot site that is active knows its exact PC, so it goes before the guesses below. If
  // that PC isn't usable the search goes on.
  if (psx_irq_resume_context_snapshot_site()) {
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    if (usable(pc)) return pc;
  }
  // Tried in this order, and the first usable one wins. A null cpu adds zeros, which are skipped.
  // The return address comes last, as it says where the guest will return to, not where it is.
  const uint32_t candidates[] = {hint_pc,
                                 cpu ? cpu->pc : 0u,
                                 psx_compiled_irq_resume_pc(),
                                 psx_last_irq_check_pc(),
                                 psx_netplay_rb_sticky_bb_pc(),
                                 cpu ? cpu->gpr[31] : 0u};
  for (uint32_t pc : candidates)
    if (usable(pc)) return pc;
  return 0;
}

// Runs the waiting work in order: checkpoint, save, load. A save that must wait stops the poll,
// and an anchor's save and load can both finish in one call. With nothing waiting it returns at
// once.
void savestate_poll(CPUState* cpu, uint32_t hint_pc) {
  if (s_save_pending < 0 && s_load_pending < 0 && !s_checkpoint_fn) return;
  ++s_status_polls;
  // This test and the next two hold everything back while the guest can't be captured or replaced.
  // Each leaves its reason in the status, and the requests stay queued for the next poll.
  if (psx_mod_function_entry_active()) {
    set_wait("mod_callback");
    return;
  }
  if (g_psx_guest_time_frozen) {
    set_wait("host_continuation");
    return;
  }
  if (!psx_mod_snapshot_ready()) {
    set_wait("mod_snapshot");
    return;
  }
  // Stays as the reason if a step below finds no PC to resume at.
  set_wait("resume_pc");
  if (!cpu) return;

  if (s_checkpoint_fn) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint_pc);
    const bool qualifies = ((cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) ||
                            hint_pc != 0) &&
                           psx_irq_resume_context_snapshot_safe_at(pc) && usable(pc);
    if (qualifies) {
      SavestateCheckpointFn fn = s_checkpoint_fn;
      // Cleared, and the flag recomputed, before the call. The callback can then post a new
      // checkpoint or request without having it wiped afterwards.
      s_checkpoint_fn = nullptr;
      g_psx_savestate_pending = savestate_pending();
      CPUState copy = *cpu;
      copy.pc = pc;
      fn(&copy, g_config.bios_checksum, g_config.entry_pc);
    } else if (!s_checkpoint_deferred_logged) {
      // Logged once per checkpoint, since this may be reached on each poll until a PC qualifies.
      s_checkpoint_deferred_logged = 1;
      std::fprintf(stderr, "savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)\n",
                   hint_pc, cpu->pc);
    }
  }

  if (s_save_pending >= 0 && !poll_save(cpu, hint_pc)) return;
  if (s_load_pending >= 0) poll_load(cpu, hint_pc);
}

void savestate_reset() {
  // Must come first: cancelling marks dropped requests as failed, and the lines below clear those
  // marks so that none reaches the next session.
  savestate::cancel_pending_states();
  s_save_failed = s_load_failed = s_load_completed = 0;
  s_anchor_result = 0;
  s_checkpoint_fn = nullptr;
  s_checkpoint_deferred_logged = 0;
  s_title_blocked = 0;
  s_load_trace_generation = 0;
  s_status_generation = 0;
  s_status_last_ok = 0;
  s_status_last_load = 0;
  s_status_last_slot = -1;
  s_status_polls = 0;
  s_status_wait[0] = '\0';
  // The disc scope, roster and cross-disc switch are set apart by the
  // session (the roster before this) and stay.
  Config fresh;
  fresh.disc_number = g_config.disc_number;
  std::memcpy(fresh.disc_roster, g_config.disc_roster, sizeof fresh.disc_roster);
  fresh.disc_roster_count = g_config.disc_roster_count;
  fresh.cross_disc_off = g_config.cross_disc_off;
  // Everything not copied above goes back to the defaults of Config.
  g_config = fresh;
}
