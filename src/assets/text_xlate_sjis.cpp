// Shift-JIS text records and encodings (see text_xlate_sjis.h).
#include "assets/text_xlate_sjis.h"

#include "base/env_switch.h"
#include "core/kernel_bless.h"
#include "core/memory.h"

// Moves text both ways between guest RAM and the translation code: it reads Shift-JIS records,
// judges whether they look Japanese, and encodes translated UTF-8 as full-width codes. A guest
// address must pass sj_in_window before the index computed here is used, as the record reader and
// gwb do. The encoders share one path, from sj_next_code_point through sj_code to put_code, clear
// their output first and append no terminator.
uint32_t sj_ram_index(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFFu; }

bool sj_first_byte_textish(uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}

// Copies until a terminator or the window's end, counting characters to reject short noise. On
// false, out may already hold part of the data, while length and term are untouched.
bool sj_read_record(const uint8_t* ram, uint32_t address, uint8_t* out, std::size_t* length, Term* term) {
  if (!ram || !sj_in_window(address) || !sj_first_byte_textish(ram[sj_ram_index(address)])) return false;
  const auto at = [&](uint32_t a) { return ram[sj_ram_index(a)]; };
  std::size_t n = 0, off = 0;
  int pairs = 0, chars = 0;
  Term kind = Term::nul;
  for (;;) {
    // A text of exactly 512 bytes is refused even when its terminator comes next, because this
    // test runs before that byte is read.
    if (off >= kSjRecordMax) return false;
    const uint32_t a = address + static_cast<uint32_t>(off);
    if (!sj_in_window(a)) break;  // the record ends where the window does
    const uint8_t b = at(a);
    if (b == 0) break;
    const bool next_in = sj_in_window(a + 1);
    if (b == 0xFF && next_in && at(a + 1) == 0xFF) {
      kind = Term::ffff;
      break;
    }
    if (sj_lead(b) && next_in && sj_trail(at(a + 1))) {
      if (n + 2 > kSjRecordMax) return false;
      out[n++] = b;
      out[n++] = at(a + 1);
      ++pairs;
      ++chars;
      off += 2;
      continue;
    }
    if (n + 1 > kSjRecordMax) return false;
    out[n++] = b;
    if ((b >= 0xA1 && b <= 0xDF) || (b >= 0x20 && b <= 0x7E)) ++chars;
    off += 1;
  }
  // One pair plus one letter gives pairs 1 and chars 2 and is refused; one pair plus two letters
  // passes.
  if (!(pairs > 1 || chars > 2)) return false;
  *length = n;
  *term = kind;
  return true;
}

bool sj_capture_worthy(const uint8_t* bytes, std::size_t length) {
  if (length < 4) return false;
  std::size_t pairs = 0, japanese = 0, kana = 0;
  for (std::size_t i = 0; i < length;) {
    const uint8_t b = bytes[i];
    if (i + 1 < length && sj_lead(b) && sj_trail(bytes[i + 1])) {
      const uint8_t t = bytes[i + 1];
      ++pairs;
      if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) ++japanese;
      if (b == 0x83 || (b == 0x82 && t > 0x4E)) ++kana;
      i += 2;
    } else {
      ++i;
    }
  }
  // At least four fifths of the pairs must have Japanese lead bytes: of 10 pairs, 8 pass (40 >=
  // 40) and 7 do not. The last test limits stray bytes: 4 such pairs allow 16 bytes in all.
  return kana >= 2 && pairs >= 1 && japanese * 5 >= pairs * 4 && length <= 4 * japanese;
}

uint16_t sj_code(uint32_t c) {
  // Folds full-width forms onto ASCII so both share the mapping below: U+FF21 becomes 0x41 and
  // then 0x8260.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c > 0x7E) return 0x8140;
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(0x8260 + (c - 'A'));
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(0x8281 + (c - 'a'));
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(0x824F + (c - '0'));
  switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
  }
}

// The caller must keep *pos below s.size(). Each call advances by at least one byte, so the
// encoders' loops end. Continuation bytes are masked, not checked, and a sequence cut off by the
// end of the text reads as a space. E2 80 99 gives U+2019, which sj_code turns into the full-width
// space.
uint32_t sj_next_code_point(std::string_view s, std::size_t* pos) {
  const std::size_t i = *pos;
  const uint8_t b = static_cast<uint8_t>(s[i]);
  const std::size_t left = s.size() - i - 1;
  if (b < 0x80) {
    *pos = i + 1;
    return b;
  }
  if (b >= 0xC0 && b <= 0xDF && left >= 1) {
    *pos = i + 2;
    return static_cast<uint32_t>(b & 0x1F) << 6 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
  }
  if (b >= 0xE0 && b <= 0xEF && left >= 2) {
    *pos = i + 3;
    return static_cast<uint32_t>(b & 0x0F) << 12 | (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 1]) & 0x3F) << 6) |
           (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
  }
  *pos = i + 1;
  return 0x20;
}

namespace {

void put_code(uint16_t code, bool low_first, std::vector<uint8_t>* out) {
  const uint8_t hi = static_cast<uint8_t>(code >> 8), lo = static_cast<uint8_t>(code);
  out->push_back(low_first ? lo : hi);
  out->push_back(low_first ? hi : lo);
}

bool little_endian_copies() {
  // Read once, on the first call; later changes to the environment have no effect.
  static const bool le = psx::env_first("PSX_XLATE_LE") == '1';
  return le;
}

}  // namespace

void sj_transcode_order(const std::string& utf8, bool low_first, std::vector<uint8_t>* out) {
  out->clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const uint32_t c = sj_next_code_point(utf8, &i);
    if (c == 0x0A || c == 0x0C || c == 0x0D)
      out->push_back(static_cast<uint8_t>(c));
    else
      put_code(sj_code(c), low_first, out);
  }
}

void sj_transcode(const std::string& utf8, std::vector<uint8_t>* out) {
  sj_transcode_order(utf8, little_endian_copies(), out);
}

void sj_encode_inplace(const std::string& utf8, std::vector<uint8_t>* out) {
  out->clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const uint32_t c = sj_next_code_point(utf8, &i);
    if (c == 0x0A) {
      out->push_back(0xFE);
      out->push_back(0xFF);
    } else if (c == 0x0C) {
      out->push_back(0x30);
      out->push_back(0xFC);
    } else if (c == 0x0D) {
      out->push_back(0x10);
      out->push_back(0xFC);
    } else {
      put_code(sj_code(c), true, out);
    }
  }
}

void sj_encode_label(const std::string& utf8, std::size_t room, std::vector<uint8_t>* out) {
  out->clear();
  for (std::size_t i = 0; i < utf8.size();) {
    // Every character takes two bytes, so the room can be tested before decoding. With room 6, Hi
    // gives 67 82 89 82 and then one padding space, 40 81; an odd last byte stays unfilled.
    if (out->size() + 2 > room) break;
    const uint32_t c = sj_next_code_point(utf8, &i);
    // Control characters have no code of their own: full-width spaces.
    put_code(sj_code(c), true, out);
  }
  while (out->size() + 2 <= room) put_code(0x8140, true, out);
}

void gwb(uint8_t* ram, uint32_t address, uint8_t b) {
  if (!ram || !sj_in_window(address)) return;
  const uint32_t index = sj_ram_index(address);
  ram[index] = b;
  // The tracker gets the masked RAM index, not the guest address.
  psx_kernel_bless_note_range(index, 1);
}
