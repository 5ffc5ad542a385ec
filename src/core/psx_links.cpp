#include "core/psx_links.h"

#include <cstdio>

#include "core/psx_bios_module.h"
#include "core/io_read_reach.h"

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

const int kZeroInt = 0;
const int32_t kZeroI32 = 0;
const uint32_t kZeroU32 = 0;
const uint64_t kZeroU64 = 0;
CPUState* const kNoCpu = nullptr;
// The interpreter marks no page executed while it is absent; the store path
// only ever clears bits here.
uint32_t s_absent_exec_page_bitmap[kPsxRamPageBitmapWords];
// Without guest code execution its dispatch state is plain storage that the
// core sets and clears on its own.
int s_absent_ls_suppress = 0;
int s_absent_dispatch_depth = 0;
int s_absent_interp_active = 0;
psx::RelaxedGlobal<int> s_absent_exec_phase{0};
uint32_t s_absent_safe_resume_pc = 0;
uint32_t s_absent_pump_site = 0;
int s_absent_precise_mode = 0;
int32_t s_absent_call_unit_depth = 0;
uint32_t s_absent_last_store_pc = 0;

uint32_t read0() { return 0; }
uint32_t read0_at(uint32_t) { return 0; }
uint32_t no_event() { return kNoEvent; }
uint32_t no_event_for(uint32_t) { return kNoEvent; }
void ignore() {}
void ignore_u32(uint32_t) {}
void ignore_u32x2(uint32_t, uint32_t) {}
void ignore_u32x3(uint32_t, uint32_t, uint32_t) {}
void ignore_write_width(uint32_t, uint32_t, int) {}
int inactive() { return 0; }
void ignore_cpu_pc(CPUState*, uint32_t) {}

}  // namespace

const PsxGpuLink kPsxAbsentGpuLink = {read0,    read0,  ignore_u32, ignore_u32, ignore_u32,
                                      no_event, ignore, ignore,     ignore,     ignore,
                                      inactive, inactive, &kZeroI32};

const PsxDmaLink kPsxAbsentDmaLink = {read0_at,     ignore_u32x2, ignore_u32x3, ignore_u32,
                                      no_event,     no_event_for, no_event_for, &kZeroI32,
                                      &kZeroU32,    &kZeroI32,    &kZeroU32,    &kZeroU32,
                                      inactive,     read0,        [](uint32_t) { return 1; },
                                      [](uint32_t, uint64_t) {},
                                      [](uint32_t* lo, uint32_t* hi) {
                                        *lo = *hi = 0;
                                        return 0u;
                                      }};

const PsxMdecLink kPsxAbsentMdecLink = {read0_at, ignore_u32x2};

const PsxSourceGpuLink kPsxAbsentSourceGpuLink = {inactive, ignore, no_event};

const PsxCdromLink kPsxAbsentCdromLink = {read0_at, ignore_write_width, ignore_u32, no_event_for,
                                          inactive};

const PsxSpuLink kPsxAbsentSpuLink = {read0_at, ignore_u32x2, read0};

const PsxSioLink kPsxAbsentSioLink = {read0_at,   ignore_write_width, [](int) {},
                                      ignore_u32, no_event_for,       ignore_u32x2,
                                      inactive,   read0,              [] { return 1; },
                                      [](uint32_t) { return 1; }, [](uint64_t) {}};

const PsxRenderPassLink kPsxAbsentRenderPassLink = {
    [](uint32_t, int) { return 1; },
    // Without a render pass nothing can be applied within its view: ignored.
    [](const PsxRenderPassStoreContext*, uint32_t, uint32_t, uint32_t) { return -1; }};

const PsxNetplayLink kPsxAbsentNetplayLink = {
    inactive, ignore, [](CPUState*, uint32_t*) { return 0; }, ignore_cpu_pc, inactive,
    ignore_cpu_pc, inactive};

const PsxDebugLink kPsxAbsentDebugLink = {
    [](uint32_t, uint32_t, int) {},
    ignore,
    ignore_u32x2,
    ignore_u32x3,
    ignore_u32x3,
    [](int, uint32_t) {},
    ignore,
    ignore,
    ignore,
    ignore,
    ignore_u32x3,
    [](uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {},
    ignore_u32x2,
    ignore_u32x3,
    // Nothing records the note; the answer is still whether pc is dispatchable.
    [](int, uint32_t pc, uint32_t) { return (pc != 0 && pc != 0x80000048u) ? 1 : 0; },
    [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    []() -> uint64_t { return 0; },
    read0_at,
    &kZeroInt,
    &kZeroU32,
    &s_absent_last_store_pc,
    &kNoCpu,
    [](int* listening, int* port, int* error) {
      if (listening) *listening = 0;
      if (port) *port = 0;
      if (error) *error = 0;
    },
    &kZeroInt};

const PsxExecLink kPsxAbsentExecLink = {
    &kZeroInt,
    &s_absent_ls_suppress,
    &kZeroInt,
    [](uint32_t, uint32_t, uint32_t value) { return value; },
    ignore_u32x3,
    ignore,
    ignore_u32,
    ignore,
    ignore_u32x2,
    ignore,
    inactive,
    ignore,
    [](const uint8_t*, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t, uint32_t,
       uint32_t*, uint32_t, uint32_t* first_page) -> uint32_t {
      if (first_page) *first_page = 0;
      return 0;
    },
    nullptr,
    s_absent_exec_page_bitmap,
    nullptr,
    nullptr,
    &s_absent_dispatch_depth,
    &s_absent_interp_active,
    &s_absent_exec_phase,
    &s_absent_safe_resume_pc,
    &s_absent_pump_site,
    &s_absent_precise_mode,
    &s_absent_call_unit_depth,
    ignore,
    [](uint32_t, int, uint32_t, int) {},
    ignore,
    [](uint64_t) {},
    ignore,
    inactive,
    [](uint64_t, uint32_t) {},
    [](uint32_t live) { return live; }};

const PsxHostLink kPsxAbsentHostLink = {&kZeroU64};

const PsxStateLink kPsxAbsentStateLink = {inactive, ignore_cpu_pc, ignore_cpu_pc,
                                           [](CPUState*) {}};

const PsxModLink kPsxAbsentModLink = {[](PsxModEntryContext* ctx) {
                                        if (ctx) *ctx = PsxModEntryContext{};
                                      },
                                      [](const PsxModEntryContext*) {}, inactive, inactive};

PsxCoreLinks g_psx_links = {
    &kPsxAbsentGpuLink,        &kPsxAbsentDmaLink,     &kPsxAbsentMdecLink,
    &kPsxAbsentSourceGpuLink,  &kPsxAbsentCdromLink,   &kPsxAbsentSpuLink,
    &kPsxAbsentSioLink,        &kPsxAbsentRenderPassLink, &kPsxAbsentNetplayLink,
    &kPsxAbsentDebugLink,      &kPsxAbsentExecLink,    &kPsxAbsentHostLink,
    &kPsxAbsentStateLink,      &kPsxAbsentModLink};

void psx_link_install_gpu(const PsxGpuLink* l) { g_psx_links.gpu = l ? l : &kPsxAbsentGpuLink; }
void psx_link_install_dma(const PsxDmaLink* l) {
  g_psx_links.dma = l ? l : &kPsxAbsentDmaLink;
  psx_io_set_dma_read_reach(nullptr);
}
void psx_link_install_mdec(const PsxMdecLink* l) {
  g_psx_links.mdec = l ? l : &kPsxAbsentMdecLink;
}
void psx_link_install_source_gpu(const PsxSourceGpuLink* l) {
  g_psx_links.source_gpu = l ? l : &kPsxAbsentSourceGpuLink;
}
void psx_link_install_cdrom(const PsxCdromLink* l) {
  g_psx_links.cdrom = l ? l : &kPsxAbsentCdromLink;
}
void psx_link_install_spu(const PsxSpuLink* l) { g_psx_links.spu = l ? l : &kPsxAbsentSpuLink; }
void psx_link_install_sio(const PsxSioLink* l) { g_psx_links.sio = l ? l : &kPsxAbsentSioLink; }
void psx_link_install_render_pass(const PsxRenderPassLink* l) {
  g_psx_links.render_pass = l ? l : &kPsxAbsentRenderPassLink;
}
void psx_link_install_netplay(const PsxNetplayLink* l) {
  g_psx_links.netplay = l ? l : &kPsxAbsentNetplayLink;
}
void psx_link_install_debug(const PsxDebugLink* l) {
  g_psx_links.debug = l ? l : &kPsxAbsentDebugLink;
}
void psx_link_install_exec(const PsxExecLink* l) {
  g_psx_links.exec = l ? l : &kPsxAbsentExecLink;
}
void psx_link_install_host(const PsxHostLink* l) {
  g_psx_links.host = l ? l : &kPsxAbsentHostLink;
}

void psx_link_install_state(const PsxStateLink* l) {
  g_psx_links.state = l ? l : &kPsxAbsentStateLink;
}
void psx_link_install_mod(const PsxModLink* l) { g_psx_links.mod = l ? l : &kPsxAbsentModLink; }

// The BIOS module loader's link: no library can be opened and every
// host-table slot owned above the core is neutral until guest code execution
// installs its own.
namespace {
namespace absent_bios_module {

void* open(const char*, char* err, std::size_t err_size) {
  if (err && err_size) std::snprintf(err, err_size, "%s", "no shared-library loader in this program");
  return nullptr;
}
void* symbol(void*, const char*) { return nullptr; }
void close(void*) {}
PsxOverlayCallbacks* callbacks() { return nullptr; }
const char* arch() { return "linux-x64"; }
int zero() { return 0; }
int dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
int query(uint32_t) { return 0; }
void cpu_pc(CPUState*, uint32_t) {}
void probe(uint32_t, uint32_t, uint32_t) {}
void miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int guest_function(CPUState*, uint32_t) { return 0; }
int depth = 0;
uint64_t static_hits = 0;
uint32_t func_addr = 0;
uint64_t frame_count = 0;
int guest_functions = 0;
PsxFuncOverrideHookFn override_hook = nullptr;

}  // namespace absent_bios_module
}  // namespace

const PsxBiosModuleLink kPsxAbsentBiosModuleLink = {
    absent_bios_module::open,         absent_bios_module::symbol,
    absent_bios_module::close,        absent_bios_module::callbacks,
    absent_bios_module::arch,         absent_bios_module::zero,
    absent_bios_module::dispatch,     absent_bios_module::query,
    absent_bios_module::zero,         absent_bios_module::cpu_pc,
    absent_bios_module::cpu_pc,       absent_bios_module::probe,
    absent_bios_module::miss,         &absent_bios_module::depth,
    &absent_bios_module::static_hits, &absent_bios_module::func_addr,
    &absent_bios_module::frame_count, &absent_bios_module::guest_functions,
    absent_bios_module::guest_function, &absent_bios_module::override_hook};

namespace {
const PsxBiosModuleLink* s_bios_module_link = &kPsxAbsentBiosModuleLink;
}  // namespace

void psx_link_install_bios_module(const PsxBiosModuleLink* link) {
  s_bios_module_link = link ? link : &kPsxAbsentBiosModuleLink;
}

const PsxBiosModuleLink* psx_bios_module_link() { return s_bios_module_link; }

void psx_links_reset() {
  psx_link_install_gpu(nullptr);
  psx_link_install_dma(nullptr);
  psx_link_install_mdec(nullptr);
  psx_link_install_source_gpu(nullptr);
  psx_link_install_cdrom(nullptr);
  psx_link_install_spu(nullptr);
  psx_link_install_sio(nullptr);
  psx_link_install_render_pass(nullptr);
  psx_link_install_netplay(nullptr);
  psx_link_install_debug(nullptr);
  psx_link_install_exec(nullptr);
  psx_link_install_host(nullptr);
  psx_link_install_state(nullptr);
  psx_link_install_mod(nullptr);
  psx_link_install_bios_module(nullptr);
}
