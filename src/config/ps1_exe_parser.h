#pragma once
// PS-X EXE reader: a 2048-byte header followed by the program bytes, which load
// at the header's load address. The header must describe a program that fits
// the guest's 8 MiB main-RAM window. Bad input is reported as text in the
// caller's string; nothing here throws for it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kestralon {

inline constexpr std::size_t kPs1ExeHeaderSize = 2048;
inline constexpr std::size_t kPs1ExeMinimumSize = 2052;  // header and one word

// The raw header bytes; the fields are read at their little-endian offsets.
struct PS1ExeHeader {
  std::array<uint8_t, kPs1ExeHeaderSize> bytes{};

  uint32_t word(std::size_t offset) const {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
  }
  void set_word(std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  uint32_t initial_pc() const { return word(0x010); }
  uint32_t load_address() const { return word(0x018); }
  uint32_t program_size() const { return word(0x01C); }
  uint32_t bss_start() const { return word(0x028); }
  uint32_t bss_size() const { return word(0x02C); }
  // The word the game configuration takes as the initial stack base (0: none).
  uint32_t stack_base_word() const { return word(0x038); }
};

struct PS1Executable {
  PS1ExeHeader header;
  std::vector<uint8_t> program;       // the bytes loaded at the load address
  uint32_t analysis_guard_bytes = 0;  // 0 when absent or invalid

  // The header checks, then the program-size and BSS checks.
  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static std::optional<PS1Executable> parse_file(const std::filesystem::path& path,
                                                 std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& buffer,
                                                   std::string& error);
  // On true `error` may still hold a warning (entry outside the loaded range).
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// The guard count at 0x7E8 when the magic "QYVDGRD1" stands at 0x7E0 and the
// count is a multiple of 4 in 4..4096 that leaves at least one word; else 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size);

// Checks a configured text size against the executable and, when it is a
// smaller page-aligned size, shortens the program to it.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Kestralon
