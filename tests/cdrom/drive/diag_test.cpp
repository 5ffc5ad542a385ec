// What the drive keeps for tools: the event trace, the command and sector
// histories, the timing ring with its statistics, the read bursts, the warm
// routes and the bisection lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/drive/drive_rig.h"
#include "core/psx_links.h"
#include "support/sox_stat.h"
#include "support/test_files.h"

using cd_rig::DriveRig;
using Bytes = std::vector<uint8_t>;

namespace {

// The host frame counter the drive stamps its records with.
uint64_t g_frame = 0;
// The link holds the address of g_frame, so a test moves the drive's frame number just by
// assigning to the variable.
const PsxHostLink kHost = {&g_frame};

// Puts a host link with a settable frame counter in place around each test, and offers helpers
// that start a read and take JSON bodies apart with the jq program, which must be installed on the
// machine.
class CdromDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frame = 0;
    psx_link_install_host(&kHost);
  }
  // Takes the link away again, so that g_frame is not used as the frame source after the test
  // ends.
  void TearDown() override { psx_link_install_host(nullptr); }

  // ReadN from LBA 16; each call delivers the next sector (acknowledged).
  static void start_read(DriveRig& rig) {
    rig.command(0x02, {0x00, 0x02, 0x16});
    rig.next_interrupt();
    rig.command(0x06);
    // A failed ASSERT leaves only this helper, and the calling test goes on. The first sector's
    // INT1 is still to come and belongs to next_sector().
    ASSERT_EQ(rig.next_interrupt().type, 3);
  }
  static DriveRig::Interrupt next_sector(DriveRig& rig) { return rig.next_interrupt(); }

  // The keys of a JSON object, in their order, as jq lists them.
  static std::string jq_keys(const std::string& body) {
    test_files::TempDir dir("cdjson");
    const std::string path = (dir / "stats.json").string();
    // The statistics functions write the members without the enclosing braces, so these are added
    // to make a whole object.
    test_files::write_file(path, "{" + body + "}");
    int status = 0;
    // keys_unsorted keeps the order in which the keys were written, where plain keys would sort
    // them and hide a change of order.
    std::string out = sox_stat::run("jq -c keys_unsorted '" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::string jq_value(const std::string& body, const std::string& key) {
    test_files::TempDir dir("cdjson");
    const std::string path = (dir / "stats.json").string();
    test_files::write_file(path, "{" + body + "}");
    // The key is pasted straight into the jq filter, so it has to be a plain identifier.
    std::string out = sox_stat::run("jq -c ." + key + " '" + path + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(CdromDiag, TheTraceKeepsTheLast65536Events) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Setting up the rig may leave events of its own, and the numbers below count from zero.
  cdrom_debug_clear_trace();
  for (int i = 0; i < 70000; ++i) cdrom_read(0x1F801800u);  // each port read is one event
  const CdromTraceRecord* base = nullptr;
  // The result is the number of events since the clear, not the number still held, so it goes
  // beyond the 65,536 records.
  ASSERT_EQ(cdrom_debug_get_trace(&base), 70000u);
  ASSERT_NE(base, nullptr);
  uint64_t lowest = ~0ull, highest = 0;
  for (uint32_t slot = 0; slot < kCdromTraceRecords; ++slot) {
    // A record's slot is the low bits of its sequence number, which needs the record count to be a
    // power of two.
    ASSERT_EQ(base[slot].seq & (kCdromTraceRecords - 1), slot);
    lowest = std::min(lowest, base[slot].seq);
    highest = std::max(highest, base[slot].seq);
    ASSERT_EQ(base[slot].code, 'R');
  }
  // 70,000 - 65,536 = 4,464, so events 0 to 4,463 have been overwritten.
  EXPECT_EQ(lowest, 4464u);
  EXPECT_EQ(highest, 69999u);
  // 69,999 & 0xFFFF is 4,463: the newest record sits right before the oldest one, in slot 4,464.
  EXPECT_EQ(base[69999 & 0xFFFF].val1, 0x1F801800u);
  EXPECT_EQ(base[69999 & 0xFFFF].regs[1], 0x02) << "the status register at the event";
  CdromDebugSnapshot state{};
  cdrom_debug_snapshot(&state);
  EXPECT_EQ(state.seq, 70000u) << "the state record carries the trace sequence";
  cdrom_debug_clear_trace();
  EXPECT_EQ(cdrom_debug_get_trace(&base), 0u);
  // This slot held event 12,345 before, so the clear wipes the records as well as the count.
  EXPECT_EQ(base[12345].seq, 0u);
}

TEST_F(CdromDiag, HistoriesRecordCommandsAndSectorsAndClear) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Set before the read starts, because the records are stamped while the commands run.
  g_frame = 7;
  start_read(rig);
  next_sector(rig);
  const CdromCommandRecord* cmds = nullptr;
  ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 2u);  // Setloc and ReadN, both run at once
  EXPECT_EQ(cmds[0].kind, 67);
  EXPECT_EQ(cmds[0].cmd, 0x02);
  EXPECT_EQ(cmds[0].param_count, 3);
  // Three parameters were sent. The fourth byte shows that the unused part of the array is zero.
  EXPECT_EQ(Bytes(cmds[0].params, cmds[0].params + 4), Bytes({0x00, 0x02, 0x16, 0x00}));
  EXPECT_EQ(cmds[0].frame, 7u);
  EXPECT_EQ(cmds[1].cmd, 0x06);
  EXPECT_EQ(cmds[1].response_count, 1);
  EXPECT_EQ(cmds[1].response[0], 0x02);
  EXPECT_EQ(cmds[1].state[12], 1) << "reading";
  EXPECT_EQ(cmds[1].clock_on, 0);

  const CdromSectorRecord* sectors = nullptr;
  ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), 1u);
  EXPECT_EQ(sectors[0].lba, 16);
  EXPECT_EQ(sectors[0].bytes, 2048);
  EXPECT_EQ(sectors[0].raw, 1);
  // The record keeps only the first 128 of the sector's 2,048 bytes.
  EXPECT_EQ(sectors[0].kept, 128);
  EXPECT_EQ(sectors[0].descriptor[0], 2);
  EXPECT_EQ(sectors[0].descriptor[5], 1) << "delivered as data";
  // Sector 16 holds the ISO 9660 volume descriptor: a type byte first, then the identifier
  // "CD001", hence the offset of 1.
  EXPECT_EQ(Bytes(sectors[0].data + 1, sectors[0].data + 6), Bytes({'C', 'D', '0', '0', '1'}));

  uint8_t copy[16];
  CdromLastSectorInfo info;
  EXPECT_EQ(cdrom_debug_copy_last_sector(1, 5, copy, &info), 5u);
  EXPECT_EQ(Bytes(copy, copy + 5), Bytes({'C', 'D', '0', '0', '1'}));
  EXPECT_EQ(info.lba, 16);
  EXPECT_EQ(info.size, 2048);
  // A copy is cut at the sector's end: from 2,040 only 8 of the 16 bytes exist, and from 2,048
  // none do. The info pointer may be null.
  EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, copy, nullptr), 8u);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, copy, nullptr), 0u);

  for (int i = 0; i < 10000; ++i)
    psx_cdrom::record_command_history(81, 0x01, nullptr, 0);
  // The two commands of the read plus the 10,000 added here.
  ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 10002u);
  cdrom_debug_clear_command_history();
  EXPECT_EQ(cdrom_debug_get_command_history(&cmds), 0u);
  const std::vector<uint8_t> zero(sizeof(CdromCommandRecord) * kCdromCommandHistoryRecords, 0);
  // The pointer stays usable at a count of zero, and the comparison covers whole records, so every
  // byte of them has to be cleared.
  EXPECT_EQ(std::memcmp(cmds, zero.data(), zero.size()), 0);
  cdrom_debug_clear_sector_history();
  EXPECT_EQ(cdrom_debug_get_sector_history(&sectors), 0u);
  EXPECT_EQ(sectors[0].lba, 0);
}

TEST_F(CdromDiag, TimingRecordsAreKeptForTheNewest4096) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // The tests work from the total found at the start, since it need not be zero when this test
  // begins.
  const uint64_t before = cdrom_timing_total();
  start_read(rig);
  next_sector(rig);
  next_sector(rig);
  ASSERT_EQ(cdrom_timing_total(), before + 2);
  CdromTimingRecord r;
  ASSERT_EQ(cdrom_timing_record(before + 1, &r), 1);
  EXPECT_EQ(r.seq, before + 1);
  // Record before + 0 belongs to sector 16, where the read began, so before + 1 is sector 17.
  EXPECT_EQ(r.lba, 17);
  // All three bits, 0x01, 0x10 and 0x20, must be set. Other flags are ignored.
  EXPECT_EQ(r.flags & 0x31, 0x31) << "data, raised and exposed";
  // The sector came on exactly the cycle it was scheduled for.
  EXPECT_EQ(r.delivered, r.due);
  EXPECT_EQ(cdrom_timing_record(before + 2, &r), 0) << "not yet written";
  EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
  EXPECT_EQ(cdrom_timing_record(before, nullptr), 0);
  // Once 4,096 newer records exist, the old one is gone.
  for (int i = 0; i < 4096; ++i) psx_cdrom::timing_open_entry(i);
  // The total is now before + 4,098, so the window runs from before + 2 to before + 4,097, and
  // before + 1 has just dropped out.
  EXPECT_EQ(cdrom_timing_record(before + 1, &r), 0);
  // The oldest record still kept, at exactly 4,096 below the total.
  EXPECT_EQ(cdrom_timing_record(cdrom_timing_total() - 4096, &r), 1);
}

TEST_F(CdromDiag, ABurstContinuesAcrossThirtyFramesAndBreaksAtThirtyOne) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  const uint64_t total = cdrom_get_burst_total();
  start_read(rig);
  g_frame = 1000;
  next_sector(rig);
  // 30 frames after the sector at 1,000, so it still joins that burst.
  g_frame = 1030;
  next_sector(rig);
  // 31 frames after the last sector at 1,030, which opens a second burst.
  g_frame = 1061;
  next_sector(rig);
  ASSERT_EQ(cdrom_get_burst_total(), total + 2);
  CdromBurst b[4];
  // The result is limited both by the room in the array and by how many bursts there have been:
  // with none before this test it is 2.
  ASSERT_EQ(cdrom_get_bursts(b, 4), std::min<uint32_t>(4, static_cast<uint32_t>(total + 2)));
  EXPECT_EQ(b[0].first_frame, 1061u);  // newest first
  EXPECT_EQ(b[0].sectors, 1u);
  EXPECT_EQ(b[1].first_frame, 1000u);
  EXPECT_EQ(b[1].last_frame, 1030u);
  EXPECT_EQ(b[1].sectors, 2u);
  EXPECT_EQ(b[1].divisor, 1u);
  EXPECT_EQ(cdrom_get_bursts(b, 1), 1u);
  EXPECT_EQ(cdrom_get_bursts(nullptr, 4), 0u);
}

TEST_F(CdromDiag, StatisticsBodiesParseWithTheirKeysInOrder) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // Clears what earlier reads have added up, so that the counts below come from these two sectors
  // alone.
  cdrom_timing_reset();
  start_read(rig);
  next_sector(rig);
  next_sector(rig);
  char buf[4096];
  const int n = cdrom_timing_stats_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  // A length below the buffer size shows that the body was not cut short.
  ASSERT_LT(n, static_cast<int>(sizeof buf));
  EXPECT_EQ(jq_keys(buf),
            "[\"stream_starts\",\"records\",\"dropped\",\"data_sectors\",\"schedule_exact\",\"schedule_early\","
            "\"schedule_late\",\"late_cycles_avg\",\"late_cycles_max\",\"late_bins\",\"irq_armed\",\"arm_delay_avg\","
            "\"arm_delay_max\",\"intc_exposed\",\"exposure_delay_avg\",\"exposure_delay_max\","
            "\"exposure_over_1x_sector\",\"pended\",\"lost\",\"dma_refills\",\"data_span_cycles\",\"window_cycles\","
            "\"read_start_count\",\"read_start_cycles\",\"pause_count\",\"pause_cycles\",\"seek_count\","
            "\"seek_cycles\",\"motor_count\",\"motor_cycles\",\"stop_count\",\"stop_cycles\","
            "\"latency_upper_cycles\"]");
  EXPECT_EQ(jq_value(buf, "records"), "2");
  EXPECT_EQ(jq_value(buf, "data_sectors"), "2");
  // Both sectors fall in the first of the five lateness bins.
  EXPECT_EQ(jq_value(buf, "late_bins"), "[2,0,0,0,0]");
  EXPECT_EQ(jq_value(buf, "read_start_count"), "1");
  EXPECT_EQ(cdrom_timing_stats_json(nullptr, 100), 0);
  // With a size of zero this function returns 1, while the warm route function further down
  // returns 0.
  EXPECT_EQ(cdrom_timing_stats_json(buf, 0), 1);

  const uint32_t route[2] = {30, 31};
  cdrom_register_warm_route(20, route, 2, 64);
  const int w = cdrom_warm_route_stats_json(buf, sizeof buf);
  ASSERT_GT(w, 0);
  EXPECT_EQ(jq_keys(buf),
            "[\"configured\",\"enabled\",\"armed\",\"active\",\"routes\",\"active_route\",\"arm_lba\","
            "\"route_entries\",\"next_entry\",\"rate\",\"matches\",\"mismatches\",\"sectors\",\"consumer_waits\","
            "\"consumer_wait_cycles\"]");
  EXPECT_EQ(jq_value(buf, "arm_lba"), "20");
  // The route is registered for sector 20, but only 16 and 17 were read, so none is active.
  EXPECT_EQ(jq_value(buf, "active_route"), "-1");
  EXPECT_EQ(cdrom_warm_route_stats_json(buf, 0), 0);
}

TEST_F(CdromDiag, WarmRouteRegistrationBounds) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  // One entry more than the 64 a route can hold, so the same array serves for the accepted and the
  // refused length.
  std::vector<uint32_t> lbas(65, 40);
  cdrom_register_warm_route(10, lbas.data(), 0, 8);
  cdrom_register_warm_route(10, lbas.data(), 65, 8);
  cdrom_register_warm_route(-1, lbas.data(), 1, 8);
  cdrom_register_warm_route(10, nullptr, 1, 8);
  // No entries, 65 entries, a negative sector and a null list are each refused. The zero also
  // depends on no route being left from an earlier test.
  EXPECT_EQ(psx_cdrom::s_warm_route_count, 0);
  cdrom_register_warm_route(10, lbas.data(), 1, 0);
  cdrom_register_warm_route(11, lbas.data(), 64, 10000);
  // A rate out of range is clamped rather than refused: 0 becomes 1, and 10,000 becomes 4,096.
  EXPECT_EQ(psx_cdrom::s_warm_routes[0].rate, 1);
  EXPECT_EQ(psx_cdrom::s_warm_routes[1].rate, 4096);
  // Two routes exist already, and these 15 calls would make 17.
  for (int i = 2; i < 17; ++i) cdrom_register_warm_route(10 + i, lbas.data(), 1, 8);
  EXPECT_EQ(psx_cdrom::s_warm_route_count, 16) << "a 17th route changes nothing";
}

TEST_F(CdromDiag, BisectionLinesCarryTheCommand) {
  DriveRig rig(cd_rig::fixture("disc.cue"));
  const uint8_t params[2] = {0x20, 0x7F};
  ::testing::internal::CaptureStderr();
  psx_cdrom::cd_bisect_cmd_log("ISSUE", 0x19, params, 2);
  psx_cdrom::cd_bisect_cmd_log("DONE", 0x13, nullptr, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The line is matched in two pieces because the value after "csv=" is not compared.
  EXPECT_NE(err.find("kestralon: rb cd-cmd ISSUE sim=0 cyc=0 csv="), std::string::npos) << err;
  // With no Setloc made, the time 00:00:00 stands 150 frames before sector 0, hence lba=-150.
  EXPECT_NE(err.find(" cmd=19 n=2 params=20,7f stat=02 rn=0 resp=- irq_f=00 mode=00 reading=0 pend=0/0 pend_cmd=00 "
                     "seek=00:00:00 lba=-150 rMSF=00:00:00 tracks=0 td_lba=-1 resim=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("cd-cmd DONE sim=0 cyc=0"), std::string::npos);
  EXPECT_NE(err.find(" cmd=13 n=0 params=- "), std::string::npos);
  // The tracks field is 1 on this line but 0 on the one before, although the same disc is mounted
  // for both.
  EXPECT_NE(err.find(" tracks=1 td_lba=-1 "), std::string::npos);
}

}  // namespace
