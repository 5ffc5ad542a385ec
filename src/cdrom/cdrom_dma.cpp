// Sector data towards guest memory other than the data port: the words DMA
// channel 3 pulls from the data FIFO, and resident-pack reads, where a mod
// that already holds a file's bytes completes a running ReadN at once (after
// proving that its copy is the disc's).
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "disc/iso_reader_c.h"

using namespace psx_cdrom;

namespace {

// Takes up to four bytes, lowest first; those missing at the end stay zero, so a last pair 11 22
// gives 0x00002211.
uint32_t source_fifo_word() {
  uint32_t w = 0;
  for (int i = 0; i < 4 && s_source_fifo_pos < s_source_fifo_end; ++i)
    w |= static_cast<uint32_t>(s_source_fifo[s_source_fifo_pos++]) << (8 * i);
  return w;
}

// Does no bounds check: the caller must make sure that `bytes` are left and that it asks for at
// most four.
uint32_t fifo_word(int32_t bytes) {
  uint32_t w = 0;
  for (int32_t i = 0; i < bytes; ++i) w |= static_cast<uint32_t>(s_data_fifo.data[s_data_fifo.pos + i]) << (8 * i);
  s_data_fifo.pos += bytes;
  return w;
}

void trace_word(uint32_t w) {
  // Each traced word uses one record of the event ring, 512 for a 2,048-byte sector, hence the
  // switch.
  if (s_dma_trace) trace_cdrom('D', 0, w, 4);
}

// A Mode 2 Form 1 data sector of the image whose user data equals the pack's.
bool sector_proves(const uint8_t* raw, const uint8_t* pack) {
  if (raw[15] != 2) return false;
  // The subheader is stored twice on the disc; copies that differ mean a damaged or unusual
  // sector.
  if (std::memcmp(raw + 16, raw + 20, 4) != 0) return false;
  // Requires the data bit and forbids video, audio, Form 2 and real-time. End-of-record, trigger
  // and end-of-file are ignored, so 0x89 passes as 0x08.
  if ((raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, pack, kUserBytes) == 0;
}

bool fifo_empty_or_read() { return s_data_fifo.size <= 0 || s_data_fifo.pos >= s_data_fifo.size; }

// The drive is quiet apart from its running ReadN at double speed: nothing
// pending, queued, held back or half read.
bool quiet_readn(uint8_t mode_mask, uint8_t mode_value) {
  if (!has_disc() || !reading || read_cmd != 0x06) return false;
  // The mask picks the mode bits that matter. Both callers leave out the whole-sector bit and
  // demand double speed with every other bit clear.
  if ((mode_reg & mode_mask) != mode_value) return false;
  if (xa_stream_active || cdda_playing) return false;
  if (irq_flag != 0 || pending_dataready || pending_present_due != 0) return false;
  if (setloc_pending || pending.active || queued_cmd.active || param_count != 0) return false;
  if (response_read < response_count) return false;
  return !dma_transfer_active();
}

void descriptor_of(const uint8_t* raw, uint8_t* desc) {
  desc[0] = raw[15];
  std::memcpy(desc + 1, raw + 16, 4);
}

}  // namespace

// Returns 0 both for no data and for a zero word, so cdrom_dma_ready has to tell them apart. The
// data FIFO must hold four unread bytes; a shorter tail is left in place.
uint32_t cdrom_dma_read() {
  uint32_t w = 0;
  if (s_source_fifo_model) {
    if (s_source_fifo_pos >= s_source_fifo_end) return 0;
    w = source_fifo_word();
  } else {
    if (!(request_reg & 0x80) || s_data_fifo.size <= 0 || s_data_fifo.pos + 3 >= s_data_fifo.size) return 0;
    w = fifo_word(4);
  }
  trace_word(w);
  return w;
}

uint32_t cdrom_dma_read_padded() {
  uint32_t w = 0;
  if (s_source_fifo_model) {
    if (s_source_fifo_pos >= s_source_fifo_end) return 0;
    w = source_fifo_word();
  } else {
    if (!(request_reg & 0x80) || s_data_fifo.size <= 0 || s_data_fifo.pos >= s_data_fifo.size) return 0;
    // Unlike cdrom_dma_read, a tail of one to three bytes is handed out, with zeros above it.
    const int32_t left = s_data_fifo.size - s_data_fifo.pos;
    w = fifo_word(left < 4 ? left : 4);
  }
  trace_word(w);
  return w;
}

int cdrom_dma_ready() {
  if (s_source_fifo_model) return s_source_fifo_pos < s_source_fifo_end ? 1 : 0;
  if (!(request_reg & 0x80)) return 0;
  // This query also refills: when a running transfer has drained the FIFO, the sector in the
  // current ring slot is loaded. Marking the slot as loaded keeps the next call from delivering it
  // again.
  if (dma_transfer_active() && fifo_empty_or_read()) {
    CdromSectorSlot& slot = s_sector_ring[s_ring_read];
    if (slot.size > 0 && slot.loaded < slot.size) {
      std::memcpy(s_data_fifo.data, slot.data, static_cast<size_t>(slot.size));
      s_data_fifo.size = slot.size;
      s_data_fifo.pos = 0;
      slot.loaded = slot.size;
    }
  }
  if (s_data_fifo.size > 0 && s_data_fifo.pos + 3 < s_data_fifo.size) return 1;
  // Counts the polls that find nothing to read although the ring's read and write positions
  // differ.
  if (fifo_empty_or_read() && s_ring_read != s_ring_write) ++s_ring_starved;
  return 0;
}

uint32_t cdrom_dma_sector_word_count() {
  // Counts the whole sector, not what is left of it, rounded up to words. With an empty FIFO the
  // mode decides: 2,340 bytes make 585 words and 2,048 make 512.
  if (s_data_fifo.size > 0) return static_cast<uint32_t>(s_data_fifo.size + 3) / 4;
  return (mode_reg & kModeWhole) ? 585 : 512;
}

// Finishes a read of `count` sectors at once. Every check comes before `commit`, and no step after
// it can fail, so a return of 0 leaves the drive's state as it was.
int cdrom_resident_complete_read(uint32_t start, uint32_t count, const uint8_t* last_sector,
                                 int (*commit)(void* user), void* user) {
  if (!last_sector || count == 0 || !commit || !has_disc()) return 0;
  const uint32_t sectors = iso_sector_count(iso_handle);
  // The order matters: `start` is bounded first, so neither subtraction can wrap, and start +
  // count still fits a signed LBA.
  if (start >= sectors || start > 0x7FFFFF00u || count > 0x7FFFFF00u - start || count > sectors - start) return 0;
  if (!quiet_readn(static_cast<uint8_t>(~kModeWhole), kModeDouble)) return 0;
  // Accepted only while the read still stands at its first sector, as later the guest would
  // already have received part of the file.
  if (s_setloc_lba != static_cast<int32_t>(start) || read_position_lba() != static_cast<int32_t>(start)) return 0;
  if (!fifo_empty_or_read()) return 0;

  const uint32_t last = start + count - 1;
  uint8_t raw[kRawSectorBytes];
  // Only the last sector is compared with the disc; its raw bytes are also needed below to fill
  // the buffers.
  if (!iso_read_raw_sector(iso_handle, last, raw, kRawSectorBytes) || !sector_proves(raw, last_sector)) return 0;
  if (!commit(user)) return 0;

  stop_read_stream();
  // Clears the reading, seeking and playing bits of the status.
  stat_reg &= 0x1F;
  std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
  for (CdromSectorSlot& slot : s_sector_ring) {
    slot.size = slot.loaded = 0;
    std::memset(slot.data, 0, sizeof slot.data);
  }
  // Equal read and write positions leave no sector waiting. A count of 10 selects slot 2.
  const int32_t index = static_cast<int32_t>(count & 7);
  s_ring_write = s_ring_read = index;
  CdromSectorSlot& slot = s_sector_ring[index];
  const bool whole = (mode_reg & kModeWhole) != 0;
  if (whole) {
    std::memcpy(slot.data, raw + 12, kWholeSectorBytes);
    slot.size = kWholeSectorBytes;
  } else {
    std::memcpy(slot.data, raw + 24, kUserBytes);
    slot.size = kUserBytes;
  }
  // Marked as loaded so that cdrom_dma_ready does not hand this sector out a second time.
  slot.loaded = slot.size;
  std::memcpy(s_data_fifo.data, slot.data, static_cast<size_t>(slot.size));
  s_data_fifo.size = slot.size;
  // Header and user data count as read; the error-correction bytes remain.
  s_data_fifo.pos = whole ? 12 + kUserBytes : kUserBytes;
  // Without this bit the DMA reads would refuse the 280 bytes that remain of a whole sector.
  request_reg |= 0x80;

  std::memcpy(last_sector_buffer, slot.data, static_cast<size_t>(slot.size));
  if (slot.size < kWholeSectorBytes)
    std::memset(last_sector_buffer + slot.size, 0, static_cast<size_t>(kWholeSectorBytes - slot.size));
  last_sector_lba = static_cast<int32_t>(last);
  last_sector_size = slot.size;
  last_sector_frame = host_frame();
  last_sector_mode = mode_reg;
  uint8_t desc[5];
  descriptor_of(raw, desc);
  last_sector_raw_mode = desc[0];
  last_sector_xa_file = desc[1];
  last_sector_xa_channel = desc[2];
  last_sector_xa_submode = desc[3];
  last_sector_xa_coding = desc[4];
  last_sector_have_raw = 1;
  read_has_sector = 1;
  s_source_seek_paused = 0;
  setloc_pending = 0;
  // The next sector after the file, where cdrom_resident_feed_sector can take over.
  set_read_position_lba(static_cast<int32_t>(start + count));
  const uint8_t history_desc[8] = {desc[0], desc[1], desc[2], desc[3], desc[4], 1, 0, 0};
  record_sector_history(last_sector_lba, slot.size, mode_reg, 1, last_sector_buffer, history_desc);
  trace_cdrom('H', start, count, 0);
  return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
  if (!data || !has_disc()) return 0;
  if (lba < 0 || lba > 0x7FFFFF00 || static_cast<uint32_t>(lba) >= iso_sector_count(iso_handle)) return 0;
  if (!quiet_readn(0xDF, kModeDouble)) return 0;
  if (xa_data_end_pending || cdda_data_end_pending) return 0;
  if (read_position_lba() != lba) return 0;
  // The one case where unread bytes may be discarded: the error-correction tail left by
  // cdrom_resident_complete_read, with the mode unchanged and this sector directly following.
  const bool resident_tail = mode_reg == 0xA0 && s_data_fifo.size == kWholeSectorBytes &&
                             s_data_fifo.pos == 12 + kUserBytes && last_sector_mode == 0xA0 &&
                             last_sector_have_raw && lba == last_sector_lba + 1;
  if (!fifo_empty_or_read() && !resident_tail) return 0;

  uint8_t raw[kRawSectorBytes];
  if (!iso_read_raw_sector(iso_handle, static_cast<uint32_t>(lba), raw, kRawSectorBytes)) return 0;
  if (!sector_proves(raw, data)) return 0;
  // Disc addresses start 150 sectors, two seconds, before LBA 0, at 75 sectors a second. LBA 16
  // gives 166, so the header must read 00:02:16.
  const int32_t p = lba + 150;
  if (raw[12] != bcd(p / 4500) || raw[13] != bcd(p / 75 % 60) || raw[14] != bcd(p % 75)) return 0;

  // Opened before delivery because the delivery needs the entry's number. The lookup afterwards
  // may find no entry, hence the null test.
  const int64_t seq = timing_open_entry(lba);
  if (deliver_read_sector_with_raw(raw, seq)) {
    if (CdromTimingRecord* r = timing_entry(seq)) r->flags |= 0x01;
  }
  s_accel_block_accum = 0;
  read_delay = next_sector_step();  // double speed: 225,792 by the speed setting
  // The next sector is due a full step from now, not from the previous due time, since this one
  // arrived outside the normal schedule.
  s_cd_timing_next_due = now() + static_cast<uint64_t>(read_delay);
  trace_cdrom('H', static_cast<uint32_t>(lba), 1, 0);
  return 1;
}
