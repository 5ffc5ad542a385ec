// The content agreement's pieces as peers send them (RB_SYNC messages:
// magic, two identity words, the sender's verified mask, its seat, kind and
// piece). Input: the local seat and the occupied seats (three bytes), then
// records of 20 bytes (magic, word a, word b, mask, seat, kind, piece, flags;
// flag bit 0 puts the agreement's magic and kind in, bit 1 the true identity
// words of the piece, so agreement is reachable).
//
// Whatever arrives, each message is claimed exactly when it carries the
// agreement's magic and kind, a difference is reported only for a piece from
// an expected seat that does not match, is never forgotten, and the match
// counts as agreed exactly when every expected seat sent its four true pieces
// and acknowledged every seat.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/game/netplay_content.h"
#include "net/game/psx_netplay_internal.h"

namespace {

constexpr uint32_t kMagic = 0x504D4431u;
constexpr uint8_t kKind = 4;

uint32_t word_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t nibble(char c) { return c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'a' + 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int local = data[0] % 9;
  const uint32_t occupied = (static_cast<uint32_t>(data[1]) << 8 | data[2]) & 0x1FFu;
  if (!np_content_start(nullptr, occupied, local)) std::abort();
  const char* text = psx_netplay_content_identity();
  if (std::strlen(text) != 64) std::abort();
  uint32_t identity[8];
  for (int w = 0; w < 8; ++w) {
    identity[w] = 0;
    for (int d = 0; d < 8; ++d) identity[w] = identity[w] << 4 | nibble(text[w * 8 + d]);
  }
  const uint32_t expected = occupied | (1u << local);
  uint8_t pieces[9] = {};
  uint32_t acknowledged = 0;
  bool differs = false;
  for (size_t at = 3; at + 20 <= size; at += 20) {
    const uint8_t* r = data + at;
    const uint8_t flags = r[19];
    const uint32_t magic = (flags & 1) ? kMagic : word_at(r);
    const uint8_t kind = (flags & 1) ? kKind : r[17];
    const uint8_t piece = r[18];
    const uint32_t word_a = (flags & 2) ? identity[2 * (piece & 3)] : word_at(r + 4);
    const uint32_t word_b = (flags & 2) ? identity[2 * (piece & 3) + 1] : word_at(r + 8);
    const uint32_t mask = word_at(r + 12);
    const uint8_t seat = r[16];
    const int claimed = psx_netplay_content_note(magic, word_a, word_b, mask, seat, kind, piece);
    const bool ours = magic == kMagic && kind == kKind;
    if (claimed != (ours ? 1 : 0)) std::abort();
    if (!ours || seat > 8 || seat == local || !(expected & (1u << seat))) continue;
    const uint32_t p = piece & 3u;
    if (!(piece & 0x80) && word_a == identity[2 * p] && word_b == identity[2 * p + 1]) {
      pieces[seat] = static_cast<uint8_t>(pieces[seat] | (1u << p));
      if ((mask & expected) == expected) acknowledged |= 1u << seat;
    } else {
      differs = true;
    }
    const char* stall = np_content_stall();
    if (differs != (stall && std::strcmp(stall, "content_mismatch") == 0)) std::abort();
  }
  bool agreed = !differs;
  for (int seat = 0; seat < 9; ++seat) {
    if (seat == local || !(expected & (1u << seat))) continue;
    if (pieces[seat] != 0xF || !(acknowledged & (1u << seat))) agreed = false;
  }
  const char* stall = np_content_stall();
  if (agreed != (stall == nullptr)) std::abort();
  np_content_clear();
  if (np_content_stall() != nullptr) std::abort();
  return 0;
}
