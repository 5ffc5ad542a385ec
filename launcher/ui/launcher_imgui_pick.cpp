// Every file or folder choice of the launcher: the pick requests, the
// dispatcher between the desktop picker and the built-in browser, the BIOS
// settings row, and the built-in browser itself.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/host/launcher_files.h"
#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"

namespace fs = std::filesystem;

// Set when a desktop picker reported neither a choice nor a cancel, the case in which ui_pick
// falls back to the built-in browser.
bool g_native_picker_failed = false;

namespace {

// Shared by the desktop pickers and passed straight to on_done, so a callback must copy the path:
// the next pick overwrites it.
char g_pick_buf[512];

const char* T(const char* text) { return launcher_i18n_text(text); }

// A path field `width` wide (the rest of the row when 0). While it is not
// being edited and its path is wider than the field, it shows the path's
// end (a folder's deepest names, the file's name) behind an ellipsis; a
// click makes it the editable field with the caret in it, and so does
// `focus` for a path that fits.
bool path_field(const char* id, char* buf, size_t size, float width, ImGuiInputTextFlags flags, bool focus) {
  // The state lives in the window's storage between frames, and kShown is 0 so that it matches the
  // default of a field not seen before. kFocusNext stays set until the input is active, so the
  // focus request is repeated if it does not take hold at once.
  enum { kShown = 0, kEditing = 1, kFocusNext = 2 };
  ImGui::PushID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("state");
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
  int state = storage->GetInt(key, kShown);
  // Padding is taken off both sides: a field 200 wide with a padding of 8 shows text up to 184 in
  // full.
  const bool fits = ImGui::CalcTextSize(buf).x <= w - 2 * st.FramePadding.x;
  // (A path too long for the field keeps showing its end until clicked: the
  // caret would scroll its start out of sight.)
  if (focus && fits) state = kFocusNext;
  bool changed = false;
  if (state == kShown && !fits) {
    char cut[1024];
    elide_left(buf, w - 2 * st.FramePadding.x, cut, sizeof cut);
    // Dressed as an input field, with frame colours and left-aligned text, so the switch between
    // the two forms is hard to notice. The three colours and one style variable pushed here must
    // be popped again below.
    ImGui::PushStyleColor(ImGuiCol_Button, st.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, st.Colors[ImGuiCol_FrameBgHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, st.Colors[ImGuiCol_FrameBgActive]);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    const std::string label = std::string(cut) + "##shown";
    if (ImGui::Button(label.c_str(), ImVec2(w, 0))) state = kFocusNext;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
  } else {
    if (state == kFocusNext) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(w);
    // The flags decide what the result means: with EnterReturnsTrue it reports the Enter key,
    // without it each edit.
    changed = ImGui::InputText("##field", buf, size, flags);
    // Losing activity returns the field to kShown, so a path too long for it goes back to showing
    // its end.
    if (ImGui::IsItemActive())
      state = kEditing;
    else if (state == kEditing || ImGui::IsItemDeactivated())
      state = kShown;
  }
  storage->SetInt(key, state);
  ImGui::PopID();
  return changed;
}

// Null and empty paths are false, and the error code overload reports failures as false instead of
// throwing. Symbolic links are followed.
bool is_regular(const char* path) {
  std::error_code ec;
  return path && *path && fs::is_regular_file(path, ec);
}
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Null entries are dropped. A null array gives an empty list, which builtin_picker_pattern_match
// takes as accepting every file.
std::vector<std::string> pattern_list(const char* const* patterns, int count) {
  std::vector<std::string> out;
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) out.emplace_back(patterns[i]);
  return out;
}

// Holds the one pick the built-in browser can have at a time. A default-constructed value means
// closed, which is how opening and finishing reset it.
struct BuiltinPickerState {
  bool open = false;
  bool in_setup = false;
  bool focus_name = false;
  // 0 opens an existing file, 1 saves to a file, 2 chooses a folder.
  int kind = 0;
  char title[96] = "Select file";
  char dir[1024] = {};
  // May be a bare name, a relative path or a full path; builtin_picker_accept resolves it against
  // dir.
  char name[1024] = {};
  char message[256] = {};
  // True after the first attempt to save onto an existing file. It must go back to false whenever
  // the name changes, or the question would count for another target.
  bool confirm_overwrite = false;
  // Refuses an existing name outright, with no overwrite question.
  bool new_file_only = false;
  std::vector<std::string> patterns;
  std::string filter_text;
  // Called once with the chosen path, or with null on cancel.
  std::function<void(const char*)> on_done;
};
BuiltinPickerState g_picker;

void copy_to(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Changes only the letters A to Z, so it does not depend on the locale and leaves the bytes of
// other UTF-8 characters alone.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void set_message(const char* text) { std::snprintf(g_picker.message, sizeof g_picker.message, "%s", text); }

}  // namespace

// Checks what is on screen for the current kind. It either finishes the pick or sets a message and
// leaves the browser open, so callers must look at builtin_picker_open afterwards.
void builtin_picker_accept() {
  BuiltinPickerState& p = g_picker;
  if (p.kind == 2) {
    if (!is_folder(p.dir)) return set_message(T("Open an existing folder first."));
    const std::string chosen = p.dir;
    return builtin_picker_finish(chosen.c_str());
  }
  // A relative name means the folder on screen, for opening as for saving.
  fs::path target = p.name;
  // A save needs a last component, so "games/" is turned down here. An empty name when opening
  // goes on to the check for an existing file below, which gives the message.
  if (!p.name[0] || (p.kind == 1 && !target.has_filename())) {
    if (p.kind == 1) return set_message(T("Type a file name to save as."));
  }
  // With the folder /games on screen, the name a.bin becomes /games/a.bin. A full path is taken as
  // it stands, whatever folder is shown.
  if (target.is_relative() && p.name[0]) target = fs::path(p.dir) / target;
  if (p.kind == 1) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(p.dir);
    if (!is_folder(parent.string())) return set_message(T("That folder does not exist."));
    std::error_code ec;
    // Looks at the link itself and does not follow it, so a symbolic link with a missing target
    // still counts as a taken name.
    if (fs::exists(fs::symlink_status(target, ec)) && p.new_file_only)
      return set_message(T("A file of that name exists. Type a new name."));
    // The first attempt only asks and sets the flag; a second one with the same name passes
    // through to the finish.
    if (fs::exists(target, ec) && !p.confirm_overwrite) {
      set_message(T("That file already exists. Press Overwrite to replace it."));
      p.confirm_overwrite = true;
      return;
    }
    const std::string chosen = target.string();
    return builtin_picker_finish(chosen.c_str());
  }
  const std::string chosen = target.string();
  // A typed path has to pass the same patterns as the listed files, so typing is no way around the
  // filter.
  if (!p.name[0] || !is_regular(chosen.c_str()) || !builtin_picker_matches(chosen.c_str())) {
    char text[256];
    if (!p.filter_text.empty())
      std::snprintf(text, sizeof text, T("Select an existing file matching: %s"), p.filter_text.c_str());
    else
      std::snprintf(text, sizeof text, "%s", T("Select an existing file of the right type."));
    return set_message(text);
  }
  builtin_picker_finish(chosen.c_str());
}

// An edited name is a new target: saving onto it asks again.
void builtin_picker_set_name(const char* name) {
  copy_to(g_picker.name, sizeof g_picker.name, name ? name : "");
  g_picker.confirm_overwrite = false;
}

const char* builtin_picker_message() { return g_picker.message; }

// Unset, empty, "0", "false" and "FALSE" mean no; the comparison is exact, and any other value
// forces the built-in browser.
bool builtin_picker_forced() {
  const char* v = std::getenv("ZELVAR_UI_BUILTIN_FILE_PICKER");
  if (!v || !*v) return false;
  return std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

// Sends a request to the desktop picker or the built-in browser. With the desktop picker on_done
// runs before this returns; with the browser it runs in a later draw, so whatever the callback
// captures must live until then.
void ui_pick(LauncherModel* m, PickRequest r) {
  if (builtin_picker_forced() || !launcher_native_file_picker_available()) return open_builtin_picker(m, std::move(r));
  std::vector<const char*> patterns;
  // These pointers borrow from r.patterns, so r must not be moved or changed until the picker call
  // is over.
  for (const std::string& p : r.patterns) patterns.push_back(p.c_str());
  const char* title = r.title.empty() ? nullptr : r.title.c_str();
  const char* filter = r.filter_text.empty() ? nullptr : r.filter_text.c_str();
  const int count = static_cast<int>(patterns.size());
  // Starts as a failure, so an unknown kind also ends up in the built-in browser.
  int result = -1;
  g_pick_buf[0] = '\0';
  switch (r.kind) {
    case 0: result = launcher_try_pick_file(title, patterns.data(), count, filter, g_pick_buf, sizeof g_pick_buf); break;
    case 1:
      result = launcher_try_pick_save_file_as(title, patterns.data(), count, filter,
                                              r.start_path.empty() ? nullptr : r.start_path.c_str(), g_pick_buf,
                                              sizeof g_pick_buf);
      break;
    case 2:
      result = launcher_try_pick_folder_in(title, r.start_path.empty() ? nullptr : r.start_path.c_str(), g_pick_buf,
                                           sizeof g_pick_buf);
      break;
    default: break;
  }
  // 1 is a choice and 0 a cancel, which the callback sees as null. Anything else means the picker
  // did not work, and the request, still whole, goes to the built-in browser.
  if (result == 1) {
    if (r.on_done) r.on_done(g_pick_buf);
  } else if (result == 0) {
    if (r.on_done) r.on_done(nullptr);
  } else {
    g_native_picker_failed = true;
    open_builtin_picker(m, std::move(r));
  }
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* filter_text,
                  std::function<void(const char*)> on_done) {
  PickRequest r;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.filter_text = filter_text ? filter_text : "";
  r.on_done = std::move(on_done);
  ui_pick(m, std::move(r));
}

void ui_pick_folder(LauncherModel* m, const char* title, std::function<void(const char*)> on_done) {
  PickRequest r;
  r.kind = 2;
  r.title = title ? title : "";
  r.on_done = std::move(on_done);
  ui_pick(m, std::move(r));
}

// Builds the request without a callback; the caller has to set on_done.
PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int count,
                             const char* filter_text, bool in_setup) {
  PickRequest r;
  r.title = (title && *title) ? title : "Select game file";
  r.patterns = pattern_list(patterns, count);
  if (filter_text) r.filter_text = filter_text;
  // Starts at the current game file if it still exists, else at the file named by
  // ZELVAR_DISC_HINT. If neither is a regular file, start_path is not set.
  if (m && is_regular(m->media_path)) {
    r.start_path = m->media_path;
  } else if (const char* hint = std::getenv("ZELVAR_DISC_HINT"); is_regular(hint)) {
    r.start_path = hint;
  }
  r.in_setup = in_setup;
  return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_text, bool in_setup) {
  PickRequest r = rom_pick_request(m, title, patterns, count, filter_text, in_setup);
  // A cancel leaves the current game alone. The model is captured by pointer and must outlive a
  // pick that is still open in the built-in browser.
  r.on_done = [m](const char* path) {
    if (path) launcher_model_set_rom(m, path);
  };
  ui_pick(m, std::move(r));
}

// Unlike the game file request, this one needs a model that is not null.
void request_bios_picker(LauncherModel* m, const char* title, bool in_setup) {
  PickRequest r;
  r.title = (title && *title) ? title : "Select BIOS file";
  // Must point to an array of C strings with bios_picker_filter_count entries. Without one the two
  // default patterns apply.
  const auto* host = static_cast<const char* const*>(m->bios_picker_filters);
  if (host && m->bios_picker_filter_count > 0) {
    r.patterns = pattern_list(host, m->bios_picker_filter_count);
    r.filter_text = "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_text = "BIOS image (.bin .rom)";
  }
  if (m->settings.bios_path[0]) r.start_path = m->settings.bios_path;
  r.in_setup = in_setup;
  r.on_done = [m](const char* path) {
    if (path) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(r));
}

void draw_named_system_file(LauncherModel* m, const LauncherTheme* th) {
  const char* noun = m->bios_file_label && *m->bios_file_label ? m->bios_file_label : "BIOS";
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("BIOS"));
  ImGui::SameLine(0.0f, th_space_m(th));
  // Leaves room for the 120 wide button and a gap: with 600 available and a gap of 8 the value
  // gets 472. It never drops below 50.
  const float value_w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120.0f - th_space_s(th));
  const bool chosen = m->settings.bios_path[0] != '\0';
  const char* value = chosen ? m->settings.bios_path : (m->bios_ok ? T("Found automatically") : T("Not selected"));
  char cut[512];
  const float x0 = ImGui::GetCursorPosX();
  ImGui::TextColored(th_col(chosen ? th->text : th_text_dim(th)), "%s", elide_left(value, value_w, cut, sizeof cut));
  ImGui::SameLine(x0 + value_w + th_space_s(th));
  if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) {
    char title[176];
    if (m->bios_file_label && *m->bios_file_label) {
      // The limit keeps the title inside its buffer: 7 characters of "Select ", up to 159 of the
      // label and the terminator make 167 of 176.
      std::snprintf(title, sizeof title, "Select %.159s", m->bios_file_label);
      request_bios_picker(m, title, false);
    } else {
      request_bios_picker(m, nullptr, false);
    }
  }
  ImGui::SetCursorPosX(x0);
  char status[320];
  if (m->bios_status_text[0])
    std::snprintf(status, sizeof status, "%s", m->bios_status_text);
  else
    std::snprintf(status, sizeof status, "%s %s", noun, m->bios_ok ? T("OK") : T("required"));
  // A rejected file shows as a warning even while bios_ok is set.
  const bool warn = !m->bios_ok || m->bios_rejected;
  ImGui::PushTextWrapPos(x0 + value_w);
  ImGui::TextColored(th_col(warn ? th_warn(th) : th_ok(th)), "%s", status);
  ImGui::PopTextWrapPos();
  if (chosen) {
    ImGui::SetCursorPosX(x0);
    // An empty path asks for the choice to be forgotten. The button appears only when there is a
    // path to forget.
    if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(T("Forget this file and look for %s automatically (beside the game, then in bios/)."), noun);
  }
}

// ---- The built-in browser ------------------------------------------------------------------------

bool builtin_picker_open() { return g_picker.open; }
bool builtin_picker_in_setup() { return g_picker.open && g_picker.in_setup; }

// Compares the file name alone, ignoring ASCII case. A leading star matches by ending: "*.bin"
// accepts GAME.BIN because the name ends in ".bin". A star anywhere else is an ordinary character,
// and an empty list accepts everything.
bool builtin_picker_pattern_match(const char* path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  const std::string name = lower_ascii(fs::path(path ? path : "").filename().string());
  for (const std::string& raw : patterns) {
    const std::string p = lower_ascii(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p.size() >= 2 && p[0] == '*') {
      const std::string tail = p.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    if (name == p) return true;
  }
  return false;
}

bool builtin_picker_matches(const char* path) { return builtin_picker_pattern_match(path, g_picker.patterns); }

// The callback is moved out and the state reset before the call, so a callback may open another
// pick without having it wiped afterwards. The path is copied first because it may point into the
// state being reset.
void builtin_picker_finish(const char* path) {
  std::function<void(const char*)> done = std::move(g_picker.on_done);
  const std::string kept = path ? path : "";
  g_picker = BuiltinPickerState{};
  if (done) done(path ? kept.c_str() : nullptr);
}

// Starts from a fresh state, so a pick that was still open is replaced and its callback is not
// called.
void open_builtin_picker(LauncherModel* m, PickRequest r) {
  g_picker = BuiltinPickerState{};
  BuiltinPickerState& p = g_picker;
  p.open = true;
  p.kind = r.kind;
  p.in_setup = r.in_setup;
  p.new_file_only = r.new_file_only;
  p.patterns = std::move(r.patterns);
  p.filter_text = std::move(r.filter_text);
  p.on_done = std::move(r.on_done);
  const char* fallback = r.kind == 2 ? "Select folder" : r.kind == 1 ? "Save file" : "Select file";
  // Cuts the title to 95 characters, which with the terminator fills the buffer.
  std::snprintf(p.title, sizeof p.title, "%.95s", r.title.empty() ? fallback : r.title.c_str());
  std::error_code ec;
  // The first usable place wins: the requested start, the current game file, the folder of the
  // path in ZELVAR_APPIMAGE_PATH, HOME, then the working folder.
  std::string where;
  // A file to save may not exist yet: it opens in its folder with its name
  // filled in. Without a start, a save begins beside the disc, never with the
  // disc's own name (saving onto it would replace the disc).
  const fs::path start(r.start_path);
  if (r.kind == 1 && !r.start_path.empty() && !fs::exists(start, ec) && is_folder(start.parent_path().string())) {
    copy_to(p.name, sizeof p.name, start.string());
    where = start.parent_path().string();
  } else if (!r.start_path.empty() && fs::exists(r.start_path, ec)) {
    where = r.start_path;
  } else if (m && is_regular(m->media_path)) {
    where = r.kind == 1 ? fs::absolute(m->media_path, ec).parent_path().string() : m->media_path;
  } else if (const char* app = std::getenv("ZELVAR_APPIMAGE_PATH");
             app && *app && is_folder(fs::path(app).parent_path().string())) {
    where = fs::path(app).parent_path().string();
  } else if (const char* home = std::getenv("HOME"); home && is_folder(home)) {
    where = home;
  } else {
    where = fs::current_path(ec).string();
  }
  // A file is split in two: /games/a.cue gives the folder /games and the full path as the name. A
  // folder pick keeps just the folder.
  if (is_regular(where.c_str())) {
    if (r.kind != 2) copy_to(p.name, sizeof p.name, fs::absolute(where, ec).string());
    where = fs::absolute(where, ec).parent_path().string();
  }
  if (!is_folder(where)) where = fs::current_path(ec).string();
  copy_to(p.dir, sizeof p.dir, where);
  p.focus_name = true;
}

// Returns folders and matching files. On failure the list is empty and failed, if given, is set to
// true; otherwise it is set to false.
std::vector<PickerEntry> builtin_picker_list(const char* dir, int kind, const std::vector<std::string>& patterns,
                                             bool* failed) {
  std::vector<PickerEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir ? dir : "", fs::directory_options::skip_permission_denied, ec);
  if (failed) *failed = static_cast<bool>(ec);
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    std::error_code tec;
    bool is_dir = false;
    const fs::file_status st = e.symlink_status(tec);
    // An entry that cannot be examined is left out and the listing goes on.
    if (tec) continue;
    // Links and entries of unknown type are resolved to their target, so a link to a folder can be
    // entered like a folder.
    if (fs::is_symlink(st) || st.type() == fs::file_type::unknown || st.type() == fs::file_type::none) {
      const fs::file_status target = e.status(tec);
      if (tec) continue;
      is_dir = fs::is_directory(target);
    } else {
      is_dir = fs::is_directory(st);
    }
    // Patterns are not applied to folders, or the player could not walk through them to a file. A
    // folder pick lists no files at all.
    if (!is_dir && (kind == 2 || !builtin_picker_pattern_match(e.path().c_str(), patterns))) continue;
    out.push_back({e.path().string(), is_dir});
  }
  // Folders come first, and each group is in order of name without regard to ASCII case.
  std::sort(out.begin(), out.end(), [](const PickerEntry& a, const PickerEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower_ascii(fs::path(a.path).filename().string()) < lower_ascii(fs::path(b.path).filename().string());
  });
  return out;
}

// Draws one frame of the browser and acts on its input. The folder is read again on each draw, so
// changes on disk appear by themselves. Pass owns_popup only from inside a popup, since it lets
// this function close the current one.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* th, bool owns_popup) {
  BuiltinPickerState& p = g_picker;
  auto finish = [owns_popup](const char* path) {
    if (owns_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
  };
  ImGui::TextColored(th_col(th_accent(th)), "%s", p.title);
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Built-in browser (no desktop file-picker service required)"));
  if (!p.filter_text.empty()) ImGui::TextColored(th_col(th_text_dim(th)), T("Showing: %s"), p.filter_text.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("Folder"));
  ImGui::SameLine();
  if (path_field("##builtin_picker_directory", p.dir, sizeof p.dir,
                 std::min(500.0f, ImGui::GetContentRegionAvail().x), ImGuiInputTextFlags_EnterReturnsTrue, false)) {
    // Pressing Enter only checks the folder and sets or clears the message; what was typed stays
    // in the field either way.
    if (is_folder(p.dir))
      p.message[0] = '\0';
    else
      set_message(T("That folder does not exist or cannot be opened."));
  }
  if (ImGui::Button(T("Up"), ImVec2(82, 30))) {
    const std::string parent = fs::path(p.dir).parent_path().string();
    // A relative path of one name has no parent, and then the browser stays where it is.
    if (!parent.empty()) {
      copy_to(p.dir, sizeof p.dir, parent);
      p.name[0] = p.message[0] = '\0';
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Home"), ImVec2(82, 30))) {
    if (const char* home = std::getenv("HOME")) {
      copy_to(p.dir, sizeof p.dir, home);
      p.name[0] = p.message[0] = '\0';
    }
  }
  bool failed = false;
  const std::vector<PickerEntry> entries = builtin_picker_list(p.dir, p.kind, p.patterns, &failed);
  // An earlier message has priority, so a bad folder typed above keeps its own text.
  if (failed && !p.message[0]) set_message(T("Unable to open this folder."));
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  // The folder to enter is noted here and applied after the list has ended, so the whole list is
  // drawn for one folder.
  std::string enter;
  for (const PickerEntry& e : entries) {
    const std::string name = fs::path(e.path).filename().string();
    // ImGui hides what follows the two hash signs but uses it for the id, so the full path keeps
    // entries apart.
    const std::string label = (e.is_dir ? std::string("[Folder] ") : std::string()) + name + "##" + e.path;
    // Compares full paths, so a relative name typed by hand highlights nothing.
    const bool selected = !e.is_dir && e.path == p.name;
    if (ImGui::Selectable(label.c_str(), selected)) {
      if (e.is_dir) {
        enter = e.path;
      } else {
        copy_to(p.name, sizeof p.name, e.path);
        p.message[0] = '\0';
        p.confirm_overwrite = false;
      }
    }
  }
  ImGui::EndChild();
  if (!enter.empty()) {
    copy_to(p.dir, sizeof p.dir, enter);
    p.name[0] = p.message[0] = '\0';
  }
  if (p.kind != 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(p.kind == 1 ? T("Save as") : T("File"));
    ImGui::SameLine();
    // The focus request is spent on the first draw, so the caret is not pulled back here on later
    // frames.
    const bool focus = p.focus_name;
    p.focus_name = false;
    if (path_field("##builtin_picker_selected", p.name, sizeof p.name, 0, 0, focus)) p.confirm_overwrite = false;
  }
  if (p.message[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", p.message);
  ImGui::Dummy(ImVec2(0, 6));
  const char* label = p.kind == 2 ? "Use this folder" : p.kind == 0 ? "Use selected file"
                      : p.confirm_overwrite                          ? "Overwrite"
                                                                     : "Save here";
  if (ImGui::Button(T(label), ImVec2(180, 34))) {
    // Accepting may finish the pick, leave it open with a message, or run a callback that opens
    // another one. The popup is closed only if no pick is open afterwards.
    const bool was_open = p.open;
    builtin_picker_accept();
    if (was_open && !g_picker.open && owns_popup) ImGui::CloseCurrentPopup();
    // p refers to the shared state, which may have been reset or refilled by now, so the rest of
    // this frame is skipped.
    return;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) finish(nullptr);
}

// Must be called on each frame while a pick is open. Picks made during setup are not shown in this
// popup.
void draw_builtin_rom_picker_modal(const LauncherTheme* th) {
  if (!g_picker.open || g_picker.in_setup) return;
  // Opened once and then left alone while it is up.
  if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Fixes the width at 720; a height of 0 lets the window fit its contents.
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(nullptr, th, true);
    ImGui::EndPopup();
  }
}
