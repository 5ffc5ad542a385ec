// A test-only harness: drives the CD-ROM drive through its C functions from a
// small script and prints what happens.
//
//   cdrom_harness [--disc PATH] [--audio OUT.raw] [--auto-ack] STEP...
//
// Steps (one argument each, numbers in hex unless said):
//   "cmd CC [PP...]"      parameters, then command byte CC
//   "run N"               N guest cycles (decimal); every raise of interrupt
//                         line 2 is printed as "irq CYCLE INTn BYTES" (with
//                         --auto-ack the response is read and acknowledged,
//                         as a guest's handler would; without it, only the
//                         raise is printed); the drive is serviced at least
//                         every millisecond
//   "ack BB"              acknowledge write
//   "request BB"          request register write
//   "vol LL LR RL RR"     CD volume matrix, applied
//   "status"              prints "status SS"
//   "data N"              reads N data bytes (decimal) and prints them
//   "speed N" / "instant N"  disc speed divisor / instant rate (decimal)
//   "tape"                prints "tape POSITION DRAWS" (the reference clock)
// --audio keeps every frame pushed to the SPU's CD audio ring (16-bit
// little-endian stereo at 44,100 Hz) in OUT.raw.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"

namespace {

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

uint8_t hex8(const std::string& s) { return static_cast<uint8_t>(std::strtoul(s.c_str(), nullptr, 16)); }

int usage() {
  std::fprintf(stderr, "usage: cdrom_harness [--disc PATH] [--audio OUT.raw] [--auto-ack] STEP...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* disc = nullptr;
  const char* audio = nullptr;
  bool auto_ack = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--disc") && i + 1 < argc)
      disc = argv[++i];
    else if (!std::strcmp(argv[i], "--audio") && i + 1 < argc)
      audio = argv[++i];
    else if (!std::strcmp(argv[i], "--auto-ack"))
      auto_ack = true;
    else
      break;
  }
  cd_rig::DriveRig rig(disc);
  std::printf("init has_disc=%d status %02x\n", cdrom_has_disc(), rig.status());
  for (; i < argc; ++i) {
    const std::vector<std::string> w = words(argv[i]);
    if (w.empty()) continue;
    const std::string& op = w[0];
    if (op == "cmd" && w.size() >= 2) {
      std::vector<uint8_t> params;
      rig.write(0, 0);
      for (size_t k = 2; k < w.size(); ++k) rig.write(2, hex8(w[k]));
      rig.write(1, hex8(w[1]));
      std::printf("cmd %s at %llu\n", argv[i] + 4, static_cast<unsigned long long>(rig.now()));
    } else if (op == "run" && w.size() == 2) {
      const uint64_t end = rig.now() + std::strtoull(w[1].c_str(), nullptr, 10);
      while (rig.now() < end) {
        // Serviced at least every millisecond, as the program's device
        // service is: CD audio plays as it goes instead of in one late step.
        const uint64_t slice = std::min<uint64_t>(end - rig.now(), 33868);
        const uint64_t at = rig.run_until_raise(slice);
        if (!at) continue;
        if (auto_ack) {
          const uint8_t type = rig.flag() & 7;
          const std::vector<uint8_t> bytes = rig.response();
          rig.ack();
          std::printf("irq %llu INT%u %s\n", static_cast<unsigned long long>(at), type, cd_rig::hex(bytes).c_str());
        } else {
          std::printf("irq %llu INT%u\n", static_cast<unsigned long long>(at), rig.raises().back().flag & 7);
        }
      }
    } else if (op == "ack" && w.size() == 2) {
      rig.ack(hex8(w[1]));
    } else if (op == "request" && w.size() == 2) {
      rig.request(hex8(w[1]));
    } else if (op == "vol" && w.size() == 5) {
      rig.volume(hex8(w[1]), hex8(w[2]), hex8(w[3]), hex8(w[4]));
    } else if (op == "status") {
      std::printf("status %02x\n", rig.status());
    } else if (op == "data" && w.size() == 2) {
      std::vector<uint8_t> bytes;
      const long n = std::strtol(w[1].c_str(), nullptr, 10);
      rig.write(0, 0);
      for (long k = 0; k < n; ++k) bytes.push_back(rig.read(2));
      std::printf("data %s\n", cd_rig::hex(bytes).c_str());
    } else if (op == "speed" && w.size() == 2) {
      cdrom_set_speed(std::atoi(w[1].c_str()));
    } else if (op == "instant" && w.size() == 2) {
      cdrom_set_instant_rate(std::atoi(w[1].c_str()));
    } else if (op == "tape") {
      std::printf("tape %u %u\n", psx_cdrom::s_source_clock_tape.position, psx_cdrom::s_source_clock_calls);
    } else {
      std::fprintf(stderr, "cdrom_harness: unknown step \"%s\"\n", argv[i]);
      return usage();
    }
  }
  if (audio) {
    FILE* f = std::fopen(audio, "wb");
    if (!f) return 1;
    const std::vector<int16_t>& frames = cd_rig::pushed_frames();
    const size_t put = std::fwrite(frames.data(), sizeof(int16_t), frames.size(), f);
    std::fclose(f);
    if (put != frames.size()) return 1;
    std::printf("audio %zu frames\n", frames.size() / 2);
  }
  return 0;
}
