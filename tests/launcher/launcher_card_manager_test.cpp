// The memory-card manager's state against a card service of our own:
// opening, revisions, copy, the save and delete confirmations, the guard of
// unsaved drafts and the one pending file request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/launcher_card_manager.h"

namespace {

// The saves list is what the fake really holds. The records and info are scratch, rebuilt by
// info() and pointing into the strings here, so they are stale once the card changes.
struct FakeCard {
  std::string path;
  bool loaded = false, dirty = false;
  uint64_t revision = 1;
  std::vector<std::string> saves;
  std::vector<ZelvarLauncherCCardSave> records;
  ZelvarLauncherCCardInfo info{};
};
// One instance serves a whole test. It logs what the manager sends, and a test can also edit a
// card directly to change it behind the manager's back.
struct FakeService {
  FakeCard card[2];
  std::vector<ZelvarLauncherCCardRequest> requests;
  std::vector<std::string> paths;
  bool create_fails = false;
  int destroyed = 0;
} g;

// The handle is only a non-null token, since the callbacks ignore it and go straight to g. Null
// plays a service that cannot be created.
void* create() { return g.create_fails ? nullptr : &g; }
void destroy(void*) { ++g.destroyed; }
const ZelvarLauncherCCardInfo* info(void*, int slot) {
  FakeCard& c = g.card[slot];
  // The records get their full size before any is filled, so c.info.saves points at a settled
  // array. Each title borrows its characters from c.saves.
  c.records.assign(c.saves.size(), ZelvarLauncherCCardSave{});
  for (size_t i = 0; i < c.saves.size(); ++i) {
    c.records[i].title = c.saves[i].c_str();
    c.records[i].file_name = "BASLUS-99999KDEMO";
    c.records[i].block_count = 1;
  }
  c.info = ZelvarLauncherCCardInfo{};
  c.info.path = c.path.c_str();
  c.info.loaded = c.loaded;
  c.info.valid = c.info.structure_ok = c.info.writable = c.loaded;
  c.info.dirty = c.dirty;
  c.info.revision = c.revision;
  c.info.save_count = c.saves.size();
  c.info.saves = c.records.data();
  // Every save counts as one block of the card's 15, so the two saves from SetUp leave 13 free.
  c.info.free_blocks = 15 - static_cast<uint32_t>(c.saves.size());
  return &c.info;
}
int execute(void*, const ZelvarLauncherCCardRequest* r, char* error, size_t size) {
  // Logged before the outcome is known, so refused requests are counted too. A test can therefore
  // prove that nothing was sent by finding the list empty.
  g.requests.push_back(*r);
  g.paths.push_back(r->path);
  FakeCard& c = g.card[r->card];
  switch (r->op) {
    case ZELVAR_CARD_OP_OPEN:
      // Any path containing "bad" fails before the card is touched, so the slot keeps its earlier
      // path, draft and revision.
      if (std::strstr(r->path, "bad")) {
        std::snprintf(error, size, "cannot read %s", r->path);
        return 0;
      }
      // Opening leaves the saves alone: what SetUp put in the slot is what the opened card shows.
      c.path = r->path;
      c.loaded = true;
      c.dirty = false;
      ++c.revision;
      return 1;
    case ZELVAR_CARD_OP_COPY_SAVE:
      // Only the target becomes dirty and moves to a new revision; the source card keeps its own.
      // An index outside the source's list throws here.
      g.card[r->target].saves.push_back(c.saves.at(r->save));
      g.card[r->target].dirty = true;
      ++g.card[r->target].revision;
      return 1;
    // To the fake both mean a clean draft at a new revision. The saves stay as they are, so a
    // revert here does not bring back a deleted one.
    case ZELVAR_CARD_OP_REVERT:
    case ZELVAR_CARD_OP_SAVE:
      c.dirty = false;
      ++c.revision;
      return 1;
    case ZELVAR_CARD_OP_DELETE_SAVE:
      c.saves.erase(c.saves.begin() + static_cast<long>(r->save));
      c.dirty = true;
      ++c.revision;
      return 1;
    default: std::snprintf(error, size, "not offered"); return 0;
  }
}
const char* backup(void*, int) { return ""; }

const ZelvarLauncherCCardService kTable = {1, &create, &destroy, &info, &execute, &backup};

struct CardManager : ::testing::Test {
  LauncherModel model{};
  void SetUp() override {
    g = FakeService{};
    // The manager's state lives in the namespace, not in the fixture, so it is shut down before
    // and after each test to keep one test's slots out of the next.
    card_manager_ui::shutdown();
    std::snprintf(model.settings.memcard_path[0], sizeof model.settings.memcard_path[0], "/cards/one.mcd");
    std::snprintf(model.settings.memcard_path[1], sizeof model.settings.memcard_path[1], "/cards/two.mcd");
    g.card[0].saves = {"KESTRALON DEMO", "OTHER GAME"};
  }
  void TearDown() override { card_manager_ui::shutdown(); }
};

using namespace card_manager_ui;

TEST_F(CardManager, OpeningKeepsAFailedSlotsPathAndReason) {
  std::snprintf(model.settings.memcard_path[1], sizeof model.settings.memcard_path[1], "/cards/bad.mcd");
  open_manager(&kTable, &model);
  EXPECT_TRUE(open);
  EXPECT_TRUE(cards[0].loaded);
  EXPECT_EQ(cards[0].card.saves.size(), 2u);
  EXPECT_FALSE(cards[1].loaded);
  EXPECT_EQ(cards[1].message, "cannot read /cards/bad.mcd");
  EXPECT_EQ(cards[1].path.string(), "/cards/bad.mcd");
  EXPECT_EQ(notice, "cannot read /cards/bad.mcd");

  shutdown();
  g.create_fails = true;
  open_manager(&kTable, &model);
  EXPECT_FALSE(open);
  EXPECT_EQ(notice, "Cannot create card service");
  ZelvarLauncherCCardService v2 = kTable;
  // The table differs in its version alone and create works again, so the refusal can only come
  // from the version.
  v2.version = 2;
  g.create_fails = false;
  open_manager(&v2, &model);
  EXPECT_FALSE(open) << "only a version 1 table opens";
}

TEST_F(CardManager, CopyAndTheSaveConfirmationFollowTheRevision) {
  open_manager(&kTable, &model);
  // Opening the slots sent requests of its own; they are dropped so that the counts below cover
  // the copy alone.
  g.requests.clear();
  copy_selected(0);  // nothing selected
  EXPECT_TRUE(g.requests.empty());

  cards[0].selected = 0;
  // Taken before the copy, because the request must carry the revision the user was looking at.
  const uint64_t seen = cards[0].revision;
  copy_selected(0);
  ASSERT_EQ(g.requests.size(), 1u);
  EXPECT_EQ(g.requests[0].op, ZELVAR_CARD_OP_COPY_SAVE);
  EXPECT_EQ(g.requests[0].revision, seen);
  EXPECT_EQ(g.requests[0].target, 1);
  EXPECT_EQ(notice, "Save copied to the other card draft. Use Save Card to write it.");
  EXPECT_TRUE(cards[1].dirty);
  EXPECT_EQ(cards[1].card.saves.size(), 1u);

  // The draft changes after the confirmation opened: nothing is saved.
  save_prompt = SavePrompt{true, true, 1, cards[1].revision, ""};
  // This second copy raises the target's revision by one, so the prompt made just above holds n
  // while the draft is at n + 1.
  cards[0].selected = 1;
  copy_selected(0);
  g.requests.clear();
  confirm_save();
  EXPECT_TRUE(g.requests.empty());
  EXPECT_EQ(notice, "Draft changed after confirmation was opened; review and save again.");
  EXPECT_FALSE(save_prompt.pending);

  // The refused confirmation used up its prompt, so a new one is made with the revision as it now
  // stands.
  save_prompt = SavePrompt{true, true, 1, cards[1].revision, ""};
  confirm_save();
  ASSERT_EQ(g.requests.size(), 1u);
  EXPECT_EQ(g.requests[0].op, ZELVAR_CARD_OP_SAVE);
  EXPECT_EQ(g.requests[0].confirmed, 1u);
  EXPECT_EQ(g.requests[0].revision, cards[1].revision - 1) << "the current revision is sent";
  EXPECT_EQ(notice, "Memory Card 2 saved. Backups verified.");
  EXPECT_FALSE(cards[1].dirty);
}

TEST_F(CardManager, DeleteRefreshAndSelection) {
  open_manager(&kTable, &model);
  cards[0].selected = 1;
  // One below the current revision: the prompt was opened on a draft that has since changed, so
  // the delete must be refused and both saves kept.
  delete_prompt = DeletePrompt{true, true, 0, 1, cards[0].revision - 1, "f", "t"};
  confirm_delete();
  EXPECT_EQ(notice, "Save selection changed; select it again");
  EXPECT_EQ(cards[0].card.saves.size(), 2u);

  delete_prompt = DeletePrompt{true, true, 0, 1, cards[0].revision, "f", "t"};
  confirm_delete();
  EXPECT_EQ(notice, "Save removed from the draft. Use Save Card to write changes.");
  EXPECT_EQ(cards[0].card.saves.size(), 1u);
  EXPECT_EQ(cards[0].selected, -1) << "a list shrunk below the selection clears it";
}

TEST_F(CardManager, TheGuardAsksForEachDirtyDraftInTurn) {
  open_manager(&kTable, &model);
  // Set in the fake only. The manager does not see either flag until it reads the cards again,
  // which the copy below brings about.
  g.card[0].dirty = g.card[1].dirty = true;
  command(ZELVAR_CARD_OP_COPY_SAVE, 0, 0, 1, "", false, kCurrent);  // refreshes both
  request_close();
  EXPECT_TRUE(open);
  EXPECT_EQ(guard.kind, 3);
  EXPECT_EQ(guard.card, 0);
  // The guard moves past a slot only when its draft is clean: reverting slot 0 leads to slot 1,
  // and saving slot 1 lets the close finish.
  command(ZELVAR_CARD_OP_REVERT, 0, 0, 0, "", true, kCurrent);
  continue_guard();
  EXPECT_EQ(guard.card, 1);
  save_now(1, "");
  continue_guard();
  EXPECT_FALSE(open);
  EXPECT_EQ(guard.kind, 0);
  EXPECT_FALSE(exit_ready);

  // A failed guarded open keeps the guard (and its popup) for that slot.
  open = true;
  request_open(0, nullptr);
  // The open request is still waiting, so a second one is refused and must not replace it; the
  // callback below still sees kOpenCard.
  EXPECT_FALSE(pick(cardpicker::kImportSave, "", nullptr));
  EXPECT_EQ(notice, "A file selection is already pending");
  // The answer is a path and an error text, one of them empty. The dialog is offered the slot's
  // current card as its starting point.
  serve_file_request([](cardpicker::Kind kind, const std::string& start) {
    EXPECT_EQ(kind, cardpicker::kOpenCard);
    EXPECT_EQ(start, "/cards/one.mcd");
    return cardpicker::Result{"/cards/bad-two.mcd", ""};
  });
  EXPECT_EQ(guard.kind, 1);
  EXPECT_EQ(guard.card, 0);
  EXPECT_EQ(notice, "cannot read /cards/bad-two.mcd");
  EXPECT_TRUE(cards[0].loaded) << "a loaded draft keeps its card";

  // The platform's answer to file requests is an error: no callback runs.
  guard = Guard{};
  request_open(1, nullptr);
  serve_file_request([](cardpicker::Kind, const std::string&) {
    return cardpicker::Result{"", "No writable card service is available on this platform."};
  });
  EXPECT_EQ(guard.kind, 0);
  EXPECT_EQ(notice, "No writable card service is available on this platform.");
  EXPECT_FALSE(picker.pending);
}

}  // namespace

// A save's icon: two frames alternate every 0.32 s, three every 0.22 s,
// one frame stays.
TEST(CardManagerIcon, FramesFollowTheClock) {
  struct Case {
    size_t frames;
    double seconds;
    size_t shown;
  } cases[] = {{1, 0.0, 0},  {1, 5.7, 0},  {2, 0.0, 0},  {2, 0.31, 0}, {2, 0.33, 1}, {2, 0.65, 0},
               {3, 0.21, 0}, {3, 0.23, 1}, {3, 0.45, 2}, {3, 0.67, 0}, {0, 1.0, 0}};
  // The frame is the whole number of periods passed, modulo the frame count: 0.65 / 0.32 gives 2,
  // which is frame 0 of two, and 0.45 / 0.22 gives 2, frame 2 of three. No frames at all must give
  // 0 and not divide by zero.
  for (const Case& c : cases)
    EXPECT_EQ(cardview::icon_frame_at(c.frames, c.seconds), c.shown) << c.frames << " frames at " << c.seconds;
}
