/*
 * Turns the per-address dispatch table and the interpreter and loader counters into one JSON
 * object, split at the moment the game's own code starts. While the start record is open,
 * psx_interp_preload_counters overwrites its counters; psx_interp_preload_close then adds the
 * table up by place, zeroes the counted entries and closes it. psx_interp_report_json walks the
 * table as it stands then and prints totals, preload figures and their differences. Copy the
 * counters before closing, because a closed record takes no more.
 */
#include "core/interp_report.h"

#include <cstdarg>

#include "base/sig_format.h"

namespace {

// Indexed by miss reason, so the order must match the counters: values[g * 13 + r] is printed
// under name r.
const char* const kMissReasons[kPsxInterpMissReasons] = {
    "miss_cached", "no_unit",    "stale_bytes", "outside_window", "device_touch",
    "native_off",  "diff_gate",  "rank",        "bad_entry",      "modified_text_backoff",
    "modified_text_load_bound",  "kernel_patch", "static_text"};
// Indexed by the result of psx_interp_place.
const char* const kPlaces[kPsxInterpPlaces] = {"kernel", "text", "overlay"};

using ull = unsigned long long;

// One bounded writer: a text that does not fit (or fails) turns the position
// to -1, after which nothing more is written.
struct Writer {
  char* buf;
  int size;
  int pos = 0;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (pos < 0) return;
    va_list args;
    va_start(args, format);
    // Room is at least 1 here: the size starts above 0, and a text is accepted only when shorter
    // than the room, so the position stays below the size.
    const std::size_t room = static_cast<std::size_t>(size - pos);
    const std::size_t n = psx::sig_vsnprintf(buf + pos, room, format, args);
    va_end(args);
    // A length equal to the room is already too long, since the terminator needs a place: with
    // size 10 and position 6, three characters fit and four do not.
    if (n >= room) {
      pos = -1;
      return;
    }
    pos += static_cast<int>(n);
  }
};

struct Hot {
  const PsxInterpPcEntry* e;
};

// Hits first, most first; equal hits by lower PC.
bool hotter(const PsxInterpPcEntry& a, const PsxInterpPcEntry& b) {
  if (a.hits != b.hits) return a.hits > b.hits;
  return a.pc < b.pc;
}

// Group 0 is the first 13 counters (above the kernel window) and group 1 the next 13 (inside it).
void write_groups(Writer& w, const uint64_t* values) {
  for (int g = 0; g < 2; ++g) {
    w.add("%s\"%s\": {", g ? ", " : "", g ? "kernel" : "above_kernel");
    for (int r = 0; r < kPsxInterpMissReasons; ++r)
      w.add("%s\"%s\": %llu", r ? ", " : "", kMissReasons[r],
            static_cast<ull>(values[g * kPsxInterpMissReasons + r]));
    w.add("}");
  }
}

void write_places(Writer& w, const uint32_t* addresses, const uint64_t* hits,
                  const uint64_t* entries) {
  for (int p = 0; p < kPsxInterpPlaces; ++p)
    w.add("%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", p ? ", " : "",
          kPlaces[p], addresses[p], static_cast<ull>(hits[p]), static_cast<ull>(entries[p]));
}

void write_interp(Writer& w, const uint64_t* v) {
  w.add("{\"blocks_run\": %llu, \"insns_run\": %llu, \"aborts\": %llu, \"guard_yields\": %llu, "
        "\"native_handoffs\": %llu}",
        static_cast<ull>(v[0]), static_cast<ull>(v[1]), static_cast<ull>(v[2]),
        static_cast<ull>(v[3]), static_cast<ull>(v[4]));
}

}  // namespace

int psx_interp_place(uint32_t address, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
  // Dropping the top three bits makes the cached and uncached mirrors equal: 0x80012000 and
  // 0xA0012000 both become 0x00012000. The kernel test comes first, so an address below kernel_end
  // counts as kernel even if the text range also covers it.
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < kernel_end) return 0;
  if (phys >= text_lo && phys < text_hi) return 1;
  return 2;
}

void psx_interp_preload_counters(PsxInterpGameStart* record, const uint64_t* interp5,
                                 const uint64_t* miss26) {
  if (!record || record->closed) return;
  if (interp5)
    for (int i = 0; i < 5; ++i) record->interp[i] = interp5[i];
  if (miss26)
    for (int i = 0; i < 2 * kPsxInterpMissReasons; ++i) record->miss[i] = miss26[i];
}

void psx_interp_preload_close(PsxInterpPcEntry* table, uint32_t count, uint32_t kernel_end,
                              uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                              PsxInterpGameStart* record, const uint64_t* used) {
  if (!record) return;
  psx_interp_for_each_slot(table, count, used, [&](PsxInterpPcEntry& e) {
    // An entry without hits is passed over whole, so its other fields are neither summed nor
    // cleared.
    if (e.pc == 0 || e.hits == 0) return;
    const int place = psx_interp_place(e.pc, kernel_end, text_lo, text_hi);
    record->addresses[place] += 1;
    record->hits[place] += e.hits;
    record->entries[place] += e.entries;
    // The PC stays, so the slot remains occupied and a used-slot bitmap still describes the table;
    // from here the entry counts only the game proper.
    e.hits = e.insns = e.entries = 0;
    e.unit_crc = 0;
    e.unit_valid = 0;
    e.last_caller = 0;
  });
  record->closed = 1;
  record->frame = frame;
}

uint64_t psx_interp_after_entry(uint64_t total, uint64_t before, int closed) {
  // Both guards give 0: an open record has no baseline yet, and a total below the baseline (5
  // against 7) would wrap to a huge unsigned number.
  return (closed && total >= before) ? total - before : 0;
}

const char* psx_interp_miss_reason_name(uint32_t index) {
  return index < static_cast<uint32_t>(kPsxInterpMissReasons) ? kMissReasons[index] : "unknown";
}

int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* in) {
  if (!buf || size <= 0 || !in) return -1;
  Writer w{buf, size};

  // 1. One walk of the table: sums per place and the hottest entries.
  uint32_t addresses[kPsxInterpPlaces] = {};
  uint64_t hits[kPsxInterpPlaces] = {};
  uint64_t entries[kPsxInterpPlaces] = {};
  uint32_t total_addresses = 0;
  // Holds pointers into the caller's table, not copies, so the table must stay unchanged until the
  // hottest list has been printed.
  Hot hot[kPsxInterpHottestMax];
  int hot_n = 0;
  // The used slots come in slot order, as in a full walk, so ties among the
  // hottest keep the same order.
  psx_interp_for_each_slot(in->table, in->table_size, in->table_used, [&](const PsxInterpPcEntry& e) {
    if (e.pc == 0 || e.hits == 0) return;
    ++total_addresses;
    const int place = psx_interp_place(e.pc, in->kernel_end, in->text_lo, in->text_hi);
    addresses[place] += 1;
    hits[place] += e.hits;
    entries[place] += e.entries;
    // Once the list is full, an entry that does not beat the coldest one is dropped.
    if (hot_n == kPsxInterpHottestMax && !hotter(e, *hot[hot_n - 1].e)) return;
    // Insertion into a sorted list: a growing list opens a new last place, a full one gives up its
    // coldest. With hits 9, 5, 3 and a new 7, the 3 and the 5 move down one place and the 7 lands
    // second.
    int at = hot_n < kPsxInterpHottestMax ? hot_n++ : hot_n - 1;
    while (at > 0 && hotter(e, *hot[at - 1].e)) {
      hot[at] = hot[at - 1];
      --at;
    }
    hot[at].e = &e;
  });

  const PsxInterpGameStart& pre = in->preload;
  const int closed = pre.closed ? 1 : 0;
  const uint32_t* lm = in->last_mismatch;

  // 2. The object.
  w.add("{\n    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"foreign_pages\": "
        "%u, \"native_blocked\": %llu, \"diverged_pages\": %u, \"exact_mismatches\": %llu, "
        "\"last_mismatch\": {\"range\": \"0x%08X\", \"len\": %u, \"at\": \"0x%08X\", \"live_byte\": %u, "
        "\"image_byte\": %u}},\n",
        in->guard_armed ? 1 : 0, in->guard_lo, in->guard_hi, in->foreign_pages,
        static_cast<ull>(in->native_blocked), in->diverged_pages,
        static_cast<ull>(in->exact_mismatches), lm[0], lm[1], lm[2], lm[3], lm[4]);
  w.add("    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n"
        "    \"interpreter\": ",
        in->kernel_end, in->text_lo, in->text_hi);
  write_interp(w, in->interp);
  w.add(",\n    \"interpreter_after_game_entry\": ");
  uint64_t after[5];
  for (int i = 0; i < 5; ++i) after[i] = psx_interp_after_entry(in->interp[i], pre.interp[i], closed);
  write_interp(w, after);
  w.add(",\n");

  w.add("    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": {", in->table_size,
        total_addresses);
  write_places(w, addresses, hits, entries);
  w.add("}, \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": {",
        closed, static_cast<ull>(pre.frame),
        pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
  write_places(w, pre.addresses, pre.hits, pre.entries);
  w.add("}, \"interpreter\": ");
  // Until the game starts, everything run so far belongs to the boot phase, so the live counters
  // stand in for the record's.
  write_interp(w, closed ? pre.interp : in->interp);
  w.add("}, \"hottest_max\": %d, \"hottest\": [", kPsxInterpHottestMax);
  for (int i = 0; i < hot_n; ++i) {
    const PsxInterpPcEntry& e = *hot[i].e;
    w.add("%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, "
          "\"insns\": %llu, \"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
          i ? "," : "", e.pc, kPlaces[psx_interp_place(e.pc, in->kernel_end, in->text_lo, in->text_hi)],
          static_cast<ull>(e.hits), static_cast<ull>(e.entries), static_cast<ull>(e.insns),
          e.last_caller, e.unit_crc, static_cast<unsigned>(e.unit_valid));
  }
  w.add("%s]},\n", hot_n ? "\n    " : "");

  w.add("    \"loader_miss\": {");
  write_groups(w, in->miss);
  w.add("},\n    \"loader_miss_after_game_entry\": {");
  uint64_t miss_after[2 * kPsxInterpMissReasons];
  for (int i = 0; i < 2 * kPsxInterpMissReasons; ++i)
    miss_after[i] = psx_interp_after_entry(in->miss[i], pre.miss[i], closed);
  write_groups(w, miss_after);
  w.add("},\n    \"loader_miss_preload\": {");
  write_groups(w, closed ? pre.miss : in->miss);
  w.add("}\n  }");

  // One test at the end is enough, because the writer stays at -1 after the first text that did
  // not fit.
  if (w.pos < 0) {
    buf[0] = '\0';
    return -1;
  }
  return w.pos;
}
