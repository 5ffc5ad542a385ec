#pragma once
// Comparison of the game's text with the compiled source image, page by page.

#include <cstdint>

// Marks the 4 KiB pages of the text whose bytes differ from the compiled
// source image in page_bits and returns how many; first_page (when given)
// receives the first such page.
uint32_t psx_text_source_mismatch(const uint8_t* image, uint32_t image_base, uint32_t image_len,
                                  const uint32_t* page_crcs, uint32_t crc_count,
                                  uint32_t source_base, uint32_t source_len, uint32_t* page_bits,
                                  uint32_t page_bits_words, uint32_t* first_page);
