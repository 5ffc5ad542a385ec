#pragma once
// PSXRTI3: the one container of input routes (tool-assisted runs) and user
// replays (".psxrpl"). A 28-byte header (magic "PSXRTI3\0", version 3,
// record size, frame count, flags 0, extension size), an extension area of
// tagged entries ({tag, length, payload, zero fill to a multiple of 4}) and
// one fixed-size controller record per frame. Little-endian throughout.
//
// Tag classes: bit 31 clear is mandatory (an unknown one refuses the file);
// 0x80000100..0x800001FF are identity and marker tags (an unknown one
// refuses the file); every other tag with bit 31 set is optional and
// skipped (its fill is still checked).
//
// Replay files come from anywhere (downloads, other players), so the reader
// trusts nothing: the file length must match the header before any entry is
// read, large payloads are only located (never allocated from a stored
// length), every count is checked against fixed capacities, and the first
// failure ends the read with a short reason text.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/bounded_file.h"

inline constexpr uint32_t kRouteHeaderBytes = 28;
inline constexpr uint32_t kRouteMaxFrames = 4000000;
inline constexpr uint32_t kReplayMaxFrames = 1000000;
inline constexpr uint32_t kRouteMaxExtension = 16777216;
inline constexpr uint32_t kReplayRecordBytes = 12;
inline constexpr uint32_t kReplayStepCapacity = 65536;
inline constexpr uint32_t kRouteMarkerCapacity = 256;
inline constexpr uint32_t kRouteCheckpointCapacity = 256;
inline constexpr uint32_t kRouteMaxEvents = 256;
inline constexpr uint32_t kRouteMaxDiscs = 8;
inline constexpr uint32_t kReplayCardBytes = 131072;
inline constexpr uint32_t kReplayThumbWidth = 128;
inline constexpr uint32_t kReplayThumbHeight = 96;
inline constexpr uint32_t kReplayMaxAnchorBytes = 8388608;
inline constexpr uint32_t kRouteCheckpointBytes = 4144;
inline constexpr uint32_t kRouteRamDigestBytes = 2097152;  // the first 2 MiB of guest RAM
inline constexpr uint32_t kRoutePageCount = 512;

// The largest replay file: header, a full extension area and 1,000,000
// DualShock records.
inline constexpr psx::BoundedFileKind kReplayFile{
    "replay", kRouteHeaderBytes + kRouteMaxExtension + 12ull * kReplayMaxFrames};

// Tags.
enum : uint32_t {
  kTagPortLayout = 0x201,
  kTagConsoleEvents = 0x202,
  kTagDiscSet = 0x203,
  kTagCapacityAdmission = 0x204,
  kTagReplayAnchor = 0x301,
  kTagReplaySettings = 0x302,
  kTagReplayDigests = 0x303,
  kTagReplayPowerOn = 0x306,
  kTagReplayCards = 0x307,
  kTagPin = 0x80000101,
  kTagDiscSerial = 0x80000102,
  kTagDiscDigest = 0x80000103,
  kTagBios = 0x80000104,
  kTagBootMode = 0x80000105,
  kTagMarker = 0x80000110,
  kTagCheckpoint = 0x80000111,
  kTagReplayThumbnail = 0x80000304,
  kTagReplayName = 0x80000305,
  kTagReplayProduct = 0x80000308,
};

// Marker kinds: route markers (menu, gameplay) and the END marker of a replay.
enum : uint32_t { kMarkerMenu = 1, kMarkerGameplay = 2, kMarkerEnd = 3 };

struct InputRouteEvent {
  uint32_t frame;
  uint8_t kind;
  uint8_t disc;
};

struct InputRouteDiscSetEntry {
  uint8_t kind;  // 1 cue sheet, 2 single image file
  uint8_t digest[32];
};

// The in-memory summary of a route or replay file.
struct InputRouteDescription {
  uint32_t record_size;
  uint32_t frame_count;
  uint32_t step_count;
  uint32_t identity_present;
  char pin[128];
  char disc_serial[128];
  char bios[128];
  char boot_mode[128];
  uint8_t disc_digest_kind;
  uint8_t disc_digest[32];
  uint32_t marker_count;
  uint32_t checkpoint_count;
  uint32_t capacity_admitted;
  // Route-only fields.
  uint8_t port_count;
  uint8_t port_device[2];
  uint32_t event_count;
  InputRouteEvent events[kRouteMaxEvents];
  uint32_t disc_count;
  InputRouteDiscSetEntry disc_set[kRouteMaxDiscs];
};

// What a replay carries beyond a route. Large payloads are only located
// (offsets count from the header's first byte).
struct ReplayExtras {
  uint32_t anchor_present;
  int64_t anchor_offset;
  uint32_t anchor_length;
  uint32_t settings_length;
  char settings[4097];
  uint32_t digest_count;
  uint32_t digests_entry_length;
  int64_t digests_offset;  // of the count word
  uint32_t thumb_width;
  uint32_t thumb_height;
  int64_t thumb_offset;  // of the first pixel
  char name[97];
  uint32_t power_on_present;
  uint32_t cards_present;
  uint32_t card_mask;
  int64_t cards_offset;  // of the first card image
  char product[1025];
};

// count consecutive DualShock records with the same input; axis bytes in
// file order (the pad's stick bytes pairwise swapped).
struct ReplayStep {
  uint32_t count;
  uint16_t buttons;
  uint8_t axis[4];
  uint8_t analog;
};

struct InputRouteMarker {
  uint32_t frame;
  uint32_t kind;
};

// The file layout of a checkpoint: the state after `frame` frames.
struct InputRouteCheckpoint {
  uint32_t frame;
  uint32_t reserved;
  uint64_t cycle;
  uint8_t ram_sha256[32];
  uint64_t page_hash[kRoutePageCount];  // FNV-1a 64 of each 4 KiB page
};
static_assert(sizeof(InputRouteCheckpoint) == kRouteCheckpointBytes, "checkpoint layout");

// A state digest entry of a replay: frames recorded before it was taken and
// the four machine digests.
struct ReplayDigestEntry {
  uint32_t frame;
  uint32_t core, av, aux, ext;
};

// Reads a replay from an open file positioned at its header. Every output
// is cleared first (steps: kReplayStepCapacity entries; markers and
// checkpoints: 256 each). Null on success, else the reason.
const char* input_route_v3_read_impl_capacity(std::FILE* file, InputRouteDescription* meta,
                                              ReplayStep* steps, InputRouteMarker* markers,
                                              InputRouteCheckpoint* checkpoints, ReplayExtras* extras);

// Reads an input route's 28-byte header, checks the file's length and reads
// its extension area by the route's rules (route markers only, a two-pad
// layout allowed, replay tags unknown), then checks the summary; the file is
// left at the first record. Markers and checkpoints are cleared and
// rewritten; *meta is written only on success. Null on success, else the
// reason.
// A caller that reads into the same checkpoints again and again may pass
// `checkpoints_in_use`: on entry how many leading checkpoints may be
// non-zero (the rest are known to be zero), on return how many the read
// wrote. Only those are cleared; the checkpoints end up the same as
// without it (256 of them take 1 MiB).
const char* input_route_v3_read_route_head(std::FILE* file, InputRouteDescription* meta,
                                           InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                           uint32_t* checkpoints_in_use = nullptr);

// Writes {tag, length}, the payload and 0 to 3 zero bytes of fill; true only
// when every byte was written.
bool input_route_v3_put_entry(std::FILE* file, uint32_t tag, const void* payload, uint32_t length);
// Reads an identity text of `length` bytes into buffer (length + 1 bytes)
// and terminates it; "short identity text" or "identity text byte" (with an
// empty text) on failure, null on success.
const char* input_route_v3_text(std::FILE* file, uint32_t length, char* buffer);
uint64_t input_route_le64(const uint8_t* bytes);

// The standard 64-bit FNV-1a (offset basis 0xcbf29ce484222325).
uint64_t input_route_fnv1a64(const void* data, std::size_t size);
// Fills a checkpoint from the first 2 MiB of `ram` (SHA-256 and page hashes).
void input_route_checkpoint_fill(InputRouteCheckpoint* checkpoint, uint32_t frame, uint64_t cycle,
                                 const uint8_t* ram);

// Opens a replay or route file for reading: a regular file of at most the
// replay limit, opened without blocking. Null with the reason in *error.
std::FILE* replay_file_open(const char* path, std::string* error);
