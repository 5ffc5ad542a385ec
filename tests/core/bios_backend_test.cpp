/*
 * Checks the process-wide BIOS back-end registry, the activation of one back end, and the plan
 * that turns HLE and boot-skip requests into settings. Back ends are registered by pointer and
 * found by image id or bundled flag; activating one publishes its image and kernel tables in
 * globals, after which the dispatch functions forward to its callbacks. Because those globals
 * outlive a test, the registry tests share a fixture that saves them, resets the registry and puts
 * them back. The plan test needs none of that state and works from a table of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "core/bios_hle.h"
#include "core/psx_bios_backend.h"
#include "guest_fixture.h"

namespace {

// Declared early because a test above the definition uses it.
PsxBiosBackend with_image(const PsxBiosImage* im);

// Fields not set here are zero. The id pointer is stored as given, so the string has to outlive
// the image; the literals passed in this code do.
PsxBiosImage image(const char* id, uint32_t bundled) {
  PsxBiosImage im = {};
  im.image_id = id;
  im.bundled = bundled;
  return im;
}

// The registry and the active back end are process-wide: each test starts
// from the registry as the program seeds it (this executable links no back
// end) and gives back what it found, whatever ran before it.
class BiosRegistry : public ::testing::Test {
 protected:
  BiosRegistry() {
    std::copy(std::begin(psx_bios_registry), std::end(psx_bios_registry), saved_registry_);
    saved_count_ = psx_bios_registry_count;
    saved_active_ = psx_bios_active;
    saved_image_ = psx_bios_image;
    saved_bodies_ = psx_bios_kernel_bodies;
    saved_body_count_ = psx_bios_kernel_body_count;
    saved_ranges_ = psx_bios_kernel_patch_ranges;
    saved_range_count_ = psx_bios_kernel_patch_range_count;
    saved_hle_ = psx_bios_hle_enabled();
    saved_skip_ = psx_bios_hle_boot_skip_enabled();
    // The reset comes after the saves: whatever it clears first could not be given back by the
    // destructor.
    psx_bios_registry_reset_for_tests();
  }
  ~BiosRegistry() override {
    std::copy(std::begin(saved_registry_), std::end(saved_registry_), psx_bios_registry);
    psx_bios_registry_count = saved_count_;
    psx_bios_active = saved_active_;
    psx_bios_image = saved_image_;
    psx_bios_kernel_bodies = saved_bodies_;
    psx_bios_kernel_body_count = saved_body_count_;
    psx_bios_kernel_patch_ranges = saved_ranges_;
    psx_bios_kernel_patch_range_count = saved_range_count_;
    // Configured last, because which of the two flags can be on depends on the anchors of the
    // image in force, so the image must be back in place first.
    psx_bios_hle_configure(saved_hle_, saved_skip_);
  }
  int saved_hle_ = 0, saved_skip_ = 0;
  const PsxBiosBackend* saved_registry_[kPsxBiosRegistryCapacity] = {};
  uint32_t saved_count_ = 0;
  const PsxBiosBackend* saved_active_ = nullptr;
  PsxBiosImage saved_image_ = {};
  const uint32_t* saved_bodies_ = nullptr;
  uint32_t saved_body_count_ = 0;
  const uint32_t* saved_ranges_ = nullptr;
  uint32_t saved_range_count_ = 0;
};

// One test walks the registry from empty to full.
TEST_F(BiosRegistry, RegistrationLookupAndCapacity) {
  ASSERT_EQ(psx_bios_registry_seeded_count(), 0u);
  EXPECT_EQ(psx_bios_bundled(), nullptr);
  EXPECT_EQ(psx_bios_has_selectable(), 0);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);

  // Nine images for eight registry slots, so the last one has nowhere to go. The first two ids
  // differ only in case, and two of the images are bundled, which the lookups below rely on.
  // Images and back ends are static because the registry holds pointers to them.
  static PsxBiosImage images[9] = {image("SCPH-1001", 0), image("scph-1001", 1),
                                   image("OPEN-BIOS", 1), image("d", 0), image("e", 0),
                                   image("f", 0),         image("g", 0), image("h", 0),
                                   image("i", 0)};
  static PsxBiosBackend backends[9];
  for (int i = 0; i < 9; ++i) backends[i].image = &images[i];

  // A null back end and one without an image are both refused with 0 and take no slot, as the
  // count of 1 further down confirms.
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  const PsxBiosBackend no_image = {};
  EXPECT_EQ(psx_bios_register(&no_image), 0);

  // Only a selectable back end: no bundled one, but a selectable one.
  EXPECT_EQ(psx_bios_register(&backends[0]), 1);
  // Registering the same back end twice reports success but adds no second entry.
  EXPECT_EQ(psx_bios_register(&backends[0]), 1);
  EXPECT_EQ(psx_bios_registry_count, 1u);
  EXPECT_EQ(psx_bios_bundled(), nullptr);
  EXPECT_EQ(psx_bios_has_selectable(), 1);

  // The first bundled one in registration order.
  EXPECT_EQ(psx_bios_register(&backends[1]), 1);
  EXPECT_EQ(psx_bios_register(&backends[2]), 1);
  EXPECT_EQ(psx_bios_bundled(), &backends[1]);

  // Ids are compared exactly, case included.
  EXPECT_EQ(psx_bios_find("SCPH-1001"), &backends[0]);
  EXPECT_EQ(psx_bios_find("scph-1001"), &backends[1]);
  EXPECT_EQ(psx_bios_find("Scph-1001"), nullptr);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);

  // Three back ends are already in, so indices 3 to 7 bring the count to 8 and index 8 is turned
  // away.
  for (int i = 3; i < 8; ++i) EXPECT_EQ(psx_bios_register(&backends[i]), 1) << i;
  EXPECT_EQ(psx_bios_registry_count, 8u);
  EXPECT_EQ(psx_bios_register(&backends[8]), 0);
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  // A full registry refuses only newcomers: the check for an existing entry has to win over the
  // check for a free slot.
  EXPECT_EQ(psx_bios_register(&backends[3]), 1);  // already present: still accepted
  EXPECT_EQ(psx_bios_registry_count, 8u);
}

// The mirror image of the first registration above: a lone bundled back end is found as the
// bundled one but does not count as selectable.
TEST_F(BiosRegistry, OnlyBundledBackEndsHaveNoSelectable) {
  static PsxBiosImage bundled = image("OPEN-BIOS", 1);
  static PsxBiosBackend backend = with_image(&bundled);
  ASSERT_EQ(psx_bios_register(&backend), 1);
  EXPECT_EQ(psx_bios_bundled(), &backend);
  EXPECT_EQ(psx_bios_has_selectable(), 0);
}

PsxBiosBackend with_image(const PsxBiosImage* im) {
  PsxBiosBackend b = {};
  b.image = im;
  return b;
}

// Kept at file scope because the dispatch callback has no parameter for test state; the test that
// uses them zeroes them first.
int s_dispatches = 0;
uint32_t s_last_pc = 0;
void count_dispatch(CPUState*, uint32_t pc) {
  ++s_dispatches;
  s_last_pc = pc;
}
// The XOR makes one return value depend on both arguments: 0xF0 and 0x0F give 0xFF, which neither
// gives alone.
uint32_t call_dispatch(CPUState*, uint32_t pc, uint32_t ra) { return pc ^ ra; }
int is_entry(CPUState*, uint32_t address, ...) { return address == 0xBFC00000u; }

TEST_F(BiosRegistry, ActivationCopiesTheImageAndKernelTablesAndDispatchFollows) {
  CPUState cpu = {};
  s_dispatches = 0;
  s_last_pc = 0;
  psx_dispatch(&cpu, 0x80010000u);  // nothing active: nothing runs
  // Without an active back end the result is 0, whereas call_dispatch would have returned 1 ^ 2 =
  // 3.
  EXPECT_EQ(psx_dispatch_call(&cpu, 1, 2), 0u);
  // A refused activation returns 0 and leaves the active pointer null.
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  const PsxBiosBackend no_image = {};
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active_backend(), nullptr);
  EXPECT_EQ(psx_bios_active, nullptr);

  // Both arrays are longer than the count of 1 passed below, so the published count must come from
  // the back end. They are static because activation publishes their addresses.
  static const uint32_t bodies[3] = {0x100, 0x200, 0x300};
  static const uint32_t ranges[2] = {0x400, 0x500};
  PsxBiosImage im = image("SCPH-1001", 0);
  im.crc32 = kPsxBiosCrcScph1001;
  im.deliver_event_ret = 0x80001234u;
  // Filled by position, so this depends on the member order of PsxBiosBackend. The all-ones word
  // after each count is the other half of that count's slot: reading the slot as 64 bits would
  // give 0xFFFFFFFF00000001 rather than 1.
  const PsxBiosBackend b = {&im,    count_dispatch, call_dispatch, bodies, 1, 0xFFFFFFFFu,
                            ranges, 1,              0xFFFFFFFFu,   is_entry};
  psx_bios_hle_configure(1, 1);
  ASSERT_EQ(psx_bios_activate(&b), 1);
  EXPECT_EQ(psx_bios_active, &b);
  // The image is published by value, the two tables by pointer. A back end's tables therefore have
  // to stay alive as long as it is active.
  EXPECT_EQ(psx_bios_image.crc32, kPsxBiosCrcScph1001);
  EXPECT_STREQ(psx_bios_image.image_id, "SCPH-1001");
  EXPECT_EQ(psx_bios_kernel_bodies, bodies);
  EXPECT_EQ(psx_bios_kernel_body_count, 1u);  // the low half of the slot
  EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);  // activation switches HLE off
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);

  psx_dispatch(&cpu, 0x80010000u);
  EXPECT_EQ(s_dispatches, 1);
  EXPECT_EQ(s_last_pc, 0x80010000u);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0xF0, 0x0F), 0xFFu);
  // The two addresses, four bytes apart, show that both answers of the back end's own is_entry
  // come through.
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xBFC00000u), 1);
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xBFC00004u), 0);
}

}  // namespace

namespace {

TEST(BiosHlePlan, ModesAndNotesFollowTheRequestsAndTheImage) {
  struct Case {
    // The first six columns are the arguments in call order. The expected plan is filled by
    // position, so reordering the members of PsxBiosHlePlan would silently change what the rows
    // mean.
    int hle, keep_intro, skip, hle_avail, skip_avail, skip_allowed;
    PsxBiosHlePlan want;
  };
  const Case cases[] = {
      // HLE asked for on an image with both anchors: HLE on, and the shell is
      // skipped too unless the intro is kept.
      {1, 0, 0, 1, 1, 1, {1, 1, 0, 0}},
      {1, 1, 0, 1, 1, 1, {1, 0, 0, 0}},
      // Without anchors: both notes, nothing on.
      {1, 0, 0, 0, 0, 1, {0, 0, 1, 1}},
      // The skip needs the game's entry; without it there is nothing to note.
      {1, 0, 0, 0, 0, 0, {0, 0, 1, 0}},
      {0, 0, 1, 0, 1, 1, {0, 1, 0, 0}},
      {0, 0, 1, 0, 0, 1, {0, 0, 0, 1}},
      {0, 0, 0, 1, 1, 1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PsxBiosHlePlan p = psx_bios_hle_plan(c.hle, c.keep_intro, c.skip, c.hle_avail, c.skip_avail, c.skip_allowed);
    // The six flags are printed without separators, so the first row shows up as 100111 in a
    // failure message.
    SCOPED_TRACE(testing::Message() << c.hle << c.keep_intro << c.skip << c.hle_avail << c.skip_avail << c.skip_allowed);
    EXPECT_EQ(p.hle, c.want.hle);
    EXPECT_EQ(p.boot_skip, c.want.boot_skip);
    EXPECT_EQ(p.hle_unavailable, c.want.hle_unavailable);
    EXPECT_EQ(p.boot_skip_unavailable, c.want.boot_skip_unavailable);
  }
}

}  // namespace
