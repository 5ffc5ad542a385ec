/*
 * Drives an emulated GPU from a text script and collects what happens as lines of text. A reset
 * rebuilds the guest machine and installs the recording back end; the run then turns script lines
 * into bus accesses at the two GPU ports, vertical-blank ticks, VRAM dumps or picture transfers.
 * Results meet in one shared log, so their order is the order of events. A run continues from the
 * machine state it finds, so one reset must come first and several runs may follow it.
 */
#include "gpu/gpu_script.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core_link.h"
#include "gpu/gpu_render.h"
#include "gpu/recording_backend.h"
#include "render/sw/source_gpu_runtime_core_link.h"
#include "render/sw/sw_gpu_link.h"
#include "support/test_files.h"

namespace gpu_test {
namespace {

constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;

// The 512 KiB file of zeros is written on the first call only; later resets load the same path
// again.
const std::string& rom_path() {
  static const std::string path = [] {
    const auto p = test_files::process_temp_path("gpu_rom");
    std::vector<char> zeros(512 * 1024, 0);
    std::ofstream(p, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return p.string();
  }();
  return path;
}

void note_irqs() {
  for (uint32_t line = 0; line < 11; ++line)
    if (i_stat & (1u << line)) log_sink().push_back("irq " + std::to_string(line));
  // Clearing the bits keeps an interrupt from being listed again after the next word.
  i_stat = 0;
}

// The interrupts raised before the present are listed first.
void on_present() {
  note_irqs();
  log_sink().push_back("present");
}

// Pads with zeros to at least the given number of digits: 0x1F with 4 digits gives 001F.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// Interrupts are collected after each word, so a log line stands right behind the word that raised
// it.
void gp0(uint32_t word) {
  psx_write_word(kGp0, word);
  note_irqs();
}

// Header "P6 W H 255" and the bytes.
std::vector<uint8_t> read_ppm(const std::string& file, int* w, int* h) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  // Formatted reading stops before the single whitespace byte that ends the header; left in place,
  // it would shift every colour byte by one.
  in.get();
  if (magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0 || *w % 2)
    throw std::runtime_error("upload24: not a P6 picture of even width: " + file);
  std::vector<uint8_t> bytes(static_cast<size_t>(*w) * *h * 3);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("upload24: short picture: " + file);
  return bytes;
}

void upload24(const std::string& file, uint32_t x, uint32_t y) {
  int w = 0, h = 0;
  const std::vector<uint8_t> bytes = read_ppm(file, &w, &h);
  // The transfer width counts 16-bit VRAM columns, not 24-bit pixels: 6 pixels are 18 bytes, so 9
  // columns. An even pixel width keeps this division exact.
  const uint32_t halfwords = static_cast<uint32_t>(w) * 3 / 2;
  gp0(0xA0000000u);
  gp0(y << 16 | x);
  gp0(static_cast<uint32_t>(h) << 16 | halfwords);
  // Packs bytes with the lowest address in the lowest bits. A 2 x 1 picture has 6 bytes, so 11 22
  // 33 44 55 66 goes out as 44332211 and 00006655, the last word filled up with zeros.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4 && i + b < bytes.size(); ++b) word |= uint32_t{bytes[i + b]} << (8 * b);
    gp0(word);
  }
}

void ppm24(const std::string& file) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  std::vector<uint32_t> pixels(static_cast<size_t>(info.width) * info.screen_height);
  gpu_depth24_stage_scanout(&info, pixels.data(), info.width, 0);
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << info.width << ' ' << info.screen_height << "\n255\n";
  for (uint32_t p : pixels) {
    // A scan-out pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; P6 wants
    // them in that order.
    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                         static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

}  // namespace

void gpu_script_reset() {
  psx_links_reset();
  memory_init(rom_path().c_str());
  psx_cycles_reset_for_boot();
  gpu_core_link_install();
  sw_gpu_link_install();
  source_gpu_runtime_core_link_install();
  // Selected before the GPU is initialised, so that renderer calls made during initialisation
  // reach the recording table.
  gr_use_table(&kRecordingBackend);
  gpu_set_power_on_video_mode(0);
  // The vblank clock and the counters belong to the machine too: a script
  // starts at the top of a frame, whatever ran before it.
  timers_init();
  interrupts_init();
  gpu_init();
  gpu_set_vblank_callback(on_present);
  i_stat = 0;
  i_mask = 0;
  // Comes last, so that nothing logged during the set-up shows up in a script's output.
  log_sink().clear();
}

// Returns a copy of the whole log since it was last cleared, including lines of earlier runs;
// clear the sink first to see one run alone.
std::vector<std::string> gpu_script_run(const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string op;
    if (!(in >> op) || op[0] == '#') continue;
    if (op == "gp0") {
      std::string words;
      in >> words;
      std::istringstream parts(words);
      std::string part;
      while (std::getline(parts, part, '/')) gp0(static_cast<uint32_t>(std::stoul(part, nullptr, 16)));
    } else if (op == "gp1") {
      std::string word;
      in >> word;
      psx_write_word(kGp1, static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
      note_irqs();
    } else if (op == "rd") {
      std::string port;
      in >> port;
      // A port name other than gpustat reads GP0, and the log line repeats the name as the script
      // wrote it.
      const uint32_t v = psx_read_word(port == "gpustat" ? kGp1 : kGp0);
      log_sink().push_back(port + " " + hex(v, 8));
      note_irqs();
    } else if (op == "vblank") {
      g_psx_links.gpu->gpu_vblank_tick();
      note_irqs();
    } else if (op == "dump") {
      std::string what;
      int x = 0, y = 0, w = 0, h = 0;
      in >> what >> x >> y >> w >> h;
      for (int j = 0; j < h; ++j) {
        // Coordinates wrap at the VRAM edges: 4 pixels from X 1022 are columns 1022, 1023, 0 and
        // 1.
        std::string row = "vram";
        for (int i = 0; i < w; ++i) row += " " + hex(gpu_vram_peek((x + i) & 1023, (y + j) & 511), 4);
        log_sink().push_back(row);
      }
    } else if (op == "backend") {
      std::string name;
      in >> name;
      gr_set_backend(name == "opengl" ? 1 : name == "vulkan" ? 2 : 0);
    } else if (op == "upload24") {
      std::string file;
      uint32_t x = 0, y = 0;
      in >> file >> x >> y;
      upload24(file, x, y);
    } else if (op == "ppm24") {
      std::string file;
      in >> file;
      ppm24(file);
    } else {
      throw std::runtime_error("gpu script: unknown command: " + line);
    }
  }
  return log_sink();
}

std::vector<std::string> gpu_script(const std::string& script) {
  gpu_script_reset();
  return gpu_script_run(script);
}

}  // namespace gpu_test
