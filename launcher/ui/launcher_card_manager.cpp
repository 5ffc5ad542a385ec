// The memory-card manager's state and commands; the window is in
// launcher_card_manager_window.cpp.
#include "launcher/ui/launcher_card_manager.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace cardview {

// Mirrors two memory-card drafts held by a card service and turns user actions into its numbered
// requests. Requests go through command(), which throws on failure and otherwise copies the state
// of both cards back into cards[], so the views follow the service. File choices are split in
// time: pick() stores a callback and serve_file_request() runs it later with the chosen path. An
// operation that would drop a changed draft waits in guard until continue_guard() can finish it.
// open_manager() creates the service and shutdown() destroys it.
size_t icon_frame_at(size_t frames, double seconds) {
  if (frames <= 1 || !(seconds >= 0)) return 0;
  // With two frames, 0.7 s gives floor(0.7 / 0.32) = 2, and 2 % 2 shows frame 0. The test above is
  // written as a negation so that NaN also ends at frame 0.
  const double period = frames == 2 ? 0.32 : 0.22;
  return static_cast<size_t>(std::floor(seconds / period)) % frames;
}

std::string utf8_bytes(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace cardview

namespace card_manager_ui {

const ZelvarLauncherCCardService* api = nullptr;
void* service = nullptr;
cardview::View cards[2];
bool open = false;
bool details = false;
int details_slot = 0;
std::string notice;
bool exit_ready = false;
Picker picker;
Guard guard;
SavePrompt save_prompt;
DeletePrompt delete_prompt;

namespace {

std::string text(const char* s) { return s ? s : ""; }

void refresh_from(int slot, const ZelvarLauncherCCardInfo& info) {
  cardview::View& v = cards[slot];
  v.path = text(info.path);
  v.read_only = !info.writable;
  v.message = text(info.message);
  v.revision = info.revision;
  v.loaded = info.loaded != 0;
  v.dirty = info.dirty != 0;
  v.writable = info.writable != 0;
  cardview::Card c;
  if (info.note && *info.note) c.notes.push_back(info.note);
  for (int i = 0; i < 15; ++i) c.used[i] = (info.used_mask >> i) & 1u;
  c.free_blocks = info.free_blocks;
  c.valid = info.valid != 0;
  c.structure_ok = info.structure_ok != 0;
  for (uint64_t i = 0; info.saves && i < info.save_count; ++i) {
    const ZelvarLauncherCCardSave& s = info.saves[i];
    cardview::Save out;
    out.file_name = text(s.file_name);
    out.title = text(s.title);
    out.region = text(s.region);
    out.game_id = text(s.game_id);
    out.raw_title = text(s.raw_title);
    out.size_bytes = s.size_bytes;
    out.blocks.assign(s.block_count, 0);
    for (uint32_t f = 0; f < s.icon_frame_count && f < 3; ++f) {
      std::array<uint32_t, 256> frame{};
      std::memcpy(frame.data(), s.icon[f], sizeof frame);
      out.icon_frames.push_back(frame);
    }
    c.saves.push_back(std::move(out));
  }
  v.card = std::move(c);
  // The selection is a row index, so it is dropped once the new list is too short: index 2 with
  // two saves left becomes -1.
  if (v.selected >= static_cast<int>(v.card.saves.size())) v.selected = -1;
}

// A draft that is still loaded keeps its path and message. The pane shows a message in place of
// the card's contents, so setting one here would hide the draft.
void note_failed_open(int slot, const std::string& path, const std::string& why) {
  notice = why;
  if (!cards[slot].loaded) {
    cards[slot].message = why;
    cards[slot].path = path;
  }
}

void open_slot(int slot, const std::string& path) {
  try {
    command(ZELVAR_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrent);
    cards[slot].selected = -1;
  } catch (const std::exception& e) {
    note_failed_open(slot, path, e.what());
  }
}

bool any_dirty() { return cards[0].dirty || cards[1].dirty; }

std::string folder_of(const std::filesystem::path& p) { return p.has_parent_path() ? p.parent_path().string() : ""; }

}  // namespace

void command(uint32_t op, int card, uint64_t save, int target, const std::string& path, bool confirmed,
             uint64_t revision) {
  if (!service || !api || !api->execute) throw std::runtime_error("No card service");
  ZelvarLauncherCCardRequest r{};
  r.op = op;
  r.card = card;
  r.target = target;
  r.confirmed = confirmed ? 1u : 0u;
  r.save = save;
  // kCurrent stands for the revision last shown for that card. Commands prepared earlier, such as
  // a confirmed delete, pass the revision they were prepared on instead.
  r.revision = revision == kCurrent && card >= 0 && card <= 1 ? cards[card].revision : revision;
  r.path = path.c_str();
  char error[1024] = {};
  if (!api->execute(service, &r, error, sizeof error)) throw std::runtime_error(error);
  // Both cards are refreshed since a copy reads one and changes the other. A failed command has
  // already thrown, so the views then keep their former state.
  for (int slot = 0; slot < 2; ++slot) {
    const ZelvarLauncherCCardInfo* info = api->card_info ? api->card_info(service, slot) : nullptr;
    if (info) refresh_from(slot, *info);
  }
}

void shutdown() {
  if (service && api && api->destroy) api->destroy(service);
  service = nullptr;
  api = nullptr;
  cards[0] = cardview::View{};
  cards[1] = cardview::View{};
  open = false;
  details = false;
  notice.clear();
  picker = Picker{};
  guard = Guard{};
  save_prompt = SavePrompt{};
  delete_prompt = DeletePrompt{};
}

void open_manager(const ZelvarLauncherCCardService* table, const LauncherModel* m) {
  if (open || !table || table->version != 1) return;
  // Closing the manager only clears open and leaves the service alive; it is destroyed here,
  // before the new one replaces the pointer.
  shutdown();
  exit_ready = false;
  api = table;
  service = table->create ? table->create() : nullptr;
  if (!service) {
    notice = "Cannot create card service";
    api = nullptr;
    return;
  }
  for (int slot = 0; slot < 2; ++slot) open_slot(slot, m ? m->settings.memcard_path[slot] : "");
  open = true;
}

void continue_guard() {
  switch (guard.kind) {
    case 3:
    case 4:
      // Closing or exiting waits until both drafts are clean. With both changed, the guard names
      // card 0 first and moves to card 1 when this runs again after card 0 is saved or discarded.
      if (!any_dirty()) {
        exit_ready = guard.kind == 4;
        open = false;
        details = false;
        guard = Guard{};
      } else {
        guard.card = cards[0].dirty ? 0 : 1;
      }
      return;
    case 1:
    case 2: {
      std::function<void()> then = std::move(guard.then);
      guard.then = nullptr;
      const std::string path = guard.path;
      const int slot = guard.card;
      try {
        command(ZELVAR_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrent);
        // The guard is cleared before the follow-up runs, so that it starts with nothing waiting.
        // slot and path are copies because this line wipes the originals.
        guard = Guard{};
        cards[slot].selected = -1;
        if (then) then();
      } catch (const std::exception& e) {
        note_failed_open(slot, path, e.what());
      }
      return;
    }
    default: return;
  }
}

// An empty target writes the draft to its own file, any other goes out as Save As. The guard's
// popup goes on only on true; on false the reason is in notice.
bool save_now(int card, const std::string& target) {
  try {
    command(target.empty() ? ZELVAR_CARD_OP_SAVE : ZELVAR_CARD_OP_SAVE_AS, card, 0, 0, target, true, kCurrent);
    notice = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
    return true;
  } catch (const std::exception& e) {
    notice = e.what();
    return false;
  }
}

void copy_selected(int a) {
  if (a < 0 || a > 1) return;
  const int s = cards[a].selected;
  if (s < 0 || s >= static_cast<int>(cards[a].card.saves.size())) return;
  const uint64_t r = cards[a].revision;
  const int b = 1 - a;
  // The copy may run later, after a file for the other card is picked and opened, so it holds the
  // index and revision from the moment of the request.
  auto copy = [a, s, r, b] {
    try {
      command(ZELVAR_CARD_OP_COPY_SAVE, a, static_cast<uint64_t>(s), b, "", false, r);
      notice = "Save copied to the other card draft. Use Save Card to write it.";
    } catch (const std::exception& e) {
      notice = e.what();
    }
  };
  if (cards[b].loaded)
    copy();
  else
    request_open(b, copy);
}

bool pick(cardpicker::Kind kind, const std::string& start, std::function<void(const std::string&)> callback) {
  if (picker.pending) {
    notice = "A file selection is already pending";
    return false;
  }
  picker = Picker{true, kind, start, std::move(callback)};
  return true;
}

void request_open(int card, std::function<void()> then) {
  pick(cardpicker::kOpenCard, cards[card].path.string(), [card, then](const std::string& path) {
    guard = Guard{1, card, path, then, false};
    if (!cards[card].dirty) continue_guard();
  });
}

void request_reload(int card) {
  guard = Guard{2, card, cards[card].path.string(), nullptr, false};
  if (!cards[card].dirty) continue_guard();
}

void request_close() {
  guard = Guard{3, 0, "", nullptr, false};
  continue_guard();
}

void request_export(int card) {
  const int s = cards[card].selected;
  if (s < 0 || s >= static_cast<int>(cards[card].card.saves.size())) return;
  const uint64_t revision = cards[card].revision;
  pick(cardpicker::kExportSave, folder_of(cards[card].path), [card, s, revision](const std::string& path) {
    try {
      command(ZELVAR_CARD_OP_EXPORT_SAVE, card, static_cast<uint64_t>(s), 0, path, false, revision);
      notice = "MCS exported. No card changed and no backup created.";
    } catch (const std::exception& e) {
      notice = e.what();
    }
  });
}

void serve_file_request(const std::function<cardpicker::Result(cardpicker::Kind, const std::string&)>& choose) {
  if (!picker.pending) return;
  // The picker is emptied before the callback runs, so the callback can register a new request. A
  // result with neither path nor error counts as a cancel and does nothing.
  Picker p = std::move(picker);
  picker = Picker{};
  const cardpicker::Result r = choose(p.kind, p.start);
  if (!r.error.empty()) {
    notice = r.error;
    return;
  }
  if (!r.path.empty() && p.callback) p.callback(r.path);
}

void confirm_save() {
  const int c = save_prompt.card;
  // The prompt keeps the revision it was opened on: if the draft was at 7 then and is at 8 now,
  // nothing is written and the user has to ask again.
  if (save_prompt.revision == cards[c].revision)
    save_now(c, save_prompt.target);
  else
    notice = "Draft changed after confirmation was opened; review and save again.";
  save_prompt.pending = false;
}

void confirm_delete() {
  const int c = delete_prompt.card;
  // The index belongs to the revision it was taken from; after another change the same index could
  // name a different save.
  if (delete_prompt.revision != cards[c].revision) {
    notice = "Save selection changed; select it again";
  } else {
    try {
      command(ZELVAR_CARD_OP_DELETE_SAVE, c, delete_prompt.save, 0, "", true, delete_prompt.revision);
      notice = "Save removed from the draft. Use Save Card to write changes.";
    } catch (const std::exception& e) {
      notice = e.what();
    }
  }
  delete_prompt.pending = false;
  delete_prompt.shown = false;
}

}  // namespace card_manager_ui
