/*
 * Turns one compressed CD hunk back into 2,448-byte frames. A hunk packs its sectors in one stream
 * and its subcode in a second; decompress() unpacks each into its own scratch buffer, checks that
 * both came out at full length, and only then interleaves them into the caller's hunk and restores
 * sync and parity where flagged. The decoders and scratch buffers live in State and are reused
 * from hunk to hunk, so one object can serve only one call at a time.
 */
#include "disc/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/cd_ecc.h"
#include "disc/chd.h"

namespace PS1 {

namespace {

// A frame is its sector followed by its subcode: 2352 + 96 = 2448.
constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;

constexpr uint32_t kCdlz = chd_tag("cdlz");
constexpr uint32_t kCdzl = chd_tag("cdzl");
constexpr uint32_t kCdfl = chd_tag("cdfl");
constexpr uint32_t kCdzs = chd_tag("cdzs");

// The STREAMINFO block a FLAC decoder needs before the frames: CD codec
// hunks hold bare frames of 16-bit stereo at 44.1 kHz, whose headers refer to
// the stream's sample size and rate.
constexpr uint8_t kFlacHeader[] = {
    'f', 'L', 'a', 'C',
    0x80, 0x00, 0x00, 0x22,        // last metadata block, STREAMINFO, 34 bytes
    0x00, 0x10, 0xFF, 0xFF,        // block sizes 16 .. 65535
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // frame sizes unknown
    0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00,  // 44100 Hz, 2 channels, 16 bits, length unknown
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no MD5
};
// 4 marker bytes + 4 of block header + 34 of STREAMINFO = 42. The FLAC positions below are offset
// by this size.
static_assert(sizeof kFlacHeader == 42);

}  // namespace

struct ChdCdCodecs::State {
  z_stream zs{};
  bool zs_ready = false;
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_DCtx* zstd = nullptr;
  FLAC__StreamDecoder* flac = nullptr;
  bool flac_ready = false;
  std::vector<uint8_t> sectors;
  std::vector<uint8_t> subcode;

  // The FLAC decoder's view of one hunk.
  const uint8_t* flac_src = nullptr;
  uint64_t flac_len = 0;   // header + data
  // Counts from the start of kFlacHeader, not of flac_src: position 42 is flac_src[0].
  uint64_t flac_pos = 0;
  uint8_t* flac_out = nullptr;
  // Four bytes each, so a 2,352-byte sector holds 588.
  uint64_t flac_out_samples = 0;  // stereo samples wanted
  uint64_t flac_done = 0;
  bool flac_error = false;

  // zlib needs the flag because inflateEnd belongs only to an initialised stream; LZMA_STREAM_INIT
  // makes lzma_end valid even if no LZMA hunk ever came.
  ~State() {
    if (zs_ready) inflateEnd(&zs);
    lzma_end(&xz);
    if (zstd) ZSTD_freeDCtx(zstd);
    if (flac) FLAC__stream_decoder_delete(flac);
  }

  bool inflate_raw(const uint8_t* src, uint32_t len, uint8_t* dest, uint32_t want) {
    if (!zs_ready) {
      // Negative window bits select raw deflate: no zlib header and no Adler-32 trailer is
      // expected.
      if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
      zs_ready = true;
    } else if (inflateReset(&zs) != Z_OK) {
      return false;
    }
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = len;
    zs.next_out = dest;
    zs.avail_out = want;
    const int r = inflate(&zs, Z_FINISH);
    // Z_OK and Z_BUF_ERROR pass here because inflate can fill the output before it has consumed
    // the end-of-block code. Truncated input can give Z_BUF_ERROR too; the total_out comparison
    // below is what rejects it.
    if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
    return zs.total_out == want;
  }

  // Raw LZMA1 without an end marker, with the encoder's default literal and
  // position settings (lc 3, lp 0, pb 2); the output size ends the stream.
  bool lzma_raw(const uint8_t* src, uint32_t len, uint8_t* dest, uint32_t want, uint32_t hunk_bytes) {
    lzma_options_lzma opt{};
    // The sectors are shorter than the hunk, so a dictionary of hunk_bytes reaches back over all
    // the output. A one-frame hunk (2,448) is raised to liblzma's minimum of 4,096.
    opt.dict_size = std::max<uint32_t>(hunk_bytes, LZMA_DICT_SIZE_MIN);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&xz, filters) != LZMA_OK) return false;
    xz.next_in = src;
    xz.avail_in = len;
    xz.next_out = dest;
    xz.avail_out = want;
    while (xz.avail_out > 0) {
      const size_t before_in = xz.avail_in;
      const size_t before_out = xz.avail_out;
      const lzma_ret r = lzma_code(&xz, LZMA_RUN);
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) return false;
      // Neither side moved: the input ran out before the output was full. Leaving here keeps
      // truncated data from going round the loop again.
      if (xz.avail_in == before_in && xz.avail_out == before_out) return false;
    }
    return xz.avail_out == 0;
  }

  bool zstd_frame(const uint8_t* src, uint32_t len, uint8_t* dest, uint32_t want) {
    if (!zstd && !(zstd = ZSTD_createDCtx())) return false;
    const size_t r = ZSTD_decompressDCtx(zstd, dest, want, src, len);
    return !ZSTD_isError(r) && r == want;
  }

  static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client) {
    State* s = static_cast<State*>(client);
    // End of stream is reported only when nothing is left to hand over; a final short read still
    // returns CONTINUE with its bytes.
    if (s->flac_pos >= s->flac_len || *bytes == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = 0;
    // One request may span the header and the data: with 100 bytes asked at position 0, the first
    // pass copies 42 header bytes and the second 58 from flac_src.
    while (n < *bytes && s->flac_pos < s->flac_len) {
      if (s->flac_pos < sizeof kFlacHeader) {
        const size_t k = std::min<uint64_t>(*bytes - n, sizeof kFlacHeader - s->flac_pos);
        std::memcpy(buffer + n, kFlacHeader + s->flac_pos, k);
        n += k;
        s->flac_pos += k;
      } else {
        const size_t k = std::min<uint64_t>(*bytes - n, s->flac_len - s->flac_pos);
        std::memcpy(buffer + n, s->flac_src + (s->flac_pos - sizeof kFlacHeader), k);
        n += k;
        s->flac_pos += k;
      }
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  // libFLAC needs this callback to answer get_decode_position, which subtracts the bytes it has
  // buffered but not yet decoded.
  static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<State*>(client)->flac_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  // Samples arrive as numbers; the hunk holds them big-endian, as CD audio
  // frames are kept in the image.
  static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
    State* s = static_cast<State*>(client);
    const uint32_t n = frame->header.blocksize;
    // The size test comes before any byte is written, so a block that would run past the wanted
    // samples fails the hunk instead of being cut short.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        s->flac_done + n > s->flac_out_samples) {
      s->flac_error = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = s->flac_out + s->flac_done * 4;
    for (uint32_t i = 0; i < n; ++i) {
      // The cast keeps the low 16 bits in two's complement: -2 becomes 0xFFFE and is stored as FF
      // FE.
      const uint16_t l = static_cast<uint16_t>(buffer[0][i]);
      const uint16_t r = static_cast<uint16_t>(buffer[1][i]);
      out[0] = static_cast<uint8_t>(l >> 8);
      out[1] = static_cast<uint8_t>(l);
      out[2] = static_cast<uint8_t>(r >> 8);
      out[3] = static_cast<uint8_t>(r);
      out += 4;
    }
    s->flac_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // libFLAC may resynchronise and carry on after an error; the flag makes flac_frames give up on
  // the hunk instead.
  static void flac_fail(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<State*>(client)->flac_error = true;
  }

  // Decodes `want` bytes of samples from the FLAC frames at src; *used gets
  // the bytes of src the frames took.
  bool flac_frames(const uint8_t* src, uint32_t len, uint8_t* dest, uint32_t want, uint32_t* used) {
    if (!flac) {
      if (!(flac = FLAC__stream_decoder_new())) return false;
      FLAC__stream_decoder_set_md5_checking(flac, false);
      if (FLAC__stream_decoder_init_stream(flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                           nullptr, flac_fail, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
      flac_ready = true;
    }
    // False when an earlier init failed: the decoder object then exists but is not set up, and
    // every later FLAC hunk is refused here.
    if (!flac_ready) return false;
    flac_src = src;
    flac_len = sizeof kFlacHeader + uint64_t{len};
    flac_pos = 0;
    flac_out = dest;
    flac_out_samples = want / 4;
    flac_done = 0;
    flac_error = false;
    // The reset sends the decoder back to looking for metadata, which is why flac_pos restarts at
    // 0 and the header is fed again for each hunk.
    if (!FLAC__stream_decoder_reset(flac)) return false;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(flac) || flac_error) return false;
    // Stops at the exact sample count, since the bytes after the last frame are deflated subcode,
    // not FLAC.
    while (flac_done < flac_out_samples) {
      if (!FLAC__stream_decoder_process_single(flac) || flac_error) return false;
      const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(flac);
      if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    if (flac_done != flac_out_samples || want % 4) return false;
    // flac_pos cannot serve as the end of the frames: the decoder reads ahead, often into the
    // subcode. The decode position less the 42 header bytes is what the frames really took.
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(flac, &position)) return false;
    if (position < sizeof kFlacHeader || position - sizeof kFlacHeader > len) return false;
    *used = static_cast<uint32_t>(position - sizeof kFlacHeader);
    return true;
  }
};

// Constructor and destructor are defined here because unique_ptr needs the complete State, which
// the header only declares.
ChdCdCodecs::ChdCdCodecs() : s_(std::make_unique<State>()) {}
ChdCdCodecs::~ChdCdCodecs() = default;

bool ChdCdCodecs::known(uint32_t tag) { return tag == kCdlz || tag == kCdzl || tag == kCdfl || tag == kCdzs; }

int ChdCdCodecs::decompress(uint32_t tag, const uint8_t* src, uint32_t src_len, uint8_t* dest, uint32_t hunk_bytes,
                            uint64_t* ecc_restored) {
  if (!known(tag)) return kChdCodecError;
  // Guarantees at least one whole frame, on which the buffer sizes and bitmap length below rest.
  if (hunk_bytes == 0 || hunk_bytes % kFrameBytes) return kChdCodecError;
  const uint32_t frames = hunk_bytes / kFrameBytes;
  State& s = *s_;
  s.sectors.resize(size_t{frames} * kSectorBytes);
  s.subcode.resize(size_t{frames} * kSubcodeBytes);

  const uint8_t* ecc_bitmap = nullptr;
  if (tag == kCdfl) {
    // Bare FLAC frames of every sector, then the deflated subcode.
    uint32_t used = 0;
    if (!s.flac_frames(src, src_len, s.sectors.data(), static_cast<uint32_t>(s.sectors.size()), &used))
      return kChdDecompressionError;
    // flac_frames has checked used <= src_len, so the subtraction cannot wrap.
    if (!s.inflate_raw(src + used, src_len - used, s.subcode.data(), static_cast<uint32_t>(s.subcode.size())))
      return kChdDecompressionError;
  } else {
    // A bitmap of the frames stored without sync and parity, the length of
    // the compressed sectors (2 bytes, 3 for hunks of 64 KiB or more), the
    // sectors, then the subcode.
    const uint32_t ecc_bytes = (frames + 7) / 8;
    const uint32_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
    const uint32_t header = ecc_bytes + length_bytes;
    if (src_len < header) return kChdDecompressionError;
    uint32_t base = 0;
    // Big-endian: bytes 12 34 (hex) give 0x1234 = 4,660.
    for (uint32_t i = 0; i < length_bytes; ++i) base = (base << 8) | src[ecc_bytes + i];
    // The test above keeps src_len - header from wrapping, and this one does the same for sub_len.
    if (base > src_len - header) return kChdDecompressionError;
    const uint8_t* base_src = src + header;
    const uint8_t* sub_src = base_src + base;
    const uint32_t sub_len = src_len - header - base;
    const uint32_t want = static_cast<uint32_t>(s.sectors.size());
    const uint32_t want_sub = static_cast<uint32_t>(s.subcode.size());
    bool ok = false;
    if (tag == kCdlz) {
      ok = s.lzma_raw(base_src, base, s.sectors.data(), want, hunk_bytes) &&
           s.inflate_raw(sub_src, sub_len, s.subcode.data(), want_sub);
    } else if (tag == kCdzl) {
      ok = s.inflate_raw(base_src, base, s.sectors.data(), want) &&
           s.inflate_raw(sub_src, sub_len, s.subcode.data(), want_sub);
    } else {
      ok = s.zstd_frame(base_src, base, s.sectors.data(), want) &&
           s.zstd_frame(sub_src, sub_len, s.subcode.data(), want_sub);
    }
    // dest has not been touched yet when unpacking fails.
    if (!ok) return kChdDecompressionError;
    ecc_bitmap = src;
  }

  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = dest + size_t{f} * kFrameBytes;
    std::memcpy(frame, s.sectors.data() + size_t{f} * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes, s.subcode.data() + size_t{f} * kSubcodeBytes, kSubcodeBytes);
    // Lowest bit first: frame 10 is bit 2 of byte 1. The bitmap is read from src while dest is
    // being filled, so the two must not overlap.
    if (ecc_bitmap && (ecc_bitmap[f / 8] & (1u << (f % 8)))) {
      std::memcpy(frame, kCdSyncPattern, sizeof kCdSyncPattern);
      cd_ecc_generate(frame);
      // Adds to the caller's running total; it is not cleared per hunk.
      if (ecc_restored) ++*ecc_restored;
    }
  }
  return kChdNone;
}

}  // namespace PS1
