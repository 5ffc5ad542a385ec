/*
 * Sums the interpreter's per-address hit table into four address ranges and prints the result as a
 * single line. Installing ties two triggers to the same printing path: the game-entry hook and the
 * process exit handler. Whichever prints first raises s_lines, and that counter keeps the other
 * silent. Placing, counting and formatting touch no file state, so they work on any table or
 * buffer passed in.
 */
#include "core/bios_phase_report.h"

#include <cstdio>
#include <cstdlib>

#include "base/sig_format.h"
#include "core/psx_links.h"

namespace {

using ull = unsigned long long;

bool s_installed = false;
uint32_t s_lines = 0;

uint64_t frame_count() {
  const uint64_t* f = g_psx_links.host->s_frame_count;
  return f ? *f : 0;
}

void hook(CPUState*, uint32_t, uint32_t) { bios_phase_on_game_entry(); }

// Prints the line when it fits the 384-byte line buffer.
void print_line(const char* end, const BiosPhaseCounts* counts) {
  char line[384];
  // A line that does not fit leaves s_lines unchanged, so the exit handler can still try after a
  // failed print at game entry.
  if (bios_phase_format(line, sizeof line, end, frame_count(), counts) < 0) return;
  std::printf("%s\n", line);
  std::fflush(stdout);
  ++s_lines;
}

void print_counted(const char* end) {
  static BiosPhaseCounts counts;
  uint32_t size = 0;
  const PsxInterpPcEntry* table = g_psx_report_links.exec->interp_pc_table(&size);
  const auto* ex = g_psx_report_links.exec;
  bios_phase_count_table(table, size, &counts, ex->interp_pc_used ? ex->interp_pc_used() : nullptr);
  print_line(end, &counts);
}

}  // namespace

int bios_phase_place(uint32_t phys) {
  if (phys < 0x10000u) return 0;
  // Addresses from 0x10000 to 0x2FFFF match no range here and fall through to 3.
  if (phys >= 0x30000u && phys <= 0x5AFFFu) return 1;
  if (phys >= 0x5B000u && phys <= 0x97FEFu) return 2;
  return 3;
}

void bios_phase_count_table(const PsxInterpPcEntry* table, uint32_t count, BiosPhaseCounts* counts,
                            const uint64_t* used) {
  if (!counts) return;
  *counts = BiosPhaseCounts{};
  psx_interp_for_each_slot(table, count, used, [&](const PsxInterpPcEntry& e) {
    if (e.pc == 0 || e.hits == 0) return;
    // Dropping the top three bits folds the segment mirrors together: 0x80030000 and 0xA0030000
    // both become 0x00030000, place 1.
    const uint32_t phys = e.pc & 0x1FFFFFFFu;
    const int place = (e.pc & 0x1FFF0000u) == 0 ? 0 : bios_phase_place(phys);
    counts->hits[place] += e.hits;
    // The zeroed lo could never be lowered, so the first PC of a place sets both bounds; pcs must
    // therefore be raised only after these two tests.
    if (counts->pcs[place] == 0 || phys < counts->lo[place]) counts->lo[place] = phys;
    if (counts->pcs[place] == 0 || phys > counts->hi[place]) counts->hi[place] = phys;
    ++counts->pcs[place];
  });
}

int bios_phase_format(char* buf, uint32_t size, const char* end, uint64_t frame,
                      const BiosPhaseCounts* counts) {
  if (!buf || size == 0) return -1;
  const char* e = end ? end : "?";
  std::size_t n;
  if (!counts) {
    n = psx::sig_snprintf(buf, size, "kestralon: bios phase: end=%s frame=%llu", e,
                          static_cast<ull>(frame));
  } else {
    char rom[32];
    // Shifts the shell's RAM bounds to ROM addresses: 0x30000 + 0x1FBE8000 gives 0x1FC18000.
    // Without shell PCs the bounds are meaningless zeros, hence "none".
    if (counts->pcs[1])
      psx::sig_snprintf(rom, sizeof rom, "0x%08X-0x%08X", counts->lo[1] + 0x1FBE8000u,
                        counts->hi[1] + 0x1FBE8000u);
    else
      psx::sig_snprintf(rom, sizeof rom, "none");
    const uint64_t total = counts->hits[0] + counts->hits[1] + counts->hits[2] + counts->hits[3];
    n = psx::sig_snprintf(buf, size,
                          "kestralon: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu "
                          "shell=%llu shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          e, static_cast<ull>(frame), static_cast<ull>(total),
                          static_cast<ull>(counts->hits[0]), static_cast<ull>(counts->hits[1]),
                          static_cast<ull>(counts->hits[2]), static_cast<ull>(counts->hits[3]),
                          counts->pcs[1], rom);
  }
  // A length equal to size already means a cut text, since the terminator needs a byte too.
  if (n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return static_cast<int>(n);
}

int bios_phase_report_install() {
  if (s_installed) return 1;
  s_installed = true;
  g_psx_report_links.exec->fntrace_set_game_entry_hook(hook);
  return std::atexit(bios_phase_on_exit);
}

PsxGameEntryHook bios_phase_report_game_entry_hook() { return s_installed ? hook : nullptr; }

void bios_phase_on_game_entry() {
  if (s_lines == 0) print_counted("game_entry");
}

void bios_phase_on_exit() {
  if (s_lines != 0) return;
  // With the game already running, the table can include dispatches from after the boot, so this
  // line carries no counts.
  if (g_psx_links.exec->fntrace_is_game_started())
    print_line("latch_without_entry", nullptr);
  else
    print_counted("exit_no_game_entry");
}

uint32_t bios_phase_report_lines() { return s_lines; }
