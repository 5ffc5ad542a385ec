// Content identity and agreement: the identity is computed once at start
// (the build's identity, the match's mod plan, then the title profile's
// word), exchanged in four pieces until every expected peer is past tick 90,
// and admission waits until every occupied seat verified it. A difference is
// reported once and stops the match from advancing.
#include "net/game/netplay_content.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "net/game/psx_netplay_internal.h"
#include "net/znet/rbe_snap_ring.h"

namespace {

constexpr uint32_t kContentMagic = 0x504D4431u;  // "PMD1"
constexpr uint8_t kContentKind = 4;
// The label of this identity scheme and its version: 25 bytes ending with a colon.
constexpr char kLabel[] = "kestralon-content-id-v01:";
static_assert(sizeof kLabel - 1 == 25, "the content label is 25 bytes");

// Seat state is kept as bit masks, with bit n standing for slot n (0 to 8). `verified` holds the
// seats whose identity matched ours, and `acknowledged` the seats that reported verifying
// everyone. A zeroed record has `valid` 0 and asks for no agreement.
struct ContentRecord {
  uint32_t identity[8];
  uint32_t expected;
  uint32_t verified;
  uint32_t acknowledged;
  uint8_t pieces[9];
  uint8_t valid;
  uint8_t differs;
  uint8_t local_slot;
};

ContentRecord s_content;
uint32_t s_content_send_ms = 0;
char s_identity_text[65] = "";
char s_build_identity[65] = "0000000000000000000000000000000000000000000000000000000000000000";

bool hex64(const char* text) {
  if (!text || std::strlen(text) != 64) return false;
  for (int i = 0; i < 64; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The caller must have passed the text through hex64() first; other characters would give values
// outside 0 to 15.
uint32_t digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// Needs both directions: we verified every expected seat, and each remote one told us it did the
// same. With expected 0b111 and local slot 0, verified must be 0b111 and acknowledged must hold
// bits 1 and 2.
bool agreed() {
  const ContentRecord& r = s_content;
  if (!r.valid) return true;
  if (r.differs || r.verified != r.expected) return false;
  const uint32_t local = 1u << r.local_slot;
  for (uint32_t bit = 0; bit < 9; ++bit) {
    const uint32_t m = 1u << bit;
    if ((r.expected & m) && m != local && !(r.acknowledged & m)) return false;
  }
  return true;
}

// Piece p carries identity words 2p and 2p+1, so piece 3 carries words 6 and 7. Bit 7 of the piece
// byte tells the peers that this side has seen a difference.
void send_pieces() {
  const ContentRecord& r = s_content;
  for (uint32_t p = 0; p < 4; ++p)
    znet_session_send_rb_sync(g_np.session, kContentMagic, r.identity[2 * p], r.identity[2 * p + 1], r.verified,
                              r.local_slot, kContentKind, static_cast<uint8_t>(p | (r.differs ? 0x80 : 0)));
}

}  // namespace

void psx_netplay_set_build_identity(const char* hex) {
  // Malformed text leaves the earlier identity in place. Lower-casing keeps the hash below
  // independent of the letter case the caller used.
  if (!hex64(hex)) return;
  for (int i = 0; i < 64; ++i) s_build_identity[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  s_build_identity[64] = '\0';
}

const char* psx_netplay_content_identity() { return s_identity_text; }

bool np_content_start(const char* content_id, uint32_t occupied_mask, int local_slot) {
  np_content_clear();
  const std::size_t n = content_id ? std::strlen(content_id) : 0;
  // An empty or null id is accepted and adds no bytes to the hash; any other text must be 64 hex
  // digits.
  if (n != 0 && !hex64(content_id)) return false;
  char lowered[65] = "";
  for (std::size_t i = 0; i < n; ++i) lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(content_id[i])));
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kLabel, 25);
  psx_sha256_update(&ctx, s_build_identity, 64);
  psx_sha256_update(&ctx, lowered, n);
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char base[65];
  psx::hex_encode(digest, sizeof digest, base);
  char final_id[65] = "";
  if (!psx_mod_netplay_content_identity(base, final_id)) return false;
  if (final_id[0] && !hex64(final_id)) return false;
  if (occupied_mask >> 9) return false;
  // An empty final id leaves the record invalid, so agreed() returns true and the match runs
  // without a content check.
  if (!final_id[0]) return true;
  for (int w = 0; w < 8; ++w) {
    uint32_t v = 0;
    for (int d = 0; d < 8; ++d) v = v << 4 | digit(final_id[w * 8 + d]);
    s_content.identity[w] = v;
  }
  for (int i = 0; i < 64; ++i) s_identity_text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(final_id[i])));
  s_identity_text[64] = '\0';
  s_content.valid = 1;
  s_content.local_slot = static_cast<uint8_t>(local_slot);
  // Our own seat counts as verified from the start and is added to the expected set even if the
  // mask left it out.
  s_content.verified = 1u << local_slot;
  s_content.expected = occupied_mask | (1u << local_slot);
  return true;
}

void np_content_clear() {
  std::memset(&s_content, 0, sizeof s_content);
  s_content_send_ms = 0;
  s_identity_text[0] = '\0';
}

int psx_netplay_content_note(uint32_t magic, uint32_t word_a, uint32_t word_b, uint32_t sender_mask,
                             uint8_t sender_slot, uint8_t kind, uint8_t piece) {
  ContentRecord& r = s_content;
  if (!r.valid || kind != kContentKind || magic != kContentMagic) return 0;
  // These messages are content pieces, so they are consumed, but a sender outside the expected
  // remote seats must not alter the record.
  if (sender_slot > 8 || sender_slot == r.local_slot || !(r.expected & (1u << sender_slot))) return 1;
  const uint32_t p = piece & 3u;
  if (!(piece & 0x80) && word_a == r.identity[2 * p] && word_b == r.identity[2 * p + 1]) {
    // Pieces are collected as bits, so repeats and any arrival order are harmless; 0xF means that
    // all four matched.
    r.pieces[sender_slot] = static_cast<uint8_t>(r.pieces[sender_slot] | (1u << p));
    if ((r.pieces[sender_slot] & 0xF) == 0xF) r.verified |= 1u << sender_slot;
    if ((sender_mask & r.expected) == r.expected) r.acknowledged |= 1u << sender_slot;
    return 1;
  }
  if (!r.differs) {
    std::fprintf(stderr,
                 "kestralon: LAN content differs between peers; choose matching mods, options and media before "
                 "restarting.\n");
    // The peers hear of it with the next pieces, sent at once: a player
    // that ends the match now leaves them the true reason too.
    s_content_send_ms = 0;
  }
  r.differs = 1;
  return 1;
}

int psx_netplay_content_mismatch() { return s_content.valid && s_content.differs ? 1 : 0; }

bool np_content_exchange() {
  if (!g_np.session || !znet_session_is_running(g_np.session)) return !s_content.valid || agreed();
  // Without rollback the waiting messages are taken here, and those that are not content pieces
  // are dropped. With rollback this function leaves the queue alone.
  if (!g_np.rollback) {
    uint32_t w0, w1, w2, w3;
    uint8_t a, kind, b;
    while (znet_session_take_rb_sync(g_np.session, &w0, &w1, &w2, &w3, &a, &kind, &b))
      psx_netplay_content_note(w0, w1, w2, w3, a, kind, b);
  }
  if (!s_content.valid) return true;
  // Agreement on this side is not enough to fall silent: a peer may still be waiting for our
  // verified mask. Sending goes on until our tick and every expected peer's tip are past 90.
  bool may_stop = agreed() && znet_session_sim_tick(g_np.session) > 90;
  for (int slot = 0; may_stop && slot < 9; ++slot) {
    if (slot == s_content.local_slot || !(s_content.expected & (1u << slot))) continue;
    uint32_t tip = 0;
    if (!znet_session_remote_tip(g_np.session, slot, &tip) || tip <= 90) may_stop = false;
  }
  if (!may_stop) {
    const uint32_t now = rbe_mono_ms();
    // Zero means "send now", so a clock reading of 0 is stored as 1. Otherwise the pieces go out
    // at most every 100 ms.
    if (s_content_send_ms == 0 || now - s_content_send_ms >= 100) {
      s_content_send_ms = now == 0 ? 1 : now;
      send_pieces();
    }
  }
  return agreed();
}

const char* np_content_stall() {
  if (!s_content.valid) return nullptr;
  if (s_content.differs) return "content_mismatch";
  return agreed() ? nullptr : "content_agreement";
}
