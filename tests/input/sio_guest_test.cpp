// The serial-port guest on the emulated machine: its own byte routine, paced
// by the device service and the interrupt controller, talks to the card and
// the pad.
#include <cstring>

#include "core/memory.h"
#include "headless_driver.h"
#include "sio_test_util.h"

namespace {

// The guest's report at 0x80080000 (tests/guest/sio/sio_card.c).
struct GuestReport {
  // run copies this structure raw out of guest memory, so its layout must match the guest's byte
  // for byte: ten 32-bit words, then the reply at offset 40.
  uint32_t magic, card_stage, write_status, read_end, read_mismatch, flag_before, flag_after;
  uint32_t pad_polls, pad_ok, pad_len;
  uint8_t pad_reply[12];
};

struct GuestSetup {
  const char* cards;
  bool pad;
};

void after_init(CPUState*, void* user) {
  const GuestSetup& s = *static_cast<const GuestSetup*>(user);
  sio_init();
  memcard_init_slots(s.cards, nullptr);
  if (s.pad) {
    sio_set_pad_connected(0, 1);
    // Four different values show the order on the wire: the pad sends the second pair first, so
    // the reply ends 30 40 10 20.
    sio_set_pad_type(0, static_cast<int>(SioPadType::analog), 0x10, 0x20, 0x30, 0x40);
    // A pressed button is a 0 bit. Clearing bit 14 gives BFFF, sent low byte first as FF BF.
    sio_set_pad_state_slot(0, 0xBFFF);  // Cross
  }
}

GuestReport run(const GuestSetup& setup, KtbRunResult* result) {
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/sio_card.rom";
  // Five emulated seconds at the CPU's 33868800 cycles per second, a bound in case the guest never
  // reaches its break.
  opt.max_cycles = 33868800ull * 5;
  opt.after_init = after_init;
  // The option takes a plain pointer; after_init only reads through it.
  opt.user = const_cast<GuestSetup*>(&setup);
  *result = ktb_run_rom(opt);
  GuestReport r{};
  // RAM offset 0x80000 is guest address 0x80080000 without its segment bits.
  std::memcpy(&r, memory_get_ram_ptr() + 0x80000, sizeof r);
  return r;
}

TEST(SioGuest, TheGuestWritesAndReadsItsCardAndPollsThePadEachFrame) {
  test_files::TempDir cards("guest-cards");
  const GuestSetup setup{cards.path().c_str(), true};
  KtbRunResult result;
  const GuestReport r = run(setup, &result);
  EXPECT_EQ(result.outcome, KtbOutcome::kBreak) << result.reason;
  EXPECT_EQ(result.break_code, 1);
  EXPECT_EQ(r.magic, 0x314F4953u);
  EXPECT_EQ(r.card_stage, 7u);
  EXPECT_EQ(r.write_status, 0x47u);
  EXPECT_EQ(r.read_end, 0x47u);
  EXPECT_EQ(r.flag_before, 0x08u);
  EXPECT_EQ(r.flag_after, 0x00u);
  EXPECT_EQ(r.pad_polls, 10u);
  EXPECT_EQ(r.pad_ok, 10u);
  ASSERT_EQ(r.pad_len, 9u);
  EXPECT_EQ(sio_test::hex(std::vector<uint8_t>(r.pad_reply, r.pad_reply + 9)), "FF 73 5A FF BF 30 40 10 20");
}

TEST(SioGuest, WithoutAPadThePollTimesOutAndTheProgramGoesOn) {
  test_files::TempDir cards("guest-cards");
  const GuestSetup setup{cards.path().c_str(), false};
  KtbRunResult result;
  const GuestReport r = run(setup, &result);
  // The same break code as with a pad: ten failed polls do not stop the program.
  EXPECT_EQ(result.break_code, 1) << result.reason;
  EXPECT_EQ(r.pad_polls, 10u);
  EXPECT_EQ(r.pad_ok, 0u);
}

}  // namespace
