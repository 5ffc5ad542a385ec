#pragma once
// Drives the serial port as a guest does, through its registers, with the
// device service's clock in the test's hands: write a byte, let the cycles
// pass, read the answer, see whether the device acknowledged it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_links.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "input/sio_internal.h"
#include "support/test_files.h"

namespace sio_test {

inline constexpr uint32_t kData = 0x1F801040u;
inline constexpr uint32_t kStat = 0x1F801044u;
inline constexpr uint32_t kMode = 0x1F801048u;
inline constexpr uint32_t kCtrl = 0x1F80104Au;
inline constexpr uint32_t kBaud = 0x1F80104Eu;

// TX enable, select, ACK interrupt enable; slot 1 adds bit 13.
inline uint16_t select_ctrl(int slot) { return static_cast<uint16_t>(0x1003u | (slot ? 0x2000u : 0u)); }

// One byte as the guest saw it.
struct Byte {
  uint8_t rx;
  bool ack;  // the ACK bit became visible
  bool irq;  // interrupt 7 was raised
  bool operator==(const Byte& o) const { return rx == o.rx && ack == o.ack && irq == o.irq; }
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class SioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_links_reset();
    psx_irq_set_cause_ptr(nullptr);
    i_stat = 0;
    i_mask = 0;
    memcard_replay_end();
    memcard_set_extension_codec(nullptr, nullptr);
    sio_init();
    sio_set_pads_swapped(0);
    sio_set_legacy_cfg(0);
    for (int p = 0; p < 2; ++p) sio_set_port_device(p, 0);
    memcard_init_slots(cards_.path().c_str(), nullptr);
  }
  void TearDown() override {
    memcard_replay_end();
    memcard_set_extension_codec(nullptr, nullptr);
    // The cards let go of their files (and locks) while the folder is there:
    // a change a test left unsaved is saved into it, not kept elsewhere.
    const MemcardSlotPaths none{{{nullptr, 0}, {nullptr, 0}}};
    memcard_init_slots(nullptr, &none);
    // sio_init keeps the port wiring: give it back as SetUp found it.
    sio_set_pads_swapped(0);
    sio_set_legacy_cfg(0);
    for (int p = 0; p < 2; ++p) sio_set_port_device(p, 0);
    psx_links_reset();
  }

  void ctrl(uint16_t v) { sio_write(kCtrl, v, 2); }
  void select_slot(int slot) {
    slot_ = slot;
    ctrl(select_ctrl(slot));
  }
  void deselect() { ctrl(0); }

  // One byte: written, shifted (1,088 cycles), read, then the 170 cycles of
  // an acknowledge (or `ack_wait`); an acknowledged byte is confirmed with
  // control bit 4.
  Byte exchange(uint8_t tx, uint32_t ack_wait = 170) {
    i_stat = 0;
    sio_write(kData, tx, 1);
    sio_advance(1088);
    const uint8_t rx = static_cast<uint8_t>(sio_read(kData));
    sio_advance(ack_wait);
    const Byte b{rx, (sio_peek_stat() & 0x80) != 0, (i_stat & 0x80) != 0};
    if (b.ack || b.irq) ctrl(static_cast<uint16_t>(select_ctrl(slot_) | 0x10));
    return b;
  }

  // A whole selection: the answers and which bytes were acknowledged.
  struct Transfer {
    std::vector<uint8_t> rx;
    std::vector<bool> ack;
    std::string text() const { return hex(rx); }
    int acks() const {
      int n = 0;
      for (bool a : ack) n += a;
      return n;
    }
  };
  Transfer transfer(const std::vector<uint8_t>& tx, int slot = 0) {
    select_slot(slot);
    Transfer t;
    for (uint8_t b : tx) {
      const Byte r = exchange(b);
      t.rx.push_back(r.rx);
      t.ack.push_back(r.ack);
    }
    deselect();
    return t;
  }

  void connect_pad(int port, SioPadType type) {
    sio_set_pad_connected(port, 1);
    sio_set_pad_type(port, static_cast<int>(type), 0x80, 0x80, 0x80, 0x80);
  }

  test_files::TempDir cards_{"cards"};
  int slot_ = 0;
};

}  // namespace sio_test
