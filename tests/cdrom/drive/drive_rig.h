#pragma once
// The CD-ROM drive on its own, driven through its ports with the guest clock
// in the test's hands: the drive is serviced at each of its events, as the
// device service would, and every raise of interrupt line 2 is noted with
// its cycle. The SPU's CD audio ring is replaced by a recorder
// (fake_spu_cd_audio.cpp) that keeps every pushed frame.

#include <cstdint>
#include <string>
#include <vector>

namespace cd_rig {

// ---- The CD audio ring stand-in ----
// Every frame pushed since the last clear (interleaved left, right).
std::vector<int16_t>& pushed_frames();
// Sizes of the pushes, in frames, since the last clear.
std::vector<int>& push_sizes();
// The guest clock at each push since the last clear.
std::vector<uint64_t>& push_cycles();
// spu_cd_audio_reset calls since the last clear.
int& audio_resets();
void clear_audio();

// ---- The drive ----
// The test disc folder of the build (disc.cue, disc.iso, tracks.cue, ...).
std::string fixture(const std::string& name);
// The XA test discs made by mkxa.py.
std::string xa_fixture(const std::string& name);

struct Raise {
  uint64_t cycle;
  uint8_t flag;  // the drive's interrupt flag when it was raised
};

class DriveRig {
 public:
  // Clock at 0, interrupt controller cleared, environment switches read
  // afresh, then cdrom_init(disc) (null: no disc).
  explicit DriveRig(const char* disc);
  explicit DriveRig(const std::string& disc) : DriveRig(disc.c_str()) {}

  uint64_t now() const;
  // Services the drive at each of its events up to `target`, then at `target`.
  void run_to(uint64_t target);
  void run(uint64_t cycles) { run_to(now() + cycles); }
  // Runs until interrupt line 2 is raised (or `limit` cycles pass); the
  // cycle of the raise, or 0 when none came.
  uint64_t run_until_raise(uint64_t limit);

  uint8_t read(uint32_t port);          // 0..3
  void write(uint32_t port, uint8_t v);  // 0..3
  uint8_t status() { return read(0); }
  // Writes the parameters and the command byte at index 0.
  void command(uint8_t cmd, std::initializer_list<uint8_t> params = {});
  // The interrupt flag (index 1 of port 3) without the always-set bits.
  uint8_t flag();
  // Every unread response byte (index 0 or 1 of port 1).
  std::vector<uint8_t> response();
  // Acknowledge (index 1 of port 3).
  void ack(uint8_t bits = 0x1F);
  // The request register (index 0 of port 3).
  void request(uint8_t v);
  // Sets the CD volume matrix and applies it.
  void volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr);
  // The interrupt enable register (index 1 of port 2).
  void enable(uint8_t bits);

  // Runs until the next raise, then reads flag and response and acknowledges:
  // what a guest's interrupt handler does.
  struct Interrupt {
    uint64_t cycle = 0;  // 0: none came
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
  };
  Interrupt next_interrupt(uint64_t limit = 200000000, bool acknowledge = true);

  const std::vector<Raise>& raises() const { return raises_; }

 private:
  void note_raise();
  std::vector<Raise> raises_;
};

std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace cd_rig
