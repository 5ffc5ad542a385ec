// Test driver: the launcher's host services one command at a time, so a
// script can hold them against the system's own tools (curl against a local
// server, sha1sum, sha256sum, nc, icotool) and the run-time's card reader.
//
//   cover <base> <destination> <serial...>  fetch with curl; prints the status text
//   crc32|sha1|sha256 <file>                 the digest in lower-case hex
//   port-free <port>                         1 when a UDP socket can bind it
//   guest-bind                               the guest's bind text, or "none"
//   newcard <path>                           result, then the run-time reader's view
//   icon <path>                              a launcher-icon.ico of a 300 x 200 picture
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "launcher/host/launcher_cover.h"
#include "launcher/host/launcher_icon.h"
#include "launcher/host/launcher_udp_port.h"
#include "launcher/launcher_model.h"

namespace {

bool read_file(const char* path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

void print_hex(const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("%02x", d[i]);
  std::printf("\n");
}

int usage() {
  std::fprintf(stderr, "usage: launcher_host_tool cover|crc32|sha1|sha256|port-free|guest-bind|newcard|icon ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "cover" && argc >= 5) {
    launcher_cover_set_base(argv[2]);
    std::vector<const char*> serials(argv + 4, argv + argc);
    char serial[16] = {};
    const int code = launcher_cover_fetch_sync(serials.data(), static_cast<int>(serials.size()), argv[3], nullptr,
                                               nullptr, serial);
    std::printf("%s\n", launcher_cover_state_text(code));
    return 0;
  }
  if ((cmd == "crc32" || cmd == "sha1" || cmd == "sha256") && argc == 3) {
    std::vector<uint8_t> d;
    if (!read_file(argv[2], &d)) return 1;
    if (cmd == "crc32") {
      std::printf("%08x\n", zelvarui_crc32_compute(d.data(), d.size()));
    } else if (cmd == "sha1") {
      uint8_t digest[20];
      zelvarui_sha1_compute(d.data(), d.size(), digest);
      print_hex(digest, 20);
    } else {
      uint8_t digest[32];
      zelvarui_sha256_compute(d.data(), d.size(), digest);
      print_hex(digest, 32);
    }
    return 0;
  }
  if (cmd == "port-free" && argc == 3) {
    std::printf("%d\n", launcher_udp_port_available(std::atoi(argv[2])));
    return 0;
  }
  if (cmd == "guest-bind" && argc == 2) {
    char text[32];
    std::printf("%s\n", launcher_udp_prepare_guest_bind(text, sizeof text) == 0 ? text : "none");
    return 0;
  }
  if (cmd == "newcard" && argc == 3) {
    std::printf("result=%d\n", zelvarui_memcard_format_file(argv[2]));
    MemcardSummary s{};
    if (memcard_summary_path(argv[2], &s) == 0)
      std::printf("exists=%u valid_header=%u used_entries=%u\n", s.exists, s.valid_header, s.used_entries);
    std::vector<uint8_t> card, runtime(131072);
    memcard_format(runtime.data());
    if (read_file(argv[2], &card)) std::printf("same_as_runtime_format=%d\n", card == runtime ? 1 : 0);
    return 0;
  }
  if (cmd == "icon" && argc == 3) {
    std::vector<uint8_t> px(300 * 200 * 4);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) {
        uint8_t* p = &px[(y * 300 + x) * 4];
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 128, p[3] = 255;
      }
    return launcher_icon_write_ico(argv[2], px.data(), 300, 200, 0) ? 0 : 1;
  }
  return usage();
}
