#pragma once
// The MDEC's source model: a cycle-budgeted machine that reproduces the MDEC
// timing of five reference emulator releases (PSX_MDEC_SOURCE_MODEL). It has
// 32-word input and output FIFOs, a clock budget of at most 128 cycles fed by
// the DMA source timing model (mdec_source_advance), a fixed cost per decoded
// 8x8 block (474 or 512 cycles), and hands out each luma block's pixels (one
// 8x8 block at a time) for DMA channel 1 to place into macroblock order by
// word offsets. While it runs, every MDEC port and DMA entry point of mdec.h
// goes to it.
//
// The machine is generic: it collects each block's halfwords and hands them
// to a decode function, and table words to a table function, through function
// pointers with a context; this system installs source_decode_block and
// source_table_word.
//
// Requests outside what the model supports (a block of more than 64
// halfwords, a decode of more than 48 words, one advance of more than
// 1,000,000 cycles, a DMA read without an offset destination) end the process
// with "[mdec-source] unqualified operation or decode" and status 2.

#include <cstddef>
#include <cstdint>

#include "base/snapshot_cursor.h"

using MdecSourceDecodeFn = uint32_t (*)(void* ctx, uint32_t command, uint32_t block_index,
                                        const int16_t* halfwords, uint32_t count,
                                        uint32_t* pixel_words);
using MdecSourceTableFn = void (*)(void* ctx, uint32_t kind, uint32_t index, uint32_t word);

struct SourceMdec {
  uint32_t in_fifo[32];
  uint32_t out_fifo[32];
  uint32_t pixel_words[48];
  uint32_t in_read, in_count;
  uint32_t out_read, out_count;
  uint32_t command;
  uint32_t control;  // bit 31 cleared
  int32_t budget;    // at most 128
  uint16_t words_left;  // 0xFFFF: none
  int16_t block[64];
  uint32_t phase;  // 0 await command, 1 start, 2 parameter, 3 pay, 4 emit
  uint32_t in_command;
  uint32_t block_pos;  // zigzag position reached; 0 no block open
  uint32_t block_count;  // halfwords collected
  uint32_t block_index;  // 0 Cr, 1 Cb, 2-5 Y1-Y4
  uint32_t pixel_count, pixel_read;
  uint32_t quant_index;  // 0-127
  uint32_t scale_index;  // 0-63
  uint8_t ram_row, ram_countdown, ram_row_words;
  MdecSourceDecodeFn decode;
  MdecSourceTableFn table;
  void* ctx;
  uint32_t fatal;
  uint32_t block_cycles;  // 474 or 512
};

extern SourceMdec source_mdec;
// The chroma of the macroblock being decoded: the final pixel values of the
// last Cr and Cb blocks (row-major 8x8).
extern int16_t source_cr[64];
extern int16_t source_cb[64];

// The block cycles of a model name, 0 for a name that is none of the five.
uint32_t mdec_source_block_cycles_for(const char* name);
// Selects the model (mdec_init): zeroes the tables, the chroma and the
// record, installs the two functions, and turns the model on.
void mdec_source_select(uint32_t block_cycles);

// Gives the machine time; ends the process on a fatal condition.
void mdec_source_advance(uint32_t cycles);
// Pops one output word for DMA channel 1 and gives the word offset (relative
// to the channel's running address) at which it belongs; an empty FIFO gives
// 0 and offset 0.
uint32_t mdec_source_dma_read(int32_t* offset);

// The port and DMA entry points while the model runs (mdec.cpp hands them
// over).
void mdec_source_write(uint32_t address, uint32_t value);
uint32_t mdec_source_read(uint32_t address);
bool mdec_source_dma_write_ready();
void mdec_source_dma_write_word(uint32_t word);
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_source_dma_read_ready();
uint32_t mdec_source_dma_read_word();
uint32_t mdec_source_dma_read_words(uint32_t* dst, uint32_t count);

// The block decoder and the table writer the machine calls.
uint32_t source_decode_block(void* ctx, uint32_t command, uint32_t block_index,
                             const int16_t* halfwords, uint32_t count, uint32_t* pixel_words);
void source_table_word(void* ctx, uint32_t kind, uint32_t index, uint32_t word);

// The model's state in the MDEC snapshot section: the 913-byte "SMF1" tail.
// parse checks a tail completely (for a model of `block_cycles`) without
// changing anything; install puts a parsed tail in place (fatal cleared).
inline constexpr std::size_t kMdecSourceTailBytes = 913;
struct MdecSourceTail {
  SourceMdec record;
  int16_t cr[64];
  int16_t cb[64];
};
void mdec_source_tail_write(PstWriter& w);
bool mdec_source_tail_parse(const void* data, std::size_t size, uint32_t block_cycles,
                            MdecSourceTail* out);
void mdec_source_tail_install(const MdecSourceTail& tail);
