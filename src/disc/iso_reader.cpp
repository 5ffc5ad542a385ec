/*
 * Mounts a disc image, from a CHD, a cue sheet with its data files or a single file, and serves
 * its sectors by LBA. Opening builds a list of tracks and a list of spans, where a span maps a run
 * of LBAs to stored sectors or to a gap that reads as zeros. Sector reads look the LBA up in the
 * spans, and the ISO 9660 directory and file functions are built on those reads. Subchannel Q is
 * calculated from the track list. Reads move file positions and replace the cached CHD hunk, so
 * one reader cannot serve two threads at once without a lock.
 */
#include "disc/iso_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "disc/cd_ecc.h"
#include "disc/chd.h"
#include "base/bounded_file.h"

namespace fs = std::filesystem;
using KestralonV4::CueSheet;
using KestralonV4::CueTrackRef;

namespace PS1 {

namespace {

constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kUserBytes = 2048;
// A CHD frame is a 2,352-byte sector area followed by 96 bytes of subcode, which the reads here
// leave out.
constexpr uint32_t kChdFrameBytes = 2448;
constexpr int kChdMaxTracks = 99;

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first span containing the LBA.
template <typename Span>
const Span* span_for(const std::vector<Span>& spans, uint32_t lba) {
  // Comparing the offset with the count avoids computing start plus count, which could wrap near
  // the top of the 32-bit range. A span at 100 with count 50 covers 100 to 149.
  for (const Span& s : spans)
    if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
  return nullptr;
}

// Names must match exactly, case included; on no match the mode is left untouched.
bool chd_mode_from_text(const char* text, CHDTrackMode* mode) {
  static const struct {
    const char* name;
    CHDTrackMode mode;
  } kModes[] = {
      {"MODE1", CHDTrackMode::MODE1},
      {"MODE1_RAW", CHDTrackMode::MODE1_RAW},
      {"MODE2", CHDTrackMode::MODE2},
      {"MODE2_FORM1", CHDTrackMode::MODE2_FORM1},
      {"MODE2_FORM2", CHDTrackMode::MODE2_FORM2},
      {"MODE2_FORM_MIX", CHDTrackMode::MODE2_FORM_MIX},
      {"MODE2_RAW", CHDTrackMode::MODE2_RAW},
      {"AUDIO", CHDTrackMode::AUDIO},
  };
  for (const auto& m : kModes)
    if (std::strcmp(text, m.name) == 0) {
      *mode = m.mode;
      return true;
    }
  return false;
}

// Whether a CHD track keeps whole raw sectors in its frames.
bool chd_mode_is_raw(CHDTrackMode mode) {
  return mode == CHDTrackMode::MODE1_RAW || mode == CHDTrackMode::MODE2_RAW || mode == CHDTrackMode::AUDIO;
}

// Where the 2,048 user bytes lie in a CHD frame of the mode: raw Mode 1 at 16
// and raw Mode 2 at 24 (after the subheader); the cooked types keep what the
// track stored from the start of the frame, so 2,048-byte sectors are at 0 and
// 2,336-byte Mode 2 sectors have their subheader first.
uint32_t chd_user_offset(CHDTrackMode mode) {
  switch (mode) {
    case CHDTrackMode::MODE1_RAW: return 16;
    case CHDTrackMode::MODE1:
    case CHDTrackMode::MODE2_FORM1: return 0;
    case CHDTrackMode::MODE2:
    case CHDTrackMode::MODE2_FORM_MIX: return 8;
    // Besides raw Mode 2 this covers audio, which has no user area of its own and gets the same
    // offset 24 as in a raw BIN file.
    default: return 24;
  }
}

// Puts the tens digit in the high four bits and the units in the low four: 42 becomes 0x42.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((((v / 10) % 16) << 4) | (v % 10)); }

// A second has 75 sectors and a minute 4,500, so 10,000 gives 2 minutes, 13 seconds and 25 frames,
// stored as 0x02 0x13 0x25.
void put_msf(uint64_t t, uint8_t* out) {
  out[0] = bcd(static_cast<uint32_t>(t / 4500));
  out[1] = bcd(static_cast<uint32_t>((t / 75) % 60));
  out[2] = bcd(static_cast<uint32_t>(t % 75));
}

// Why a file that is there cannot be opened for reading (the system's text,
// such as "Permission denied"), or "" when it can.
std::string unreadable_reason(const std::string& path) {
  // O_NONBLOCK keeps the probe from hanging on a pipe, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return std::strerror(errno);
}

}  // namespace

// The state owns the CHD handle, so dropping a half-built state on a refused open also closes the
// file.
CHDState::~CHDState() {
  if (file) chd_close(file);
}

ISOReader::~ISOReader() { Close(); }

// Drops whatever a partial open has built, then records the reason. It returns false so that an
// open step can refuse and return in one statement.
bool ISOReader::Refuse(const std::string& why) {
  Close();
  open_error = why;
  return false;
}

// Leaves open_error and open_notes alone, so the reason for a refusal can still be read
// afterwards; Open clears both itself.
void ISOReader::Close() {
  chd.reset();
  for (BinSegment& s : segments)
    if (s.stream.is_open()) s.stream.close();
  segments.clear();
  spans.clear();
  tracks.clear();
  sector_count = 0;
  bin_path.clear();
  volume_id.clear();
  root_lba = 0;
  root_size = 0;
  is_open = false;
}

// The file extension picks the format, and a path that is neither .chd nor .cue is taken as a
// single image file. Any earlier disc is closed first, even if the new one is then refused.
bool ISOReader::Open(const std::string& path, KestralonV4::CueSheetTrust trust) {
  Close();
  open_error.clear();
  open_notes.clear();
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A path the user may not reach (a folder without read or search rights)
  // is not a missing image: the player is told the real cause.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return Refuse("the image cannot be read (" + ec.message() + ")");
  if (ec || !fs::exists(st)) return Refuse("the image does not exist");
  if (!fs::is_regular_file(st)) return Refuse("the image is not a regular file");

  bool ok = false;
  if (KestralonV4::path_has_extension_ci(path, ".chd")) {
    ok = OpenChd(path);
  } else if (KestralonV4::path_has_extension_ci(path, ".cue")) {
    const CueSheet sheet = KestralonV4::parse_cue_sheet(path, trust);
    if (!sheet.loaded) {
      const std::string why = unreadable_reason(path);
      return Refuse(why.empty() ? "the cue sheet cannot be read" : "the cue sheet cannot be read (" + why + ")");
    }
    if (sheet.files.empty()) return Refuse("the cue sheet names no file");
    if (sheet.has_non_binary_file()) return Refuse("the cue sheet names a file that is not BINARY");
    // The files keep the sheet's order because the tracks refer to them by position. One refused
    // file rejects the whole sheet.
    std::vector<std::string> files;
    for (const KestralonV4::CueFileRef& f : sheet.files) {
      if (f.refused) return Refuse("the cue sheet names a file outside its folder: " + f.name);
      files.push_back(f.path.string());
    }
    if (!sheet.error.empty()) return Refuse("the cue sheet does not describe a CD (" + sheet.error + ")");
    ok = OpenFiles(files, &sheet.tracks);
    if (ok) open_notes = sheet.notes;
  } else {
    ok = OpenFiles({path}, nullptr);
  }
  if (!ok) return false;
  // Must be set before the volume descriptor is parsed, since ReadSector fails on a reader that is
  // not open.
  is_open = true;
  // A disc without a readable ISO 9660 volume, such as an audio disc, still mounts. The zero root
  // makes its file listings come back empty.
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
  }
  return true;
}

bool ISOReader::OpenChd(const std::string& path) {
  // The state stays local until the whole track list is accepted, so a refusal on the way never
  // leaves a half-described CHD mounted.
  auto state = std::make_unique<CHDState>();
  std::string why;
  if (chd_open(path.c_str(), kChdOpenRead, nullptr, &state->file, &why) != kChdNone)
    return Refuse(why.empty() ? "the CHD cannot be opened" : why);
  const ChdHeader* header = chd_get_header(state->file);
  if (!header) return Refuse("the CHD has no header");
  // Hunks must hold whole frames: 19,584 bytes is 8 frames of 2,448, while a remainder would put
  // frames across hunk borders.
  if (header->hunk_bytes == 0 || header->hunk_bytes % kChdFrameBytes)
    return Refuse("the CHD is not a CD image (hunk size " + std::to_string(header->hunk_bytes) + ")");
  state->hunk_bytes = header->hunk_bytes;
  state->frames_per_hunk = header->hunk_bytes / kChdFrameBytes;
  state->hunk.resize(header->hunk_bytes);

  // lba counts sectors of the disc and frame counts frames stored in the CHD. They drift apart: a
  // gap that is not stored advances lba alone, and padding advances frame alone. After a first
  // track of 301 frames the next begins at LBA 301 but at frame 304.
  uint64_t lba = 0;
  uint64_t frame = 0;
  for (int i = 0; i < kChdMaxTracks; ++i) {
    // At most 255 bytes are requested, so the last zero of the buffer remains as terminator for
    // sscanf.
    char text[256] = {};
    int number = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    // CHT2 metadata is tried first because it carries the pregap fields; the CHTR form lacks them,
    // and its pregap stays 0.
    const bool cht2 =
        chd_get_metadata(state->file, chd_tag("CHT2"), static_cast<uint32_t>(i), text, 255, nullptr, nullptr, nullptr) ==
        kChdNone;
    if (cht2) {
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
        return Refuse("the CHD's track " + std::to_string(i + 1) + " metadata cannot be read");
    } else {
      // Wipes anything the CHT2 attempt left behind, so the parse below sees CHTR text alone.
      std::memset(text, 0, sizeof text);
      const int err =
          chd_get_metadata(state->file, chd_tag("CHTR"), static_cast<uint32_t>(i), text, 255, nullptr, nullptr, nullptr);
      // Neither kind of metadata exists at this index, which marks the end of the track list.
      if (err == kChdMetadataNotFound) break;
      if (err != kChdNone) return Refuse("the CHD's metadata cannot be read");
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4)
        return Refuse("the CHD's track " + std::to_string(i + 1) + " metadata cannot be read");
    }
    // Tracks must be numbered 1, 2, 3 without a hole, matching their metadata index.
    if (number != i + 1 || frames < 1) return Refuse("the CHD's track " + std::to_string(i + 1) + " metadata is damaged");
    CHDTrackMode mode{};
    if (!chd_mode_from_text(type, &mode)) return Refuse(std::string("the CHD has a track of unknown type ") + type);
    // Form 2 sectors hold 2,324 bytes and no 2,048-byte user data to serve.
    if (mode == CHDTrackMode::MODE2_FORM2) return Refuse("the CHD has a MODE2_FORM2 track, which cannot be served");

    uint64_t stored_pregap = 0;
    uint64_t data_lba = lba;
    // A pregap type starting with V means the pregap is stored and counted in the track's frames;
    // otherwise it needs a gap span of its own. Take LBA 1000, pregap 150 and 500 frames. Stored,
    // the data covers 1000 to 1499; not stored, zeros cover 1000 to 1149 and data 1150 to 1649.
    // The track starts at 1150 in both cases.
    if (cht2 && pregap > 0) {
      if (std::toupper(static_cast<unsigned char>(pgtype[0])) == 'V') {
        // The limit keeps a pregap longer than the track from pushing the start beyond the stored
        // frames.
        stored_pregap = std::min(pregap, frames);
      } else {
        state->spans.push_back({static_cast<uint32_t>(lba), static_cast<uint32_t>(pregap), 0, mode, false});
        data_lba = lba + static_cast<uint64_t>(pregap);
      }
    }
    // Tested in 64 bits before the values are narrowed for the spans and tracks below.
    if (data_lba + static_cast<uint64_t>(frames) > std::numeric_limits<uint32_t>::max())
      return Refuse("the CHD's tracks are longer than a disc can be");
    state->spans.push_back({static_cast<uint32_t>(data_lba), static_cast<uint32_t>(frames), frame, mode, true});
    // The last value is where the pregap begins, the one before it where the track proper starts.
    tracks.push_back({number, mode == CHDTrackMode::AUDIO, static_cast<uint32_t>(data_lba + stored_pregap),
                      static_cast<uint32_t>(lba)});
    lba = data_lba + static_cast<uint64_t>(frames);
    // Every track begins on a 4-frame boundary of the CHD.
    frame = (frame + static_cast<uint64_t>(frames) + 3) / 4 * 4;
  }
  if (tracks.empty()) return Refuse("the CHD has no CD track metadata");
  state->frame_count = static_cast<uint32_t>(lba);
  bin_path = path;
  chd = std::move(state);
  return true;
}

// Opens and measures the files first, then lays them out on the disc. A null sheet_tracks means a
// bare image with no declared layout.
bool ISOReader::OpenFiles(const std::vector<std::string>& files, const std::vector<CueTrackRef>* sheet_tracks) {
  segments.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    std::string why;
    if (!psx::check_bounded_file(files[k], psx::kDiscImageFile, nullptr, &why))
      return Refuse("the image file " + files[k] + ": " + why);
    BinSegment seg;
    seg.path = files[k];
    seg.stream.open(files[k], std::ios::binary);
    if (!seg.stream.is_open()) {
      const std::string why = unreadable_reason(files[k]);
      return Refuse("the image file cannot be opened: " + files[k] + (why.empty() ? "" : " (" + why + ")"));
    }
    seg.stream.seekg(0, std::ios::end);
    const std::streamoff end = seg.stream.tellg();
    if (!seg.stream || end < 1) return Refuse("the image file is empty: " + files[k]);
    const uint64_t size = static_cast<uint64_t>(end);
    // The hint is the sector size the sheet declares for this file: 0 when none is declared, the
    // mixed marker when its tracks disagree. Tracks of 2,352 and 2,048 bytes in one file therefore
    // lead to a refusal, because a file is read with one sector size.
    uint32_t hint = 0;
    if (sheet_tracks) {
      for (const CueTrackRef& t : *sheet_tracks) {
        if (t.file_index != k || t.sector_size == 0) continue;
        if (hint == 0)
          hint = t.sector_size;
        else if (hint != t.sector_size)
          hint = kMixedSectorSizes;
      }
    }
    bool raw = false;
    if (!stored_file_is_raw(seg.stream, size, hint, &raw))
      return Refuse(hint == kMixedSectorSizes ? "the tracks of one image file declare different sector sizes"
                                              : "2,336-byte Mode 2 sectors cannot be mounted");
    seg.raw = raw;
    // Rounds down, so trailing bytes short of a full sector are not served: 5,000 bytes at 2,048
    // each make 2 sectors.
    seg.sector_count = static_cast<uint32_t>(
        std::min<uint64_t>(size / (raw ? kRawBytes : kUserBytes), std::numeric_limits<uint32_t>::max()));
    // Mounted, it would be a disc with nothing on it.
    if (seg.sector_count == 0)
      return Refuse("the image file " + files[k] + " is " + std::to_string(size) + " bytes, less than one " +
                    std::to_string(raw ? kRawBytes : kUserBytes) + "-byte sector");
    segments.push_back(std::move(seg));
  }

  // Lay the files out one after another; each track's data is mapped when the
  // next track of its file (or the end of the file, or its POSTGAP) is reached.
  uint64_t lba = 0;
  const uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Appends a run at the current end of the disc and moves that end. Segment -1 marks sectors that
  // no file holds.
  auto add_span = [&](uint64_t count, int32_t segment, uint32_t file_sector) {
    spans.push_back({static_cast<uint32_t>(lba), static_cast<uint32_t>(count), segment, file_sector});
    lba += count;
  };
  for (size_t k = 0; k < segments.size(); ++k) {
    segments[k].start_lba = static_cast<uint32_t>(lba);
    const uint32_t n = segments[k].sector_count;
    // c is the first sector of this file not yet mapped, and it never exceeds n. With 1,000
    // sectors and a second track with INDEX 00 at 450 and INDEX 01 at 600, sectors 0 to 449 are
    // mapped when track 2 is reached, and 450 to 999 after the loop.
    uint32_t c = 0;
    std::vector<const CueTrackRef*> own;
    if (sheet_tracks)
      for (const CueTrackRef& t : *sheet_tracks)
        if (t.file_index == k) own.push_back(&t);
    for (size_t j = 0; j < own.size(); ++j) {
      const CueTrackRef& t = *own[j];
      // INDEX 00 is where a stored pregap begins; without one the track's stretch of the file
      // begins at INDEX 01.
      const uint32_t first = t.has_index00 ? t.index00 : t.index01;
      if (first >= c) {
        const uint32_t e = std::min(first, n);
        if (e > c) add_span(e - c, static_cast<int32_t>(k), c);
        c = std::max(c, e);
      } else {
        // The index lies before what is already mapped, so c does not go back and no sector is
        // mapped twice.
        c = std::min(c, n);
      }
      // A track that would start at or past the end of its file: the file is
      // shorter than the sheet says (cut off while copying, or the wrong
      // file). Mounted, it would read as an empty track the disc never had.
      if (t.index01 >= n)
        return Refuse("the image file " + files[k] + " is shorter than its cue sheet says: track " +
                      std::to_string(t.number) + " starts at sector " + std::to_string(t.index01) +
                      " of it, but it holds " + std::to_string(n) + " sectors");
      // Taken before the PREGAP zeros are added, so those sectors count as this track's pregap.
      const uint64_t pregap_lba = lba;
      if (t.pregap) add_span(t.pregap, -1, 0);
      // Skips a pregap stored in the file but not mapped yet. In the example above lba and c are
      // both 450, so the start is 450 + (600 - 450) = 600.
      const uint64_t start = t.index01 > c ? lba + (t.index01 - c) : lba;
      if (start > kMax || lba > kMax) return Refuse("the cue sheet lays out more sectors than a disc can hold");
      tracks.push_back({t.number, t.audio, static_cast<uint32_t>(start), static_cast<uint32_t>(pregap_lba)});
      // The gap comes after the track's own data, so that data has to be mapped now instead of
      // when the next track is reached.
      if (t.postgap) {
        uint32_t end = n;
        if (j + 1 < own.size()) {
          const CueTrackRef& next = *own[j + 1];
          // std::clamp needs its lower bound not to exceed the upper one, which holds because c
          // stays within n.
          end = std::clamp(next.has_index00 ? next.index00 : next.index01, c, n);
        }
        if (end > c) {
          add_span(end - c, static_cast<int32_t>(k), c);
          c = end;
        }
        add_span(t.postgap, -1, 0);
      }
      if (lba > kMax) return Refuse("the cue sheet lays out more sectors than a disc can hold");
    }
    // Maps what is left: the last track's data, or the whole file when no track refers to it.
    if (c < n) add_span(n - c, static_cast<int32_t>(k), c);
    if (lba > kMax) return Refuse("the cue sheet lays out more sectors than a disc can hold");
  }
  sector_count = static_cast<uint32_t>(lba);
  // A bare image, or a sheet without tracks, counts as one data track from LBA 0.
  if (tracks.empty()) tracks.push_back({1, false, 0, 0});
  // There is at least one segment here, because Open refuses a sheet that names no file.
  bin_path = segments.front().path;
  return true;
}

// Decides between 2,352-byte and 2,048-byte sectors; false means the layout cannot be mounted. A
// declared size wins over the contents. Raw audio carries no sync pattern, so a file of it is
// recognised as raw by its hint. The read position moves, so callers must seek before reading.
bool stored_file_is_raw(std::istream& stream, uint64_t file_size, uint32_t hint, bool* raw) {
  if (!raw) return false;
  if (hint == 2336 || hint == kMixedSectorSizes) return false;
  stream.clear();
  if (hint == 0) {
    uint8_t head[12] = {};
    stream.seekg(0, std::ios::beg);
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    if (stream.gcount() == static_cast<std::streamsize>(sizeof head))
      *raw = std::memcmp(head, kCdSyncPattern, sizeof head) == 0;
    else
      *raw = file_size % kRawBytes == 0;
  } else {
    *raw = hint == kRawBytes;
  }
  // A short read leaves the end-of-file and fail flags set, which would make the caller's next
  // read fail.
  stream.clear();
  return true;
}

// A CHD keeps its total in its own state, while mounted files use sector_count.
uint32_t ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  return chd ? chd->frame_count : sector_count;
}

// Searches by number because a cue sheet sets its own track numbers. The 0 for an unknown track
// looks the same as a track that starts at LBA 0.
uint32_t ISOReader::TrackStartLBA(int n) const {
  for (const CDTrack& t : tracks)
    if (t.number == n) return t.start_lba;
  return 0;
}

uint32_t ISOReader::TrackPregapLBA(int n) const {
  for (const CDTrack& t : tracks)
    if (t.number == n) return t.pregap_lba;
  return 0;
}

bool ISOReader::TrackIsAudio(int n) const {
  for (const CDTrack& t : tracks)
    if (t.number == n) return t.audio;
  return false;
}

const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const { return span_for(spans, lba); }

// Writes 2,352 bytes to frame, which must have room for them. For cooked tracks these are the
// frame's bytes as stored, with no sync or header added.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* frame, CHDTrackMode* mode_out) {
  if (!frame) return false;
  const CHDSpan* span = span_for(state.spans, lba);
  if (!span) return false;
  if (mode_out) *mode_out = span->mode;
  // A gap that is not stored reads as zeros without touching the file.
  if (!span->has_data) {
    std::memset(frame, 0, kRawBytes);
    return true;
  }
  if (state.frames_per_hunk == 0) return false;
  // With 8 frames per hunk, a span at LBA 301 stored from frame 304 puts LBA 310 at frame 313,
  // which is frame 1 of hunk 39.
  const uint64_t number = span->frame_offset + (lba - span->start_lba);
  const uint64_t hunk = number / state.frames_per_hunk;
  const uint64_t f = number % state.frames_per_hunk;
  // The cached hunk number is a signed 32-bit value with -1 for none, so larger numbers cannot be
  // represented.
  if (hunk > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  if (f * kChdFrameBytes + kRawBytes > state.hunk.size()) return false;
  if (static_cast<int32_t>(hunk) != state.cached_hunk) {
    if (chd_read(state.file, static_cast<uint32_t>(hunk), state.hunk.data()) != kChdNone) {
      // The failed read may have overwritten part of the buffer, so the hunk held before must not
      // be served from it again.
      state.cached_hunk = -1;
      return false;
    }
    state.cached_hunk = static_cast<int32_t>(hunk);
  }
  // The audio byte swap below works on this copy. Swapping inside the cached hunk would reverse
  // the bytes back on the next read of the same sector.
  std::memcpy(frame, state.hunk.data() + f * kChdFrameBytes, kRawBytes);
  // The CHD keeps CD audio samples big-endian; a BIN file holds them
  // little-endian, and so does every reader of this class.
  if (span->mode == CHDTrackMode::AUDIO)
    for (uint32_t i = 0; i < kRawBytes; i += 2) std::swap(frame[i], frame[i + 1]);
  return true;
}

// Delivers the 2,048 user bytes of a sector, so the buffer must hold that many. False means the
// LBA lies outside the disc or the read failed.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  if (chd) {
    uint8_t frame[kRawBytes];
    CHDTrackMode mode{};
    if (!read_chd_raw(*chd, lba, frame, &mode)) return false;
    std::memcpy(buffer, frame + chd_user_offset(mode), kUserBytes);
    return true;
  }
  const BinSpan* span = SpanForLBA(lba);
  if (!span) return false;
  // Must come before the segment lookup, since a gap's -1 is no valid index.
  if (span->segment < 0) {
    std::memset(buffer, 0, kUserBytes);
    return true;
  }
  BinSegment& seg = segments[static_cast<size_t>(span->segment)];
  // Flags left from an earlier read would make the seek fail.
  seg.stream.clear();
  // For a span at LBA 600 that begins at file sector 450, LBA 610 is file sector 460.
  const uint64_t sector = uint64_t{lba - span->start_lba} + span->file_sector;
  seg.stream.seekg(static_cast<std::streamoff>(seg.raw ? sector * kRawBytes : sector * kUserBytes));
  if (seg.stream.fail()) {
    seg.stream.clear();
    return false;
  }
  bool ok = false;
  if (seg.raw) {
    // User data follows the subheader of Mode 2 sectors (byte 24) but the
    // header of Mode 1 sectors (byte 16); the sector's own sync and mode byte
    // say which (audio and everything else keep byte 24).
    uint8_t raw[kRawBytes];
    seg.stream.read(reinterpret_cast<char*>(raw), kRawBytes);
    // The caller's buffer is filled only once a whole raw sector has arrived.
    ok = seg.stream.gcount() == static_cast<std::streamsize>(kRawBytes);
    const bool mode1 = raw[15] == 1 && std::memcmp(raw, kCdSyncPattern, sizeof kCdSyncPattern) == 0;
    if (ok) std::memcpy(buffer, raw + (mode1 ? 16 : 24), kUserBytes);
  } else {
    // Here the data goes straight into the caller's buffer, so after a failure it may hold part of
    // a sector.
    seg.stream.read(reinterpret_cast<char*>(buffer), kUserBytes);
    ok = seg.stream.gcount() == static_cast<std::streamsize>(kUserBytes);
  }
  seg.stream.clear();
  return ok;
}

// Delivers all 2,352 bytes of a sector, so the buffer must be larger than for ReadSector. Images
// stored with 2,048-byte sectors fail here, since the remaining bytes are not rebuilt.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  if (chd) {
    // Cooked tracks have no sync, header or parity to give.
    const CHDSpan* span = span_for(chd->spans, lba);
    if (!span || !chd_mode_is_raw(span->mode)) return false;
    return read_chd_raw(*chd, lba, buffer);
  }
  const BinSpan* span = SpanForLBA(lba);
  if (!span) return false;
  if (span->segment < 0) {
    std::memset(buffer, 0, kRawBytes);
    return true;
  }
  BinSegment& seg = segments[static_cast<size_t>(span->segment)];
  if (!seg.raw) return false;
  seg.stream.clear();
  const uint64_t sector = uint64_t{lba - span->start_lba} + span->file_sector;
  seg.stream.seekg(static_cast<std::streamoff>(sector * kRawBytes));
  if (seg.stream.fail()) {
    seg.stream.clear();
    return false;
  }
  seg.stream.read(reinterpret_cast<char*>(buffer), kRawBytes);
  const bool ok = seg.stream.gcount() == static_cast<std::streamsize>(kRawBytes);
  seg.stream.clear();
  return ok;
}

// ---- ISO 9660 ----

uint32_t ISOReader::Read733(const uint8_t* p) {
  // ISO 9660 stores these numbers little-endian and then again big-endian; the first copy is
  // enough. Joining single bytes works at any alignment and on any host byte order.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool ISOReader::ParseVolumeDescriptor() {
  uint8_t s[kUserBytes];
  // The primary volume descriptor lies in sector 16, with type 1 and the identifier CD001.
  if (!ReadSector(16, s)) return false;
  if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
  volume_id.clear();
  // Drops spaces inside the 32-byte name as well as the padding, so "MY DISC" becomes "MYDISC".
  for (int i = 40; i < 72; ++i)
    if (s[i] != 0x00 && s[i] != 0x20) volume_id += static_cast<char>(s[i]);
  // The root directory's record begins at byte 156; its location is 2 bytes in and its size 10
  // bytes in.
  root_lba = Read733(s + 158);
  root_size = Read733(s + 166);
  return true;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) const {
  const uint32_t length = record[0];
  // The fixed part of a record takes 33 bytes and the identifier follows it.
  if (length <= 32) return false;
  entry.lba = Read733(record + 2);
  entry.size = Read733(record + 10);
  entry.is_directory = (record[25] & 2) != 0;
  const uint32_t id_length = record[32];
  if (id_length == 0) return false;
  // The identifier must lie inside its record.
  if (33 + id_length > length) return false;
  const char* id = reinterpret_cast<const char*>(record + 33);
  // A one-byte identifier of 0 stands for the directory itself and 1 for its parent.
  if (id_length == 1 && id[0] == 0) {
    entry.name = ".";
  } else if (id_length == 1 && id[0] == 1) {
    entry.name = "..";
  } else {
    // Cuts off the version suffix, so "SYSTEM.CNF;1" is listed as "SYSTEM.CNF".
    const void* semi = std::memchr(id, ';', id_length);
    entry.name.assign(id, semi ? static_cast<size_t>(static_cast<const char*>(semi) - id) : id_length);
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> out;
  if (!is_open || lba == 0 || size == 0) return out;
  // The size comes from the disc, so it is limited before memory is allocated for it.
  if (size > kIsoMaxDirectoryBytes) return out;
  const uint32_t n = (size + kUserBytes - 1) / kUserBytes;
  // The last sector, lba + n - 1, must fit in 32 bits or the additions in the read loop would
  // wrap.
  if (uint64_t{lba} + n > uint64_t{std::numeric_limits<uint32_t>::max()} + 1) return out;
  std::vector<uint8_t> buf(size_t{n} * kUserBytes, 0);
  // One unreadable sector gives an empty list instead of a partial one.
  for (uint32_t i = 0; i < n; ++i)
    if (!ReadSector(lba + i, buf.data() + size_t{i} * kUserBytes)) return {};
  size_t p = 0;
  do {
    const uint32_t l = buf[p];
    // Records do not cross sector borders, so a zero length means padding up to the next sector:
    // from 2,000 the scan moves to 2,048. A zero at the very start of a sector ends the listing.
    if (l == 0) {
      if (p % kUserBytes == 0) break;
      p = (p / kUserBytes + 1) * kUserBytes;
    } else {
      // A record that would run beyond the buffer ends the scan before it is parsed.
      if (p + l > buf.size()) break;
      if (l > 32) {
        ISOFileEntry e;
        if (ParseDirectoryRecord(buf.data() + p, e) && e.name != "." && e.name != "..") out.push_back(std::move(e));
      }
      p += l;
    }
  } while (p < size);
  return out;
}

// Looks one level below the root, ignoring case; an empty name lists the root and an unknown one
// gives an empty list.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
  if (!is_open) return {};
  if (dir.empty()) return ListFilesByLBA(root_lba, root_size);
  const std::string want = upper_ascii(dir);
  // A folder recorded with size 0 is read as one sector, because a zero size would list nothing.
  for (const ISOFileEntry& e : ListFilesByLBA(root_lba, root_size))
    if (e.is_directory && upper_ascii(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kUserBytes);
  return {};
}

// Splits the path once, at the first slash or, failing that, the first backslash, so "A/B.DAT" is
// looked up as B.DAT in folder A. Listed names carry no version, so the path must omit ";1". The
// entry is unchanged when nothing matches.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
  if (!is_open) return false;
  size_t s = path.find('/');
  if (s == std::string::npos) s = path.find('\\');
  const std::vector<ISOFileEntry> list = ListFiles(s == std::string::npos ? std::string() : path.substr(0, s));
  const std::string want = upper_ascii(s == std::string::npos ? path : path.substr(s + 1));
  for (const ISOFileEntry& e : list)
    if (upper_ascii(e.name) == want) {
      entry = e;
      return true;
    }
  return false;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes) {
  if (!buffer) return 0;
  ISOFileEntry e;
  if (!FindFile(path, e)) return 0;
  const uint64_t len = std::min<uint64_t>(max_bytes, e.size);
  // A file of 3,000 bytes with room for more takes 2 sectors: 2,048 bytes from the first and 952
  // from the second.
  const uint64_t n = (len + kUserBytes - 1) / kUserBytes;
  uint64_t delivered = 0;
  // Sectors pass through this local buffer because the last one may be larger than the space left
  // in the caller's.
  uint8_t sector[kUserBytes];
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t lba = uint64_t{e.lba} + i;
    // A failed read ends the copy, and the return value counts the bytes delivered so far. Callers
    // must compare it with the expected size.
    if (lba > std::numeric_limits<uint32_t>::max() || !ReadSector(static_cast<uint32_t>(lba), sector)) break;
    const uint64_t k = std::min<uint64_t>(kUserBytes, len - delivered);
    std::memcpy(buffer + delivered, sector, static_cast<size_t>(k));
    delivered += k;
  }
  return delivered;
}

// The result is 0 both for an empty file and for one that is not found.
uint32_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, e) ? e.size : 0;
}

// Applies the layout test of OpenFiles to the first file without mounting it or changing the
// reader's state.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
  if (!raw) return false;
  std::string image = path;
  uint32_t hint = 0;
  if (KestralonV4::path_has_extension_ci(path, ".cue")) {
    const CueSheet sheet = KestralonV4::parse_cue_sheet(path);
    if (!sheet.loaded || sheet.files.empty()) return false;
    image = sheet.files.front().path.string();
    for (const CueTrackRef& t : sheet.tracks) {
      if (t.file_index != 0 || t.sector_size == 0) continue;
      if (hint == 0)
        hint = t.sector_size;
      else if (hint != t.sector_size)
        hint = kMixedSectorSizes;
    }
  }
  if (!psx::check_bounded_file(image, psx::kDiscImageFile, nullptr, nullptr)) return false;
  std::ifstream in(image, std::ios::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (!in || end <= 0) return false;
  return stored_file_is_raw(in, static_cast<uint64_t>(end), hint, raw);
}

// ---- Subchannel Q ----

uint16_t subq_crc16(const uint8_t* data, size_t n) {
  // A CRC-16 with polynomial 0x1021, highest bit first, starting from 0 and inverted at the end as
  // subchannel Q requires.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

void ISOReader::BuildSubChannelQ(uint32_t lba, uint8_t* q) const {
  int32_t number = 1;
  for (const CDTrack& t : tracks) {
    // Picks the last track whose pregap has begun, which relies on the list being in disc order.
    // An LBA before the first track keeps number 1.
    if (t.pregap_lba > lba) break;
    number = t.number;
  }
  const CDTrack* track = nullptr;
  for (const CDTrack& t : tracks)
    if (t.number == number) {
      track = &t;
      break;
    }
  // The high four bits tell data (4) from audio (0), and the low four say that the Q data holds a
  // position (1).
  uint8_t control = 0x41;
  uint8_t index = 1;
  uint32_t relative = lba;
  if (track) {
    control = track->audio ? 0x01 : 0x41;
    if (lba >= track->start_lba) {
      relative = lba - track->start_lba;
    } else {
      // In the pregap the relative time counts down to the track's start: at LBA 450 with a start
      // of 600 it is 150 sectors, or 00:02:00.
      index = 0;
      relative = track->start_lba - lba;
    }
  }
  q[0] = control;
  q[1] = bcd(static_cast<uint32_t>(number));
  q[2] = index;
  put_msf(relative, q + 3);
  q[6] = 0;
  // Absolute time runs 150 sectors ahead of the LBA, so LBA 0 is 00:02:00. The 64-bit sum cannot
  // wrap.
  put_msf(uint64_t{lba} + 150, q + 7);
  // The checksum covers the ten bytes above, so it has to be computed last; it is stored high byte
  // first.
  const uint16_t crc = subq_crc16(q, 10);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// Succeeds for any LBA on an open reader, even beyond the last sector, because Q is calculated and
// not read.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
  if (!q || !valid || !is_open) return false;
  BuildSubChannelQ(lba, q);
  *valid = true;
  return true;
}

// Gives the same calculated Q as ReadSubChannelQ, so a change to BuildSubChannelQ affects both.
bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
  if (!q || !valid || !is_open) return false;
  BuildSubChannelQ(lba, q);
  *valid = true;
  return true;
}

}  // namespace PS1
