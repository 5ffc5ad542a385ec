// The memory-card service of the test flavour: editable drafts of the two
// card files, written back only on Save Card after a copy of the old file has
// been made and read back in each of two backup folders. It is offered only
// when KESTRALON_TEST_CARD_SERVICE names the backup root (its "primary" and
// "secondary" folders), so the other tests of this flavour see no manager.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/zelvar_launcher_c.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCardBytes = 128 * 1024;
// A card is 16 blocks of 8 KiB. Block 0 starts with the directory, whose frames 1 to 15 describe
// blocks 1 to 15, so one index serves for both.
constexpr size_t kFrame = 128;
constexpr size_t kBlock = 8192;

struct SaveText {
  std::string file_name, title;
  uint32_t blocks = 0;
  int first = 0;
};

// disk is the card as last read or saved, and draft is the copy being edited. info points into
// path, message and saves, and saves points into texts, so all of them must live and change
// together.
struct Draft {
  std::string path, message;
  std::vector<uint8_t> disk, draft;
  bool loaded = false, dirty = false;
  uint64_t revision = 1;
  std::vector<SaveText> texts;
  std::vector<ZelvarLauncherCCardSave> saves;
  ZelvarLauncherCCardInfo info{};
};

struct Service {
  Draft card[2];
  std::string backup[2];
};

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  // The size must be exactly 131,072 bytes, so that later frame and block offsets stay inside the
  // buffer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kCardBytes))
    return false;
  std::ifstream f(path, std::ios::binary);
  out->assign(kCardBytes, 0);
  return static_cast<bool>(f.read(reinterpret_cast<char*>(out->data()), kCardBytes));
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  // Written under a second name and then renamed over the target, so a failed write leaves the old
  // file as it was. The inner scope closes the stream before the rename.
  const std::string part = path + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    if (!f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size())) || !f.flush())
      return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

uint8_t* frame(std::vector<uint8_t>& card, int i) { return card.data() + kFrame * static_cast<size_t>(i); }

// The last byte is the XOR of the 127 before it, so seal must follow the last change to a frame.
void seal(uint8_t* f) {
  uint8_t x = 0;
  for (size_t i = 0; i < kFrame - 1; ++i) x ^= f[i];
  f[kFrame - 1] = x;
}

uint16_t next_of(const uint8_t* f) { return static_cast<uint16_t>(f[8] | (f[9] << 8)); }

// The blocks (1..15) of the save starting at directory frame `first`.
std::vector<int> chain(std::vector<uint8_t>& card, int first) {
  // Links are stored as the block number minus one: 4 leads to block 5. The limit on the value
  // keeps frame indices within the directory, and the limit on the length ends a chain that loops.
  std::vector<int> blocks{first};
  uint16_t next = next_of(frame(card, first));
  while (next != 0xFFFF && next < 15 && blocks.size() < 15) {
    blocks.push_back(next + 1);
    next = next_of(frame(card, next + 1));
  }
  return blocks;
}

// Turns up to 32 two-byte Shift JIS characters from byte 4 on into ASCII: 82 61 becomes B and 82
// 50 becomes 1. Characters outside the cases below, lower-case letters among them, become a
// question mark, and a zero pair ends the title.
std::string title_of(const uint8_t* block) {
  std::string out;
  for (int i = 4; i + 1 < 68; i += 2) {
    const uint8_t a = block[i], b = block[i + 1];
    if (a == 0x82 && b >= 0x60 && b <= 0x79)
      out += static_cast<char>('A' + (b - 0x60));
    else if (a == 0x82 && b >= 0x4F && b <= 0x58)
      out += static_cast<char>('0' + (b - 0x4F));
    else if (a == 0x81 && b == 0x40)
      out += ' ';
    else if (a == 0 && b == 0)
      break;
    else
      out += '?';
  }
  return out;
}

// Rebuilds the launcher's view from the draft, which makes the pointers handed out earlier for
// this card stale.
void describe(Draft& d) {
  d.texts.clear();
  d.saves.clear();
  d.info = ZelvarLauncherCCardInfo{};
  d.info.path = d.path.c_str();
  d.info.message = d.message.c_str();
  d.info.loaded = d.loaded;
  if (!d.loaded) return;
  uint16_t used = 0;
  for (int i = 1; i <= 15; ++i) {
    const uint8_t state = frame(d.draft, i)[0];
    // State 0x5x marks a block in use, and 0x51 the first block of a save: frames 1 and 2 holding
    // 0x51 and 0x52 give mask 3, 13 free blocks and one save.
    if ((state & 0xF0) == 0x50) used = static_cast<uint16_t>(used | (1u << (i - 1)));
    if (state != 0x51) continue;
    SaveText t;
    const uint8_t* f = frame(d.draft, i);
    t.file_name.assign(reinterpret_cast<const char*>(f + 10), strnlen(reinterpret_cast<const char*>(f + 10), 20));
    t.title = title_of(d.draft.data() + kBlock * static_cast<size_t>(i));
    t.blocks = static_cast<uint32_t>(chain(d.draft, i).size());
    t.first = i;
    d.texts.push_back(t);
  }
  // This is a second pass because texts may move its strings while it grows; the c_str pointers
  // are taken only once it is complete.
  for (const SaveText& t : d.texts) {
    ZelvarLauncherCCardSave s{};
    s.file_name = t.file_name.c_str();
    s.title = t.title.c_str();
    s.region = "";
    s.game_id = "";
    s.raw_title = t.title.c_str();
    s.size_bytes = t.blocks * kBlock;
    s.block_count = t.blocks;
    d.saves.push_back(s);
  }
  d.info.valid = d.draft[0] == 'M' && d.draft[1] == 'C';
  d.info.structure_ok = d.info.valid;
  d.info.writable = ::access(d.path.c_str(), W_OK) == 0;
  d.info.dirty = d.dirty;
  d.info.used_mask = used;
  d.info.free_blocks = 15 - static_cast<uint32_t>(__builtin_popcount(used));
  d.info.revision = d.revision;
  d.info.save_count = d.saves.size();
  d.info.saves = d.saves.data();
}

bool fail(char* error, size_t size, const char* text) {
  std::snprintf(error, size, "%s", text);
  return false;
}

// The index refers to the list describe last built for the source card, so card_info must run
// between opening a card and copying from it. The target draft stays unchanged unless enough free
// blocks are found.
bool copy_save(Service& s, int from, uint64_t index, int to, char* error, size_t size) {
  Draft& a = s.card[from];
  Draft& b = s.card[to];
  if (!a.loaded || !b.loaded || index >= a.texts.size()) return fail(error, size, "No such save.");
  const std::vector<int> blocks = chain(a.draft, a.texts[index].first);
  std::vector<int> free;
  for (int i = 1; i <= 15 && free.size() < blocks.size(); ++i)
    if (frame(b.draft, i)[0] == 0xA0) free.push_back(i);
  if (free.size() < blocks.size()) return fail(error, size, "Not enough free blocks on the other card.");
  for (size_t k = 0; k < blocks.size(); ++k) {
    uint8_t* f = frame(b.draft, free[k]);
    std::memcpy(f, frame(a.draft, blocks[k]), kFrame);
    // Links are rewritten for the new places: with free blocks 3 and 5, the first frame gets 4 and
    // the last gets 0xFFFF. The checksum covers them, so seal comes after.
    const uint16_t next = k + 1 < blocks.size() ? static_cast<uint16_t>(free[k + 1] - 1) : 0xFFFF;
    f[8] = static_cast<uint8_t>(next & 0xFF);
    f[9] = static_cast<uint8_t>(next >> 8);
    seal(f);
    std::memcpy(b.draft.data() + kBlock * static_cast<size_t>(free[k]),
                a.draft.data() + kBlock * static_cast<size_t>(blocks[k]), kBlock);
  }
  b.dirty = true;
  ++b.revision;
  return true;
}

bool save_card(Service& s, int c, char* error, size_t size) {
  Draft& d = s.card[c];
  if (!d.loaded) return fail(error, size, "No card is loaded.");
  if (s.backup[0].empty() || s.backup[1].empty()) return fail(error, size, "Choose both backup folders first.");
  const std::string name = fs::path(d.path).filename().string();
  // Backs up disk, the old contents, not the draft. Each copy is read back and compared, and a
  // failure in either folder returns before the card file is touched.
  for (const std::string& folder : s.backup) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string copy = (fs::path(folder) / name).string();
    std::vector<uint8_t> back;
    if (ec || !write_file(copy, d.disk) || !read_file(copy, &back) || back != d.disk)
      return fail(error, size, "A backup could not be written and verified; the card was not saved.");
  }
  if (!write_file(d.path, d.draft)) return fail(error, size, "The card file could not be written.");
  // From here on the saved draft is what the next save backs up and what a revert returns to.
  d.disk = d.draft;
  d.dirty = false;
  ++d.revision;
  return true;
}

void* create() {
  const char* root = std::getenv("KESTRALON_TEST_CARD_SERVICE");
  auto* s = new Service;
  s->backup[0] = (fs::path(root ? root : ".") / "primary").string();
  s->backup[1] = (fs::path(root ? root : ".") / "secondary").string();
  return s;
}

void destroy(void* h) { delete static_cast<Service*>(h); }

// The result belongs to the service and holds until the next card_info or execute call that
// touches the same card.
const ZelvarLauncherCCardInfo* card_info(void* h, int c) {
  if (c < 0 || c > 1) return nullptr;
  Draft& d = static_cast<Service*>(h)->card[c];
  describe(d);
  return &d.info;
}

int execute(void* h, const ZelvarLauncherCCardRequest* r, char* error, size_t size) {
  Service& s = *static_cast<Service*>(h);
  if (!r || r->card < 0 || r->card > 1) return fail(error, size, "No such card slot.");
  Draft& d = s.card[r->card];
  switch (r->op) {
    case ZELVAR_CARD_OP_OPEN: {
      std::vector<uint8_t> data;
      if (!read_file(r->path, &data)) {
        // A failed open also drops the draft that was loaded before, and keeps the message for
        // card_info to show.
        d = Draft{};
        d.path = r->path;
        d.message = "Not a readable 128 KiB memory card image.";
        return fail(error, size, d.message.c_str());
      }
      // Taken before the reset below, which puts revision back to 1: a card at revision 4 reopens
      // at 5.
      const uint64_t revision = d.revision + 1;
      d = Draft{};
      d.path = r->path;
      d.disk = d.draft = data;
      d.loaded = true;
      d.revision = revision;
      return 1;
    }
    case ZELVAR_CARD_OP_REVERT:
      d.draft = d.disk;
      d.dirty = false;
      ++d.revision;
      return 1;
    case ZELVAR_CARD_OP_COPY_SAVE:
      if (r->target < 0 || r->target > 1) return fail(error, size, "No such card slot.");
      return copy_save(s, r->card, r->save, r->target, error, size) ? 1 : 0;
    case ZELVAR_CARD_OP_DELETE_SAVE: {
      if (!d.loaded || r->save >= d.texts.size()) return fail(error, size, "No such save.");
      // chain returns its own list of block numbers before the first frame changes. Only the state
      // byte and the checksum are rewritten; the links and the block data stay in the draft.
      for (int b : chain(d.draft, d.texts[r->save].first)) {
        uint8_t* f = frame(d.draft, b);
        f[0] = 0xA0;
        seal(f);
      }
      d.dirty = true;
      ++d.revision;
      return 1;
    }
    case ZELVAR_CARD_OP_SAVE: return save_card(s, r->card, error, size) ? 1 : 0;
    case ZELVAR_CARD_OP_SET_PRIMARY_BACKUP: s.backup[0] = r->path; return 1;
    case ZELVAR_CARD_OP_SET_SECONDARY_BACKUP: s.backup[1] = r->path; return 1;
    default: return fail(error, size, "This card service does not offer that operation.");
  }
}

const char* backup_folder(void* h, int which) {
  return which == 0 || which == 1 ? static_cast<Service*>(h)->backup[which].c_str() : nullptr;
}

const ZelvarLauncherCCardService kService = {1, &create, &destroy, &card_info, &execute, &backup_folder};

}  // namespace

// Overrides the program's own answer (no service) in the test flavour.
const ZelvarLauncherCCardService* kestralon_card_service() {
  const char* root = std::getenv("KESTRALON_TEST_CARD_SERVICE");
  // An empty variable counts as unset.
  return root && *root ? &kService : nullptr;
}
