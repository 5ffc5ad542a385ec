/*
 * Turns the bytes of a PS-X EXE into a checked PS1Executable and can later shorten that image for
 * analysis. parse_file guards the read and passes the buffer to parse_buffer, which validates the
 * header before trusting its size to cut out the program, then runs validate on the result.
 * apply_static_analysis_bound works on an executable that already exists and changes header and
 * program together so that they keep agreeing. Failures return false or nullopt with the reason in
 * error, but a successful call can also leave a warning there.
 */
#include "config/ps1_exe_parser.h"

#include "base/bounded_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Kestralon {

namespace {

constexpr uint32_t kRamWindow = 0x800000;
// Drops the three segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;

// The top three bits select the segment: 0 is KUSEG, 4 is KSEG0 (0x80000000 >> 29) and 5 is KSEG1.
// An address such as 0xC0000000 gives 6 and is refused.
bool in_ram_segment(uint32_t address) {
  const uint32_t segment = address >> 29;
  return segment == 0 || segment == 4 || segment == 5;
}

bool in_main_ram(uint32_t address) {
  return in_ram_segment(address) && (address & kPhysMask) < kRamWindow;
}

// Meaningful only for addresses that passed in_main_ram, because everything from 0x20000000 up to
// 0x9FFFFFFF is named KSEG0.
const char* segment_name(uint32_t address) {
  if (address < 0x20000000u) return "KUSEG";
  if (address < 0xA0000000u) return "KSEG0";
  return "KSEG1";
}

}  // namespace

// The order of the checks matters, as later ones rely on the ranges set by earlier ones. Callers
// must test the result and not whether error is empty, since the last check fills error and still
// returns true.
bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
    // The magic as text: at most 8 characters, ending at a NUL like printf's %.8s.
    const char* text = reinterpret_cast<const char*>(h.bytes.data());
    const std::size_t len = strnlen(text, 8);
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                        std::string_view(text, len));
    return false;
  }
  const uint32_t load = h.load_address();
  const uint32_t size = h.program_size();
  const uint32_t entry = h.initial_pc();
  if (!in_main_ram(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
        "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (size > kRamWindow) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  // An image may end exactly at the window: load 0x807FF000 with size 0x1000 passes, size 0x1800
  // does not. Passing also means that load + size cannot wrap in the entry check below.
  if (static_cast<uint64_t>(load & kPhysMask) + size > kRamWindow) {
    const uint32_t segment_base = load & ~kPhysMask;
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                        load + size, segment_base + kRamWindow);
    return false;
  }
  if (!in_main_ram(entry)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)",
                        entry);
    return false;
  }
  // The range check below compares full addresses, so both must carry the same segment bits. Entry
  // 0xA0010000 and load 0x80010000 name the same physical byte but are refused.
  if ((entry >> 29) != (load >> 29)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an "
        "image has one link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  if (entry < load || entry >= load + size) {
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
        "indicate overlay-based loading.",
        entry, load, load + size);
  }
  return true;
}

// Runs the header checks again, so it also holds for an executable that was changed or built
// outside parse_buffer.
bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.program_size();
  // The BSS scan below indexes program by an offset checked only against the header size, so the
  // two sizes must be equal first.
  if (program.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size,
                        program.size());
    return false;
  }
  const uint32_t bss_size = header.bss_size();
  if (bss_size == 0) return true;
  const uint32_t load = header.load_address();
  const uint32_t bss = header.bss_start();
  const uint32_t load_phys = load & kPhysMask;
  const uint32_t bss_phys = bss & kPhysMask;
  // Physical addresses are compared, so BSS and image may use different segments. With load
  // 0x80010000 and size 0x2000, a BSS at 0x80012000 starts right after the image and passes.
  if (static_cast<uint64_t>(bss_phys) >= static_cast<uint64_t>(load_phys) + size) return true;
  if (bss_phys < load_phys) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                        bss, bss + bss_size, load, load + size);
    return false;
  }
  // A BSS may start inside the image if the file holds only zeros from there to its end. With load
  // 0x80010000 and size 0x2000, a BSS at 0x80011800 gives offset 0x1800, and the last 0x800 bytes
  // must be zero.
  const std::size_t offset = bss_phys - load_phys;
  if (std::any_of(program.begin() + static_cast<std::ptrdiff_t>(offset), program.end(),
                  [](uint8_t b) { return b != 0; })) {
    error = fmt::format(
        "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", bss,
        bss + bss_size, load, load + size);
    return false;
  }
  return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path,
                                                      std::string& error) {
  // A folder, a FIFO, a device or a file larger than any executable is
  // refused before it is opened for reading.
  std::vector<uint8_t> buffer;
  std::string why;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // The type none is what status reports when the query itself fails, so that case shares the
  // message for a missing file.
  if (st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::none) {
    error = fmt::format("Failed to open file: {}", path.string());
    return std::nullopt;
  }
  if (!psx::read_bounded_file(path, psx::kExecutableFile, &buffer, &why)) {
    error = fmt::format("Failed to read file: {}: {}", path.string(), why);
    return std::nullopt;
  }
  if (buffer.size() < kPs1ExeMinimumSize) {
    error = fmt::format("File too small: {} bytes (minimum {} bytes)", buffer.size(), kPs1ExeMinimumSize);
    return std::nullopt;
  }
  return parse_buffer(buffer, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& buffer,
                                                        std::string& error) {
  if (buffer.size() < kPs1ExeMinimumSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", buffer.size(),
                        kPs1ExeMinimumSize);
    return std::nullopt;
  }
  PS1Executable exe;
  std::copy_n(buffer.begin(), kPs1ExeHeaderSize, exe.header.bytes.begin());
  if (!validate_header(exe.header, error)) return std::nullopt;
  const uint32_t size = exe.header.program_size();
  // A declared size of 4096 gives a total of 6144. A 6000-byte buffer is refused, while one of
  // 6200 bytes is accepted with a note on standard error and its last 56 bytes are dropped.
  const uint64_t total = static_cast<uint64_t>(size) + kPs1ExeHeaderSize;
  if (buffer.size() < total) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        total, size, buffer.size());
    return std::nullopt;
  }
  if (buffer.size() > total) {
    std::fputs(fmt::format("kestralon: PS-X EXE is {} bytes on disc; header declares {} (2048 + "
                           "{}). Using the header-declared program length and ignoring {} "
                           "trailing bytes.\n",
                           buffer.size(), total, size, buffer.size() - total)
                   .c_str(),
               stderr);
  }
  exe.program.assign(buffer.begin() + kPs1ExeHeaderSize,
                     buffer.begin() + static_cast<std::ptrdiff_t>(total));
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

// Returns 0 when the marker is absent or the count is unusable. The count must be a multiple of 4
// from 4 to 4096 and leave at least 4 bytes of program: for a 4096-byte program 4092 is kept, but
// 4096 yields 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size) {
  if (std::memcmp(header.bytes.data() + 0x7E0, "QYVDGRD1", 8) != 0) return 0;
  const uint32_t g = header.word(0x7E8);
  if (g < 4 || g > 4096 || g % 4 != 0) return 0;
  if (static_cast<uint64_t>(g) + 4 > program_size) return 0;
  return g;
}

// A bound equal to the program size, or to that size rounded up to a page, succeeds and changes
// nothing; only a smaller one cuts the image. The executable is modified after the last check, so
// a failure leaves it as it was.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
  const uint32_t load = exe.header.load_address();
  const uint32_t entry = exe.header.initial_pc();
  const uint32_t size = exe.header.program_size();
  if (text_size == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (text_size % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
    return false;
  }
  // text_size comes from the caller and has no upper limit yet, so the sum is made in 64 bits to
  // keep a huge value from wrapping past this test.
  if (static_cast<uint64_t>(load & kPhysMask) + text_size > kRamWindow) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
    return false;
  }
  // Taking the smaller size keeps an entry point in the padding beyond the real program from
  // counting as covered.
  const uint64_t covered = static_cast<uint64_t>(load) + std::min(text_size, size);
  if (entry < load || entry >= covered) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
    return false;
  }
  if (text_size > size) {
    // A size of 0x1800 rounds up to 0x2000, so a bound of 0x2000 is accepted and 0x3000 is
    // refused.
    const uint64_t page_rounded = (static_cast<uint64_t>(size) + 4095) / 4096 * 4096;
    if (text_size == page_rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
        "page-rounded reservation",
        text_size, size);
    return false;
  }
  if (text_size == size) return true;
  if (text_size % 4096 != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
    return false;
  }
  // Makes sure the resize below can only shorten the program, never pad it with zeros.
  if (exe.program.size() != size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                        exe.program.size(), size);
    return false;
  }
  // The size word in the header must follow the cut, or validate would report a size mismatch
  // afterwards.
  exe.header.set_word(0x01C, text_size);
  exe.program.resize(text_size);
  // The guard count was checked against the uncut program, so it is not carried over to the
  // shortened one.
  exe.analysis_guard_bytes = 0;
  return true;
}

}  // namespace Kestralon
