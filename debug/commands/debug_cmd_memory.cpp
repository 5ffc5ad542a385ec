// Guest memory, registers and byte watchpoints. Reads go through the guest
// bus and writes through the host byte store, so every address behaves as
// the guest's own access would.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/commands/debug_bulk_write.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

struct Watchpoint {
  uint32_t addr;
  uint32_t last;
  int32_t active;
};
Watchpoint s_watchpoints[8];

bool read_addr(const char* request, const char* key, uint32_t* out) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *out = debug_parse_hex(text);
  return true;
}

void handle_read_ram(int id, const char* request) {
  uint32_t addr;
  if (!read_addr(request, "addr", &addr)) return debug_server_send_error(id, "missing addr");
  int len = json_get_int(request, "len", 1);
  if (len < 1) len = 1;
  if (static_cast<uint32_t>(len) > g_psx_ram_size) len = static_cast<int>(g_psx_ram_size);
  const size_t cap = 2 * static_cast<size_t>(len) + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) return debug_server_send_error(id, "alloc failed");
  int n = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id,
                        addr, len);
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < len; ++i) {
    const uint32_t b = psx_read_byte(addr + static_cast<uint32_t>(i)) & 0xFF;
    buf[n++] = kDigits[b >> 4];
    buf[n++] = kDigits[b & 15];
  }
  std::snprintf(buf + n, cap - static_cast<size_t>(n), "\"}");
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_mem_words(int id, const char* request) {
  uint32_t addr;
  if (!read_addr(request, "addr", &addr)) return debug_server_send_error(id, "missing addr");
  int count = json_get_int(request, "count", 16);
  if (count < 1) count = 1;
  if (count > 256) count = 256;
  const size_t cap = (static_cast<size_t>(count) + 8) * 32;
  char* buf = static_cast<char*>(std::malloc(cap));
  uint32_t* words = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(count)));
  if (!buf || !words) {
    std::free(buf);
    std::free(words);
    return debug_server_send_error(id, "oom");
  }
  for (int i = 0; i < count; ++i) words[i] = psx_read_word(addr + 4u * static_cast<uint32_t>(i));
  size_t pos = static_cast<size_t>(
      std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr));
  append_word_array(buf, cap, &pos, words, static_cast<size_t>(count));
  std::snprintf(buf + pos, cap - pos, "}");
  debug_server_send_line(buf);
  std::free(words);
  std::free(buf);
}

void handle_write_ram(int id, const char* request) {
  uint32_t addr, val;
  if (!read_addr(request, "addr", &addr)) return debug_server_send_error(id, "missing addr");
  if (!read_addr(request, "val", &val)) return debug_server_send_error(id, "missing val");
  psx_host_write_byte(addr, val & 0xFF);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_write_bulk(int id, const char* request) {
  if (const char* err = debug_bulk_write(request)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_get_registers(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return debug_server_send_error(id, "no cpu");
  char buf[4096];
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                        static_cast<unsigned long long>(s_frame_count));
  for (int i = 0; i < 32; ++i)
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s\"0x%08X\"", i ? "," : "",
                       cpu->gpr[i]);
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, cpu->pc);
  debug_server_send_line(buf);
}

void handle_watch(int id, const char* request) {
  uint32_t addr;
  if (!read_addr(request, "addr", &addr)) return debug_server_send_error(id, "missing addr");
  for (int i = 0; i < 8; ++i) {
    if (s_watchpoints[i].active) continue;
    s_watchpoints[i] = {addr, psx_read_byte(addr) & 0xFF, 1};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
    return;
  }
  debug_server_send_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* request) {
  uint32_t addr;
  if (!read_addr(request, "addr", &addr)) return debug_server_send_error(id, "missing addr");
  for (Watchpoint& w : s_watchpoints) {
    if (w.active && w.addr == addr) {
      w.active = 0;
      debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
      return;
    }
  }
  debug_server_send_error(id, "watchpoint not found");
}

}  // namespace

// Reports changed watched bytes into the reply of the command being served.
// Nothing calls it yet: an armed watchpoint does not report.
void debug_server_check_watchpoints() {
  // Quiet during FMV; events reach a client only inside a command's reply.
  if (debug_server_fmv_quiet() || !debug_server_in_command()) return;
  for (Watchpoint& w : s_watchpoints) {
    if (!w.active) continue;
    const uint32_t now = psx_read_byte(w.addr) & 0xFF;
    if (now == w.last) continue;
    debug_server_send_fmt(
        "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
        "\"frame\":%llu}",
        w.addr, w.last, now, static_cast<unsigned long long>(s_frame_count));
    w.last = now;
  }
}

void debug_memory_on_start() { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

const DebugCommand kMemoryCommands[] = {{"read_ram", handle_read_ram},
                                        {"dump_ram", handle_read_ram},
                                        {"mem_words", handle_mem_words},
                                        {"write_ram", handle_write_ram},
                                        {"write_bulk", handle_write_bulk},
                                        {"get_registers", handle_get_registers},
                                        {"watch", handle_watch},
                                        {"unwatch", handle_unwatch},
                                        {nullptr, nullptr}};
