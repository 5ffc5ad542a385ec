#pragma once
// The MDEC unit's state, shared by its source files (mdec*.cpp) only.

#include <cstdint>

struct MdecState {
  uint32_t command = 0;
  uint32_t expected_halfwords = 0;
  uint32_t input_count = 0;
  int16_t* input = nullptr;  // parameter halfwords, low half of each word first
  uint32_t input_capacity = 0;
  uint8_t* output = nullptr;  // decoded pixel bytes
  uint32_t output_size = 0;
  uint32_t output_pos = 0;
  uint32_t output_capacity = 0;
  uint8_t quant[128] = {};  // luminance table, then colour table (zigzag order)
  int16_t scale[64] = {};   // the transform matrix, transposed and divided by 8
  uint8_t output_bit15 = 0;
  uint8_t output_signed = 0;
  uint8_t output_depth = 0;  // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
  uint8_t current_block = 0;
  uint8_t busy = 0;
  uint8_t input_full = 0;
  uint8_t enable_dma_in = 0;
  uint8_t enable_dma_out = 0;
  uint32_t last_status = 0;
  uint32_t decode_macroblocks = 0;
  uint32_t decode_blocks = 0;
  uint32_t decode_stop_reason = 0;
  uint32_t decode_input_pos = 0;
  uint32_t decode_input_end = 0;
  uint32_t dma_in_words = 0;
  uint32_t dma_out_words = 0;
  uint32_t dma_read_underflows = 0;
};

extern MdecState mdec;
extern uint32_t g_mdec_decode_count;
// psx_cycle_count at the last colour decode; kMdecNever when none.
extern uint64_t mdec_last_color_decode_cycle;
extern uint32_t source_mdec_enabled;

inline constexpr uint64_t kMdecNever = static_cast<uint64_t>(-1000);

// Decodes the collected parameters of the current decode command into the
// output buffer and sets the decode counters.
void execute_decode();
// Decodes the block starting at halfword *position of the input (advanced in
// place) into its coefficients, in the layout the inverse DCT reads; false
// when no block can start.
bool dequantize_rle_block(int16_t block[64], const uint8_t* table, uint32_t* position,
                          uint32_t count);
// The same, then the inverse DCT: pixel values -128..127, row-major.
bool decode_rle_block(int16_t block[64], const uint8_t* table, uint32_t* position,
                      uint32_t count);
// Compares the fast kernels with the scalar rules; aborts on any difference.
// Leaves the scale table zero, unsigned output and 15-bit depth.
void mdec_self_check();
