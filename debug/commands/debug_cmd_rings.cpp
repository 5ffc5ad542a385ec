// The always-on recorders read back: the device event ring (tail, a dump
// into a file beneath the data folder, clear), the host span ring, the frame
// stamp ring and the host PC sampler's profile.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/guest_trace.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "base/format_text.h"
#include "base/png_stored.h"
#include "debug/event_ring.h"
#include "debug/frame_stamp.h"
#include "debug/gpu_timeline.h"
#include "debug/guest_cycle_profile.h"
#include "debug/latency_ring.h"
#include "debug/phase_sampler.h"
#include "debug/present_image_ring.h"
#include "render/gl/gl_renderer.h"

namespace {

using ull = unsigned long long;

// The count is clamped before it sizes the buffer, so a request cannot ask for an empty or a huge
// allocation. The ring's text goes into the reply unquoted, as a JSON value in its own right, and
// the buffer must outlive the send.
void handle_event_ring_tail(int id, const char* request) {
  const int n = std::clamp(json_get_int(request, "n", 64), 1, 4000);
  // Budgets 256 bytes per entry plus two entries' worth to spare: the default of 64 gives 66 * 256
  // = 16896 bytes, the maximum of 4000 gives 1024512.
  const size_t size = static_cast<size_t>(n + 2) * 256;
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) return debug_server_send_error(id, "oom");
  event_ring_dump_json(text, size, n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text);
  std::free(text);
}

// The dump is written whole into a temporary file and renamed into place
// beneath the data folder: a refused or failed dump leaves the old file.
void handle_event_ring_dump(int id, const char* request) {
  char given[256];
  // Without a path in the request this stays null, and event_ring.json is handed to the resolver
  // beside it.
  const char* asked = json_get_str(request, "path", given, sizeof given) ? given : nullptr;
  std::string path, error;
  if (!debug_server_resolve_path(asked, "event_ring.json", &path, &error))
    return debug_server_send_error(id, error.c_str());
  char* bytes = nullptr;
  size_t length = 0;
  // The stream grows its own heap buffer. The pointer and length are only dependable after a flush
  // or close, and the buffer then belongs to this function, which must free it.
  std::FILE* mem = open_memstream(&bytes, &length);
  if (!mem) return debug_server_send_error(id, "oom");
  const int entries = event_ring_dump_stream(mem);
  // Closed before the bytes are used, since closing is what settles bytes and length. The result
  // is kept because a failed close means the dump may be incomplete.
  const bool closed = std::fclose(mem) == 0;
  // The tests short-circuit in this order, so the file write is not even tried after a failed dump
  // or close. The free below runs on both outcomes.
  const bool ok = entries >= 0 && closed && debug_server_write_file(path, std::string_view(bytes, length), nullptr);
  std::free(bytes);
  if (!ok) return debug_server_send_error(id, "event_ring file open failed");
  // The path may hold quotes or backslashes, which would end or corrupt the JSON string if sent
  // raw.
  char escaped[1024];
  json_escape_string(escaped, sizeof escaped, path.c_str());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// The first record to read: `from`, or the oldest still held when `from` is
// negative or older.
uint64_t first_record(int from, uint64_t total, uint64_t capacity) {
  // With total 10000 and capacity 4096 the oldest record is 5904: from = -1 or 100 gives 5904,
  // from = 7000 gives 7000. The sign is tested before the cast, as -1 cast to unsigned would be a
  // huge number and skip every record. A start at or past total is returned unchanged, and the
  // callers' loops then list nothing.
  const uint64_t oldest = total > capacity ? total - capacity : 0;
  return from < 0 || static_cast<uint64_t>(from) < oldest ? oldest : static_cast<uint64_t>(from);
}

// Lists spans from oldest to newest. Each event carries its sequence number, so a reader stopped
// by n can go on with from set to the last number plus one.
void handle_host_span_ring(int id, const char* request) {
  const int from = json_get_int(request, "from", -1);
  const int n = std::clamp(json_get_int(request, "n", 4096), 1, 65536);
  // 96 bytes per event and 160 for the envelope; the default of 4096 events reserves 393376 bytes.
  // Reserving up front lets a failed allocation be answered with an error before any text is
  // built.
  const size_t cap = static_cast<size_t>(n) * 96 + 160;
  DebugReplyText out;
  if (!out.reserve(cap)) return debug_server_send_error(id, "oom");
  // Read once, so the walk has a fixed end even if more spans are recorded while it runs.
  const uint64_t total = host_span_total();
  const uint64_t oldest = total > kHostSpanRingSize ? total - kHostSpanRingSize : 0;
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id, ull(total),
          ull(oldest), ull(host_clock_us()));
  int listed = 0;
  for (uint64_t seq = first_record(from, total, kHostSpanRingSize); seq < total && listed < n; ++seq) {
    // Stops 128 bytes short of the reserved size, which leaves room for one more event and the
    // closing brackets. The list may therefore hold fewer than n events.
    if (out.text.size() + 128 >= cap) break;
    HostSpanRecord r{};
    // A record that cannot be fetched is passed over without counting, so the comma test on listed
    // still works when the first ones are missing.
    if (!host_span_get(seq, &r)) continue;
    out.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", ull(seq), host_span_kind_name(r.kind),
            ull(r.start_us), r.duration_us, r.frame, static_cast<unsigned>(r.on_emu_thread), r.argument);
    ++listed;
  }
  out.add("]}");
  debug_server_send_fmt("%s", out.text.c_str());
}

// Sends the stamps as one flat number array to keep a long reply small: with a stride of 6, the
// i-th listed stamp begins at index 6 * i. A stamp that cannot be fetched leaves no gap in the
// array.
void handle_frame_wall_ring(int id, const char* request) {
  const int from = json_get_int(request, "from", -1);
  const int n = std::clamp(json_get_int(request, "n", 20000), 1, 131072);
  const size_t cap = static_cast<size_t>(n + 3) * 64;
  DebugReplyText out;
  if (!out.reserve(cap)) return debug_server_send_error(id, "oom");
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = total > kFrameStampRingSize ? total - kFrameStampRingSize : 0;
  // Sent back as "from", because it can be later than the one asked for when the older stamps have
  // been overwritten.
  const uint64_t start = first_record(from, total, kFrameStampRingSize);
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
          id, ull(total), ull(oldest), ull(start), ull(host_clock_us()));
  int listed = 0;
  for (uint64_t seq = start; seq < total && listed < n; ++seq) {
    if (out.text.size() + 96 >= cap) break;
    uint32_t frame = 0, a = 0, b = 0, faults = 0, kib = 0;
    uint64_t time_us = 0;
    if (!host_frame_stamp_get(seq, &frame, &time_us, &a, &b, &faults, &kib)) continue;
    out.add("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, ull(time_us), a, b, faults, kib);
    ++listed;
  }
  out.add("]}");
  debug_server_send_fmt("%s", out.text.c_str());
}

// Counts samples per exact address and returns the most frequent. A filter left at -1 is off, the
// filters given must all match, and both frame_lo and frame_hi are inclusive.
void handle_host_profile(int id, const char* request) {
  const int since = json_get_int(request, "since", -1);
  const int frames = json_get_int(request, "frames", -1);
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const int pass = json_get_int(request, "pass", -1);
  const int top = std::clamp(json_get_int(request, "top", 60), 1, 400);
  struct Bin {
    uint64_t address;
    uint32_t count;
  };
  std::vector<Bin> bins;
  try {
    // Reserves the full number of bins the loop below allows, so push_back never has to reallocate
    // and this is the one place where the bins can run out of memory.
    bins.reserve(4096);
  } catch (...) {
    return debug_server_send_error(id, "oom");
  }
  const uint64_t total = host_sampler_seq();
  // With the frame count at 1000 and frames = 60, samples from frame 940 on are kept. When fewer
  // frames have passed than were asked for, the limit is 0, as the unsigned subtraction would
  // otherwise wrap.
  const uint64_t min_frame = frames >= 0 && s_frame_count > static_cast<uint64_t>(frames) ? s_frame_count - frames : 0;
  uint64_t samples = 0, unbinned = 0;
  for (uint64_t seq = first_record(since, total, kHostSamplerRingSize); seq < total; ++seq) {
    HostSample s{};
    if (!host_sampler_get(seq, &s)) continue;
    if (frames >= 0 && s.frame < min_frame) continue;
    if (frame_lo >= 0 && s.frame < static_cast<uint32_t>(frame_lo)) continue;
    if (frame_hi >= 0 && s.frame > static_cast<uint32_t>(frame_hi)) continue;
    if (pass >= 0 && s.pass != static_cast<uint32_t>(pass)) continue;
    // Each sample that passes the filters ends in exactly one of the three branches below, so the
    // bin counts plus unbinned add up to samples. Once 4096 addresses are known, known ones go on
    // counting and new ones go to unbinned.
    ++samples;
    auto it = std::find_if(bins.begin(), bins.end(), [&](const Bin& b) { return b.address == s.address; });
    if (it != bins.end()) ++it->count;
    else if (bins.size() < 4096) bins.push_back({s.address, 1});
    else ++unbinned;
  }
  // Stable, so addresses with equal counts stay in the order in which they were first met.
  std::stable_sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
  DebugReplyText out(512 + static_cast<size_t>(top) * 32);
  out.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
          "\"unbinned\":%llu,\"top\":[",
          id, host_sampler_supported(), ull(total), ull(host_sampler_image_base()), ull(samples), ull(unbinned));
  for (size_t i = 0; i < bins.size() && i < static_cast<size_t>(top); ++i)
    out.add("%s[\"0x%llX\",%u]", i ? "," : "", ull(bins[i].address), bins[i].count);
  out.add("],\"modules\":[]}");
  debug_server_send_fmt("%s", out.text.c_str());
}

void handle_latency(int id, const char* request) {
  const int window = json_get_int(request, "window", 240);
  const int raw = json_get_int(request, "raw", 0);
  const int count = json_get_int(request, "count", 120);
  char summary[2048];
  latency_ring_summary_json(summary, sizeof summary, window);
  if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
  // Static to keep 16 KB off the stack. The buffer is shared between calls, so this handler must
  // not run on two threads at once.
  static char frames[16384];
  latency_ring_dump_json(frames, sizeof frames, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}

// Lists the events of a range of frames. The "frames" pair in the reply gives the frames of the
// oldest and newest records in the ring, not the range asked for, so a client can see what it may
// request.
void handle_gpu_timeline(int id, const char* request) {
  const uint64_t total = gpu_timeline_total();
  GpuTimelineRecord newest{}, oldest{};
  const bool any = total > 0 && gpu_timeline_get(total - 1, &newest);
  const uint64_t first = total > kGpuTimelineSize ? total - kGpuTimelineSize : 0;
  if (any) gpu_timeline_get(first, &oldest);
  const long long to = json_get_int(request, "to", any ? static_cast<int>(newest.frame) : 0);
  // The default range is the newest frame and the seven before it: newest 500 gives 493 to 500.
  // Near the start, to = 3 gives -4, which is raised to 0. The signed 64-bit type lets the value
  // go below zero here and still compare correctly with unsigned frame numbers.
  long long from = json_get_int(request, "from", static_cast<int>(to - 7));
  if (from < 0) from = 0;
  if (to < from) return debug_server_send_error(id, "to < from");
  constexpr size_t kBytes = 327936;
  DebugReplyText out;
  if (!out.reserve(kBytes)) return debug_server_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, ull(total),
          any ? oldest.frame : 0u, any ? newest.frame : 0u);
  int listed = 0;
  bool truncated = false;
  for (uint64_t seq = first; seq < total; ++seq) {
    // Tested before the next record is read, so truncated means that the walk had records left to
    // look at, not that one of them was sure to match.
    if (listed >= 4096) {
      truncated = true;
      break;
    }
    // The limit lies 129 bytes under the reserved size, keeping room for a last event and the
    // closing text.
    if (out.text.size() > 327807) break;
    GpuTimelineRecord r{};
    // The fetch has to succeed before the frame is looked at. A frame outside the range skips the
    // record instead of ending the walk, so the records need not be ordered by frame.
    if (!gpu_timeline_get(seq, &r) || r.frame < from || r.frame > to) continue;
    out.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", ull(seq), ull(r.cycle), r.frame,
            gpu_timeline_kind_name(r.kind), r.a, r.b);
    ++listed;
  }
  out.add("],\"truncated\":%s}", truncated ? "true" : "false");
  debug_server_send_fmt("%s", out.text.c_str());
}

void handle_present_image_ring_stats(int id, const char*) {
  // The render thread is synced before the ring is read, here and in the get handler. Keep it
  // ahead of the span calls, so that they describe the ring as it stands after the sync.
  gl_renderer_render_thread_sync("present_image_ring");
  uint32_t oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
  int count = 0;
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&oldest_seq, &newest_seq);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
      "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
      id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen(), kPresentImageSlots,
      kPresentImageRows);
}

// The thumbnail as a PNG written beneath the data folder.
void handle_present_image_ring_get(int id, const char* request) {
  gl_renderer_render_thread_sync("present_image_ring");
  const int frame = json_get_int(request, "frame", -1);
  const int sequence = json_get_int(request, "sequence", -1);
  char given[512];
  const bool have_path = json_get_str(request, "path", given, sizeof given) && given[0];
  // Either selector will do, and sequence wins when both are given. The path has no default here.
  if ((frame < 0 && sequence < 0) || !have_path)
    return debug_server_send_error(id, "need frame or sequence and path");
  std::string path, error;
  if (!debug_server_resolve_path(given, given, &path, &error)) return debug_server_send_error(id, error.c_str());
  uint8_t* rgb = nullptr;
  // Starts as the requested frame because the lookup by frame does not report one; the lookup by
  // sequence overwrites it with the frame it found.
  int w = 0, h = 0, found_frame = frame;
  const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb(sequence, &rgb, &w, &h, &found_frame)
                                  : present_image_ring_get_rgb(frame, &rgb, &w, &h);
  if (!found) return debug_server_send_error(id, "image not in presented-image ring");
  std::string png;
  const bool ok = png_encode_rgb(rgb, w, h, &png) && debug_server_write_file(path, png, nullptr);
  // The lookup hands its pixel buffer to this function. It is freed before the result is tested,
  // so a failed encode or write does not leak it.
  std::free(rgb);
  if (!ok) return debug_server_send_error(id, "png write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                        static_cast<unsigned>(found_frame), sequence >= 0 ? sequence : -1, w, h);
}

// The guest cycle profile: the header, and the samples as CSV beneath the
// data folder (written whole and renamed into place) or the addresses of a
// key ranked by sampled weight.
void handle_gcp_ring(int id, const char* request) {
  // Answers in one of three forms: a path writes the CSV, else a key returns the ranking, else the
  // header goes out alone. A path wins over a key. A negative frame_hi means no upper limit in the
  // ranking and is passed on as it is to the CSV writer.
  int lo = json_get_int(request, "frame_lo", 0);
  if (lo < 0) lo = 0;
  const int hi = json_get_int(request, "frame_hi", -1);
  char given[512] = "", key[16] = "";
  const bool have_path = json_get_str(request, "path", given, sizeof given) && given[0];
  const bool have_key = json_get_str(request, "key", key, sizeof key) && key[0];
  const int top = std::clamp(json_get_int(request, "top", 32), 1, 256);
  const uint64_t total = guest_cycle_profile_total();
  // Zeroed, so an empty ring reports frame and cycle 0 in the header instead of stray values.
  GcpSample oldest{}, newest{};
  if (total) {
    guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest);
    guest_cycle_profile_get(total - 1, &newest);
  }
  // Holds the shared fields without outer braces, so that each form of reply can add its own
  // fields before closing the object.
  char header[320];
  std::snprintf(header, sizeof header,
                "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                id, guest_cycle_profile_period(), ull(total), kGcpRingSize, oldest.frame, newest.frame,
                ull(oldest.cycle), ull(newest.cycle));
  if (have_path) {
    std::string path, error;
    if (!debug_server_resolve_path(given, given, &path, &error)) return debug_server_send_error(id, error.c_str());
    char* bytes = nullptr;
    size_t length = 0;
    std::FILE* mem = open_memstream(&bytes, &length);
    if (!mem) return debug_server_send_error(id, "oom");
    uint64_t rows = 0, weight = 0;
    const int wrote = guest_cycle_profile_write_csv(mem, static_cast<uint32_t>(lo), hi, &rows, &weight);
    // The close comes first in the chain: it must happen whatever wrote says, and it settles bytes
    // and length for the file write. Nothing is written to disk if either of the first two tests
    // fails.
    const bool ok = std::fclose(mem) == 0 && wrote &&
                    debug_server_write_file(path, std::string_view(bytes, length), nullptr);
    std::free(bytes);
    if (!ok) return debug_server_send_error(id, "cannot open path");
    return debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", header, ull(rows), ull(weight));
  }
  if (!have_key) return debug_server_send_fmt("{%s}", header);
  struct Slot {
    uint32_t addr;
    uint64_t weight;
    bool used;
  };
  std::vector<Slot> table;
  try {
    // A fixed open-addressing table, which never grows during the walk. Its size must stay a power
    // of two that agrees with the 0x3FFF masks below.
    table.assign(16384, Slot{0, 0, false});
  } catch (...) {
    return debug_server_send_error(id, "oom");
  }
  uint64_t rows = 0, weight = 0, drops = 0;
  for (uint64_t seq = guest_cycle_profile_oldest(); seq < total; ++seq) {
    GcpSample s{};
    if (!guest_cycle_profile_get(seq, &s)) continue;
    if (s.frame < static_cast<uint32_t>(lo) || (hi >= 0 && s.frame > static_cast<uint32_t>(hi))) continue;
    ++rows;
    weight += s.weight;
    // Only the first letter of the key counts, and any letter other than b, r, n or d selects fn.
    // The key is not checked further and is echoed as given.
    const uint32_t a = key[0] == 'b' ? s.block : key[0] == 'r' ? s.ra : key[0] == 'n' ? s.native
                     : key[0] == 'd' ? s.disp : s.fn;
    // Dividing by 4 drops the two low bits, and the mask keeps 14 bits for the 16384 slots.
    // Address 0x80010004 becomes 0x20004001 and lands in slot 0x39B1. As the multiplier is odd,
    // word-aligned addresses within one 64 KB block start in different slots.
    uint32_t slot = ((a / 4) * 0x9E3779B1u) & 0x3FFF;
    bool placed = false;
    // Tries up to 64 neighbouring slots, wrapping at the end of the table. Slots are never
    // released, so an address already stored is met before any free slot on its path.
    for (int probe = 0; probe < 64 && !placed; ++probe, slot = (slot + 1) & 0x3FFF) {
      Slot& t = table[slot];
      // A free slot is claimed with weight 0 and then matches the test below, so new and known
      // addresses share one adding step. The used flag, not a zero address, marks a free slot, so
      // address 0 can be counted too.
      if (!t.used) t = {a, 0, true};
      if (t.addr == a) {
        t.weight += s.weight;
        placed = true;
      }
    }
    // Counts lost weight, not lost samples: the weights in the table plus drops equal the total
    // weight.
    if (!placed) drops += s.weight;
  }
  // Ranks slot numbers instead of moving the slots. Ties keep their order in the table.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < table.size(); ++i)
    if (table[i].used) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return table[a].weight > table[b].weight; });
  char key_esc[64];
  json_escape_string(key_esc, sizeof key_esc, key);
  DebugReplyText out(1024 + static_cast<size_t>(top) * 64);
  out.add("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", header, key_esc, ull(rows),
          ull(weight), ull(drops));
  for (size_t i = 0; i < order.size() && i < static_cast<size_t>(top); ++i) {
    const Slot& t = table[order[i]];
    // The share is taken of all matching weight, dropped weight included, so the listed shares
    // need not add up to 1. A total of zero gives 0 instead of a division by zero.
    out.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "", t.addr, ull(t.weight),
            weight ? static_cast<double>(t.weight) / static_cast<double>(weight) : 0.0);
  }
  out.add("]}");
  debug_server_send_fmt("%s", out.text.c_str());
}

// The most one formatted piece of a reply keeps, far past the longest piece made here.
constexpr std::size_t kReplyPieceMax = 511;

void handle_phase_profile(int id, const char* request) {
  const int window = std::clamp(json_get_int(request, "window", 10), 1, 62);
  const PhaseProfile p = phase_sampler_profile(window, phase_sampler_now_ms());
  // What the four named phases leave over: 1000 samples with 600, 200, 50 and 100 leave 50, a
  // share of 0.05. The subtraction is unsigned, so it relies on the four not overlapping. The exc
  // count is not part of it and is reported beside the others.
  const uint32_t other = p.samples - p.interp - p.native - p.statics - p.gpu;
  const auto share = [&](uint32_t n) { return p.samples ? static_cast<double>(n) / p.samples : 0.0; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
      "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
      "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, p.samples, p.interp, share(p.interp), p.native, share(p.native), p.statics, share(p.statics), p.gpu,
      share(p.gpu), other, share(other), p.exc, share(p.exc), static_cast<unsigned long long>(p.samples_total),
      static_cast<unsigned long long>(p.interp_total));
}

void handle_phase_hot(int id, const char* request) {
  char set[16] = "native";
  // A missing or empty set falls back to native. Later only the first letter is tested: s picks
  // the statics, anything else the native set.
  if (!json_get_str(request, "set", set, sizeof set) || !set[0]) std::snprintf(set, sizeof set, "native");
  const int top = std::clamp(json_get_int(request, "top", 20), 1, 64);
  const bool statics = set[0] == 's';
  // Must hold at least as many entries as the upper clamp on top, since top is the count passed
  // along with this array.
  PhaseHot hot[64];
  uint64_t total = 0, drops = 0;
  const int n = phase_sampler_hot(statics ? 1 : 0, top, hot, &total, &drops);
  // The set's name goes back as given: escape what JSON does not allow.
  std::string name;
  // Puts a backslash before quotes and backslashes and leaves control characters out altogether,
  // so the echoed name can be shorter than the one sent.
  for (const char* c = set; *c; ++c) {
    if (*c == '"' || *c == '\\') name += '\\';
    if (static_cast<unsigned char>(*c) < 0x20) continue;
    name += *c;
  }
  std::string out = psx::format_text(
      kReplyPieceMax,
      "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
      name.c_str(), static_cast<unsigned long long>(total), static_cast<unsigned long long>(drops));
  for (int i = 0; i < n; ++i) {
    const std::string item =
        psx::format_text(kReplyPieceMax, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                         hot[i].addr, static_cast<unsigned long long>(hot[i].samples),
                         total ? static_cast<double>(hot[i].samples) / static_cast<double>(total) : 0.0);
    // Keeps the list under 4000 bytes before the closing brackets. An entry is added whole or not
    // at all, so the reply stays valid JSON when it is cut, though it may then hold fewer than top
    // entries.
    if (out.size() + item.size() >= 4000) break;
    out += item;
  }
  out += "]}";
  debug_server_send_fmt("%s", out.c_str());
}

// The starvation ring has no recorder in this system: always empty.
void handle_starv_ring(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}

}  // namespace

// Ties each request name to its handler. The null pair marks the end and has to stay last, so new
// commands go above it.
const DebugCommand kRingCommands[] = {{"event_ring_tail", handle_event_ring_tail},
                                      {"event_ring_dump", handle_event_ring_dump},
                                      {"event_ring_clear", handle_event_ring_clear},
                                      {"host_span_ring", handle_host_span_ring},
                                      {"frame_wall_ring", handle_frame_wall_ring},
                                      {"host_profile", handle_host_profile},
                                      {"latency", handle_latency},
                                      {"gpu_timeline", handle_gpu_timeline},
                                      {"present_image_ring_stats", handle_present_image_ring_stats},
                                      {"present_image_ring_get", handle_present_image_ring_get},
                                      {"starv_ring", handle_starv_ring},
                                      {"gcp_ring", handle_gcp_ring},
                                      {"phase_profile", handle_phase_profile},
                                      {"phase_hot", handle_phase_hot},
                                      {nullptr, nullptr}};
