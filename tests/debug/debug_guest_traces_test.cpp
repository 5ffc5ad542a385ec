// The thread and VRAM-copy traces against guests we wrote, booted by the
// headless driver while the server listens, and read over the real server
// on loopback: the guest-thread program's switches and context saves and
// restores, and the GPU scene's uploads as its source gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "debug/thread_trace.h"
#include "debug_test_util.h"
#include "headless_driver.h"

using dbgtest::ask_raw;
using dbgtest::joined;
using dbgtest::Server;

namespace {

nlohmann::json ask(const std::string& line) { return nlohmann::json::parse(joined(ask_raw(line))); }

// A symbol's address from the guest's ELF (mipsel-linux-gnu-nm).
uint32_t symbol(const std::string& elf, const std::string& name) {
  std::FILE* p = popen(("mipsel-linux-gnu-nm " + elf).c_str(), "r");
  if (!p) return 0;
  char line[256];
  uint32_t found = 0;
  while (std::fgets(line, sizeof line, p)) {
    unsigned addr = 0;
    char type = 0;
    char sym[200];
    if (std::sscanf(line, "%x %c %199s", &addr, &type, sym) == 3 && name == sym) found = addr;
  }
  pclose(p);
  return found;
}

// Runs a guest ROM while the server listens; the stand-in emulator thread
// is held meanwhile (the run is the emulator thread).
KtbRunResult run_listening(const std::string& rom) {
  Server& s = Server::get();
  s.hold(true);
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_GUEST_DIR) + "/" + rom;
  const KtbRunResult r = ktb_run_rom(opt);
  s.hold(false);
  return r;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The worker's three switches there and back and its last switch there, in
// the order of the program; every switch's target TCB from the program's
// table; and the context saves and restores, which the thread trace and
// the core's context ring both record, in the same order.
TEST(DebugGuestTraces, ThreadSwitchesOfTheThreadsGuest) {
  ask_raw(R"({"cmd":"thread_trace_clear","id":1})");
  const KtbRunResult r = run_listening("threads.rom");
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1) << "the guest failed its own check " << r.break_code;

  const uint32_t tcbs = symbol(std::string(KESTRALON_GUEST_DIR) + "/threads.elf", "tcbs");
  ASSERT_NE(tcbs, 0u);
  const std::string main_tcb = hex(tcbs), worker_tcb = hex(tcbs + 192);

  const auto switches = ask(R"({"cmd":"thread_trace","id":2,"kind":8,"count":2048})");
  ASSERT_TRUE(switches["ok"]) << switches.dump();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : switches["entries"]) {
    EXPECT_EQ(e["name"], "switch_to");
    seen.emplace_back(e["current_tcb"], e["target_tcb"]);
  }
  const std::pair<std::string, std::string> there{main_tcb, worker_tcb}, back{worker_tcb, main_tcb};
  const std::vector<std::pair<std::string, std::string>> expected{there, back, there, back, there, back, there};
  EXPECT_EQ(seen, expected);

  // The saves and restores of the trace (a save names its TCB as current, a
  // restore as target) are those of the context ring.
  const auto all = ask(R"({"cmd":"thread_trace","id":3,"count":2048})");
  std::vector<std::pair<std::string, std::string>> traced;
  for (const auto& e : all["entries"]) {
    if (e["kind"] == 1) traced.emplace_back("save", e["current_tcb"]);
    if (e["kind"] == 2) traced.emplace_back("restore", e["target_tcb"]);
  }
  ASSERT_GE(traced.size(), 14u);
  ASSERT_LE(traced.size(), 256u);
  const auto ring = ask(R"({"cmd":"thread_ctx_ring","id":4,"count":256})");
  const auto& entries = ring["entries"];
  ASSERT_GE(entries.size(), traced.size());
  std::vector<std::pair<std::string, std::string>> ctx;
  for (size_t i = entries.size() - traced.size(); i < entries.size(); ++i)
    ctx.emplace_back(entries[i]["op"], entries[i]["tcb"]);
  EXPECT_EQ(traced, ctx);
  for (const auto& [op, tcb] : traced) EXPECT_TRUE(tcb == main_tcb || tcb == worker_tcb) << op << " " << tcb;
}

// The uploads of the GPU scene, as its source (gpu_scene_upload calls) gives
// their rectangles.
TEST(DebugGuestTraces, UploadsOfTheGpuSceneGuest) {
  std::ifstream in(std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/guest/gpu_scene/gpu_scene.h");
  std::stringstream source;
  source << in.rdbuf();
  const std::string text = source.str();
  const std::regex call(R"(gpu_scene_upload\(gp0, (\d+), (\d+), (\d+), (\d+),)");
  std::vector<std::vector<int>> rects;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
    rects.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
  ASSERT_EQ(rects.size(), 5u);

  const int before = ask(R"({"cmd":"a0_history","id":1})")["count"];
  if (before + 5 > 128) GTEST_SKIP() << "the upload history (the first 128) is full";
  const KtbRunResult r = run_listening("gpu_scene.rom");
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  const auto history = ask(R"({"cmd":"a0_history","id":2})");
  ASSERT_EQ(history["count"], before + 5) << history.dump();
  for (int i = 0; i < 5; ++i) {
    const auto& u = history["uploads"][before + i];
    SCOPED_TRACE(u.dump());
    EXPECT_EQ(u["i"], before + i);
    EXPECT_EQ((std::vector<int>{u["x"], u["y"], u["w"], u["h"]}), rects[static_cast<size_t>(i)]);
    EXPECT_EQ(u["words"], (rects[static_cast<size_t>(i)][2] * rects[static_cast<size_t>(i)][3] + 1) / 2);
    EXPECT_EQ(u["stk"].size(), 10u);
  }
}

}  // namespace
