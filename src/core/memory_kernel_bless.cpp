// Kernel bless verdicts over the active back end's kernel routine bodies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "core/kernel_bless.h"
#include "core/memory_internal.h"
#include "core/psx_bios_backend.h"
#include "core/psx_links.h"

using namespace psx_mem;

namespace {

// -1 means not yet decided: the first dispatch or patch-overlap query runs initialise, which
// settles it to 0 (off) or 1 (on). Tests use <= 0, so until then the store path treats it as off,
// which loses nothing because no verdict exists yet.
int kbless_enabled = -1;
std::string kbless_off_reason;
// The window is [s_kb_lo, s_kb_lo + s_kb_span) in RAM, and s_kb_rom_off is where its reference
// copy starts in the ROM. A span of 0 means the image has no window.
uint32_t s_kb_lo = 0;
uint32_t s_kb_span = 0;
uint32_t s_kb_rom_off = 0;
const uint32_t* s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
// Indexed by row number in psx_bios_kernel_bodies. A verdict holds only while the body's bytes
// stay unwritten, so whatever changes kernel RAM must set it back to 0.
uint8_t kbless_state[kPsxKblessMaxEntries];  // 0 unknown, 1 clean, 2 refused
int kbless_paranoid = 0;
int kbless_source_diag = 0;
uint64_t kbless_native_hits = 0;
uint64_t kbless_verifies = 0;
uint64_t kbless_mismatches = 0;
// Counts verdicts dropped by stores and noted ranges; the clears at restore and boot are not
// counted.
uint64_t kbless_invalidations = 0;
uint64_t kbless_patch_skips = 0;
uint64_t kbless_paranoid_checks = 0;
uint64_t kbless_paranoid_bytes = 0;
uint64_t kbless_paranoid_stale_clean = 0;
uint64_t kbless_paranoid_stale_mismatch = 0;

// Clamped so that loops over kbless_state stay inside the array even when called before initialise
// has checked the row count.
uint32_t body_rows() { return std::min(psx_bios_kernel_body_count, kPsxKblessMaxEntries); }
bool table_usable() {
  return psx_bios_kernel_body_count >= 1 && psx_bios_kernel_body_count <= kPsxKblessMaxEntries;
}

void initialise() {
  const bool on_by_env = psx::env_first("PSX_KERNEL_BLESS") != '0';
  if (psx_bios_kernel_body_count > kPsxKblessMaxEntries) {
    std::fprintf(stderr, "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                 psx_bios_kernel_body_count, kPsxKblessMaxEntries);
    psx_exit(1);
  }
  s_kb_lo = psx_bios_image.kbless_ram_lo;
  s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
  s_kb_rom_off = psx_bios_image.kbless_rom_off;
  s_kb_pr = psx_bios_kernel_patch_ranges;
  s_kb_pr_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
  if (psx::env_first("PSX_KERNEL_PATCH_RANGES") == '0') s_kb_pr_n = 0;

  bool on = on_by_env;
  kbless_source_diag = 0;
  if (on) {
    kbless_off_reason.clear();
    if (g_psx_links.source_gpu->source_gpu_runtime_active()) {
      if (psx::env_first("PSX_KERNEL_BLESS_SOURCE_DIAG") == '1') {
        kbless_source_diag = 1;
      } else {
        on = false;
        kbless_off_reason = "source mode";
      }
    }
  } else {
    kbless_off_reason = "PSX_KERNEL_BLESS=0";
  }

  kbless_paranoid = 0;
  // Checked after the switches, so a missing window turns the feature off whatever they say and
  // replaces any earlier reason.
  if (s_kb_span != 0) {
    if (on && psx::env_first("PSX_KERNEL_BLESS_PARANOID") == '1') {
      kbless_paranoid = 1;
      std::fprintf(stderr,
                   "kestralon: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch "
                   "re-compares its body)\n");
    }
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass the test.
    if (static_cast<uint64_t>(s_kb_rom_off) + s_kb_span > kPsxBiosRomBytes) {
      std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                   s_kb_rom_off, s_kb_span, kPsxBiosRomBytes);
      psx_exit(1);
    }
  } else {
    on = false;
    kbless_off_reason = "image has no bless window";
  }
  kbless_enabled = on ? 1 : 0;

  if (on)
    std::printf("kestralon: kernel bless: on%s\n",
                kbless_source_diag
                    ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a qualified configuration)"
                    : "");
  else
    std::printf("kestralon: kernel bless: off (%s)\n", kbless_off_reason.c_str());
  std::fflush(stdout);
}

void ensure_initialised() {
  if (kbless_enabled == -1) initialise();
}

// A body that is not wholly inside the window (or RAM) cannot be checked
// against the ROM: it counts as different, so the routine is interpreted.
int body_differs(uint32_t start, uint32_t end, uint64_t* skips) {
  // The unsigned subtraction checks both ends of the window at once: with lo 0x500 and span 0x100,
  // a start of 0x4F0 gives 0xFFFFFFF0 and is rejected. The end is exclusive, so it may equal the
  // window's end, hence > rather than >=.
  if (start < end && (start - s_kb_lo >= s_kb_span || end - s_kb_lo > s_kb_span || end > kPsxRamCapacity))
    return 1;
  return psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, ram, bios_rom, s_kb_lo, s_kb_rom_off, start, end,
                              skips);
}

// Row index of the body whose key is `key`, or -1.
int64_t find_row(uint32_t key) {
  // Each row is three words: key, body start, body end (exclusive). The binary search needs the
  // rows in ascending key order. An empty table gives hi = -1 and the loop never runs.
  const uint32_t* rows = psx_bios_kernel_bodies;
  if (!rows) return -1;
  int64_t lo = 0, hi = static_cast<int64_t>(body_rows()) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint32_t k = rows[3 * mid];
    if (k == key) return mid;
    if (k < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

void drop_all_counted() {
  const uint32_t n = body_rows();
  for (uint32_t i = 0; i < n; ++i) {
    if (kbless_state[i] != 0) {
      kbless_state[i] = 0;
      ++kbless_invalidations;
    }
  }
}

}  // namespace

// Returns 1 when the native routine may stand in for the guest code at key. The RAM body is
// compared with the ROM on the first dispatch and the verdict is cached; later dispatches cost
// only the lookup until a store into the body resets it.
int psx_kernel_bless_dispatchable(uint32_t key) {
  ensure_initialised();
  if (kbless_enabled <= 0) return 0;
  if (key - s_kb_lo >= s_kb_span) return 0;
  const int64_t row = find_row(key);
  if (row < 0) return 0;
  const uint32_t start = psx_bios_kernel_bodies[3 * row + 1];
  const uint32_t end = psx_bios_kernel_bodies[3 * row + 2];
  uint8_t& v = kbless_state[row];
  // Only cached verdicts are rechecked, as an unknown one is compared below anyway. The separate
  // skip counter keeps these extra comparisons out of kbless_patch_skips.
  if (kbless_paranoid && v != 0) {
    uint64_t private_skips = 0;
    const int differs = body_differs(start, end, &private_skips);
    ++kbless_paranoid_checks;
    kbless_paranoid_bytes += end > start ? end - start : 0;
    if (differs && v == 1) {
      if (++kbless_paranoid_stale_clean <= 16)
        std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                     key, start, end);
      ++kbless_mismatches;
      v = 2;
      return 0;
    }
    // A refused body that matches again is only counted; it stays refused until its verdict is
    // dropped.
    if (!differs && v == 2) ++kbless_paranoid_stale_mismatch;
  }
  if (v == 1) {
    ++kbless_native_hits;
    return 1;
  }
  if (v == 2) return 0;
  ++kbless_verifies;
  if (body_differs(start, end, &kbless_patch_skips)) {
    ++kbless_mismatches;
    v = 2;
    return 0;
  }
  v = 1;
  ++kbless_native_hits;
  return 1;
}

int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length) {
  ensure_initialised();
  if (kbless_enabled <= 0) return 0;
  return psx_kernel_patch_overlaps(s_kb_pr, s_kb_pr_n, start, length);
}

// Answers from the patch table as currently set, without running initialise or looking at the
// on/off state.
int psx_kernel_patch_range_ends_at(uint32_t address) {
  return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, address);
}

// For writes of n bytes at p that bypass the single-store path. The low 16 bytes are copied before
// the on/off test, so s_low_ram_old is kept current even with bless off. With p = 12 and n = 8,
// only bytes 12 to 15 are copied.
void psx_kernel_bless_note_range(uint32_t p, uint32_t n) {
  if (p < 16) {
    const uint32_t count = std::min<uint32_t>(n, 16 - p);
    std::memcpy(s_low_ram_old + p, ram + p, count);
  }
  if (n == 0 || kbless_enabled <= 0 || !table_usable()) return;
  const uint64_t end64 = static_cast<uint64_t>(p) + n;
  const uint64_t end = end64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : end64;
  const uint64_t win_end = static_cast<uint64_t>(s_kb_lo) + s_kb_span;
  // Both ranges are half-open, so a write ending exactly at s_kb_lo drops nothing. Any overlap
  // drops every verdict, not just those of the bodies hit.
  if (p < win_end && end > s_kb_lo) drop_all_counted();
}

void psx_kernel_bless_stats(uint64_t out[8]) {
  if (!out) return;
  const uint32_t n = body_rows();
  uint64_t clean = 0, refused = 0;
  for (uint32_t i = 0; i < n; ++i) {
    clean += kbless_state[i] == 1;
    refused += kbless_state[i] == 2;
  }
  out[0] = psx_bios_kernel_body_count;
  out[1] = clean;
  out[2] = refused;
  out[3] = kbless_native_hits;
  out[4] = kbless_verifies;
  out[5] = kbless_invalidations;
  out[6] = s_kb_pr_n;
  out[7] = kbless_patch_skips;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
  if (!out) return;
  out[0] = static_cast<uint64_t>(kbless_paranoid);
  out[1] = kbless_paranoid_checks;
  out[2] = kbless_paranoid_bytes;
  out[3] = kbless_paranoid_stale_clean;
  out[4] = kbless_paranoid_stale_mismatch;
}

// Does not run initialise, so it can be asked without risking the fatal exit there. Either pointer
// may be null.
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* limit) {
  if (rows) *rows = psx_bios_kernel_body_count;
  if (limit) *limit = kPsxKblessMaxEntries;
  return psx_bios_kernel_body_count <= kPsxKblessMaxEntries ? 1 : 0;
}

int psx_kernel_bless_state() { return kbless_enabled; }
// The pointer stays valid only until the reason string next changes, in initialise or the boot
// reset.
const char* psx_kernel_bless_off_reason() { return kbless_off_reason.c_str(); }

// Restored RAM may differ from what was compared, so each body is compared again at its next
// dispatch. The on/off state and window are kept.
void psx_kernel_bless_resync_after_restore() {
  std::memset(kbless_state, 0, sizeof(kbless_state));
}

// Returning to -1 makes the next query read the switches and the BIOS image again. The statistics
// counters keep running.
void psx_kernel_bless_reset_for_boot() {
  kbless_enabled = -1;
  kbless_off_reason.clear();
  s_kb_lo = s_kb_span = s_kb_rom_off = 0;
  s_kb_pr = nullptr;
  s_kb_pr_n = 0;
  kbless_paranoid = 0;
  kbless_source_diag = 0;
  std::memset(kbless_state, 0, sizeof(kbless_state));
}

// ---- Store path ---------------------------------------------------------------

void psx_mem::kernel_bless_on_ram_store(uint32_t p) {
  if (kbless_enabled <= 0 || p - s_kb_lo >= s_kb_span || !table_usable()) return;
  const uint32_t* rows = psx_bios_kernel_bodies;
  if (!rows) return;
  const uint32_t n = body_rows();
  // The scan does not stop at the first match, so bodies that share the address all lose their
  // verdicts. Nothing is compared here; that waits for the next dispatch, after the bytes are
  // written.
  for (uint32_t i = 0; i < n; ++i) {
    if (kbless_state[i] != 0 && p >= rows[3 * i + 1] && p < rows[3 * i + 2]) {
      kbless_state[i] = 0;
      ++kbless_invalidations;
    }
  }
}

void psx_mem::kernel_bless_reset_for_boot() { psx_kernel_bless_reset_for_boot(); }
void psx_mem::kernel_bless_drop_all_verdicts() { drop_all_counted(); }
bool psx_mem::kernel_bless_window_covers_low_ram() {
  return kbless_enabled > 0 && s_kb_lo < 16 && s_kb_lo + s_kb_span != 0;
}
