/*
 * Reads PSXRTI3 files into memory the caller owns, and holds helpers that write entries, hash
 * checkpoints and open files. Both read entry points build a Reader and call read_head, which
 * takes the file in order: header, length check, extension entries, then a check of the whole
 * summary. read_extension passes each entry to handle_tag, which picks a handler; the handlers
 * share the Reader, and each must consume exactly its payload. The replay path goes on to the
 * controller records and the END checks, while the route path stops at the first record. A failure
 * travels up as a constant text, null meaning success.
 */
#include "state/input_route_v3.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/psx_sha256.h"

namespace {

// Each byte is widened before its shift, because p[3] << 24 on a promoted int would reach the sign
// bit for bytes from 0x80 up. The bytes 10 27 00 00 (hex) give 0x2710, that is 10000.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool read_exact(std::FILE* f, void* out, std::size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }

// fseeko can succeed past the end of a file, so true does not prove that the bytes exist. That
// rests on read_head matching the file length and on read_extension checking that the payload fits
// in what remains.
bool skip(std::FILE* f, uint64_t n) {
  return n == 0 || fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0;
}

// Accepts printable ASCII, 0x20 to 0x7E. A zero byte fails too, so an accepted text has no early
// terminator and can be compared as a C string.
bool text_bytes_ok(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(s[i]) < 0x20 || static_cast<uint8_t>(s[i]) > 0x7E) return false;
  return true;
}

// The rule of text_bytes_ok plus the line feed, for the multi-line settings and product texts. Tab
// and carriage return are still refused.
bool line_text_ok(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c != 0x0A && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The state of one read: what has been seen, where the header starts.
struct Reader {
  // Both entry points fill the fields from here to checkpoints by position, so their order
  // matters; the flags after them take their defaults. The stream and the three arrays are
  // borrowed: a Reader neither closes nor frees them.
  std::FILE* f;
  off_t start;
  InputRouteDescription meta;
  ReplayExtras extras;
  // Null in a route read, which never reaches read_records, the one function that writes steps.
  ReplayStep* steps;
  InputRouteMarker* markers;
  InputRouteCheckpoint* checkpoints;
  // Reading an input route rather than a replay: route markers only, a
  // two-pad layout, replay tags not known (the mandatory ones refuse the
  // file, the optional ones are skipped), and the records left to the caller.
  bool route = false;
  bool seen_layout = false, seen_events = false, seen_discs = false;
  bool seen_settings = false, seen_digests = false, seen_thumb = false, seen_name = false;
  bool seen_product = false;
  // Indexed by tag - kTagPin: pin, disc serial, disc digest, BIOS, boot mode.
  bool seen_identity[5] = {};

  // Measured from the header, which need not be at the start of the stream. Inside a handler this
  // is the payload position: for the first entry, 28 header bytes + 8 entry bytes = 36.
  int64_t offset() const { return static_cast<int64_t>(ftello(f) - start); }
};

// An identity text tag (pin, serial, BIOS, boot mode).
const char* identity_text(Reader& r, uint32_t length, char* out) {
  // The upper limit leaves room for the terminator in the 128-byte fields of the summary.
  if (length < 1 || length > 127) return "identity text length";
  return input_route_v3_text(r.f, length, out);
}

const char* tag_port_layout(Reader& r, uint32_t length) {
  if (r.seen_layout) return "duplicate port layout";
  r.seen_layout = true;
  if (length != 5 && length != 6) return "port layout length";
  uint8_t p[6] = {};
  if (!read_exact(r.f, p, length)) return "port layout length";
  const uint8_t ports = p[0];
  // One device byte follows the four-byte head for each port, so the length must be 5 for one port
  // and 6 for two.
  if ((ports != 1 && ports != 2) || p[1] || p[2] || p[3] || length != 4u + ports) return "port layout";
  uint32_t bytes = 4;
  for (uint8_t i = 0; i < ports; ++i) {
    const uint8_t device = p[4 + i];
    if (device > 2) return "port device";
    // A record is 4 common bytes plus 4 for device 1 or 8 for device 2. One device 1 gives 8 and
    // one device 2 gives 12, but two of device 1 also give 12, so the record size alone does not
    // tell these layouts apart.
    bytes += device == 1 ? 4 : (device == 2 ? 8 : 0);
  }
  if (bytes != r.meta.record_size) return "port record size";
  r.meta.port_count = ports;
  for (uint8_t i = 0; i < ports; ++i) r.meta.port_device[i] = p[4 + i];
  return nullptr;
}

const char* tag_console_events(Reader& r, uint32_t length) {
  if (r.seen_events) return "duplicate console events";
  r.seen_events = true;
  uint8_t head[4];
  if (length < 4) return "console events length";
  if (!read_exact(r.f, head, 4)) return "short console event";
  const uint32_t count = le32(head);
  // The count is bounded before it is multiplied, so 4 + 8 * count cannot wrap; with 256 events it
  // is at most 2052.
  if (count > kRouteMaxEvents || length != 4 + 8 * count) return "console events length";
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[8];
    if (!read_exact(r.f, e, 8)) return "short console event";
    const uint32_t frame = le32(e);
    // Frames may repeat but not go back, so several events can share a frame. A frame equal to
    // frame_count is accepted.
    if (frame > r.meta.frame_count || frame < previous || e[6] || e[7])
      return "console event frame/reserved/order";
    const uint8_t kind = e[4], disc = e[5];
    if (kind < 1 || kind > 4) return "console event kind";
    // Disc numbers count from 1, and 0 means no disc. The upper bound waits for check_summary,
    // because the disc set entry may come later in the file than the events.
    if ((kind <= 2 && disc != 0) || (kind >= 3 && disc < 1)) return "console event disc";
    r.meta.events[i] = InputRouteEvent{frame, kind, disc};
    previous = frame;
  }
  r.meta.event_count = count;
  return nullptr;
}

const char* tag_disc_set(Reader& r, uint32_t length) {
  if (r.seen_discs) return "duplicate disc set";
  r.seen_discs = true;
  uint8_t head[4];
  if (length < 4) return "disc set length";
  if (!read_exact(r.f, head, 4)) return "short disc set";
  const uint32_t count = le32(head);
  // As with the events, the bound on count comes first and protects both the multiplication and
  // the fixed disc_set array. Two discs need a length of 4 + 72 = 76.
  if (count < 1 || count > kRouteMaxDiscs || length != 4 + 36 * count) return "disc set length";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[36];
    if (!read_exact(r.f, e, 36)) return "short disc set";
    if ((e[0] != 1 && e[0] != 2) || e[1] || e[2] || e[3]) return "disc set kind/reserved";
    r.meta.disc_set[i].kind = e[0];
    std::memcpy(r.meta.disc_set[i].digest, e + 4, 32);
  }
  r.meta.disc_count = count;
  return nullptr;
}

const char* tag_capacity(Reader& r, uint32_t length) {
  // The result doubles as the duplicate flag: a refused entry ends the read, so a second one is
  // met only after the first was accepted.
  if (r.meta.capacity_admitted) return "duplicate capacity admission";
  uint8_t p[8];
  // The payload has one accepted form, the words 1 and 4000000. Its presence lifts the limit of
  // 1000000 frames that check_summary applies.
  if (length != 8 || !read_exact(r.f, p, 8) || le32(p) != 1 || le32(p + 4) != kRouteMaxFrames)
    return "capacity admission";
  r.meta.capacity_admitted = 1;
  return nullptr;
}

const char* tag_marker(Reader& r, uint32_t length) {
  uint8_t p[8];
  if (length != 8 || !read_exact(r.f, p, 8)) return "marker length";
  const uint32_t frame = le32(p);
  const uint8_t kind = p[4];
  // The END kind belongs to replays, so a route accepts kinds 1 and 2 and a replay 1 to 3.
  const uint8_t last_kind = r.route ? kMarkerGameplay : kMarkerEnd;
  if (kind < 1 || kind > last_kind || p[5] || p[6] || p[7]) return "marker kind";
  if (frame > r.meta.frame_count) return "marker frame";
  // Strictly rising frames rule out two markers on one frame. They also make the last marker the
  // one with the highest frame, which the END check in read_replay relies on.
  if (r.meta.marker_count > 0 && frame <= r.markers[r.meta.marker_count - 1].frame) return "marker order";
  if (r.meta.marker_count >= kRouteMarkerCapacity) return "marker capacity";
  r.markers[r.meta.marker_count++] = InputRouteMarker{frame, kind};
  return nullptr;
}

// Reads into a heap buffer, decodes into a local copy and appends it only after the checks pass.
// So checkpoint_count covers complete entries alone, and entries past it stay as the caller's
// clearing left them. Every path after the allocation reaches the free at the end.
const char* tag_checkpoint(Reader& r, uint32_t length) {
  if (r.meta.checkpoint_count >= kRouteCheckpointCapacity) return "checkpoint capacity";
  if (length != kRouteCheckpointBytes) return "checkpoint length";
  auto* work = static_cast<InputRouteCheckpoint*>(std::malloc(sizeof(InputRouteCheckpoint)));
  if (!work) return "checkpoint memory";
  const char* why = nullptr;
  uint8_t* raw = reinterpret_cast<uint8_t*>(work);
  if (!read_exact(r.f, raw, kRouteCheckpointBytes)) {
    why = "short checkpoint";
  } else {
    // The file is little-endian; so is every host this program runs on, but
    // the words are decoded explicitly all the same.
    InputRouteCheckpoint c{};
    c.frame = le32(raw);
    c.reserved = le32(raw + 4);
    c.cycle = input_route_le64(raw + 8);
    std::memcpy(c.ram_sha256, raw + 16, 32);
    // The hashes follow 4 + 4 + 8 + 32 = 48 bytes of fields, and 512 of them end at 48 + 4096 =
    // 4144, the whole payload.
    for (uint32_t i = 0; i < kRoutePageCount; ++i) c.page_hash[i] = input_route_le64(raw + 48 + 8 * i);
    if (c.reserved != 0)
      why = "checkpoint reserved";
    else if (c.frame > r.meta.frame_count)
      why = "checkpoint frame";
    else if (r.meta.checkpoint_count > 0 && c.frame <= r.checkpoints[r.meta.checkpoint_count - 1].frame)
      why = "checkpoint order";
    else
      r.checkpoints[r.meta.checkpoint_count++] = c;
  }
  std::free(work);
  return why;
}

const char* tag_identity(Reader& r, uint32_t tag, uint32_t length) {
  // handle_tag passes only the five consecutive tags from kTagPin to kTagBootMode, which keeps the
  // index within 0 to 4. A new identity tag would need a larger array and a wider range there.
  const int index = static_cast<int>(tag - kTagPin);
  if (r.seen_identity[index]) return "duplicate identity tag";
  r.seen_identity[index] = true;
  switch (tag) {
    case kTagPin: {
      const char* why = identity_text(r, length, r.meta.pin);
      if (why) return why;
      // The general text limit has already been applied, so this narrows it to exactly 40 digits.
      // Uppercase hex is refused, which leaves one spelling for each value.
      if (length != 40) return "pin length";
      for (uint32_t i = 0; i < 40; ++i) {
        const char c = r.meta.pin[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "pin hex";
      }
      return nullptr;
    }
    case kTagDiscSerial: return identity_text(r, length, r.meta.disc_serial);
    case kTagBios: return identity_text(r, length, r.meta.bios);
    case kTagBootMode: {
      const char* why = identity_text(r, length, r.meta.boot_mode);
      if (why) return why;
      for (const char* mode : {"hle", "lle", "hle-calls", "hle-boot"})
        if (std::strcmp(r.meta.boot_mode, mode) == 0) return nullptr;
      return "boot mode";
    }
    default: {  // disc digest
      uint8_t p[36];
      if (length != 36 || !read_exact(r.f, p, 36)) return "disc digest length";
      if ((p[0] != 1 && p[0] != 2) || p[1] || p[2] || p[3]) return "disc digest kind";
      r.meta.disc_digest_kind = p[0];
      std::memcpy(r.meta.disc_digest, p + 4, 32);
      return nullptr;
    }
  }
}

// Small payloads are copied into the extras, while the anchor, digests, cards and thumbnail are
// measured, located and skipped. Handlers without a seen flag use the matching present field to
// detect duplicates.
const char* tag_replay(Reader& r, uint32_t tag, uint32_t length) {
  ReplayExtras& x = r.extras;
  switch (tag) {
    case kTagReplayAnchor:
      if (x.anchor_present) return "duplicate replay anchor";
      if (length == 0) return "replay anchor length";
      x.anchor_present = 1;
      x.anchor_offset = r.offset();
      x.anchor_length = length;
      return skip(r.f, length) ? nullptr : "short replay anchor";
    case kTagReplaySettings:
      if (r.seen_settings) return "duplicate replay settings";
      r.seen_settings = true;
      if (length < 1 || length > 4096) return "replay settings length";
      if (!read_exact(r.f, x.settings, length)) return "short replay settings";
      x.settings[length] = '\0';
      if (!line_text_ok(x.settings, length)) return "replay settings byte";
      x.settings_length = length;
      return nullptr;
    case kTagReplayDigests: {
      if (r.seen_digests) return "duplicate replay digests";
      r.seen_digests = true;
      uint8_t head[4];
      if (length < 4) return "replay digests length";
      // Taken before the count word is read, so the first digest entry lies 4 bytes further on.
      // The card and thumbnail offsets are taken after their leading word instead.
      const int64_t at = r.offset();
      if (!read_exact(r.f, head, 4)) return "short replay digests";
      const uint32_t count = le32(head);
      // Allows one digest more than there are frames: 600 frames permit 601 entries and a length
      // of 4 + 20 * 601 = 12024. The 64-bit arithmetic keeps a huge count from wrapping into a
      // matching length.
      if (static_cast<uint64_t>(count) > static_cast<uint64_t>(r.meta.frame_count) + 1 ||
          static_cast<uint64_t>(length) != 4 + 20ull * count)
        return "replay digests length";
      x.digest_count = count;
      x.digests_entry_length = 20;
      x.digests_offset = at;
      return skip(r.f, length - 4) ? nullptr : "short replay digests";
    }
    case kTagReplayPowerOn: {
      if (x.power_on_present) return "duplicate replay power-on";
      uint8_t p[4];
      if (length != 4 || !read_exact(r.f, p, 4)) return "replay power-on length";
      if (le32(p) != 0) return "replay power-on vblank";
      x.power_on_present = 1;
      return nullptr;
    }
    case kTagReplayCards: {
      if (x.cards_present) return "duplicate replay cards";
      uint8_t p[4];
      if (length < 4 || !read_exact(r.f, p, 4)) return "replay cards length";
      const uint32_t mask = le32(p);
      // Each of the two low mask bits stands for one card image. Mask 2 needs 4 + 131072 = 131076
      // bytes, mask 3 needs 262148, and mask 0 is accepted with just the mask word.
      const uint32_t cards = (mask & 1u) + ((mask >> 1) & 1u);
      if (mask > 3 || static_cast<uint64_t>(length) != 4 + static_cast<uint64_t>(kReplayCardBytes) * cards)
        return "replay cards length";
      x.cards_present = 1;
      x.card_mask = mask;
      x.cards_offset = r.offset();
      return skip(r.f, length - 4) ? nullptr : "short replay cards";
    }
    case kTagReplayThumbnail: {
      if (r.seen_thumb) return "duplicate replay thumbnail";
      r.seen_thumb = true;
      uint8_t p[4];
      // The test for a length below 4 must come first, or length - 4 would wrap around.
      if (length < 4 || length - 4 > 262144 || !read_exact(r.f, p, 4)) return "replay thumbnail length";
      const uint32_t w = le16(p), h = le16(p + 2);
      // Four bytes per pixel: 128 by 96 needs 4 + 49152 = 49156. Both sides may run to 65535, so
      // the product is formed in 64 bits.
      if (w == 0 || h == 0 || static_cast<uint64_t>(length) != 4 + 4ull * w * h) return "replay thumbnail length";
      x.thumb_width = w;
      x.thumb_height = h;
      x.thumb_offset = r.offset();
      return skip(r.f, length - 4) ? nullptr : "short replay thumbnail";
    }
    case kTagReplayName: {
      if (r.seen_name) return "duplicate replay name";
      r.seen_name = true;
      if (length < 1 || length > 96 || !read_exact(r.f, x.name, length)) {
        x.name[0] = '\0';
        return "replay name length";
      }
      x.name[length] = '\0';
      for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(x.name[i]);
        // Only control bytes and DEL are refused. Bytes from 0x80 up pass, unlike in the other
        // texts, so a name may hold non-ASCII characters; the reader does not check their
        // encoding.
        if (c < 0x20 || c == 0x7F) return "replay name byte";
      }
      return nullptr;
    }
    default: {  // product
      if (r.seen_product) return "duplicate replay product";
      r.seen_product = true;
      if (length < 1 || length > 1024 || !read_exact(r.f, x.product, length)) {
        x.product[0] = '\0';
        return "replay product length";
      }
      x.product[length] = '\0';
      return line_text_ok(x.product, length) ? nullptr : "replay product byte";
    }
  }
}

const char* handle_tag(Reader& r, uint32_t tag, uint32_t length) {
  // These four tags are consecutive and mean the same in routes and replays, so they are handled
  // before the two formats part.
  if (tag >= kTagPortLayout && tag <= kTagCapacityAdmission) {
    switch (tag) {
      case kTagPortLayout: return tag_port_layout(r, length);
      case kTagConsoleEvents: return tag_console_events(r, length);
      case kTagDiscSet: return tag_disc_set(r, length);
      default: return tag_capacity(r, length);
    }
  }
  if (r.route) {
    if (tag == kTagMarker) return tag_marker(r, length);
    if (tag == kTagCheckpoint) return tag_checkpoint(r, length);
  }
  // In a route the replay tags fall through to the class rules below: 0x301 has bit 31 clear and
  // refuses the file, while 0x80000304 is skipped as optional.
  if (!r.route) switch (tag) {
    case kTagReplayAnchor:
    case kTagReplaySettings:
    case kTagReplayDigests:
    case kTagReplayPowerOn:
    case kTagReplayCards:
    case kTagReplayThumbnail:
    case kTagReplayName:
    case kTagReplayProduct: return tag_replay(r, tag, length);
    case kTagMarker: return tag_marker(r, length);
    case kTagCheckpoint: return tag_checkpoint(r, length);
    default: break;
  }
  if (tag >= kTagPin && tag <= kTagBootMode) return tag_identity(r, tag, length);
  // The order of these last tests matters: mandatory tags are refused first, then the reserved
  // identity and marker range, and only what is left may be skipped.
  if ((tag & 0x80000000u) == 0) return "unsupported mandatory extension tag";
  if (tag >= 0x80000100u && tag <= 0x800001FFu) return "unsupported identity/marker tag";
  return skip(r.f, length) ? nullptr : "short extension payload";
}

const char* read_extension(Reader& r, uint32_t size) {
  uint64_t remaining = size;
  if (remaining != 0 && remaining < 8) return "short extension entry";
  while (remaining > 0) {
    if (remaining < 8) return "short extension entry";
    uint8_t head[8];
    if (!read_exact(r.f, head, 8)) return "short extension entry";
    remaining -= 8;
    const uint32_t tag = le32(head), length = le32(head + 4);
    // Rounds up to a multiple of 4 in 64 bits: 5 becomes 8, and 0xFFFFFFFF becomes 0x100000000
    // rather than wrapping to 0 and passing the next test.
    const uint64_t padded = (static_cast<uint64_t>(length) + 3) & ~3ull;
    if (remaining < padded) return "extension length";
    if (const char* why = handle_tag(r, tag, length)) return why;
    // Starts right where the handler stopped, so one that read too little or too much would have
    // the wrong bytes checked as fill. At the end of the file fgetc gives EOF, which is not 0 and
    // is refused as well.
    for (uint64_t i = length; i < padded; ++i) {
      const int c = std::fgetc(r.f);
      if (c != 0) return "extension padding";
    }
    remaining -= padded;
  }
  return nullptr;
}

// Folds equal neighbouring records into steps. Records A A B become two steps with counts 2 and 1,
// so the counts add up to frame_count. The capacity limits changes of input, not frames: a long
// replay with steady input needs few steps.
const char* read_records(Reader& r) {
  uint32_t steps = 0;
  ReplayStep current{};
  uint8_t rec[kReplayRecordBytes];
  for (uint32_t i = 0; i < r.meta.frame_count; ++i) {
    if (!read_exact(r.f, rec, sizeof rec)) return "short record";
    // Records are numbered from 1, so the first must hold 1 and the last frame_count.
    if (le32(rec) != i + 1 || rec[10] > 1 || rec[11] != 0) return "record sequence/button/reserved";
    const uint16_t buttons = le16(rec + 4);
    // The test on steps is needed for the first record: current starts as all zeros, and a first
    // record without input would otherwise match it and index before the array.
    if (steps > 0 && current.buttons == buttons && std::memcmp(current.axis, rec + 6, 4) == 0 &&
        current.analog == rec[10]) {
      ++r.steps[steps - 1].count;
      continue;
    }
    if (steps >= kReplayStepCapacity) return "step capacity";
    current = ReplayStep{1, buttons, {rec[6], rec[7], rec[8], rec[9]}, rec[10]};
    r.steps[steps++] = current;
  }
  r.meta.step_count = steps;
  return nullptr;
}

// The checks on the whole summary once the extension area is read.
const char* check_summary(Reader& r) {
  const InputRouteDescription& m = r.meta;
  if (m.frame_count > kReplayMaxFrames && !m.capacity_admitted) return "long route lacks capacity admission";
  // A port count of 0 means that no layout was declared. A declared one has already been matched
  // to the record size, but it may still name device 0, which is refused here.
  if (m.port_count != 0) {
    const bool one = m.port_count == 1 && (m.port_device[0] == 1 || m.port_device[0] == 2);
    const bool two_digital = r.route && m.port_count == 2 && m.port_device[0] == 1 && m.port_device[1] == 1;
    if (!one && !two_digital) return "declared port layout not supported";
  } else if (m.record_size != 8 && m.record_size != 12) {
    return "record size";
  }
  if (m.event_count > 0 && m.disc_count == 0) return "console events require disc set";
  // Disc numbers count from 1, so a number equal to disc_count is the last valid one.
  for (uint32_t i = 0; i < m.event_count; ++i)
    if (m.events[i].disc > m.disc_count) return "console event disc index";
  bool any = false, all = true;
  for (bool seen : r.seen_identity) {
    any = any || seen;
    all = all && seen;
  }
  // The identity is all or nothing: with none of the five tags identity_present is 0, with all
  // five it is 1. read_replay then insists on 1, while a route may go without.
  if (any && !all) return "partial identity";
  r.meta.identity_present = all ? 1 : 0;
  // Runs after the whole area is read, because a checkpoint entry may stand before the marker for
  // its frame. A marker without a checkpoint is allowed.
  for (uint32_t c = 0; c < m.checkpoint_count; ++c) {
    bool found = false;
    for (uint32_t k = 0; k < m.marker_count && !found; ++k) found = r.markers[k].frame == r.checkpoints[c].frame;
    if (!found) return "checkpoint without marker";
  }
  return nullptr;
}

// Header, length and extension area, in file order.
const char* read_head(Reader& r) {
  std::FILE* f = r.f;
  uint8_t h[kRouteHeaderBytes];
  if (!read_exact(f, h, sizeof h)) return "short header";
  if (std::memcmp(h, "PSXRTI3\0", 8) != 0 || le32(h + 8) != 3) return "header identity";
  r.meta.record_size = le32(h + 12);
  r.meta.frame_count = le32(h + 16);
  if (r.meta.frame_count < 1 || r.meta.frame_count > kRouteMaxFrames) return "frame count";
  if (le32(h + 20) != 0) return "flags";
  const uint32_t ext = le32(h + 24);
  // Entries are padded to 4 bytes, so an area of any other size could not be filled exactly.
  if (ext % 4 != 0 || ext > kRouteMaxExtension) return "extension size";
  if (fseeko(f, 0, SEEK_END) != 0) return "unseekable route";
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, r.start + static_cast<off_t>(kRouteHeaderBytes), SEEK_SET) != 0)
    return "unseekable route";
  // The record size is still unchecked here, but the product of two 32-bit numbers fits in 64
  // bits. With no extension and 100 records of 8 bytes, the file must be 28 + 800 = 828 bytes from
  // the header on.
  const uint64_t expected = static_cast<uint64_t>(kRouteHeaderBytes) + ext +
                            static_cast<uint64_t>(r.meta.record_size) * r.meta.frame_count;
  if (static_cast<uint64_t>(end - r.start) != expected) return "file size";
  if (const char* why = read_extension(r, ext)) return why;
  return check_summary(r);
}

const char* read_replay(Reader& r) {
  std::FILE* f = r.f;
  if (const char* why = read_head(r)) return why;
  const InputRouteDescription& m = r.meta;
  // Must come before read_records, which reads 12 bytes per record. check_summary has already
  // narrowed the size to 8 or 12.
  if (m.record_size == 8) return "digital records not admitted";
  if (const char* why = read_records(r)) return why;
  const int extra = std::fgetc(f);
  if (extra != EOF || std::ferror(f)) return "trailing bytes/read error";

  const ReplayExtras& x = r.extras;
  // A replay starts in exactly one of two ways: from an anchor, or from power-on, which must also
  // bring a cards entry, even one with mask 0.
  if (!x.anchor_present) {
    if (!x.power_on_present) return "replay anchor missing";
    if (!x.cards_present) return "replay cards missing";
  } else if (x.power_on_present) {
    return "replay has an anchor and a power-on start";
  }
  if (!m.identity_present) return "replay identity missing";
  // For a replay of 600 frames the last marker must be of kind END at frame 600, and the last
  // checkpoint must be at frame 600 too.
  if (m.marker_count == 0 || r.markers[m.marker_count - 1].kind != kMarkerEnd ||
      r.markers[m.marker_count - 1].frame != m.frame_count)
    return "replay END marker missing";
  if (m.checkpoint_count == 0 || r.checkpoints[m.checkpoint_count - 1].frame != m.frame_count)
    return "replay END checkpoint missing";
  return nullptr;
}

}  // namespace

const char* input_route_v3_read_impl_capacity(std::FILE* file, InputRouteDescription* meta,
                                              ReplayStep* steps, InputRouteMarker* markers,
                                              InputRouteCheckpoint* checkpoints, ReplayExtras* extras) {
  // Clearing comes before the null checks, so even an early return leaves the outputs that were
  // passed zeroed. After a later failure meta and extras are still zero, but steps, markers and
  // checkpoints are filled in place and may hold what was read up to that point.
  if (meta) std::memset(meta, 0, sizeof *meta);
  if (extras) std::memset(extras, 0, sizeof *extras);
  if (steps) std::memset(steps, 0, sizeof(ReplayStep) * kReplayStepCapacity);
  if (markers) std::memset(markers, 0, sizeof(InputRouteMarker) * kRouteMarkerCapacity);
  if (checkpoints) std::memset(checkpoints, 0, sizeof(InputRouteCheckpoint) * kRouteCheckpointCapacity);
  if (!meta || !steps || !markers || !checkpoints || !extras) return "out of memory";
  if (!file) return "unseekable route";
  const off_t start = ftello(file);
  if (start < 0) return "unseekable route";
  // The read works on its own copy of the summary and hands it over whole.
  auto* r = new (std::nothrow) Reader{file, start, {}, {}, steps, markers, checkpoints};
  if (!r) return "out of memory";
  const char* why = read_replay(*r);
  if (!why) {
    std::memcpy(meta, &r->meta, sizeof *meta);
    std::memcpy(extras, &r->extras, sizeof *extras);
  }
  delete r;
  return why;
}

const char* input_route_v3_read_route_head(std::FILE* file, InputRouteDescription* meta,
                                           InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                           uint32_t* checkpoints_in_use) {
  if (markers) std::memset(markers, 0, sizeof(InputRouteMarker) * kRouteMarkerCapacity);
  if (checkpoints) {
    // A count above the capacity is clamped, so the clearing stays within the array. A count that
    // is too low would leave old entries behind.
    const uint32_t dirty = checkpoints_in_use ? std::min(*checkpoints_in_use, kRouteCheckpointCapacity)
                                              : kRouteCheckpointCapacity;
    std::memset(checkpoints, 0, sizeof(InputRouteCheckpoint) * dirty);
    // Every checkpoint the read writes is written whole, in order from the
    // first, so those are the only ones that can be non-zero afterwards.
    if (checkpoints_in_use) *checkpoints_in_use = 0;
  }
  if (!meta || !markers || !checkpoints) return "out of memory";
  if (!file) return "unseekable route";
  const off_t start = ftello(file);
  if (start < 0) return "unseekable route";
  auto* r = new (std::nothrow) Reader{file, start, {}, {}, nullptr, markers, checkpoints};
  if (!r) return "out of memory";
  r->route = true;
  const char* why = read_head(*r);
  // On failure *meta keeps what the caller had in it; unlike the replay read, this function does
  // not clear it.
  if (!why) std::memcpy(meta, &r->meta, sizeof *meta);
  // Reported on failure as well, since checkpoints stored before the error are still in the array.
  // If the read fails after three of them, the next call has to clear those three.
  if (checkpoints_in_use) *checkpoints_in_use = r->meta.checkpoint_count;
  delete r;
  return why;
}

// Writes at the current position. On failure part of the entry may already be in the file, and
// nothing is rolled back. A null payload is accepted only with length 0.
bool input_route_v3_put_entry(std::FILE* file, uint32_t tag, const void* payload, uint32_t length) {
  if (!file) return false;
  const uint8_t head[8] = {static_cast<uint8_t>(tag),         static_cast<uint8_t>(tag >> 8),
                           static_cast<uint8_t>(tag >> 16),   static_cast<uint8_t>(tag >> 24),
                           static_cast<uint8_t>(length),      static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (std::fwrite(head, 1, 8, file) != 8) return false;
  if (length && (!payload || std::fwrite(payload, 1, length, file) != length)) return false;
  static const uint8_t zeros[3] = {0, 0, 0};
  // Length 5 gives (4 - 1) & 3 = 3 fill bytes; length 8 gives 4 & 3 = 0, the outer mask turning a
  // full 4 into none.
  const uint32_t fill = (4 - (length & 3)) & 3;
  return fill == 0 || std::fwrite(zeros, 1, fill, file) == fill;
}

const char* input_route_v3_text(std::FILE* file, uint32_t length, char* buffer) {
  if (!buffer) return "short identity text";
  buffer[0] = '\0';
  if (!file || !read_exact(file, buffer, length)) {
    buffer[0] = '\0';
    return "short identity text";
  }
  buffer[length] = '\0';
  if (!text_bytes_ok(buffer, length)) {
    buffer[0] = '\0';
    return "identity text byte";
  }
  return nullptr;
}

uint64_t input_route_le64(const uint8_t* bytes) {
  uint64_t v = 0;
  // Goes from the highest byte down, so bytes[0] ends up lowest: 01 02 followed by six zeros gives
  // 0x201.
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

uint64_t input_route_fnv1a64(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xcbf29ce484222325ull;
  // FNV-1a takes the xor before the multiplication; the other order is a different hash. The
  // product wraps modulo 2^64 as intended, and empty input returns the starting value.
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void input_route_checkpoint_fill(InputRouteCheckpoint* checkpoint, uint32_t frame, uint64_t cycle,
                                 const uint8_t* ram) {
  if (!checkpoint) return;
  // Also zeroes the reserved word, which tag_checkpoint requires to be 0 when the checkpoint is
  // read back. Without ram the digest and the page hashes stay zero.
  std::memset(checkpoint, 0, sizeof *checkpoint);
  checkpoint->frame = frame;
  checkpoint->cycle = cycle;
  if (!ram) return;
  psx_sha256_compute(ram, kRouteRamDigestBytes, checkpoint->ram_sha256);
  // 512 pages of 4096 bytes are exactly the 2097152 bytes covered by the SHA-256, so ram must
  // provide at least that many.
  for (uint32_t i = 0; i < kRoutePageCount; ++i) checkpoint->page_hash[i] = input_route_fnv1a64(ram + 4096u * i, 4096);
}

std::FILE* replay_file_open(const char* path, std::string* error) {
  if (!path || !*path) {
    if (error) *error = "no file name";
    return nullptr;
  }
  std::string why;
  if (!psx::check_bounded_file(path, kReplayFile, nullptr, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  // O_NONBLOCK lets the open return at once even on a FIFO with no writer, and O_CLOEXEC keeps the
  // descriptor out of programs started with exec.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot be opened";
    return nullptr;
  }
  // On success the stream owns the descriptor, and the caller's fclose closes both. If fdopen
  // fails, the descriptor still belongs to this function and has to be closed here.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    if (error) *error = "cannot be opened";
  }
  return f;
}
