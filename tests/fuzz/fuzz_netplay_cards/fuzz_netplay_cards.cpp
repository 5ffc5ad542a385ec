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
// The two cards are bound once and bound afresh only after an input changed
// them, so a refused blob costs no file work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "input/memcard.h"
#include "net/game/psx_netplay_internal.h"

namespace {

struct Cards {
  int present[2];
  std::vector<uint8_t> image[2];
};

// The cards now, into buffers kept from input to input.
const Cards& cards_now(Cards& c) {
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

// A blob of the right size built from the input, in one of five buffers made
// once (the host's blob by the two presence flags, the guest's upload) and
// given back as they were by the object's end, so an input costs no 256 KiB
// of filling.
class Shaped {
 public:
  Shaped(const uint8_t* data, size_t size, bool guest) {
    uint8_t head[4] = {};
    for (size_t i = 0; i < 4 && i < size; ++i) head[i] = data[i];
    blob_ = &base(guest ? 4 : (head[0] != 0) | (head[1] != 0) << 1, guest);
    for (uint32_t i = 0; i < 4; ++i) set(i, head[i]);
    const uint32_t length = static_cast<uint32_t>(blob_->size());
    size_t at = 4;
    for (int n = 0; n < 64 && at + 4 <= size; ++n, at += 4)
      set((static_cast<uint32_t>(data[at]) << 16 | data[at + 1] << 8 | data[at + 2]) % length, data[at + 3]);
  }
  ~Shaped() {
    for (size_t i = changed_.size(); i-- > 0;) (*blob_)[changed_[i].first] = changed_[i].second;
  }
  std::vector<uint8_t>& blob() { return *blob_; }

 private:
  static std::vector<uint8_t>& base(int which, bool guest) {
    static std::vector<uint8_t> bases[5];
    std::vector<uint8_t>& b = bases[which];
    if (b.empty()) {
      b.assign(guest ? kNetplayGuestCardBlobBytes : kNetplayCardBlobBytes, 0);
      for (int card = 0; card < (guest ? 1 : 2); ++card) {
        if (!guest && !(which >> card & 1)) continue;  // an absent card's image is zeros
        uint8_t* image = b.data() + 4 + card * kNetplayCardBytes;
        for (uint32_t i = 0; i < kNetplayCardBytes; ++i) image[i] = static_cast<uint8_t>(i * 7 + card + 1);
      }
    }
    return b;
  }
  void set(uint32_t at, uint8_t value) {
    changed_.emplace_back(at, (*blob_)[at]);
    (*blob_)[at] = value;
  }
  std::vector<uint8_t>* blob_;
  std::vector<std::pair<uint32_t, uint8_t>> changed_;
};

// Whether the cards changed.
bool host_cards(const uint8_t* blob, uint32_t size) {
  static Cards before_buffers, after_buffers;
  const Cards& before = cards_now(before_buffers);
  const bool valid = np_card_blob_valid(blob, size);
  const bool imported = np_import_card_blob(blob, size);
  if (valid != imported) std::abort();  // both cards are bound: a whole blob always lands
  const Cards& after = cards_now(after_buffers);
  if (!imported) {
    if (!same(before, after)) std::abort();  // a refusal changed a card
    return false;
  }
  for (int card = 0; card < 2; ++card) {
    if (after.present[card] != blob[card]) std::abort();
    if (blob[card] && std::memcmp(after.image[card].data(), blob + 4 + card * kNetplayCardBytes, kNetplayCardBytes) != 0)
      std::abort();  // a card differs from the host's
  }
  return true;
}

bool guest_card(const uint8_t* blob, uint32_t size) {
  static Cards before_buffers, after_buffers;
  if (!np_guest_card_blob_valid(blob, size)) return false;
  const Cards& before = cards_now(before_buffers);
  if (size != kNetplayGuestCardBlobBytes || blob[0] != 1) std::abort();
  if (memcard_import_raw(1, blob + 4) != 0) std::abort();
  const Cards& after = cards_now(after_buffers);
  if (!after.present[1] || std::memcmp(after.image[1].data(), blob + 4, kNetplayCardBytes) != 0 ||
      after.image[0] != before.image[0])
    std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool changed = true;  // the cards differ from the two bound ones
  if (size == 0) return 0;
  const bool build = data[0] & 1;
  const bool guest = data[0] & 2;
  if (changed) bind_cards();
  changed = false;
  std::vector<uint8_t> raw;
  std::unique_ptr<Shaped> shape;
  if (build)
    shape = std::make_unique<Shaped>(data + 1, size - 1, guest);
  else
    raw.assign(data + 1, data + size);
  const std::vector<uint8_t>& blob = build ? shape->blob() : raw;
  const uint8_t* bytes = blob.empty() ? nullptr : blob.data();
  const auto length = static_cast<uint32_t>(blob.size());
  changed = guest ? guest_card(bytes, length) : host_cards(bytes, length);
  return 0;
}
