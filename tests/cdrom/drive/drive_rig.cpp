#include "cdrom/drive/drive_rig.h"

#include <algorithm>
#include <cstdio>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"

namespace cd_rig {

std::string fixture(const std::string& name) {
  return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/" + name;
}

std::string xa_fixture(const std::string& name) {
  return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/xa/" + name;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Holds a space, two digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

DriveRig::DriveRig(const char* disc) {
  // Cached switches must be dropped before cdrom_init, or a variable the test has just set would
  // be missed.
  psx::env_cache_reset_for_tests();
  psx_cycle_count = 0;
  i_stat = 0;
  i_mask = 0;
  clear_audio();
  cdrom_init(disc);
  cdrom_set_exception_probe(nullptr);
}

uint64_t DriveRig::now() const { return psx_cycle_count; }

void DriveRig::note_raise() {
  if (!(i_stat & 4)) return;
  // Clearing bit 2 makes the next raise visible as a new one; left set, two raises would look like
  // one.
  i_stat &= ~4u;
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  raises_.push_back(Raise{psx_cycle_count, snap.irq_flag});
}

void DriveRig::run_to(uint64_t target) {
  while (psx_cycle_count < target) {
    const uint32_t next = cdrom_cycles_to_irq(0xFF);
    uint64_t to = target;
    // 0xFFFFFFFF means no event is due, so the step goes straight to the target. An event due in 0
    // cycles still moves the clock by 1, which keeps the loop from standing still.
    if (next != 0xFFFFFFFFu) to = std::min<uint64_t>(target, psx_cycle_count + std::max<uint32_t>(next, 1));
    const uint64_t delta = to - psx_cycle_count;
    psx_cycle_count = to;
    cdrom_advance(static_cast<uint32_t>(delta));
    note_raise();
  }
}

uint64_t DriveRig::run_until_raise(uint64_t limit) {
  // Only raises noted after this point end the wait; earlier ones, such as those caused by port
  // writes, do not.
  const size_t seen = raises_.size();
  const uint64_t end = psx_cycle_count + limit;
  while (psx_cycle_count < end && raises_.size() == seen) {
    const uint32_t next = cdrom_cycles_to_irq(0xFF);
    uint64_t to = end;
    if (next != 0xFFFFFFFFu) to = std::min<uint64_t>(end, psx_cycle_count + std::max<uint32_t>(next, 1));
    const uint64_t delta = to - psx_cycle_count;
    psx_cycle_count = to;
    cdrom_advance(static_cast<uint32_t>(delta));
    note_raise();
  }
  return raises_.size() > seen ? raises_.back().cycle : 0;
}

uint8_t DriveRig::read(uint32_t port) {
  // Reading the flag register does not disturb the index the test chose.
  const uint8_t v = static_cast<uint8_t>(cdrom_read(0x1F801800u + (port & 3)));
  note_raise();
  return v;
}

void DriveRig::write(uint32_t port, uint8_t v) {
  cdrom_write(0x1F801800u + (port & 3), v, 1);
  // An acknowledge can let a waiting interrupt through at once, so writes look for a raise as
  // well.
  note_raise();
}

void DriveRig::command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  write(0, 0);
  for (uint8_t p : params) write(2, p);
  write(1, cmd);
}

uint8_t DriveRig::flag() {
  write(0, 1);
  const uint8_t v = read(3) & 0x1F;
  write(0, 0);
  return v;
}

std::vector<uint8_t> DriveRig::response() {
  std::vector<uint8_t> out;
  write(0, 0);
  while (read(0) & 0x20) out.push_back(read(1));
  return out;
}

void DriveRig::ack(uint8_t bits) {
  write(0, 1);
  write(3, bits);
  write(0, 0);
}

void DriveRig::request(uint8_t v) {
  write(0, 0);
  write(3, v);
}

void DriveRig::volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
  write(0, 2);
  write(2, ll);
  write(3, lr);
  write(0, 3);
  write(2, rl);
  write(1, rr);
  // Bit 0x20 applies the four values, so it comes after all of them.
  write(3, 0x20);
  write(0, 0);
}

void DriveRig::enable(uint8_t bits) {
  write(0, 1);
  write(2, bits);
  write(0, 0);
}

DriveRig::Interrupt DriveRig::next_interrupt(uint64_t limit, bool acknowledge) {
  Interrupt out;
  out.cycle = run_until_raise(limit);
  if (!out.cycle && raises_.empty()) return out;
  if (!out.cycle) return out;
  // Flag and response are read before the acknowledge, which clears the flag and may let the next
  // interrupt in.
  out.type = flag() & 7;
  out.bytes = response();
  if (acknowledge) ack();
  return out;
}

}  // namespace cd_rig
