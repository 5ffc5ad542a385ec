// Hooks on guest code, end to end through the interpreter: a test plugin
// registers its hooks, a committed plan lists it, activation builds the
// tables and the guest snippets (words from the cross assembler) run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/psx_fiber.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_sites.h"
#include "exec_fixture.h"
#include "host/session/mod_session_start.h"
#include "mod_hooks_asm.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/mod_hooks.h"
#include "exec/exec_links.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"

namespace {

using namespace KestralonV4;
// Encodes a MIPS jump-and-link: opcode 3 in the top six bits, the target's word index in the low
// 26. For 0x80100100 the index is 0x0040040, giving 0x0C040040. The top four address bits come
// from the program counter, so caller and target must share a 256 MB region.
inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }

// The snippets and their data sit 0x100 or more apart, so a short snippet cannot run over its
// neighbour. No code is placed at kDone; it is only the address at which a run stops.
constexpr uint32_t kFunc = 0x80100000u;
constexpr uint32_t kCallee = 0x80100100u;
constexpr uint32_t kCaller = 0x80100200u;
constexpr uint32_t kData = 0x80100600u;
constexpr uint32_t kDone = 0x80100800u;

// Callbacks append here in the order they run, so one comparison checks both which ran and when.
// It is cleared in SetUp and not between runs within a test.
std::vector<std::string> g_log;

void entry_one(CPUState*, uint32_t) { g_log.push_back("one"); }
void entry_two(CPUState*, uint32_t) { g_log.push_back("two"); }
// Returning 1 reports the function as finished. The 77 in v0 (register 2) differs from the 1 that
// the guest's body would leave, so the result tells which of them ran.
int filter_finish(CPUState* cpu, uint32_t) {
  g_log.push_back("filter");
  cpu->gpr[2] = 77;
  return 1;
}
// An offset of 2 breaks the alignment of a word access; the offset of 4 below keeps it.
uint32_t move_by_2(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address + 2; }
uint32_t move_by_4(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address + 4; }
void insn_hook(CPUState*, uint32_t) { g_log.push_back("insn"); }
// Returning 1 means the call was handled, and 55 in v0 marks the override's result.
int override_handled(CPUState* cpu) {
  g_log.push_back("override");
  cpu->gpr[2] = 55;
  return 1;
}
// Runs as an activation callback and picks alternative 2 for selector 5, the selector number that
// the test's site carries.
void select_second_immediate() { psx_mod_set_immediate_selector(5, 2); }
void activation_log() { g_log.push_back("activated"); }
int throwing_filter(CPUState*, uint32_t) { throw std::runtime_error("plugin bug"); }

// Looks a counter up by name in a snapshot; a name that is not there reads as 0. The loop is
// bounded by the array size as well as by n, in case more than 128 are reported. Callers compare
// two readings, so earlier counts do not matter.
uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t counts[128];
  const unsigned n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
  for (unsigned i = 0; i < n && i < 128; ++i)
    if (std::strcmp(names[i], name) == 0) return counts[i];
  return 0;
}

// The session start with the configured audio target and pad modes.
bool start_session(bool netplay) {
  int audio_target = 180;
  std::array<int32_t, 2> pad_modes{1, 1};
  return begin_mod_session(netplay, audio_target, pad_modes);
}

// Writes the committed plan straight into the runtime's state instead of installing packages. A
// test registers its callbacks, lists their plugins with plan(), then activates, either directly
// or through start_session(), before the guest runs.
class ModHooks : public exec_test::ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    g_log.clear();
    RuntimeMods& s = state();
    s.initialized = true;
    s.plan_installed = true;
    s.committed = ModResolution{};
    s.committed.ok = true;
    s.own_view_plan = false;
    // Register 31 is the return address, so a snippet ending in "jr ra" lands on kDone. Register
    // 29 is the stack pointer, set 256 bytes below the end of the 2 MB of main RAM.
    cpu.gpr[31] = kDone;
    cpu.gpr[29] = 0x801FFF00u;
  }
  // The plan and the tables beside it are emptied before the activation call, so that call
  // rebuilds everything with nothing to arm. The registrations are dropped only after that.
  void TearDown() override {
    RuntimeMods& s = state();
    s.committed = ModResolution{};
    s.initialized = false;
    s.plan_installed = false;
    // The title's own netplay hooks and the replacements live beside the
    // plan: a test's go with it.
    game_netplay_entry_hooks().clear();
    psx_mod_clear_function_replacements();
    mod_runtime_activate_plugins();
    mod_clear_plugins_for_tests();
    function_override_plugins().clear();
    func_override_clear_for_tests();
    psx_mod_immediate_reset();
    // A test builds its sites from local variables, so the table is detached before the next test
    // starts.
    psx_mod_immediate_set_sites(nullptr, 0);
    ExecFixture::TearDown();
  }
  // Appends in the order given, which is the order the hooks run in. A second call adds to the
  // plan, so a test that wants a fresh one clears the plugin list first.
  void plan(std::initializer_list<const char*> ids) {
    for (const char* id : ids)
      state().committed.plugins.push_back(ModResolution::Plugin{id, std::string("pkg.") + id, "f"});
  }
  // Runs the guest from `entry` until it returns to kDone.
  void run(uint32_t entry) {
    cpu.pc = entry;
    // The dispatch has to return 1 and also leave the program counter at kDone. A failed ASSERT
    // leaves only this helper, not the test.
    ASSERT_EQ(dirty_ram_dispatch(&cpu, entry, kDone), 1);
    EXPECT_EQ(cpu.pc, kDone);
  }
};

TEST_F(ModHooks, TwoEntryHooksOnOneAddressRunInPlanOrder) {
  // Registered in the opposite order to the plan, so a runtime that used registration order would
  // log "two" first.
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.two", kFunc, entry_two));
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFunc, entry_one));
  plan({"p.one", "p.two"});
  mod_runtime_activate_plugins();
  // Counts hooks, not addresses: both are on kFunc.
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
  put(kFunc, {kAsmRetOne, kAsmJrRa, kAsmNop});
  cpu.gpr[2] = 0;
  run(kFunc);
  EXPECT_EQ(g_log, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(cpu.gpr[2], 1u) << "no hook finished the function: its body ran";
}

TEST_F(ModHooks, AFilterReturningOneLeavesPcAtRa) {
  ASSERT_TRUE(psx_mod_register_function_filter_plugin("p.filter", kFunc, filter_finish));
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.late", kFunc, entry_two));
  plan({"p.filter", "p.late"});
  mod_runtime_activate_plugins();
  put(kFunc, {kAsmRetOne, kAsmJrRa, kAsmNop});
  cpu.gpr[2] = 0;
  // The entry point is called directly, without the interpreter, so the program counter shows what
  // the filter alone left: the return address from SetUp.
  EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 1);
  EXPECT_EQ(cpu.pc, kDone);
  EXPECT_EQ(cpu.gpr[2], 77u) << "the body never ran";
  EXPECT_EQ(g_log, (std::vector<std::string>{"filter"})) << "the later hook does not run";
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

TEST_F(ModHooks, AMemoryHookThatBreaksTheAlignmentIsIgnoredAndCounted) {
  // Moving by 2 gives kData + 2, which a word load cannot use, so the original address stands:
  // 0x11111111 is loaded and the counter rises by 1. Moving by 4 gives kData + 4, loading
  // 0x22222222 with no count.
  struct Case {
    uint32_t (*hook)(const CPUState*, uint32_t, uint32_t, uint32_t);
    uint32_t loaded;
    uint64_t bad;
  };
  for (const Case& c : {Case{move_by_2, 0x11111111u, 1}, Case{move_by_4, 0x22222222u, 0}}) {
    // Both cases register the same plugin id at the same address, so the first case's registration
    // and plan entry have to go before the second.
    mod_clear_plugins_for_tests();
    state().committed.plugins.clear();
    ASSERT_TRUE(psx_mod_register_memory_address_plugin("p.mem", kFunc, kAsmLoadWord, c.hook));
    plan({"p.mem"});
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    put(kData, {0x11111111u, 0x22222222u});
    // The nop after the load fills its delay slot: on this processor the instruction right after a
    // load does not see the loaded value yet.
    put(kFunc, {kAsmLoadWord, kAsmNop, kAsmMoveT0, kAsmJrRa, kAsmNop});
    cpu.gpr[4] = kData;
    const uint64_t before = counter("mod.memory_address.bad_alignment");
    run(kFunc);
    EXPECT_EQ(cpu.gpr[2], c.loaded);
    EXPECT_EQ(counter("mod.memory_address.bad_alignment") - before, c.bad);
  }
}

TEST_F(ModHooks, AnInstructionHookFiresOnlyWhileItsWordStandsThere) {
  // The hook is registered for an address together with an instruction word; both have to match
  // the guest's memory.
  ASSERT_TRUE(psx_mod_register_instruction_plugin("p.insn", kFunc, kAsmSetFive, insn_hook));
  plan({"p.insn"});
  mod_runtime_activate_plugins();
  put(kFunc, {kAsmSetSix, kAsmJrRa, kAsmNop});
  run(kFunc);
  EXPECT_TRUE(g_log.empty()) << "an overlay put other code at the hooked address";
  // The caller's word matches, memory does not: still silent.
  psx_mod_instruction(&cpu, kFunc, kAsmSetFive);
  EXPECT_TRUE(g_log.empty());
  put(kFunc, {kAsmSetFive, kAsmJrRa, kAsmNop});
  run(kFunc);
  EXPECT_EQ(g_log, (std::vector<std::string>{"insn"}));
  // The hook runs in addition to its instruction, which still sets register 9.
  EXPECT_EQ(cpu.gpr[9], 5u);
}

TEST_F(ModHooks, AStaleOverrideGuardDeclinesAndAnOverrideChargesItsCycles) {
  // The guard word is the first instruction the override expects at its address. The guest holds
  // kAsmRetOne there, so the override must decline.
  const uint32_t stale[1] = {kAsmRetTwo};
  // The plan lists only "p.ovr", the part before the colon; the rest names this one override. The
  // last arguments are the guard, its length in words and the cycles to charge.
  ASSERT_TRUE(psx_mod_register_function_override("p.ovr:stale", kCallee, override_handled, stale, 1, 200));
  plan({"p.ovr"});
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_runtime_activation_error(), nullptr);
  ASSERT_NE(g_psx_func_override_hook, nullptr);
  put(kCallee, {kAsmRetOne, kAsmJrRa, kAsmNop});
  // The call overwrites the return address, so the caller ends with a jump to kDone instead of "jr
  // ra". The add copies the callee's v0 into register 16, where 1 means the guest's function ran
  // and 55 would mean the override did.
  put(kCaller, {jal(kCallee), kAsmNop, exec_test::enc::add(16, 2, 0), exec_test::enc::j(kDone), kAsmNop});
  cpu.gpr[16] = 0;
  run(kCaller);
  EXPECT_EQ(cpu.gpr[16], 1u) << "the guest's own function ran";
  EXPECT_TRUE(g_log.empty());
  uint64_t rejects = 0, calls = 0;
  // A declined call counts as a reject and not as a call.
  ASSERT_EQ(func_override_get_ex(0, nullptr, 0, nullptr, &calls, &rejects, nullptr, nullptr), 1);
  EXPECT_EQ(rejects, 1u);
  EXPECT_EQ(calls, 0u);

  // Guard words that match: the override handles the call and charges 200.
  put(kCallee, {kAsmRetTwo, kAsmJrRa, kAsmNop});
  // The hook is called directly, so no interpreted instruction adds cycles and the difference is
  // exactly the override's charge. It takes the physical address: 0x80100100 becomes 0x00100100.
  const uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(g_psx_func_override_hook(&cpu, kCallee & 0x1FFFFFFFu), 1);
  EXPECT_EQ(psx_get_cycle_count() - before, 200u);
  EXPECT_EQ(cpu.gpr[2], 55u);
}

TEST_F(ModHooks, ASecondOverrideOnOneAddressRefusesTheStart) {
  ASSERT_TRUE(psx_mod_register_function_override("p.a:first", kCallee, override_handled, nullptr, 0, -1));
  // The OR gives 0xA0100100, the uncached mirror of the same physical address, so both overrides
  // name one function. Registration accepts both; the clash comes out only when the session
  // starts.
  ASSERT_TRUE(psx_mod_register_function_override("p.b:second", kCallee | 0xA0000000u, override_handled, nullptr, 0, 0));
  // Gives the refused plugin an activation callback, so the empty log shows that the failure comes
  // before any callback runs.
  ASSERT_TRUE(psx_mod_register_activation_plugin("p.b", activation_log));
  plan({"p.a", "p.b"});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start_session(false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: Cannot arm function override p.b:second (registration error 3)\n"), std::string::npos)
      << err;
  EXPECT_EQ(func_override_count(), 0) << "nothing stays armed";
  EXPECT_TRUE(g_log.empty()) << "no activation callback runs";
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

TEST_F(ModHooks, ASelectedImmediateRunsItsAlternativeOfflineOnly) {
  // The site ties the instruction word at kFunc to selector 5 and two alternative immediates.
  // Alternatives are counted from 1, so choosing 2 runs 300.
  const uint16_t values[2] = {200, 300};
  const PsxModImmediateSite site{kFunc, kAsmImm100, 5, values, 2};
  psx_mod_immediate_set_sites(&site, 1);
  ASSERT_TRUE(psx_mod_register_activation_plugin("p.imm", select_second_immediate));
  plan({"p.imm"});
  ASSERT_TRUE(start_session(false));
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  put(kFunc, {kAsmImm100, kAsmJrRa, kAsmNop});
  run(kFunc);
  EXPECT_EQ(cpu.gpr[2], 300u) << "selector 2 runs values[1]";

  // The same plan with the same selection is refused once the session is a netplay one.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start_session(true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kestralon: immediate-selector enhancements are offline-only\n"),
            std::string::npos);
}

// A plugin that throws is caught at the dispatch: the context is restored,
// the call counts as declined and the guest's own function runs.
TEST_F(ModHooks, AThrowingPluginCallIsDeclined) {
  ASSERT_TRUE(psx_mod_register_function_filter_plugin("p.bug", kFunc, throwing_filter));
  plan({"p.bug"});
  mod_runtime_activate_plugins();
  put(kFunc, {kAsmRetOne, kAsmJrRa, kAsmNop});
  testing::internal::CaptureStderr();
  // Two calls, because declining must happen each time while the message appears only once. The
  // check below searches for a second "raised" after the first.
  EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 0);
  EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: mod plugin p.bug raised an error (plugin bug)"), std::string::npos) << err;
  EXPECT_EQ(err.find("raised", err.find("raised") + 1), std::string::npos) << "reported once";
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
  // The runtime's note of the running plugin must also be cleared after a throw, or later work
  // would be put down to p.bug.
  EXPECT_EQ(state().hook_plugin, nullptr);
}

// In an own-features netplay view the host-output plugins still see their
// function, on a copy of the CPU that cannot change the shared machine.
struct HostOutputSeen {
  // The starting values differ from the expected 1, 0 and 0, so a callback that never ran cannot
  // pass.
  int scope = -1, finish = -1;
  uint32_t io = 1;
} g_seen;
// Tries each way a hook could change the machine: finishing the function, writing memory through
// the CPU's own function and through the mod service, and setting a register. The test then checks
// that none of it took effect.
void host_output_entry(CPUState* cpu, uint32_t) {
  g_log.push_back("host-output");
  g_seen.scope = psx_mod_host_output_scope();
  g_seen.finish = psx_mod_finish_function(cpu);
  g_seen.io = psx_mod_read_word(0x1F801814u);  // the GPU status port: peeked, no read
  cpu->write_word(kData, 0xDEADBEEFu);
  psx_mod_write_word(kData + 4, 0xDEADBEEFu);
  cpu->gpr[2] = 1234;
}
int host_output_filter(CPUState*, uint32_t) {
  g_log.push_back("host-output filter");
  return 1;
}

TEST_F(ModHooks, HostOutputHooksRunOnACopyInAnOwnFeaturesView) {
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.out", kFunc, host_output_entry));
  ASSERT_TRUE(psx_mod_register_function_filter_plugin("p.outf", kFunc, host_output_filter));
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFunc, entry_one));
  plan({"p.out", "p.outf", "p.one"});
  // The indexes follow the order given to plan(): 0 is the entry hook and 1 the filter. Plugin 2
  // stays ordinary and must be skipped in this view.
  state().committed.plugins[0].host_output = true;
  state().committed.plugins[1].host_output = true;
  mod_runtime_activate_plugins();
  state().own_view_plan = true;
  put(kFunc, {kAsmRetOne, kAsmJrRa, kAsmNop});
  psx_write_word(kData, 0x11111111u);
  psx_write_word(kData + 4, 0x22222222u);
  cpu.gpr[2] = 5;
  // The caller's context (an outer hook that already asked to finish) comes
  // back whole.
  state().hook_finish = true;
  // Returns 0 although the filter would return 1, because that filter is not run; the guest's
  // function is left to go ahead.
  EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 0);
  EXPECT_TRUE(state().hook_finish);
  state().hook_finish = false;
  EXPECT_EQ(g_log, (std::vector<std::string>{"host-output"})) << "ordinary hooks and host-output filters stay out";
  EXPECT_EQ(g_seen.scope, 1);
  EXPECT_EQ(g_seen.finish, 0);
  EXPECT_EQ(g_seen.io, 0u);
  EXPECT_EQ(psx_read_word(kData), 0x11111111u);
  EXPECT_EQ(psx_read_word(kData + 4), 0x22222222u);
  EXPECT_EQ(cpu.gpr[2], 5u) << "the copy's registers are dropped";
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
  state().own_view_plan = false;
}

TEST_F(ModHooks, ATitleHookIsRegisteredOnce) {
  update_function_entry_count();  // the fixture empties the title's table directly
  // Later checks compare with this count, so they measure only what the registrations add.
  const int before = g_psx_mod_function_entry_hooks;
  EXPECT_EQ(psx_game_register_netplay_function_entry(kFunc, entry_one), 1);
  // Repeating a registration reports success but adds no second entry, while address 0 is refused.
  EXPECT_EQ(psx_game_register_netplay_function_entry(kFunc, entry_one), 1);
  EXPECT_EQ(psx_game_register_netplay_function_entry(0, entry_one), 0);
  EXPECT_EQ(game_netplay_entry_hooks().size(), 1u);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, before + 1);
  mod_runtime_activate_plugins();
  EXPECT_EQ(game_netplay_entry_hooks().size(), 1u) << "activation keeps the title's hooks";
  // The plan is empty here, so the title's hook is the only one left to count after activation.
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
}

// Why the dispatch catches: guest code runs on host fibers, whose stacks
// have no caller to unwind into, so an exception that left plugin code there
// would end the whole program instead of one declined call.
TEST(ModHooksDeathTest, AnExceptionLeavingAGuestFiberEndsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process instead of a plain fork,
  // so the thread and fiber set-up begins from a clean state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        psx_fiber_convert_thread();
        PsxFiber* guest = psx_fiber_create(
            256 * 1024, [](void*, PsxFiber*) { throwing_filter(nullptr, kFunc); }, nullptr);
        psx_fiber_switch(guest);
      },
      "");
}

}  // namespace

// The 99 tells the replacement's result from the 1 that the guest code at the same address would
// return.
int replacement_sets_v0(CPUState* cpu, uint32_t) {
  g_log.push_back("replacement");
  cpu->gpr[2] = 99;
  return 1;
}

// The interpreter asks the mod runtime only on pages that may hold a hook:
// activation marks exactly the hooks' pages, a replacement's page is marked
// and stays marked when another table change rebuilds the marks (and the
// replacement runs from the dispatcher), and disarming clears every mark.
TEST_F(ModHooks, OnlyTheHooksPagesAreMarked) {
  // The hook addresses lie on separate 4 KB pages, so a mark on one page cannot hide a missing or
  // extra mark on another.
  constexpr uint32_t kInsnPage = kFunc + 0x2000u;
  constexpr uint32_t kReplaced = kFunc + 0x5000u;
  ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFunc, entry_one));
  ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kInsnPage, kAsmNop, insn_hook));
  plan({"p.one"});
  mod_runtime_activate_plugins();
  // Offset 0xFFC is the last word of the hook's page and 0x1000 the first of the next, which pins
  // down both sides of the boundary.
  EXPECT_TRUE(psx_mod_entry_hook_page(kFunc + 0xFFCu));
  EXPECT_FALSE(psx_mod_entry_hook_page(kFunc + 0x1000u));
  // Entry hooks and instruction hooks have separate marks: a page with one kind must not be
  // reported for the other.
  EXPECT_FALSE(psx_mod_entry_hook_page(kInsnPage));
  EXPECT_TRUE(psx_mod_instruction_hook_page(kInsnPage + 0x10u));
  EXPECT_FALSE(psx_mod_instruction_hook_page(kFunc));

  // A replacement is not part of the plan and marks its page at once, with no activation in
  // between.
  ASSERT_EQ(psx_mod_set_function_replacement(kReplaced, replacement_sets_v0), 1);
  EXPECT_TRUE(psx_mod_entry_hook_page(kReplaced));
  // Registering a title hook changes the entry table and so rebuilds the marks. One made from the
  // plan's hooks alone would lose the replacement's page.
  ASSERT_EQ(register_game_netplay_hook(kFunc + 0x7000u, entry_two, nullptr), 1);
  EXPECT_TRUE(psx_mod_entry_hook_page(kReplaced)) << "a rebuild keeps the replacement's page";
  EXPECT_TRUE(psx_mod_instruction_hook_page(kInsnPage));
  put(kReplaced, {kAsmRetOne, kAsmJrRa, kAsmNop});
  cpu.gpr[2] = 0;
  run(kReplaced);
  EXPECT_EQ(cpu.gpr[2], 99u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"replacement"}));

  // Only the plan is emptied; the plugin registrations remain. The marks must therefore follow
  // what the plan lists, not what is registered.
  state().committed.plugins.clear();
  mod_runtime_activate_plugins();
  EXPECT_FALSE(psx_mod_entry_hook_page(kFunc));
  EXPECT_FALSE(psx_mod_instruction_hook_page(kInsnPage));
}
