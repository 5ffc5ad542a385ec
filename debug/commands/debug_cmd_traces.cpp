// Device-event and parity trace commands: arm, reset and dump the two
// recorders (debug/device_trace.h, debug/parity_trace.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"

namespace {

using namespace dbgring;

// The text of a trace dump stops growing past these sizes (of 12 MiB).
constexpr size_t kDevtraceTextStop = 12582656;
// The distance to 12 MiB is 2048 characters here and 256 for device events, as a parity entry with
// its five word lists is much longer. The dumps test the size before adding an entry, so the last
// one may run past the stop.
constexpr size_t kParityTextStop = 12580864;

// The newest `count` records of a trace (at most what it holds, `total`
// ever written of `capacity`), copied by `get`, and the reply text reserved
// for them (`per_entry` bytes each, at most `stop`): the number copied, or
// -1 after the "oom" reply.
template <typename Record>
int64_t copy_newest(int id, int count, uint64_t total, uint32_t capacity, uint32_t (*get)(Record*, uint32_t),
                    size_t per_entry, size_t stop, std::vector<Record>* records, DebugReplyText* r) {
  // The smallest of the three figures wins: a request for 500 of 120 records written yields 120.
  const uint64_t held = std::min<uint64_t>({static_cast<uint64_t>(count), total, capacity});
  try {
    // At least one element is allocated, so that data() points at real storage even when nothing
    // is held.
    records->resize(std::max<uint64_t>(held, 1));
    // The reservation follows the request instead of taking the maximum each time: 1000 parity
    // records at 720 characters give 720512. The additional 512 leave room for the head and tail
    // of the reply.
    r->text.reserve(std::min<size_t>(stop, static_cast<size_t>(held) * per_entry) + 512);
  } catch (...) {
    debug_server_send_error(id, "oom");
    return -1;
  }
  // The number copied fits a signed 64-bit result, so -1 stays free to mean failure. The error
  // reply has been sent by then, and callers must return without sending another.
  return get(records->data(), static_cast<uint32_t>(held));
}

void handle_devtrace_ctl(int id, const char* request) {
  // The reset comes before the arming, so one request can clear the trace and start it. Any arm
  // value other than 0 or 1, or none, leaves the state alone, which makes a bare request a status
  // query.
  if (json_get_int(request, "reset", 0) != 0) device_trace_reset();
  const int arm = json_get_int(request, "arm", -1);
  if (arm == 0 || arm == 1) device_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                        ull(device_trace_total()));
}

void handle_devtrace_dump(int id, const char* request) {
  const int count = count_key(request, "count", 65536, 1, static_cast<int>(kDeviceTraceRecords));
  uint64_t cyc_lo = 0, cyc_hi = ~uint64_t{0};
  base_key(request, "cyc_lo", &cyc_lo);
  base_key(request, "cyc_hi", &cyc_hi);
  const int src = json_get_int(request, "src", -1);
  std::vector<DeviceTraceRecord> records;
  DebugReplyText r;
  const int64_t copied = copy_newest(id, count, device_trace_total(), kDeviceTraceRecords, device_trace_get, 96,
                                     kDevtraceTextStop, &records, &r);
  // From here on "count" is the number of records copied and "emitted" the number that passed the
  // filters. The filters see only the copied records, so a small count can miss older matches.
  if (copied < 0) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id, ull(device_trace_total()),
        device_trace_is_armed(), static_cast<unsigned>(copied));
  uint32_t emitted = 0;
  for (int64_t i = 0; i < copied && r.text.size() <= kDevtraceTextStop; ++i) {
    const DeviceTraceRecord& e = records[i];
    // The cycle range includes its lower bound and excludes its upper one: 100 to 200 keeps cycle
    // 100 and drops 200. Adjacent ranges can thus be fetched without duplicates.
    if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.srcn != static_cast<uint32_t>(src))) continue;
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}", emitted ? "," : "",
          ull(e.seq), ull(e.cycle), e.frame, e.srcn, device_source_str(e.srcn), e.detail);
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_parity_ctl(int id, const char* request) {
  if (json_get_int(request, "reset", 0) != 0) parity_trace_reset();
  const int arm = json_get_int(request, "arm", -1);
  if (arm == 0 || arm == 1) parity_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                        parity_trace_is_armed(), parity_trace_is_frozen(), ull(parity_trace_total()));
}

// Two records the transitions view folds together: dispatches alike in the
// watched thread's EPC and every watched word.
bool same_dispatch(const ParityTraceRecord& a, const ParityTraceRecord& b) {
  // Only records of kind 0 are folded. Frame, cycle, pc, ra and sp are not compared, so they may
  // differ within a run.
  return a.kind == 0 && b.kind == a.kind && b.epc == a.epc && std::equal(a.w, a.w + kParityWatchMax, b.w);
}

std::string hex_words(const uint32_t* v) { return word_list(v, kParityWatchMax); }

template <typename T>
std::string decimals(const T* v) {
  // Unlike the hex lists these numbers are plain decimals, with the comma written before every
  // element but the first: [0,12,...].
  std::string out = "[";
  for (int i = 0; i < kParityWatchMax; ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

void handle_parity_dump(int id, const char* request) {
  const int count = count_key(request, "count", static_cast<int>(kParityTraceRecords), 1,
                              static_cast<int>(kParityTraceRecords));
  const bool transitions = json_get_int(request, "transitions", 0) != 0;
  std::vector<ParityTraceRecord> records;
  DebugReplyText r;
  const int64_t copied = copy_newest(id, count, parity_trace_total(), kParityTraceRecords, parity_trace_get, 720,
                                     kParityTextStop, &records, &r);
  if (copied < 0) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
        ull(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), static_cast<unsigned>(copied));
  uint32_t emitted = 0, reps = 1;
  for (int64_t i = 0; i < copied && r.text.size() <= kParityTextStop; ++i) {
    const ParityTraceRecord& e = records[i];
    // Each record is compared with its successor, so a run is represented by its last record:
    // three alike in a row print once, with "reps" 3 and the third one's cycle. The last copied
    // record has no successor and is never folded away.
    if (transitions && i + 1 < copied && same_dispatch(e, records[static_cast<size_t>(i) + 1])) {
      ++reps;
      continue;
    }
    r.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
          "\"target\":\"0x%08X\",",
          emitted ? "," : "", ull(e.seq), e.frame, ull(e.cycle), reps, parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra,
          e.sp, e.epc, e.state, e.target);
    // The temporary strings live until the end of the full statement, so their c_str() pointers
    // are valid for the call but must not be stored for later.
    r.add("\"w\":%s,\"wwpc\":%s,", hex_words(e.w).c_str(), hex_words(e.wwpc).c_str());
    r.add("\"wwcy\":%s,\"wwf\":%s,", decimals(e.wwcy).c_str(), decimals(e.wwf).c_str());
    r.add("\"wwt\":%s}", hex_words(e.wwt).c_str());
    // Counting starts over at 1 because the record itself is included; without "transitions" every
    // entry therefore shows 1.
    reps = 1;
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

}  // namespace

// As in the other command tables, the null row has to remain the last one.
const DebugCommand kTraceCommands[] = {{"devtrace_ctl", handle_devtrace_ctl},
                                       {"devtrace_dump", handle_devtrace_dump},
                                       {"parity_ctl", handle_parity_ctl},
                                       {"parity_dump", handle_parity_dump},
                                       {nullptr, nullptr}};
