// The plugin registry's rules, MSNP snapshot records, live options, the
// host-enhancement parsers, the load-acceleration setter and the savestate
// scope with live immediates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/exec_sites.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"
#include "mods/runtime/mod_snapshot.h"

namespace {

using namespace KestralonV4;

// The registry tests look only at whether a registration is accepted, so what these stubs do or
// return has no bearing there.
void noop() {}
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 0; }
void insn(CPUState*, uint32_t) {}
uint32_t mem(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; }
int override_fn(CPUState*) { return 1; }

// The top six bits of the word are the opcode, by which a memory hook tells a load from an ADDIU.
// kLw | 4u, used below, is the same load with offset 4.
constexpr uint32_t kLw = 0x8C880000u;     // lw $t0, 0($a0)
constexpr uint32_t kAddiu = 0x24090005u;  // addiu $t1, $zero, 5

// The registry is global, so each test has to leave it empty for the next.
class Registry : public ::testing::Test {
 protected:
  void TearDown() override { mod_clear_plugins_for_tests(); }
};

TEST_F(Registry, IdsAreCheckedByEveryRegistration) {
  const std::string long_id(97, 'a');
  for (const std::string& id : {std::string(".a"), std::string("a."), std::string("A"), std::string("a/b"),
                                std::string(""), long_id}) {
    SCOPED_TRACE(id);
    // The address and the instruction word are ones that AddressRules sees accepted, which leaves
    // the id as the only ground for a refusal.
    EXPECT_FALSE(mod_register_activation_plugin(id, noop));
    EXPECT_FALSE(mod_register_vblank_plugin(id, noop));
    EXPECT_FALSE(mod_register_function_entry_plugin(id, 0x80010000u, entry));
    EXPECT_FALSE(mod_register_instruction_plugin(id, 0x80010000u, kAddiu, insn));
    EXPECT_FALSE(mod_register_function_override_marker(id));
  }
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

// An id has one slot for each kind of callback. A second activation is refused even with the same
// function, the vblank slot is still free, and the id is listed once for both.
TEST_F(Registry, SlotsKeepTheFirstRegistration) {
  EXPECT_TRUE(mod_register_activation_plugin("psx.rewind", noop));
  EXPECT_FALSE(mod_register_activation_plugin("psx.rewind", noop));
  EXPECT_TRUE(mod_register_vblank_plugin("psx.rewind", noop));
  EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"psx.rewind"}));
}

TEST_F(Registry, AddressRules) {
  struct Case {
    const char* what;
    bool (*call)();
    bool accepted;
  };
  // The order of the rows matters, as each runs against the registry the earlier ones filled.
  // Without their segment bits 0x8F000000, 0xAF000000 and 0x0F000000 are one physical address, so
  // once g.a holds it neither g.b nor g.a itself can take it again. Entry hooks and filters clash
  // only within one id: e.a's hook at 0x80010000 blocks its own filter at 0xA0010000, but not that
  // of e.b.
  const Case cases[] = {
      {"guest function at 0x8F000000", [] { return mod_register_guest_function_plugin("g.a", 0x8F000000u, entry); }, true},
      {"same physical at 0xAF000000", [] { return mod_register_guest_function_plugin("g.b", 0xAF000000u, entry); }, false},
      {"same physical at 0x0F000000", [] { return mod_register_guest_function_plugin("g.a", 0x0F000000u, entry); }, false},
      {"guest function at 0x1F000000", [] { return mod_register_guest_function_plugin("g.c", 0x1F000000u, entry); }, false},
      {"unaligned guest function", [] { return mod_register_guest_function_plugin("g.c", 0x8F000002u, entry); }, false},
      {"entry hook", [] { return mod_register_function_entry_plugin("e.a", 0x80010000u, entry); }, true},
      {"filter of the same id, other segment", [] { return mod_register_function_filter_plugin("e.a", 0xA0010000u, filter); }, false},
      {"filter of another id", [] { return mod_register_function_filter_plugin("e.b", 0xA0010000u, filter); }, true},
      {"instruction hook at 0x80800000", [] { return mod_register_instruction_plugin("i.a", 0x80800000u, kAddiu, insn); }, false},
      {"instruction hook at 0x801FFFFC", [] { return mod_register_instruction_plugin("i.a", 0x801FFFFCu, kAddiu, insn); }, true},
      {"memory hook on an ADDIU", [] { return mod_register_memory_address_plugin("m.a", 0x80010000u, kAddiu, mem); }, false},
      {"memory hook on a LW", [] { return mod_register_memory_address_plugin("m.a", 0x80010000u, kLw, mem); }, true},
      {"second memory hook, other word", [] { return mod_register_memory_address_plugin("m.a", 0x80010000u, kLw | 4u, mem); }, true},
      {"instruction hook where the id has memory hooks", [] { return mod_register_instruction_plugin("m.a", 0x80010000u, kAddiu, insn); }, false},
  };
  // In the last rows m.a holds two memory hooks at one address because their expected words
  // differ, and holding them bars it from an instruction hook there. 0x801FFFFC, accepted for i.a,
  // is the last word of the 2 MiB of main RAM.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.accepted) << c.what;
}

// A marker makes its id count as registered, but the list leaves it out, and the audit does not
// call it undeclared even when nothing is declared.
TEST_F(Registry, TheOverrideMarkerAloneIsRegisteredButNotListed) {
  EXPECT_TRUE(mod_register_function_override_marker("o.only"));
  EXPECT_TRUE(mod_plugin_registered("o.only"));
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
  EXPECT_TRUE(mod_audit_registered_plugins({}).undeclared.empty());
}

TEST_F(Registry, OverrideKeysNameTheirPlugin) {
  // Each refusal below breaks one rule: an empty id before the colon, an empty name after it, an
  // unaligned address, a guard count without guard words, a count of 5, and a last argument of -2.
  const uint32_t guard[1] = {0};
  EXPECT_FALSE(psx_mod_register_function_override(":x", 0x80010000u, override_fn, nullptr, 0, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a:", 0x80010000u, override_fn, nullptr, 0, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a", 0x80010002u, override_fn, nullptr, 0, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a", 0x80010000u, override_fn, nullptr, 1, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a", 0x80010000u, override_fn, guard, 5, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a", 0x80010000u, override_fn, nullptr, 0, -2));
  // Key and address together identify an override: the same key is refused at 0x80010000 the
  // second time but accepted at 0x80010004. The part before the colon is the plugin id, so k.a
  // counts as registered.
  EXPECT_TRUE(psx_mod_register_function_override("k.a:one", 0x80010000u, override_fn, nullptr, 0, 0));
  EXPECT_FALSE(psx_mod_register_function_override("k.a:one", 0x80010000u, override_fn, nullptr, 0, 0));
  EXPECT_TRUE(psx_mod_register_function_override("k.a:one", 0x80010004u, override_fn, nullptr, 0, 0));
  EXPECT_TRUE(psx_mod_register_function_override("k.a", 0x80010008u, override_fn, guard, 1, 0));
  EXPECT_TRUE(mod_plugin_registered("k.a"));
  function_override_plugins().clear();
}

// ---- MSNP records -----------------------------------------------------------------

uint32_t g_value = 0;
// size4 adds this to its four bytes; Bump::size further down uses it instead to count its own
// calls.
uint32_t g_size_bump = 0;
int g_reads = 0;
uint32_t size4() { return 4 + g_size_bump; }
// The whole buffer is zeroed before the value goes in, so that bytes beyond the first four are
// defined as well. n must be at least 4.
int write4(uint8_t* dst, uint32_t n) {
  std::memset(dst, 0, n);
  std::memcpy(dst, &g_value, 4);
  return 1;
}
// Only the length is checked, so a record with extra bytes is refused whatever its value is.
int validate4(const uint8_t*, uint32_t n) { return n == 4; }
void read4(const uint8_t* data, uint32_t) {
  std::memcpy(&g_value, data, 4);
  ++g_reads;
}
int legacy_ok(const uint8_t*, uint32_t) { return 1; }
int g_observed = 0;
void observer(const uint8_t*, size_t) { ++g_observed; }

// A provider is active when its id is that of a package in the committed plan. The fixture commits
// a plan with a.one and b.two, and providers under other ids can register but stay out of the
// snapshot.
class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_mod_snapshot_clear_for_tests();
    for (const char* id : {"a.one", "b.two"}) {
      packages_.emplace_back();
      packages_.back().id = id;
    }
    RuntimeMods& s = state();
    s.initialized = true;
    s.plan_installed = true;
    s.committed = ModResolution{};
    s.committed.ok = true;
    // Pointers are taken only after both packages are in the vector, since adding another could
    // move the earlier ones.
    for (ModPackage& p : packages_) s.committed.packages.push_back(&p);
    g_value = 0;
    g_size_bump = 0;
    g_reads = 0;
    g_observed = 0;
  }
  // The committed plan holds raw pointers into packages_, which dies with the fixture, so the plan
  // is replaced here.
  void TearDown() override {
    psx_mod_snapshot_clear_for_tests();
    state().committed = ModResolution{};
    state().initialized = false;
    state().plan_installed = false;
  }
  // A record of `value`'s four bytes and `extra` more (which the providers'
  // validation refuses).
  static std::vector<uint8_t> record(uint32_t version, const std::string& name, uint32_t value, uint32_t extra = 0) {
    // A record is three words (version, name length, data length), then the name without a
    // terminator, then the data. record(3, "a.one", 1) takes 12 + 5 + 4 = 21 bytes.
    std::vector<uint8_t> r(12);
    const uint32_t head[3] = {version, static_cast<uint32_t>(name.size()), 4 + extra};
    std::memcpy(r.data(), head, 12);
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4);
    r.insert(r.end(), extra, 0);
    return r;
  }
  static std::vector<uint8_t> blob(const std::vector<std::vector<uint8_t>>& records) {
    // The first word reads MSNP in memory on a little-endian host, and the third is the number of
    // records.
    const uint32_t head[4] = {0x504E534Du, 1, static_cast<uint32_t>(records.size()), 0};
    std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 16);
    for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
  }
  std::vector<ModPackage> packages_;
  // Version 3 is the one a record has to carry for these providers; a record with version 4 is
  // refused below.
  const ModSnapshotProvider provider_{3, size4, write4, validate4, read4, nullptr};
};

TEST_F(Snapshots, EmptyRegistryCapturesNoBlob) {
  // Both outputs start with junk, so the checks show that the capture overwrites them. Having
  // nothing to save is a success without a blob, not a failure.
  uint8_t* b = reinterpret_cast<uint8_t*>(1);
  size_t n = 9;
  EXPECT_EQ(psx_mod_snapshot_capture(&b, &n), 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  EXPECT_EQ(psx_mod_snapshot_ready(), 1);
}

TEST_F(Snapshots, CaptureAndReadRoundTrip) {
  ASSERT_TRUE(psx_mod_register_snapshot_provider("b.two", &provider_));
  ASSERT_TRUE(psx_mod_register_snapshot_provider("inactive", &provider_));
  g_value = 0xABCD;
  uint8_t* b = nullptr;
  size_t n = 0;
  ASSERT_EQ(psx_mod_snapshot_capture(&b, &n), 1);
  ASSERT_NE(b, nullptr);
  // Comparing with a blob built by hand pins down the byte layout: 16 + 12 + 5 + 4 = 37 bytes,
  // with no record for the inactive provider.
  EXPECT_EQ(std::vector<uint8_t>(b, b + n), blob({record(3, "b.two", 0xABCD)}));
  // The value is cleared so that only the read can bring 0xABCD back.
  g_value = 0;
  psx_mod_snapshot_read(b, n);
  EXPECT_EQ(g_value, 0xABCDu);
  std::free(b);
  EXPECT_NE(psx_mod_snapshot_layout_cookie(), 0u);
}

TEST_F(Snapshots, AChangingSizeFailsTheCapture) {
  struct Bump {
    // The first call gives 4 and each later one 8, so the size changes between the capture's first
    // question and its next.
    static uint32_t size() { return 4 + (g_size_bump++ ? 4 : 0); }
  };
  const ModSnapshotProvider p{1, Bump::size, write4, validate4, read4, nullptr};
  ASSERT_TRUE(psx_mod_register_snapshot_provider("a.one", &p));
  uint8_t* b = nullptr;
  size_t n = 0;
  EXPECT_EQ(psx_mod_snapshot_capture(&b, &n), 0);
  EXPECT_EQ(b, nullptr);
}

TEST_F(Snapshots, BlobsAreValidatedWhole) {
  ASSERT_TRUE(psx_mod_register_snapshot_provider("a.one", &provider_));
  ASSERT_TRUE(psx_mod_register_snapshot_provider("b.two", &provider_));
  // No package is called a.legacy, and its record is optional: the first two cases below are valid
  // without and with it.
  ASSERT_TRUE(psx_mod_register_snapshot_guard("a.legacy", nullptr, 7, legacy_ok));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int valid;
    int framed;  // the frame holds: reading hands both providers their records
  };
  // Names have to ascend strictly, which rules out both the swapped pair and the repeated one.
  // a.legacy comes before a.one because l sorts before o.
  const Case cases[] = {
      {"both providers", blob({record(3, "a.one", 1), record(3, "b.two", 2)}), 1, 1},
      {"with the legacy guard's record", blob({record(7, "a.legacy", 9), record(3, "a.one", 1), record(3, "b.two", 2)}), 1, 1},
      {"descending names", blob({record(3, "b.two", 2), record(3, "a.one", 1)}), 0, 0},
      {"a repeated name", blob({record(3, "a.one", 1), record(3, "a.one", 1)}), 0, 0},
      {"an active provider missing", blob({record(3, "a.one", 1)}), 0, 0},
      {"a wrong version", blob({record(4, "a.one", 1), record(3, "b.two", 2)}), 0, 0},
      {"an unknown name", blob({record(3, "a.one", 1), record(3, "b.two", 2), record(3, "c.three", 3)}), 0, 0},
      // Well framed, but a provider refuses its record: validation fails
      // (the container then restores nothing and never reads).
      {"a record its provider refuses", blob({record(3, "a.one", 1), record(3, "b.two", 2, 1)}), 0, 1},
      {"the first record refused", blob({record(3, "a.one", 1, 4), record(3, "b.two", 2)}), 0, 1},
  };
  for (const Case& c : cases) {
    g_reads = 0;
    EXPECT_EQ(psx_mod_snapshot_validate(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
    // The read is called even where validation failed, to show that it checks the frame by itself:
    // a broken frame gives no reads at all, while a sound one reaches both providers even if
    // validate4 refused a record.
    psx_mod_snapshot_read(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(g_reads, c.framed ? 2 : 0) << c.what << ": the guard's record is never read";
  }
  // With one byte gone, the last record's stated four data bytes run past the end of the blob.
  std::vector<uint8_t> truncated = blob({record(3, "a.one", 1), record(3, "b.two", 2)});
  truncated.pop_back();
  EXPECT_EQ(psx_mod_snapshot_validate(truncated.data(), truncated.size()), 0);
}

// A snapshot may or may not hold each guard's record, so two guards allow 2 * 2 = 4 layouts, and
// the cookie of each one has to match.
TEST_F(Snapshots, TwoLegacyGuardsGiveFourCookies) {
  ASSERT_TRUE(psx_mod_register_snapshot_provider("a.one", &provider_));
  ASSERT_TRUE(psx_mod_register_snapshot_guard("g.one", nullptr, 1, legacy_ok));
  ASSERT_TRUE(psx_mod_register_snapshot_guard("g.two", nullptr, 2, legacy_ok));
  EXPECT_FALSE(psx_mod_register_snapshot_guard("g.bad", nullptr, 1, nullptr));
  // FNV-1a over (name NUL version) of each included entry, in name order.
  auto cookie = [](std::vector<std::pair<std::string, uint32_t>> entries) {
    uint32_t h = 0x811C9DC5u;
    for (auto& [name, version] : entries) {
      // The loop runs to i == size so that the terminating NUL is hashed too, which separates the
      // name from the version bytes after it.
      for (size_t i = 0; i <= name.size(); ++i) h = (h ^ static_cast<uint8_t>(name.c_str()[i])) * 0x01000193u;
      // The version goes in byte by byte, lowest first, whatever the byte order of the host.
      for (int k = 0; k < 4; ++k) h = (h ^ ((version >> (8 * k)) & 0xFF)) * 0x01000193u;
    }
    return h;
  };
  const uint32_t alone = cookie({{"a.one", 3}});
  // The cookie of the current layout covers the provider alone; the guards count only when an
  // older cookie is matched.
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), alone);
  for (uint32_t c : {alone, cookie({{"a.one", 3}, {"g.one", 1}}), cookie({{"a.one", 3}, {"g.two", 2}}),
                     cookie({{"a.one", 3}, {"g.one", 1}, {"g.two", 2}})})
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(c), 1);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(alone ^ 1), 0);
}

TEST_F(Snapshots, NamesAndObservers) {
  EXPECT_TRUE(psx_mod_register_snapshot_provider("x", &provider_));
  EXPECT_TRUE(psx_mod_register_snapshot_provider("a.b", &provider_));
  EXPECT_TRUE(psx_mod_register_snapshot_provider("m-1_2", &provider_));
  for (const char* bad : {".a", "a.", "Ab", "a/b"}) EXPECT_FALSE(psx_mod_register_snapshot_provider(bad, &provider_));
  EXPECT_FALSE(psx_mod_register_snapshot_provider(std::string(97, 'a').c_str(), &provider_));
  // Two active ids share one function here, so the single call counted below shows that repeats
  // are dropped by callback and not by id.
  EXPECT_TRUE(psx_mod_register_snapshot_loaded_observer("a.one", observer));
  EXPECT_TRUE(psx_mod_register_snapshot_loaded_observer("b.two", observer));
  const uint8_t any = 0;
  psx_mod_snapshot_notify_loaded(&any, 1);
  EXPECT_EQ(g_observed, 1) << "one callback is called once per load";
}

// ---- Live options --------------------------------------------------------------------

int g_accept = 0;
std::string g_seen;
// The value is read back during the callback itself, which shows whether the change is in place by
// then. The return value, set through g_accept, accepts or declines it.
int live_cb(const char*, const char*) {
  char out[32];
  g_seen = psx_mod_current_option_value("mode", out, sizeof out) ? out : "";
  return g_accept;
}

TEST(LiveOptions, AChangeEveryCallbackDeclinesIsRolledBack) {
  RuntimeMods& s = state();
  s.initialized = true;
  s.plan_installed = true;
  s.committed = ModResolution{};
  s.committed.ok = true;
  // This entry ties live.test to feature feat of package pkg; through it the callback is found for
  // that option and the option counts as live capable.
  s.committed.plugins.push_back(ModResolution::Plugin{"live.test", "pkg", "feat"});
  ASSERT_TRUE(psx_mod_register_option_changed_plugin("live.test", live_cb));
  EXPECT_EQ(psx_mod_option_live_capable("pkg", "feat"), 1);
  char out[8];
  g_accept = 1;
  EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "mode", "fast"), 1);
  EXPECT_EQ(g_seen, "fast") << "the callback already sees the new value";
  // "fast" needs five bytes with its terminator. Given four, the call fails and leaves an empty
  // string rather than a cut one.
  EXPECT_EQ(psx_mod_option_value("pkg", "feat", "mode", out, 5), 1);
  EXPECT_STREQ(out, "fast");
  EXPECT_EQ(psx_mod_option_value("pkg", "feat", "mode", out, 4), 0) << "no room for the terminator";
  EXPECT_STREQ(out, "");
  g_accept = 0;
  EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "mode", "slow"), 0);
  EXPECT_EQ(psx_mod_option_value("pkg", "feat", "mode", out, sizeof out), 1);
  EXPECT_STREQ(out, "fast") << "the previous live value is back";
  // Live values are global state like the plan, so both are cleared for the tests that follow.
  reset_live_option_overrides();
  s.committed = ModResolution{};
  s.initialized = false;
  s.plan_installed = false;
}

// ---- Host enhancements, session setters ------------------------------------------------

TEST(HostEnhancements, Parsers) {
  struct Case {
    int32_t (*parse)(const char*);
    const char* text;
    int32_t value;
  };
  // A resolution given as a factor comes back as -(100 + factor), so 2x is -102, apart from line
  // counts such as 8640. Supersampling is in thousandths, 1.5 being 1500, and just over 4 gives 0.
  // Rewind values off the accepted steps move to one of them, as 75 to 50 and 16 to 15, while
  // other unusable text gives the parser's own fallback, such as 50 for a strength of 0 or -1 for
  // dithering.
  const Case cases[] = {
      {psx_host_enh_parse_internal_resolution, "2x", -102},
      {psx_host_enh_parse_internal_resolution, "4X", -104},
      {psx_host_enh_parse_internal_resolution, "default", 0},
      {psx_host_enh_parse_internal_resolution, nullptr, -104},
      {psx_host_enh_parse_resolution_min, "4X", -104},
      {psx_host_enh_parse_resolution_min, "auto", 0},
      {psx_host_enh_parse_resolution_min, "1", 0},
      {psx_host_enh_parse_resolution_min, "8640", 8640},
      {psx_host_enh_parse_resolution_min, "8641", 0},
      {psx_host_enh_parse_supersample, "1.5", 1500},
      {psx_host_enh_parse_supersample, "4.0001", 0},
      {psx_host_enh_parse_supersample, "default", 0},
      {psx_host_enh_parse_rewind_depth, "75", 50},
      {psx_host_enh_parse_rewind_depth, "150", 150},
      {psx_host_enh_parse_rewind_interval, "15", 15},
      {psx_host_enh_parse_rewind_interval, "16", 15},
      {psx_host_enh_parse_rewind_interval, "8", 8},
      {psx_host_enh_parse_strength, "100", 100},
      {psx_host_enh_parse_strength, "0", 50},
      {psx_host_enh_parse_dithering, "bogus", -1},
      {psx_host_enh_parse_texture_filter, "xbr", 3},
      {psx_host_enh_parse_post_aa, "fxaa_hq", 2},
      {psx_host_enh_parse_screen_kind, "trinitron", 3},
  };
  // The null text is replaced before it is printed, because streaming a null char pointer is
  // undefined.
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(HostEnhancements, LiveAppliersAnswerOnlyOnceInstalled) {
  psx_host_enh_set_live_applier(nullptr);
  EXPECT_EQ(psx_host_enh_apply_live(), 0);
  psx_host_enh_set_live_applier(noop);
  EXPECT_EQ(psx_host_enh_apply_live(), 1);
  psx_host_enh_set_live_applier(nullptr);
  // A request of 119 is refused and 1080 is stored. The stored request is global, hence the reset
  // at the end.
  EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(1080), 1);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 1080);
  psx_mod_internal_resolution_reset();
}

TEST(SessionSetters, LoadAccelerationAndDiscSpeed) {
  struct Case {
    uint32_t a, b;
    int accepted;
    const char* message;
  };
  const Case load[] = {{1025, 0, 0, "kestralon: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
                       {2, 61, 0, "kestralon: mod rejected load acceleration (multiplier 2, release frames 61)\n"},
                       {0, 30, 1, ""}};
  for (const Case& c : load) {
    // Standard error is captured afresh for each call, so a message is compared with its own row;
    // the accepted row has to print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_load_acceleration(c.a, c.b), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(g_mod_load_wall_multiplier, 0) << "uncapped";
  EXPECT_EQ(g_mod_load_release_frames, 30);
  // The budget counts only with divisor 0, where 0 and 257 are both refused. With divisor 4 even
  // 999 is accepted, and the instant rate then reads -1.
  const Case disc[] = {{0, 0, 0, "kestralon: mod rejected disc speed (divisor 0, instant budget 0)\n"},
                       {0, 257, 0, "kestralon: mod rejected disc speed (divisor 0, instant budget 257)\n"},
                       {4, 999, 1, ""}};
  for (const Case& c : disc) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_disc_speed(c.a, c.b), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(g_mod_disc_speed_divisor, 4);
  EXPECT_EQ(g_mod_disc_instant_rate, -1);
  mod_session_requests_reset();
}

// ---- Savestate scope with live immediates ---------------------------------------------

std::string python_sha256(const std::string& python_bytes_literal) {
  // The literal sits inside a double-quoted shell argument, so it must hold no double quotes, and
  // the shell halves its backslash pairs. The four backslashes before an n in the caller's source
  // are two in the string, one after the shell, and a newline in Python.
  const std::string cmd = "python3 -c \"import hashlib; print(hashlib.sha256(" + python_bytes_literal + ").hexdigest())\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char line[128] = "";
  // Without any output, as when python3 is not installed, the result is empty, and the caller's
  // check for 64 digits stops the test.
  if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
  pclose(p);
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(SavestateScope, LiveImmediatesHashTheFixedSelections) {
  const uint16_t values[3] = {1, 2, 3};
  // The site follows selector 3 and offers three values, of which selection 2 is the last.
  // 0x24020064 is addiu $v0, $zero, 100.
  const PsxModImmediateSite site{0x80010000u, 0x24020064u, 3, values, 3};
  psx_mod_immediate_set_sites(&site, 1);
  psx_mod_immediate_begin_session(0);
  psx_mod_immediate_begin_activation();
  ASSERT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
  // Selector 63 is the last of the 64 and has no site here, yet its selection is hashed like the
  // others.
  ASSERT_EQ(psx_mod_set_immediate_selector(63, 15), 1);
  psx_mod_immediate_end_activation();
  RuntimeMods& s = state();
  s.initialized = true;
  s.plan_installed = true;
  s.committed = ModResolution{};
  s.committed.ok = true;
  std::string scope, error;
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
  // The hashed text is a header line, an empty line, and then all 64 selections in order, each
  // followed by a comma: 0,0,0,2,0, and so on up to 15, at the end.
  const std::string expected = python_sha256(
      "b'kestralon/fixed-immediates/v1\\\\n\\\\n' + ''.join('%d,' % (2 if i == 3 else 15 if i == 63 else 0) for i in "
      "range(64)).encode()");
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(scope, expected);
  s.initialized = false;
  s.plan_installed = false;
  psx_mod_immediate_reset();
  // The site points at the local values array, so the list is emptied before the test returns.
  psx_mod_immediate_set_sites(nullptr, 0);
  // Mods never set up: shared, even uninitialised.
  s.manager.set_root({});
  EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
  // scope still held the hash from above, so the empty string shows that the call overwrote it.
  EXPECT_EQ(scope, "");
}

}  // namespace
