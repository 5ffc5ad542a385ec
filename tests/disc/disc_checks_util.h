#pragma once
// Helpers of the tests of the disc and BIOS checks: a recorder of what the
// checks tell the player, a BIOS back-end registry set up for one test, and
// BIOS images forged to a chosen CRC-32.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "disc/disc_player.h"

namespace disc_checks {

struct Message {
  std::string title, text;
};

// Installs itself as the player link for its lifetime; the run's flags are
// fields the test sets.
class PlayerRecorder {
 public:
  PlayerRecorder() {
    current() = this;
    static const DiscPlayerLink link{
        [](const char* t, const char* x) { current()->warnings.push_back({t, x}); },
        [](const char* t, const char* x) { current()->records.push_back({t, x}); },
        [](int info, const char* t, const char* x) {
          current()->boxes.push_back({std::string(info ? "info:" : "warning:") + t, x});
        },
        [] { return current()->headless; },
        [] { return current()->hidden; },
        [] { return current()->interactive; }};
    disc_set_player_link(&link);
  }
  ~PlayerRecorder() {
    disc_set_player_link(nullptr);
    current() = nullptr;
  }
  std::vector<Message> warnings, records, boxes;
  int headless = 0, hidden = 0, interactive = 0;

 private:
  static PlayerRecorder*& current() {
    static PlayerRecorder* p = nullptr;
    return p;
  }
};

inline void no_dispatch(CPUState*, uint32_t) {}
inline uint32_t no_call(CPUState*, uint32_t, uint32_t) { return 0; }

// A back end for an image of `size` bytes with this CRC-32.
struct FakeBackend {
  FakeBackend(const char* id, uint32_t crc, bool bundled, uint32_t size = 524288) {
    image = {0, 0, 0, 0, 0, size, crc, 0, "", id, bundled ? 1u : 0u};
    backend = {&image, no_dispatch, no_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};
  }
  FakeBackend(const FakeBackend&) = delete;
  PsxBiosImage image;
  PsxBiosBackend backend;
};

// The registry holds exactly these back ends (in slot order) for the scope.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(std::vector<const PsxBiosBackend*> backends) {
    psx_bios_registry_seeded_count();
    count_ = psx_bios_registry_count;
    for (uint32_t i = 0; i < kPsxBiosRegistryCapacity; ++i) saved_[i] = psx_bios_registry[i];
    for (uint32_t i = 0; i < kPsxBiosRegistryCapacity; ++i)
      psx_bios_registry[i] = i < backends.size() ? backends[i] : nullptr;
    psx_bios_registry_count = static_cast<uint32_t>(backends.size());
  }
  ~ScopedRegistry() {
    for (uint32_t i = 0; i < kPsxBiosRegistryCapacity; ++i) psx_bios_registry[i] = saved_[i];
    psx_bios_registry_count = count_;
  }

 private:
  const PsxBiosBackend* saved_[kPsxBiosRegistryCapacity];
  uint32_t count_;
};

// `size` bytes of `fill` whose last four bytes are chosen so that the CRC-32
// of the whole is `crc`.
inline std::string forged_image(char fill, uint32_t crc, size_t size = 524288) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  std::string bytes(size, fill);
  const uint32_t before = crc32_update(0xFFFFFFFFu, bytes.data(), size - 4);
  uint32_t s = ~crc;
  uint8_t idx[4];
  for (int k = 3; k >= 0; --k) {
    int j = 0;
    while ((table[j] >> 24) != (s >> 24)) ++j;
    idx[k] = static_cast<uint8_t>(j);
    s = (s ^ table[j]) << 8;
  }
  s = before;
  for (int k = 0; k < 4; ++k) {
    bytes[size - 4 + static_cast<size_t>(k)] = static_cast<char>((s ^ idx[k]) & 0xFF);
    s = (s >> 8) ^ table[idx[k]];
  }
  return bytes;
}

inline uint32_t crc_of(const std::string& bytes) { return crc32_compute(bytes.data(), bytes.size()); }

}  // namespace disc_checks
