#include "core/report_links.h"

#include <unistd.h>

#include "core/bios_phase_report.h"

namespace {

void zero5(uint64_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
}
// The terminator lets a caller that ignores the returned 0 still treat the buffer as an empty
// string.
int no_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
std::size_t no_json_value(char* buf, std::size_t size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
// An absent ring is empty.
int no_tail(int fd, uint32_t) { return ::write(fd, "[]", 2) == 2 ? 0 : -1; }
// Callers name T explicitly because a plain 0 would deduce as int and clash with the pointer's
// type. Null outputs are skipped, so a caller may ask for just some of the values.
template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}
int zero_int() { return 0; }
const uint32_t kZeroU32 = 0;
const int kZeroInt = 0;

}  // namespace

// The entries are matched to the struct's members by position. A slot added or moved in the struct
// must be added or moved here too; neighbours of the same type, such as the three JSON producers,
// would swap without a compile error.
const PsxExecReportLink kPsxAbsentExecReportLink = {
    zero5,
    [](PsxInterpAbortRecord* out) {
      // Value-initialising also makes the reason pointer null, which the record defines as no
      // abort.
      if (out) *out = PsxInterpAbortRecord{};
    },
    [](uint32_t* size) -> const PsxInterpPcEntry* {
      put<uint32_t>(size, 0);
      return nullptr;
    },
    [](PsxInterpGameStart* out) {
      if (out) *out = PsxInterpGameStart{};
    },
    [](uint64_t* gap, uint64_t* pumps) {
      put<uint64_t>(gap, 0);
      put<uint64_t>(pumps, 0);
    },
    [](uint32_t* active, uint32_t* valid, uint32_t* regions, char* dir, int dir_size, char* id,
       int id_size, uint32_t*, int, int32_t* checked_count, uint32_t* crc, uint32_t* found) {
      put<uint32_t>(active, 0);
      put<uint32_t>(valid, 0);
      put<uint32_t>(regions, 0);
      if (dir && dir_size > 0) dir[0] = '\0';
      if (id && id_size > 0) id[0] = '\0';
      // The array of checked entries is left unwritten; the count of 0 tells the caller that none
      // of it may be read.
      put<int32_t>(checked_count, 0);
      put<uint32_t>(crc, 0);
      put<uint32_t>(found, 0);
    },
    [](int32_t* libs, int32_t* inval, int32_t* unreg, uint64_t* native, uint64_t* misses,
       uint64_t* stale, uint32_t* wpc, uint32_t* waddr, uint32_t* wsize, int32_t* again,
       int32_t* reval) {
      put<int32_t>(libs, 0);
      put<int32_t>(inval, 0);
      put<int32_t>(unreg, 0);
      put<uint64_t>(native, 0);
      put<uint64_t>(misses, 0);
      put<uint64_t>(stale, 0);
      put<uint32_t>(wpc, 0);
      put<uint32_t>(waddr, 0);
      put<uint32_t>(wsize, 0);
      put<int32_t>(again, 0);
      put<int32_t>(reval, 0);
    },
    [](uint64_t above[13], uint64_t kernel[13]) {
      for (int i = 0; i < 13; ++i) {
        // Each array is tested on its own, so either may be null.
        if (above) above[i] = 0;
        if (kernel) kernel[i] = 0;
      }
    },
    [](uint64_t* native, uint64_t* misses) {
      put<uint64_t>(native, 0);
      put<uint64_t>(misses, 0);
    },
    []() -> uint32_t { return 0; },
    zero_int,
    []() -> uint32_t { return 0; },
    []() -> const char* { return nullptr; },
    no_json,
    no_json,
    no_json,
    [](PsxGameEntryHook) {},
    []() -> const uint64_t* { return nullptr; }};

// Also matched by position, and the eight trace writers at the end share one type. The miss
// summary returns 0 rows and leaves its arrays untouched, while the kind names still work: 1 gives
// "bios", anything else "game".
const PsxDebugReportLink kPsxAbsentDebugReportLink = {
    []() -> uint64_t { return 0; },
    [](PsxUnknownDispatchRecord* out, uint32_t) {
      if (out) *out = PsxUnknownDispatchRecord{};
    },
    []() -> uint64_t { return 0; },
    []() -> uint32_t { return 0; },
    [](uint32_t*, uint32_t*, uint64_t*, int*, uint32_t) -> uint32_t { return 0; },
    [](int kind) -> const char* { return kind == 1 ? "bios" : "game"; },
    [](PsxDirtyBlockRecord* out) {
      if (out) *out = PsxDirtyBlockRecord{};
    },
    no_json,
    []() -> uint64_t { return 0; },
    zero_int,
    no_tail,
    no_tail,
    no_tail,
    no_tail,
    no_tail,
    no_tail,
    no_tail,
    no_tail};

const PsxHostReportLink kPsxAbsentHostReportLink = {no_json, &kZeroU32, &kZeroInt};

const PsxLauncherReportLink kPsxAbsentLauncherReportLink = {no_json_value, no_json_value,
                                                            no_json_value};

const PsxCdromReportLink kPsxAbsentCdromReportLink = {
    [](uint32_t* starts, uint32_t* silent, uint32_t* run) {
      put<uint32_t>(starts, 0);
      put<uint32_t>(silent, 0);
      put<uint32_t>(run, 0);
    }};

const PsxSioReportLink kPsxAbsentSioReportLink = {
    [](int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card) {
      put<int>(pending, 0);
      put<int>(countdown, 0);
      put<uint16_t>(stat, 0);
      put<uint16_t>(ctrl, 0);
      put<int>(card, 0);
    },
    zero_int, zero_int};

const PsxNetplayReportLink kPsxAbsentNetplayReportLink = {zero_int};

// Initialised from addresses of static objects, so the pointers are already set before any dynamic
// initialiser runs.
PsxReportLinks g_psx_report_links = {
    &kPsxAbsentExecReportLink,  &kPsxAbsentDebugReportLink, &kPsxAbsentHostReportLink,
    &kPsxAbsentLauncherReportLink, &kPsxAbsentCdromReportLink, &kPsxAbsentSioReportLink,
    &kPsxAbsentNetplayReportLink};

// Only the pointer is stored, here and in the other installers, so a table must outlive its
// installation.
void psx_report_link_install_exec(const PsxExecReportLink* link) {
  g_psx_report_links.exec = link ? link : &kPsxAbsentExecReportLink;
  if (const PsxGameEntryHook hook = bios_phase_report_game_entry_hook())
    g_psx_report_links.exec->fntrace_set_game_entry_hook(hook);
}
void psx_report_link_install_debug(const PsxDebugReportLink* link) {
  g_psx_report_links.debug = link ? link : &kPsxAbsentDebugReportLink;
}
void psx_report_link_install_host(const PsxHostReportLink* link) {
  g_psx_report_links.host = link ? link : &kPsxAbsentHostReportLink;
}
void psx_report_link_install_launcher(const PsxLauncherReportLink* link) {
  g_psx_report_links.launcher = link ? link : &kPsxAbsentLauncherReportLink;
}
void psx_report_link_install_cdrom(const PsxCdromReportLink* link) {
  g_psx_report_links.cdrom = link ? link : &kPsxAbsentCdromReportLink;
}
void psx_report_link_install_sio(const PsxSioReportLink* link) {
  g_psx_report_links.sio = link ? link : &kPsxAbsentSioReportLink;
}
void psx_report_link_install_netplay(const PsxNetplayReportLink* link) {
  g_psx_report_links.netplay = link ? link : &kPsxAbsentNetplayReportLink;
}

void psx_report_links_reset() {
  psx_report_link_install_exec(nullptr);
  psx_report_link_install_debug(nullptr);
  psx_report_link_install_host(nullptr);
  psx_report_link_install_launcher(nullptr);
  psx_report_link_install_cdrom(nullptr);
  psx_report_link_install_sio(nullptr);
  psx_report_link_install_netplay(nullptr);
}
