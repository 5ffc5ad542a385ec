/*
 * Runs a text script against a renderer's operation table, one table call for each line that holds
 * words. scene_script_run cuts off comments and splits the line, and run_line checks the word
 * count, converts the words and makes the call. The first bad line ends the run: run_line throws,
 * and scene_script_run turns the exception into a message with the line number and a result of 2.
 * Calls made before that line have already taken effect. The VRAM writer stands apart and is meant
 * for a tool's checkpoint and final dump.
 */
#include "scene_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "gpu/gpu_render.h"

namespace {

// Base 0 picks the base from the prefix, so 0x1F gives 31 and 31 gives 31. Text that does not
// start with a number gives 0 and raises no error.
long num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

// A xorshift generator: the same seed gives the same words for every table. The + 1 matters for
// seed 0, because a state of 0 would stay 0; from state 1 the first word is 0x0840.
std::vector<uint16_t> generated(int n, uint32_t seed) {
  std::vector<uint16_t> w(static_cast<size_t>(n));
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& v : w) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint16_t>(x >> 7);
  }
  return w;
}

void run_line(const std::vector<std::string>& t, const RendererBackend& b, const std::function<bool()>& checkpoint) {
  const std::string& op = t[0];
  // Counts the arguments without the operation name: "poke 1 2 3" is four words and passes
  // need(3). Each branch calls it before reading t[i], which keeps the indexes in range.
  auto need = [&](size_t n) {
    if (t.size() != n + 1) throw std::runtime_error("bad argument count: " + op);
  };
  auto a = [&](size_t i) { return static_cast<int>(num(t[i])); };
  auto c16 = [&](size_t i) { return static_cast<uint16_t>(a(i)); };
  // Parsed as unsigned and not masked, so a word such as 0xE2000000 keeps its top byte.
  auto c24 = [&](size_t i) { return static_cast<uint32_t>(std::strtoul(t[i].c_str(), nullptr, 0)); };
  if (op == "fill") {
    need(5);
    b.fill_rect(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "copy") {
    need(6);
    b.copy_rect(a(1), a(2), a(3), a(4), a(5), a(6));
  } else if (op == "upload" || op == "upload_fill") {
    need(5);
    const int w = a(3), h = a(4);
    std::vector<uint16_t> words = op == "upload" ? generated(w * h, static_cast<uint32_t>(a(5)))
                                                 : std::vector<uint16_t>(static_cast<size_t>(w * h), c16(5));
    b.vram_transfer_in(a(1), a(2), w, h, words.data());
  } else if (op == "upload_ramp") {
    need(4);
    const int w = a(3), h = a(4);
    std::vector<uint16_t> words(static_cast<size_t>(w * h));
    // Red and green step once every 4 pixels and wrap after 128, while blue stays at 16. The pixel
    // at x = 4, y = 8 is 1 | 2 << 5 | 16 << 10 = 0x4041.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        words[static_cast<size_t>(y * w + x)] = static_cast<uint16_t>(((x / 4) & 31) | (((y / 4) & 31) << 5) | (16 << 10));
    b.vram_transfer_in(a(1), a(2), w, h, words.data());
  } else if (op == "poke") {
    need(3);
    b.vram_write(a(1), a(2), c16(3));
  } else if (op == "read") {
    need(2);
    std::printf("read %d %d 0x%04x\n", a(1), a(2), b.vram_read(a(1), a(2)));
  } else if (op == "semi") {
    need(2);
    b.set_semi_transparency(a(1), a(2));
  } else if (op == "mask") {
    need(2);
    b.set_mask_bits(a(1), a(2));
  } else if (op == "window") {
    need(1);
    b.set_texture_window(c24(1));
  } else if (op == "mod") {
    need(4);
    b.set_color_modulation(a(1), a(2), a(3), a(4));
  } else if (op == "area") {
    need(4);
    b.set_draw_area(a(1), a(2), a(3), a(4));
  } else if (op == "offset") {
    need(2);
    b.set_draw_offset(a(1), a(2));
  } else if (op == "dither") {
    need(1);
    // The one entry tested for null here: a table without dithering skips the line, though its
    // argument count is still checked.
    if (b.set_dither) b.set_dither(a(1));
  } else if (op == "filter") {
    need(1);
    b.set_texture_filter(a(1));
  } else if (op == "flat_tri") {
    need(7);
    b.draw_flat_triangle(a(1), a(2), a(3), a(4), a(5), a(6), c16(7));
  } else if (op == "gouraud_tri") {
    need(9);
    b.draw_gouraud_triangle(a(1), a(2), c16(3), a(4), a(5), c16(6), a(7), a(8), c16(9));
  } else if (op == "tex_tri") {
    need(15);
    b.draw_textured_triangle(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13),
                             a(14), a(15));
  } else if (op == "shaded_tex_tri") {
    need(19);
    b.draw_shaded_textured_triangle(a(1), a(2), a(3), a(4), c24(5), a(6), a(7), a(8), a(9), c24(10), a(11), a(12),
                                    a(13), a(14), c24(15), a(16), a(17), a(18), a(19));
  } else if (op == "flat_rect") {
    need(5);
    b.draw_flat_rect(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "tex_rect") {
    need(9);
    b.draw_textured_rect(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9));
  } else if (op == "tex_rect_scaled") {
    need(11);
    b.draw_textured_rect_scaled(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11));
  } else if (op == "line") {
    need(5);
    b.draw_line(a(1), a(2), a(3), a(4), c16(5));
  } else if (op == "shaded_line") {
    need(6);
    b.draw_shaded_line(a(1), a(2), c16(3), a(4), a(5), c16(6));
  } else if (op == "checkpoint") {
    need(0);
    if (!checkpoint()) throw std::runtime_error("the checkpoint could not be written");
  } else {
    throw std::runtime_error("unknown operation " + op);
  }
}

}  // namespace

int scene_script_run(const char* tool, const std::string& path, const RendererBackend& table,
                     const std::function<bool()>& checkpoint) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", tool, path.c_str());
    return 2;
  }
  std::string line;
  int line_no = 0;
  try {
    while (std::getline(in, line)) {
      // Counted before blank and comment lines are dropped, so the number in a message matches the
      // file.
      ++line_no;
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> t;
      for (std::string w; words >> w;) t.push_back(w);
      // run_line reads t[0] at once, so a line with no words must not reach it.
      if (!t.empty()) run_line(t, table, checkpoint);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s:%d: %s\n", tool, path.c_str(), line_no, e.what());
    return 2;
  }
  return 0;
}

bool scene_write_vram(const std::string& path, const uint16_t* words) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 1024 * 512; ++i) {
    // Low byte first on any host: 0x1234 is written as 34 12. The caller must supply all 524,288
    // words.
    const char b[2] = {static_cast<char>(words[i] & 0xFF), static_cast<char>(words[i] >> 8)};
    out.write(b, 2);
  }
  return static_cast<bool>(out);
}
