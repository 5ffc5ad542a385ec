// Fuzz target: a package's regional catalogue and its selection record. The
// input is the catalogue text, optionally followed by "\n%%\n" and the
// record's text; both are written into a private package folder and the
// start-up step runs as its back end "bin/eu" without a disc (so the record
// is read), then with probe options.
#include <cstdint>
#include <string>
#include <vector>

#include "disc/regional.h"
#include "fuzz/disc_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const auto& dir = disc_fuzz::make_folder();
  static const bool ready = [&] {
    std::filesystem::create_directories(dir / "bin");
    disc_fuzz::write_file(dir / "bin/eu", reinterpret_cast<const uint8_t*>("eu"), 2);
    return true;
  }();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n%%\n");
  const std::string catalog = input.substr(0, split);
  disc_fuzz::write_file(dir / "regional-launch.toml", reinterpret_cast<const uint8_t*>(catalog.data()),
                        catalog.size());
  std::error_code ec;
  std::filesystem::remove(dir / "europe-selection.toml", ec);
  if (split != std::string::npos) {
    const std::string record = input.substr(split + 4);
    disc_fuzz::write_file(dir / "europe-selection.toml", reinterpret_cast<const uint8_t*>(record.data()),
                          record.size());
  }
  std::string self = (dir / "bin/eu").string();
  std::string probe = "--regional-probe";
  std::string flag = "--fullscreen";
  std::vector<char*> plain = {self.data()};
  KestralonV4::regional::startup(static_cast<int>(plain.size()), plain.data());
  std::vector<char*> probing = {self.data(), probe.data(), flag.data()};
  KestralonV4::regional::startup(static_cast<int>(probing.size()), probing.data());
  KestralonV4::regional::picked((dir / "missing.cue").c_str());
  return 0;
}
