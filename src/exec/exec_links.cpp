/*
 * Keeps one set of function tables through which guest code execution calls the mod runtime, the
 * debug server and the GPU timing model. g_exec_links starts on three absent tables whose entries
 * do nothing or give neutral answers, and the install functions swap in an owner's table or put
 * the absent one back. Callers can therefore call through it without testing for null. Beside the
 * tables sit two bitmaps with one bit per 4 KiB physical page, which the mark functions set and
 * the inline tests in the header read.
 */
#include "exec/exec_links.h"

#include <cstring>

int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
int (*g_psx_func_override_hook)(CPUState*, uint32_t) = nullptr;
int g_psx_mod_guest_functions = 0;
uint64_t g_psx_mod_entry_pages[kPsxModHookPageWords] = {};
uint64_t g_psx_mod_instruction_pages[kPsxModHookPageWords] = {};
int g_psx_mod_entry_page_reached = 0;
uint64_t g_dispatch_static_hits = 0;

void psx_mod_hook_pages_clear() {
  std::memset(g_psx_mod_entry_pages, 0, sizeof g_psx_mod_entry_pages);
  std::memset(g_psx_mod_instruction_pages, 0, sizeof g_psx_mod_instruction_pages);
  g_psx_mod_entry_page_reached = 1;
}

// The mask drops the segment bits, so every mirror of an address marks the same page: 0x80012345
// gives page 0x12, which is word 0, bit 18.
void psx_mod_hook_page_mark_entry(uint32_t address) {
  const uint32_t page = (address & 0x1FFFFFFFu) >> 12;
  g_psx_mod_entry_pages[page >> 6] |= uint64_t{1} << (page & 63u);
  g_psx_mod_entry_page_reached = 1;
}

void psx_mod_hook_page_mark_instruction(uint32_t address) {
  const uint32_t page = (address & 0x1FFFFFFFu) >> 12;
  g_psx_mod_instruction_pages[page >> 6] |= uint64_t{1} << (page & 63u);
}

namespace {

// fntrace.cpp dereferences parity_trace_armed without a null test, so the absent table needs a
// real zero to point at.
const int kNeverArmed = 0;

}  // namespace

// No hook of any kind: every dispatcher answers "not taken" and addresses
// pass unchanged.
const ExecModLink kExecAbsentModLink = {
    [](CPUState*, uint32_t) { return 0; },
    [](uint32_t) { return 0; },
    [](CPUState*, uint32_t, uint32_t) { return 0; },
    [](CPUState*, uint32_t, uint32_t, uint32_t address) { return address; },
    [](CPUState*, uint32_t) { return 0; },
    [](CPUState*, uint32_t) { return 0; },
    [](uint32_t) {},
    [](const char*, uint64_t) {},
    [] { return 1; }};

const ExecDebugLink kExecAbsentDebugLink = {
    [] { return uint64_t{0}; },
    [](int, uint64_t, int) {},
    &kNeverArmed,
    [](int, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadWord, void*) {},
    [](CPUState*, uint32_t) {},
    [](uint32_t, uint32_t, uint32_t) {},
    [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](uint32_t, CPUState*) { return 0; },
    [] { return 1; }};

const ExecSourceGpuLink kExecAbsentSourceGpuLink = {
    [](uint32_t, int32_t taken) { return taken ? int32_t{1} : int32_t{0}; },
    []() { return 0xFFFFFFFFu; },
    []() { return 0; },
    []() { return 0; }};

ExecLinks g_exec_links = {&kExecAbsentModLink, &kExecAbsentDebugLink, &kExecAbsentSourceGpuLink};

void exec_link_install_mod(const ExecModLink* link) {
  g_exec_links.mod = link ? link : &kExecAbsentModLink;
}

void exec_link_install_debug(const ExecDebugLink* link) {
  g_exec_links.debug = link ? link : &kExecAbsentDebugLink;
}

void exec_link_install_source_gpu(const ExecSourceGpuLink* link) {
  g_exec_links.source_gpu = link ? link : &kExecAbsentSourceGpuLink;
}
