#pragma once
// The MDEC movie decoder: its two registers, 0x1F801820 (command/parameter
// words in, pixel words out) and 0x1F801824 (control in, status out), the
// word interface of DMA channels 0 (in) and 1 (out), the movie-activity
// queries and the debug record.
//
// The immediate model collects a command's parameter words and runs the whole
// command at once when its last word arrives; the decoded pixels then wait in
// an output buffer until they are read.

#include <cstdint>

// ---- Device ----
// Resets the unit and selects the behaviour model from PSX_MDEC_SOURCE_MODEL
// (unset or empty: the immediate model). Runs the start-up self-check of the
// fast decode kernels, which aborts the process on a mismatch.
void mdec_init();
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

// ---- DMA word interface ----
bool mdec_dma_write_ready();
void mdec_dma_write_word(uint32_t word);
// Takes words in order until count is used up or the device cannot take more
// now (output pending, or a busy command has all its parameters); returns the
// number taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_dma_read_ready();
uint32_t mdec_dma_read_word();
// Reads up to count words; stops (without counting an underflow) when the
// output runs out. Returns the number read.
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);
// The words the output holds for the DMA now (its last one may be partial;
// 0 with the source MDEC).
uint32_t mdec_dma_read_words_held();
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end();

// ---- Activity ----
uint32_t mdec_get_decode_count();
// True when a colour decode happened within n frame units (n x 338,688 plus
// 169,344 cycles).
bool mdec_recently_active(uint32_t n);
// Cycles since the last colour decode; -1 when none (or the stamp lies ahead).
int64_t mdec_color_age_cycles();
bool mdec_source_active();

// ---- Debug ----
struct MdecDebugState {
  uint32_t command, expected_halfwords, input_count, output_size, output_pos;
  uint32_t output_depth, output_signed, output_bit15, busy, input_full;
  uint32_t enable_dma_in, enable_dma_out, last_status;
  uint32_t decode_macroblocks, decode_blocks, decode_stop_reason;
  uint32_t decode_input_pos, decode_input_end;
  uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};
void mdec_debug_get_state(MdecDebugState* out);

struct MdecTraceEvent {
  uint64_t seq;
  uint32_t frame, kind, value, command, input_count, expected_halfwords;
  uint32_t output_size, output_pos, macroblocks, blocks, stop_reason, underruns;
};
static_assert(sizeof(MdecTraceEvent) == 56);
// The name the debug server prints for an event kind ("unknown" outside 1-11).
const char* mdec_debug_event_name(uint32_t kind);
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEvent* out,
                                uint32_t max);
void mdec_debug_clear();

// ---- Decode kernels (the scalar rules and their vector forms) ----
// The MDEC's view of the current decode settings and tables, for the kernel
// tests and the benchmark.
extern const uint8_t zigzag_to_linear[64];
// The inverse DCT of one coefficient block in place, rows of pixel values
// -128..127 out; scale holds the table as the set-scale command leaves it.
void idct_block_scalar(int16_t block[64], const int16_t scale[64]);
void idct_block_sse2(int16_t block[64], const int16_t scale[64]);
// Eight 24-bit pixels (24 bytes) from 8 luma, 4 Cb and 4 Cr samples; flip is
// 0 for unsigned output and 128 for signed output.
void mdec_encode_row24_sse2(const int16_t* luma, const int16_t* cb, const int16_t* cr, int flip,
                            uint8_t* dst);
// One colour pixel in the current depth (2 bytes for 15-bit, else 3), with the
// current signed and bit-15 settings; returns the next output position.
uint8_t* emit_rgb_pixel(uint8_t* dst, int y, int cr, int cb);

// ---- Snapshot section ----
// The device record, its queued parameter halfwords and its output buffer
// (340 + 2 x queued + output bytes), plus the source model's 913-byte tail
// while that model runs; 0 when the size does not fit 32 bits.
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(void* buf);
// Checks a section without changing anything.
bool mdec_snapshot_validate(const void* data, uint32_t size);
// Checks it and grows the live buffers to hold it (false when they cannot
// grow); a load first prepares every section that needs room.
bool mdec_snapshot_prepare(const void* data, uint32_t size);
// Checks, prepares and loads; false leaves the device as it was.
bool mdec_snapshot_read(const void* data, uint32_t size);
