// kestralon-game: the translator of the overlay toolchain. It reads the
// capture store, translates every captured window into C against the overlay
// interface, and writes each unit's source and `.ranges` manifest into a work
// folder; compile_overlays.py compiles and publishes them.
//
//   kestralon-game --captures STORE --game-toml GAME_TOML --out-dir CACHE
//                  --compiler gcc|tcc --work DIR
//
// Its report on standard output, one line each:
//   TAG <the cache folder of this build and configuration>
//   UNIT <name> <segment> <segment folder or "."> <functions>
// (the unit's files in the work folder: <name>.<segment>.c and .ranges)
//   SKIP <name> <why>
//   NOTE <an entry left to the interpreter, with why>
// The cache folder carries the configuration hash the run-time computes
// from the same game.toml (it links the same configuration code), so the
// run-time reads exactly what is written here.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/atomic_write.h"
#include "capture_store.h"
#include "config/config_loader.h"
#include "config/game_options.h"
#include "overlay_codegen_hash.h"
#include "translate.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kestralon-game --captures STORE --game-toml GAME_TOML --out-dir CACHE "
               "--compiler gcc|tcc --work DIR [--precise-slices] [--pgxp]\n");
  return 2;
}

const char* segment_name(uint32_t seg) {
  if (seg == 0) return "kuseg";
  if (seg == 0xA0000000u) return "kseg1";
  return "kseg0";
}

const char* segment_folder(uint32_t seg) {
  if (seg == 0) return "seg-kuseg";
  if (seg == 0xA0000000u) return "seg-kseg1";
  return ".";
}

}  // namespace

int main(int argc, char** argv) {
  std::string captures, game_toml, out_dir, compiler, work;
  bool precise_slices = false;
  bool pgxp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--captures") ok = value(&captures);
    else if (a == "--game-toml") ok = value(&game_toml);
    else if (a == "--out-dir") ok = value(&out_dir);
    else if (a == "--compiler") ok = value(&compiler);
    else if (a == "--work") ok = value(&work);
    else if (a == "--precise-slices") precise_slices = true;
    else if (a == "--pgxp") pgxp = true;
    else return usage();
    if (!ok) return usage();
  }
  if (captures.empty() || game_toml.empty() || out_dir.empty() || work.empty() ||
      (compiler != "gcc" && compiler != "tcc"))
    return usage();

  KestralonV4::GameConfig config;
  try {
    config = KestralonV4::load_game_config(game_toml);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestralon-game: %s\n", e.what());
    return 2;
  }
  TranslateConfig tc;
  tc.precise_slices = precise_slices;
  tc.pgxp = pgxp;
  for (const auto& p : config.patches) tc.patches.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
  const uint32_t config_hash = KestralonV4::overlay_codegen_config_hash(config);
  char tag[96];
  std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VER, PSX_OVERLAY_CODEGEN_HASH,
                config_hash, PSX_OVERLAY_FLAVOR);
  const fs::path tag_dir = fs::path(out_dir) / config.id / compiler / PSX_OVERLAY_ARCH_ABI / tag;
  std::printf("TAG %s\n", tag_dir.c_str());

  std::vector<CaptureWindow> windows;
  std::string error;
  if (!read_capture_store(captures, &windows, &error)) {
    std::fprintf(stderr, "kestralon-game: %s: %s\n", captures.c_str(), error.c_str());
    return 2;
  }
  for (const CaptureWindow& w : windows) {
    for (const TranslatedUnit& u : translate_window(w, tc)) {
      for (const std::string& d : u.dropped) std::printf("NOTE %s\n", d.c_str());
      if (u.functions.empty()) continue;
      const fs::path folder = segment_folder(u.segment);
      const fs::path final_lib = tag_dir / folder / (u.name + ".so");
      std::error_code ec;
      if (fs::exists(final_lib, ec)) {
        std::printf("SKIP %s already in the cache\n", u.name.c_str());
        continue;
      }
      const std::string stem = u.name + "." + segment_name(u.segment);
      const fs::path c_path = fs::path(work) / (stem + ".c");
      const fs::path r_path = fs::path(work) / (stem + ".ranges");
      std::string werr;
      if (!psx::atomic_write_file(c_path, u.c_source, &werr) || !psx::atomic_write_file(r_path, u.manifest, &werr)) {
        std::fprintf(stderr, "kestralon-game: cannot write %s: %s\n", u.name.c_str(), werr.c_str());
        return 2;
      }
      std::printf("UNIT %s %s %s %zu\n", u.name.c_str(), segment_name(u.segment), folder.c_str(),
                  u.functions.size());
    }
  }
  std::fflush(stdout);
  return 0;
}
