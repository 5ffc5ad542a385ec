#pragma once
// The disc image reader: mounts one PlayStation disc image (a cue sheet with
// BINARY files, a CHD, or a single file of raw 2,352-byte or cooked 2,048-byte
// sectors) and serves it as a flat array of sectors addressed by LBA (LBA 0 is
// the first sector of track 1, absolute time 00:02:00). It also reads the
// ISO 9660 volume on the disc and synthesises subchannel Q.
//
// The reader prints nothing and throws nothing for bad images: every failure
// is a false or zero result, and callers word the messages. An instance is
// used by one thread at a time (every read moves a stream position or the
// hunk cache).

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/cue_sheet.h"

struct ChdFile;

namespace PS1 {

struct CDTrack {
  int32_t number = 0;
  bool audio = false;
  uint32_t start_lba = 0;   // index 01: where the track's own data begins
  uint32_t pregap_lba = 0;  // where its pregap begins; start_lba when none
};

// One image file of a cue sheet or single-file image.
struct BinSegment {
  std::string path;
  std::ifstream stream;
  uint32_t start_lba = 0;
  uint32_t sector_count = 0;  // file size / sector size, remainder dropped
  bool raw = false;           // 2,352-byte sectors (else 2,048)
};

// A run of consecutive LBAs in one file, or a sheet-only gap (segment -1)
// that reads as zeros.
struct BinSpan {
  uint32_t start_lba = 0;
  uint32_t count = 0;
  int32_t segment = -1;
  uint32_t file_sector = 0;
};

// The TYPE of a CHD track. MODE1_RAW, MODE2_RAW and AUDIO frames hold whole
// 2,352-byte sectors; the cooked types hold what the track stored from the
// start of the frame: MODE1 and MODE2_FORM1 the 2,048 user bytes, MODE2 and
// MODE2_FORM_MIX 2,336 bytes (subheader first). MODE2_FORM2 is refused.
enum class CHDTrackMode : int {
  MODE1 = 0,
  MODE1_RAW = 1,
  MODE2 = 2,
  MODE2_FORM1 = 3,
  MODE2_FORM2 = 4,
  MODE2_FORM_MIX = 5,
  MODE2_RAW = 6,
  AUDIO = 7,
};

struct CHDSpan {
  uint32_t start_lba = 0;
  uint32_t count = 0;
  uint64_t frame_offset = 0;  // CHD frame holding start_lba
  CHDTrackMode mode = CHDTrackMode::MODE1;
  bool has_data = false;      // false: a pregap the CHD does not store (zeros)
};

struct CHDState {
  ChdFile* file = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  int32_t cached_hunk = -1;
  uint32_t frame_count = 0;
  std::vector<uint8_t> hunk;
  std::vector<CHDSpan> spans;

  CHDState() = default;
  CHDState(const CHDState&) = delete;
  CHDState& operator=(const CHDState&) = delete;
  ~CHDState();
};

// One ISO 9660 directory entry; the name is cut before its ';' version.
struct ISOFileEntry {
  std::string name;
  uint32_t lba = 0;
  uint32_t size = 0;
  bool is_directory = false;
};

// Directory extents larger than this are not read (a disc's directories are
// a few sectors).
inline constexpr uint32_t kIsoMaxDirectoryBytes = 4u << 20;

class ISOReader {
 public:
  ISOReader() = default;
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  // Closes whatever is mounted, then mounts the image at `path`. A cue sheet
  // is read with `trust` (foreign sheets may not name files outside their
  // folder).
  bool Open(const std::string& path, KestralonV4::CueSheetTrust trust = KestralonV4::CueSheetTrust::local);
  void Close();
  bool IsOpen() const { return is_open; }
  // Why the last Open failed, in a few words for logs and tools (empty after
  // a success).
  const std::string& OpenError() const { return open_error; }
  // What the last successful Open skipped in a cue sheet ("line N: unknown
  // command "X" skipped"), for the caller to show.
  const std::vector<std::string>& OpenNotes() const { return open_notes; }

  // The 2,048 user-data bytes of a sector.
  bool ReadSector(uint32_t lba, uint8_t* buffer);
  // The whole 2,352-byte sector; fails on images that keep cooked sectors.
  bool ReadRawSector(uint32_t lba, uint8_t* buffer);

  uint32_t GetSectorCount() const;
  int TrackCount() const { return static_cast<int>(tracks.size()); }
  uint32_t TrackStartLBA(int n) const;
  uint32_t TrackPregapLBA(int n) const;
  bool TrackIsAudio(int n) const;
  std::string GetVolumeID() const { return volume_id; }
  std::string GetBinPath() const { return bin_path; }
  std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba, root_size}; }
  const BinSpan* SpanForLBA(uint32_t lba) const;

  // ---- ISO 9660 ----
  bool ParseVolumeDescriptor();
  static uint32_t Read733(const uint8_t* p);
  // Decodes the directory record at `record`, whose first byte is its length
  // and whose bytes up to that length are readable.
  bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) const;
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& dir);
  bool FindFile(const std::string& path, ISOFileEntry& entry);
  uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes);
  uint32_t GetFileSize(const std::string& path);
  static bool FirstFileIsRaw(const std::string& path, bool* raw);

  // ---- Subchannel Q ----
  // The 12-byte position record of the LBA from the track table.
  bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid);
  // The same record; the entry the reference-drive paths use.
  bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* valid);

 private:
  bool OpenChd(const std::string& path);
  bool OpenFiles(const std::vector<std::string>& files, const std::vector<KestralonV4::CueTrackRef>* sheet_tracks);
  bool Refuse(const std::string& why);
  void BuildSubChannelQ(uint32_t lba, uint8_t* q) const;

  bool is_open = false;
  std::string volume_id;
  std::string bin_path;
  uint32_t root_lba = 0;
  uint32_t root_size = 0;
  std::vector<CDTrack> tracks;
  std::vector<BinSegment> segments;
  std::vector<BinSpan> spans;
  uint32_t sector_count = 0;
  std::unique_ptr<CHDState> chd;
  std::string open_error;
  std::vector<std::string> open_notes;
};

// The sector of `lba` from a mounted CHD as 2,352 bytes (audio delivered
// little-endian, as a BIN file holds it); `mode_out` receives the track's
// mode. False outside the tracks or on a read error (the cache is emptied).
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* frame, CHDTrackMode* mode_out = nullptr);

// The sector-size hint that says the tracks of a file disagree.
inline constexpr uint32_t kMixedSectorSizes = 0xFFFFFFFFu;
// How an image file stores its sectors. Hint 2336 or kMixedSectorSizes
// refuses the file; hint 0 probes the first 12 bytes for the sync pattern (a
// shorter file is raw when its size is a multiple of 2,352); any other hint is
// raw exactly when it is 2,352.
bool stored_file_is_raw(std::istream& stream, uint64_t file_size, uint32_t hint, bool* raw);

// CRC-16 of subchannel Q: polynomial 0x1021, initial 0, most significant bit
// first, the result inverted.
uint16_t subq_crc16(const uint8_t* data, size_t n);

}  // namespace PS1
