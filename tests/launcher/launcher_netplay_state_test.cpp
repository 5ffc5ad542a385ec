// The netplay screens' shared operations against a fake netplay table:
// connecting and listing, lobby error texts, this machine's addresses, the
// network settings file, the blocked list, the room snapshot, the host's
// PLAY and joining the selected room.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "launcher/ui/zelvar_emoji.h"

#include "launcher/imgui_screen.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_moderation.h"
#include "net/lobby/ae_np.h"

namespace fs = std::filesystem;

namespace {

// The fake lobby behind the table (one at a time).
struct FakeLobby {
  bool connected = false, connecting = false;
  // Counters rather than flags, so a test can tell one call from two, as when a second
  // np_connect_and_list must add a list request but no second connect.
  int connects = 0, lists = 0;
  std::string name_set, last_error, automatch_error, handle, blocks_sent;
  int blocks_sends = 0;
  int account_state = 0;
  // These lists are served by index through the "get" fakes below. A test changes what the
  // launcher sees by editing the vector between two calls.
  std::vector<ZelvarLauncherCNetplayLocalAddress> addresses;
  std::vector<ZelvarLauncherCNetplayMember> members;
  std::vector<ZelvarLauncherCNetplayLobby> rooms;
  bool is_host = true;
  int max_slots = 0;
  // -1 means "never sent" for the first four: no value these tests expect to be sent is negative.
  // A test can put a field back to -1 and check that it is still -1 to prove that nothing was
  // sent. start_result is different: it is the answer f_request_start gives.
  int delay = -1, prediction = -1, rollback = -1, ready = -1, start_result = 0;
  bool launch_pending = false, launch_cleared = false;
  int join_result = 0;
  std::string joined;
};
// The fakes are plain functions that ignore their void* argument, so they reach the current test's
// lobby through this pointer. SetUp points it at the fixture's member and TearDown clears it; a
// fake called outside that span would dereference null.
FakeLobby* g = nullptr;

// The comma expression counts the call and then returns 0. The connected flag is left alone, so a
// test that wants the lobby up sets it itself.
int f_connect(void*) { return ++g->connects, 0; }
int f_connected(void*) { return g->connected; }
int f_connecting(void*) { return g->connecting; }
int f_set_name(void*, const char* n) { return g->name_set = n, 0; }
void f_request_list(void*) { ++g->lists; }
// The pointer is into the string itself, so the text is good only until last_error is next
// assigned or cleared. A caller that wants it longer has to copy it before calling
// f_clear_last_error.
const char* f_last_error(void*) { return g->last_error.c_str(); }
void f_clear_last_error(void*) { g->last_error.clear(); }
const char* f_automatch_error(void*) { return g->automatch_error.c_str(); }
int f_account_state(void*) { return g->account_state; }
const char* f_handle(void*) { return g->handle.c_str(); }
// Row getters here share one contract: 1 with the row copied out, or 0 with the row untouched when
// the index is negative or past the end. With two addresses, indexes 0 and 1 succeed and 2 ends
// the list.
int f_address(void*, int i, ZelvarLauncherCNetplayLocalAddress* row) {
  if (i < 0 || i >= static_cast<int>(g->addresses.size())) return 0;
  return *row = g->addresses[i], 1;
}
// Assigning to the std::string copies the list, so the test can compare it after the caller's
// buffer is gone. The send count is kept apart from the text because sending the same list again
// would not show in the text.
int f_set_blocks(void*, const char* list) { return g->blocks_sent = list, ++g->blocks_sends, 0; }
int f_is_host(void*) { return g->is_host; }
int f_member_count(void*) { return static_cast<int>(g->members.size()); }
int f_member_get(void*, int i, ZelvarLauncherCNetplayMember* row) {
  if (i < 0 || i >= static_cast<int>(g->members.size())) return 0;
  return *row = g->members[i], 1;
}
int f_max_slots(void*) { return g->max_slots; }
int f_delay_set(void*, int v) { return g->delay = v, 0; }
int f_prediction_set(void*, int v) { return g->prediction = v, 0; }
int f_rollback_set(void*, int v) { return g->rollback = v, 0; }
int f_set_ready(void*, int v) { return g->ready = v, 0; }
int f_request_start(void*, const ZelvarLauncherCSettings*) { return g->start_result; }
int f_launch_pending(void*) { return g->launch_pending; }
void f_clear_launch(void*) { g->launch_cleared = true; }
// Answers only while a launch is pending, and sets just the two fields the tests need. The slot of
// 1 is the seat that LaunchRefusedWithoutAGameCopy later expects from np_guess_local_seat.
int f_fill_launch(void*, ZelvarLauncherCNetplayLaunch* out) {
  if (!g->launch_pending) return 0;
  out->valid = 1;
  out->slot = 1;
  return 1;
}
int f_list_get(void*, int i, ZelvarLauncherCNetplayLobby* row) {
  if (i < 0 || i >= static_cast<int>(g->rooms.size())) return 0;
  return *row = g->rooms[i], 1;
}
// The id is recorded before the result is returned, so joined shows that a join was tried even
// when join_result makes it fail. An empty joined therefore proves that no join was attempted.
int f_join(void*, const char* id, const char*, char*) { return g->joined = id, g->join_result; }

template <typename Fn>
void put(ZelvarLauncherCNetplayCallbacks* t, int slot, Fn fn) {
  // Slot numbers count from 1 and the array from 0, so slot 3 lands in slot[2]. The cast drops the
  // function's type and the compiler can no longer check it: a fake must have exactly the
  // signature with which the launcher calls that slot, or the call is undefined behaviour.
  t->slot[slot - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(fn);
}

// GoogleTest builds a new fixture object for each test, so the lobby, table and model below start
// fresh each time. State kept in globals, such as g_np_status, does not, and has to be reset by
// hand.
struct NetplayState : ::testing::Test {
  FakeLobby lobby;
  // Value-initialised, so a slot that is not filled stays null. Several tests depend on that to
  // play a table that lacks an operation.
  ZelvarLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  // A shorthand for the owned model. It must stay declared after model, because members are
  // initialised in declaration order and this one reads the pointer.
  LauncherModel* m = model.get();
  void SetUp() override {
    g = &lobby;
    launcher_model_init(m, nullptr, nullptr, nullptr);
    m->netplay = &table;
    // The status line is a global shared by the tests in this program. Without this reset, a text
    // left by an earlier test could satisfy or spoil a check on it.
    g_np_status[0] = '\0';
    // The common slots only. Addresses (28), the blocked list (99), leaving (15, 16) and the
    // room's mods (57, 58) are added by the tests that use them.
    put(&table, 3, f_connect);
    put(&table, 4, f_connected);
    put(&table, 45, f_connecting);
    put(&table, 6, f_set_name);
    put(&table, 8, f_request_list);
    put(&table, 30, f_last_error);
    put(&table, 31, f_clear_last_error);
    put(&table, 111, f_automatch_error);
    put(&table, 92, f_account_state);
    put(&table, 93, f_handle);
    put(&table, 17, f_is_host);
    put(&table, 18, f_member_count);
    put(&table, 19, f_member_get);
    put(&table, 33, f_delay_set);
    put(&table, 40, f_rollback_set);
    put(&table, 42, f_prediction_set);
    put(&table, 23, f_set_ready);
    put(&table, 24, f_request_start);
    put(&table, 25, f_launch_pending);
    put(&table, 26, f_clear_launch);
    put(&table, 27, f_fill_launch);
    put(&table, 10, f_list_get);
    put(&table, 14, f_join);
  }
  void TearDown() override { g = nullptr; }
  // Adds one member row. The seat is stored in the row and is independent of the row's index, but
  // the tests add seats in order from 0, which is why lobby.members[1] is the player in seat 1.
  void member(int seat, const char* name, int ready, int host, int latency, int self = 0) {
    ZelvarLauncherCNetplayMember r{};
    r.slot = seat;
    std::snprintf(r.display_name, sizeof r.display_name, "%s", name);
    r.ready = ready;
    r.is_host = host;
    r.latency_ms = latency;
    r.is_self = self;
    lobby.members.push_back(r);
  }
};

TEST_F(NetplayState, EffectiveNameAndConnectAndList) {
  std::snprintf(m->room_player_name, sizeof m->room_player_name, "Ann");
  lobby.account_state = 2;  // signed in, but no handle: the stored name
  EXPECT_STREQ(np_effective_name(m), "Ann");
  lobby.handle = "ann#1";
  EXPECT_STREQ(np_effective_name(m), "ann#1");

  // The fake is not connected yet, and still both a connect and a list request are expected from
  // this one call. The name sent is the stored "Ann", although the effective name is by now the
  // handle "ann#1".
  np_connect_and_list(m);
  EXPECT_EQ(lobby.connects, 1);
  EXPECT_EQ(lobby.lists, 1);
  EXPECT_EQ(lobby.name_set, "Ann");
  EXPECT_STREQ(g_np_status, "Connecting to lobby server\xE2\x80\xA6");
  // Already connected: the list only, and no "Connecting" line.
  g_np_status[0] = '\0';
  lobby.connected = true;
  np_connect_and_list(m);
  EXPECT_EQ(lobby.connects, 1);
  EXPECT_EQ(lobby.lists, 2);
  EXPECT_STREQ(g_np_status, "");
  EXPECT_EQ(m->netplay_connect_listed, 1);
}

TEST_F(NetplayState, LobbyErrorCodesBecomeTexts) {
  // The automatch text is set for each case, but it matters only for the cooldown code: with "2
  // min left" that text is shown, with an empty one a fixed text takes its place. A code without a
  // text of its own is shown as it came, after "Lobby error: ".
  struct Case {
    const char* code;
    const char* automatch;
    const char* text;
  } cases[] = {
      {"need_players", "", "Need two players before starting."},
      {"not_host", "", "Only the host can start the match."},
      {"cooldown", "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", "2 min left", "Matchmaking: 2 min left"},
      {"strange_code", "", "Lobby error: strange_code"},
      {"game_mismatch", "", "This lobby is for a different game."},
  };
  for (const Case& c : cases) {
    lobby.last_error = c.code;
    lobby.automatch_error = c.automatch;
    np_ingest_last_error(m);
    EXPECT_STREQ(g_np_status, c.text) << c.code;
    // Clearing is part of taking the error in: an error left in the lobby would be reported again
    // on the next call.
    EXPECT_EQ(lobby.last_error, "") << "the lobby's error is cleared";
  }
  std::snprintf(m->room_player_name, sizeof m->room_player_name, "Bad");
  // A rejected player name goes to the name dialog instead of the status line: the stored name is
  // emptied and the dialog opens with the reason beside the field.
  lobby.last_error = "name_rejected";
  np_ingest_last_error(m);
  EXPECT_STREQ(m->room_player_name, "");
  EXPECT_TRUE(m->player_name_modal_open && m->player_name_prompted);
  EXPECT_STREQ(m->player_name_error, "That name can't be used. Please pick another one.");
  lobby.last_error = "lobby_name_rejected";
  np_ingest_last_error(m);
  EXPECT_TRUE(m->host_modal_open);
  EXPECT_STREQ(m->room_name_error, "That lobby name can't be used. Please rename the lobby.");
  // No error: nothing changes.
  np_set_status("kept");
  // The call before this one has already cleared the lobby's error, so this call finds an empty
  // text and must leave the status line alone.
  np_ingest_last_error(m);
  EXPECT_STREQ(g_np_status, "kept");
}

TEST_F(NetplayState, AdvertisedAddressFollowsThePreferredOne) {
  // Slot 28 is not among the fixture's common slots, so without this line the model would have no
  // address rows to read.
  put(&table, 28, f_address);
  auto addr = [](const char* a, const char* label) {
    ZelvarLauncherCNetplayLocalAddress r{};
    std::snprintf(r.address, sizeof r.address, "%s", a);
    std::snprintf(r.interface_name, sizeof r.interface_name, "%s", label);
    return r;
  };
  lobby.addresses = {addr("192.168.1.5", "eth0"), addr("", "empty"), addr("10.0.0.2", "wlan0"),
                     addr("192.168.1.5", "dup")};
  // The preferred address is deliberately not the first in the list, so picking it cannot be
  // confused with the fallback to the first row.
  std::snprintf(m->preferred_ip, sizeof m->preferred_ip, "10.0.0.2");
  np_refresh_host_ip(m);
  EXPECT_EQ(m->local_address_count, 2);
  EXPECT_STREQ(m->room_host_address, "10.0.0.2");
  // A preferred address that is gone: the first one, which becomes preferred.
  std::snprintf(m->preferred_ip, sizeof m->preferred_ip, "172.16.0.9");
  np_refresh_host_ip(m);
  EXPECT_STREQ(m->room_host_address, "192.168.1.5");
  EXPECT_STREQ(m->preferred_ip, "192.168.1.5");
  lobby.addresses.clear();
  np_refresh_host_ip(m);  // no slot 11: unavailable
  EXPECT_STREQ(m->room_host_address, "Unavailable");
}

TEST_F(NetplayState, NetworkSettingsFileRoundTrip) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char tmpl[] = "/tmp/kest_netset_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::error_code ec;
  // The error_code overload reports a missing working directory instead of throwing, so the test
  // can carry on from the temp folder.
  fs::path old = fs::current_path(ec);  // another test may have removed it
  if (ec) old = fs::temp_directory_path();
  // user_dir is not set in this test, and the file is then expected relative to the working
  // directory. Moving into a private folder keeps the test from writing into the real one.
  fs::current_path(dir);
  std::snprintf(g_lobby_url_edit, sizeof g_lobby_url_edit, "wss://lobby.example:9000");
  std::snprintf(m->room_host_address, sizeof m->room_host_address, "10.0.0.2");
  m->preferred_ip[0] = '\0';
  std::snprintf(m->room_port, sizeof m->room_port, "7790");
  np_save_network_settings(m);
  // Read in binary mode so that the comparison below is byte for byte, line ends included.
  std::ifstream in("saves/netplay/network settings", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "lobby_url=wss://lobby.example:9000\npreferred_ip=10.0.0.2\npreferred_port=7790\n");
  // Reading: CR cut, empty values and other keys ignored, first '=' splits.
  g_lobby_url_edit[0] = '\0';
  // Traced by line: "junk" has no '=' and is skipped; the URL keeps its own '=' because only the
  // first one splits, and loses its CR; the empty port leaves 7790 in place; the address sets both
  // the preferred and the advertised one; "other" is no known key.
  np_apply_network_settings(m, "junk\nlobby_url=ws://a=b\r\npreferred_port=\npreferred_ip=192.168.0.4\nother=1");
  EXPECT_STREQ(g_lobby_url_edit, "ws://a=b");
  EXPECT_STREQ(m->room_port, "7790");
  EXPECT_STREQ(m->preferred_ip, "192.168.0.4");
  EXPECT_STREQ(m->room_host_address, "192.168.0.4");
  // Leave the folder before deleting it, or the process would be left in a working directory that
  // no longer exists, for later tests too.
  fs::current_path(old);
  fs::remove_all(dir);
}

// The file belongs to the launcher's data folder, not to whatever folder the
// program was started in; a write that fails is told, and the old file stays.
TEST_F(NetplayState, NetworkSettingsLiveInTheDataFolderAndAFailedWriteIsTold) {
  char tmpl[] = "/tmp/kest_netset_XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  // Two sibling folders keep the data folder and the working directory apart, so a file written to
  // the wrong one is noticed: it must be in data, and elsewhere must stay without a "saves"
  // folder.
  const fs::path data = root / "data", elsewhere = root / "elsewhere";
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  std::error_code ec;
  fs::path old = fs::current_path(ec);
  if (ec) old = fs::temp_directory_path();
  fs::current_path(elsewhere);
  // user_dir is given with a trailing slash here and for the second folder below.
  std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", data.c_str());
  std::snprintf(g_lobby_url_edit, sizeof g_lobby_url_edit, "wss://lobby.example:9000");
  std::snprintf(m->room_port, sizeof m->room_port, "7791");
  g_np_status[0] = '\0';
  EXPECT_TRUE(np_save_network_settings(m));
  EXPECT_TRUE(fs::is_regular_file(data / "saves/netplay/network settings"));
  EXPECT_FALSE(fs::exists(elsewhere / "saves"));
  // Emptied first, so that the 7791 checked below can only have come from the file.
  m->room_port[0] = '\0';
  EXPECT_TRUE(np_load_network_settings(m));
  EXPECT_STREQ(m->room_port, "7791");
  // Neither the save nor the load may leave a message when it succeeds.
  EXPECT_STREQ(g_np_status, "");

  // A data folder that cannot take the file (a file stands where its
  // folder would be).
  const fs::path other = root / "other";
  fs::create_directories(other);
  // A plain file called "saves" makes it impossible to create the folder of that name. Unlike
  // taking away write permission, this also fails for a user with full rights.
  std::ofstream(other / "saves") << "not a folder";
  std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", other.c_str());
  // The capture spans just the failing save, so the text found below belongs to that call.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(np_save_network_settings(m));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string path = (other / "saves/netplay/network settings").string();
  // The message must name the full path. What follows the colon is left open, since the reason is
  // not fixed by this test.
  EXPECT_NE(err.find("kestralon: netplay network settings not saved to " + path + ": "), std::string::npos) << err;
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // whole status line goes into the failure message.
  EXPECT_EQ(std::string(g_np_status).rfind("The network settings could not be saved: ", 0), 0u) << g_np_status;
  g_np_status[0] = '\0';
  m->user_dir[0] = '\0';
  fs::current_path(old);
  fs::remove_all(root);
}

TEST_F(NetplayState, BlockedListIsSentOncePerConnectionAndOnChange) {
  char tmpl[] = "/tmp/kest_blocks_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  // The moderation list is reached through free functions and not through the model, so it is
  // pointed at an empty folder of this test's own before anything is pushed.
  zelvar_moderation_load(dir.c_str());
  put(&table, 99, f_set_blocks);
  lobby.connected = true;
  // Two pushes in one connection with an unchanged list must make one send. That first send
  // happens even though nobody is blocked yet.
  np_push_blocks(m);
  np_push_blocks(m);
  EXPECT_EQ(lobby.blocks_sends, 1);
  // The change itself sends nothing; it is the next push that notices it and sends the list, which
  // holds the account id and not the name "Bob".
  zelvar_moderation_set("acc1", "Bob", kModerationBlocked);
  np_push_blocks(m);
  EXPECT_EQ(lobby.blocks_sends, 2);
  EXPECT_EQ(lobby.blocks_sent, "acc1");
  lobby.connected = false;
  // A push while the lobby is down must not send. The count goes from 2 to 3 over this push and
  // the one after the reconnect together, although the list did not change.
  np_push_blocks(m);
  lobby.connected = true;
  np_push_blocks(m);
  EXPECT_EQ(lobby.blocks_sends, 3) << "sent again after a reconnect";
  // Takes the block off again, because the list is not owned by the fixture and would otherwise
  // outlive this test.
  zelvar_moderation_set("acc1", nullptr, kModerationNone);
  fs::remove_all(dir);
}

// Pins the steps of the delay choice from both sides. With rollback, 49 ms gives 4 and 50 ms gives
// 5, 199 gives 9 and 200 gives 10; without it, 33 gives 4 and 34 gives 5. The same 130 ms gives 8
// with rollback and 7 without, and 700 ms stops at 20.
TEST_F(NetplayState, InputDelayChoice) {
  struct Case {
    int latency;
    bool rollback;
    int delay;
  } cases[] = {{0, true, 4},    {49, true, 4},   {50, true, 5},    {130, true, 8}, {199, true, 9},
               {200, true, 10}, {0, false, 4},   {130, false, 7},  {33, false, 4}, {34, false, 5},
               {700, false, 20}};
  for (const Case& c : cases) EXPECT_EQ(np_choose_input_delay(c.latency, c.rollback), c.delay) << c.latency;
  // The prediction follows from the delay but has its own limits: a delay of 8 gives 12, a delay
  // as low as 1 still gives 6, and a delay of 20 gives 16, less than the delay itself.
  EXPECT_EQ(np_choose_prediction(8), 12);
  EXPECT_EQ(np_choose_prediction(1), 6);
  EXPECT_EQ(np_choose_prediction(20), 16);
}

TEST_F(NetplayState, SnapshotAndHostPlay) {
  // The members come from the fake but the seat count comes from the model, so it has to be set
  // before the first snapshot. It is also what makes seat 9 fall outside the room further down.
  m->room_max_players = 2;
  member(0, "Host", 1, 1, 0, 1);
  LobbySnapshot s;
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.max_players, 2);
  EXPECT_EQ(s.players_present, 1);
  EXPECT_STREQ(np_lobby_play_blocker(s), "Waiting for another player to join");
  // The guest joins unready and with 130 ms, the latency that gives different delays with and
  // without rollback. The PLAY checks below rely on that number.
  member(1, "Guest", 0, 0, 130);
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.not_ready_count, 1);
  EXPECT_STREQ(s.not_ready_names, "Guest");
  lobby.members[1].ready = 1;
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.not_ready_count, 0);
  // A member outside the room's seats is dropped.
  member(9, "Far", 1, 0, 0);
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.players_present, 2);

  m->room_rollback = 1;
  // The whole chain with rollback on: the guest's 130 ms gives a delay of 8, and a delay of 8
  // gives a prediction of 12. All of these are sent to the lobby together with the host's ready
  // state before the match starts.
  np_lobby_host_play(m);
  EXPECT_EQ(lobby.rollback, 1);
  EXPECT_EQ(lobby.delay, 8);
  EXPECT_EQ(lobby.prediction, 12);
  EXPECT_EQ(lobby.ready, 1);
  EXPECT_STREQ(g_np_status, "Starting match\xE2\x80\xA6");
  m->room_rollback = 0;
  // Back to -1, so that the check after the next PLAY can show that no prediction is sent when
  // rollback is off.
  lobby.prediction = -1;
  np_lobby_host_play(m);
  EXPECT_EQ(lobby.delay, 7);
  EXPECT_EQ(lobby.prediction, -1);
  // With the lock on, PLAY must not choose a delay by latency. Setting lobby.delay to -1 makes any
  // send visible, even one that repeats the earlier 7.
  m->np_input_delay_locked = 1;
  lobby.delay = -1;
  // Makes the fake refuse the start, so the status must change from "Starting match" to the
  // failure text.
  lobby.start_result = -1;
  np_lobby_host_play(m);
  EXPECT_EQ(lobby.delay, -1) << "a delay the player set is kept";
  EXPECT_STREQ(g_np_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST_F(NetplayState, LobbySettingsKeepDelayAndPredictionInRange) {
  // One typed number is tried on both settings because their upper ends differ: delay runs from 2
  // to 20, prediction from 2 to 16. So 17 is kept as a delay but becomes 16 as a prediction, and
  // both 1 and -5 become 2.
  struct Case {
    int typed, delay, prediction;
  } cases[] = {{25, 20, 16}, {1, 2, 2}, {-5, 2, 2}, {9, 9, 9}, {16, 16, 16}, {17, 17, 16}};
  for (const Case& c : cases) {
    np_store_input_delay(m, c.typed);
    // The model and the lobby are checked against the same limited value. If the raw number were
    // sent, the room and this player's screen would disagree.
    EXPECT_EQ(m->room_input_delay, c.delay) << c.typed;
    EXPECT_EQ(lobby.delay, c.delay) << "sent as stored";
    np_store_input_prediction(m, c.typed);
    EXPECT_EQ(m->np_input_prediction, c.prediction) << c.typed;
    EXPECT_EQ(lobby.prediction, c.prediction);
  }
}

TEST_F(NetplayState, LaunchRefusedWithoutAGameCopy) {
  // The fixture's model has no verified game copy, so a pending launch is all it takes to reach
  // the refusal.
  lobby.launch_pending = true;
  testing::internal::CaptureStderr();
  np_try_launch(m);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay: launch refused: no verified"), std::string::npos);
  EXPECT_EQ(std::string(g_np_status).rfind("Cannot start: select your ", 0), 0u);
  // The refusal must also tell the lobby that the launch is dealt with. The exit request stays 0,
  // so the launcher does not close for a match that cannot start.
  EXPECT_TRUE(lobby.launch_cleared);
  EXPECT_EQ(m->exit_request, 0);
  // f_clear_launch only sets a flag and leaves launch_pending true, so the fake's launch record
  // can still be read here. No members were added, so the seat cannot come from the member list.
  EXPECT_EQ(np_guess_local_seat(m), 1);  // from the launch record
}

TEST_F(NetplayState, JoinSelected) {
  // -1 stands for no selection. The next case, index 0 with an empty room list, is a selection
  // whose room has gone, and it gets a text of its own.
  m->room_selected_lobby = -1;
  np_join_selected(m);
  EXPECT_STREQ(g_np_status, "Select a lobby from the server list.");
  m->room_selected_lobby = 0;
  np_join_selected(m);
  EXPECT_STREQ(g_np_status, "Selected lobby is no longer available.");
  ZelvarLauncherCNetplayLobby room{};
  std::snprintf(room.id, sizeof room.id, "lan:127.0.0.1:7790");
  room.max_players = 2;
  room.has_password = 1;
  lobby.rooms = {room};
  // This flag is a global, so it is cleared before each step that checks or could change it.
  g_join_password_open = false;
  np_join_selected(m);
  EXPECT_TRUE(g_join_password_open) << "a locked room asks for its password first";
  // The join fake records each attempt, so an empty id shows that the password question came
  // instead of a join, not after one.
  EXPECT_EQ(lobby.joined, "");
  g_join_password_open = false;
  lobby.rooms[0].has_password = 0;
  np_join_selected(m);
  EXPECT_EQ(lobby.joined, "lan:127.0.0.1:7790");
  EXPECT_EQ(m->room_flag, 1);
  // The target is the room id without its "lan:" prefix; the join itself, checked above, receives
  // the full id.
  EXPECT_STREQ(m->room_join_target, "127.0.0.1:7790");
  // For a room with a "lan:" id, the result -3 is expected to become a text about the address
  // rather than a general failure.
  lobby.join_result = -3;
  np_join_selected(m);
  EXPECT_STREQ(g_np_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
}

TEST(NetplayFields, PortAndAddressChecks) {
  // The edges of the port range: 1 and 65535 pass, 0 and 65536 do not. Leading zeros are fine, as
  // in "007777". The fourteen-digit number must be refused as too large and not wrap round into
  // the range.
  struct Case {
    const char* port;
    bool ok;
  } ports[] = {{"0", false}, {"65536", false}, {"77a7", false}, {"", false}, {"65535", true}, {"1", true},
               {"007777", true}, {"99999999999999", false}};
  for (const Case& c : ports) EXPECT_EQ(np_port_text_ok(c.port), c.ok) << c.port;
  auto m = std::make_unique<LauncherModel>();
  // A good port is held fixed, so in the checks below the address alone decides the result.
  std::snprintf(m->room_port, sizeof m->room_port, "7777");
  for (const char* ip : {"Unavailable", "Detecting...", ""}) {
    std::snprintf(m->room_host_address, sizeof m->room_host_address, "%s", ip);
    EXPECT_FALSE(np_host_fields_ok(m.get())) << ip;
  }
  // Placeholders are matched as a whole and not by prefix: one extra character makes this an
  // ordinary address text, which passes.
  std::snprintf(m->room_host_address, sizeof m->room_host_address, "Unavailable2");
  EXPECT_TRUE(np_host_fields_ok(m.get()));
}

// Seat drops: who may move whom, and the refusal texts. Session slots: the
// players' seats 0..3, the spectators from slot 4.
std::string g_seat_calls;
// The answers the seat fakes give: one shared result for moves and swap requests, and whether the
// room lets the host spectate. Each case sets both.
int g_seat_answer = 0, g_can_spectate = 0;
// Each call is appended to one string in a fixed form, such as "move 1>4;". Comparing the whole
// string checks which operation was used, with which slots, and that no second call followed.
int f_move_member(void*, int from, int to) { return g_seat_calls += "move " + std::to_string(from) + ">" + std::to_string(to) + ";", g_seat_answer; }
int f_move_self(void*, int to) { return g_seat_calls += "self " + std::to_string(to) + ";", g_seat_answer; }
int f_swap_request(void*, int to) { return g_seat_calls += "swap " + std::to_string(to) + ";", g_seat_answer; }
int f_can_spectate(void*) { return g_can_spectate; }

TEST_F(NetplayState, SeatDropRules) {
  // Builds the same small room seen from either side: Ann hosts in seat 0, Bob sits in seat 1, Dee
  // watches in slot 4, and slots 2, 3 and 5 are open. host_here decides whether this player is Ann
  // or Bob.
  auto room = [](bool host_here) {
    LobbySnapshot s{};
    s.max_players = 4;
    s.spectator_capacity = 2;
    s.first_spectator_slot = 4;
    s.is_host = host_here;
    auto seat = [](ZelvarLauncherCNetplayMember& r, unsigned char& filled, const char* name, bool host, bool self) {
      std::snprintf(r.display_name, sizeof r.display_name, "%s", name);
      r.is_host = host;
      r.is_self = self;
      // The filled flag is separate from the row, so a row with a name still counts as an empty
      // seat until this is set.
      filled = 1;
    };
    seat(s.seats[0], s.seat_filled[0], "Ann", true, host_here);
    seat(s.seats[1], s.seat_filled[1], "Bob", false, !host_here);
    seat(s.spectators[0], s.spectator_filled[0], "Dee", false, false);
    return s;
  };
  // Slots count from 0 and the texts from 1: slot 4 is the first spectator place, S1, and slot 2
  // is P3. Empty calls mean the drop must be settled here without asking the lobby; empty status
  // means no message.
  struct Case {
    const char* what;
    bool host_here;
    int from, to;
    int answer, can_spectate;
    bool with_move, with_swap;
    const char* calls;
    const char* status;
  } cases[] = {
      {"a row dropped on itself", true, 1, 1, 0, 0, true, true, "", ""},
      {"a slot outside the room", true, 1, 9, 0, 0, true, true, "", ""},
      {"the host moves a guest to S1", true, 1, 4, 0, 0, true, true, "move 1>4;", ""},
      {"a refused host move", true, 1, 4, -1, 0, true, true, "move 1>4;", "Could not move Bob to S1."},
      {"host into the spectators, room refuses", true, 0, 5, 0, 0, true, true, "",
       "This room cannot run the match with the host in the spectator table."},
      {"host into the spectators, room allows", true, 0, 5, 0, 1, true, true, "move 0>5;", ""},
      {"a guest to an open seat", false, 1, 2, 0, 0, true, true, "self 2;", ""},
      {"a refused self move to P3", false, 1, 2, -1, 0, true, true, "self 2;",
       "Could not move to P3 (seat refused by the host)."},
      {"a guest onto the host's seat asks to swap", false, 1, 0, 0, 0, true, true, "swap 0;", ""},
      {"a refused swap request", false, 1, 0, -1, 0, true, true, "swap 0;", "Could not ask Ann to swap seats."},
      {"no swap requests in this room", false, 1, 0, 0, 0, true, false, "", "P1 is taken."},
      {"a guest drags someone else", false, 0, 2, 0, 0, true, true, "", ""},
  };
  for (const Case& c : cases) {
    // Starts from an empty table so that a slot left out of this case is really null. This also
    // removes the fixture's common slots, which the seat rules do not need here.
    table = ZelvarLauncherCNetplayCallbacks{};
    if (c.with_move) put(&table, 20, f_move_member);
    put(&table, 64, f_move_self);
    // Without the swap slot, a drop on a taken seat can only be refused, which gives "P1 is
    // taken." instead of a request.
    if (c.with_swap) put(&table, 65, f_swap_request);
    put(&table, 83, f_can_spectate);
    g_seat_calls.clear();
    g_seat_answer = c.answer;
    g_can_spectate = c.can_spectate;
    g_np_status[0] = '\0';
    np_lobby_seat_drop(m, room(c.host_here), c.from, c.to);
    EXPECT_EQ(g_seat_calls, c.calls) << c.what;
    EXPECT_STREQ(g_np_status, c.status) << c.what;
  }
}

}  // namespace

namespace {
// Holds copies of the texts, because the panel's buffer is changed after a send.
std::vector<std::string> g_chat_sent;
int g_chat_answer = 0;
int chat_send(void*, const char* text) { return g_chat_sent.push_back(text), g_chat_answer; }
}  // namespace

// The chat panel's send: spaces alone send nothing; the sent text loses its
// leading and trailing spaces and its sprite characters become the emoji
// again; a refused send keeps the text (trailing spaces dropped) and shows
// the panel's failure text; an accepted one empties the input.
TEST(ChatPanel, SendTrimsRestoresAndKeepsRefusedText) {
  // Flags become sprites as the window makes them: from the shipped sheet,
  // at an emoji size.
  const int px_before = emoji_px();
  emoji_set_px(16);
  ASSERT_EQ(zelvar_emoji_flags_load((std::string(KESTRALON_TEST_BINARY_DIR) + "/bin/assets/img/flags.png").c_str()), 1);
  const std::string flag_shown = emoji_display("go \xF0\x9F\x87\xB3\xF0\x9F\x87\xB1");
  emoji_set_px(px_before);
  // Guards the table below. If the conversion had changed nothing, the case with the flag would
  // pass without any character being turned back.
  ASSERT_NE(flag_shown, "go \xF0\x9F\x87\xB3\xF0\x9F\x87\xB1");
  // Results are 1 for sent, 0 for nothing to send and -1 for refused. "before" as the expected
  // status means the status line was not touched. In the refused case the chat gets "oops", while
  // the input keeps its leading spaces as "  oops" and loses only the trailing one.
  struct Case {
    std::string input;
    int answer;
    int result;
    std::vector<std::string> sent;
    std::string left, status;
  } cases[] = {
      {"", 0, 0, {}, "", "before"},
      {"    ", 0, 0, {}, "", "before"},
      {"  hello  ", 0, 1, {"hello"}, "", "before"},
      {flag_shown, 0, 1, {"go \xF0\x9F\x87\xB3\xF0\x9F\x87\xB1"}, "", "before"},
      {"  oops ", -1, -1, {"oops"}, "  oops", "Chat is down."},
  };
  for (const Case& c : cases) {
    g_chat_sent.clear();
    g_chat_answer = c.answer;
    np_set_status("before");
    // A writable buffer, since the send edits the text in place: emptied after success or when it
    // holds only spaces, shortened after a refusal.
    char input[256];
    std::snprintf(input, sizeof input, "%s", c.input.c_str());
    const ChatPanelIo io{nullptr, chat_send, nullptr, nullptr};
    EXPECT_EQ(chat_panel_send(io, input, "Chat is down."), c.result) << c.input;
    EXPECT_EQ(g_chat_sent, c.sent) << c.input;
    EXPECT_EQ(std::string(input), c.left) << c.input;
    EXPECT_EQ(std::string(g_np_status), c.status) << c.input;
  }
}

// P2's card on the seat row: in only while offered with guest cards on;
// who may click it; and the explanation for each case. An older launcher
// (not capable) gets the same text whatever the guest-card option.
TEST(SeatCard, InClickableAndTips) {
  // The inputs are the member's card state, the room's guest-card option and whether this player
  // hosts. With the option on, the host can click only an offered card and the owner only a
  // present one. With it off, the host can still click, even for a launcher that is not capable,
  // because the click is about the option.
  struct Case {
    bool capable, present, offered, self;
    bool guest_on, local_hosts;
    bool in, clickable;
    const char* tip_start;
  } cases[] = {
      {true, true, true, false, true, true, true, true, "P2's memory card is in: Bob brings"},
      {true, true, true, false, true, false, true, false, "P2's memory card is in: Bob brings"},
      {true, true, false, true, true, false, false, true, "Bring your memory card: your slot-1 card"},
      {true, true, false, false, true, true, false, false, "Bob has a memory card but has not offered it. Only Bob"},
      {true, false, false, true, true, false, false, false, "No memory card enabled in your slot 1."},
      {true, false, false, false, true, true, false, false, "Bob has no slot-1 memory card to bring."},
      {false, false, false, false, true, true, false, false, "Bob's launcher cannot bring a memory card (older build)."},
      {false, false, false, false, false, true, false, true, "Bob's launcher cannot bring a memory card (older build)."},
      {true, true, true, false, false, true, false, true, "Guest memory cards are turned off by the host"},
      {true, true, true, false, false, false, false, false, "Guest memory cards are turned off by the host"},
  };
  for (const Case& c : cases) {
    ZelvarLauncherCNetplayMember r{};
    std::snprintf(r.display_name, sizeof r.display_name, "Bob");
    r.card_capable = c.capable;
    r.card_present = c.present;
    r.card_offered = c.offered;
    r.is_self = c.self;
    const NpSeatCard card = np_seat_card(r, c.guest_on, c.local_hosts);
    // Several cases share the same tip, so the option's state is added to tell them apart in a
    // failure message.
    const std::string label = std::string(c.tip_start) + (c.guest_on ? " / on" : " / off");
    EXPECT_EQ(card.in, c.in) << label;
    EXPECT_EQ(card.clickable, c.clickable) << label;
    EXPECT_EQ(card.tip.rfind(c.tip_start, 0), 0u) << label << ": " << card.tip;
  }
  // The same offered card seen by host and guest: the line about clicking must appear only for the
  // host, who can act on it, and must name the action that fits the option's current state.
  ZelvarLauncherCNetplayMember r{};
  std::snprintf(r.display_name, sizeof r.display_name, "Bob");
  r.card_capable = r.card_present = r.card_offered = 1;
  EXPECT_NE(np_seat_card(r, true, true).tip.find("\nClick to turn it off."), std::string::npos);
  EXPECT_EQ(np_seat_card(r, true, false).tip.find("Click"), std::string::npos);
  EXPECT_NE(np_seat_card(r, false, true).tip.find("\nClick to allow P2's card."), std::string::npos);
  EXPECT_EQ(np_seat_card(r, false, false).tip.find("Click"), std::string::npos);
}

namespace {

// The room's mods (slots 57/58) and the provider's files (resource slots).
struct FileRig {
  std::vector<ZelvarLauncherCNetplayLobbyMod> mods;
  // package/feature -> resources
  std::map<std::string, std::vector<ZelvarLauncherCModResource>> resources;
};
// Works like g above: the fakes below have no other way to the test's data. The test that sets it
// must clear it, since FileRig is a local variable there.
FileRig* g_rig = nullptr;
int r_mods_count(void*) { return static_cast<int>(g_rig->mods.size()); }
int r_mods_get(void*, int i, ZelvarLauncherCNetplayLobbyMod* row) {
  if (i < 0 || i >= static_cast<int>(g_rig->mods.size())) return 0;
  return *row = g_rig->mods[i], 1;
}
// Looks up "package/feature" with find and not with operator[], which would add an empty entry for
// each unknown pair. An unknown feature simply has 0 resources.
int r_res_count(void*, const char* package, const char* feature) {
  auto it = g_rig->resources.find(std::string(package) + "/" + feature);
  return it == g_rig->resources.end() ? 0 : static_cast<int>(it->second.size());
}
int r_res_get(void*, const char* package, const char* feature, int i, ZelvarLauncherCModResource* out) {
  auto it = g_rig->resources.find(std::string(package) + "/" + feature);
  if (it == g_rig->resources.end() || i < 0 || i >= static_cast<int>(it->second.size())) return 0;
  return *out = it->second[i], 1;
}
// A resource with a path is present unless told otherwise.
ZelvarLauncherCModResource resource(const char* id, const char* label, bool required, const char* path = "",
                                    int present = -1) {
  ZelvarLauncherCModResource r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.label, sizeof r.label, "%s", label);
  std::snprintf(r.path, sizeof r.path, "%s", path);
  r.required = required;
  // A present value of -1 means "decide by the path": no path gives 0, "/games/bonus.cue" gives 1.
  // Passing 0 or 1 overrides that.
  r.valid = present >= 0 ? present : path[0] != '\0';
  return r;
}

}  // namespace

// This player's missing mod files: only installed room mods, only their
// file features, only required files not present, one per label. The
// labels of another member's needed files: required ones in order, the
// feature id where none qualifies, duplicates once, malformed entries
// skipped. A guest that misses files holds the host's PLAY with its name and
// labels; one that misses mods is not ready.
TEST_F(NetplayState, ModFilesMissingHereAndElsewhere) {
  FileRig rig;
  g_rig = &rig;
  ZelvarLauncherCModProvider provider{};
  // Here the slot constant is used as the index directly, while the netplay table's slot numbers
  // are reduced by one in put.
  provider.slots[kZelvarModSlotResourceCount] = reinterpret_cast<void*>(r_res_count);
  provider.slots[kZelvarModSlotResource] = reinterpret_cast<void*>(r_res_get);
  m->mod_provider = &provider;
  put(&table, 57, r_mods_count);
  put(&table, 58, r_mods_get);
  auto mod = [&](const char* id, const char* name, bool installed, const char* file_features) {
    ZelvarLauncherCNetplayLobbyMod r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.file_features, sizeof r.file_features, "%s", file_features);
    r.installed = installed;
    rig.mods.push_back(r);
  };
  // The empty entry between the two commas must be ignored, and the feature after it must still be
  // read.
  mod("music", "Music Pack", true, "tracks,,extra");
  mod("absent", "Absent", false, "tracks");
  mod("plain", "Plain", true, "");
  // One resource for each outcome: cd1 is required and has no path, so it is missing; the artwork
  // is not required; cd2 is required but present.
  rig.resources["music/tracks"] = {resource("cd1", "Soundtrack disc", true), resource("art", "Artwork", false),
                                   resource("cd2", "Bonus disc", true, "/games/bonus.cue")};
  // A different id with the same label as cd1. It is missing as well, but a player would read the
  // same name twice, so it must not add a second entry.
  rig.resources["music/extra"] = {resource("cd1b", "Soundtrack disc", true)};
  rig.resources["absent/tracks"] = {resource("x", "Never listed", true)};
  const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].package, "music");
  EXPECT_EQ(missing[0].feature, "tracks");
  EXPECT_EQ(missing[0].mod_name, "Music Pack");
  EXPECT_STREQ(missing[0].resource.id, "cd1");

  // These labels describe files that another member lacks, so presence on this machine plays no
  // part: "music/tracks" lists Bonus disc although it is present here. "music/unknown" has no
  // resources and falls back to "unknown"; "nofeature" has no slash and is skipped.
  struct Labels {
    const char* files;
    const char* labels;
  } cases[] = {
      {"", ""},
      {"music/tracks", "Soundtrack disc, Bonus disc"},
      {"music/tracks;music/extra", "Soundtrack disc, Bonus disc"},
      {"music/unknown", "unknown"},
      {"nofeature;;music/extra", "Soundtrack disc"},
      {"plain/x;music/tracks", "x, Soundtrack disc, Bonus disc"},
  };
  for (const Labels& c : cases) EXPECT_EQ(lobby_files_labels(m, c.files), c.labels) << c.files;

  m->room_max_players = 3;
  member(0, "Host", 1, 1, 0, 1);
  member(1, "Gil", 1, 0, 40);
  member(2, "Hal", 1, 0, 40);
  // Both guests report themselves ready. Gil lacks a file and Hal lacks two mods, so the snapshot
  // must look past the ready flag and put them in different lists: Gil under wanted files, Hal
  // under not ready.
  lobby.members[1].mods_known = 1;
  lobby.members[1].files_missing = 1;
  std::snprintf(lobby.members[1].files_needed, sizeof lobby.members[1].files_needed, "music/extra");
  lobby.members[2].mods_known = 1;
  lobby.members[2].mods_missing = 2;
  LobbySnapshot s;
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.files_wanted_count, 1);
  EXPECT_STREQ(s.files_wanted, "Gil (Soundtrack disc)");
  EXPECT_EQ(s.not_ready_count, 1);
  EXPECT_STREQ(s.not_ready_names, "Hal");
  EXPECT_EQ(s.local_missing_count, 1);
  EXPECT_STREQ(s.local_missing_names, "Soundtrack disc");
  // A chosen file that is not there (moved away, refused) is still missing.
  rig.resources["music/tracks"][2].valid = 0;
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.local_missing_count, 2);
  EXPECT_STREQ(s.local_missing_names, "Soundtrack disc, Bonus disc");
  // The provider and the rig are locals of this test, so the pointers to them are dropped before
  // they go out of scope.
  m->mod_provider = nullptr;
  g_rig = nullptr;
}

// The room's BIOS note over the seated players: the host's Open BIOS choice
// (or no BIOS report from the host) wins even when everyone has the dump;
// otherwise everyone with the dump agrees on it, and one without it means
// Open BIOS. No note without a seated host.
// The two-console layout needs both of the table's answers; the note under
// it says when console B has nobody and the match is a 2-player race.
int g_link_room = 0, g_link_layout = 0;
int f_link_room(void*) { return g_link_room; }
int f_link_layout(void*) { return g_link_layout; }

TEST_F(NetplayState, TwoConsoleLayoutAndConsoleBNote) {
  m->room_max_players = 4;
  LobbySnapshot s;
  // The fixture does not fill the two link slots, so this first snapshot covers a table without
  // them.
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.link_layout, 0) << "without the slots (the lobby glue's table) rooms use the standard layout";
  put(&table, kNpLinkRoomSlot, f_link_room);
  put(&table, kNpLinkLayoutSlot, f_link_layout);
  // All four combinations of the two answers; only 1 and 1 together may turn the layout on.
  const struct {
    int room, layout, want;
  } flags[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  for (const auto& f : flags) {
    g_link_room = f.room, g_link_layout = f.layout;
    np_lobby_snapshot(m, &s);
    EXPECT_EQ(s.link_layout, f.want) << f.room << "," << f.layout;
  }
  // Both answers are still 1 from the last pass of the loop, so the missing slot is the only thing
  // that can bring the result back to 0.
  table.slot[kNpLinkLayoutSlot - 1] = nullptr;
  np_lobby_snapshot(m, &s);
  EXPECT_EQ(s.link_layout, 0) << "slot 53 alone does not turn the layout on";

  struct Case {
    const char* what;
    int seats;
    bool third, fourth;
    bool empty;
  } cases[] = {
      {"two seats: no console B at all", 2, false, false, true},
      {"three seats, the third empty", 3, false, false, true},
      {"three seats, the third taken", 3, true, false, false},
      {"four seats, both of B empty", 4, false, false, true},
      {"four seats, only P4 on B", 4, false, true, false},
      {"four seats, only P3 on B", 4, true, false, false},
  };
  for (const Case& c : cases) {
    LobbySnapshot k{};
    k.max_players = c.seats;
    // Seats 0 and 1 are filled in each case, so the result depends on the seat count and on seats
    // 2 and 3 alone. With two seats, console B counts as empty because it has no seats at all.
    k.seat_filled[0] = k.seat_filled[1] = 1;
    k.seat_filled[2] = c.third;
    k.seat_filled[3] = c.fourth;
    EXPECT_EQ(np_link_console_b_empty(k), c.empty) << c.what;
  }
}

// The room panel's address and port, and the room name following a new
// player name only while it is still the old default.
TEST_F(NetplayState, EndpointPartsAndRoomNameFollowingTheName) {
  // The split is at the last colon: "host:1:2" gives "host:1" and "2". Without a colon the whole
  // text is the address and the port becomes 7777, also for an empty endpoint.
  struct Case {
    const char* endpoint;
    const char* address;
    const char* port;
  } cases[] = {{"192.168.1.20:7790", "192.168.1.20", "7790"}, {"192.168.1.20", "192.168.1.20", "7777"},
               {"", "", "7777"}, {"host:1:2", "host:1", "2"}};
  for (const Case& c : cases) {
    char address[64], port[16];
    np_split_endpoint(c.endpoint, address, sizeof address, port, sizeof port);
    EXPECT_STREQ(address, c.address) << c.endpoint;
    EXPECT_STREQ(port, c.port) << c.endpoint;
  }
  std::snprintf(m->room_player_name, sizeof m->room_player_name, "Ann");
  // This is exactly the default made from the old name "Ann", which is what allows the rename to
  // replace it. "Friday race" further down does not match the default and is kept.
  std::snprintf(m->room_name, sizeof m->room_name, "Ann's Lobby");
  np_rename_player(m, "Bea");
  EXPECT_STREQ(m->room_player_name, "Bea");
  EXPECT_STREQ(m->room_name, "Bea's Lobby");
  std::snprintf(m->room_name, sizeof m->room_name, "Friday race");
  np_rename_player(m, "Cid");
  EXPECT_STREQ(m->room_name, "Friday race") << "a room name the player chose stays";
  // An empty room name counts as not chosen, so it is filled with the new default.
  m->room_name[0] = '\0';
  np_rename_player(m, "Dee");
  EXPECT_STREQ(m->room_name, "Dee's Lobby");
}

// The swap question says where the asking player is: a seat, or a
// spectator place counted from the room's first spectator slot.
TEST(SeatSwap, WhereTheAskingPlayerIs) {
  // Seats count from 0 and the texts from 1. With the first spectator slot at 4, seat 1 is P2 and
  // seat 5 is S2 (5 - 4 + 1). A first slot of 0 means there are no spectator places, so seat 5 is
  // then P6.
  struct Case {
    int first_spectator, seat;
    const char* text;
  } cases[] = {
      {4, 1, "They are in P2; you would move there."},
      {2, 2, "They are watching from S1; you would move there and they would take your seat."},
      {4, 5, "They are watching from S2; you would move there and they would take your seat."},
      {0, 5, "They are in P6; you would move there."},
  };
  for (const Case& c : cases) {
    LobbySnapshot s{};
    s.first_spectator_slot = c.first_spectator;
    EXPECT_EQ(np_swap_where(s, c.seat), c.text) << c.first_spectator << "/" << c.seat;
  }
}

// "Your display": the window's display modes in the settings screen's order,
// the chosen one following the fullscreen setting both ways.
TEST(NetplayDisplayChoice, FollowsTheFullscreenSetting) {
  auto model = std::make_unique<LauncherModel>();
  LauncherModel* m = model.get();
  launcher_model_init(m, nullptr, nullptr, nullptr);
  ASSERT_NE(m->display_mode_names, nullptr);
  // An assertion that stops the test, because the lines below index the list up to 2.
  ASSERT_EQ(m->display_mode_count, 3);
  EXPECT_STREQ(m->display_mode_names[0], "Exclusive");
  EXPECT_STREQ(m->display_mode_names[1], "Borderless");
  EXPECT_STREQ(m->display_mode_names[2], "Windowed");
  // The list runs opposite to the setting: index 0 is fullscreen 2, index 2 is fullscreen 0. Each
  // pair is checked in both directions in the loop.
  const struct {
    int fullscreen, index;
  } pairs[] = {{2, 0}, {1, 1}, {0, 2}};
  for (const auto& p : pairs) {
    launcher_model_set_fullscreen(m, p.fullscreen);
    EXPECT_EQ(m->display_mode_index, p.index) << "fullscreen " << p.fullscreen;
    m->display_mode_index = p.index;
    // 7 matches no mode, so the check below passes only if the chosen index is really written back
    // to the setting.
    m->settings.fullscreen = 7;  // anything but the choice
    launcher_model_display_mode_chosen(m);
    EXPECT_EQ(m->settings.fullscreen, p.fullscreen) << "index " << p.index;
  }
  // Settings changed wholesale (a reset to the defaults) are picked up by the sync.
  m->settings.fullscreen = 1;
  launcher_model_display_mode_sync(m);
  EXPECT_EQ(m->display_mode_index, 1);
  launcher_model_toggle_fullscreen(m);
  EXPECT_EQ(m->settings.fullscreen, 0);
  EXPECT_EQ(m->display_mode_index, 2);
  // An index out of range is kept inside the list.
  m->display_mode_index = 9;
  launcher_model_display_mode_chosen(m);
  EXPECT_EQ(m->settings.fullscreen, 0);
  m->display_mode_index = -3;
  launcher_model_display_mode_chosen(m);
  EXPECT_EQ(m->settings.fullscreen, 2);
  launcher_model_close(m);
}

TEST(LobbyBiosNote, FromTheSeatedPlayers) {
  // What the note depends on, by seat. The reported field goes into bios_present, and scph into
  // can_scph1001, which says whether that player has the dump.
  struct Seat {
    bool filled, host, reported, scph, prefer_open;
  };
  // The note values are 0 for none, 1 when the host's side decides for Open BIOS, 2 when the
  // seated players all have the dump and 3 when one of them lacks it. In "host spectating" no seat
  // carries the host flag, so even two players with the dump give 0.
  struct Case {
    const char* what;
    std::vector<Seat> seats;
    int note;
  } cases[] = {
      {"empty room", {}, 0},
      {"host spectating", {{true, false, true, true, false}, {true, false, true, true, false}}, 0},
      {"host prefers Open BIOS", {{true, true, true, true, true}, {true, false, true, true, false}}, 1},
      {"host reported no BIOS", {{true, true, false, true, false}, {true, false, true, true, false}}, 1},
      {"everyone has the dump", {{true, true, true, true, false}, {true, false, true, true, false}}, 2},
      {"one of three lacks it",
       {{true, true, true, true, false}, {true, false, true, false, false}, {true, false, true, true, false}},
       3},
      {"an empty seat does not count", {{true, true, true, true, false}, {false, false, false, false, false}}, 2},
  };
  for (const Case& c : cases) {
    LobbySnapshot s{};
    // At least two seats, so that "empty room" is a room with open seats and not one without any.
    s.max_players = c.seats.size() < 2 ? 2 : static_cast<int>(c.seats.size());
    for (size_t i = 0; i < c.seats.size(); ++i) {
      const Seat& seat = c.seats[i];
      s.seat_filled[i] = seat.filled;
      s.seats[i].is_host = seat.host;
      s.seats[i].bios_present = seat.reported;
      s.seats[i].can_scph1001 = seat.scph;
      s.seats[i].prefer_openbios = seat.prefer_open;
    }
    EXPECT_EQ(np_lobby_bios_note(s), c.note) << c.what;
  }
}

namespace {

int g_left = 0;
int f_leave(void*) { return ++g_left, 0; }
// Answers yes for good, even after f_leave, so what changes after leaving is checked in the
// model's own fields.
int f_in_lobby(void*) { return 1; }

}  // namespace

// The lobby footer of a guest: Room Info tells what it shows only after the
// pointer rested on it; Leave Lobby resets the room's fields and goes back
// to the room list, and the next room asks again for the game copy that the
// player put off with "Later" in this one.
TEST_F(NetplayState, LobbyFooterTooltipDelayAndLeaving) {
  // The fixture's lobby defaults to hosting; the footer is wanted as a guest sees it.
  lobby.is_host = false;
  put(&table, 15, f_leave);
  put(&table, 16, f_in_lobby);
  member(0, "Host", 1, 1, 0);
  member(1, "Me", 0, 0, 0, 1);
  m->room_flag = 1;
  m->room_max_players = 2;
  m->room_info_open = m->mods_popup_open = 0;
  launcher_model_set_view(m, 7);
  ImGuiScreen screen;
  // One frame of the lobby, handed to each screen helper below so that hovering and clicking can
  // draw as many frames as they need. It captures by reference and so always draws the model's
  // current state.
  const auto lobby_screen = [&] {
    // The footer is a window of its own below the view (begun before the
    // view's dialogs, as in the frame).
    ImGui::SetNextWindowPos(ImVec2(0, 790));
    ImGui::SetNextWindowSize(ImVec2(1100, 90));
    ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_lobby_footer(m, screen.theme(), 20, 20, 1060);
    ImGui::End();
    draw_lobby(m, screen.theme());
  };
  // This has to come first: the dialog asking for the game copy is open on entering, and it is put
  // off with "Later" before the footer is used.
  screen.frames(3, lobby_screen);
  ASSERT_TRUE(screen.shown("Game ROM needed")) << "no copy of the game: the lobby asks for it";
  ASSERT_TRUE(screen.click_text("Later", lobby_screen));
  EXPECT_FALSE(screen.shown("Game ROM needed"));
  ImVec2 info;
  ASSERT_TRUE(screen.find("Room Info", &info));
  // Same spot, first for 3 frames and then for 40: the short hover must show nothing, which tells
  // a delayed tooltip from an immediate one.
  screen.hover(info, lobby_screen, 3);
  EXPECT_FALSE(screen.shown("Room address and the settings the host chose")) << "not at once";
  screen.hover(info, lobby_screen, 40);
  EXPECT_TRUE(screen.shown("Room address and the settings the host chose")) << "after the pointer rested";
  screen.rest(lobby_screen);
  ASSERT_TRUE(screen.click_text("Leave Lobby", lobby_screen));
  EXPECT_EQ(g_left, 1);
  // View 3 is the room list and view 7 the lobby. The room's flag and seat count must be back to
  // 0, so nothing of this room carries over to the next.
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->room_flag, 0);
  EXPECT_EQ(m->room_max_players, 0);
  // The next room asks for the copy again.
  m->room_flag = 1;
  // Entering the lobby view again stands for the next room. The game copy is still absent, so the
  // dialog must return even though "Later" was chosen before.
  launcher_model_set_view(m, 7);
  screen.frames(3, lobby_screen);
  EXPECT_TRUE(screen.shown("Game ROM needed"));
  g_left = 0;
}
