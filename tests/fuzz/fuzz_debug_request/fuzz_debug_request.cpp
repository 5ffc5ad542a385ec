// The debug server's request handler: any bytes a local client can send on
// one connection run through the whole command table (as the emulator thread
// runs them) against a machine whose memory, CPU state, timers and GPU are
// set up. Every reply comes back; nothing crashes, hangs or writes outside
// the data directory. `quit`, which ends the process on purpose, answers
// without exiting here.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "host/wiring/core_links.h"

namespace fs = std::filesystem;

namespace {

fs::path s_root;  // the fuzz run's folder: the data directory and the BIOS image
fs::path s_data;
CPUState s_cpu;
std::vector<DebugCommand> s_table;

void answer_quit(int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the machine has it: the harness writes files on every run.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestralon-fuzz-debug-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_root = dir;
  s_data = s_root / "data";
  fs::create_directories(s_data);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_root, ec);
  });
  const fs::path rom = s_root / "bios.rom";
  std::ofstream(rom, std::ios::binary) << std::string(kPsxBiosRomBytes, '\0');

  host_install_core_links();
  psx_cpu_state_reset(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_cpu_state_power_on(&s_cpu);
  memory_init(rom.c_str());
  psx_cpu_state_attach(&s_cpu);
  timers_init();
  interrupts_init();
  gpu_init();
  debug_server_set_cpu(&s_cpu);

  debug_commands_install(nullptr);
  for (const DebugCommand* c = debug_server_commands(); c && c->name; ++c)
    s_table.push_back({c->name, std::strcmp(c->name, "quit") == 0 ? answer_quit : c->handler});
  s_table.push_back({nullptr, nullptr});
  debug_server_set_commands(s_table.data(), nullptr);
  debug_server_set_data_dir(s_data.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply = debug_server_run_request(reinterpret_cast<const char*>(data), size);
  (void)reply;
  // Captures land in the data directory; it is emptied so that a long run
  // does not fill the disk. Nothing may appear beside it.
  if (!fs::is_empty(s_data)) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(s_data, ec)) fs::remove_all(e.path(), ec);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(s_root))
    if (e.path() != s_data && e.path().filename() != "bios.rom") std::abort();
  return 0;
}
