// The command families over loopback against a machine booted by the
// headless driver: guest memory, PNG captures, path confinement, pad
// overrides, quit and the paused host frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/crash_trace.h"
#include "core/psx_idle_skip.h"
#include "core/memory.h"
#include "base/png_stored.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_pad_override.h"
#include "debug_booted.h"
#include "debug_test_util.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/wiring/core_links.h"
#include "host/session/host_frame.h"
#include "host/session/host_hooks.h"
#include "host/present/host_pace.h"
#include "host/present/present_ring.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_state.h"
#include "menu/host_osd.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"


using dbgtest::Server;
namespace fs = std::filesystem;

namespace {

nlohmann::json ask(const std::string& line) {
  const std::string reply = dbgtest::exchange(Server::get().port(), line + "\n");
  return nlohmann::json::parse(reply);
}

std::string run(const std::string& cmd) { return dbgtest::run_command(cmd); }

class DebugCommands : public dbgtest::BootedServer {};

TEST_F(DebugCommands, WriteBulkThenReadRam) {
  EXPECT_TRUE(ask(R"({"cmd":"write_bulk","id":1,"addr":"0x80010000","hex":"deadbeef"})")["ok"]);
  const auto r = ask(R"({"cmd":"read_ram","id":2,"addr":"0x80010000","len":4})");
  EXPECT_EQ(r["hex"], "deadbeef");
  EXPECT_EQ(r["addr"], "0x80010000");
  // An unquoted decimal address followed by a closing brace.
  EXPECT_TRUE(ask(R"({"cmd":"write_bulk","hex":"01","addr":2147549184})")["ok"]);
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"80010000"})")["hex"], "01");
  // Other members whose values read "ping", "addr" or "hex" change nothing.
  const auto noted =
      ask(R"({"cmd":"write_bulk","id":7,"note":"addr","addr":"0x80010004","hex":"cafe","label":"hex","x":"ping"})");
  EXPECT_EQ(noted["id"], 7);
  EXPECT_TRUE(noted["ok"]);
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"0x80010004","len":2})")["hex"], "cafe");
}

TEST_F(DebugCommands, WriteBulkErrors) {
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"cmd":"write_bulk"})", "missing or invalid hex string"},
      {R"({"cmd":"write_bulk","addr":"0x80010000","hex":"de\\ad"})", "missing or invalid hex string"},
      {R"({"cmd":"write_bulk","hex":"00"})", "missing or invalid addr"},
      {R"({"cmd":"write_bulk","addr":"0x","hex":"00"})", "bad addr"},
      {R"({"cmd":"write_bulk","addr":"123456789","hex":"00"})", "bad addr"},
      {R"({"cmd":"write_bulk","addr":"0x8001000g","hex":"00"})", "bad addr"},
      {R"({"cmd":"write_bulk","addr":0123,"hex":"00"})", "bad addr"},
      {R"({"cmd":"write_bulk","addr":99999999999,"hex":"00"})", "bad addr"},
      {R"({"cmd":"write_bulk","addr":"0x80010000","hex":"abc"})",
       "hex must contain 1 to 1024 complete bytes"},
      {R"({"cmd":"write_bulk","addr":"0x00800000","hex":"00"})", "write outside contiguous main RAM"},
      {R"({"cmd":"write_bulk","addr":"0x801FFFFF","hex":"0000"})", "write outside contiguous main RAM"},
      {R"({"cmd":"write_bulk","addr":"0x1F800000","hex":"00"})", "write outside contiguous main RAM"},
      {R"({"cmd":"write_bulk","addr":"0x80010010","hex":"11zz"})", "bad hex"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["error"], c.error) << c.request;
  // 2050 hex digits is one byte too many.
  const std::string big = R"({"cmd":"write_bulk","addr":"0x80010000","hex":")" + std::string(2050, 'a') + "\"}";
  EXPECT_EQ(ask(big)["error"], "hex must contain 1 to 1024 complete bytes");
  // A refused request wrote nothing (the "bad hex" case's first byte).
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"0x80010010"})")["hex"], "00");
}

TEST_F(DebugCommands, MemoryRegistersAndWatchpoints) {
  EXPECT_TRUE(ask(R"({"cmd":"write_ram","addr":"0x80010020","val":"1FF"})")["ok"]);
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"0x80010020","len":0})")["hex"], "ff");
  EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":"0x80000000","len":99999999})")["len"], 2097152);
  EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"0x80010000","count":1000})")["words"].size(), 256u);
  const auto regs = ask(R"({"cmd":"get_registers","id":3})");
  EXPECT_EQ(regs["gpr"].size(), 32u);
  EXPECT_EQ(regs["gpr"][0], "0x00000000");
  for (int i = 0; i < 8; ++i)
    // A bare decimal address arrives as hexadecimal text.
    EXPECT_EQ(ask(R"({"cmd":"watch","addr":)" + std::to_string(0x80010000 + i) + "}")["slot"], i);
  EXPECT_EQ(ask(R"({"cmd":"watch","addr":"0x80010100"})")["error"], "all watchpoint slots full (max 8)");
  EXPECT_TRUE(ask(R"({"cmd":"unwatch","addr":"0x80010003"})")["ok"]);
  EXPECT_EQ(ask(R"({"cmd":"watch","addr":"0x80010100"})")["slot"], 3);
  EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0xA0010100"})")["error"], "watchpoint not found");
}

TEST_F(DebugCommands, PngWriterFileShape) {
  const fs::path one = dir_ / "one.png";
  std::FILE* f = std::fopen(one.c_str(), "wb");
  const uint8_t px[3] = {1, 2, 3};
  ASSERT_EQ(png_write_channels(f, px, 1, 1), 1);
  std::fclose(f);
  EXPECT_EQ(fs::file_size(one), 72u);
  EXPECT_NE(run("pngcheck -v " + one.string() + " 2>&1").find("No errors"), std::string::npos);

  // 200 x 200: 120200 raw bytes need two stored blocks.
  std::vector<uint8_t> img(200 * 200 * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 13);
  const fs::path big = dir_ / "big.png";
  f = std::fopen(big.c_str(), "wb");
  ASSERT_EQ(png_write_channels(f, img.data(), 200, 200), 1);
  std::fclose(f);
  EXPECT_NE(run("pngcheck -v " + big.string() + " 2>&1").find("No errors"), std::string::npos);
  const std::string px_out = run("python3 " PNG_PIXELS_PY " " + big.string() + " 0,0 199,199");
  char want[32];
  const size_t last = (199 * 200 + 199) * 3;
  std::snprintf(want, sizeof want, "%02x%02x%02x", img[last], img[last + 1], img[last + 2]);
  EXPECT_NE(px_out.find(want), std::string::npos) << px_out;

  // A raw image of exactly 65535 bytes (771 rows of 28 pixels) is one final
  // block; 65536 bytes would be two.
  std::vector<uint8_t> row(28 * 771 * 3, 7);
  const fs::path edge = dir_ / "edge.png";
  f = std::fopen(edge.c_str(), "wb");
  ASSERT_EQ(png_write_channels(f, row.data(), 28, 771), 1);
  std::fclose(f);
  EXPECT_EQ(fs::file_size(edge), 8u + 25u + 12u + (2u + 5u + 65535u + 4u) + 12u);
}

TEST_F(DebugCommands, ScreenshotOfKnownVram) {
  if (!dbgtest::in_fresh_process()) return;
  // A 320 x 240 15-bit display at VRAM (0, 0) holding known colours.
  gpu_write_gp1(0x08000001);  // 320 wide, 240 lines, NTSC, 15-bit
  gpu_write_gp1(0x05000000);  // display start (0, 0)
  gpu_write_gp1(0x06C60260);  // horizontal range
  gpu_write_gp1(0x07040010);  // vertical range 16..256
  gpu_write_gp1(0x03000000);  // display on
  uint16_t* vram = gpu_get_vram();
  vram[0] = 0x001F;                  // red 31
  vram[1] = 0x03E0;                  // green 31
  vram[2] = 0x7C00;                  // blue 31
  vram[3] = (1 << 10) | (16 << 5) | 8;  // (8, 16, 1)
  vram[1024 * 10 + 5] = 0x7FFF;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  ASSERT_FALSE(d.disabled);
  const auto r = ask(R"({"cmd":"screenshot_file","id":6,"path":"shot.png"})");
  ASSERT_TRUE(r["ok"]) << r.dump();
  const fs::path shot = dir_ / "shot.png";
  EXPECT_EQ(r["path"], shot.string());
  const std::string out = run("python3 " PNG_PIXELS_PY " " + shot.string() + " 0,0 1,0 2,0 3,0 5,10");
  // 5-bit channels are widened by bit replication: v << 3 | v >> 2.
  EXPECT_EQ(out, std::to_string(d.width) + " " + std::to_string(d.height) +
                     " ff0000 00ff00 0000ff 428408 ffffff\n");
  EXPECT_EQ(ask(R"({"cmd":"display_ring_stats"})")["capacity"], 64);
  // Nothing in this process records a frame, so the ring was never filled.
  EXPECT_EQ(ask(R"({"cmd":"display_ring_get","frame":1,"path":"x.png"})")["error"],
            "display ring not started");
}

// The on-screen display's text image as a PNG. The stand-in emulator thread
// answers here, so it gets the image the main thread last published.
TEST_F(DebugCommands, HostOsdShotWritesTheTextImage) {
  EXPECT_EQ(ask(R"({"cmd":"host_osd_shot"})")["error"], "need path");
  // Nothing on screen: a message an earlier test left showing ends now.
  host_osd_set_status(nullptr);
  host_osd_set_diagnostics(nullptr, nullptr);
  if (const char* last = host_osd_last_message()) host_osd_withdraw(last);
  host_osd_image(nullptr, nullptr, nullptr);
  EXPECT_EQ(ask(R"({"cmd":"host_osd_shot","path":"osd.png"})")["error"], "no host OSD text image");
  EXPECT_FALSE(fs::exists(dir_ / "osd.png"));
  host_osd_push("Saved slot 3", 60000);
  ASSERT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
  const auto r = ask(R"({"cmd":"host_osd_shot","id":4,"path":"osd.png"})");
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["width"], 200);
  EXPECT_EQ(r["height"], 24);
  const fs::path shot = dir_ / "osd.png";
  EXPECT_NE(run("pngcheck -v " + shot.string() + " 2>&1").find("No errors"), std::string::npos);
  // The background, and a 2 x 2 pixel of the first glyph's top row ("S"
  // leaves its first column clear, which sits one pixel into the cell).
  EXPECT_EQ(run("python3 " PNG_PIXELS_PY " " + shot.string() + " 0,0 8,4 9,5 6,4"),
            "200 24 202020 ffffff ffffff 202020\n");
  EXPECT_EQ(ask(R"({"cmd":"host_osd_shot","path":"../osd.png"})")["error"],
            "path must stay inside the data directory");
  host_osd_withdraw("Saved slot 3");
  host_osd_set_status(nullptr);
}

TEST_F(DebugCommands, RequestPathsStayInTheDataDirectory) {
  for (const char* path : {"../escape.png", "a/../../escape.png", "/tmp/escape.png"}) {
    const auto r = ask(std::string(R"({"cmd":"dump_buffer","path":")") + path + "\"}");
    EXPECT_EQ(r["error"], "path must stay inside the data directory") << path;
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.png"));
  const fs::path inside = dir_ / "sub";
  fs::create_directories(inside);
  EXPECT_TRUE(ask(R"({"cmd":"dump_buffer","path":"sub/buf.png"})")["ok"]);
  EXPECT_TRUE(fs::exists(inside / "buf.png"));
  const auto abs = ask(R"({"cmd":"dump_buffer","path":")" + (dir_ / "abs.png").string() + "\"}");
  EXPECT_TRUE(abs["ok"]);
  // A link inside the data directory that points outside is refused too.
  fs::create_directory_symlink("/tmp", dir_ / "out");
  EXPECT_EQ(ask(R"({"cmd":"dump_buffer","path":"out/x.png"})")["error"],
            "path must stay inside the data directory");
}

// A link planted in the data directory never leads a capture outside it: a
// dangling link at the name (which the path check cannot see through) is
// replaced by the picture, a link to an outside file is refused, and a
// dangling folder link on the way is never walked through. No temporary file
// is left, and every picture is whole.
TEST_F(DebugCommands, CapturesNeverFollowLinksOutOfTheDataDirectory) {
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  const fs::path outside = dir_.parent_path() / ("kestralon_outside_" + std::to_string(getpid()));
  fs::create_directories(outside);
  for (const char* cmd : {"screenshot_file", "dump_buffer", "screenshot_hires"}) {
    SCOPED_TRACE(cmd);
    fs::create_symlink(outside / "planted.png", dir_ / "dangling.png");
    const auto r = ask(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"dangling.png\"}");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_EQ(run("pngcheck -q " + (dir_ / "dangling.png").string() + " && echo ok"), "ok\n");
    fs::remove(dir_ / "dangling.png");
  }
  { std::ofstream(outside / "victim.png") << "victim"; }
  fs::create_symlink(outside / "victim.png", dir_ / "victim.png");
  EXPECT_EQ(ask(R"({"cmd":"screenshot_file","path":"victim.png"})")["error"],
            "path must stay inside the data directory");
  EXPECT_FALSE(fs::exists(outside / "planted.png"));
  EXPECT_EQ(run("cat " + (outside / "victim.png").string()), "victim");
  // A folder link that dangles passes the path check (nothing to resolve)
  // but is never walked through.
  fs::create_symlink(outside / "made", dir_ / "later");
  const auto through = ask(R"({"cmd":"screenshot_file","path":"later/x.png"})");
  EXPECT_FALSE(through["ok"]);
  EXPECT_FALSE(fs::exists(outside / "made"));
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  fs::remove_all(outside);
}

// Frame ranges are counted, never stepped to their end: one that ends at the
// top of the integer range answers at once, and the next request is served.
// A preset named over the port lies in the data folder's presets folder;
// the reply carries the writer's members (status, live uniforms).
TEST_F(DebugCommands, PostShaderPresetsStayInThePresetsFolder) {
  fs::create_directories(dir_ / "presets");
  std::ofstream(dir_ / "presets" / "tint.pfx") << "pfx 1\npass a\n  shader builtin:blur\n  input u_tex source\n";
  std::ofstream(dir_ / "outside.pfx") << "pfx 1\npass a\n  shader builtin:blur\n";
  for (const char* bad : {"../outside.pfx", "/etc/passwd", "missing.pfx"}) {
    const auto r = ask(std::string(R"({"cmd":"post_shader","id":1,"path":")") + bad + "\"}");
    EXPECT_EQ(r["ok"], false) << bad;
  }
  auto r = ask(R"({"cmd":"post_shader","id":2,"path":"tint.pfx"})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["status"], "parsed: 1 passes");
  EXPECT_EQ(r["path"], fs::weakly_canonical(dir_ / "presets" / "tint.pfx").string());
  EXPECT_TRUE(r["uniforms"].is_object());
  r = ask(R"({"cmd":"post_shader","id":3,"path":""})");
  EXPECT_EQ(r["path"], "") << "an empty path turns the preset off";
  r = ask(R"({"cmd":"bloom","id":4,"strength":0.5,"threshold":0.6})");
  EXPECT_EQ(r["strength"], 0.5);
  EXPECT_EQ(r["threshold"], 0.6);
  r = ask(R"({"cmd":"bloom","id":5,"strength":0})");
  EXPECT_EQ(r["strength"], 0.0);
  r = ask(R"({"cmd":"post_aa","id":6,"mode":7})");
  EXPECT_EQ(r["mode"], 0) << "an unknown mode is off";
  r = ask(R"({"cmd":"gl_present_ring","id":7,"n":5})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["events"].is_array());
}

TEST_F(DebugCommands, FrameRangesAtTheEdgesOfTheIntegerRange) {
  struct Case {
    const char* request;
    const char* error;  // null: ok
    size_t frames;
  };
  const Case cases[] = {
      {R"({"cmd":"frame_range","start":2147483640,"end":2147483647})", nullptr, 8},
      {R"({"cmd":"frame_timeseries","start":2147483647,"end":2147483647})", nullptr, 1},
      {R"({"cmd":"frame_range","start":0,"end":2147483647})", "max 200 frames per request", 0},
      {R"({"cmd":"frame_range","start":10,"end":209})", nullptr, 200},
      {R"({"cmd":"frame_range","start":10,"end":210})", "max 200 frames per request", 0},
      {R"({"cmd":"frame_range","start":5,"end":4})", nullptr, 0},
      {R"({"cmd":"frame_timeseries","start":-1,"end":4})", "missing start/end", 0},
      {R"({"cmd":"frame_range","start":0,"end":4294967295})", "missing start/end", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    const auto r = ask(k.request);
    if (k.error) {
      EXPECT_EQ(r["error"], k.error);
    } else {
      ASSERT_TRUE(r["ok"]) << r.dump();
      const auto& list = r.contains("frames") ? r["frames"] : r["ts"];
      EXPECT_EQ(list.size(), k.frames);
    }
    EXPECT_TRUE(ask(R"({"cmd":"frame"})")["ok"]);
  }
  const auto last = ask(R"({"cmd":"frame_range","start":2147483646,"end":2147483647})");
  EXPECT_EQ(last["frames"][1]["frame"], 2147483647);
  // A VRAM window whose corner lies at the top of the integer range is all
  // outside VRAM: zeros, and no sum wraps back into it.
  const auto peek = ask(R"({"cmd":"vram_peek","x":2147483647,"y":2147483647,"w":2,"h":2})");
  EXPECT_EQ(peek["hex"], std::string(16, '0'));
  EXPECT_TRUE(ask(R"({"cmd":"dump_buffer","y":2147483647,"path":"edge.png"})")["ok"]);
}

TEST_F(DebugCommands, VramPeekAndGpuState) {
  uint16_t* vram = gpu_get_vram();
  vram[1020] = 0xABCD;
  vram[1021] = vram[1022] = 0;
  vram[1023] = 0x0102;
  // Columns past 1023 read 0.
  const auto r = ask(R"({"cmd":"vram_peek","x":1020,"y":0,"w":8})");
  EXPECT_EQ(r["hex"], "abcd000000000102" + std::string(16, '0'));
  const auto clamp = ask(R"({"cmd":"vram_peek","w":0,"h":500})");
  EXPECT_EQ(clamp["w"], 1);
  EXPECT_EQ(clamp["h"], 128);
  EXPECT_EQ(clamp["hex"].get<std::string>().size(), 128u * 4);
  const auto st = ask(R"({"cmd":"gpu_state","id":8})");
  EXPECT_EQ(st["id"], 8);
  EXPECT_TRUE(st["ws"].is_object());
  EXPECT_EQ(st["gpustat"].get<std::string>().size(), 10u);
}

// The widescreen record of the GPU state report: at 16:9 in native-wide
// mode the extension of a widened frame, the symmetric view, the squash of
// the identity; no split screen seen.
TEST_F(DebugCommands, GpuStateReportsTheWidescreenRecord) {
  // From the widescreen state of no game seen yet, whatever earlier tests
  // configured.
  ws_state_reset();
  ws_scene_reset();
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  const auto st = ask(R"({"cmd":"gpu_state"})");
  const auto& ws = st["ws"];
  EXPECT_EQ(ws["mode"], 2);
  EXPECT_EQ(ws["configured"], 0);
  EXPECT_EQ(ws["squash"], nlohmann::json::parse("[1,1]"));
  EXPECT_EQ(ws["present_native_43"], 0);
  const int extra = ws["nw_extra"];
  EXPECT_EQ(extra, ws_nw_extra());
  EXPECT_EQ(ws["view_left"], extra / 2);
  EXPECT_EQ(ws["view_right"], extra / 2);
  EXPECT_EQ(ws["view_anchor"], 0);
  EXPECT_EQ(ws["auto_ui"]["ot_rank"], -1);
  EXPECT_TRUE(ws["aspect_cone"]["queue_highwater"].is_array());
  EXPECT_EQ(ws["backdrop"]["x"], nlohmann::json::parse("[0,0]"));
  EXPECT_EQ(st["vertical_split"]["active"], 0);
  EXPECT_EQ(st["vertical_split"]["left_age"], 255);
  ws_state_reset();
}

TEST_F(DebugCommands, PressIsSeenOnExactlyTwoPolls) {
  EXPECT_TRUE(ask(R"({"cmd":"press","buttons":49151})")["ok"]);  // 0xBFFF: Cross held
  EXPECT_EQ(debug_server_get_input_override(), 0xBFFF);
  EXPECT_EQ(debug_server_get_input_override(), 0xBFFF);
  EXPECT_LT(debug_server_get_input_override(), 0);

  EXPECT_TRUE(ask(R"({"cmd":"set_input","buttons":"0xFFFE","port":2})")["ok"]);
  EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);
  EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);  // held until cleared
  EXPECT_TRUE(ask(R"({"cmd":"set_input","buttons":"0xFFFF","lx":300,"ly":-1})")["ok"]);
  const auto st = ask(R"({"cmd":"pad_status"})");
  EXPECT_EQ(st["override_p2"], 0xFFFE);
  EXPECT_EQ(st["override_axes"][0], 255);
  EXPECT_EQ(st["override_axes"][1], 128);
  EXPECT_TRUE(st["override_axes_valid"]);
  EXPECT_EQ(st["slot0"]["connected"], false);
  EXPECT_TRUE(ask(R"({"cmd":"clear_input","port":0})")["ok"]);
  EXPECT_LT(debug_server_get_input_override_port2(), 0);
  EXPECT_LT(debug_server_get_input_override(), 0);
  EXPECT_EQ(ask(R"({"cmd":"clear_input","port":9})")["error"], "port must be 0..8");
  EXPECT_EQ(ask(R"({"cmd":"set_input","layer":"host","port":2})")["error"],
            "host input layer supports port 1 only");
  EXPECT_EQ(ask(R"({"cmd":"press"})")["error"], "missing buttons");
  EXPECT_EQ(ask(R"({"cmd":"debug_key","key":5})")["state"], "unavailable (debug tools not built)");
}

TEST_F(DebugCommands, SessionCommandErrors) {
  struct Case {
    const char* request;
    const char* error;
  };
  const Case cases[] = {
      {R"({"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
      {R"({"cmd":"savestate","slot":1,"op":"SAVE"})", "op must be save|load"},
      {R"({"cmd":"savestate","op":"save"})", "missing slot"},
      {R"({"cmd":"savestate","slot":0})", "missing op"},
      {R"({"cmd":"savestate","slot":0,"op":"load"})",
       "savestate request refused (LLE run cannot load states; check slot / configuration / "
       "netplay host)"},
      {R"({"cmd":"set_snapshot","slot":4,"addr":"0x10"})", "invalid slot (0-3)"},
      {R"({"cmd":"set_snapshot","slot":-1,"addr":"0x10"})", "invalid slot (0-3)"},
      {R"({"cmd":"set_snapshot","slot":1})", "missing addr"},
      {R"({"cmd":"turbo"})", "missing enabled"},
      {R"({"cmd":"capture_mark","op":"freeze"})", "op must be status|mark|release"},
  };
  for (const Case& c : cases) {
    const auto r = ask(c.request);
    EXPECT_EQ(r["ok"], false) << c.request;
    EXPECT_EQ(r["error"], c.error) << c.request;
  }
}

TEST_F(DebugCommands, SessionAndRunControl) {
  // The turbo switches and the load transitions are the host's.
  host_install_core_links();
  debug_server_set_data_dir(dir_.string());

  EXPECT_EQ(ask(R"({"cmd":"turbo","on":5})")["enabled"], 1);
  EXPECT_EQ(ask(R"({"cmd":"turbo_state"})")["enabled"], 1);
  EXPECT_EQ(ask(R"({"cmd":"turbo","enabled":0})")["enabled"], 0);

  EXPECT_TRUE(ask(R"({"cmd":"set_snapshot","slot":2,"addr":"0x80010000"})")["ok"]);
  EXPECT_EQ(ask(R"({"cmd":"get_snapshots"})")["snapshots"][2]["active"], true);
  EXPECT_EQ(ask(R"({"cmd":"set_snapshot","slot":2,"addr":"0"})")["addr"], "0x00000000");
  EXPECT_EQ(ask(R"({"cmd":"get_snapshots"})")["snapshots"][2]["active"], false);

  const auto freeze = ask(R"({"cmd":"capture_freeze","frame":0})");
  EXPECT_EQ(freeze["freeze_frame"], 0);
  EXPECT_EQ(freeze["frozen"], 0);

  // A second mark while frozen counts nothing; after a release it counts.
  const auto status = ask(R"({"cmd":"capture_mark"})");
  const uint64_t marks = status["count"];
  EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"mark"})")["frozen"], 1);
  const auto twice = ask(R"({"cmd":"capture_mark","op":"mark"})");
  EXPECT_EQ(twice["count"], marks + 1);
  EXPECT_EQ(twice["wide_ok"], 0) << "the software renderer composes no wide picture";
  EXPECT_EQ(twice["display_ring"], nlohmann::json::parse("[0,0]"));
  EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"release"})")["frozen"], 0);
  const auto again = ask(R"({"cmd":"capture_mark","op":"mark"})");
  EXPECT_EQ(again["count"], marks + 2);
  EXPECT_NE(again["wide_path"].get<std::string>().find("capture_mark_"), std::string::npos);
  ask(R"({"cmd":"capture_mark","op":"release"})");

  // Switches take 0 or 1 and ignore other values.
  g_turbo_loads_enabled = 0;
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":1})")["enabled"], 1);
  EXPECT_EQ(g_turbo_loads_enabled, 1);
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":7})")["enabled"], 1);
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":0})")["enabled"], 0);
  const auto sink = ask(R"({"cmd":"turbo_audio_sink","n":1})");
  EXPECT_EQ(sink["enabled"], 1);
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
  EXPECT_EQ(sink["discarded_spu_frames"], 0);
  ask(R"({"cmd":"turbo_audio_sink","n":0})");
  const int idle_before = g_idle_skip_enabled;
  EXPECT_EQ(ask(R"({"cmd":"idle_skip","enable":1})")["enabled"], 1);
  EXPECT_EQ(ask(R"({"cmd":"idle_skip","enable":0})")["enabled"], 0);
  g_idle_skip_enabled = idle_before;

  // The newest `count` transitions (clamped to 1..512), oldest first.
  const uint64_t base = load_transition_total();
  load_transition_note(1, 1, 1, 5);
  load_transition_note(0, 0, 0, 0);
  load_transition_note(1, 0, 0, 2);
  ASSERT_EQ(load_transition_total(), base + 3);
  const auto one = ask(R"({"cmd":"load_transitions","count":0})");
  EXPECT_EQ(one["total"], base + 3);
  ASSERT_EQ(one["edges"].size(), 1u);
  EXPECT_EQ(one["edges"][0]["seq"], base + 2);
  EXPECT_EQ(one["edges"][0]["read"], 1);
  EXPECT_EQ(one["edges"][0]["load_run"], 2);
  const auto all = ask(R"({"cmd":"load_transitions","count":1000})");
  EXPECT_EQ(all["edges"].size(), std::min<uint64_t>(base + 3, 512));
  EXPECT_EQ(all["edges"].back()["seq"], base + 2);

  const auto snap = ask(R"({"cmd":"snapshot_status","id":3})");
  EXPECT_EQ(snap["id"], 3);
  EXPECT_EQ(snap["callback_active"], false);
  EXPECT_TRUE(snap["safe"].is_boolean());
  EXPECT_EQ(snap["pc"].get<std::string>().size(), 10u);

  // The host hooks: a mark taken by the host freezes like the command's.
  EXPECT_EQ(debug_server_capture_mark(), 1);
  EXPECT_EQ(ask(R"({"cmd":"capture_mark"})")["frozen"], 1);
  ask(R"({"cmd":"capture_mark","op":"release"})");
  EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);  // PSX_DEBUG_FMV_QUIET unset allows it
  EXPECT_EQ(debug_server_fmv_quiet(), 1);
  EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
  EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
}

TEST_F(DebugCommands, PausedHostFrameKeepsServing) {
  // The commands reach the host's pause stack through the host link.
  host_install_core_links();
  debug_server_set_data_dir(dir_.string());
  g_headless = 1;
  std::thread client([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto depth = ask(R"({"cmd":"host_pause","on":0})");
    EXPECT_EQ(depth["depth"], 0);
  });
  Server::get().hold(true);  // this thread is the emulator thread now
  ASSERT_EQ(psx_host_pause_push("test"), 1);
  const uint64_t before = s_frame_count;
  sdl_vblank_present_body();  // stays in the pause until the client resumes
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(s_frame_count, before + 1);
  client.join();
  Server::get().hold(false);
}

// A pause armed for a frame number is taken by the host frame of that frame
// and by no earlier one; a frame already run, or at_frame without on 1, is
// refused and arms nothing.
TEST_F(DebugCommands, APauseArmedForAFrameIsTakenAtThatFrame) {
  host_install_core_links();
  debug_server_set_data_dir(dir_.string());
  g_headless = 1;
  const uint64_t start = s_frame_count;
  const struct {
    std::string request;
    std::string error;
  } refused[] = {
      {R"({"cmd":"host_pause","on":1,"at_frame":)" + std::to_string(start) + "}",
       "at_frame must lie ahead of the current frame"},
      {R"({"cmd":"host_pause","on":0,"at_frame":)" + std::to_string(start + 5) + "}", "at_frame needs on 1"},
      {R"({"cmd":"host_pause","at_frame":)" + std::to_string(start + 5) + "}", "at_frame needs on 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.request);
    const auto r = ask(c.request);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error);
  }
  const auto armed = ask(R"({"cmd":"host_pause","on":1,"at_frame":)" + std::to_string(start + 2) + "}");
  EXPECT_EQ(armed["ok"], true);
  EXPECT_EQ(armed["at_frame"], start + 2);
  EXPECT_EQ(armed["depth"], 0) << "arming pushes nothing yet";

  std::atomic<uint64_t> paused_at{0};
  std::thread client([&paused_at] {
    // Waits for the pause, notes the frame it holds, then resumes.
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto depth = ask(R"({"cmd":"host_pause"})");
      if (depth["depth"] == 1) {
        paused_at = ask(R"({"cmd":"frame"})")["frame"].get<uint64_t>();
        ask(R"({"cmd":"host_pause","on":0})");
        return;
      }
    }
  });
  Server::get().hold(true);
  sdl_vblank_present_body();  // frame start + 1: not yet
  EXPECT_EQ(psx_host_pause_depth(), 0);
  sdl_vblank_present_body();  // frame start + 2: pauses until the client resumes
  client.join();
  Server::get().hold(false);
  EXPECT_EQ(paused_at.load(), start + 2);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  // Taken once: the next frame runs through.
  sdl_vblank_present_body();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(debug_server_take_frame_pause(s_frame_count + 100), 0);
}

TEST(DebugQuit, RepliesThenExitsWithTcpQuit) {
  // The child starts its own server: run it in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The exit may begin before the client has written what it read:
        // the exit waits for it (5 s at most), so the reply is told first.
        static std::atomic<bool> told{false};
        std::atexit([] {
          for (int i = 0; i < 500 && !told.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::fprintf(stderr, "origin=%s\n", psx_crash_trace_exit_origin());
        });
        debug_commands_install(nullptr);
        const int port = dbgtest::free_port();
        debug_server_init(port);
        std::thread client([port] {
          const std::string reply = dbgtest::exchange(port, "{\"cmd\":\"quit\",\"id\":5}\n");
          std::fprintf(stderr, "reply=%s", reply.c_str());
          told = true;
        });
        client.detach();
        for (;;) {
          debug_server_poll();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ::testing::ExitedWithCode(0), "reply=\\{\"id\":5,\"ok\":true\\}\n(.|\n)*origin=tcp_quit");
}

}  // namespace

namespace {

TEST(DebugFatalHalt, ListeningServerStaysLiveAfterAFatalHalt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The halt's reports go to a folder of the child's own.
        std::string dir = (std::filesystem::temp_directory_path() / "kestralon-halt-XXXXXX").string();
        if (!::mkdtemp(dir.data()) || ::chdir(dir.c_str()) != 0) std::_Exit(9);
        host_install_core_links();
        const int port = dbgtest::free_port();
        debug_server_init(port);
        std::thread client([port, dir] {
          // The halted machine still answers and has written its report;
          // quit ends the process.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const std::string frame = dbgtest::exchange(port, "frame\n");
          std::fprintf(stderr, "post-mortem=%s", frame.c_str());
          std::ifstream in(dir + "/psx_last_run_report.json");
          const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
          std::fprintf(stderr, "report=%s\n",
                       report.is_object() ? report.value("reason", "").c_str() : "(none)");
          std::error_code ec;
          std::filesystem::remove_all(dir, ec);
          dbgtest::exchange(port, "quit\n");
        });
        client.detach();
        psx_fatal_halt("test halt");
      },
      ::testing::ExitedWithCode(0),
      "FATAL: test halt — emulation halted; TCP debug server stays live on port [0-9]+ for "
      "post-mortem ring queries.\n(.|\n)*post-mortem=\\{\"id\":0,\"ok\":true,\"frame\":"
      "(.|\n)*report=test halt\n");
}

}  // namespace

// The widescreen commands: refused requests answer their messages; the
// setters report the values in force; the census is written as CSV only to
// a bare file name inside the data directory.
// The native-wide switches, the backdrop stretch controls and debug
// selection, the background refill fix and the OpenGL ablation switch: each
// key changes its value only when present, every reply gives the values in
// force.
TEST_F(DebugCommands, NativeWideAndBackdropSwitches) {
  const auto fix = ask(R"({"cmd":"trv6_freshfix"})");
  EXPECT_EQ(fix["freshfix"], 1);
  EXPECT_EQ(fix["validate_total"], 0);
  EXPECT_EQ(fix["validate_bad"], -1);
  EXPECT_EQ(fix["last_refill_cols"], 0);
  EXPECT_EQ(ask(R"({"cmd":"trv6_freshfix","on":0})")["freshfix"], 0);
  const auto checked = ask(R"({"cmd":"trv6_freshfix","on":1,"validate":1})");
  EXPECT_EQ(checked["freshfix"], 1);
  EXPECT_GE(checked["validate_bad"], 0);

  EXPECT_EQ(ask(R"({"cmd":"gl_ws_ablate","mode":7})")["mode"], 0);
  EXPECT_EQ(ask(R"({"cmd":"gl_ws_ablate","mode":2})")["mode"], 2);
  EXPECT_EQ(ask(R"({"cmd":"gl_ws_ablate"})")["mode"], 2);
  ask(R"({"cmd":"gl_ws_ablate","mode":0})");

  const auto stretch = ask(R"({"cmd":"ws_backdrop_stretch","on":0,"pct":150,"thresh":12})");
  EXPECT_EQ(stretch["on"], 0);
  EXPECT_EQ(stretch["pct"], 150);
  EXPECT_EQ(stretch["thresh"], 12);
  EXPECT_EQ(stretch["dbg"]["bd_lo"], "00000000");
  EXPECT_EQ(ask(R"({"cmd":"ws_backdrop_stretch"})")["pct"], 150);
  const auto dbg = ask(R"({"cmd":"ws_dbg_stretch","mode":3,"lo":"0x80012340","hi":"A0012380","clut":"0x1234F"})");
  EXPECT_EQ(dbg["mode"], 3);
  EXPECT_EQ(dbg["on"], 1);  // a mode turns the stretch on
  EXPECT_EQ(dbg["pct"], 150);
  EXPECT_EQ(dbg["lo"], "00012340");
  EXPECT_EQ(dbg["hi"], "00012380");
  EXPECT_EQ(dbg["clut"], "234f");
  EXPECT_EQ(ask(R"({"cmd":"ws_backdrop_stretch"})")["mode"], 1);
  ask(R"({"cmd":"ws_dbg_stretch","mode":0,"pct":0})");
  ask(R"({"cmd":"ws_backdrop_stretch","on":1,"thresh":0,"mode":0})");

  const auto nw = ask(R"({"cmd":"ws_nw","projection_correction":1})");
  EXPECT_EQ(nw["projection_correction"], 1);
  EXPECT_EQ(nw["projection_vertices"], 0);
  for (const char* k : {"native_wide", "mode", "nw_extra", "nclip_rescues", "oversize_triangles"})
    EXPECT_TRUE(nw.contains(k)) << k;
  EXPECT_EQ(ask(R"({"cmd":"ws_nw","projection_correction":0})")["projection_correction"], 0);
}

TEST_F(DebugCommands, WidescreenCommandsAndTheCensus) {
  namespace fs = std::filesystem;
  struct Refused {
    const char* request;
    const char* error;
  };
  const Refused refused[] = {
      {R"({"cmd":"ws_aspect","num":16,"den":0})", "need num>0 den>0 (4 3 = squash off)"},
      {R"({"cmd":"ws_margin"})", "missing value (>=0 to force, -1 to clear)"},
      {R"({"cmd":"ws_hud_mode"})", "missing tag_rects (0|1)"},
      {R"({"cmd":"ws_census","start":0})", "missing start/end (or action on|off)"},
  };
  for (const Refused& r : refused) EXPECT_EQ(ask(r.request)["error"], r.error) << r.request;
  const auto aspect = ask(R"({"cmd":"ws_aspect","num":4,"den":3})");
  EXPECT_EQ(aspect["num"], 4);
  EXPECT_EQ(ask(R"({"cmd":"ws_margin","value":7})")["override"], 7);
  EXPECT_EQ(ask(R"({"cmd":"ws_margin","value":-1})")["override"], -1);
  EXPECT_EQ(ask(R"({"cmd":"ws_hud_mode","tag_rects":5})")["tag_rects"], 1);
  const auto margin = ask(R"({"cmd":"ws_backdrop_margin","m":-5})");
  EXPECT_EQ(margin["margin"], -5);
  EXPECT_EQ(margin["mode"], "whole-row");
  EXPECT_EQ(ask(R"({"cmd":"ws_backdrop_margin"})")["margin"], -5);
  ask(R"({"cmd":"ws_backdrop_margin","m":0})");
  const auto stats = ask(R"({"cmd":"ws_tag_stats"})");
  for (const char* k : {"hud", "background", "hud_roles", "world_roles"})
    EXPECT_TRUE(stats[k].contains("guard_mismatch")) << k;
  const auto groups = ask(R"({"cmd":"ws_ui_groups"})");
  EXPECT_TRUE(groups["ok"]);
  EXPECT_EQ(groups["join_gap"], 24);
  EXPECT_TRUE(groups["items"].is_array());

  EXPECT_EQ(ask(R"({"cmd":"ws_census","action":"on"})")["on"], 1);
  const uint64_t before = ask(R"({"cmd":"ws_census","action":"on"})")["seq"];
  gpu_write_gp0(0x60112233);  // a flat rectangle at (-16, 5), 32 x 8
  gpu_write_gp0(0x0005FFF0);
  gpu_write_gp0(0x00080020);
  const auto dump = ask(R"({"cmd":"ws_census","start":0,"end":2000000000,"out":"census.csv"})");
  ASSERT_TRUE(dump["ok"]) << dump.dump();
  EXPECT_EQ(dump["seq"], before + 1);
  std::ifstream in(dir_ / "census.csv");
  std::string header, line, last;
  std::getline(in, header);
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  int rows = 0;
  while (std::getline(in, line)) last = line, ++rows;
  EXPECT_EQ(rows, dump["rows"]);
  EXPECT_NE(last.find(",0xFFFFFFFF,"), std::string::npos) << last;
  EXPECT_NE(last.find(",-16,5,-16,-16,"), std::string::npos) << last;
  EXPECT_EQ(last.substr(last.size() - 7), ",0x60,0") << last;
  // A range holding no recorded frame: the header alone.
  EXPECT_EQ(ask(R"({"cmd":"ws_census","start":1000000000,"end":1000000001,"out":"none.csv"})")["rows"], 0);
  std::ifstream none(dir_ / "none.csv");
  std::getline(none, line);
  EXPECT_EQ(line, header);
  EXPECT_FALSE(std::getline(none, line));
  for (const char* out : {"../census.csv", "sub/census.csv", "/tmp/census.csv"})
    EXPECT_EQ(ask(std::string(R"({"cmd":"ws_census","start":0,"end":10,"out":")") + out + "\"}")["error"],
              "census dump: cannot open file")
        << out;
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "census.csv"));
  EXPECT_EQ(ask(R"({"cmd":"ws_census","action":"off"})")["on"], 0);

  // The GTE's far threshold and dome, the backdrop ring, aspect-cone sites.
  EXPECT_EQ(ask(R"({"cmd":"ws_far_threshold","t":900})")["threshold"], 900);
  const auto far = ask(R"({"cmd":"ws_far_threshold"})");
  EXPECT_EQ(far["threshold"], 900);
  EXPECT_EQ(far["sz_n"], 0);
  const auto dome = ask(R"({"cmd":"ws_dome","num":4,"den":3})");
  EXPECT_EQ(dome["on"], 1);
  EXPECT_EQ(dome["num"], 4);
  ask(R"({"cmd":"ws_dome","on":0})");
  const auto probe = ask(R"({"cmd":"ws_dome_probe","on":1,"thr":0})");
  EXPECT_EQ(probe["n"], 0);
  EXPECT_TRUE(probe["funcs"].is_array());
  ask(R"({"cmd":"ws_dome_probe","on":0})");
  EXPECT_TRUE(ask(R"({"cmd":"ws_backdrop_ring"})")["ents"].is_array());
  EXPECT_EQ(ask(R"({"cmd":"ws_aspect_cone_site"})")["error"], "missing address");
  EXPECT_EQ(ask(R"({"cmd":"ws_aspect_cone_site","address":"0x80012345"})")["error"],
            "aspect-cone site not configured");
}
