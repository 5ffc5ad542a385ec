// XA-ADPCM sectors of a read stream and CD-DA play: what reaches the SPU's CD
// audio ring, the volume matrix, the sector fates under the filter and mute,
// end-of-file and end-of-track interrupts and report-mode positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"
#include "core/psx_cycles.h"
#include "disc/iso_reader_c.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>;

namespace {

constexpr uint64_t kPeriod = 451584;
// From a ReadS at 00:02:00 right after init (double speed, paused drive): the
// seek (20,000 + 1,237,952) and the first sector (451,584), then one sector
// every 225,792 cycles. The stereo disc's ten sectors are all in, and the
// eleventh (past the image) not yet, 3,850,000 cycles after the command.
constexpr uint64_t kTenXaSectors = 3850000;

Frames load_frames(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Frames out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

CdromDebugSnapshot snap() {
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  return s;
}

void setmode(DriveRig& rig, uint8_t mode) {
  rig.command(0x0E, {mode});
  rig.next_interrupt();
}

void setfilter(DriveRig& rig, uint8_t file, uint8_t channel) {
  rig.command(0x0D, {file, channel});
  rig.next_interrupt();
}

// ReadS from 00:02:00, then runs `cycles`, acknowledging every interrupt;
// returns the interrupt types seen after the first responses.
std::vector<uint8_t> stream_xa(DriveRig& rig, uint64_t cycles) {
  rig.command(0x02, {0x00, 0x02, 0x00});
  rig.next_interrupt();
  rig.command(0x1B);
  rig.next_interrupt();
  std::vector<uint8_t> types;
  const uint64_t end = rig.now() + cycles;
  while (rig.now() < end) {
    const auto irq = rig.next_interrupt(end - rig.now());
    if (!irq.cycle) break;
    types.push_back(irq.type);
    if (irq.type == 4) {
      EXPECT_EQ(irq.bytes.size(), 1u);
    }
  }
  return types;
}

// An audio-only disc of one track from the given 16-bit stereo frames.
std::string audio_disc(const std::string& name, const Frames& frames) {
  const std::string dir = ::testing::TempDir();
  const std::string bin = dir + "/" + name + ".bin";
  {
    std::ofstream f(bin, std::ios::binary);
    f.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
  }
  const std::string cue = dir + "/" + name + ".cue";
  std::ofstream c(cue);
  c << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  return cue;
}

// Plays track 1 of the disc from its start for `sectors` sector periods.
void play_sectors(DriveRig& rig, int sectors, uint8_t track = 0x01) {
  rig.command(0x03, {track});
  EXPECT_EQ(rig.next_interrupt().type, 3);
  for (int i = 0; i < sectors; ++i) rig.run(kPeriod);
}

}  // namespace

TEST(CdromXa, StereoAndMonoSectorsPushWhatTheEncoderSaysADecoderGives) {
  struct Case {
    const char* name;
    size_t sectors;
    int frames;
  };
  for (const Case& c : {Case{"stereo", 10, 2352}, Case{"mono", 3, 9408}}) {
    SCOPED_TRACE(c.name);
    DriveRig rig(cd_rig::xa_fixture(std::string(c.name) + ".cue"));
    rig.volume(0x80, 0, 0, 0x80);
    setmode(rig, 0xC0);
    const std::vector<uint8_t> types = stream_xa(rig, 1709536 + c.sectors * 225792);
    ASSERT_EQ(cd_rig::push_sizes().size(), c.sectors);
    for (int n : cd_rig::push_sizes()) EXPECT_EQ(n, c.frames);
    EXPECT_EQ(cd_rig::pushed_frames(), load_frames(cd_rig::xa_fixture(std::string(c.name) + ".exp")));
    // Audio sectors give no data-ready interrupt; the end-of-file sector a
    // data end; the stream then reads on past the image.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], 4);
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
  }
}

TEST(CdromXa, SectorFatesUnderTheFilterAndMute) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint8_t filter_channel;
    bool mute;
    size_t pushes;
    int data_ready;  // INT1s among the 10 XA sectors (the last one ends the file with INT4)
    bool data_end;
  };
  const Case cases[] = {
      {"filter on the stream's channel", 0xC8, 0, false, 10, 0, true},
      {"filter on another channel", 0xC8, 1, false, 0, 0, false},
      {"muted, filter off: delivered as data", 0xC0, 0, true, 0, 9, true},
      {"muted, filter on: dropped", 0xC8, 0, true, 0, 0, true},
      {"XA off: delivered as data", 0x80, 0, false, 0, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveRig rig(cd_rig::xa_fixture("stereo.cue"));
    setmode(rig, c.mode);
    setfilter(rig, 1, c.filter_channel);
    if (c.mute) {
      rig.command(0x0B);
      rig.next_interrupt();
    }
    const std::vector<uint8_t> types = stream_xa(rig, kTenXaSectors);
    EXPECT_EQ(cd_rig::push_sizes().size(), c.pushes);
    int int1 = 0, int4 = 0;
    for (uint8_t t : types) {
      int1 += t == 1;
      int4 += t == 4;
    }
    EXPECT_EQ(int1, c.data_ready);
    EXPECT_EQ(int4, c.data_end ? 1 : 0);
  }
}

TEST(CdromXa, EndOfFileWithAutoPauseStopsTheStream) {
  {
    DriveRig rig(cd_rig::xa_fixture("stereo.cue"));
    setmode(rig, 0xCA);  // double speed, XA, filter, auto-pause
    setfilter(rig, 1, 0);
    const std::vector<uint8_t> types = stream_xa(rig, 40 * 225792);
    EXPECT_EQ(types, std::vector<uint8_t>({4}));
    EXPECT_EQ(snap().reading, 0);
  }
  {
    ::setenv("PSX_CD_XA_EOF_MODEL", "refcore-2.2.2", 1);
    DriveRig rig(cd_rig::xa_fixture("stereo.cue"));
    ::unsetenv("PSX_CD_XA_EOF_MODEL");
    setmode(rig, 0xCA);
    setfilter(rig, 1, 0);
    EXPECT_TRUE(stream_xa(rig, kTenXaSectors).empty());
    EXPECT_EQ(snap().reading, 1);
  }
}

// A stereo 37.8 kHz sector whose samples swing between -32,768 and 28,672
// from one frame to the next. Resampling weighs the step between two frames
// by a phase of up to 37,800: 61,440 x 37,800 does not fit in 32 bits, so a
// 32-bit product would wrap and throw frames far outside the two samples
// they lie between (a loud crack in the music).
TEST(CdromXa, FullSwingStepsResampleBetweenTheirSamples) {
  const std::string dir = ::testing::TempDir();
  const std::string bin = dir + "/swing.bin";
  {
    std::vector<uint8_t> raw(2352, 0);
    for (int i = 1; i <= 10; ++i) raw[i] = 0xFF;
    raw[12] = 0x00, raw[13] = 0x02, raw[14] = 0x00, raw[15] = 0x02;
    const uint8_t sub[4] = {1, 0, 0x64, 0x01};  // file 1, channel 0, real-time audio, stereo 37.8 kHz
    std::memcpy(&raw[16], sub, 4);
    std::memcpy(&raw[20], sub, 4);
    for (int g = 0; g < 18; ++g) {
      uint8_t* group = &raw[24 + 128 * g];  // unit headers 0: shift 12, no prediction
      for (int j = 0; j < 28; ++j)
        for (int b = 0; b < 4; ++b) group[16 + 4 * j + b] = (j & 1) ? 0x77 : 0x88;
    }
    std::ofstream f(bin, std::ios::binary);
    f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  const std::string cue = dir + "/swing.cue";
  {
    std::ofstream c(cue);
    c << "FILE \"swing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  }
  DriveRig rig(cue);
  rig.volume(0x80, 0, 0, 0x80);
  setmode(rig, 0xC0);
  stream_xa(rig, 1709536 + 225792);
  ASSERT_GE(cd_rig::push_sizes().size(), 1u);
  ASSERT_EQ(cd_rig::push_sizes()[0], 2352);
  const Frames& out = cd_rig::pushed_frames();
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[2], -32768 + 61440 * 37800LL / 44100);  // frame 1: 6/7 of the way up
  for (int i = 0; i < 2 * 2352; ++i) {
    ASSERT_GE(out[i], -32768) << i;
    ASSERT_LE(out[i], 28672) << "frame " << i / 2;
  }
}

TEST(CdromXa, SetmodeWithoutXaResetsTheDecoderAndTheRing) {
  DriveRig rig(cd_rig::xa_fixture("stereo.cue"));
  setmode(rig, 0xC0);
  stream_xa(rig, 2200000);
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  const int resets = cd_rig::audio_resets();
  setmode(rig, 0x80);
  EXPECT_EQ(cdrom_xa_stream_active(), 0);
  EXPECT_EQ(cd_rig::audio_resets(), resets + 1);
}

TEST(CdromCdda, PlayingTheToneTrackPushesTheFileBytesAndReportsPositions) {
  const std::string tracks = cd_rig::fixture("tracks.cue");
  void* h = iso_open(tracks.c_str());
  ASSERT_NE(h, nullptr);
  const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(h, 3));
  iso_close(h);
  DriveRig rig(tracks);
  rig.volume(0x80, 0, 0, 0x80);
  setmode(rig, 0x04);  // report
  rig.command(0x03, {0x03});
  const uint64_t at = rig.now();
  EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x82}));
  const Frames tone = load_frames(cd_rig::fixture("tone.pcm"));
  std::vector<DriveRig::Interrupt> reports;
  for (int i = 1; i <= 30; ++i) {
    rig.run_to(at + i * kPeriod);
    if (rig.flag() == 1) {
      DriveRig::Interrupt r;
      r.cycle = rig.now();
      r.type = 1;
      r.bytes = rig.response();
      rig.ack();
      reports.push_back(r);
    }
  }
  ASSERT_EQ(cd_rig::push_sizes().size(), 30u);
  EXPECT_EQ(cd_rig::pushed_frames(), Frames(tone.begin(), tone.begin() + 30 * 588 * 2));
  // One report per absolute frame ending in 0, odd tens relative to the track.
  ASSERT_GE(reports.size(), 2u);
  int seen_relative = 0, seen_absolute = 0;
  for (const auto& r : reports) {
    ASSERT_EQ(r.bytes.size(), 8u);
    EXPECT_EQ(r.bytes[0], 0x82);
    EXPECT_EQ(r.bytes[1], 0x03);
    EXPECT_EQ(r.bytes[2], 0x01);
    if (r.bytes[4] & 0x80) {
      const int ff = (r.bytes[5] >> 4) * 10 + (r.bytes[5] & 15);
      const int ss = ((r.bytes[4] & 0x7F) >> 4) * 10 + (r.bytes[4] & 15);
      const int lba = start + ss * 75 + ff;
      EXPECT_EQ((lba + 150) % 75 / 10 % 2, 1);
      EXPECT_EQ((lba + 150) % 75 % 10, 0);
      ++seen_relative;
    } else {
      EXPECT_EQ((r.bytes[5] >> 4) % 2, 0);
      EXPECT_EQ(r.bytes[5] & 15, 0);
      ++seen_absolute;
    }
    const int peak = r.bytes[6] | r.bytes[7] << 8;
    EXPECT_GT(peak, 1000);
    EXPECT_LE(peak, 0x7FFF);
  }
  EXPECT_GE(seen_relative, 1);
  EXPECT_GE(seen_absolute, 1);
  // GetlocP follows the play position: track 3, index 1, the time in the
  // track and on the disc (eight bytes, no status).
  rig.command(0x11);
  const Bytes locp = rig.next_interrupt().bytes;
  ASSERT_EQ(locp.size(), 8u);
  EXPECT_EQ(locp[0], 0x03);
  EXPECT_EQ(locp[1], 0x01);
  const auto plain = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
  const int relative = (plain(locp[2]) * 60 + plain(locp[3])) * 75 + plain(locp[4]);
  const int absolute = (plain(locp[5]) * 60 + plain(locp[6])) * 75 + plain(locp[7]);
  EXPECT_EQ(absolute - relative, start + 150);
  EXPECT_GE(relative, 30);
}

TEST(CdromCdda, ReportsAtAbsoluteFramesTenAndTwenty) {
  const std::string tracks = cd_rig::fixture("tracks.cue");
  void* h = iso_open(tracks.c_str());
  const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(h, 3));
  iso_close(h);
  // From the first sector of track 3 whose absolute frame is 5.
  int32_t from = start + 150;
  while (from % 75 != 5) ++from;
  const auto b = [](int n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); };
  DriveRig rig(tracks);
  setmode(rig, 0x04);
  rig.command(0x02, {b(from / 4500), b(from / 75 % 60), b(from % 75)});
  rig.next_interrupt();
  rig.command(0x03);
  rig.next_interrupt();
  std::vector<Bytes> reports;
  for (int i = 0; i < 16; ++i) {
    rig.run(kPeriod);
    if (rig.flag() == 1) {
      reports.push_back(rig.response());
      rig.ack();
    }
  }
  ASSERT_EQ(reports.size(), 2u);
  const int d = from + 5 - 150 - start;  // frame 10: relative to the track start
  EXPECT_EQ(reports[0], Bytes({0x82, 0x03, 0x01, b(d / 4500), static_cast<uint8_t>(b(d % 4500 / 75) | 0x80),
                               b(d % 75), reports[0][6], reports[0][7]}));
  const int a = from + 15;  // frame 20: absolute
  EXPECT_EQ(reports[1], Bytes({0x82, 0x03, 0x01, b(a / 4500), b(a / 75 % 60), 0x20, reports[1][6], reports[1][7]}));
}

TEST(CdromCdda, TheVolumeMatrixMixesAndSaturates) {
  Frames frames;
  for (int i = 0; i < 588; ++i) {
    frames.push_back(static_cast<int16_t>(i * 50));    // left
    frames.push_back(static_cast<int16_t>(-i * 20));   // right
  }
  frames[0] = 32767;  // a full-scale left sample
  const std::string cue = audio_disc("ramp", frames);
  struct Case {
    uint8_t ll, lr, rl, rr;
  };
  for (const Case& m : {Case{0x80, 0, 0, 0x80}, Case{0, 0x80, 0x80, 0}, Case{0xFF, 0xFF, 0, 0}}) {
    DriveRig rig(cue);
    rig.volume(m.ll, m.lr, m.rl, m.rr);
    play_sectors(rig, 1);
    ASSERT_EQ(cd_rig::pushed_frames().size(), frames.size());
    const Frames& got = cd_rig::pushed_frames();
    for (size_t i = 0; i < 588; ++i) {
      const int32_t l = frames[2 * i], r = frames[2 * i + 1];
      const int32_t want_l = std::max(-32768, std::min(32767, ((m.ll * l) >> 7) + ((m.rl * r) >> 7)));
      const int32_t want_r = std::max(-32768, std::min(32767, ((m.lr * l) >> 7) + ((m.rr * r) >> 7)));
      ASSERT_EQ(got[2 * i], want_l) << i;
      ASSERT_EQ(got[2 * i + 1], want_r) << i;
    }
    if (m.ll == 0xFF) {
      EXPECT_EQ(got[0], 32767);
      EXPECT_EQ(got[1], 32767);
    }
    if (m.lr == 0x80 && m.rl == 0x80) {
      EXPECT_EQ(got[2 * 100], frames[2 * 100 + 1]);  // swapped
    }
    rig.volume(0x80, 0, 0, 0x80);
  }
}

TEST(CdromCdda, EndOfTrackWithAndWithoutAutoPause) {
  const std::string tracks = cd_rig::fixture("tracks.cue");
  void* h = iso_open(tracks.c_str());
  const int32_t boundary = static_cast<int32_t>(iso_cdda_track_pregap_lba(h, 3));
  iso_close(h);
  const int32_t from = boundary - 3 + 150;
  const uint8_t mm = static_cast<uint8_t>((from / 4500 / 10) << 4 | from / 4500 % 10);
  const uint8_t ss = static_cast<uint8_t>((from / 75 % 60 / 10) << 4 | from / 75 % 60 % 10);
  const uint8_t ff = static_cast<uint8_t>((from % 75 / 10) << 4 | from % 75 % 10);
  for (const bool auto_pause : {true, false}) {
    SCOPED_TRACE(auto_pause);
    DriveRig rig(tracks);
    setmode(rig, auto_pause ? 0x02 : 0x00);
    rig.command(0x02, {mm, ss, ff});
    rig.next_interrupt();
    rig.command(0x03);  // no track: from the Setloc position, in track 2
    EXPECT_EQ(rig.next_interrupt().bytes, Bytes({0x82}));
    for (int i = 0; i < 4; ++i) rig.run(kPeriod);
    if (auto_pause) {
      EXPECT_EQ(cd_rig::push_sizes().size(), 3u);
      EXPECT_EQ(rig.flag(), 4);
      EXPECT_EQ(rig.response(), Bytes({0x02}));  // the Play bit is clear
    } else {
      EXPECT_EQ(cd_rig::push_sizes().size(), 4u);
      EXPECT_EQ(rig.flag(), 0);
      rig.command(0x11);
      EXPECT_EQ(rig.next_interrupt().bytes[0], 0x03);  // now in track 3
    }
  }
}

TEST(CdromCdda, PlayStopsBeforeADataTrack) {
  const std::string dir = ::testing::TempDir();
  const std::string cue = dir + "/audio_then_data.cue";
  {
    std::ofstream f(cue);
    f << "FILE \"" << cd_rig::fixture("tone.pcm") << "\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      << "FILE \"" << cd_rig::fixture("disc.bin") << "\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n";
  }
  void* h = iso_open(cue.c_str());
  ASSERT_NE(h, nullptr);
  const int32_t end = static_cast<int32_t>(iso_cdda_track_pregap_lba(h, 2));
  iso_close(h);
  DriveRig rig(cue);
  const int32_t from = end - 2 + 150;
  rig.command(0x02, {0x00, static_cast<uint8_t>((from / 75 / 10) << 4 | from / 75 % 10),
                     static_cast<uint8_t>((from % 75 / 10) << 4 | from % 75 % 10)});
  rig.next_interrupt();
  rig.command(0x03);
  rig.next_interrupt();
  for (int i = 0; i < 3; ++i) rig.run(kPeriod);
  EXPECT_EQ(cd_rig::push_sizes().size(), 2u);
  EXPECT_EQ(rig.flag(), 4);
}

// The drive serviced only at the events it announces (no port access, no one
// else looking) still pushes each sector at its own cycle, one period apart:
// the SPU mixes the CD input by the clock, so a sector pushed late would be
// heard (or not) depending on when the drive was last looked at.
TEST(CdromCdda, EachSectorIsAnEventOfTheDrive) {
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  rig.command(0x03, {0x02});
  rig.next_interrupt();
  cd_rig::clear_audio();
  const uint64_t at = rig.now();
  const uint32_t first = cdrom_cycles_to_irq(0xFF);
  ASSERT_GT(first, 0u);
  ASSERT_LE(first, kPeriod);
  rig.run_to(at + 6 * kPeriod + first);
  const std::vector<uint64_t>& cycles = cd_rig::push_cycles();
  ASSERT_EQ(cycles.size(), 7u);
  EXPECT_EQ(cycles[0], at + first);
  for (size_t i = 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i] - cycles[i - 1], kPeriod) << "sector " << i;
  // Stopped, the drive announces nothing for CD-DA any more.
  rig.command(0x09);
  rig.next_interrupt();
  rig.next_interrupt();
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST(CdromCdda, ABacklogOfMoreThanSixteenSectorsIsDropped) {
  DriveRig rig(cd_rig::fixture("tracks.cue"));
  rig.command(0x03, {0x02});
  rig.next_interrupt();
  const uint64_t at = rig.now();
  psx_cycle_count = at + 20 * kPeriod;
  cdrom_advance(static_cast<uint32_t>(20 * kPeriod));
  EXPECT_EQ(cd_rig::push_sizes().size(), 16u);
  rig.run(kPeriod - 1);
  EXPECT_EQ(cd_rig::push_sizes().size(), 16u);
  rig.run(1);
  EXPECT_EQ(cd_rig::push_sizes().size(), 17u);
}
