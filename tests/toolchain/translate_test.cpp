// The translator on small hand-made windows: what it reads of a capture
// store, which instructions end a function, the manifest it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "exec/overlay_cache.h"
#include "kestralon_game/capture_store.h"
#include "kestralon_game/translate.h"

namespace {

// MIPS I words.
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return (4u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
uint32_t beql(uint32_t rs, uint32_t rt, int32_t off) { return (0x14u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return (5u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
uint32_t lw(uint32_t rt, uint32_t rs, int32_t off) { return (0x23u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
uint32_t sb(uint32_t rt, uint32_t rs, int32_t off) { return (0x28u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
uint32_t jr(uint32_t rs) { return (rs << 21) | 8u; }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u; }
uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
uint32_t mtc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
uint32_t rfe() { return 0x42000010u; }
uint32_t lui(uint32_t rt, uint32_t imm) { return (0x0Fu << 26) | (rt << 16) | (imm & 0xFFFFu); }
uint32_t divu(uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | 0x1Bu; }
uint32_t mflo(uint32_t rd) { return (rd << 11) | 0x12u; }
uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return (0x0Cu << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x2Au; }
uint32_t sw(uint32_t rt, uint32_t rs, int32_t off) { return (0x2Bu << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }
constexpr uint32_t kNop = 0;

// A one-page window at physical 0x100000 holding `code` from its start.
CaptureWindow window(const std::vector<uint32_t>& code, std::vector<uint32_t> kseg0_entries) {
  CaptureWindow w;
  w.start = 0x100000;
  w.bytes.assign(4100, 0);
  for (std::size_t i = 0; i < code.size(); ++i)
    for (int b = 0; b < 4; ++b) w.bytes[4 * i + b] = static_cast<uint8_t>(code[i] >> (8 * b));
  w.guard_bytes = 4;
  w.entries[1] = std::move(kseg0_entries);
  return w;
}

OverlayManifest manifest_of(const TranslatedUnit& u) {
  OverlayManifest m;
  EXPECT_TRUE(parse_manifest_text(u.manifest.data(), u.manifest.size(), &m)) << u.manifest;
  return m;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Translator, OneFunctionPerEntryAndCallTarget) {
  // 0x100000: jal 0x100010; nop; jr ra; nop | 0x100010: jr ra; addiu v0, zero, 7
  const CaptureWindow w = window({jal(0x80100010u), kNop, jr(31), kNop, jr(31), addiu(2, 0, 7)}, {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const TranslatedUnit& u = units[0];
  EXPECT_EQ(u.segment, 0x80000000u);
  EXPECT_EQ(u.functions, (std::vector<uint32_t>{0x80100000u, 0x80100010u}));
  EXPECT_EQ(u.name.substr(0, 9), "00100000_");
  EXPECT_TRUE(has(u.c_source, "EXPORT void func_80100000(CPUState *cpu)"));
  EXPECT_TRUE(has(u.c_source, "EXPORT void func_80100010(CPUState *cpu)"));
  EXPECT_TRUE(has(u.c_source, "cb->overlay_call_direct(cpu, 0x80100010u, 0x80100008u)"));
  const OverlayManifest m = manifest_of(u);
  EXPECT_EQ(m.provenance, 1);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[0].entry, 0x80100000u);
  ASSERT_EQ(m.entries[0].count, 1);
  EXPECT_EQ(m.entries[0].starts[0], 0x80100000u);
  EXPECT_EQ(m.entries[0].sizes[0], 16u);
  EXPECT_EQ(m.entries[0].crc, crc32_compute(w.bytes.data(), 16));
  EXPECT_EQ(m.entries[1].sizes[0], 8u);
}

// A call of one of the unit's own entries goes through the run-time's direct
// call (which hands it over at once when nothing watches the dispatch); a
// call of anything else (here the kernel's A0 vector) and a call through a
// register take the dispatcher's way.
TEST(Translator, OnlyCallsOfTheUnitsOwnEntriesAreDirect) {
  // 0x100000: jal 0x100020; nop; jal 0xA0; nop; jalr t0; nop; jr ra; nop | 0x100020: jr ra; nop
  const uint32_t jalr_t0 = (8u << 21) | (31u << 11) | 9u;
  const CaptureWindow w = window(
      {jal(0x80100020u), kNop, jal(0x800000A0u), kNop, jalr_t0, kNop, jr(31), kNop, jr(31), kNop}, {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  EXPECT_TRUE(has(c, "cb->overlay_call_direct(cpu, 0x80100020u, 0x80100008u)")) << c;
  EXPECT_TRUE(has(c, "cb->overlay_dispatch_call_probed(cpu, 0x800000A0u, 0x80100010u)")) << c;
  EXPECT_TRUE(has(c, "cb->overlay_dispatch_call_probed(cpu, t_, 0x80100018u)")) << c;
  EXPECT_FALSE(has(c, "overlay_call_direct(cpu, 0x800000A0u")) << c;
}

// An instruction the translator leaves to the interpreter ends the function
// with pc at its address and stays out of the ranges.
TEST(Translator, UntranslatableInstructionsEndTheFunctionThere) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    uint32_t exit_pc;   // where the compiled code leaves
    uint32_t covered;   // bytes of the function's range
  };
  const Case cases[] = {
      {"branch-likely", {addiu(2, 0, 1), addiu(3, 0, 2), beql(2, 3, 4), kNop}, 0x80100008u, 8},
      {"SR write", {addiu(2, 0, 1), mtc0(2, 12), jr(31), kNop}, 0x80100004u, 4},
      {"branch in a delay slot", {addiu(2, 0, 1), beq(0, 0, 4), beq(0, 0, 2), kNop}, 0x80100004u, 4},
      {"RFE in a delay slot", {addiu(2, 0, 1), jr(26), rfe(), kNop}, 0x80100004u, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TranslatedUnit> units = translate_window(window(c.code, {0x100000}), {});
    ASSERT_EQ(units.size(), 1u);
    char exit[64];
    std::snprintf(exit, sizeof exit, "cpu->pc = 0x%08Xu; goto out;", c.exit_pc);
    EXPECT_TRUE(has(units[0].c_source, exit)) << units[0].c_source;
    const OverlayManifest m = manifest_of(units[0]);
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].sizes[0], c.covered);
  }
  // An entry whose first instruction is left to the interpreter gives no
  // function at all.
  const std::vector<TranslatedUnit> none = translate_window(window({beql(0, 0, 1), kNop}, {0x100000}), {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].functions.empty());
  EXPECT_EQ(none[0].dropped.size(), 1u);
}

// A loop's code and whether the translator leaves it to the interpreter.
struct LoopCase {
  const char* what;
  std::vector<uint32_t> code;
  bool left;
};

// A loop that may only wait leaves the compiled code at its back edge, so the
// interpreter runs its passes (and repeats them in bulk where its own rule
// allows); a loop whose pass changes what the next pass starts from (but
// for a counting loop's counters), stores, or carries a load into its head
// stays compiled. No entry is made at the
// head of a loop that leaves.
TEST(Translator, LoopsThatMayOnlyWaitAreLeftToTheInterpreter) {
  const char* const kLeave = "cpu->pc = 0x80100004u; goto out;  /* to the interpreter's repeat */";
  // (code: the loop's head at 0x100004, its back edge at 0x100014)
  const LoopCase cases[] = {
      {"a divide and a RAM read (the vertical blank wait)",
       {lui(3, 0x8010), divu(6, 5), mflo(2), lw(2, 3, 0x10), kNop, beq(2, 4, -5), kNop, jr(31), kNop}, true},
      // (A pass that counts is a counting loop's, left as one: see
      // CountingLoopsAreLeftToTheInterpreter.)
      {"a poll that counts its passes",
       {lui(3, 0x8010), lw(2, 3, 0x10), addiu(8, 8, 1), kNop, kNop, beq(2, 0, -5), kNop, jr(31), kNop}, true},
      {"a poll with its count in the back edge's slot",
       {lui(3, 0x8010), lw(2, 3, 0x10), kNop, kNop, kNop, beq(2, 0, -5), addiu(8, 8, 1), jr(31), kNop}, true},
      {"a poll that counts by a register the pass reads",
       {lui(3, 0x8010), lw(2, 3, 0x10), addu(8, 8, 2), kNop, kNop, beq(2, 0, -5), kNop, jr(31), kNop}, false},
      {"a loop that stores",
       {lui(3, 0x8010), lw(2, 3, 0x10), kNop, sw(2, 3, 0x14), kNop, beq(2, 4, -5), kNop, jr(31), kNop}, false},
      {"a load in the back edge's slot",
       {lui(3, 0x8010), kNop, kNop, kNop, kNop, beq(2, 4, -5), lw(2, 3, 0x10), jr(31), kNop}, false},
      {"a load read in its delay slot (the old value)",
       {lui(3, 0x8010), lw(2, 3, 0x10), addu(7, 2, 0), kNop, kNop, beq(7, 4, -5), kNop, jr(31), kNop}, false},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TranslatedUnit> units = translate_window(window(c.code, {0x100000}), {});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(has(units[0].c_source, kLeave), c.left) << units[0].c_source;
    EXPECT_EQ(units[0].functions, (std::vector<uint32_t>{0x80100000u}));
  }
  // An entry at the head (a pass resumed after an interrupt) is not made.
  const LoopCase& wait = cases[0];
  const std::vector<TranslatedUnit> units = translate_window(window(wait.code, {0x100000, 0x100004}), {});
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].functions, (std::vector<uint32_t>{0x80100000u}));
  ASSERT_EQ(units[0].dropped.size(), 1u);
  EXPECT_TRUE(has(units[0].dropped[0], "80100004")) << units[0].dropped[0];
  // Precise slices keep every loop compiled (the gate stands at every label).
  TranslateConfig sliced;
  sliced.precise_slices = true;
  EXPECT_FALSE(has(translate_window(window(wait.code, {0x100000}), sliced)[0].c_source, kLeave));
}

// A wait whose pass branches: the paths from the head that come back to it
// make the pass, any other direction ends the wait. It leaves for the
// interpreter when no path stores or calls and no path changes what another
// path reads first.
TEST(Translator, BranchingLoopsThatMayOnlyWaitAreLeftToTheInterpreter) {
  const char* const kLeave = "cpu->pc = 0x80100004u; goto out;  /* to the interpreter's repeat */";
  // (code: the loop's head at 0x100004)
  // The pass goes out of line and back, as a wait for the next CD sector
  // does: the head's branch at 0x0C goes to 0x20, whose branch at 0x28 comes
  // back; the head's fall-through (0x14) ends the wait.
  auto out_of_line = [](uint32_t at_0x14, uint32_t at_0x24, uint32_t back_slot) {
    return std::vector<uint32_t>{lui(3, 0x8010), lw(2, 3, 0x10), kNop, beq(2, 4, 4), kNop,       // 0x00..0x10
                                 at_0x14, jr(31), kNop, lw(2, 3, 0x14), at_0x24, bne(2, 5, -10),  // 0x14..0x28
                                 back_slot, jr(31), kNop};
  };
  // A diamond inside the pass: 0x0C branches over 0x14..0x18 to 0x1C, both
  // arms meet there, 0x20 goes back; the slot at 0x10 runs on both arms.
  auto diamond = [](uint32_t slot, uint32_t arm1, uint32_t arm2, uint32_t join) {
    return std::vector<uint32_t>{lui(3, 0x8010), lw(2, 3, 0x10), kNop, beq(2, 0, 3), slot,  // 0x00..0x10
                                 arm1, arm2, join, bne(6, 4, -8), kNop, jr(31), kNop};      // 0x14..0x2C
  };
  const LoopCase cases[] = {
      {"out of line and back, RAM reads only (the sector wait)", out_of_line(kNop, kNop, kNop), true},
      {"out of line, the wait's end stores (not the pass)", out_of_line(sw(2, 3, 0x20), kNop, kNop), true},
      {"out of line, the pass counts what its head reads", out_of_line(kNop, addiu(4, 4, 1), kNop), false},
      {"out of line, the pass stores", out_of_line(kNop, sw(2, 3, 0x20), kNop), false},
      {"out of line, a load in the back edge's slot", out_of_line(kNop, kNop, lw(7, 3, 0x18)), false},
      {"a diamond, a load in the branch's slot landing on both arms",
       diamond(lw(6, 3, 0x14), lw(6, 3, 0x18), kNop, kNop), true},
      {"a diamond whose arm stores", diamond(kNop, lw(6, 3, 0x18), sw(2, 3, 0x1C), kNop), false},
      {"a diamond whose arm counts what the back edge reads", diamond(lw(6, 3, 0x14), addiu(4, 4, 1), kNop, kNop),
       false},
      {"a store an unconditional branch jumps over",
       {lui(3, 0x8010), lw(2, 3, 0x10), kNop, beq(0, 0, 2), kNop, sw(2, 3, 0x1C), bne(2, 4, -6), kNop, jr(31), kNop},
       true},
      {"a diamond reading a load still in flight on one arm", diamond(lw(6, 3, 0x14), kNop, kNop, addu(6, 6, 0)),
       false},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TranslatedUnit> units = translate_window(window(c.code, {0x100000}), {});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(has(units[0].c_source, kLeave), c.left) << units[0].c_source;
    EXPECT_EQ(units[0].functions, (std::vector<uint32_t>{0x80100000u}));
  }
  // A pass holding an inner loop (0x0C..0x14, itself a wait, which leaves)
  // is not one pass: the outer loop stays compiled.
  const std::vector<uint32_t> nested = {lui(3, 0x8010), lw(2, 3, 0x10), kNop, lw(6, 3, 0x14), kNop,  // 0x00..0x10
                                        beq(6, 0, -3), kNop, bne(2, 4, -7), kNop, jr(31), kNop};     // 0x14..0x28
  const std::string src = translate_window(window(nested, {0x100000}), {})[0].c_source;
  EXPECT_FALSE(has(src, kLeave)) << src;
  EXPECT_TRUE(has(src, "cpu->pc = 0x8010000Cu; goto out;  /* to the interpreter's repeat */")) << src;

  // The interpreter watches backward transfers within one page or from the
  // next one, and a pass that runs on across a page end in sequence ends
  // its run: the vertical blank wait across a page boundary (head 0x100FF4,
  // back edge 0x101000) stays compiled; the same wait inside the page
  // leaves.
  for (const uint32_t at : {0x100FF0u, 0x100FE0u}) {
    SCOPED_TRACE(at);
    CaptureWindow w = window({}, {});
    w.bytes.assign(8196, 0);
    const uint32_t head = at + 4;
    const std::vector<uint32_t> wait = {lui(3, 0x8010), lw(2, 3, 0x10), kNop, kNop, beq(2, 4, -4), kNop, jr(31), kNop};
    for (std::size_t i = 0; i < wait.size(); ++i)
      for (int b = 0; b < 4; ++b) w.bytes[at - w.start + 4 * i + b] = static_cast<uint8_t>(wait[i] >> (8 * b));
    w.entries[1] = {at};
    char leave[96];
    std::snprintf(leave, sizeof leave, "cpu->pc = 0x%08Xu; goto out;  /* to the interpreter's repeat */",
                  0x80000000u | head);
    const std::string code = translate_window(w, {})[0].c_source;
    EXPECT_EQ(has(code, leave), at == 0x100FE0u) << code;
  }
  // The wait's test out of line, as the demo's sector wait: head 0x100FE4
  // jumps to its test on a later page, whose branch closes the pass back
  // on the head's page. Left when the test is on the next page; compiled
  // two pages on, where the interpreter would run it pass by pass.
  for (const uint32_t test : {0x101008u, 0x102008u}) {
    SCOPED_TRACE(test);
    CaptureWindow w = window({}, {});
    w.bytes.assign(test + 16 - w.start, 0);
    auto put = [&](uint32_t at, const std::vector<uint32_t>& words) {
      for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) w.bytes[at - w.start + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    };
    const int32_t back = static_cast<int32_t>(0x100FE4 - (test + 4)) / 4;
    put(0x100FE0, {lui(3, 0x8010), lw(2, 3, 0x10), kNop, j(0x80000000u | test), kNop});
    put(test, {beq(2, 4, back), kNop, jr(31), kNop});
    w.entries[1] = {0x100FE0};
    const std::string code = translate_window(w, {})[0].c_source;
    EXPECT_EQ(has(code, "cpu->pc = 0x80100FE4u; goto out;  /* to the interpreter's repeat */"), test == 0x101008u)
        << code;
  }
}

// A poll with a time-out (the pad's acknowledge wait, a CD read's wait for
// a flag its interrupt handler sets) or a delay leaves for the interpreter,
// whose loop watch repeats such passes up to the next device event, the
// counter moved by the passes repeated: the loops of a counting pass's shape
// (exec/counting_shape.h, the watch's own rule) that read RAM, nothing, or
// device registers whose reads the watch may repeat
// (counting::io_read_may_repeat). A poll of another device register stays
// compiled (the watch would run it pass by pass), and so do shapes the
// watch does not take.
TEST(Translator, CountingLoopsAreLeftToTheInterpreter) {
  const char* const kLeave = "cpu->pc = 0x80100008u; goto out;  /* to the interpreter's repeat */";
  // (code: the loop's head at 0x100008, its back edge at 0x10001C)
  // lui a3, base; the head tests the time-out (a1) and goes out to 0x24;
  // the pass reads the word at `at` (I_STAT), counts in v0 and compares it
  // with a0 in the back edge's slot.
  auto poll = [](uint32_t base, uint32_t head, uint32_t count, uint32_t test, uint32_t slot, int32_t at = 0x1070) {
    return std::vector<uint32_t>{lui(7, base), kNop, head, kNop, lw(3, 7, at),  // 0x00..0x10
                                 count, test, beq(3, 0, -6), slot, jr(31), kNop};  // 0x14..0x28
  };
  // The CD read's form: the time-out counted down in the back edge's slot
  // and tested with a branch at the head.
  auto down = [&poll](uint32_t base, uint32_t head, int32_t at = 0x1070) {
    return poll(base, head, andi(3, 3, 0x80), kNop, addiu(2, 2, -1), at);
  };
  auto bltz = [](uint32_t rs, int32_t off) { return (1u << 26) | (rs << 21) | (off & 0xFFFFu); };
  auto blez = [](uint32_t rs, int32_t off) { return (6u << 26) | (rs << 21) | (off & 0xFFFFu); };
  const LoopCase cases[] = {
      {"an I/O poll counting up, compared by slt (the acknowledge wait)",
       poll(0x1F80, bne(5, 0, 6), addiu(2, 2, 1), andi(3, 3, 0x80), slt(5, 4, 2)), true},
      {"the comparison before the step", poll(0x1F80, bne(5, 0, 6), slt(5, 4, 2), andi(3, 3, 0x80), addiu(2, 2, 1)),
       true},
      {"the same poll of RAM", poll(0x8010, bne(5, 0, 6), addiu(2, 2, 1), andi(3, 3, 0x80), slt(5, 4, 2)), true},
      {"the time-out a beqz on the counter at the head, I_STAT", down(0x1F80, beq(2, 0, 6)), true},
      {"the same on RAM (the CD read's wait)", down(0x8010, beq(2, 0, 6)), true},
      {"the same through the uncached segment", down(0xBF80, beq(0, 2, 6)), true},
      {"the time-out a bltz", down(0x8010, bltz(2, 6)), true},
      {"the time-out a blez", down(0x8010, blez(2, 6)), true},
      {"a beqz on the counter, polling a timer's count (read pass by pass)", down(0x1F80, beq(2, 0, 6), 0x1100),
       false},
      {"a beqz on the counter, polling SIO_STAT", down(0x1F80, beq(2, 0, 6), 0x1044), true},
      {"a beqz on the counter, polling DMA1's control", down(0x1F80, beq(2, 0, 6), 0x1098), true},
      {"the counter compared by a branch with a register", down(0x8010, beq(2, 4, 6)), false},
      {"the counter read by other arithmetic", poll(0x1F80, bne(5, 0, 6), addiu(2, 2, 1), addu(3, 3, 2), slt(5, 4, 2)),
       false},
      {"the limit moved by the pass", poll(0x1F80, bne(5, 0, 6), addiu(2, 2, 1), addiu(4, 4, 0), slt(5, 4, 2)), false},
      {"a store in the pass", poll(0x1F80, bne(5, 0, 6), addiu(2, 2, 1), sw(0, 7, 0x1070), slt(5, 4, 2)), false},
      // (The watch does not know which way such a branch went.)
      {"an inner branch on a loaded word (a CD read's seek wait)",
       {lui(7, 0x8010), kNop, lw(3, 7, 0x18), kNop, bne(3, 6, 7), kNop, beq(2, 0, 5), kNop,  // 0x00..0x1C
        lw(3, 7, 0x10), kNop, beq(3, 5, -9), addiu(2, 2, -1), jr(31), kNop},                // 0x20..0x34
       false},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TranslatedUnit> units = translate_window(window(c.code, {0x100000}), {});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(has(units[0].c_source, kLeave), c.left) << units[0].c_source;
  }
  // A plain delay loop (0x08, counted down in the back edge's slot) leaves.
  {
    const std::vector<uint32_t> delay = {addiu(2, 0, 500), kNop, bne(2, 0, -1), addiu(2, 2, -1), jr(31), kNop};
    EXPECT_TRUE(has(translate_window(window(delay, {0x100000}), {})[0].c_source, kLeave));
    // The same loop summing into t0 is work, not a wait (the watch would run
    // every pass): it stays compiled.
    const std::vector<uint32_t> sum = {addiu(2, 0, 500), kNop, addu(8, 8, 9), bne(2, 0, -2), addiu(2, 2, -1),
                                       jr(31), kNop};
    EXPECT_FALSE(has(translate_window(window(sum, {0x100000}), {})[0].c_source, kLeave));
  }
  // No entry at the head nor inside the pass (the way in, at 0x10, as the
  // pad's wait is entered): the interpreter would hand each pass over there.
  for (const LoopCase* c : {&cases[0], &cases[4]}) {
    SCOPED_TRACE(c->what);
    const std::vector<TranslatedUnit> units = translate_window(window(c->code, {0x100000, 0x100008, 0x100010}), {});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].functions, (std::vector<uint32_t>{0x80100000u}));
    ASSERT_EQ(units[0].dropped.size(), 2u);
    EXPECT_TRUE(has(units[0].dropped[0], "80100008: the head")) << units[0].dropped[0];
    EXPECT_TRUE(has(units[0].dropped[1], "80100010: inside")) << units[0].dropped[1];
  }
  // An entry at the head only (where an interrupted wait was resumed): the
  // base is still read from the words before it, and the entry is not made.
  {
    const std::vector<TranslatedUnit> units = translate_window(window(cases[0].code, {0x100008}), {});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].functions.empty());
    ASSERT_EQ(units[0].dropped.size(), 1u);
    EXPECT_TRUE(has(units[0].dropped[0], "80100008: the head")) << units[0].dropped[0];
    std::vector<uint32_t> timer = cases[8].code;
    EXPECT_EQ(translate_window(window(timer, {0x100008}), {})[0].functions, (std::vector<uint32_t>{0x80100008u}));
  }
  // A base set further back than the translator looks: a device register's
  // offset is taken as that register's (the timer's poll stays compiled,
  // the I_STAT one leaves), another as RAM's (leaves).
  for (const auto& [at, left] : {std::pair<int32_t, bool>{0x1100, false}, {0x1070, true}, {0x0044, true}}) {
    SCOPED_TRACE(at);
    std::vector<uint32_t> far = cases[8].code;
    far[4] = lw(3, 7, at);
    far.insert(far.begin() + 1, 8, kNop);
    const std::string src = translate_window(window(far, {0x100000}), {})[0].c_source;
    EXPECT_EQ(has(src, "cpu->pc = 0x80100028u; goto out;  /* to the interpreter's repeat */"), left) << src;
  }
  // Precise slices keep it compiled.
  TranslateConfig sliced;
  sliced.precise_slices = true;
  EXPECT_FALSE(has(translate_window(window(cases[0].code, {0x100000}), sliced)[0].c_source, kLeave));
}

TEST(Translator, EntriesOfEachSegmentGoToTheirOwnUnit) {
  CaptureWindow w = window({jr(31), addiu(2, 0, 1)}, {});
  w.entries[0] = {0x100000};
  w.entries[2] = {0x100000};
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].segment, 0u);
  EXPECT_EQ(units[0].functions, (std::vector<uint32_t>{0x00100000u}));
  EXPECT_EQ(manifest_of(units[0]).seg, 0u);
  EXPECT_EQ(units[1].segment, 0xA0000000u);
  EXPECT_EQ(manifest_of(units[1]).seg, 0xA0000000u);
  // Uncached code fetches every instruction.
  EXPECT_TRUE(has(units[1].c_source, "cb->psx_icache_fetch_fn(cpu, 0xA0100004u)"));
}

// An entry inside another entry's code whose code is all that entry's (a
// return site, a loop resumed after an interrupt) shares its body; its own
// manifest ranges stay its own. One whose code reaches further is not.
TEST(Translator, EntriesInsideAnotherEntrysCodeShareItsBody) {
  // 0x100000: addiu; addiu; (0x100008) addiu; jr ra; nop
  const CaptureWindow inside =
      window({addiu(2, 0, 1), addiu(3, 0, 2), addiu(4, 0, 3), jr(31), kNop}, {0x100000, 0x100008});
  const std::vector<TranslatedUnit> units = translate_window(inside, {});
  ASSERT_EQ(units.size(), 1u);
  const TranslatedUnit& u = units[0];
  EXPECT_EQ(u.functions, (std::vector<uint32_t>{0x80100000u, 0x80100008u}));
  EXPECT_TRUE(has(u.c_source, "void body_80100000(CPUState *cpu, uint32_t at)")) << u.c_source;
  EXPECT_TRUE(has(u.c_source, "EXPORT void func_80100000(CPUState *cpu) { body_80100000(cpu, 0); }"));
  EXPECT_TRUE(has(u.c_source, "EXPORT void func_80100008(CPUState *cpu) { body_80100000(cpu, 1); }"));
  EXPECT_TRUE(has(u.c_source, "case 1: goto L_00100008;"));
  const OverlayManifest m = manifest_of(u);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[1].entry, 0x80100008u);
  EXPECT_EQ(m.entries[1].starts[0], 0x80100008u);
  EXPECT_EQ(m.entries[1].sizes[0], 12u);
  EXPECT_EQ(m.entries[1].crc, crc32_compute(inside.bytes.data() + 8, 12));

  // 0x100000: j 0x10000C; nop; (0x100008) jr ra; nop | (0x10000C) jr ra; nop: the entry at
  // 0x100008 lies between the first function's words, which never run it.
  const CaptureWindow apart = window({j(0x8010000Cu), kNop, jr(31), kNop, jr(31), kNop}, {0x100000, 0x100008});
  const std::vector<TranslatedUnit> separate = translate_window(apart, {});
  ASSERT_EQ(separate.size(), 1u);
  EXPECT_FALSE(has(separate[0].c_source, "body_")) << separate[0].c_source;
  EXPECT_TRUE(has(separate[0].c_source, "EXPORT void func_80100008(CPUState *cpu) {\n"));
}

TEST(Translator, APatchChangesTheCodeButNotTheChecksum) {
  const CaptureWindow w = window({addiu(2, 0, 1), jr(31), kNop}, {0x100000});
  TranslateConfig cfg;
  cfg.patches.push_back({0x100000, addiu(2, 0, 1), addiu(2, 0, 5)});
  const std::vector<TranslatedUnit> plain = translate_window(w, {});
  const std::vector<TranslatedUnit> patched = translate_window(w, cfg);
  EXPECT_TRUE(has(plain[0].c_source, "r[2] = 0u + 0x00000001u;"));
  EXPECT_TRUE(has(patched[0].c_source, "r[2] = 0u + 0x00000005u;"));
  EXPECT_EQ(manifest_of(plain[0]).entries[0].crc, manifest_of(patched[0]).entries[0].crc);
  EXPECT_NE(plain[0].key, patched[0].key);
}

// The store as read from outside: anything that is not a well-formed v3
// store is refused as a whole.
// A loop run from its warm copy (entered only from its own back edge) starts
// from the load-delay state of that back edge: nothing pending after an
// arithmetic slot, the slot's load about to land after a load in the slot.
// Only the loop's first head (also reached after an interrupt check, where
// nothing is known) keeps the general step. A loop of nothing but arithmetic,
// stores and branches is entered warm only in the steady issue state, which
// it cannot leave: its issue steps are the cycle alone, counted together
// (the first instruction's work comes first); a loop with a load keeps the
// test. The general copy's back edge enters the warm copy only after a pass
// that ran from the head since anything else last ran.
TEST(Translator, AWarmLoopStartsFromItsBackEdgesLoadState) {
  struct Case {
    uint32_t slot;
    const char* head;  // the warm copy's first line
    bool steady;       // entered only when steady, no steady test inside
  } const cases[] = {
      {addiu(5, 5, 1), "  r[3] = r[3] + 0x00000001u;", true},
      {sb(5, 4, 0), "  r[3] = r[3] + 0x00000001u;", true},
      {lw(8, 4, 0), "  cpu->pending_load_armed = 1;", false},
  };
  for (const Case& k : cases) {
    // 0x100000: addiu v1, v1, 1; bne v1, a2, 0x100000; <slot>; jr ra; nop
    const CaptureWindow w = window({addiu(3, 3, 1), bne(3, 6, -2), k.slot, jr(31), kNop}, {0x100000});
    const std::vector<TranslatedUnit> units = translate_window(w, {});
    ASSERT_EQ(units.size(), 1u);
    const std::string& c = units[0].c_source;
    const std::size_t warm = c.find("W_00100004:;\n");
    ASSERT_NE(warm, std::string::npos) << c;
    const std::size_t first = c.find('\n', c.find('\n', warm) + 1);  // past the comment line
    const std::string copy = c.substr(warm, c.find("out:", warm) - warm);
    EXPECT_EQ(c.substr(c.find('\n', warm) + 1, first - c.find('\n', warm) - 1).find("/* 80100000"), 2u) << copy;
    EXPECT_EQ(c.compare(first + 1, std::strlen(k.head), k.head), 0) << copy;
    EXPECT_FALSE(has(copy, "AGE();")) << copy;
    EXPECT_FALSE(has(copy, "COMMIT_PENDING();")) << copy;
    // The loop's own head still does the general step.
    EXPECT_TRUE(has(c.substr(0, warm), "AGE();")) << c;
    EXPECT_EQ(has(c, "if (steady && warm_ok"), k.steady) << c;
    // Entered only after a pass from the head, which fetched every line:
    // the head's held slot, cleared wherever a handler may have run.
    EXPECT_TRUE(has(c.substr(0, warm), "!(cpu->cop0[12] & 0x10000u) && (hd0_ & 0x0000000000000001ull)) goto W_00100004;"))
        << c;
    EXPECT_FALSE(has(copy, "(hd0_ & 0x0000000000000001ull)) goto W_")) << copy;
    EXPECT_EQ(has(copy, "if (steady) ++c;"), !k.steady) << copy;
    EXPECT_TRUE(has(c.substr(0, warm), "if (steady) ++c;")) << c;
  }
}

// A cycle whose arms lie anywhere in the function (here the else arm after
// the return, branching back into the loop) runs from a copy of its own
// once its head has run since the held slots were last cleared: the latch
// enters the copy on the head's bit, which the head's label sets. The copy
// fetches only the words a pass from the head may not have fetched (the else
// arm's line; the then arm shares the head's line), keeps its transfers
// inside, and leaves at the loop's exit for the general copy.
TEST(Translator, ACycleRunsWarmFromItsOwnCopyWhereverItsArmsLie) {
  // 0x00 addiu v1, v1, 1 | 0x04 beq a0, zero, 0x20; nop | 0x0C addiu v0, v0, 1
  // 0x10 bne v1, a2, 0x00; nop | 0x18 jr ra; nop | 0x20 addiu v0, v0, 2 | 0x24 b 0x10; nop
  // 0x2C jr ra; nop (where the translator takes the b's fall to go)
  const CaptureWindow w = window({addiu(3, 3, 1), beq(4, 0, 6), kNop, addiu(2, 2, 1), bne(3, 6, -5), kNop, jr(31),
                                  kNop, addiu(2, 2, 2), beq(0, 0, -6), kNop, jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t at = c.find("R_00100000:;\n");
  ASSERT_NE(at, std::string::npos) << c;
  const std::size_t end = c.find("R_00100010:;\n", at);
  ASSERT_NE(end, std::string::npos) << c;
  const std::string copy = c.substr(at, end - at);
  EXPECT_TRUE(has(copy, "R_00100000_00100020:;")) << copy;
  EXPECT_TRUE(has(copy, "goto R_00100000_00100020;")) << copy;
  EXPECT_TRUE(has(copy, "R_00100000_00100010:;")) << copy;
  EXPECT_TRUE(has(copy, "goto R_00100000;")) << copy;
  EXPECT_TRUE(has(copy, "goto L_00100018;")) << copy;
  EXPECT_TRUE(has(copy, "IC_HIT(0x80100020u)")) << copy;
  EXPECT_FALSE(has(copy, "IC_HIT(0x8010000Cu)")) << copy;
  EXPECT_FALSE(has(copy, "IC_HIT(0x80100010u)")) << copy;
  EXPECT_FALSE(has(copy, "goto S_")) << copy;
  EXPECT_FALSE(has(copy, "if (steady) ++c;")) << copy;
  // Nothing is pending anywhere in the copy: every way in follows a branch
  // and its slot, and nothing in it loads.
  EXPECT_FALSE(has(copy, "AGE();")) << copy;
  EXPECT_FALSE(has(copy, "pending_load_value")) << copy;
  EXPECT_FALSE(has(copy, "COMMIT_PENDING();")) << copy;
  const std::string general = c.substr(0, c.find("R_00100000:;"));
  EXPECT_TRUE(has(general, "L_00100000:;\n  rv_ |= 0x0000000000000001ull;")) << general;
  EXPECT_TRUE(has(general, "&& (rv_ & 0x0000000000000001ull)) goto R_00100000;")) << general;
  // The arm's branch back enters the other cycle's copy (head 0x10), where
  // every word was fetched by a pass from its head.
  const std::string other = c.substr(end, c.find("out:", end) - end);
  EXPECT_TRUE(has(general, "&& (rv_ & 0x0000000000000002ull)) goto R_00100010;")) << general;
  EXPECT_FALSE(has(other, "IC_HIT(")) << other;
}

// A straight loop with a load, entered inside its body as well as at its
// head, runs from its warm copy only once the first word it runs in each of
// its lines is held: a pass that began inside fetched the line it came in
// on from that word only.
TEST(Translator, AWarmLoopEnteredInsideWaitsForEveryLineItRuns) {
  // 0x00 b 0x14; nop | 0x08 addiu v0, v0, 1 (head) | 0x0C addiu a1, a1, 4 | 0x10 nop
  // 0x14 lw t0, 0(a1) (the way in) | 0x18 nop | 0x1C addu v1, v1, t0
  // 0x20 bne a1, a2, 0x08; nop | 0x28 jr ra; nop
  const CaptureWindow w = window({beq(0, 0, 4), kNop, addiu(2, 2, 1), addiu(5, 5, 4), kNop, lw(8, 5, 0), kNop,
                                  addu(3, 3, 8), bne(5, 6, -7), kNop, jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  EXPECT_TRUE(has(c, "W_00100020:;")) << c;
  // The head (0x08), 0x10 and 0x20: bits 2, 4 and 8 of the first slot word.
  EXPECT_TRUE(has(c, "(hd0_ & 0x0000000000000114ull) == 0x0000000000000114ull) goto W_00100020;")) << c;
}

// A cycle of arithmetic and branches also runs from hot copies once its
// passes allow: entered from the first copy's branch back while the cycles
// left before the next due check exceed a pass's, they skip the checks at
// forward transfers (and the full one every line check), keep the guest's
// registers in locals, and store them back on every way out.
TEST(Translator, AnArithmeticCycleRunsHotWhileNoCheckCanBeDue) {
  // 0x00 andi t0, v0, 1 | 0x04 beq t0, zero, 0x14; addiu v0, v0, -1
  // 0x0C addu v0, v0, a1 | 0x10 addiu v1, v1, 1 | 0x14 addiu a0, a0, -1
  // 0x18 bne a0, zero, 0x00; nop | 0x20 jr ra; nop
  const CaptureWindow w = window({andi(8, 2, 1), beq(8, 0, 3), addiu(2, 2, -1), addu(2, 2, 5), addiu(3, 3, 1),
                                  addiu(4, 4, -1), bne(4, 0, -7), kNop, jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t r = c.find("R_00100000:;\n"), rp = c.find("RP_00100000:;\n"), rh = c.find("RH_00100000:;\n");
  ASSERT_NE(r, std::string::npos) << c;
  ASSERT_NE(rp, std::string::npos) << c;
  ASSERT_NE(rh, std::string::npos) << c;
  ASSERT_LT(r, rp);
  ASSERT_LT(rp, rh);
  const std::string first = c.substr(r, rp - r), partial = c.substr(rp, rh - rp),
                    full = c.substr(rh, c.find("out:", rh) - rh);
  // The way in: the bound on the counted cycles, the registers loaded, the
  // full copy where the line the first copy checks (0x10's) is held.
  EXPECT_TRUE(has(first, "IC_HIT(0x80100010u)")) << first;
  EXPECT_TRUE(has(first, "RC_00100000_00100010:;")) << first;
  EXPECT_TRUE(has(first, "c < lim_ - ")) << first;
  EXPECT_TRUE(has(first, " g4_ = r[4];")) << first;
  EXPECT_TRUE(has(first, "goto RH_00100000; goto RP_00100000; }")) << first;
  // The partial copy leaves for the first copy's check where the line is not
  // held; the full copy checks no line.
  EXPECT_FALSE(has(partial, "IC_HIT(")) << partial;
  EXPECT_TRUE(has(partial, "goto RC_00100000_00100010; }")) << partial;
  EXPECT_FALSE(has(full, "IC_HIT(")) << full;
  EXPECT_FALSE(has(full, "goto RC_")) << full;
  for (const std::string* copy : {&partial, &full}) {
    const char* prefix = copy == &full ? "RH" : "RP";
    // The forward branch stays without a check; the branch back stays while
    // the bound holds.
    EXPECT_TRUE(has(*copy, std::string("goto ") + prefix + "_00100000_00100014;")) << *copy;
    EXPECT_TRUE(has(*copy, "if (c < hl_)")) << *copy;
    EXPECT_TRUE(has(*copy, "g4_ = g4_ + 0xFFFFFFFFu;")) << *copy;
    EXPECT_FALSE(has(*copy, "r[4] + ")) << *copy;
    // Two checks are left: the branch back's, past the bound, and the way
    // out at its fall; the registers are stored before each.
    std::size_t checks = 0;
    for (std::size_t at = copy->find("if (OV_DUE())"); at != std::string::npos; at = copy->find("if (OV_DUE())", at + 1)) {
      ++checks;
      const std::size_t line_start = copy->rfind("\n", copy->rfind("\n", at) - 1);
      EXPECT_TRUE(has(copy->substr(line_start, at - line_start), "r[4] = g4_;")) << copy->substr(line_start, at - line_start);
    }
    EXPECT_EQ(checks, 2u) << *copy;
  }
}

// A label reached only with a load in flight (X, every jump into it has a
// load in its delay slot) lets that load land after its instruction, so the
// label after it (Y, also reached with nothing pending) must not assume that
// nothing is pending there: the register read at Y is the loaded one.
TEST(Translator, ALoadInFlightAtALabelStillLandsAtTheNextLabel) {
  // 0x00 beq a0, zero, X; lw t0, 0(a1) | 0x08 bne a2, zero, Y; nop
  // 0x10 j X; lw t0, 4(a1) | X: 0x18 addiu v0, v0, 1 | Y: 0x1C addu v1, t0, zero; jr ra; nop
  const CaptureWindow w = window({beq(4, 0, 5), lw(8, 5, 0), bne(6, 0, 4), kNop, j(0x80100018u), lw(8, 5, 4),
                                  addiu(2, 2, 1), addu(3, 8, 0), jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t y = c.find("L_0010001C:;");
  ASSERT_NE(y, std::string::npos) << c;
  const std::size_t read = c.find("r[3] = r[8]", y);
  ASSERT_NE(read, std::string::npos) << c;
  EXPECT_TRUE(has(c.substr(y, read - y), "pending_load")) << c.substr(y, read - y);
}

// Interrupts are checked after every branch inside the function, at the
// destination the interpreter checks at: the target when taken (forward as
// well as back), the fall-through when not; each resumes at a label there.
TEST(Translator, InterruptsAreCheckedAtBothDestinationsOfABranch) {
  // 0x00 beq a0, zero, 0x10; nop | 0x08 addiu v0, v0, 1; addiu v1, v1, 1 | 0x10 jr ra; nop
  const CaptureWindow w = window({beq(4, 0, 3), kNop, addiu(2, 2, 1), addiu(3, 3, 1), jr(31), kNop}, {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  for (const char* dest : {"0x80100010u", "0x80100008u"})
    EXPECT_TRUE(has(c, std::string("cb->overlay_ci_at_wrapper(cpu, ") + dest + ")")) << dest << "\n" << c;
  EXPECT_TRUE(has(c, "L_00100008:;")) << c;
  // The check's path leaves a destination's load-delay state as the
  // branch left it (none pending): the label's code needs no pending-load
  // steps, and a handler that left a load pending leaves instead.
  const std::size_t at = c.find("L_00100008:;");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = c.find("L_", at + 3);
  EXPECT_FALSE(has(c.substr(at, end - at), "pending_load")) << c.substr(at, end - at);
  // The same at the taken destination: both checks test, neither forgets.
  for (const char* dest : {"0x80100010u", "0x80100008u"})
    EXPECT_TRUE(has(c, std::string("if (!(!cpu->pending_load_reg)) { cpu->pc = ") + dest + "; goto out; }"))
        << dest << "\n" << c;
}

// A branch that leaves a load in flight (a load in its delay slot): a
// delivery at its check takes that load, so neither destination may assume
// it is still in flight. Both labels start from nothing known (the general
// step lets whatever is pending land) and the check's path never leaves the
// function for it (which would run the rest interpreted).
TEST(Translator, ALoadInFlightIsNotAssumedPastTheInterruptCheck) {
  // 0x00 beq a0, zero, 0x14; lw t0, 0(a1) | 0x08 addu v0, t0, zero | 0x0C jr ra; nop
  // 0x14 addu v1, t0, zero | 0x18 jr ra; nop
  const CaptureWindow w = window({beq(4, 0, 4), lw(8, 5, 0), addu(2, 8, 0), jr(31), kNop, addu(3, 8, 0), jr(31),
                                  kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  for (const char* dest : {"00100008", "00100014"}) {
    const std::size_t at = c.find(std::string("L_") + dest + ":;");
    ASSERT_NE(at, std::string::npos) << dest << "\n" << c;
    const std::size_t first = c.find(std::string("/* 8") + (dest + 1), at);
    const std::string code = c.substr(first, c.find("/* 801000", first + 10) - first);  // its first instruction
    EXPECT_TRUE(has(code, "if (cpu->pending_load_reg) {")) << dest << "\n" << code;
    EXPECT_FALSE(has(c, std::string("{ cpu->pc = 0x8") + (dest + 1) + "u; goto out; }")) << dest << "\n" << c;
  }
}

// The fall-through keeps what the branch knew (the cache line it holds, no
// load pending): nothing at its label forgets them, so the code after it
// fetches nothing and takes no pending-load steps. The interrupt check's
// path alone goes through a stub: it fetches the line again (a handler may
// have replaced it) and leaves where a handler left a load pending.
TEST(Translator, ABranchFallsThroughWithWhatItKnew) {
  // 0x00 addiu v0, v0, 1 | 0x04 beq v0, zero, 0x14; nop | 0x0C addiu v0, v0, 2
  // 0x10 addiu v1, v1, 1 (a new cache line) | 0x14 jr ra; nop
  const CaptureWindow w =
      window({addiu(2, 2, 1), beq(2, 0, 3), kNop, addiu(2, 2, 2), addiu(3, 3, 1), jr(31), kNop}, {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t at = c.find("L_0010000C:;");
  ASSERT_NE(at, std::string::npos) << c;
  const std::string fall = c.substr(at, c.find("/* 80100010", at) - at);
  EXPECT_FALSE(has(fall, "psx_icache_fetch_fn")) << fall;
  EXPECT_FALSE(has(fall, "pending_load")) << fall;
  // The stub: the line fetched, the facts tested, then the label.
  const std::size_t check = c.find("cb->overlay_ci_at_wrapper(cpu, 0x8010000Cu)");
  ASSERT_NE(check, std::string::npos) << c;
  const std::string stub = c.substr(check, at - check);
  EXPECT_TRUE(has(stub, "psx_icache_fetch_fn(cpu, 0x8010000Cu)")) << stub;
  EXPECT_TRUE(has(stub, "if (!(!cpu->pending_load_reg)) { cpu->pc = 0x8010000Cu; goto out; }")) << stub;
  EXPECT_TRUE(has(stub, "goto L_0010000C;")) << stub;
}

// Straight runs test the steady issue state once at their start: the copy
// taken then counts its cycles together, with no issue step or steady test
// of its own, and fetches its lines as the other copy does. Where a store
// is followed by a word of the same line (whose fetch follows the isolated
// cache), the start also tests the cache's isolation and the copy drops the
// test after the store; a load ends the run, its step from the steady state
// made without a test.
TEST(Translator, AStraightRunTestsTheSteadyStateOnceAtItsStart) {
  struct Case {
    std::vector<uint32_t> code;  // at 0x100000, ending in jr ra; nop
    bool isolation;              // the start tests the cache's isolation
  } const cases[] = {
      {{addiu(2, 2, 1), sw(2, 4, 0), addiu(3, 3, 1), jr(31), kNop}, true},
      {{addiu(2, 2, 1), addu(3, 3, 2), sb(2, 4, 0), jr(31), kNop}, true},  // the jump follows the store
      {{addiu(2, 2, 1), addu(3, 3, 2), lw(5, 4, 0), addiu(6, 6, 1), jr(31), kNop}, false},
  };
  for (const Case& k : cases) {
    const std::vector<TranslatedUnit> units = translate_window(window(k.code, {0x100000}), {});
    ASSERT_EQ(units.size(), 1u);
    const std::string& c = units[0].c_source;
    const std::string start = std::string("if (!(steady") + (k.isolation ? " && !(cpu->cop0[12] & 0x10000u)" : "") +
                              ")) goto S_00100000;";
    const std::size_t at = c.find(start);
    ASSERT_NE(at, std::string::npos) << c;
    const std::size_t general = c.find("S_00100000:;", at);
    ASSERT_NE(general, std::string::npos) << c;
    const std::string fast = c.substr(at, general - at);
    EXPECT_FALSE(has(fast, "if (steady) ++c;")) << fast;
    EXPECT_FALSE(has(fast, "ISSUE_BEGIN")) << fast;
    EXPECT_FALSE(has(fast, "& 0x10000u) {")) << fast;
    EXPECT_TRUE(has(fast, "psx_icache_fetch_fn(cpu, 0x80100000u)")) << fast;
    EXPECT_TRUE(has(fast, "c += ")) << fast;
    // The general copy keeps every step.
    const std::string rest = c.substr(general);
    EXPECT_TRUE(has(rest, "if (steady) ++c;")) << rest;
    EXPECT_EQ(has(rest, "if (cpu->cop0[12] & 0x10000u) {"), k.isolation) << rest;
    if (!k.isolation) {
      // The run ends with the load and joins the general copy after it.
      EXPECT_TRUE(has(fast, "goto M_0010000C;")) << fast;
      EXPECT_TRUE(has(rest, "M_0010000C:;")) << rest;
      EXPECT_TRUE(has(fast, "/* 80100008")) << fast;
      EXPECT_FALSE(has(fast, "/* 8010000C")) << fast;
      EXPECT_FALSE(has(fast, "if (steady) {")) << fast;
    }
  }
}

// A run whose steady copy tests two cache lines or more has a third copy
// without those tests, taken once the steady copy has found them all held
// (the run's bit in `rh`, set as that copy starts and cleared with the
// lines' own bits); the steady copy still tests and fills each line.
TEST(Translator, ARunWhoseLinesWereFoundHeldTestsThemOnce) {
  // 0x00..0x14 six additions over two cache lines, 0x18 jr ra; nop.
  const CaptureWindow w = window({addiu(2, 2, 1), addiu(3, 3, 1), addiu(4, 4, 1), addiu(5, 5, 1), addiu(6, 6, 1),
                                  addiu(7, 7, 1), jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t at = c.find("if (!(rh0_ & 0x0000000000000001ull)) goto F_00100000;");
  ASSERT_NE(at, std::string::npos) << c;
  EXPECT_NE(c.rfind("goto S_00100000;", at), std::string::npos) << c;  // entered steady only
  const std::size_t fetching = c.find("F_00100000:;", at);
  const std::size_t general = c.find("S_00100000:;", at);
  ASSERT_NE(fetching, std::string::npos) << c;
  ASSERT_NE(general, std::string::npos) << c;
  const std::string held = c.substr(at, fetching - at);
  EXPECT_FALSE(has(held, "psx_icache_fetch_fn")) << held;
  EXPECT_FALSE(has(held, "hd")) << held;
  EXPECT_TRUE(has(held, "r[7] = r[7] + 0x00000001u;")) << held;
  const std::string fast = c.substr(fetching, general - fetching);
  EXPECT_TRUE(has(fast, "F_00100000:;\n  rh0_ |= 0x0000000000000001ull;")) << fast;
  EXPECT_TRUE(has(fast, "psx_icache_fetch_fn(cpu, 0x80100000u)")) << fast;
  EXPECT_TRUE(has(fast, "psx_icache_fetch_fn(cpu, 0x80100010u)")) << fast;
  EXPECT_TRUE(has(c, "rh0_ = rh1_ = rh2_ = rh3_ = 0")) << "HELD_CLEAR keeps the runs' bits";
}

// Straight arithmetic after a load, whose issue state the translator knows
// where `kn_` is set, has a copy taken then: no per-instruction test or
// store, the state stored once at its end (and before it leaves for the
// other copy at a cache miss, at that fetch's label there).
TEST(Translator, AKnownRunAfterALoadStoresTheStateOnceAtItsEnd) {
  // 0x00..0x08 additions, 0x0C lw a1, 0(a0), 0x10..0x18 arithmetic on a new
  // cache line (the last one reads the loaded register), 0x1C jr ra; nop.
  const CaptureWindow w = window({addiu(2, 2, 1), addiu(3, 3, 1), addiu(9, 9, 1), lw(5, 4, 0), addiu(6, 6, 1),
                                  addiu(7, 7, 1), addu(8, 5, 0), jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t at = c.find("if (!kn_) goto G1_;");
  ASSERT_NE(at, std::string::npos) << c;
  const std::size_t general = c.find("G1_:;", at);
  const std::size_t join = c.find("J1_:;", at);
  ASSERT_NE(general, std::string::npos) << c;
  ASSERT_NE(join, std::string::npos) << c;
  const std::string known = c.substr(at, general - at);
  EXPECT_FALSE(has(known, "if (kn_)")) << known;
  EXPECT_FALSE(has(known, "ISSUE_BEGIN")) << known;
  EXPECT_TRUE(has(known, "r[8] = r[5] + 0u;") || has(known, "r[8] = r[5];")) << known;
  // The miss leaves with the state stored for the general copy's fetch.
  EXPECT_TRUE(has(known, "if (!IC_HIT(0x80100010u)) { goto K1_00100010; }")) << known;
  EXPECT_TRUE(has(known, "steady = 1; goto J1_;")) << known;
  const std::string rest = c.substr(general, join - general);
  EXPECT_TRUE(has(rest, "K1_00100010:;\n  if (!(hd")) << rest;
  EXPECT_TRUE(has(rest, "if (kn_) {")) << rest;
}

// A load reached with the state known keeps it known after it: in a known
// run's copy it is its RAM step alone, and an address error or an access
// outside RAM goes to the general copy's same load.
TEST(Translator, AKnownRunTakesALoadThatKeepsTheKnownState) {
  // 0x00..0x08 additions, 0x0C lw a1, 0(a0), 0x10 lw a2, 4(a0) on a new
  // line, 0x14..0x18 arithmetic, 0x1C jr ra; nop.
  const CaptureWindow w = window({addiu(2, 2, 1), addiu(3, 3, 1), addiu(9, 9, 1), lw(5, 4, 0), lw(6, 4, 4),
                                  addiu(7, 7, 1), addu(8, 5, 6), jr(31), kNop},
                                 {0x100000});
  const std::vector<TranslatedUnit> units = translate_window(w, {});
  ASSERT_EQ(units.size(), 1u);
  const std::string& c = units[0].c_source;
  const std::size_t at = c.find("if (!kn_) goto G1_;");
  const std::size_t general = c.find("G1_:;", at);
  ASSERT_NE(general, std::string::npos) << c;
  const std::string known = c.substr(at, general - at);
  EXPECT_TRUE(has(known, "if (a_ & 3u) { goto KL1_00100010; }")) << known;
  EXPECT_TRUE(has(known, "if (IN_RAM(a_)) { v_ = RAM32(a_); steady = 0; } else { goto KL1_00100010; }")) << known;
  EXPECT_FALSE(has(known, "RAM_TIMING")) << known;
  EXPECT_TRUE(has(c.substr(general), "KL1_00100010:;\n  { const uint32_t a_ = r[4] + 0x00000004u;")) << c;
}

TEST(CaptureStoreReader, RefusesWhatIsNotAWellFormedStore) {
  const std::string b64_4100(5468, 'A');  // 4100 zero bytes: 5468 characters with its padding
  auto store = [&](const std::string& fields) {
    return "[{\"schema\": \"kestralon overlay capture v3\", " + fields + "}]";
  };
  const std::string good_fields =
      "\"load_addr\": \"0x80100000\", \"size\": 4100, \"guard_bytes\": 4, \"bytes_b64\": \"" +
      b64_4100.substr(0, 5467) + "=\", \"executed_pcs\": [\"0x80100000\"], \"dispatch_entry_pcs\": [], "
      "\"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x80100000\"], \"kseg1\": []}";
  std::vector<CaptureWindow> w;
  std::string error;
  ASSERT_TRUE(parse_capture_store(store(good_fields), &w, &error)) << error;
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].start, 0x100000u);
  EXPECT_EQ(w[0].bytes.size(), 4100u);
  EXPECT_EQ(w[0].entries[1], (std::vector<uint32_t>{0x100000}));
  EXPECT_TRUE(parse_capture_store("[]", &w, &error));
  EXPECT_TRUE(w.empty());

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = store(good_fields);
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, std::string> bad[] = {
      {"not json", "not json"},
      {"object", "{}"},
      {"schema", replaced("capture v3", "capture v2")},
      {"load_addr", replaced("0x80100000\", \"size", "0x00100000\", \"size")},
      {"unaligned load_addr", replaced("0x80100000\", \"size", "0x80100800\", \"size")},
      {"size", replaced("4100", "4101")},
      {"guard", replaced("\"guard_bytes\": 4", "\"guard_bytes\": 2")},
      {"bytes", replaced("A=\"", "\"")},
      {"pc outside", replaced("[\"0x80100000\"], \"dispatch_entry_pcs", "[\"0x80101000\"], \"dispatch_entry_pcs")},
      {"segment", replaced("\"kseg0\": [\"0x80100000\"]", "\"kseg0\": [\"0xA0100000\"]")},
      {"depth", "[[[[[[[[[[[[]]]]]]]]]]]]"},
  };
  for (const auto& [what, text] : bad) {
    w.assign(1, CaptureWindow{});
    error.clear();
    EXPECT_FALSE(parse_capture_store(text, &w, &error)) << what;
    EXPECT_TRUE(w.empty()) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

}  // namespace
