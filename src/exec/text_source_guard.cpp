// Comparison of the game's text with the compiled source image, page by page:
// pages whose bytes differ from what the code was compiled from are foreign,
// and the text-image guard never runs native code on them.
#include "exec/text_source_guard.h"

#include "core/crc32.h"

namespace {

struct PageMarks {
  uint32_t* bits;
  uint32_t words;
  uint32_t* first_page;
  uint32_t marked = 0;

  // Marks the page of guest address a once; only pages the bitmap holds count.
  void mark(uint32_t a) {
    const uint32_t word = a >> 17;
    const uint32_t bit = 1u << ((a >> 12) & 31u);
    if (word >= words || (bits[word] & bit)) return;
    bits[word] |= bit;
    if (marked == 0 && first_page) *first_page = a & ~0xFFFu;
    ++marked;
  }
};

// The length of the chunk that starts at a and ends at the next page boundary
// or after `left` bytes.
uint32_t chunk_at(uint32_t a, uint64_t left) {
  const uint32_t to_page_end = 0x1000u - (a & 0xFFFu);
  return left < to_page_end ? static_cast<uint32_t>(left) : to_page_end;
}

}  // namespace

uint32_t psx_text_source_mismatch(const uint8_t* image, uint32_t image_base, uint32_t image_len,
                                  const uint32_t* page_crcs, uint32_t crc_count,
                                  uint32_t source_base, uint32_t source_len, uint32_t* page_bits,
                                  uint32_t page_bits_words, uint32_t* first_page) {
  if (first_page) *first_page = 0;
  if (!image || image_len == 0 || !page_crcs || crc_count == 0 || !page_bits ||
      page_bits_words == 0 || source_len == 0)
    return 0;
  PageMarks marks{page_bits, page_bits_words, first_page};

  if (image_base != source_base) {
    // Another place than the source: every page the image covers is foreign.
    uint64_t a = image_base;
    const uint64_t end = static_cast<uint64_t>(image_base) + image_len;
    while (a < end) {
      marks.mark(static_cast<uint32_t>(a));
      a += chunk_at(static_cast<uint32_t>(a), end - a);
    }
    return marks.marked;
  }

  uint64_t off = 0;
  for (uint32_t i = 0; i < crc_count && off < source_len; ++i) {
    const uint32_t a = static_cast<uint32_t>(source_base + off);
    const uint32_t c = chunk_at(a, source_len - off);
    const bool beyond = off + c > image_len;
    if (beyond || crc32_compute(image + off, c) != page_crcs[i]) marks.mark(a);
    off += c;
  }
  return marks.marked;
}
