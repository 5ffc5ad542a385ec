// The video, status and freeze-check commands over the real server on
// loopback before any machine runs: every command with good and bad
// arguments (each reply, lines joined, must pass a jq filter), the setters'
// clamps and fall-backs, mod commands and counters, and the freeze check's
// histogram over a function-entry ring filled here.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/frame_stamp.h"
#include "debug/gpu_timeline.h"
#include "core/psx_cycles.h"
#include "debug/guest_cycle_profile.h"
#include "debug/latency_ring.h"
#include "debug/present_image_ring.h"
#include "debug/fntrace_rings.h"
#include "debug_test_util.h"
#include "gpu/gpu_render.h"
#include "host/present/dynres.h"
#include "host/present/present_cadence.h"
#include "host/present/video_readouts.h"
#include "mods/runtime/mod_services.h"

using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

// The host's own video read-outs, as the program installs them (headless:
// no window, dynamic resolution off).
void install_video_link() {
  // Static, because its address is handed over and must stay valid after this function returns.
  // The members are filled by position, so the order here has to follow the declaration of
  // DebugVideoLink; two functions with the same signature could be swapped without an error from
  // the compiler.
  static const DebugVideoLink link = {psx_video_resolution_info, psx_dynres_summary,     psx_dynres_force,
                                      psx_dynres_status_json,    psx_display_timing_json, psx_debug_window_size,
                                      psx_debug_display_aspect,  debug_get_fmv_config};
  debug_commands_set_video_link(&link);
}

// The setter rows come in sequences: a good value, a bad one, then often a request without values
// that must answer what is in force. A scanline pct of 150 is ignored and 40 stays, an aniso of 32
// is cut to 16, and dithering mode 3 falls back to 0. On/off values are reduced to 0 or 1, so 7
// answers 1.
TEST(DebugVideo, EveryCommandAnswersWithItsFormat) {
  restart_with({});
  install_video_link();
  // Several filters fix the number and the order of the reply's fields through keys_unsorted.
  // Adding, removing or moving a field in such a reply, for example one of the 40 of video_info,
  // needs the filter changed with it. Limits are tried just outside: 8641 lines, 999 and 4001
  // thousandths. The aspect 5:4 is refused because 1.25 is narrower than 4:3, while 21:9 passes.
  run_cases({
      {R"({"cmd":"video_info","id":1})",
       R"(.id==1 and .ok and .backend=="software" and .gl==0 and .alloc_scale==0 and .gl_swap_interval==-2 and .window_w==0 and (keys_unsorted|length)==40 and (keys_unsorted|.[2:6])==["dynamic","level","floor","alloc_scale"] and (keys_unsorted|last)=="hires_window_mib")"},
      {R"({"cmd":"video_set","id":2})", R"(.ok==false and .error=="video_set needs internal_resolution and/or supersample")"},
      {R"({"cmd":"video_set","id":3,"internal_resolution":0})",
       R"j(.ok==false and .error=="invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)")j"},
      {R"({"cmd":"video_set","id":4,"internal_resolution":8641})", R"(.ok==false and (.error|startswith("invalid internal_resolution")))"},
      {R"({"cmd":"video_set","id":5,"supersample":999})", R"j(.ok==false and .error=="invalid supersample (1000..4000 thousandths)")j"},
      {R"({"cmd":"video_set","id":6,"supersample":4001,"internal_resolution":2})", R"j(.error=="invalid supersample (1000..4000 thousandths)")j"},
      {R"({"cmd":"dynres","id":7})", R"(.id==7 and .ok and (keys|length)>2)"},
      {R"({"cmd":"dynres_force","id":8})", R"j(.ok==false and .error=="need scale (0 releases)")j"},
      {R"({"cmd":"dynres_force","id":9,"scale":2})", R"(.ok==false and .error=="dynamic resolution is not on")"},
      {R"({"cmd":"dynres_check","id":10})", R"(.ok==false and .error=="need seq")"},
      {R"({"cmd":"display_timing","id":12})", R"(.id==12 and .ok and (keys|length)>2)"},
      {R"({"cmd":"window_size","id":13,"w":640,"h":480})", R"(.ok==false and .error=="need a window and 64<=w,h<=16384")"},
      {R"({"cmd":"window_size","id":14,"w":63,"h":480})", R"(.error=="need a window and 64<=w,h<=16384")"},
      {R"({"cmd":"display_aspect","id":15,"num":16,"den":9})", R"(.ok and .num==16 and .den==9 and .adaptive==0)"},
      {R"({"cmd":"display_aspect","id":16,"num":5,"den":4})", R"j(.ok==false and .error=="invalid display aspect (4:3 or wider, terms 1..99)")j"},
      {R"({"cmd":"display_aspect","id":17,"num":100,"den":9})", R"j(.error=="invalid display aspect (4:3 or wider, terms 1..99)")j"},
      {R"({"cmd":"display_aspect","id":18,"num":4,"den":3})", R"(.ok and .num==4 and .den==3)"},
      {R"({"cmd":"display_aspect","id":19,"num":21,"den":9,"adaptive":5})", R"(.ok and .adaptive==1)"},
      {R"({"cmd":"scanline","id":20,"on":1,"pct":40})", R"(.ok and .scanlines==1 and .strength_pct==40)"},
      {R"({"cmd":"scanline","id":21,"on":0,"pct":150})", R"(.scanlines==0 and .strength_pct==40)"},
      {R"({"cmd":"scanline","id":22})", R"(.scanlines==0 and .strength_pct==40)"},
      {R"({"cmd":"texture_lod","id":26,"mode":1,"aniso":4})", R"(.ok and .mode==1 and .aniso==4)"},
      {R"({"cmd":"texture_lod","id":27,"aniso":32})", R"(.mode==1 and .aniso==16)"},
      {R"({"cmd":"texture_lod","id":28})", R"(.mode==1 and .aniso==16)"},
      {R"({"cmd":"dithering","id":29,"mode":3})", R"(.ok and .mode==0)"},
      {R"({"cmd":"dithering","id":30,"mode":2})", R"(.mode==2)"},
      {R"({"cmd":"accurate_blending","id":31,"on":0})", R"(.ok and .on==0)"},
      {R"({"cmd":"accurate_blending","id":32,"on":7})", R"(.on==1)"},
      {R"({"cmd":"fmv_chroma","id":33,"on":1})", R"(.ok and .on==1 and .frames==0)"},
      {R"({"cmd":"fmv_chroma","id":34,"on":0})", R"(.on==0)"},
      {R"({"cmd":"gl_texwin_batch","id":35,"on":1})", R"(.ok and .on==1)"},
      {R"({"cmd":"gl_texwin_batch","id":36,"on":0})", R"(.on==0)"},
      {R"({"cmd":"gl_wide_fast","id":37,"on":1})", R"(.ok and .on==1)"},
      {R"({"cmd":"gl_wide_fast","id":38,"on":0})", R"(.on==0)"},
      {R"({"cmd":"gl_interp","id":39})",
       R"(.ok and .source=="vblank" and (keys_unsorted)==["id","ok","enabled","suspended","history","host_hz","target_hz","swaps","source","flip_period","captures","duplicates"])"},
      {R"({"cmd":"frame_gen","id":40})",
       R"(.id==40 and .ok and .enabled==0 and .active==0 and (keys_unsorted|length)==67 and (keys_unsorted|last)=="end_phase")"},
      {R"({"cmd":"render_thread","id":41})", R"(.ok and .active==0)"},
      {R"({"cmd":"fmv_state","id":42})",
       R"(.ok and (.config_path|type)=="string" and (.fmv_skip_total_table|test("^0x[0-9A-F]{8}$")) and (.pad1|test("^0x[0-9A-F]{4}$")) and .cd_irq_delivered>=0 and (keys_unsorted|length)==14)"},
      {R"({"cmd":"hd_textures","id":43})",
       R"(.ok and .root=="" and .active==false and .replacements==false and .format==0 and .backend=="software" and .replacement_backend_supported==false and .diagnostic=="" and (keys_unsorted|length)==25)"},
      {R"({"cmd":"hd_textures","id":44,"replacements":2})", R"(.ok==false and .error=="replacements and dump must be 0 or 1")"},
      {R"({"cmd":"hd_textures","id":45,"dump":-2})", R"(.error=="replacements and dump must be 0 or 1")"},
      {R"({"cmd":"hd_textures","id":46,"reload":1})", R"(.error=="no texture pack is configured; enable the mod and click Play")"},
      {R"({"cmd":"hd_uploads","id":47,"x":10,"y":20})", R"(.ok and .count==0 and .uploads==[])"},
      {R"({"cmd":"vk_perf","id":48,"count":5})", R"(.ok and (.vk_perf|type)=="array")"},
      {R"({"cmd":"post_aa","id":49,"mode":5})", R"(.ok and .mode==0 and .gpu_us==0)"},
      {R"({"cmd":"bloom","id":50,"strength":3.0})", R"(.ok and .strength<=2)"},
  });
}

// Without an OpenGL surface of scale 2 or more there is nothing to step.
// (Asked outside the table: its message says "not available" by design.)
TEST(DebugVideo, DynresCheckNeedsRuntimeScaleSteps) {
  restart_with({});
  // The seq is given and well formed, so this refusal comes from the renderer's state; the table
  // above covers the other refusal, a request without seq.
  const std::string reply = dbgtest::joined(dbgtest::ask_raw(R"({"cmd":"dynres_check","id":11,"seq":"2,1,3"})"));
  EXPECT_EQ(dbgtest::jq(reply, R"(.id==11 and .ok==false and .error=="runtime scale steps are not available")"), 0)
      << reply;
}

// The texture filter answered is the one the renderer in force keeps (the
// back end without a renderer keeps none).
TEST(DebugVideo, TextureFilterAnswersTheFilterInForce) {
  restart_with({});
  // Mode 1 goes first and 0 last, so that the final request of the loop asks for 0 again.
  for (int mode : {1, 0}) {
    const std::string reply = dbgtest::joined(
        dbgtest::ask_raw(R"({"cmd":"texture_filter","id":1,"mode":)" + std::to_string(mode) + "}"));
    // The renderer is asked only after the reply has arrived. Read before the request,
    // gr_texture_filter() would give the filter from before the change.
    EXPECT_EQ(dbgtest::jq(reply, ".ok and .mode==" + std::to_string(gr_texture_filter())), 0) << reply;
  }
  // Without a mode the command is a plain query, and must answer the same filter the renderer
  // reports.
  const std::string query = dbgtest::joined(dbgtest::ask_raw(R"({"cmd":"texture_filter","id":2})"));
  EXPECT_EQ(dbgtest::jq(query, ".mode==" + std::to_string(gr_texture_filter())), 0) << query;
}

// The window-less server refuses every size; the fixed aspect holds after a
// refused request.
TEST(DebugVideo, RefusedRequestsChangeNothing) {
  restart_with({});
  install_video_link();
  // The size 16384 x 16384 lies within the limits, so its refusal shows the lack of a window;
  // 16385 would fail on size alone. Both causes share one message. The aspect 0:0 has terms below
  // 1 and is refused.
  run_cases({
      {R"({"cmd":"display_aspect","id":1,"num":16,"den":9})", R"(.ok)"},
      {R"({"cmd":"display_aspect","id":2,"num":0,"den":0})", R"(.ok==false)"},
      {R"({"cmd":"video_info","id":3})", R"(.ok)"},
      {R"({"cmd":"window_size","id":4,"w":16384,"h":16384})", R"(.error=="need a window and 64<=w,h<=16384")"},
      {R"({"cmd":"window_size","id":5,"w":16385,"h":100})", R"(.error=="need a window and 64<=w,h<=16384")"},
  });
}

// A mod command whose reply holds what a JSON string must escape: a line feed, quotes, a backslash
// and a control character. The args are put between the quotes to show that they reach the
// command, and the result 7 cannot be mistaken for a plain 0 or 1. snprintf keeps the text within
// the size given.
int test_command(const char* args, char* out, unsigned size) {
  std::snprintf(out, size, "line one\nsaid \"%s\"\\end\x01", args);
  return 7;
}

TEST(DebugStatus, StatusCommandsAnswerWithTheirFormats) {
  restart_with({});
  // Must succeed before the table runs, as row 10 and the raw request after it call the command by
  // this name.
  ASSERT_EQ(psx_mod_register_command("video_status_test", test_command), 1);
  // In row 10 the expected text ends at \end, so the control character \x01 is not part of the
  // reply. Row 17 asks for 1000 timings but the ring holds 256: the entries must number the
  // smaller of total and 256, so 300 recorded timings would give 256 and 12 would give 12.
  run_cases({
      {R"({"cmd":"game_options","id":1})", R"(.id==1 and .ok and (.go|type)=="object")"},
      {R"({"cmd":"kernel_bless","id":2})",
       R"(.ok and (keys_unsorted)==["id","ok","entries","clean","mismatch","native_hits","verifies","invalidations","patch_ranges","patch_skips"])"},
      {R"({"cmd":"netplay_status","id":3})",
       R"(.ok and .active==0 and .architecture=="off" and .desync==0 and (keys_unsorted|length)==18 and (.stall|type)=="string" and .gate_promotes==0 and .stick_rewinds==0)"},
      {R"({"cmd":"mod_counters","id":4})", R"(.ok and (.counters|type)=="array" and (.frame|type)=="number" and (.overflow|type)=="number")"},
      {R"({"cmd":"resident_events","id":5,"count":0})", R"(.ok==false and .error=="count must be positive")"},
      {R"({"cmd":"resident_events","id":6,"frame_lo":-4})", R"(.ok and .total==0 and .capacity==8192 and .entries==[])"},
      {R"({"cmd":"resident_status","id":7})", R"(.ok and .packs==[])"},
      {R"({"cmd":"mod_cmd","id":8,"name":"no_such_command"})", R"(.ok==false and .error=="unknown mod command")"},
      {R"({"cmd":"mod_cmd","id":9})", R"(.ok==false and .error=="name required")"},
      {R"({"cmd":"mod_cmd","id":10,"name":"video_status_test","args":"x"})",
       R"(.ok and .result==7 and .reply=="line one\nsaid \"x\"\\end")"},
      {R"({"cmd":"runtime_menu","id":11,"op":"select","n":0})", R"(.ok==false and .open==false)"},
      {R"({"cmd":"runtime_menu","id":12,"op":"bogus"})", R"(.ok==false and (.tray_events|type)=="number")"},
      {R"({"cmd":"xlate","id":13})", R"(.ok and (.xlate|type)=="object")"},
      {R"({"cmd":"frame_perf","id":15})",
       R"j(.ok==false and .error=="no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")j"},
      {R"({"cmd":"data_shards","id":16,"enable":2})", R"(.ok and has("enabled") and has("poison_stale"))"},
      {R"({"cmd":"host_launch_timings","id":17,"count":1000})",
       R"(.ok and .clock=="steady_us" and .nested_durations_overlap==true and .capacity==256 and (.entries|length)<=256 and (.entries|length)==([.total,256]|min))"},
  });
  // The mod command's line feed arrives as a backslash and n on the wire.
  const std::string raw = dbgtest::ask_raw(R"({"cmd":"mod_cmd","id":14,"name":"video_status_test"})");
  // jq compares decoded strings, so the escaped form has to be looked for in the reply as
  // received. In a raw literal, \n stands for two characters, the backslash and the n.
  EXPECT_NE(raw.find(R"(line one\nsaid)"), std::string::npos) << raw;
}

// Registers two counters more than one reply may list and expects exactly 128 back. The names must
// also be free of quotes and backslashes.
TEST(DebugStatus, ModCountersListAtMost128) {
  restart_with({});
  // The counters are given bare c_str() pointers, so the names must neither move nor die. A deque
  // leaves its elements in place on push_back, where a growing vector would move short strings and
  // their characters with them; static keeps them alive after the test.
  static std::deque<std::string> names;
  for (int i = 0; i < 130; ++i) {
    names.push_back("video_status_counter_" + std::to_string(i));
    psx_mod_counter_add(names.back().c_str(), static_cast<uint64_t>(i + 1));
  }
  run_cases({{R"({"cmd":"mod_counters","id":1})",
              R"(.ok and (.counters|length)==128 and (.counters|map(.name|test("^[^\"\\\\]*$"))|all) and .overflow>=0)"}});
}

// ---- Freeze check ---------------------------------------------------------------

class FreezeCheck : public testing::Test {
 protected:
  // Gives the freeze check a function-entry ring to read. The trailing parentheses zero the
  // records, and an existing ring is kept and not allocated twice.
  void SetUp() override {
    restart_with({});
    if (!s_fn_entry) s_fn_entry = new FnEntryRecord[kFnRingSize]();
  }
  // The ring goes again, as the run-time never allocates it.
  void TearDown() override {
    // The entry count is reset before the buffer goes, so that it does not go on counting entries
    // of a ring that no longer exists. The pointer must be null afterwards: SetUp allocates only
    // when it is, and would otherwise hand freed memory to fill().
    fntrace_rings_clear();
    delete[] s_fn_entry;
    s_fn_entry = nullptr;
  }
  // Replaces the ring's contents with the given functions, oldest first. It writes to the ring
  // directly and so needs the allocation made in SetUp. Only func is set, which is the field the
  // histogram tests look at.
  static void fill(const std::vector<uint32_t>& funcs) {
    fntrace_rings_clear();
    // s_fn_entry_seq counts all entries ever made, and the remainder picks the slot, so a long
    // sequence overwrites its oldest entries while the total keeps growing.
    for (uint32_t f : funcs) s_fn_entry[s_fn_entry_seq++ % kFnRingSize].func = f;
  }
};

TEST_F(FreezeCheck, EmptyRingAndWindowClamps) {
  fill({});
  // With no entries both the lowest and the highest function read 0x00000000. The window is 256
  // when not given, and is otherwise held within 1..65536, so 0 becomes 1 and 100000 becomes
  // 65536.
  run_cases({
      {R"({"cmd":"freeze_check","id":1})",
       R"(.id==1 and .ok and .recent_total==0 and .recent_func_min=="0x00000000" and .recent_func_max=="0x00000000" and .hist==[] and .window==256 and .paused==0 and .client_connected==0 and (.i_stat|test("^0x[0-9A-F]{8}$")) and (.sio_stat|test("^0x[0-9A-F]{4}$")) and (keys_unsorted|.[0:4])==["id","ok","current_func","last_store_pc"] and (keys_unsorted|last)=="hist")"},
      {R"({"cmd":"freeze_check","id":2,"window":0})", R"(.window==1)"},
      {R"({"cmd":"freeze_check","id":3,"window":100000})", R"(.window==65536)"},
  });
  // More entries than the widest window, all of one function, so the histogram has a single bar
  // whose count shows how many entries were looked at.
  std::vector<uint32_t> many(70000, 0x80010000u);
  fill(many);
  // Window 0 looks at the newest entry alone. Window 100000 looks at 65536, while fn_entry_total
  // still reports all 70000.
  run_cases({
      {R"({"cmd":"freeze_check","id":4,"window":0})", R"(.recent_total==1 and .hist==[{"func":"0x80010000","count":1}])"},
      {R"({"cmd":"freeze_check","id":5,"window":100000})",
       R"(.recent_total==65536 and .fn_entry_total==70000 and .hist==[{"func":"0x80010000","count":65536}])"},
  });
}

// The histogram has 16 slots, and the two halves of this test show what happens to a function that
// finds them all taken: a slot seen once gives way to it, a slot seen twice does not.
TEST_F(FreezeCheck, HistogramKeepsSixteenAndOrdersByCount) {
  // Seventeen functions seen once: the seventeenth takes the first's slot.
  std::vector<uint32_t> seq;
  // The functions run from 0x80000010 to 0x80000110.
  for (uint32_t i = 1; i <= 17; ++i) seq.push_back(0x80000000u + i * 0x10);
  fill(seq);
  // The newcomer 0x80000110 sits in the first slot and 0x80000010 has left the histogram. The
  // lowest function is still 0x80000010, because the minimum and maximum cover the whole window
  // and not just the functions kept.
  run_cases({{R"({"cmd":"freeze_check","id":1})",
              R"(.recent_total==17 and (.hist|length)==16 and .hist[0]=={"func":"0x80000110","count":1} and .hist[1].func=="0x80000020" and (.hist|map(.func)|index("0x80000010"))==null and .recent_func_min=="0x80000010" and .recent_func_max=="0x80000110")"}});
  // Every slot seen twice: a new function is dropped; equal counts keep
  // their first-seen order, the most seen first.
  seq.clear();
  // Two full rounds bring each of the sixteen functions to a count of 2 before the newcomer
  // arrives.
  for (int round = 0; round < 2; ++round)
    for (uint32_t i = 1; i <= 16; ++i) seq.push_back(0x80000000u + i * 0x10);
  seq.push_back(0x80009990u);
  // This is the sixteenth function seen a third time, which moves it from the last place to the
  // first; 0x800000F0, the fifteenth, then ends the list.
  seq.push_back(0x80000100u);
  fill(seq);
  // The dropped 0x80009990 has no bar but still raises recent_func_max.
  run_cases({{R"({"cmd":"freeze_check","id":2})",
              R"((.hist|length)==16 and .hist[0]=={"func":"0x80000100","count":3} and .hist[1]=={"func":"0x80000010","count":2} and .hist[15].func=="0x800000F0" and (.hist|map(.func)|index("0x80009990"))==null and .recent_func_max=="0x80009990")"}});
}

}  // namespace

// ---- The always-on recorders ----------------------------------------------------

namespace ring_tests {

namespace fs = std::filesystem;

// Gives each test a fresh server, an empty event ring and a data folder of its own. The other
// rings are not cleared, so their tests compare totals with a value read at the start.
class Recorders : public testing::Test {
 protected:
  void SetUp() override {
    restart_with({});
    // The data folder sits one level inside a private folder, so a file the
    // server must refuse to write beside it ("../x") cannot already exist.
    char pattern[] = "/tmp/kestralon-rings-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why the pattern is a local
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = fs::path(pattern) / "data";
    fs::create_directory(dir_);
    // Comes after the restart, as a start does not keep the folder; a test that restarts the
    // server again and needs files has to repeat this call.
    debug_server_set_data_dir(dir_.string());
    // Done last, so that events from earlier tests or from the start itself do not count.
    event_ring_clear();
  }
  void TearDown() override {
    event_ring_clear();
    debug_server_set_data_dir("");
    std::error_code ec;
    // Removes the private folder with the data folder in it. The overload with an error code is
    // used so that a failed clean-up does not throw out of TearDown.
    fs::remove_all(dir_.parent_path(), ec);
  }
  // The data folder the server writes to; its parent is the private folder.
  fs::path dir_;
};

TEST_F(Recorders, EventRingKeepsTheNewest65536) {
  // With 65536 places, the first 70000 - 65536 = 4464 events are overwritten, so the oldest one
  // left has seq 4464. The aux value equals the loop index, which lets the newest event be
  // recognised: 69999 is 0x1116F.
  for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(kEventEnq, 17, i);
  EXPECT_EQ(event_ring_total(), 70000u);
  // A tail of 0 is raised to 1 and one of 5000 cut to 4000, so the latter starts at 70000 - 4000 =
  // 66000. The filter of row 4 compares fields such as cycle and pc with themselves: their values
  // are free, but the set of fields must match exactly.
  run_cases({
      {R"({"cmd":"event_ring_dump","id":1,"path":"ev.json"})", R"(.id==1 and .ok and .entries==65536 and (.file|endswith("/ev.json")))"},
      {R"({"cmd":"event_ring_dump","id":2,"path":"../x"})", R"(.ok==false and .error=="path must stay inside the data directory")"},
      {R"({"cmd":"event_ring_dump","id":3,"path":"no/such/folder.json"})", R"(.ok==false and .error=="event_ring file open failed")"},
      {R"({"cmd":"event_ring_tail","id":4,"n":0})",
       R"(.ok and .ring.total==70000 and (.ring.events|length)==1 and .ring.events[0]=={"seq":69999,"cycle":.ring.events[0].cycle,"kind":"ENQ","mode":"STATIC","pc":.ring.events[0].pc,"func":.ring.events[0].func,"ovl":"0x00000000","istat":.ring.events[0].istat,"imask":.ring.events[0].imask,"detail":17,"aux":"0x0001116F"})"},
      {R"({"cmd":"event_ring_tail","id":5,"n":5000})", R"((.ring.events|length)==4000 and .ring.events[0].seq==66000)"},
  });
  // The error reply alone would not show that nothing was written, so the place that "../x" points
  // to is looked at as well.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x"));
  EXPECT_EQ(dbgtest::jq(dbgtest::run_command("cat " + (dir_ / "ev.json").string()),
                        R"(length==65536 and .[0].seq==4464 and .[-1].seq==69999 and .[0].kind=="ENQ")"),
            0);
  // Clearing also sets the total back to 0. Without a path the dump goes to event_ring.json in the
  // data folder.
  run_cases({
      {R"({"cmd":"event_ring_clear","id":6})", R"(.=={"id":6,"ok":true,"cleared":true})"},
      {R"({"cmd":"event_ring_tail","id":7})", R"(.ring=={"total":0,"events":[]})"},
      {R"({"cmd":"event_ring_dump","id":8})", R"(.ok and .entries==0 and (.file|endswith("/event_ring.json")))"},
  });
  // An empty ring still gives a valid JSON array and not an empty file.
  EXPECT_EQ(dbgtest::run_command("cat " + (dir_ / "event_ring.json").string()), "[]\n");
}

// Shuts the server down, offers one record to each of three recorders, and expects no total to
// move; then starts the server again and records once more, to show that the recorder does work
// when the server is on.
TEST_F(Recorders, RecordNothingWhileTheServerIsOff) {
  dbgtest::Server& s = dbgtest::Server::get();
  s.hold(true);
  debug_server_shutdown();
  // Spans and frame stamps carry over from earlier tests, so they are compared with these totals.
  // The event ring was cleared in SetUp and can be compared with 0.
  const uint64_t spans = host_span_total(), stamps = host_frame_stamp_total();
  event_ring_record(kEventIrqDeliver, 0x80001234u);
  // 500 us is well over the 50 us limit for spans, so only the server being off can explain that
  // it is not kept.
  host_span_record(1, host_clock_us(), 500, 0);
  host_frame_stamp(1, 2, 3);
  EXPECT_EQ(event_ring_total(), 0u);
  EXPECT_EQ(host_span_total(), spans);
  EXPECT_EQ(host_frame_stamp_total(), stamps);
  // The same port is used again, so that requests of later tests still reach the server.
  debug_server_init(s.port());
  s.hold(false);
  event_ring_record(kEventIrqDeliver, 0x80001234u);
  EXPECT_EQ(event_ring_total(), 1u);
}

TEST_F(Recorders, SpansShorterThan50usAreDropped) {
  const uint64_t before = host_span_total();
  const uint64_t t = host_clock_us();
  host_span_record(1, t, 49, 7);
  EXPECT_EQ(host_span_total(), before);
  // 50 us is the shortest span kept. The next one has an unknown kind, answered as "?", and a
  // length beyond 32 bits, answered as 4294967295.
  host_span_record(16, t, 50, 2048);
  host_span_record(99, t, 0x1FFFFFFFFull, 1);
  EXPECT_EQ(host_span_total(), before + 2);
  // Starting at the earlier total limits the reply to the two spans recorded here.
  const std::string span_request = R"({"cmd":"host_span_ring","id":1,"from":)" + std::to_string(before) + "}";
  const std::string span_filter =
      ".ok and .total==" + std::to_string(before + 2) +
      R"( and (.events|length)==2 and .events[0][1]=="disc_read" and .events[0][3]==50 and .events[0][6]==2048 and .events[1][1]=="?" and .events[1][3]==4294967295)";
  // The table holds plain character pointers, so the composed requests and filters are named
  // strings that live until run_cases returns.
  run_cases({
      {span_request.c_str(), span_filter.c_str()},
      {R"({"cmd":"host_span_ring","id":2,"n":0})", R"((.events|length)==1)"},
      {R"({"cmd":"starv_ring","id":4,"count":5,"kind":2})", R"(.=={"id":4,"ok":true,"total":0,"returned":0,"entries":[]})"},
      {R"({"cmd":"host_profile","id":3,"top":0})",
       R"(.=={"id":3,"ok":true,"supported":0,"seq":0,"image_base":"0x0","samples":0,"unbinned":0,"top":[],"modules":[]})"},
  });
}

TEST_F(Recorders, FrameWallRingStartsAtTheOldestHeld) {
  const uint64_t before = host_frame_stamp_total();
  // Records the frames 100, 101 and 102 with the second values 0, 10 and 20.
  for (uint32_t f = 0; f < 3; ++f) host_frame_stamp(100 + f, 10 * f, 0);
  const std::string total = std::to_string(before + 3);
  // The reply is one flat list with six numbers to a stamp, so f[-6] is the frame of the newest
  // stamp and f[-4] its third number, here 20. A start of -5 is raised to the oldest stamp held.
  // The filter expects that to be 0, so it holds only while the ring has not wrapped.
  const std::string all_filter = ".ok and .stride==6 and .total==" + total +
                                 " and .oldest==0 and .from==0 and (.f|length)==6*" + total +
                                 " and .f[-6]==102 and .f[-4]==20";
  // Skips the first of the three stamps: two remain, which makes 12 numbers beginning with frame
  // 101.
  const std::string from_request = R"({"cmd":"frame_wall_ring","id":2,"from":)" + std::to_string(before + 1) + "}";
  const std::string from_filter = "(.f|length)==12 and .f[0]==101 and .from==" + std::to_string(before + 1);
  run_cases({
      {R"({"cmd":"frame_wall_ring","id":1,"from":-5})", all_filter.c_str()},
      {from_request.c_str(), from_filter.c_str()},
      {R"({"cmd":"frame_wall_ring","id":3,"n":0})", R"((.f|length)==6)"},
  });
}

TEST_F(Recorders, LatencySummaryAndRawFrames) {
  // Two frames: the second never swapped.
  latency_ring_frame_begin();
  // The stamps are input, paced, swap begin and swap end in nanoseconds, and belong to the frame
  // begun last. Raw replies give microseconds counted from the first input: 1000000 becomes 0 and
  // 5000000 becomes 4000.
  latency_ring_set_stamps(1000000, 2000000, 5000000, 6000000);
  latency_ring_frame_begin();
  // A swap stamp of 0 means that it never happened. It is answered as -1 and left out of the swap
  // figures.
  latency_ring_set_stamps(17000000, 18000000, 0, 0);
  const std::string f = std::to_string(latency_ring_frames() - 2);
  const std::string g = std::to_string(latency_ring_frames() - 1);
  const std::string raw_filter =
      R"(.ok and .frames==[{"f":)" + f + R"(,"input":0,"paced":1000,"swap_begin":4000,"swap_end":5000},{"f":)" + g +
      R"(,"input":16000,"paced":17000,"swap_begin":-1,"swap_end":-1}])";
  // The window of 2 keeps frames of earlier tests out of the averages. The two inputs lie 17000 -
  // 1000 = 16000 us apart, which gives one period from two frames. Only the first frame swapped,
  // so input_to_swap has one sample, 4000 us up to the begin of the swap, while input_to_paced has
  // two.
  run_cases({
      {R"({"cmd":"latency","id":1,"window":2})",
       R"(.ok and (.summary|keys_unsorted)==["backend","present_mode","frames","frame_period","input_to_swap","swap_block","input_to_paced"] and .summary.frame_period=={"mean_us":16000,"min_us":16000,"max_us":16000,"p50_us":16000,"p95_us":16000,"n":1} and .summary.input_to_swap.n==1 and .summary.input_to_swap.mean_us==4000 and .summary.swap_block.n==1 and .summary.input_to_paced.n==2 and .summary.input_to_paced.p50_us==1000 and (has("frames")|not))"},
      {R"({"cmd":"latency","id":2,"raw":1,"count":2,"window":2})", raw_filter.c_str()},
  });
}

TEST_F(Recorders, GpuTimelineAndCaptureMarkFreeze) {
  // The two words come back as decimal numbers: 0x00100020 is 1048608 and 0x00300040 is 3145792.
  // Kind 9 is named "fill".
  gpu_timeline_note(9, 0x00100020, 0x00300040);
  // Read after the note, so the newest event has the number total - 1.
  const uint64_t total = gpu_timeline_total();
  const std::string total_text = std::to_string(total);
  const std::string all_filter = ".ok and .total==" + total_text +
                                 R"( and .events[-1][0]==)" + std::to_string(total - 1) +
                                 R"( and .events[-1][3]=="fill" and .events[-1][4]==1048608 and .events[-1][5]==3145792 and .truncated==false)";
  run_cases({
      {R"({"cmd":"gpu_timeline","id":1,"from":10,"to":5})", R"(.ok==false and .error=="to < from")"},
      {R"({"cmd":"gpu_timeline","id":2,"from":0,"to":2000000000})", all_filter.c_str()},
      {R"({"cmd":"capture_mark","id":3,"op":"mark"})", R"(.ok and .frozen==1)"},
  });
  // While the mark is in force a note is dropped, not queued: after the release the total rises by
  // one for the new note alone.
  gpu_timeline_note(1, 1, 0);
  EXPECT_EQ(gpu_timeline_total(), total);
  run_cases({{R"({"cmd":"capture_mark","id":4,"op":"release"})", R"(.ok and .frozen==0)"}});
  gpu_timeline_note(1, 1, 0);
  EXPECT_EQ(gpu_timeline_total(), total + 1);
}

TEST_F(Recorders, PresentedImageRing) {
  // The thumbnail is 120 high and keeps the picture's shape: 640 * 120 / 480 = 160. For 4000 x 100
  // that would be 4800, so the width is cut to 720. An empty picture gives 0.
  EXPECT_EQ(present_image_ring_thumb_w(640, 480), 160);
  EXPECT_EQ(present_image_ring_thumb_w(4000, 100), 720);
  EXPECT_EQ(present_image_ring_thumb_w(0, 100), 0);
  // The first row compares the whole reply, so it needs a ring that no earlier test has put a
  // picture into. The get rows tell two refusals apart: a complete request for a picture that is
  // not there, and a request that lacks the path or the frame.
  run_cases({
      {R"({"cmd":"present_image_ring_stats","id":1})",
       R"(.=={"id":1,"ok":true,"oldest":0,"newest":0,"count":0,"oldest_sequence":0,"newest_sequence":0,"frozen":0,"capacity":600,"height":120})"},
      {R"({"cmd":"present_image_ring_get","id":2,"frame":3,"path":"p.png"})", R"(.ok==false and .error=="image not in presented-image ring")"},
      {R"({"cmd":"present_image_ring_get","id":3,"frame":3})", R"(.ok==false and .error=="need frame or sequence and path")"},
      {R"({"cmd":"present_image_ring_get","id":4,"path":"p.png"})", R"(.error=="need frame or sequence and path")"},
  });
  // A 640 x 480 picture, left half red, right half blue, becomes a 160 x 120
  // thumbnail.
  std::vector<uint32_t> px(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) px[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] = x < 320 ? 0xFF0000u : 0x0000FFu;
  present_image_ring_push_argb(42, px.data(), 640, 480, 640);
  // Asked by frame, the reply gives sequence -1, as no sequence was part of the request.
  run_cases({
      {R"({"cmd":"present_image_ring_stats","id":5})", R"(.count==1 and .oldest==42 and .newest==42 and .newest_sequence>=1)"},
      {R"({"cmd":"present_image_ring_get","id":6,"frame":42,"path":"thumb.png"})",
       R"(.=={"id":6,"ok":true,"frame":42,"sequence":-1,"width":160,"height":120})"},
      {R"({"cmd":"present_image_ring_get","id":7,"frame":42,"path":"../thumb.png"})", R"(.error=="path must stay inside the data directory")"},
  });
  // Looks at two opposite corners, one in the red half and one in the blue. The ring keeps five
  // bits a channel, so 0xFF comes back as 0xF8.
  EXPECT_EQ(dbgtest::run_command("python3 " PNG_PIXELS_PY " " + (dir_ / "thumb.png").string() + " 0,0 159,119"),
            "160 120 f80000 0000f8\n");
}

TEST_F(Recorders, GuestCycleProfile) {
  // On with the server, every 4096 cycles unless asked otherwise; 0 is off.
  unsetenv("PSX_GCP_PERIOD");
  restart_with({});
  debug_server_set_data_dir(dir_.string());
  EXPECT_EQ(guest_cycle_profile_period(), 4096u);
  // The period and the hook are what the cycle counter itself sees, so they are checked beside the
  // profile's own setting; with period 0 the hook must be null.
  EXPECT_EQ(psx_cycle_sample_period, 4096u);
  EXPECT_NE(psx_cycle_sample_hook, nullptr);
  restart_with({{"PSX_GCP_PERIOD", "0"}});
  EXPECT_EQ(guest_cycle_profile_period(), 0u);
  EXPECT_EQ(psx_cycle_sample_hook, nullptr);
  restart_with({{"PSX_GCP_PERIOD", "0x1000"}});
  debug_server_set_data_dir(dir_.string());
  EXPECT_EQ(guest_cycle_profile_period(), 4096u);
  // Without a prefix the value is decimal: 100 means 100 cycles, where a hex reading would give
  // 256.
  restart_with({{"PSX_GCP_PERIOD", "100"}});
  debug_server_set_data_dir(dir_.string());
  EXPECT_EQ(guest_cycle_profile_period(), 100u);
  const uint64_t before = guest_cycle_profile_total();
  // Records the cycles 1000 to 1004 with weights 1 to 5. Their sum, 15, is the least weight the
  // file export may report, and 1004 is the newest cycle.
  for (uint32_t i = 0; i < 5; ++i) gcp_record(1000 + i, i + 1);
  const std::string header_filter = ".ok and .period==100 and .total==" + std::to_string(before + 5) +
                                    " and .capacity==524288 and .newest_cycle==1004";
  run_cases({
      {R"({"cmd":"gcp_ring","id":1})", header_filter.c_str()},
      {R"({"cmd":"gcp_ring","id":2,"key":"block","top":0})",
       R"(.ok and .key=="block" and (.top|length)==1 and .top[0].addr=="0x00000000" and .drops==0 and .top[0].weight==.weight)"},
      {R"({"cmd":"gcp_ring","id":3,"path":"no/such/folder.csv"})", R"(.ok==false and .error=="cannot open path")"},
      {R"({"cmd":"gcp_ring","id":4,"path":"../g.csv"})", R"(.error=="path must stay inside the data directory")"},
      {R"({"cmd":"gcp_ring","id":5,"path":"g.csv"})", R"(.ok and .rows>=5 and .weight>=15 and .period==100)"},
  });
  const std::string csv = dbgtest::run_command("head -1 " + (dir_ / "g.csv").string());
  EXPECT_EQ(csv, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
  const std::string last = dbgtest::run_command("tail -1 " + (dir_ / "g.csv").string());
  // Cuts the last row after its second comma, leaving seq and cycle. Numbers start at 0, so the
  // fifth new record has the number before + 4.
  EXPECT_EQ(last.substr(0, last.find(',', last.find(',') + 1) + 1), std::to_string(before + 4) + ",1004,") << last;
  // Removed so that a later start in this process does not pick up the period of 100.
  unsetenv("PSX_GCP_PERIOD");
}

}  // namespace ring_tests
