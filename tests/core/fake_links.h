/*
 * Stands in for the devices and modules that core reaches through its link tables. Device accesses
 * go into one shared log as a name with up to three numbers, while plain queries, such as the
 * cycles to the next event, are answered from one shared FakeState and leave no entry. A test
 * calls install_fakes first, which resets both and installs the tables, then sets the answers it
 * wants, drives core and looks at the log.
 */
#pragma once
// Fake neighbours that record every call core makes, in order.

#include <cstdint>
#include <string>
#include <vector>

#include "core/psx_links.h"

namespace core_test {

// Arguments that a call lacks stay 0, so an entry recorded with an explicit 0 equals one recorded
// without that argument.
struct Call {
  std::string fn;
  uint32_t a = 0, b = 0, c = 0;
  bool operator==(const Call& o) const { return fn == o.fn && a == o.a && b == o.b && c == o.c; }
};

// The static of an inline function is one object for the whole program, so the test files that
// include this header share a single log.
inline std::vector<Call>& calls() {
  static std::vector<Call> log;
  return log;
}
// Holds 32-bit values only: callers cast signed ones, and a 64-bit repeat count keeps just its low
// 32 bits.
inline void record(const char* fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  calls().push_back({fn, a, b, c});
}
// Copies the matches in call order, so the result stays valid when the log grows or is cleared
// afterwards.
inline std::vector<Call> calls_named(const std::string& fn) {
  std::vector<Call> out;
  for (const Call& c : calls())
    if (c.fn == fn) out.push_back(c);
  return out;
}

// What the fake devices answer: reads give a device tag OR'd with the low
// address bits; every device reports `next_event` cycles to its next event.
struct FakeState {
  // The default is the largest value the type holds, which puts the next event as far off as can
  // be expressed.
  uint32_t next_event = 0xFFFFFFFFu;
  uint32_t (*next_event_fn)() = nullptr;  // overrides next_event when set
  int source_gpu_active = 0;
  int game_started = 0;
  uint32_t last_store_pc = 0;
  uint32_t func_addr = 0;
  int ls_mode = 0;
  int ls_replay_active = 0;
  int ls_suppress = 0;
  uint32_t ls_read_value = 0;
  int32_t dma_depth = 0;
  uint32_t dma_initiator = 0;
  CPUState* cpu = nullptr;
  int interlaced = 0;
  int dma_cdrom_active = 0;
  uint32_t dma_read_penalty = 0;
  int cdrom_loading = 0;
  int32_t present_pending = 0;
  uint32_t spu_ctrl = 0;
  int sio_card_active = 0;
  uint32_t sio_seq = 0;
  int sio_quiet = 0;     // the serial port has nothing in flight and no interrupt counting down
  int dma_stationary = 1;  // what the DMA unit and the serial port answer for a stationary read
  int sio_stationary = 1;
  int store_checks = 0;  // the debug link's store checks live
};
// The link tables hold addresses of members of this one object. Reset it by assigning to it, as
// install_fakes does, so that those pointers stay good.
inline FakeState& fake() {
  static FakeState s;
  return s;
}

// The GPU, DMA, CD-ROM, serial and source GPU fakes share this answer, so a test cannot give two
// of them different distances except through a next_event_fn that varies from call to call.
inline uint32_t fake_next() { return fake().next_event_fn ? fake().next_event_fn() : fake().next_event; }

inline constexpr uint32_t kGpuReadTag = 0x6A000000u;
inline constexpr uint32_t kGpuStatTag = 0x6B000000u;
inline constexpr uint32_t kDmaTag = 0xD0000000u;
inline constexpr uint32_t kMdecTag = 0x3D000000u;
inline constexpr uint32_t kCdromTag = 0xCD000000u;
inline constexpr uint32_t kSpuTag = 0x5B000000u;
inline constexpr uint32_t kSioTag = 0x51000000u;
// For example, kSioTag with address 0x1F801044 gives 0x51AB1044. The top byte names the device
// that answered and the low half shows the address it was given; a value narrowed to 16 bits on
// the way back loses the tag.
inline uint32_t tagged(uint32_t tag, uint32_t a) { return tag | 0x00AB0000u | (a & 0xFFFFu); }

// The initialisers are positional, so they must follow the field order of PsxGpuLink. Going
// through fake() for the pointer builds the state on first use, which makes it ready even during
// static initialisation.
inline const PsxGpuLink kFakeGpu = {
    [] { record("gpu_read_gpuread"); return kGpuReadTag | 0x123456u; },
    [] { record("gpu_read_gpustat"); return kGpuStatTag | 0x654321u; },
    [](uint32_t s) { record("gpu_set_gp0_source", s); },
    [](uint32_t w) { record("gpu_write_gp0", w); },
    [](uint32_t w) { record("gpu_write_gp1", w); },
    [] { return fake_next(); },
    [] { record("gpu_queue_service"); },
    [] { record("gpu_vblank_tick"); },
    [] { record("gpu_vblank_flush_present"); },
    [] { record("gpu_vblank_clear_deferred_present"); },
    [] { return 0; },
    [] { return fake().interlaced; },
    &fake().present_pending};

// Not installed as it stands: make_fake_dma copies it and fills in further pointers.
inline const PsxDmaLink kFakeDma = {
    [](uint32_t a) { record("dma_read", a); return tagged(kDmaTag, a); },
    [](uint32_t a, uint32_t v) { record("dma_write", a, v); },
    [](uint32_t a, uint32_t v, uint32_t m) { record("dma_write_masked", a, v, m); },
    [](uint32_t n) { record("dma_advance", n); },
    [] { return fake_next(); },
    [](uint32_t) { return fake_next(); },
    [](uint32_t) { return fake_next(); },
    &fake().dma_depth,
    &fake().dma_initiator,
    nullptr,
    nullptr,
    nullptr,
    [] { return fake().dma_cdrom_active; },
    [] { return fake().dma_read_penalty; },
    [](uint32_t) { return fake().dma_stationary; },
    [](uint32_t a, uint64_t n) { record("dma_reads_repeated", a, static_cast<uint32_t>(n)); },
    [](uint32_t* lo, uint32_t* hi) {
      *lo = *hi = 0;
      // Both outputs are zeroed on each call and are not checked for null.
      return fake_next();
    }};

inline const PsxMdecLink kFakeMdec = {
    [](uint32_t a) { record("mdec_read", a); return tagged(kMdecTag, a); },
    [](uint32_t a, uint32_t v) { record("mdec_write", a, v); }};

inline const PsxCdromLink kFakeCdrom = {
    [](uint32_t a) { record("cdrom_read", a); return tagged(kCdromTag, a); },
    [](uint32_t a, uint32_t v, int w) { record("cdrom_write", a, v, static_cast<uint32_t>(w)); },
    [](uint32_t n) { record("cdrom_advance", n); },
    [](uint32_t) { return fake_next(); },
    [] { return fake().cdrom_loading; }};

inline const PsxSpuLink kFakeSpu = {
    [](uint32_t a) { record("spu_read", a); return tagged(kSpuTag, a); },
    [](uint32_t a, uint32_t v) { record("spu_write", a, v); },
    [] { return fake().spu_ctrl; }};

inline const PsxSioLink kFakeSio = {
    [](uint32_t a) { record("sio_read", a); return tagged(kSioTag, a); },
    [](uint32_t a, uint32_t v, int w) { record("sio_write", a, v, static_cast<uint32_t>(w)); },
    [](int n) { record("sio_tick", static_cast<uint32_t>(n)); },
    [](uint32_t n) { record("sio_advance", n); },
    [](uint32_t) { return fake_next(); },
    [](uint32_t o, uint32_t n) { record("sio_card_handoff_on_imask", o, n); },
    [] { return fake().sio_card_active; },
    [] { return fake().sio_seq; },
    [] { return fake().sio_quiet; },
    [](uint32_t) { return fake().sio_stationary; },
    [](uint64_t n) { record("sio_reads_repeated", static_cast<uint32_t>(n)); }};

inline const PsxSourceGpuLink kFakeSourceGpu = {
    [] { return fake().source_gpu_active; }, [] { record("source_gpu_runtime_advance"); },
    [] { return fake_next(); }};

// Hooks with an empty body leave no entry, so the log cannot show whether core called them.
inline const PsxDebugLink kFakeDebug = {
    [](uint32_t a, uint32_t v, int w) { record("trace_mmio_read", a, v, static_cast<uint32_t>(w)); },
    [] { record("trace_mmio_write"); },
    [](uint32_t a, uint32_t v) { record("trace_ram_read_watch", a, v); },
    [](uint32_t i, uint32_t w, uint32_t pc) { record("parity_trace_note_write", i, w, pc); },
    [](uint32_t, uint32_t, uint32_t) {},
    [](int line, uint32_t detail) { record("device_trace_note", static_cast<uint32_t>(line), detail); },
    [] { record("starvation_watchdog_check"); },
    [] { record("starvation_ring_pc_sample"); },
    [] { record("debug_server_poll"); },
    [] {},
    [](uint32_t k, uint32_t pc, uint32_t v) { record("restore_event", k, pc, v); },
    [](uint32_t code, CPUState*, uint32_t a, uint32_t b, uint32_t) {
      // The CPU pointer and the last argument are dropped, so a test cannot check them through the
      // log.
      record("thread_event", code, a, b);
    },
    [](uint32_t, uint32_t) {},
    [](uint32_t, uint32_t, uint32_t) {},
    [](int kind, uint32_t pc, uint32_t extra) {
      record("publish_note", static_cast<uint32_t>(kind), pc, extra);
      // Answers 1 unless the PC is 0 or 0x80000048. The call is logged in either case, before the
      // answer is chosen.
      return (pc != 0 && pc != 0x80000048u) ? 1 : 0;
    },
    [](uint32_t t, uint32_t p, uint32_t ra, uint32_t, uint32_t) {
      record("unknown_dispatch_record", t, p, ra);
    },
    []() -> uint64_t { return 0; },
    [](uint32_t) -> uint32_t { return 0; },
    nullptr,
    &fake().func_addr,
    &fake().last_store_pc,
    &fake().cpu,
    [](int* listening, int* port, int* error) {
      // A caller may pass null for an output it does not want.
      if (listening) *listening = 0;
      if (port) *port = 0;
      if (error) *error = 0;
    }};

// Lives outside FakeState, so install_fakes does not reset it; it has to stay 0 for the read watch
// to remain off.
inline int s_zero_watch = 0;

// Starts from the absent link, so the hooks not replaced here keep their absent behaviour. The
// mode flags point into FakeState, which lets a test switch them while core runs without
// installing the link again.
inline PsxExecLink make_fake_exec() {
  PsxExecLink l = kPsxAbsentExecLink;
  l.g_ls_mode = &fake().ls_mode;
  l.g_ls_suppress_record = &fake().ls_suppress;
  l.g_ls_replay_active = &fake().ls_replay_active;
  l.ls_read_hook = [](uint32_t a, uint32_t s, uint32_t v) {
    record("ls_read_hook", a, s, v);
    // The value passed in is logged but not returned, so a test can see that core takes the hook's
    // answer instead of its own.
    return fake().ls_read_value;
  };
  l.ls_write_hook = [](uint32_t a, uint32_t s, uint32_t v) { record("ls_write_hook", a, s, v); };
  l.fntrace_is_game_started = [] { return fake().game_started; };
  return l;
}
inline const PsxExecLink& fake_exec() {
  static const PsxExecLink l = make_fake_exec();
  return l;
}

// Works on a copy because kFakeDebug is const. The store checks flag points into FakeState and can
// be switched by a test, while the read watch flag points at the separate zero.
inline PsxDebugLink make_fake_debug() {
  PsxDebugLink l = kFakeDebug;
  l.g_ram_read_watch_active = &s_zero_watch;
  l.store_checks_live = &fake().store_checks;
  return l;
}
// The g_dma_cur_* pointers are borrowed from the absent link, so code that follows them finds the
// same objects as with no DMA unit installed.
inline PsxDmaLink make_fake_dma() {
  PsxDmaLink l = kFakeDma;
  l.g_dma_cur_ch = kPsxAbsentDmaLink.g_dma_cur_ch;
  l.g_dma_cur_madr = kPsxAbsentDmaLink.g_dma_cur_madr;
  l.g_dma_cur_bcr = kPsxAbsentDmaLink.g_dma_cur_bcr;
  return l;
}

// Every device faked; state and log cleared.
inline void install_fakes() {
  // Static, so the addresses handed to the install calls outlive this function.
  static const PsxDebugLink debug = make_fake_debug();
  static const PsxDmaLink dma = make_fake_dma();
  // Puts back the default answers, so anything a test sets before this call is lost.
  fake() = FakeState{};
  calls().clear();
  psx_link_install_gpu(&kFakeGpu);
  psx_link_install_dma(&dma);
  psx_link_install_mdec(&kFakeMdec);
  psx_link_install_cdrom(&kFakeCdrom);
  psx_link_install_spu(&kFakeSpu);
  psx_link_install_sio(&kFakeSio);
  psx_link_install_source_gpu(&kFakeSourceGpu);
  psx_link_install_debug(&debug);
  psx_link_install_exec(&fake_exec());
}

}  // namespace core_test
