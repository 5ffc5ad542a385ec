#pragma once
// The memory-card manager's state: a display copy of the card service's two
// drafts, the numbered commands sent to the service, and the guard that
// protects unsaved drafts when another card is opened, a card is read
// again, the manager is closed or the launcher quits. The window that draws
// it is card_manager_ui::draw.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "include/zelvar_launcher_c.h"

namespace cardview {

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size_bytes = 0;
  std::vector<int> blocks;
  std::vector<std::array<uint32_t, 256>> icon_frames;
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> notes;
  std::array<bool, 15> used{};
  uint32_t free_blocks = 0;
  bool valid = false;
  bool structure_ok = false;
};

struct View {
  std::filesystem::path path;
  bool read_only = false;
  Card card;
  std::string message;
  int selected = -1;
  uint64_t revision = 0;
  bool loaded = false;
  bool dirty = false;
  bool writable = false;
};

// A path's text as UTF-8 bytes, for display.
std::string utf8_bytes(const std::filesystem::path& path);

// Which of a save's icon frames shows at the UI clock's `seconds`: two
// frames alternate every 0.32 s, three every 0.22 s; one stays.
size_t icon_frame_at(size_t frames, double seconds);

}  // namespace cardview

namespace cardpicker {

enum Kind { kOpenCard = 0, kSaveCardAs = 1, kImportSave = 2, kExportSave = 3, kBackupFolder = 4 };

struct Result {
  std::string path, error;
};

}  // namespace cardpicker

namespace card_manager_ui {

constexpr uint64_t kCurrent = ~uint64_t{0};

struct Picker {
  bool pending = false;
  cardpicker::Kind kind = cardpicker::kOpenCard;
  std::string start;
  std::function<void(const std::string& path)> callback;
};

struct Guard {
  int kind = 0;  // 0 none, 1 open, 2 reload, 3 close the manager, 4 exit the launcher
  int card = 0;
  std::string path;
  std::function<void()> then;
  bool shown = false;
};

struct SavePrompt {
  bool pending = false, shown = false;
  int card = 0;
  uint64_t revision = 0;
  std::string target;
};

struct DeletePrompt {
  bool pending = false, shown = false;
  int card = 0;
  uint64_t save = 0;
  uint64_t revision = 0;
  std::string file_name, title;
};

extern const ZelvarLauncherCCardService* api;
extern void* service;
extern cardview::View cards[2];
extern bool open;
extern bool details;
extern int details_slot;
extern std::string notice;
extern bool exit_ready;
extern Picker picker;
extern Guard guard;
extern SavePrompt save_prompt;
extern DeletePrompt delete_prompt;

// Runs one command (throws std::runtime_error with the service's text on
// failure) and refreshes both drafts.
void command(uint32_t op, int card, uint64_t save, int target, const std::string& path, bool confirmed,
             uint64_t revision);
// Opens the manager on the model's two card files.
void open_manager(const ZelvarLauncherCCardService* table, const LauncherModel* model);
void continue_guard();
bool save_now(int card, const std::string& target);
void copy_selected(int card);
void request_open(int card, std::function<void()> then);
void request_export(int card);
void request_reload(int card);
void request_close();
// Registers one file request; a second one while one is pending is refused.
bool pick(cardpicker::Kind kind, const std::string& start, std::function<void(const std::string&)> callback);
// Serves the pending file request with the answer of `choose`.
void serve_file_request(const std::function<cardpicker::Result(cardpicker::Kind, const std::string&)>& choose);
// The confirmations' final buttons.
void confirm_save();
void confirm_delete();
// Destroys the service and clears the drafts, prompts and notices.
void shutdown();
// The manager window (draws nothing while closed).
void draw(LauncherModel* model);

}  // namespace card_manager_ui

// The save panel's entry to the manager: a button when the host offers a card
// service of version 1.
void card_manager_entry(LauncherModel* model);
