// Memory-card blobs a peer sends during a match: the host's two cards (two
// presence flags, two padding bytes, two images) as the guest imports them,
// and a guest's upload of its card 1 as the host installs it.
//
// Byte 0 of the input picks the form. Bit 0 clear: the rest goes in exactly as
// it came. Bit 0 set: a blob of the right size is built from the rest (the
// header's four bytes, then up to 64 patches of three offset bytes and a
// value over images filled with a pattern, zeros for an absent card), so the
// accepted paths are reached too. Bit 1 picks the guest's upload.
//
// A refused blob must leave both cards exactly as they were; an accepted one
// must leave exactly the cards it carries present, each with its image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "input/memcard.h"
#include "net/game/psx_netplay_internal.h"

namespace {

struct Cards {
  int present[2];
  std::vector<uint8_t> image[2];
};

Cards cards_now() {
  Cards c;
  for (int slot = 0; slot < 2; ++slot) {
    c.present[slot] = memcard_is_present(slot);
    c.image[slot].assign(kMemcardBytes, 0);
    if (c.present[slot] && memcard_export_raw(slot, c.image[slot].data()) != 0) std::abort();
  }
  return c;
}

bool same(const Cards& a, const Cards& b) {
  return a.present[0] == b.present[0] && a.present[1] == b.present[1] && a.image[0] == b.image[0] &&
         a.image[1] == b.image[1];
}

// Two formatted cards, card 1 with a mark so the two differ, bound afresh.
void bind_cards() {
  static std::vector<uint8_t> first, second;
  if (first.empty()) {
    first.resize(kMemcardBytes);
    memcard_format(first.data());
    second = first;
    first[kMemcardBytes - 1] = 0x5A;
  }
  static const std::string path1 = (fuzz_scratch::folder() / "card1.mcd").string();
  static const std::string path2 = (fuzz_scratch::folder() / "card2.mcd").string();
  if (!fuzz_scratch::write_file(path1, first.data(), first.size()) ||
      !fuzz_scratch::write_file(path2, second.data(), second.size()))
    std::abort();
  MemcardSlotPaths binds{};
  binds.card[0] = {path1.c_str(), 1};
  binds.card[1] = {path2.c_str(), 1};
  memcard_init_slots(nullptr, &binds);
  if (!memcard_is_present(0) || !memcard_is_present(1)) std::abort();
}

std::vector<uint8_t> shaped(const uint8_t* data, size_t size, bool guest) {
  const uint32_t length = guest ? kNetplayGuestCardBlobBytes : kNetplayCardBlobBytes;
  std::vector<uint8_t> blob(length, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) blob[i] = data[i];
  const int cards = guest ? 1 : 2;
  for (int card = 0; card < cards; ++card) {
    if (!guest && blob[card] == 0) continue;
    uint8_t* image = blob.data() + 4 + card * kNetplayCardBytes;
    for (uint32_t i = 0; i < kNetplayCardBytes; ++i) image[i] = static_cast<uint8_t>(i * 7 + card + 1);
  }
  size_t at = 4;
  for (int n = 0; n < 64 && at + 4 <= size; ++n, at += 4) {
    const uint32_t offset = (static_cast<uint32_t>(data[at]) << 16 | data[at + 1] << 8 | data[at + 2]) % length;
    blob[offset] = data[at + 3];
  }
  return blob;
}

void host_cards(const uint8_t* blob, uint32_t size) {
  const Cards before = cards_now();
  const bool valid = np_card_blob_valid(blob, size);
  const bool imported = np_import_card_blob(blob, size);
  if (valid != imported) std::abort();  // both cards are bound: a whole blob always lands
  const Cards after = cards_now();
  if (!imported) {
    if (!same(before, after)) std::abort();  // a refusal changed a card
    return;
  }
  for (int card = 0; card < 2; ++card) {
    if (after.present[card] != blob[card]) std::abort();
    if (blob[card] && std::memcmp(after.image[card].data(), blob + 4 + card * kNetplayCardBytes, kNetplayCardBytes) != 0)
      std::abort();  // a card differs from the host's
  }
}

void guest_card(const uint8_t* blob, uint32_t size) {
  const Cards before = cards_now();
  if (!np_guest_card_blob_valid(blob, size)) return;
  if (size != kNetplayGuestCardBlobBytes || blob[0] != 1) std::abort();
  if (memcard_import_raw(1, blob + 4) != 0) std::abort();
  const Cards after = cards_now();
  if (!after.present[1] || std::memcmp(after.image[1].data(), blob + 4, kNetplayCardBytes) != 0 ||
      after.image[0] != before.image[0])
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool build = data[0] & 1;
  const bool guest = data[0] & 2;
  bind_cards();
  std::vector<uint8_t> blob = build ? shaped(data + 1, size - 1, guest) : std::vector<uint8_t>(data + 1, data + size);
  const uint8_t* bytes = blob.empty() ? nullptr : blob.data();
  const auto length = static_cast<uint32_t>(blob.size());
  if (guest)
    guest_card(bytes, length);
  else
    host_cards(bytes, length);
  return 0;
}
