// The freeze dump's write loop, the dirty-block record, the DMA trace's
// writer (it reads the DMA controller's ring) and the serial-port PC
// trace's writer (the program records no serial-port PCs: it puts "[]").
// The other writers sit beside their rings: frame_record.cpp,
// debug_trace_ranges.cpp, thread_trace.cpp and fntrace_rings.cpp.
#include "debug/freeze_dump_rings.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "base/sig_format.h"
#include "core/report_links.h"
#include "exec/insn_log.h"
#include "gpu/dma_media_jobs.h"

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

// The block log holds only its last record: it is written when it exists,
// the cap is at least 1 and the record is the newest.
int debug_server_freeze_dump_dirty_block_json(int fd, uint32_t cap) {
  const uint64_t total = g_dirty_ram_block_log_seq;
  const DirtyRamBlockLogRecord& r = g_dirty_ram_block_log;
  if (total == 0 || cap == 0 || r.seq != total - 1) return empty_array(fd);
  char line[512];
  const size_t n = psx::sig_snprintf(
      line, sizeof line,
      "[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u}]",
      static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
  return freeze_dump_put(fd, line, n < sizeof line ? n : sizeof line - 1) ? 0 : -1;
}

void debug_server_dirty_block_record(PsxDirtyBlockRecord* out) {
  if (!out) return;
  const DirtyRamBlockLogRecord& r = g_dirty_ram_block_log;
  *out = g_dirty_ram_block_log_seq == 0 ? PsxDirtyBlockRecord{}
                                        : PsxDirtyBlockRecord{r.seq, r.target, r.ra, r.a0, r.a1, r.frame};
}

int debug_server_freeze_dump_dma_trace_json(int fd, uint32_t cap) {
  const DmaTraceRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = total > kDmaTraceRing ? total - kDmaTraceRing : 0;
  const uint64_t start = std::max<uint64_t>(oldest, total > cap ? total - cap : 0);
  char line[768];
  size_t n = psx::sig_snprintf(line, sizeof line, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[",
                               static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
  if (!freeze_dump_put(fd, line, n)) return -1;
  uint32_t emitted = 0;
  for (uint64_t seq = start; ring && seq < total; ++seq) {
    const DmaTraceRecord& e = ring[seq % kDmaTraceRing];
    if (e.seq != seq) continue;
    n = psx::sig_snprintf(
        line, sizeof line,
        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\","
        "\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
        "\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, dma_trace_kind_name(e.kind),
        static_cast<int>(e.channel), e.words, e.reg_address, e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr,
        e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
    if (!freeze_dump_put(fd, line, std::min(n, sizeof line - 1))) return -1;
    ++emitted;
  }
  n = psx::sig_snprintf(line, sizeof line, "],\"emitted\":%u}", emitted);
  return freeze_dump_put(fd, line, n) ? 0 : -1;
}
