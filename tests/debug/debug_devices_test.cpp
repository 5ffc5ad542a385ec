// The device command families over the real server on loopback: every
// command with good and bad arguments before any machine runs (each reply,
// lines joined, must pass a jq filter), the recorders' edge cases, and the
// commands against our guest programs run to their end by the headless
// driver (CD reads, a tone, card transactions, the kernel's event table, an
// MDEC movie).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdrom/audio_trace.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/memory.h"
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/device_trace.h"
#include "debug/freeze_dump_rings.h"
#include "debug/parity_trace.h"
#include "debug/store_checks.h"
#include "debug_test_util.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/mdec.h"
#include "headless_driver.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "mdec_stream.h"
#include "support/test_files.h"
#include "tone_adpcm.h"

using dbgtest::ask_raw;
using dbgtest::joined;
using dbgtest::jq;
using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

// The macro is a string literal naming a directory without relying on a trailing slash, so one is
// added here and run_guest can append a bare file name such as "tone.rom".
const std::string kGuestDir = std::string(KESTRALON_GUEST_DIR) + "/";

// Sends one request and parses the reply after its lines are joined. A reply that is not valid
// JSON throws, which ends the calling test as failed. The "ok" field is not looked at here, so a
// refused command shows up through the fields the caller compares.
nlohmann::json ask(const std::string& line) { return nlohmann::json::parse(joined(ask_raw(line))); }

// The case matters because replies are compared as text: card_buffer_dump answers in lower case,
// while the sound RAM dump and the card summary's data_peek answer in upper case.
std::string hex_of(const uint8_t* bytes, size_t n, bool upper = false) { return dbgring::hex_bytes(bytes, n, upper); }

// ---- Every command before a machine runs ------------------------------------------

TEST(DebugDevices, EveryCommandAnswersWithItsFormat) {
  // Many replies below are expected to be zero totals, empty rings or "no cpu", which hold while
  // no earlier test has run a guest or filled a recorder in this process.
  if (!dbgtest::in_fresh_process()) return;
  restart_with({});
  // The cases form a sequence, so keep their order. The instant rate goes 4096 for 10000, stays
  // 4096 for 0, becomes 7, and stays 7 for -3. The tray log expects exactly the one event left by
  // cd_reinsert, which also shows that the two refused disc_select calls logged nothing. For sound
  // RAM, 64 bytes asked at 0x7FFF0 give 0x80000 - 0x7FFF0 = 16 bytes, which is 32 hex digits.
  run_cases({
      // CD-ROM drive and disc.
      {R"({"cmd":"cdrom_state","id":1})",
       R"(.id==1 and .ok and (.read_msf|length)==3 and (.seek_msf|length)==3 and .read_hold_cycles==0 and .read_hold_events==0 and (.stat|test("^0x[0-9A-F]{2}$")) and (.i_stat|test("^0x[0-9A-F]{8}$")) and (.pending|keys_unsorted)==["cmd","active","delay","phase"] and (.last_sector|keys_unsorted)==["lba","size","frame","mode","have_raw"])"},
      {R"({"cmd":"cdrom_timing","id":2,"reset":1})", R"(.ok and .records==0 and (.late_bins|length)==5 and has("latency_upper_cycles"))"},
      {R"({"cmd":"cdrom_timing","id":3,"reset":2})", R"(.ok and has("window_cycles"))"},
      {R"({"cmd":"cdrom_timing_dump","id":4,"tail":0,"lba_lo":5})", R"(.ok and .total==0 and .entries==[])"},
      {R"({"cmd":"cdrom_bursts","id":5,"count":500})", R"(.ok and .total==0 and .bursts==[] and (.instant_max_per_frame|type)=="number")"},
      {R"({"cmd":"cdrom_instant_rate","id":6,"n":10000})", R"(.instant_max_per_frame==4096)"},
      {R"({"cmd":"cdrom_instant_rate","id":7,"n":0})", R"(.instant_max_per_frame==4096)"},
      {R"({"cmd":"cdrom_instant_rate","id":8,"n":7})", R"(.instant_max_per_frame==7)"},
      {R"({"cmd":"cdrom_instant_rate","id":9,"n":-3})", R"(.instant_max_per_frame==7)"},
      {R"({"cmd":"cd_overwrite","id":10})", R"(.ok and .overwrites==0 and .first=={"prev_int":0,"new_int":0,"frame":0} and .last=={"prev_int":0,"new_int":0,"frame":0})"},
      {R"({"cmd":"cd_reinsert","id":11})", R"(.id==11 and .ok==true and .has_disc==false)"},
      {R"({"cmd":"disc_select","id":12,"n":2})", R"(.ok==false and .error=="no multi-disc roster registered")"},
      {R"({"cmd":"disc_select","id":13})", R"(.ok==false and .error=="no multi-disc roster registered")"},
      {R"({"cmd":"disc_tray_log","id":14})", R"(.total==1 and .events[0].seq==0 and .events[0].origin=="debug_reinsert" and .events[0].requested==0 and .events[0].result=="ok" and (.events[0]|has("rewind_dropped")))"},
      {R"({"cmd":"cd_read_log","id":15,"tail":0})", R"(.ok and .total==0 and .count==0 and .entries==[])"},
      {R"({"cmd":"cd_read_log","id":16,"tail":-1,"lba_lo":3,"lba_hi":2,"max_entries":0})", R"(.count==0 and .entries==[])"},
      {R"({"cmd":"dma_cdrom_history","id":17,"count":0,"newest":1,"frame_lo":2})", R"(.total==0 and .oldest==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"cdrom_trace_dump","id":18,"count":999999,"frame_hi":3})", R"(.ok and .oldest==0 and (.entries|type)=="array" and .emitted==(.entries|length))"},
      {R"({"cmd":"cdrom_trace_clear","id":19})", R"(.id==19 and .ok and (keys|length)==2)"},
      {R"({"cmd":"cdrom_trace_dump","id":20})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"cdrom_command_history","id":21,"count":-1})", R"(.total==0 and .oldest==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"cdrom_command_history_clear","id":22})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"cdrom_sector_history","id":23,"lba":"zz"})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"cdrom_sector_history_clear","id":24})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"cdrom_sector_dump","id":25,"offset":-5,"len":99999})", R"(.offset==0 and .len==0 and .hex=="" and (.current|keys_unsorted)==["available","read_pos","size"] and (.last.mode|test("^0x[0-9A-F]{2}$")))"},
      // Sound processor and audio.
      {R"({"cmd":"spu_status","id":26})", R"(.ok and (.ctrl|test("^0x[0-9A-F]{4}$")) and (.active_mask|test("^0x[0-9A-F]{6}$")) and (.irq_addr|test("^0x[0-9A-F]{5}$")) and (.capture_pos|test("^0x[0-9A-F]{3}$")) and (.sweep_main|type)=="number")"},
      {R"({"cmd":"spu_voices","id":27})", R"(.ok and (.voices|length)==24 and .voices[23].v==23 and (.voices[0].start|test("^0x[0-9A-F]{5}$")) and (.kon|test("^0x[0-9A-F]{6}$")))"},
      {R"({"cmd":"spu_ram","id":28,"addr":"0x7FFF0","len":64})", R"(.addr=="0x7FFF0" and .len==16 and (.hex|length)==32)"},
      {R"({"cmd":"spu_ram","id":29,"addr":"0x80000","len":8})", R"(.ok and .len==0 and .hex=="")"},
      {R"({"cmd":"spu_ram","id":30,"addr":-1})", R"(.ok and .len==0)"},
      {R"({"cmd":"spu_ram","id":31,"len":0})", R"(.len==1 and (.hex|test("^[0-9A-F]{2}$")))"},
      {R"({"cmd":"spu_events_reset","id":32})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"spu_events","id":33})", R"(.total==0 and .count==0 and .events==[])"},
      {R"({"cmd":"audio_stats","id":34})", R"(.ok and (.taps|map(.name))==["spu_out","cd_in","host"] and (.out|keys_unsorted)==["active","mode","host_rate","fill_ms","target_ms","underruns","overflow_drops","correction"] and (.spu_out|keys_unsorted)==["queued","drops"])"},
      {R"({"cmd":"audio_events","id":35,"count":99999})", R"(.ok and .count<=8192 and (.events|type)=="array")"},
      {R"({"cmd":"audio_wav","id":36})", R"(.ok==false and .err=="missing path" and (has("error")|not))"},
      {R"({"cmd":"audio_wav","id":37,"path":"tap.wav","start":"0x10","count":"010"})", R"j(.ok==false and .err=="dump failed (bad tap/path or empty ring)")j"},
      // Serial port.
      {R"({"cmd":"sio_state","id":38})", R"(.ok and (.sio_stat|test("^0x[0-9A-F]{4}$")) and (.sio_rx|test("^0x[0-9A-F]{2}$")) and (.mc_last_caller|test("^0x[0-9A-F]{8}$")) and has("last_ctrl_on_tx"))"},
      {R"({"cmd":"pace_state","id":39})", R"(.ok and .sio_quantum_cycles==64 and .bus_owner=="none" and .tx_writes_dropped_cross_device==0 and .cross_device_pad_during_card==0)"},
      {R"({"cmd":"sio_trace","id":40,"count":0})", R"(.total==0 and .count==0 and .entries==[])"},
      {R"({"cmd":"sio_trace_window","id":41})", R"(.ok==false and .error=="missing seq")"},
      {R"({"cmd":"sio_trace_window","id":42,"seq":-3})", R"(.error=="missing seq")"},
      {R"({"cmd":"sio_trace_window","id":43,"seq":5,"before":-2,"after":-1})", R"(.total==0 and .oldest==0 and .seq==5 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"sio_irq_dump","id":44,"src":1})", R"(.total==0 and .shown==0 and .src_filter==1 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"sio_irq_window","id":45})", R"(.ok==false and .error=="missing byte_seq")"},
      {R"({"cmd":"sio_irq_window","id":46,"byte_seq":3,"src":2})", R"(.available==0 and .byte_seq==3 and .src_filter==2 and .emitted==0)"},
      {R"({"cmd":"sio_ctrl_reg_trace","id":47,"count":99999})", R"(.total==0 and .available==0 and .entries==[])"},
      {R"({"cmd":"sio_ctrl_reg_window","id":48})", R"(.error=="missing byte_seq")"},
      {R"({"cmd":"sio_ctrl_reg_window","id":49,"byte_seq":7})", R"(.total==0 and .available==0 and .byte_seq==7 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"sio_ctrl_reg_clear","id":50})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"sio_ctrl_reg_trace","id":51})", R"(.total==0)"},
      {R"({"cmd":"sio_pc_trace","id":52,"addr_lo":"0x10","addr_hi":"0x20"})", R"(.total==0 and .available==0 and .entries==[])"},
      {R"({"cmd":"sio_pc_window","id":53})", R"(.error=="missing byte_seq")"},
      {R"({"cmd":"sio_pc_window","id":54,"byte_seq":9,"addr_lo":"0x10"})", R"(.byte_seq==9 and .emitted==0)"},
      {R"({"cmd":"sio_burst_stats","id":55})", R"(.calls==0 and .iter_max==0 and .last_iters==0 and .last_break_reason=="n/a")"},
      {R"({"cmd":"sio_arm_audit","id":56})", R"((.by_device|keys_unsorted)==["card","pad","none"] and (.by_device.card|keys_unsorted)==["tx_total","armed","no_ack","no_ackirqen","ctrl_last","stat_pre_last","stat_post_last"] and (.countdown_after_last_card|type)=="number")"},
      // Memory cards.
      {R"({"cmd":"mc_status","id":57})", R"(.ok and (.slot0|keys_unsorted)==["present","dirty","path","magic","magic_hex","flush_result"] and (.slot1.present|type)=="boolean")"},
      {R"({"cmd":"card_buffer_dump","id":58,"slot":2})", R"(.error=="bad slot")"},
      {R"({"cmd":"card_buffer_dump","id":59,"offset":-1})", R"(.error=="bad offset")"},
      {R"({"cmd":"card_buffer_dump","id":60,"slot":1,"offset":131073})", R"(.error=="bad offset")"},
      {R"({"cmd":"card_buffer_dump","id":61,"len":0})", R"(.error=="bad len")"},
      {R"({"cmd":"card_buffer_dump","id":62})", R"(.error=="slot empty or read failed")"},
      {R"({"cmd":"card_handoff","id":63,"count":0})", R"(.count==0 and .entries==[] and (.armed|type)=="number" and (.total|type)=="number")"},
      {R"({"cmd":"card_txn_dump","id":64,"count":0,"slot":1})", R"(.total_closed==0 and .open==false and .slot_filter==1 and .count==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"card_read_summary","id":65})", R"(.count==0 and .cap==32 and .entries==[])"},
      {R"({"cmd":"card_read_summary_reset","id":66})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"card_data_writes","id":67,"count":0})", R"(.total_seq==0 and .avail==0 and .count==0 and .entries==[])"},
      {R"({"cmd":"card_data_writes_reset","id":68})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"card_trace_dump","id":69,"count":100000,"addr_lo":"0x10"})", R"(.total==0 and .count==65536 and .filtered==1 and .entries==[])"},
      {R"({"cmd":"card_trace_dump","id":70})", R"(.count==200 and .filtered==0)"},
      {R"({"cmd":"card_mgr_trace","id":71,"count":5,"newest":1,"before":3})", R"(.total==0 and .oldest==0 and .entries==[])"},
      {R"({"cmd":"card_mgr_clear","id":72})", R"(.ok and (keys|length)==2)"},
      // DMA, MDEC, timers, interrupts and video timing.
      {R"({"cmd":"dma_state","id":73})", R"((.channels|length)==7 and .channels[6].ch==6 and (.gpu_ot|has("cycles_max")) and (.gpu_ot_chcr.initiator_pc|test("^0x[0-9A-F]{8}$")) and (.gpu_ot_cancels|type)=="array")"},
      {R"({"cmd":"dma_trace_dump","id":74,"count":0})", R"(.ok and (.entries|length)==.emitted and .emitted<=1)"},
      {R"({"cmd":"dma_trace_clear","id":75})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"dma_trace_dump","id":76})", R"(.total==0 and .oldest==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"dma_hold_stats","id":77})", R"(.ok and (keys_unsorted)==["id","ok","frame","count","held_cycles","host_us","words","steps","exc_count","exc_held_cycles","exc_host_us","host_draw_nodes","host_draw_words"])"},
      {R"({"cmd":"dma_hold_ring","id":78,"count":99999,"frame_lo":5})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"mdec_state","id":79})", R"(.ok and (.command|test("^0x[0-9A-F]{8}$")) and (.last_status|test("^0x[0-9A-F]{8}$")) and (.trace_total|type)=="number")"},
      {R"({"cmd":"mdec_trace_clear","id":80})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"mdec_trace","id":81,"seq_lo":"0x10","seq_hi":"5"})", R"(.total==0 and .oldest==0 and .seq_hi==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"timers_state","id":82})", R"((.timers|length)==3 and .timers[2].ch==2 and (.timers[0].mode|test("^0x[0-9A-F]{4}$")) and (.timers[1]|keys_unsorted)==["ch","counter","mode","target","irq_line","frac"])"},
      {R"({"cmd":"cycles_to_next_event","id":83})", R"((keys_unsorted)==["id","ok","i_stat","i_mask","cycles_to_next_event","timers","cdrom","dma","sio"])"},
      {R"({"cmd":"vblank_rate","id":84})", R"((.video_standard=="NTSC" or .video_standard=="PAL") and (.lines_per_frame|type)=="number" and has("video_standard_changes") and has("pollhack_raise"))"},
      {R"({"cmd":"irq_state","id":85})", R"(.cop0_sr=="0x00000000" and .IEc==0 and .IM2==0 and .BEV==0 and (.dicr|test("^0x[0-9A-F]{8}$")))"},
      {R"({"cmd":"irq_exc_stats","id":86})", R"((.src|keys_unsorted)==["vblank","gpu","cdrom","dma","tmr0","tmr1","tmr2","sio0","sio1","spu","lightpen","sw"] and .src.sw=={"n":0,"cyc":0})"},
      {R"({"cmd":"irqctx_ring","id":87,"count":0,"frame_lo":1})", R"(.ok and .entries==[] and .emitted==0)"},
      {R"({"cmd":"imask_trace","id":88,"only_b7c":1})", R"(.total==0 and .count==0 and .entries==[] and (.bit7_sets|type)=="number")"},
      // GTE, BIOS and event blocks: no CPU is bound yet.
      {R"({"cmd":"gte_state","id":89})", R"(.ok==false and .error=="no cpu")"},
      {R"({"cmd":"evcb_snapshot","id":90})", R"(.ok==false and .error=="no cpu ptr")"},
      {R"({"cmd":"gte_latch_dump","id":91,"count":999})", R"(.latch_total==0 and .emitted==0 and .entries==[])"},
      {R"({"cmd":"gte_frame_stats","id":92,"frames":0})", R"(.emitted==0 and .frames==[])"},
      {R"({"cmd":"gte_intpl_dump","id":93,"offset":-4,"newest":0})", R"(.total==0 and .emitted==0 and .offset==0 and .entries==[])"},
      {R"({"cmd":"gte_intpl_dump","id":94,"offset":12})", R"(.offset==12)"},
      {R"({"cmd":"gte_ring_dump","id":95,"count":5000,"render":1})", R"(.total==0 and .emitted==0 and .entries==[])"},
      {R"({"cmd":"bios_info","id":96})", R"((.crc32|test("^[0-9A-F]{8}$")) and (.image_wordsum|test("^[0-9A-F]{8}$")) and (.kbless_ram_lo|test("^0x[0-9A-F]+$")) and (.match==0 or .match==1) and (.image_id|type)=="string")"},
      {R"({"cmd":"evcb_walk_dump","id":97,"count":0})", R"(.total==0 and .entry_count==0 and .exit_count==0 and .shown==0 and .snapshots==[])"},
      {R"({"cmd":"evcb_walk_stats","id":98})", R"(.total==0 and .unwound_count==0 and .pending_active==0 and .ring_cap==4096 and .max_entries==32)"},
      {R"({"cmd":"vsync_query_hle","id":99,"enable":0})", R"(.enabled==0 and has("extra_horizon_cycles"))"},
      {R"({"cmd":"vsync_query_hle","id":100,"enable":2,"horizon":2})", R"(.enabled==0)"},
      {R"({"cmd":"vsync_query_hle","id":101,"enable":1,"horizon":1,"extra":1})", R"(.enabled==1 and .horizon_enabled==1 and .extra_horizon_enabled==1)"},
      {R"({"cmd":"vsync_query_hle","id":102,"enable":2,"horizon":-1,"extra":7})", R"(.enabled==1 and .horizon_enabled==1 and .extra_horizon_enabled==1)"},
      {R"({"cmd":"vsync_query_hle","id":103,"enable":0,"horizon":0,"extra":0})", R"(.enabled==0 and .horizon_enabled==0 and .extra_horizon_enabled==0)"},
      // Device-event and parity traces.
      {R"({"cmd":"devtrace_ctl","id":104})", R"(.armed==0 and .total==0)"},
      {R"({"cmd":"devtrace_ctl","id":105,"arm":5})", R"(.armed==0)"},
      {R"({"cmd":"devtrace_ctl","id":106,"arm":1})", R"(.armed==1)"},
      {R"({"cmd":"devtrace_ctl","id":107,"arm":5})", R"(.armed==1)"},
      {R"({"cmd":"devtrace_ctl","id":108,"reset":1,"arm":0})", R"(.armed==0 and .total==0)"},
      {R"({"cmd":"devtrace_dump","id":109,"count":0,"src":2,"cyc_hi":"0x10"})", R"(.total==0 and .armed==0 and .count==0 and .events==[] and .emitted==0)"},
      {R"({"cmd":"parity_ctl","id":110,"arm":3})", R"(.armed==0 and .frozen==0 and .total==0)"},
      {R"({"cmd":"parity_dump","id":111,"count":0,"transitions":1})", R"(.total==0 and .armed==0 and .frozen==0 and .count==0 and .entries==[] and .emitted==0)"},
      // GPU state, VRAM and trace rings.
      {R"({"cmd":"gpu_opcodes","id":112})", R"(.ok and (.opcodes|type)=="object")"},
      {R"({"cmd":"gpu_ring_stats","id":113})", R"(.total==0 and .capacity==0 and .max_words==12 and .oldest_frame==0 and .newest_frame==0)"},
      {R"({"cmd":"gpu_frame_dump","id":114})", R"(.error=="missing frame")"},
      {R"({"cmd":"gpu_frame_dump","id":115,"frame":-2})", R"(.error=="missing frame")"},
      {R"({"cmd":"gpu_frame_dump","id":116,"frame":3,"count":0})", R"(.frame==3 and .count==0 and .max_words==12 and .entries==[])"},
      {R"({"cmd":"gp1_dump","id":117,"count":999999,"newest":1})", R"(.total==0 and .available==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"get_quads","id":118})", R"(.count==0 and .quads==[])"},
      {R"({"cmd":"capture_quads","id":119})", R"(.ok and (keys|length)==2)"},
      {R"({"cmd":"batch_sites","id":120})", R"(.tex==[] and .flat==[])"},
      {R"({"cmd":"disp_ring","id":121,"count":500})", R"(.ok and (.entries|length)<=128 and (.total|type)=="number")"},
      {R"({"cmd":"sp_ring","id":122,"count":0})", R"(.ok and (.entries|length)<=1)"},
      {R"({"cmd":"present_ring","id":123,"n":0})", R"(.total==0 and .events==[])"},
      {R"({"cmd":"gl_present_ring","id":124,"n":99999})", R"(.total==0 and .events==[] and (.now_ms|type)=="number")"},
      {R"({"cmd":"gl_coh_ring","id":125,"frame_min":5})", R"(.total==0 and .events==[])"},
      {R"({"cmd":"gl_fbo_peek","id":126,"x":1020,"w":8})", R"(.error=="GL pipeline inactive or rect out of range")"},
      {R"({"cmd":"gl_fbo_peek","id":127})", R"(.error=="GL pipeline inactive or rect out of range")"},
      {R"({"cmd":"gl_vram_diff","id":128})", R"(.error=="GL pipeline inactive")"},
  });
}

// Before the server ever started, the event-walk ring does not exist.
TEST(DebugDevices, EventWalkRingNeedsAStartedServer) {
  // The refusal expected below depends on the ring not having been set up, so a process in which
  // another test had already started the server would give a different reply.
  if (!dbgtest::in_fresh_process()) return;
  // Installs the command handlers without starting a server. The request is then run by a direct
  // call, since there is no connection to send it over.
  debug_commands_install(nullptr);
  const std::string reply = debug_server_run_request("{\"cmd\":\"evcb_walk_dump\",\"id\":3}", 32);
  EXPECT_EQ(jq(joined(reply), R"(.ok==false and .error=="evcb ring not allocated")"), 0) << reply;
}

// ---- The recorders ---------------------------------------------------------------

TEST(DebugDevices, CardReadSummaryKeepsTheFirst32Reads) {
  // No guest runs in this test: the recorder is called directly and its contents are read back
  // through the command.
  restart_with({});
  card_read_summary_reset();
  uint8_t sector[128];
  // The bytes run from 1 to 128, so none is zero and a peek of zeros can come only from the record
  // that was given no data.
  for (int i = 0; i < 128; ++i) sector[i] = static_cast<uint8_t>(i + 1);
  // One record more than the 32 that fit. Each sector number equals the loop count, so the entry
  // at index 31 holding sector 31 proves that the 33rd record was dropped and did not push out the
  // first. Record 0 passes a null pointer to cover a read without data.
  for (int n = 0; n < 33; ++n) card_read_summary_record(1, 0x52, static_cast<uint16_t>(n), 0x5A, 128, n ? sector : nullptr);
  const auto r = ask(R"({"cmd":"card_read_summary","id":1})");
  // Must be an ASSERT, because the checks below index up to entry 31.
  ASSERT_EQ(r["count"], 32);
  // A peek covers 16 bytes, so a record without data reads as 32 zero digits.
  EXPECT_EQ(r["entries"][0]["data_peek"], std::string(32, '0'));
  EXPECT_EQ(r["entries"][1]["data_peek"], hex_of(sector, 16, true));
  EXPECT_EQ(r["entries"][31]["seq"], 31);
  EXPECT_EQ(r["entries"][31]["sector"], 31);
  EXPECT_EQ(r["entries"][5]["cmd"], "0x52");
  EXPECT_EQ(r["entries"][5]["checksum"], "0x5A");
  EXPECT_EQ(r["entries"][5]["dest_ram"], "0x00000000");
  // The destination is learned after the read itself, so it is filled in afterwards on the newest
  // kept record, here index 31. The entry showed 0x00000000 until this call.
  card_read_summary_set_dest(0x80012340u);
  EXPECT_EQ(ask(R"({"cmd":"card_read_summary"})")["entries"][31]["dest_ram"], "0x80012340");
  ask(R"({"cmd":"card_read_summary_reset"})");
  // A length of 0 with a valid pointer still makes an entry, and after the reset its sequence
  // number starts again from 0.
  card_read_summary_record(0, 0x52, 9, 0, 0, sector);
  const auto again = ask(R"({"cmd":"card_read_summary"})");
  EXPECT_EQ(again["count"], 1);
  EXPECT_EQ(again["entries"][0]["seq"], 0);
}

TEST(DebugDevices, CardDataWritesRecordTheFirstMatchingStore) {
  restart_with({});
  card_data_writes_reset();
  // This flag tells the store path whether a recorder wants to see stores. The parity trace below
  // raises the same flag, so the test checks it at both ends of the armed period.
  EXPECT_EQ(g_debug_store_checks_live, 0);
  // The arguments are the card byte to look for, then the values that come back as mc_state,
  // mc_idx and slot in the entry.
  card_data_writes_arm(0x5A, 11, 7, 1);
  EXPECT_EQ(g_debug_store_checks_live, 1);
  // The match is on the low byte of the stored value: 0x12345600 ends in 0x00, not 0x5A, so the
  // recorder keeps waiting.
  card_data_writes_check(0x1000, 0x12345600u, 4);  // low byte differs: still armed
  EXPECT_EQ(card_data_writes_is_armed(), 1);
  card_data_writes_arm(0x5B, 12, 8, 0);            // a newer card byte re-arms
  // A half-word store matches as well: the low byte of 0x015B is 0x5B. The entry must then carry
  // mc_state 12, mc_idx 8 and slot 0 from the second arming, not 11, 7 and 1 from the first. One
  // match disarms the recorder and drops the store-check flag.
  card_data_writes_check(0x2002, 0x015Bu, 2);
  EXPECT_EQ(card_data_writes_is_armed(), 0);
  EXPECT_EQ(g_debug_store_checks_live, 0);
  card_data_writes_check(0x3000, 0x5Bu, 1);        // disarmed: nothing
  // Asking for far more entries than exist is allowed; the reply holds the single one recorded.
  const auto r = ask(R"({"cmd":"card_data_writes","id":2,"count":9999})");
  EXPECT_EQ(r["total_seq"], 1);
  ASSERT_EQ(r["entries"].size(), 1u);
  const auto& e = r["entries"][0];
  EXPECT_EQ(e["addr"], "0x00002002");
  EXPECT_EQ(e["value"], "0x0000015B");
  EXPECT_EQ(e["width"], 2);
  EXPECT_EQ(e["mc_state"], 12);
  EXPECT_EQ(e["mc_idx"], 8);
  EXPECT_EQ(e["slot"], 0);
}

// A guest word reader over a small table: address -> word.
struct FakeGuest {
  // Pairs are searched in order. The parity test changes words[1] by index to switch the current
  // thread, so the position of that pair in the table matters.
  std::vector<std::pair<uint32_t, uint32_t>> words;
  // An address that is not in the table reads as 0, so the recorder can look at any guest word
  // without the table having to list it.
  uint32_t read(uint32_t a) const {
    for (const auto& [k, v] : words)
      if (k == a) return v;
    return 0;
  }
};
// Adapts the table to the plain function pointer the recorder takes; user carries the FakeGuest,
// which must outlive the call.
uint32_t fake_read(void* user, uint32_t address) { return static_cast<FakeGuest*>(user)->read(address); }

// Each step builds on the entries and last-writer data left by the one before, and the totals are
// running counts: 3 after the loop, still 3 after the other thread's dispatch, then 4, then 5 with
// the trigger.
TEST(DebugDevices, ParityTraceWatchesWritersAndFreezesAtTheTrigger) {
  restart_with({});
  constexpr uint32_t kTcb = 0xA000E35Cu, kTrigger = 0x800CD3F8u, kWord = 0x801FEB78u;
  // The recorder finds the current thread through two pointers: the word at 0x108 gives
  // 0x8000A000, and the word there gives the thread block, kTcb. The word 136 bytes into that
  // block is what the dump shows as epc. The watched word holds 77, which appears as 0x0000004D.
  FakeGuest guest{{{0x108, 0x8000A000u}, {0x8000A000u, kTcb}, {kTcb + 136, 0x80012345u}, {kWord, 77}}};
  const uint32_t watch[2] = {kWord, 0};
  // The 136 here must agree with the kTcb + 136 entry in the table above, or the epc check would
  // read 0. The watch list has two places, and the second is left at 0.
  parity_trace_config(kTcb, kTrigger, 136, 0, watch, 9);
  ask(R"({"cmd":"parity_ctl","reset":1,"arm":1})");
  EXPECT_EQ(g_parity_trace_armed, 1);
  // Arming through the command must also switch on the store checks, since the recorder learns the
  // last writer from stores.
  EXPECT_EQ(g_debug_store_checks_live, 1);
  struct Store {
    uint32_t address, width;
    const char* writer;  // the watched word's last writer after the store
  };
  // A half-word at W + 3 overlaps the watched word; stores at W + 4 and at
  // W - 1 (width 0 counts as 1) do not.
  const uint32_t w = kWord & 0x1FFFFFFFu;
  // The watched address is compared without its segment bits, hence w. The second store covers
  // bytes w + 3 and w + 4, and w + 3 is the last byte of the word. Its writer is 0x80020000 +
  // 0x1FEB7B = 0x8021EB7B. The third store misses, so the same writer must still be shown.
  for (const Store& s : {Store{w + 4, 4, "0x00000000"}, Store{w + 3, 2, "0x8021EB7B"}, Store{w - 1, 0, "0x8021EB7B"}}) {
    // The program counter is derived from the stored address, so the reported writer tells exactly
    // which of the three stores was credited.
    parity_trace_note_write(s.address, s.width, 0x80020000u + s.address);
    // A dispatch copies the last-writer data as it stands, so the store has to be noted first. The
    // arguments are the same on each pass, which is what lets the three entries fold below.
    parity_trace_record(0, 0x80030000u, 1, 2, 0x80030000u, fake_read, &guest);
    // With a count of 1 the reply holds the newest entry, the one recorded on this pass.
    EXPECT_EQ(ask(R"({"cmd":"parity_dump","count":1})")["entries"][0]["wwpc"][0], s.writer) << s.address;
  }
  // Three identical dispatches fold into one entry with reps 3.
  const auto folded = ask(R"({"cmd":"parity_dump","transitions":1})");
  // The first entry has writer 0 and the other two have 0x8021EB7B, yet they fold together: a
  // different last writer alone does not start a new entry.
  ASSERT_EQ(folded["entries"].size(), 1u);
  EXPECT_EQ(folded["entries"][0]["reps"], 3);
  EXPECT_EQ(folded["entries"][0]["epc"], "0x80012345");
  EXPECT_EQ(folded["entries"][0]["cur_tcb"], "0xA000E35C");
  EXPECT_EQ(folded["entries"][0]["w"][0], "0x0000004D");
  // Folding happens in the reply and not in the ring: without "transitions" the three entries are
  // still there one by one.
  EXPECT_EQ(ask(R"({"cmd":"parity_dump"})")["entries"].size(), 3u);
  // Another thread's dispatches are not recorded, but its block is the
  // writer's thread of later stores.
  guest.words[1].second = 0xA000E400u;
  // The dispatch is dropped because the current block is not the configured one, so the total
  // stays at 3. The recorder still remembers the block it saw.
  parity_trace_record(0, 0x80040000u, 1, 2, 0x80040000u, fake_read, &guest);
  EXPECT_EQ(ask(R"({"cmd":"parity_ctl"})")["total"], 3);
  // This store comes after the other thread's dispatch and before the watched thread is back, so
  // it must be credited to 0xA000E400.
  parity_trace_note_write(w, 4, 0x80044444u);
  // The thread has to be switched back before the next dispatch, or that dispatch would not be
  // recorded and its wwt value could not be read.
  guest.words[1].second = kTcb;
  parity_trace_record(0, 0x80050000u, 1, 2, 0x80050000u, fake_read, &guest);
  EXPECT_EQ(ask(R"({"cmd":"parity_dump","count":1})")["entries"][0]["wwt"][0], "0xA000E400");
  // Back on the watched thread, the trigger freezes the trace.
  guest.words[1].second = kTcb;
  // The fifth argument is the dispatch target, and here it equals the configured trigger address.
  // This dispatch is itself recorded, then the trace stops.
  parity_trace_record(3, 0x80050000u, 1, 2, kTrigger, fake_read, &guest);
  // Comes after the freeze and must leave no entry, which is why the total is 5 and not 6.
  parity_trace_record(0, 0x80060000u, 1, 2, 0x80060000u, fake_read, &guest);
  const auto frozen = ask(R"({"cmd":"parity_ctl"})");
  EXPECT_EQ(frozen["frozen"], 1);
  EXPECT_EQ(frozen["total"], 5);
  // A frozen trace has no more use for stores, so the freeze also lowers the store-check flag, as
  // if the trace had been disarmed.
  EXPECT_EQ(g_debug_store_checks_live, 0);
  // The newest entry is the trigger itself, so a frozen trace ends with the event it was waiting
  // for.
  const auto last = ask(R"({"cmd":"parity_dump","count":1})");
  EXPECT_EQ(last["entries"][0]["kind"], "trigger");
  EXPECT_EQ(last["entries"][0]["target"], "0x800CD3F8");
  // Disarming keeps it frozen; a reset clears it.
  EXPECT_EQ(ask(R"({"cmd":"parity_ctl","arm":0})")["frozen"], 1);
  const auto reset = ask(R"({"cmd":"parity_ctl","reset":1})");
  EXPECT_EQ(reset["frozen"], 0);
  EXPECT_EQ(reset["total"], 0);
}

TEST(DebugDevices, DeviceTraceFiltersBySourceAndCycle) {
  restart_with({});
  ask(R"({"cmd":"devtrace_ctl","reset":1,"arm":1})");
  for (int line : {0, 2, 3, 2, 10, 11}) device_trace_note(line, static_cast<uint32_t>(line * 10));
  ask(R"({"cmd":"devtrace_ctl","arm":0})");
  device_trace_note(2, 0);  // disarmed: not recorded
  const auto cd = ask(R"({"cmd":"devtrace_dump","src":2})");
  EXPECT_EQ(cd["total"], 6);
  EXPECT_EQ(cd["count"], 6);
  ASSERT_EQ(cd["emitted"], 2);
  EXPECT_EQ(cd["events"][0]["src"], "cdrom");
  EXPECT_EQ(cd["events"][1]["detail"], 20);
  const auto all = ask(R"({"cmd":"devtrace_dump","count":3})");
  ASSERT_EQ(all["events"].size(), 3u);
  EXPECT_EQ(all["events"][1]["src"], "pio");
  EXPECT_EQ(all["events"][2]["src"], "?");
  // No guest runs here, so the six notes share one cycle. The two range checks below depend on
  // that: a range ending at this cycle holds none of them, and a range one cycle wide holds all 6.
  const uint64_t cycle = all["events"][0]["cycle"];
  // cyc_hi is exclusive.
  EXPECT_EQ(ask(R"({"cmd":"devtrace_dump","cyc_hi":")" + std::to_string(cycle) + "\"}")["emitted"], 0);
  // The bounds are sent as quoted decimal text, and cyc_lo is inclusive: the range from cycle to
  // cycle + 1 still contains the events at cycle.
  EXPECT_EQ(ask(R"({"cmd":"devtrace_dump","cyc_lo":")" + std::to_string(cycle) + R"(","cyc_hi":")" +
                std::to_string(cycle + 1) + "\"}")["emitted"], 6);
}

TEST(DebugDevices, EventRingsClampAndNameTheirKinds) {
  restart_with({});
  spu_event_reset();
  // 5000 events into a ring of 4096 leave sequence numbers 904 to 4999. Only the last one has the
  // unknown kind 9, so "?" at index 4095 shows that the newest event is kept and comes last.
  for (int i = 0; i < 5000; ++i) spu_event_record(i == 4999 ? 9 : 1, 0, 0x1000);
  const auto spu = ask(R"({"cmd":"spu_events","count":5000})");
  EXPECT_EQ(spu["total"], 5000);
  // "total" keeps counting past the ring's size, while "count" is cut to what the ring can hold.
  EXPECT_EQ(spu["count"], 4096);
  EXPECT_EQ(spu["events"].size(), 4096u);
  EXPECT_EQ(spu["events"][0]["kind"], "KEYON");
  EXPECT_EQ(spu["events"][4095]["kind"], "?");
  EXPECT_EQ(spu["events"][4095]["seq"], 4999);
  // 9000 events overfill the ring of 8192, so whatever it held before is pushed out and the first
  // entry shown is one of these. The audio total is not checked, since this test does not reset
  // that ring.
  for (int i = 0; i < 9000; ++i) audio_trace_event(i == 8999 ? 12 : 7, -1, 0xABC);
  const auto audio = ask(R"({"cmd":"audio_events","count":9000})");
  EXPECT_EQ(audio["count"], 8192);
  EXPECT_EQ(audio["events"][0]["kind"], "CD_PUSH");
  // The -1 passed above is printed as an unsigned 32-bit value.
  EXPECT_EQ(audio["events"][0]["a"], "0xFFFFFFFF");
  EXPECT_EQ(audio["events"][0]["b"], "0xABC");
  EXPECT_EQ(audio["events"][8191]["kind"], "?");
  ask(R"({"cmd":"spu_events_reset"})");
  EXPECT_EQ(ask(R"({"cmd":"spu_events"})")["total"], 0);
}

// ---- Against our guests ----------------------------------------------------------

KtbRunResult run_guest(const char* rom, uint64_t max_cycles, void (*after_init)(CPUState*, void*),
                       void* user = nullptr) {
  // The server is restarted before the guest starts. The commands are then asked after run_guest
  // returns, when the devices still hold the state in which the guest left them.
  restart_with({});
  KtbRunOptions opt;
  opt.rom_path = kGuestDir + rom;
  // The event test passes 0 here and still expects its guest to reach its break, so 0 does not
  // mean an empty budget.
  opt.max_cycles = max_cycles;
  // The hook is where each test starts the devices its guest needs; user is handed to it unchanged
  // and may be null.
  opt.after_init = after_init;
  opt.user = user;
  return ktb_run_rom(opt);
}

// The file READ300K.BIN's extent on the guest's disc, from isoinfo -l.
int file_extent(const std::string& iso) {
  // Needs the isoinfo tool on the path. If it is missing, the shell still starts but prints no
  // matching line, so the result is -1 and the caller's ASSERT_GT stops the test.
  std::FILE* p = popen(("isoinfo -l -i " + iso + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  char line[512];
  int extent = -1;
  while (std::fgets(line, sizeof line, p)) {
    const char* name = std::strstr(line, "READ300K.BIN");
    // isoinfo -l prints the extent in square brackets ahead of the file name. For a line with "[
    // 24 00]  READ300K.BIN", atoi skips the blanks after the bracket and stops at the next one,
    // giving 24.
    const char* open = std::strchr(line, '[');
    if (name && open) extent = std::atoi(open + 1);
  }
  pclose(p);
  return extent;
}

void start_cd_read(CPUState*, void*) {
  // The drive hands its sectors over by DMA, so both devices are started before the guest uses
  // them. The cue sheet belongs to the same disc as the disc.iso that the test inspects.
  dma_init();
  cdrom_init(KESTRALON_DISC_FIXTURE_DIR "/cdread/disc.cue");
}

TEST(DebugDevices, CdReadLogListsTheGuestsTransfers) {
  const KtbRunResult r = run_guest("cd_read.rom", 400000000ull, start_cd_read);
  // The guests report success with break code 1. Any other ending means the read was cut short,
  // and the log checks below would say nothing useful.
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  const int lba = file_extent(KESTRALON_DISC_FIXTURE_DIR "/cdread/disc.iso");
  // Rules out the -1 of a failed lookup, and makes sure the file lies beyond the volume descriptor
  // at LBA 16 that is looked up later.
  ASSERT_GT(lba, 16);
  const std::string range = std::to_string(lba);
  // Equal lower and upper bounds pick out a single LBA.
  const auto log = ask(R"({"cmd":"cd_read_log","tail":-1,"lba_lo":)" + range + R"(,"lba_hi":)" + range + "}");
  // 150 transfers of 2048 bytes are 307,200 bytes, or 300 KB. All of them carry the file's first
  // LBA, so the log's lba is that of the start of the read and not of the single sector.
  ASSERT_EQ(log["entries"].size(), 150u);
  uint32_t previous = 0;
  for (const auto& e : log["entries"]) {
    EXPECT_EQ(e["lba"], lba);
    EXPECT_EQ(e["size"], 2048);
    const uint32_t dest = static_cast<uint32_t>(std::stoul(e["dest"].get<std::string>(), nullptr, 16));
    // Destinations must rise strictly, so a sector that was transferred twice or out of order
    // would fail here.
    EXPECT_GT(dest, previous);
    previous = dest;
  }
  // A tail of -1 asks for the whole log, and max_entries still limits the reply.
  EXPECT_EQ(ask(R"({"cmd":"cd_read_log","tail":-1,"max_entries":3})")["entries"].size(), 3u);
  // The volume descriptor at LBA 16, named three ways.
  for (const char* lba16 : {R"("0x10")", R"("10")", "16"}) {
    // A quoted LBA is read as hexadecimal with or without the 0x, and a bare JSON number is
    // decimal, so the three forms name the same sector.
    const auto h = ask(std::string(R"({"cmd":"cdrom_sector_history","count":8192,"lba":)") + lba16 + "}");
    // Without this, an empty reply would pass the loop below unnoticed.
    ASSERT_FALSE(h["entries"].empty()) << lba16;
    for (const auto& e : h["entries"]) EXPECT_EQ(e["lba"], 16) << lba16;
    EXPECT_EQ(h["entries"][0]["hex"].get<std::string>().substr(0, 12), "014344303031");  // \1CD001
  }
  const auto cmds = ask(R"({"cmd":"cdrom_command_history","count":4})");
  ASSERT_EQ(cmds["entries"].size(), 4u);
  EXPECT_GT(cmds["entries"][0]["seq"], cmds["entries"][3]["seq"]);  // newest first
  const auto trace = ask(R"({"cmd":"cdrom_trace_dump","count":16})");
  EXPECT_EQ(trace["emitted"], 16);
  EXPECT_LT(trace["entries"][0]["seq"], trace["entries"][15]["seq"]);  // oldest first
  const auto history = ask(R"({"cmd":"dma_cdrom_history","count":2,"newest":1})");
  ASSERT_EQ(history["emitted"], 2);
  // 512 words of 4 bytes are one 2048-byte sector. The record keeps the first 16 words as a
  // sample.
  EXPECT_EQ(history["entries"][1]["requested_words"], 512);
  EXPECT_EQ(history["entries"][1]["first_words"].size(), 16u);
  const auto timing = ask(R"({"cmd":"cdrom_timing_dump","tail":5,"lba_lo":)" + range + "}");
  // Only an upper limit is checked, because the LBA filter may leave fewer than the 5 records
  // asked for.
  EXPECT_LE(timing["entries"].size(), 5u);
  const auto last = ask(R"({"cmd":"cdrom_sector_dump","offset":2040,"len":100})");
  // The request runs past the end of the sector, so it is cut to 2048 - 2040 = 8 bytes.
  EXPECT_EQ(last["len"], 8);
  EXPECT_EQ(last["last"]["size"], 2048);
}

void start_tone(CPUState*, void*) {
  dma_init();
  spu_init();
}

TEST(DebugDevices, ToneVoiceAndSoundRam) {
  const KtbRunResult r = run_guest("tone.rom", 10 * 564480ull, start_tone);
  // This guest keeps playing and does not break, so running out of its cycle budget is the
  // expected end. The voice is therefore still sounding when the commands are asked.
  ASSERT_EQ(r.outcome, KtbOutcome::kTimeout) << r.reason;
  const auto voices = ask(R"({"cmd":"spu_voices"})");
  const auto& v0 = voices["voices"][0];
  EXPECT_EQ(v0["active"], 1);
  EXPECT_EQ(v0["pitch"], "0x1000");
  EXPECT_EQ(v0["start"], "0x01000");
  std::string ram;
  // Reads sound RAM back in pieces of 4096 bytes, starting at 0x1000, where voice 0 starts. The
  // last piece may reach past the sample, so the comparison cuts the text to two digits for each
  // sample byte.
  for (uint32_t at = 0; at < TONE_ADPCM_SIZE; at += 4096) {
    char request[96];
    // The address is sent as quoted hexadecimal, while the length is a plain number.
    std::snprintf(request, sizeof request, R"({"cmd":"spu_ram","addr":"0x%X","len":4096})", 0x1000u + at);
    ram += ask(request)["hex"].get<std::string>();
  }
  EXPECT_EQ(ram.substr(0, 2 * TONE_ADPCM_SIZE), hex_of(tone_adpcm, TONE_ADPCM_SIZE, true));
  const auto events = ask(R"({"cmd":"spu_events"})");
  bool keyon = false;
  // Accepts a key-on of voice 0 anywhere in the reply, as other events may come before or after
  // it.
  for (const auto& e : events["events"]) keyon |= e["kind"] == "KEYON" && e["v"] == 0;
  EXPECT_TRUE(keyon) << events.dump();
  // Bit 0 alone is set: voice 0 is active and the other 23 are silent.
  EXPECT_EQ(ask(R"({"cmd":"spu_status"})")["active_mask"], "0x000001");
}

// Owns the directory of the card files. The test creates it before the run and keeps it until its
// last query, so the files exist for as long as the card slots use them.
struct CardSetup {
  test_files::TempDir cards{"debug-cards"};
};

void start_sio_card(CPUState*, void* user) {
  // Clears the recorders so that the first read summary the test looks at comes from this guest
  // and not from an earlier test.
  card_read_summary_reset();
  card_data_writes_reset();
  sio_init();
  memcard_init_slots(static_cast<CardSetup*>(user)->cards.path().c_str(), nullptr);
  sio_diag_rings_arm(1);
}

TEST(DebugDevices, CardTransactionsOfTheSioGuest) {
  CardSetup setup;
  const KtbRunResult r = run_guest("sio_card.rom", 33868800ull * 5, start_sio_card, &setup);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  const auto txns = ask(R"({"cmd":"card_txn_dump","count":64,"slot":0})");
  std::vector<std::string> seen;
  // Keeps the transactions on sector 0x40, the one the guest uses for its data; others may be in
  // the dump. The expected order is the write (0x57) and then the read (0x52).
  for (const auto& t : txns["entries"])
    if (t["sector"] == "0x0040" && t["slot"] == 0) seen.push_back(t["cmd"].get<std::string>() + " " + t["end_reason"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"0x57 success", "0x52 success"})) << txns.dump();
  EXPECT_EQ(ask(R"({"cmd":"card_txn_dump","slot":1})")["emitted"], 0);
  std::array<uint8_t, 128> pattern{};
  // Must be the same formula as the guest's. The byte wraps at 256: index 0 gives 11, index 1
  // gives 48, and index 7 gives 270 - 256 = 14. No two of the 128 bytes are equal, so shifted data
  // would not match.
  for (int i = 0; i < 128; ++i) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
  // Sector 64 of 128 bytes each starts at 64 * 128 = 8192. This reads the card's contents, not the
  // guest's copy, so it confirms the write.
  const auto sector = ask(R"({"cmd":"card_buffer_dump","slot":0,"offset":8192,"len":128})");
  EXPECT_EQ(sector["hex"], hex_of(pattern.data(), 128));
  // A card holds 131072 bytes, so a dump from 131000 is cut to the remaining 72.
  EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","slot":0,"offset":131000,"len":256})")["len"], 72);
  const auto summary = ask(R"({"cmd":"card_read_summary"})");
  ASSERT_GE(summary["count"], 1);
  EXPECT_EQ(summary["entries"][0]["sector"], 64);
  // The data the guest read back is the data it wrote. The summary prints upper case, unlike the
  // dump above.
  EXPECT_EQ(summary["entries"][0]["data_peek"], hex_of(pattern.data(), 16, true));
  const auto status = ask(R"({"cmd":"mc_status"})");
  EXPECT_TRUE(status["slot0"]["present"].get<bool>());
  EXPECT_EQ(status["slot0"]["magic"], "MC");
  EXPECT_EQ(status["slot0"]["magic_hex"], "4D43");
  // The byte trace and the interrupt ring of the same run.
  const auto bytes = ask(R"({"cmd":"sio_trace","count":4})");
  ASSERT_EQ(bytes["entries"].size(), 4u);
  // The trace lists the oldest record first, so the last of the four has the highest sequence
  // number.
  const int newest = bytes["entries"][3]["seq"];
  // The window starts at newest + 2 - 4 = newest - 2. The records that exist from there on are
  // newest - 2, newest - 1 and newest, hence 3.
  const auto window = ask(R"({"cmd":"sio_trace_window","seq":)" + std::to_string(newest + 2) + R"(,"before":4})");
  ASSERT_EQ(window["emitted"], 3);  // cut at the newest record
  EXPECT_EQ(window["entries"].back()["seq"], newest);
  const auto irqs = ask(R"({"cmd":"sio_irq_dump","count":1000000,"src":1})");
  EXPECT_GT(irqs["emitted"], 0);
  // "shown" counts the records looked at before the source filter, so it equals the total as long
  // as the run fits in the ring; "emitted" counts those that passed.
  EXPECT_EQ(irqs["shown"], irqs["total"]);
  for (const auto& e : irqs["entries"]) EXPECT_EQ(e["src"], "card");
  EXPECT_GE(ask(R"({"cmd":"sio_state"})")["mc_read_done"], 1);
}

// This guest needs no device started for it, but run_guest takes a hook without a default.
void start_events(CPUState*, void*) {}

TEST(DebugDevices, EventSnapshotIsTheGuestsTable) {
  const KtbRunResult r = run_guest("events.rom", 0, start_events);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  uint8_t* ram = memory_get_ram_ptr();
  uint32_t base = 0, size = 0;
  // The guest's RAM holds the table's address at 0x120 and its size in bytes at 0x124. Reading
  // them straight from RAM gives the test values that do not come from the command it is checking.
  std::memcpy(&base, ram + 0x120, 4);
  std::memcpy(&size, ram + 0x124, 4);
  const auto snap = ask(R"({"cmd":"evcb_snapshot"})")["snapshot"];
  EXPECT_EQ(snap["evcb_total_bytes"], size);
  // Each event block is 28 bytes. The check must stop the test on failure, because the loop below
  // indexes the entries by this count.
  ASSERT_EQ(snap["entry_count"], size / 28);
  // A snapshot taken on request carries the largest 64-bit value as its sequence number.
  EXPECT_EQ(snap["seq"], ~uint64_t{0});
  EXPECT_EQ(snap["tag"], "entry");
  // The names of the first five words of a block, in memory order, so field k lies at byte 4 * k.
  // The block's remaining two words are not compared.
  static const char* const kFields[5] = {"class", "status", "spec", "mode", "fhandler"};
  for (uint32_t i = 0; i < size / 28; ++i)
    for (int k = 0; k < 5; ++k) {
      uint32_t w = 0;
      // The mask drops the segment bits and leaves an offset into the 2 MB of RAM, so 0xA000E028
      // would become 0xE028.
      std::memcpy(&w, ram + (base & 0x1FFFFF) + 28 * i + 4 * k, 4);
      char want[16];
      std::snprintf(want, sizeof want, "0x%08X", w);
      EXPECT_EQ(snap["entries"][i][kFields[k]], want) << i << " " << kFields[k];
    }
  // A table of 20 bytes holds no block; one of 2,000 bytes shows 32.
  struct Size {
    uint32_t bytes;
    int entries;
  };
  // The count is the size divided by 28, rounded down: 20 gives 0, and 2000 gives 71, which is cut
  // to 32.
  for (const Size& s : {Size{20, 0}, Size{2000, 32}}) {
    // Overwrites the guest's own size word. That is possible because the guest has already ended,
    // and it has to come after the comparison with the real table.
    std::memcpy(ram + 0x124, &s.bytes, 4);
    const auto shown = ask(R"({"cmd":"evcb_snapshot"})")["snapshot"];
    EXPECT_EQ(shown["entry_count"], s.entries);
    EXPECT_EQ(shown["entries"].size(), static_cast<size_t>(s.entries));
  }
  // The same command answered "no cpu" before a machine had run; now the guest's CPU is still
  // bound and its registers can be read.
  const auto gte = ask(R"({"cmd":"gte_state"})");
  EXPECT_EQ(gte["gte_ctrl"].size(), 32u);
  EXPECT_EQ(gte["gte_data"].size(), 32u);
  EXPECT_EQ(gte["gte_exec"], 0);
}

void start_dma_and_mdec(CPUState*, void*) {
  // The guest feeds the decoder and collects its output by DMA, so the DMA controller is started
  // along with it.
  dma_init();
  mdec_init();
}

TEST(DebugDevices, MdecDecodeAndDmaTrace) {
  const KtbRunResult r = run_guest("mdec_dma.rom", 400000000ull, start_dma_and_mdec);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  const auto mdec = ask(R"({"cmd":"mdec_state"})");
  // A macroblock covers 16 by 16 pixels, so a 320 by 240 picture, for example, would need 20 * 15
  // = 300.
  EXPECT_EQ(mdec["decode_macroblocks"], (MDEC_PICTURE_WIDTH / 16) * (MDEC_PICTURE_HEIGHT / 16));
  // The decoder appends no events to its trace here.
  EXPECT_EQ(ask(R"({"cmd":"mdec_trace","count":4096,"seq_lo":"0"})")["emitted"], 0);
  const auto trace = ask(R"({"cmd":"dma_trace_dump","count":16384})");
  std::set<std::string> seen;
  // Joins the event kind and the channel, such as "start" and 0 into "start0". A set is enough
  // because the test asks whether each event happened, not how often. Channel 0 carries data into
  // the decoder and channel 1 carries the pixels out.
  for (const auto& e : trace["entries"]) seen.insert(e["kind"].get<std::string>() + std::to_string(e["ch"].get<int>()));
  for (const char* want : {"start0", "complete0", "start1", "complete1"}) EXPECT_TRUE(seen.count(want)) << want;
  const auto state = ask(R"({"cmd":"dma_state"})");
  // Channel 0 must be idle once the guest has ended, which agrees with the "complete0" found in
  // the trace.
  EXPECT_EQ(state["channels"][0]["active"], 0);
  // The freeze writer of the same trace: the newest 128 records, with the
  // register access after the word count.
  test_files::TempDir dir("dma-freeze");
  const std::string path = (dir / "dma.json").string();
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The writer takes a file descriptor and not a stream. Nothing is written through f itself, so
  // no buffered text can mix with the JSON, and f is closed before the file is read back.
  EXPECT_EQ(debug_server_freeze_dump_dma_trace_json(fileno(f), 128), 0);
  std::fclose(f);
  std::ifstream in(path);
  // The plain json type sorts its keys by name; the ordered one keeps them as written, which the
  // check of the key order below needs.
  const auto frozen = nlohmann::ordered_json::parse(in);
  // No guest runs between the command and the freeze, so the two views of the ring must have the
  // same total.
  EXPECT_EQ(frozen["total"].get<uint64_t>(), trace["total"].get<uint64_t>());
  // The freeze was asked for at most 128 records, and a shorter trace gives all it has. This also
  // stops the test before entry 0 is read from an empty list.
  ASSERT_EQ(frozen["emitted"].get<int>(), std::min<int>(128, trace["emitted"].get<int>()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : frozen["entries"][0].items()) keys.push_back(key);
  // Skips the first four keys and compares the next five, which fixes the position of the register
  // access fields between the word count and madr.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 4, keys.begin() + 9),
            (std::vector<std::string>{"words", "addr", "val", "mask", "madr"}));
}

}  // namespace
