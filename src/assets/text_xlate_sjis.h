#pragma once
// The game's Shift-JIS text in guest RAM as the translation code reads and
// writes it: text records and their terminators, the test for strings worth
// capturing, and the mapping of translated UTF-8 text onto full-width
// Shift-JIS codes in the three byte layouts the game's routines take.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/text_xlate_tables.h"

// Records never reach this many bytes (terminator excluded: at most 511).
inline constexpr std::size_t kSjRecordMax = 512;

// An address is in the RAM window when its bits 23 to 28 are clear (the
// segment bits do not matter); its byte is at (address AND the RAM mask AND
// 0x7FFFFF) of guest RAM.
inline bool sj_in_window(uint32_t address) { return (address & 0x1F800000u) == 0; }
uint32_t sj_ram_index(uint32_t address);

// True for bytes that may start a text record: 0x20-0x7E, 0x81-0x9F, 0xA1-0xFC.
bool sj_first_byte_textish(uint8_t b);
inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Reads the text record at `address` of guest RAM `ram` into `out` (512
// bytes): its bytes without the terminator, their count and the terminator
// kind (nul or ffff). False when it is no text record.
bool sj_read_record(const uint8_t* ram, uint32_t address, uint8_t* out, std::size_t* length, Term* term);

// Whether a record looks like Japanese text worth capturing.
bool sj_capture_worthy(const uint8_t* bytes, std::size_t length);

// The full-width Shift-JIS code of one code point (0x8140, the full-width
// space, for everything without its own).
uint16_t sj_code(uint32_t code_point);

// Lenient UTF-8: the code point at text[*pos], advancing *pos (a byte that
// starts no sequence, and each byte of a four-byte one, reads as a space).
uint32_t sj_next_code_point(std::string_view text, std::size_t* pos);

// The dispatch-copy encoding: LF, FF and CR as their own single bytes, every
// other character as its code, high byte first (low byte first when
// PSX_XLATE_LE starts with 1).
void sj_transcode(const std::string& utf8, std::vector<uint8_t>* out);
// The same with the byte order given (the switch aside).
void sj_transcode_order(const std::string& utf8, bool low_first, std::vector<uint8_t>* out);

// The in-place message encoding: LF as FE FF, FF as 30 FC, CR as 10 FC, every
// other character low byte first.
void sj_encode_inplace(const std::string& utf8, std::vector<uint8_t>* out);

// The glyph-label encoding, low byte first, control characters as full-width
// spaces, stopping before a character that would make it longer than `room`
// bytes, then padded with full-width spaces while two more bytes fit.
void sj_encode_label(const std::string& utf8, std::size_t room, std::vector<uint8_t>* out);

// Writes one byte of guest RAM when `address` is in the window, telling the
// kernel tracker about the host write; nothing otherwise.
void gwb(uint8_t* ram, uint32_t address, uint8_t b);
