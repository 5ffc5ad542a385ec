// What a memory card answers on the port: reads, writes, identify, the FLAG
// byte, and where its sectors go.
#include <array>
#include <filesystem>

#include "core/psx_sha256.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

// Feeds a memory card whole command frames and checks its replies, its acknowledges and what lands
// in its file. read_cmd and write_cmd build the frames, transfer sends them, and the tests compare
// the returned bytes with memcard_read_sector or with the file on disk. The FLAG byte outlives a
// transfer, so a test that changes it looks at it again in a later read. Hashing the file before
// and after a command shows whether the command touched it, and a file that cannot be read gives a
// word that no hex digest can equal.
std::string file_sha256(const std::filesystem::path& path) {
  uint8_t digest[32];
  if (psx_sha256_file(path.c_str(), digest) != 0) return "unreadable";
  return hex(std::vector<uint8_t>(digest, digest + 32));
}

class SioCard : public SioTest {
 protected:
  std::filesystem::path card1() const { return cards_ / "card1.mcd"; }

  // The frame is 140 bytes: ten bytes of command, sector and filler, then filler to clock out 128
  // data bytes, the checksum and the end byte. The sector goes high byte first, so 0x0400 is sent
  // as 04 00.
  static std::vector<uint8_t> read_cmd(uint16_t sector) {
    std::vector<uint8_t> tx = {0x81, 0x52, 0, 0, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector),
                               0, 0, 0, 0};
    tx.resize(tx.size() + 128 + 2, 0);
    return tx;
  }
  // A write of `data` to the sector; `checksum_delta` spoils the checksum.
  static std::vector<uint8_t> write_cmd(uint16_t sector, const std::array<uint8_t, 128>& data,
                                        uint8_t checksum_delta = 0) {
    const uint8_t msb = static_cast<uint8_t>(sector >> 8), lsb = static_cast<uint8_t>(sector);
    std::vector<uint8_t> tx = {0x81, 0x57, 0, 0, msb, lsb};
    // The checksum covers both sector bytes as well as the data; for sector 64 it starts at 00 ^
    // 40 = 40.
    uint8_t chk = msb ^ lsb;
    for (uint8_t b : data) {
      tx.push_back(b);
      chk ^= b;
    }
    // A delta of 0 leaves the checksum right and any other value makes it wrong, with the data
    // itself unchanged.
    tx.push_back(static_cast<uint8_t>(chk ^ checksum_delta));
    // Three filler bytes clock out 5C, 5D and the end status, which makes the frame 6 + 128 + 1 +
    // 3 = 138 bytes.
    tx.insert(tx.end(), {0, 0, 0});
    return tx;
  }
  static std::array<uint8_t, 128> pattern() {
    std::array<uint8_t, 128> d{};
    // 37 is odd, so the 128 values are all different (0B, 30, 55, ...) and a shifted or repeated
    // byte shows up. The first is 0B, which cannot be mistaken for the FF of an unwritten sector.
    for (int i = 0; i < 128; ++i) d[i] = static_cast<uint8_t>(i * 37 + 11);
    return d;
  }
};

TEST_F(SioCard, AFreshCardReadsItsHeaderSector) {
  const uint32_t reads_done = sio_get_mc_read_done();
  const Transfer t = transfer(read_cmd(0));
  ASSERT_EQ(t.rx.size(), 140u);
  EXPECT_EQ(hex(std::vector<uint8_t>(t.rx.begin(), t.rx.begin() + 10)), "FF 08 5A 5D 00 00 5C 5D 00 00");
  uint8_t header[128];
  memcard_read_sector(0, 0, header);
  EXPECT_EQ(std::vector<uint8_t>(t.rx.begin() + 10, t.rx.begin() + 138), std::vector<uint8_t>(header, header + 128));
  // Sector 0 adds nothing to the checksum through its address bytes, so only the header's own
  // bytes count.
  EXPECT_EQ(t.rx[138], 0x00) << "the frame's own XOR byte cancels the rest";
  EXPECT_EQ(t.rx[139], 0x47);
  EXPECT_EQ(t.acks(), 139) << "every byte but the end byte";
  EXPECT_EQ(sio_get_mc_read_done() - reads_done, 1u);
}

TEST_F(SioCard, ASectorPastTheCardReadsAsFfWithItsChecksumAndEndsFf) {
  const Transfer t = transfer(read_cmd(0x0400));
  EXPECT_EQ(std::vector<uint8_t>(t.rx.begin() + 10, t.rx.begin() + 138), std::vector<uint8_t>(128, 0xFF));
  // 128 bytes of FF cancel in pairs, leaving just the sector bytes: 04 ^ 00 = 04.
  EXPECT_EQ(t.rx[138], 0x04);
  EXPECT_EQ(t.rx[139], 0xFF);
}

TEST_F(SioCard, AWriteReachesTheFileBeforeItsStatusAndClearsTheFlag) {
  const std::array<uint8_t, 128> data = pattern();
  const Transfer t = transfer(write_cmd(64, data));
  ASSERT_EQ(t.rx.size(), 138u);
  // The card echoes what it received one byte late: the low sector byte is answered with the high
  // one (00), and the first data byte with the low one (40).
  EXPECT_EQ(hex(std::vector<uint8_t>(t.rx.begin(), t.rx.begin() + 7)), "FF 08 5A 5D 00 00 40");
  // The first of these four answers the checksum byte. It is 00 here, where the reference card
  // model repeats the last data byte instead.
  EXPECT_EQ(hex(std::vector<uint8_t>(t.rx.end() - 4, t.rx.end())), "00 5C 5D 47");
  EXPECT_EQ(t.acks(), 137);
  const std::string file = test_files::read_file(card1());
  // Stops the test on a short file, because substr throws when its start lies past the end.
  ASSERT_EQ(file.size(), kMemcardBytes);
  EXPECT_EQ(file.substr(64 * 128, 128), std::string(data.begin(), data.end()));
  // The write's own reply still carried 08, as FLAG is sent before any data arrives; only a later
  // command can show it cleared.
  EXPECT_EQ(transfer(read_cmd(64)).rx[1], 0x00) << "FLAG after the first write";
}

TEST_F(SioCard, ABadChecksumWriteLeavesTheFileAndStillClearsTheFlag) {
  const std::string before = file_sha256(card1());
  const Transfer t = transfer(write_cmd(64, pattern(), 0x01));
  EXPECT_EQ(t.rx.back(), 0x4E);
  EXPECT_EQ(file_sha256(card1()), before);
  uint8_t sector[128];
  memcard_read_sector(0, 64, sector);
  EXPECT_EQ(sector[0], 0xFF) << "nothing stored";
  EXPECT_EQ(transfer(read_cmd(1)).rx[1], 0x00);
}

TEST_F(SioCard, AWriteTheFileRefusesEndsWithN) {
  // A card file with more extension bytes than can be kept is never
  // overwritten: the game's write fails.
  test_files::write_file(card1(), std::string(kMemcardBytes + kMemcardMaxExtension + 1, '\x5A'));
  // The file was replaced behind the card's back, so the slots are set up again to take it in.
  memcard_init_slots(cards_.path().c_str(), nullptr);
  // Hashed after the slots are set up, so the comparison covers the write alone.
  const std::string before = file_sha256(card1());
  EXPECT_EQ(transfer(write_cmd(64, pattern())).rx.back(), 0x4E);
  // A bad checksum also ends with 4E; the flush result shows that here it was the file that
  // refused.
  EXPECT_EQ(memcard_last_flush_result(0), -2);
  EXPECT_EQ(file_sha256(card1()), before);
}

TEST_F(SioCard, IdentifyAnswersEightBytes) {
  // Public card documents list a 10-byte identify (5C 5D before 04 00 00
  // 80). This card answers the 8-byte form without them: netplay peers and
  // recorded routes depend on identical exchanges.
  const Transfer t = transfer({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(hex(std::vector<uint8_t>(t.rx.begin(), t.rx.begin() + 8)), "FF 08 5A 5D 04 00 00 80");
  // The eighth answer is not acknowledged, just as the end byte of a read is not.
  EXPECT_EQ(t.ack, (std::vector<bool>{true, true, true, true, true, true, true, false, false, false}));
  EXPECT_EQ(t.rx[8], 0xFF) << "nothing follows";
}

TEST_F(SioCard, UnderTheReferenceCardModelIdentifyDrains) {
  sio_source_card = 1;
  select_slot(0);
  std::vector<uint8_t> rx;
  std::vector<bool> ack;
  for (uint8_t b : {0x81, 0x53, 0x00, 0x00}) {
    sio_write(kData, b, 1);
    sio_advance(1088);
    rx.push_back(static_cast<uint8_t>(sio_read(kData)));
    sio_advance(256);  // the reference card acknowledges after 256 cycles
    // Peeking looks at the ACK bit without the clearing that a status read brings.
    ack.push_back((sio_peek_stat() & 0x80) != 0);
    // Bit 0x10 acknowledges the interrupt while the slot stays selected, so the next byte belongs
    // to the same exchange.
    ctrl(select_ctrl(0) | 0x10);
  }
  EXPECT_EQ(hex(rx), "FF 08 FF FF");
  EXPECT_EQ(ack, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(mc_state, MC_STATE_DRAIN);
  deselect();
  EXPECT_EQ(mc_state, MC_STATE_IDLE) << "the selection's end leaves the drain";
}

TEST_F(SioCard, AnAbsentSlotIsNotAcknowledged) {
  memcard_rebind_path(1, "");
  EXPECT_FALSE(transfer({0x81, 0x52}, 1).ack[0]);
  EXPECT_TRUE(transfer({0x81, 0x52}, 0).ack[0]);
}

TEST_F(SioCard, DroppingTheSelectionMidReadAbortsAndKeepsTheFlag) {
  transfer(write_cmd(2, pattern()));  // FLAG now 00
  const uint32_t closed_before = sio_get_card_txns(nullptr, nullptr, nullptr);
  sio_diag_rings_arm(1);
  // Eight bytes stop the read just before the sector echo and the data, which gives the count of 8
  // and sector 3 expected below.
  transfer({0x81, 0x52, 0, 0, 0, 3, 0, 0});
  const SioCardTxn* ring = nullptr;
  uint32_t next = 0;
  const uint32_t closed = sio_get_card_txns(&ring, &next, nullptr);
  ASSERT_NE(ring, nullptr);
  // The newest entry sits just before next. Adding the ring size first keeps the index from going
  // below zero when next is 0.
  const SioCardTxn& last = ring[(next + kSioCardTxnEntries - 1) % kSioCardTxnEntries];
  EXPECT_EQ(closed, closed_before + 1);
  EXPECT_EQ(last.kind, SIO_TXN_ABORT_OTHER);
  EXPECT_STREQ(sio_txn_kind_name(last.kind), "abort_other");
  EXPECT_EQ(last.cmd, 0x52);
  EXPECT_EQ(last.sector, 3);
  EXPECT_EQ(last.count, 8);
  EXPECT_EQ(transfer({0x81, 0x52, 0}).rx[1], 0x00) << "the FLAG survived the abort";
  sio_diag_rings_arm(0);
}

TEST_F(SioCard, APadAddressedMidCardCommandLeavesTheCardToResume) {
  // The card's command is kept in its slot's context while the pad takes
  // the bus, and the card picks up where it was within the same selection.
  connect_pad(0, SioPadType::digital);
  select_slot(0);
  const std::vector<uint8_t> head = {0x81, 0x52, 0, 0, 0, 0, 0, 0};
  for (uint8_t b : head) exchange(b);
  EXPECT_EQ(mc_state, MC_STATE_READ_MSB);
  mc_state = MC_STATE_IDLE;  // the card gave up its turn...
  mc_slots[0].state = MC_STATE_READ_MSB;  // ...with its command saved
  active_device = SIO_DEVICE_NONE;
  // 00 addresses neither the pad nor the card, so only a resumed command can answer it with
  // something other than FF.
  EXPECT_EQ(exchange(0x00).rx, 0x00) << "the saved read resumes: sector high byte";
  EXPECT_EQ(active_device, SIO_DEVICE_CARD);
  deselect();
}

TEST_F(SioCard, ReplayCardsAnswerWithoutEverTouchingAFile) {
  std::vector<uint8_t> images(2 * kMemcardBytes, 0);
  memcard_format(images.data());
  const std::string before = file_sha256(card1());
  ASSERT_EQ(memcard_replay_begin(images.data(), 1), 0);
  EXPECT_EQ(transfer(write_cmd(64, pattern())).rx.back(), 0x47) << "replay cards start at result 0";
  EXPECT_EQ(file_sha256(card1()), before);
  // Replay has to end before the sector is read, or the read would not show the user's own card.
  memcard_replay_end();
  uint8_t sector[128];
  memcard_read_sector(0, 64, sector);
  EXPECT_EQ(sector[0], 0xFF) << "the user's card is back as it was";
}

}  // namespace
