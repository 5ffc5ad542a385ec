// The memory-card manager window: two card panes side by side with their
// saves, and the popups for details, saving, deleting and unsaved changes.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_card_manager.h"
#include "launcher/ui/launcher_imgui.h"

namespace card_manager_ui {

namespace {

// Draws the manager as a modal popup, rebuilt each frame from the shared state, and passes clicks
// to the functions that change that state. draw() lays out the backup folders and two pane()
// calls, then runs popups() while its own modal is still being built, so that the dialogs stack on
// top of it. Edits reach the service through command(), and the lists on screen change once its
// refresh has replaced the views. File dialogs don't run here: pick() stores a callback for later,
// which is why the lambdas capture slot numbers by value.
const char* T(const char* text) { return launcher_i18n_text(text); }

// Kept to plain numbers because ImGui stores a payload as raw bytes. slot is the card the save
// comes from, and save is an index that belongs to that revision.
struct DragPayload {
  int32_t slot;
  uint64_t save;
  uint64_t revision;
};

bool has_selection(int c) { return cards[c].selected >= 0 && cards[c].selected < static_cast<int>(cards[c].card.saves.size()); }
// Gates the copy, import, export, delete and Save As actions. Whether the disk file can be written
// is a separate flag, asked only by the two buttons that save in place.
bool editable(int c) { return cards[c].loaded && cards[c].card.structure_ok; }

// Text that fits comes back unchanged. The dots count towards the width, and when nothing fits
// beside them the result is the dots alone.
std::string fit(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  std::string out = text;
  while (!out.empty() && ImGui::CalcTextSize((out + "...").c_str()).x > width) {
    out.pop_back();
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  }
  return out + "...";
}

// Buttons placed on the same line while they fit.
bool flow_button(const char* label, bool enabled, float* line_used, float width) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = std::min(width, ImGui::CalcTextSize(label).x + st.FramePadding.x * 2);
  // line_used is the width taken so far and must be 0 at the start of a row. With width 200,
  // spacing 8 and buttons 90 wide, the second ends at 90 + 8 + 90 = 188 and stays; a third would
  // reach 286, so it starts a new line.
  if (*line_used > 0 && *line_used + st.ItemSpacing.x + w <= width)
    ImGui::SameLine();
  else
    *line_used = 0;
  *line_used += (*line_used > 0 ? st.ItemSpacing.x : 0) + w;
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, ImVec2(w, 0));
  ImGui::EndDisabled();
  return clicked;
}

// A circular arrow over the leading spaces of the last button's label.
void refresh_icon() {
  const float r = 0.27f * ImGui::GetFontSize();
  // This reads the rectangle of the last submitted item, so the call has to follow its button
  // directly. The drawing adds no item, so a hover test after it still means the button.
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 centre(a.x + ImGui::GetStyle().FramePadding.x + r, a.y + ImGui::GetFrameHeight() * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  dl->PathArcTo(centre, r, -2.1f, 2.5f, 16);
  dl->PathStroke(colour, 0, 1.5f);
  // The arrowhead sits where the arc starts. Screen y grows downwards, so -2.1 rad is the upper
  // left, and the arc runs clockwise from there through 4.6 rad, which leaves a gap.
  const ImVec2 tip(centre.x + r * std::cos(-2.1f), centre.y + r * std::sin(-2.1f));
  dl->AddTriangleFilled(ImVec2(tip.x - r * 0.45f, tip.y - r * 0.15f), ImVec2(tip.x + r * 0.35f, tip.y - r * 0.45f),
                        ImVec2(tip.x + r * 0.1f, tip.y + r * 0.4f), colour);
}

void fill_delete_prompt(int c, int i) {
  const cardview::Save& s = cards[c].card.saves[static_cast<size_t>(i)];
  // Name and title are copied so that the dialog doesn't depend on the list, which a refresh can
  // replace. Index and revision travel together for the check in confirm_delete.
  delete_prompt = DeletePrompt{true, false, c, static_cast<uint64_t>(i), cards[c].revision, s.file_name, s.title};
}

void request_import(int c) {
  pick(cardpicker::kImportSave, cards[c].path.has_parent_path() ? cards[c].path.parent_path().string() : "",
       [c](const std::string& path) {
         try {
           // An import refers to no row, so it can use the revision current when the file is
           // chosen, unlike an export, which pins the one its index belongs to.
           command(ZELVAR_CARD_OP_IMPORT_SAVE, c, 0, 0, path, false, kCurrent);
           notice = "Save imported into the draft. Use Save Card to write changes.";
         } catch (const std::exception& e) {
           notice = e.what();
         }
       });
}

void icon_cell(const cardview::Save& s) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
  if (!s.icon_frames.empty()) {
    const size_t frame = cardview::icon_frame_at(s.icon_frames.size(), ImGui::GetTime());
    // The 256 pixels form 16 rows of 16, each drawn as a 2 by 2 square: pixel 35 is column 3, row
    // 2, so it lands at offset (6, 4).
    for (int p = 0; p < 256; ++p) {
      const uint32_t rgba = s.icon_frames[frame][static_cast<size_t>(p)];
      // The top byte is the alpha; fully transparent pixels are skipped and the cell's background
      // shows through.
      if (!(rgba >> 24)) continue;
      const float x = at.x + static_cast<float>(p % 16) * 2, y = at.y + static_cast<float>(p / 16) * 2;
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), rgba);
    }
  }
  ImGui::Dummy(ImVec2(32, 32));
}

void saves_table(int c) {
  cardview::View& v = cards[c];
  const float h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing(), 90.0f);
  if (!ImGui::BeginTable("saves", 3,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                         ImVec2(0, h)))
    return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn(T("Icon"), ImGuiTableColumnFlags_WidthFixed, 38);
  ImGui::TableSetupColumn(T("Save / PS1 file"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(T("Blocks"), ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize(T("Blocks")).x);
  ImGui::TableHeadersRow();
  const char* copy_label = c == 0 ? "Copy to Card 2" : "Copy to Card 1";
  for (size_t i = 0; i < v.card.saves.size(); ++i) {
    const cardview::Save& s = v.card.saves[i];
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // The row's start is kept because the selectable covers the whole row first, and the cursor
    // then goes back to draw the icon over it.
    const ImVec2 row = ImGui::GetCursorPos();
    const float row_h = std::max(36.0f, ImGui::GetTextLineHeightWithSpacing() * 2);
    if (ImGui::Selectable("##save", v.selected == static_cast<int>(i), ImGuiSelectableFlags_SpanAllColumns,
                          ImVec2(0, row_h)))
      v.selected = static_cast<int>(i);
    if (editable(c) && ImGui::BeginDragDropSource()) {
      const DragPayload payload{c, i, v.revision};
      ImGui::SetDragDropPayload("PS1_CARD_SAVE", &payload, sizeof payload);
      ImGui::TextWrapped("%s", s.title.c_str());
      ImGui::Text(T("Copy %zu block(s)"), s.blocks.size());
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("save_actions")) {
      // A right click doesn't select the row by itself, and copy and export act on the selection,
      // so it is set before the menu items.
      v.selected = static_cast<int>(i);
      if (ImGui::MenuItem(T(copy_label), nullptr, false, editable(c))) copy_selected(c);
      if (ImGui::MenuItem(T("Export"), nullptr, false, editable(c))) request_export(c);
      if (ImGui::MenuItem(T("Delete from draft"), nullptr, false, editable(c))) fill_delete_prompt(c, static_cast<int>(i));
      if (ImGui::MenuItem(T("Details"))) {
        details = true;
        details_slot = c;
      }
      ImGui::EndPopup();
    }
    ImGui::SetCursorPos(row);
    icon_cell(s);
    ImGui::TableSetColumnIndex(1);
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::TextUnformatted(fit(s.title, w).c_str());
    ImGui::TextDisabled("%s", fit(s.file_name, w).c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%zu", s.blocks.size());
    ImGui::PopID();
  }
  ImGui::EndTable();
  if (v.card.saves.empty() && v.card.valid) ImGui::TextDisabled("%s", T("No saves. Drop a save from the other card here."));
}

void pane(int c, ImVec2 size) {
  cardview::View& v = cards[c];
  ImGui::PushID(c);
  ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar);
  const ImGuiStyle& st = ImGui::GetStyle();
  const char* copy_label = c == 0 ? "Copy to Card 2" : "Copy to Card 1";
  const float width = ImGui::GetContentRegionAvail().x;
  // The bar's lines are counted before its buttons are drawn, because the body above is sized
  // first and has to leave room for them.
  int lines = 1;
  float used = 0;
  for (const char* label : {"Import", "Export", "Details", "Delete", copy_label}) {
    const float w = ImGui::CalcTextSize(T(label)).x + st.FramePadding.x * 2;
    if (used > 0 && used + st.ItemSpacing.x + w > width) {
      ++lines;
      used = 0;
    }
    used += (used > 0 ? st.ItemSpacing.x : 0) + w;
  }
  const float bar_h = static_cast<float>(lines) * ImGui::GetFrameHeightWithSpacing() + st.WindowPadding.y * 2;
  // ImGui reads a zero or negative child height as relative to the space that remains, so the
  // height is held at 1 or more in a very small pane.
  ImGui::BeginChild("card_body", ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y - bar_h)), false);
  ImGui::Text(T("Memory Card %d%s"), c + 1, v.dirty ? T("  * Unsaved changes") : "");
  const std::string shown = v.path.empty() ? T("No card selected") : cardview::utf8_bytes(v.path.filename());
  ImGui::TextUnformatted(fit(shown, ImGui::GetContentRegionAvail().x).c_str());
  if (ImGui::IsItemHovered() && !v.path.empty()) ImGui::SetTooltip("%s", cardview::utf8_bytes(v.path).c_str());
  float line = 0;
  const float bw = ImGui::GetContentRegionAvail().x;
  if (flow_button(T("Open Card"), true, &line, bw)) request_open(c, nullptr);
  if (flow_button(T("   Refresh"), true, &line, bw)) request_reload(c);
  refresh_icon();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the card again. No backup is created."));
  // Saving in place needs a change, an intact structure and a writable file. Save As needs only a
  // loaded card with an intact structure, which leaves a way out for read-only files.
  if (flow_button(T("Save Card"), v.dirty && editable(c) && v.writable, &line, bw))
    save_prompt = SavePrompt{true, false, c, v.revision, ""};
  if (flow_button(T("Save Card As"), editable(c), &line, bw)) {
    pick(cardpicker::kSaveCardAs, v.path.string(), [c](const std::string& path) {
      save_prompt = SavePrompt{true, false, c, cards[c].revision, path};
    });
  }
  if (!v.message.empty()) {
    ImGui::TextWrapped(T("Unavailable: %s"), v.message.c_str());
  } else if (v.loaded) {
    ImGui::TextColored(v.card.valid ? ImVec4(0.35f, 0.85f, 0.55f, 1) : ImVec4(1.0f, 0.4f, 0.35f, 1), "%s",
                       T(v.card.valid ? "Valid card" : "Damaged card"));
    ImGui::SameLine(0, 0);
    ImGui::Text(T(" | %d / 15 blocks free"), static_cast<int>(v.card.free_blocks));
    if (v.read_only) ImGui::TextDisabled("%s", T("Disk file is read-only: use Save Card As."));
    for (const std::string& n : v.card.notes) ImGui::TextWrapped("%s", n.c_str());
    // 42 is the 14 gaps of 3 pixels between 15 squares. A width of 342 gives (342 - 42) / 15 = 20
    // per square; 500 would give about 30.5 and is held at 22.
    const float side = std::clamp((ImGui::GetContentRegionAvail().x - 42.0f) / 15.0f, 2.0f, 22.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    for (int b = 0; b < 15; ++b) {
      const ImVec2 a(at.x + static_cast<float>(b) * (side + 3), at.y), z(a.x + side, a.y + side);
      ImGui::GetWindowDrawList()->AddRectFilled(
          a, z, v.card.used[static_cast<size_t>(b)] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg),
          3.0f);
      if (ImGui::IsMouseHoveringRect(a, z))
        ImGui::SetTooltip(T("Block %d: %s"), b + 1, T(v.card.used[static_cast<size_t>(b)] ? "Used" : "Free / deleted"));
    }
    ImGui::Dummy(ImVec2(15 * (side + 3), side));
    saves_table(c);
  }
  ImGui::EndChild();
  // The target attaches to the last item, here the body child that has just ended, so no other
  // widget may come between the two.
  if (editable(c) && ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE");
        p && p->DataSize == static_cast<int>(sizeof(DragPayload))) {
      DragPayload d;
      std::memcpy(&d, p->Data, sizeof d);
      try {
        command(ZELVAR_CARD_OP_COPY_SAVE, d.slot, d.save, c, "", false, d.revision);
        notice = "Save copied to the other card draft. Use Save Card to write it.";
      } catch (const std::exception& e) {
        notice = e.what();
      }
    }
    ImGui::EndDragDropTarget();
  }
  line = 0;
  const float aw = ImGui::GetContentRegionAvail().x;
  if (flow_button(T("Export"), has_selection(c) && editable(c), &line, aw)) request_export(c);
  if (flow_button(T("Import"), editable(c), &line, aw)) request_import(c);
  if (flow_button(T(copy_label), has_selection(c) && editable(c), &line, aw)) copy_selected(c);
  if (flow_button(T("Details"), has_selection(c), &line, aw)) {
    details = true;
    details_slot = c;
  }
  if (flow_button(T("Delete"), has_selection(c) && editable(c), &line, aw)) fill_delete_prompt(c, v.selected);
  ImGui::EndChild();
  ImGui::PopID();
}

void popups(float W, float H) {
  // The details flag drives this popup: while it is set and the popup isn't open, the popup is
  // opened again, so closing has to clear the flag.
  if (details && !ImGui::IsPopupOpen("Save details")) ImGui::OpenPopup("Save details");
  ImGui::SetNextWindowSize(ImVec2(std::min(W - 40, 700.0f), std::min(H - 40, 570.0f)), ImGuiCond_Appearing);
  bool keep = true;
  if (ImGui::BeginPopupModal("Save details", &keep)) {
    const int c = details_slot;
    if (has_selection(c)) {
      const cardview::Save& s = cards[c].card.saves[static_cast<size_t>(cards[c].selected)];
      ImGui::TextWrapped("%s", s.title.c_str());
      ImGui::Separator();
      ImGui::Text(T("Memory Card: %d"), c + 1);
      ImGui::TextWrapped(T("Path: %s"), cardview::utf8_bytes(cards[c].path).c_str());
      ImGui::Text(T("PS1 file: %s"), s.file_name.c_str());
      ImGui::Text(T("Game ID: %s"), s.game_id.c_str());
      ImGui::Text(T("Region: %s"), s.region.c_str());
      ImGui::Text(T("Size: %zu bytes | %zu blocks | %zu icon frames"), static_cast<size_t>(s.size_bytes),
                  s.blocks.size(), s.icon_frames.size());
      ImGui::Text(T("Structure: %s"), T(cards[c].card.structure_ok ? "Valid chain and directory"
                                                                   : "Card has errors / unsupported features"));
      ImGui::TextDisabled("%s", T("PS1 cards do not store per-save modification dates."));
    }
    if (ImGui::Button(T("Close")) || !keep) {
      details = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else if (!keep) {
    // The title bar's close button makes BeginPopupModal return false in that frame, so the block
    // above is skipped and the flag is cleared here; otherwise the popup would reopen on the next
    // frame.
    details = false;
  }

  // pending says that an answer is wanted, shown that the popup has been opened for it, so
  // OpenPopup runs once per request.
  if (save_prompt.pending && !save_prompt.shown) {
    ImGui::OpenPopup("Save Card confirmation");
    save_prompt.shown = true;
  }
  ImGui::SetNextWindowSize(ImVec2(std::min(W - 32, 600.0f), 0));
  if (ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    const int c = save_prompt.card;
    ImGui::Text(T("Save Memory Card %d?"), c + 1);
    ImGui::TextWrapped("%s", save_prompt.target.empty() ? cardview::utf8_bytes(cards[c].path).c_str()
                                                        : save_prompt.target.c_str());
    ImGui::TextWrapped("%s", T("Write this complete card draft after validation and verified backups? Existing Save "
                               "As targets are never overwritten."));
    if (ImGui::Button(T("Cancel"))) save_prompt.pending = false;
    ImGui::SameLine();
    if (ImGui::Button(T("Save"))) confirm_save();
    // Cancel and confirm_save both clear pending, even when the save fails, so this one test
    // closes the dialog; the reason for a failure is left in notice.
    if (!save_prompt.pending) {
      save_prompt.shown = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }

  if (delete_prompt.pending && !delete_prompt.shown) {
    ImGui::OpenPopup("Delete save from draft");
    delete_prompt.shown = true;
  }
  if (ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(T("Delete from Memory Card %d draft?"), delete_prompt.card + 1);
    ImGui::Text("%s\n%s", delete_prompt.title.c_str(), delete_prompt.file_name.c_str());
    ImGui::TextUnformatted(T("The disk file stays unchanged until Save Card."));
    if (ImGui::Button(T("Cancel"))) {
      delete_prompt.pending = false;
      delete_prompt.shown = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Delete"))) confirm_delete();
    if (!delete_prompt.pending) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  if (guard.kind != 0 && !guard.shown) {
    ImGui::OpenPopup("Unsaved card changes");
    guard.shown = true;
  }
  ImGui::SetNextWindowSize(ImVec2(std::min(W - 32, 650.0f), 0));
  if (ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The guard can be cleared between frames, when a path chosen for Save As lets the waiting
    // action finish; the popup that is still open then closes itself.
    if (guard.kind == 0) {
      guard.shown = false;
      ImGui::CloseCurrentPopup();
    } else {
      // The card number is copied because continue_guard can move the guard to the other card or
      // clear it while the rest of the popup is still being drawn.
      const int g = guard.card;
      ImGui::Text(T("Memory Card %d has unsaved changes."), g + 1);
      ImGui::TextWrapped("%s", cardview::utf8_bytes(cards[g].path).c_str());
      ImGui::TextUnformatted(T("Save the draft before closing or opening another card?"));
      if (ImGui::Button(T("Keep Editing"))) {
        guard = Guard{};
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      if (ImGui::Button(T("Discard Changes"))) {
        try {
          // Reverting comes first, since continue_guard closes the manager only when no draft is
          // changed. If the revert throws, the guard and the popup stay as they are.
          command(ZELVAR_CARD_OP_REVERT, g, 0, 0, "", true, kCurrent);
          cards[g].selected = -1;
          guard.shown = false;
          continue_guard();
        } catch (const std::exception& e) {
          notice = e.what();
        }
      }
      ImGui::SameLine();
      ImGui::BeginDisabled(!(editable(g) && cards[g].writable));
      // A failed save returns false, so the waiting action doesn't go on over an unsaved draft;
      // the && also keeps save_now from running without a click.
      if (ImGui::Button(T("Save and Continue")) && save_now(g, "")) {
        guard.shown = false;
        continue_guard();
      }
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (ImGui::Button(T("Save As and Continue"))) {
        // The guard stays set until a path arrives. A cancelled choice runs no callback, so the
        // popup remains and the user can choose again.
        pick(cardpicker::kSaveCardAs, cards[g].path.string(), [g](const std::string& path) {
          if (save_now(g, path)) continue_guard();
        });
      }
      if (guard.kind == 0) {
        guard.shown = false;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }
}

}  // namespace

void draw(LauncherModel* m) {
  (void)m;
  if (!open) return;
  const ImGuiIO& io = ImGui::GetIO();
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  // Sizes are written for a 16 pixel font and scaled: at 24 pixels k is 1.5 and the smallest width
  // 930, still capped to the display less 24.
  const float k = ImGui::GetFontSize() / 16.0f;
  // The title bar's close button makes ImGui close the modal itself. If unsaved drafts keep open
  // true, this line brings it back on the next frame, together with the guard's popup.
  if (!ImGui::IsPopupOpen("Memory Card Manager")) ImGui::OpenPopup("Memory Card Manager");
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(W - 24, 620 * k), std::min(H - 24, 330 * k)),
                                      ImVec2(W - 24, H - 24));
  ImGui::SetNextWindowSize(ImVec2(std::min(W - 24, 1280 * k), std::min(H - 24, 840 * k)), ImGuiCond_Appearing);
  bool keep = true;
  if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
    // On the frame of that click BeginPopupModal returns false, so the close request has to be
    // made before leaving.
    if (!keep) request_close();
    return;
  }
  if (!keep) {
    request_close();
  }
  ImGui::TextWrapped("%s", T("Drag or copy saves between card drafts. Disk files change only when you choose Save Card."));
  if (ImGui::CollapsingHeader(T("Backup locations (required before Save)"))) {
    ImGui::TextWrapped("%s", T("Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. "
                               "Existing backup versions are verified and reused."));
    for (int which = 0; which < 2; ++which) {
      ImGui::PushID(which);
      const char* folder = api && api->backup_folder && service ? api->backup_folder(service, which) : nullptr;
      ImGui::Text("%s: %s", T(which == 0 ? "Primary" : "Secondary"), folder && *folder ? folder : T("Not configured"));
      ImGui::SameLine();
      if (ImGui::Button(T("Choose backup folder"))) {
        pick(cardpicker::kBackupFolder, "", [which](const std::string& path) {
          try {
            command(which == 0 ? ZELVAR_CARD_OP_SET_PRIMARY_BACKUP : ZELVAR_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0, path,
                    false, kCurrent);
          } catch (const std::exception& e) {
            notice = e.what();
          }
        });
      }
      ImGui::PopID();
    }
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  const float canvas_h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() -
                                      st.ItemSpacing.y,
                                  70.0f);
  ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
  const float s = st.ItemSpacing.x;
  float total = ImGui::GetContentRegionAvail().x;
  float pane_h = ImGui::GetContentRegionAvail().y;
  // Each pane gets at least 280 * k. With k = 1, spacing 8 and 500 available, total becomes 568
  // and the canvas scrolls sideways; the pane height gives up the scrollbar's size to make room
  // for it.
  if (560 * k + s > total) {
    total = 560 * k + s;
    pane_h -= st.ScrollbarSize;
  }
  pane_h = std::max(pane_h, 60.0f);
  pane(0, ImVec2((total - s) / 2, pane_h));
  ImGui::SameLine(0, s);
  pane(1, ImVec2((total - s) / 2, pane_h));
  ImGui::EndChild();
  if (!notice.empty()) {
    ImGui::TextUnformatted(fit(notice, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice.c_str());
  }
  popups(W, H);
  // A button in popups() may have closed the manager in this frame. CloseCurrentPopup acts on the
  // popup being built, so it must come before EndPopup.
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace card_manager_ui

void card_manager_entry(LauncherModel* m) {
  const ZelvarLauncherCCardService* table = m ? m->card_service : nullptr;
  if (!table || table->version != 1) return;
  const bool resume = m->in_game != 0;  // the cards are the running game's
  ImGui::BeginDisabled(resume);
  if (ImGui::Button(launcher_i18n_text("Open Memory Card Manager")) && !card_manager_ui::open)
    card_manager_ui::open_manager(table, m);
  ImGui::EndDisabled();
  // Disabled items normally report no hover, so the flag is needed for the tooltip to explain why
  // the button can't be used.
  if (resume && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", launcher_i18n_text("Close the game before editing memory cards."));
  ImGui::Dummy(ImVec2(0, 4));
}
