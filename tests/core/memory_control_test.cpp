/*
 * Checks memory registers through guest stores and a byte snapshot, the guest's text output
 * through a ring and stderr, and a folder lock through a second process. The text ring is shared
 * by the whole process, so its test resets it before each part and at the end. The lock test
 * depends on order: fork, wait for the child's answer over a pipe, then let it exit before trying
 * again.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/guest_tty.h"
#include "core/memory_control.h"
#include "core/program_set_lock.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

class MemoryControl : public core_test::CoreFixture {};

TEST_F(MemoryControl, SnapshotRoundTripIncludesCacheControl) {
  psx_write_word(0x1F801008u, 0x13243F);
  psx_write_word(0x1F801060u, 0xB88);
  psx_write_word(0xFFFE0130u, 0x1E988);
  std::vector<uint8_t> section(memory_control_snapshot_bytes());
  ASSERT_EQ(section.size(), 72u);
  memory_control_snapshot_write(section.data());

  memory_init(core_test::rom_path().c_str());  // clears the registers, keeps cache control
  // Cache control survives memory_init, so it is zeroed by hand; otherwise the last check would
  // pass without a restore.
  psx_write_word(0xFFFE0130u, 0);
  EXPECT_EQ(psx_read_word(0x1F801008u), 0u);
  // One byte short of 72 is refused with 0, and the register read next is still 0, so a bad length
  // restores nothing there.
  EXPECT_EQ(memory_control_snapshot_read(section.data(), 71), 0);
  EXPECT_EQ(psx_read_word(0x1F801060u), 0u);
  ASSERT_EQ(memory_control_snapshot_read(section.data(), 72), 1);
  EXPECT_EQ(psx_read_word(0x1F801008u), 0x13243Fu);
  EXPECT_EQ(psx_read_word(0x1F801060u), 0xB88u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);
}

TEST_F(MemoryControl, StoreWatchOfTheKernelWord) {
  core_test::install_fakes();
  core_test::fake().last_store_pc = 0x80001234u;
  const uint64_t seq = g_d44_seq;
  psx_write_word(0x80079D44u, 7);
  psx_write_word(0x80279D44u, 9);  // a mirror
  psx_write_half(0x80079D44u, 1);  // half-words are not watched
  // Two of the three stores count. They take records seq and seq + 1 of a 32-entry ring, hence the
  // mask of 31 below.
  ASSERT_EQ(g_d44_seq, seq + 2);
  const PsxD44Record& last = g_d44_ring[(seq + 1) & 31];
  EXPECT_EQ(last.seq, seq + 1);
  EXPECT_EQ(last.value, 9u);
  // The mirror lies 0x200000 above the first address and reaches the same RAM word, so its old
  // value is the 7 stored just before.
  EXPECT_EQ(last.old_value, 7u);
  EXPECT_EQ(last.store_pc, 0x80001234u);
}

TEST(GuestTty, RingAndLines) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  // A line is cut at 256 characters, so 300 give one full line and a rest of 44. The carriage
  // return prints nothing and the newline flushes the rest.
  for (int i = 0; i < 300; ++i) psx_guest_tty_putchar('a' + i % 26);
  psx_guest_tty_putchar('\r');
  psx_guest_tty_putchar('\n');
  const std::string err = testing::internal::GetCapturedStderr();
  std::string first_line;
  for (int i = 0; i < 256; ++i) first_line += static_cast<char>('a' + i % 26);
  std::string second_line;
  for (int i = 256; i < 300; ++i) second_line += static_cast<char>('a' + i % 26);
  EXPECT_EQ(err, "tty: " + first_line + "\ntty: " + second_line + "\n");

  psx_guest_tty_reset();
  testing::internal::CaptureStderr();  // full lines are printed as they fill
  for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar(i % 2 ? 'x' : 'a' + i % 26);
  testing::internal::GetCapturedStderr();
  char small[100];
  uint64_t total = 0;
  EXPECT_EQ(psx_guest_tty_snapshot(small, sizeof(small), &total), 100u);
  EXPECT_EQ(total, 70000u);
  EXPECT_EQ(small[99], 'x');
  // The last two indexes are 69998 and 69999. The even one gives 'a' + 6, the odd one 'x', so a
  // short buffer gets the newest bytes in their original order.
  EXPECT_EQ(small[98], 'a' + 69998 % 26);
  std::vector<char> big(100000);
  EXPECT_EQ(psx_guest_tty_snapshot(big.data(), big.size(), nullptr), 65536u);
  EXPECT_EQ(big[65535], 'x');
  // A null buffer still yields the count that would fit.
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 10u);
  psx_guest_tty_reset();
}

TEST(ProgramSetLock, OneProcessPerFolder) {
  const auto dir = test_files::process_temp_path("lock");
  std::filesystem::create_directories(dir);
  EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);

  // Another process holds the lock: 0 until it exits.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The trailing slash must lead to the same lock as the parent's spelling without it.
    const int got = psx_program_set_lock_acquire((dir.string() + "/").c_str());
    char c = static_cast<char>(got);
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char got = 0;
  // This read blocks until the child has tried the lock, so the parent's attempt cannot come
  // first.
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(psx_program_set_lock_acquire(dir.c_str()), 0);
  char c = 0;
  ASSERT_EQ(write(release[1], &c, 1), 1);
  int status = 0;
  // Waiting for the exit matters: the child keeps the lock until its process ends. The second
  // acquire afterwards shows that the holder may ask again.
  waitpid(child, &status, 0);
  EXPECT_EQ(psx_program_set_lock_acquire(dir.c_str()), 1);
  EXPECT_EQ(psx_program_set_lock_acquire(dir.c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / ".program-set.lock"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
