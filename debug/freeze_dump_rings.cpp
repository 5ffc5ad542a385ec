// The serial-port, thread, restore, function-entry and dirty-block trace
// rings are not built yet: each writer puts "[]", and no dirty block has
// been logged. The frame history's and the write rings' writers are in
// frame_record.cpp and debug_trace_ranges.cpp.
#include "debug/freeze_dump_rings.h"

#include <unistd.h>

#include <cerrno>

#include "core/report_links.h"

bool freeze_dump_put(int fd, const char* text, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

namespace {
int empty_array(int fd) { return freeze_dump_put(fd, "[]", 2) ? 0 : -1; }
}  // namespace

int debug_server_freeze_dump_sio_pc_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_thread_trace_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_restore_trace_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_fn_entry_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_dirty_block_json(int fd, uint32_t) { return empty_array(fd); }

void debug_server_dirty_block_record(PsxDirtyBlockRecord* out) {
  if (out) *out = PsxDirtyBlockRecord{};
}
