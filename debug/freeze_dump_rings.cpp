// The serial-port, thread, restore, function-entry and dirty-block trace
// rings are not built yet: each writer puts "[]", and no dirty block has
// been logged. The frame history's and the write rings' writers are in
// frame_record.cpp and debug_trace_ranges.cpp.
#include "debug/freeze_dump_rings.h"

#include <unistd.h>

#include <cerrno>

#include "core/report_links.h"

namespace {
int empty_array(int fd) {
  for (;;) {
    const ssize_t n = ::write(fd, "[]", 2);
    if (n == 2) return 0;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}
}  // namespace

int debug_server_freeze_dump_sio_pc_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_thread_trace_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_restore_trace_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_fn_entry_json(int fd, uint32_t) { return empty_array(fd); }
int debug_server_freeze_dump_dirty_block_json(int fd, uint32_t) { return empty_array(fd); }

void debug_server_dirty_block_record(PsxDirtyBlockRecord* out) {
  if (out) *out = PsxDirtyBlockRecord{};
}
