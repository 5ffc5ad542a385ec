// The one chat widget of the netplay screens: the server's chat on the
// Netplay view and the room's chat in a room, each over its own three chat
// slots and its own input, serial and focus fields.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// Puts a zero in the last byte of a fixed array, so that string functions stop inside the field
// even when whoever filled it left no terminator. It takes arrays only, since the size comes from
// the type.
template <size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

// Returns 1 when sent, 0 when only spaces or nothing was typed, and -1 when the send failed. A
// failure keeps the text in the field for another try; success empties it. Trailing spaces are cut
// in the field itself, leading ones are just skipped in what is sent.
int chat_panel_send(const ChatPanelIo& io, char* input, const char* failure) {
  if (!input) return 0;
  size_t len = std::strlen(input);
  while (len > 0 && input[len - 1] == ' ') input[--len] = '\0';
  const char* text = input;
  while (*text == ' ') ++text;
  if (!*text) return 0;
  char restored[1024];
  emoji_restore(text, restored);
  if (!io.send || io.send(io.user, restored) != 0) {
    np_set_status(failure);
    return -1;
  }
  input[0] = '\0';
  return 1;
}

// After each edit the text is restored first and then turned into its shown form, so text that was
// already converted comes out the same and is left alone. A result with no room for its terminator
// is dropped and the typed text stays.
int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char restored[1024];
  emoji_restore(data->Buf, restored);
  const std::string shown = emoji_display(restored);
  if (shown == data->Buf) return 0;
  if (static_cast<int>(shown.size()) >= data->BufSize) return 0;
  // Converting can change the length, so the cursor is found by converting the part before it in
  // the same way: if 7 bytes before the cursor become 4, it moves from 7 to 4.
  int cursor = data->CursorPos < 0 ? 0 : data->CursorPos > data->BufTextLen ? data->BufTextLen : data->CursorPos;
  if (cursor > 1023) cursor = 1023;
  char before[1024];
  std::memcpy(before, data->Buf, static_cast<size_t>(cursor));
  before[cursor] = '\0';
  char before_restored[1024];
  emoji_restore(before, before_restored);
  const int new_cursor = static_cast<int>(emoji_display(before_restored).size());
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown.c_str());
  data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
  return 0;
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_note, const char* hint, const char* failure, char* input,
                     uint32_t* seen, uint8_t* refocus) {
  ImGui::PushID(id);
  ImGui::TextColored(th_col(th_highlight(th)), "%s", title);
  ImGui::Spacing();
  float log_h = ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10);
  if (log_h < 80) log_h = 80;
  ImGui::BeginChild("##chat_log", ImVec2(0, log_h), true);
  ImGui::PushTextWrapPos(0);
  const int count = io.count ? io.count(io.user) : 0;
  uint32_t last = 0;
  if (count <= 0) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", empty_note);
  } else {
    for (int i = 0; i < count; ++i) {
      ZelvarLauncherCNetplayChatMessage msg{};
      if (!io.get || !io.get(io.user, i, &msg)) continue;
      terminate(msg.from);
      terminate(msg.mid);
      terminate(msg.account);
      terminate(msg.text);
      last = static_cast<uint32_t>(msg.seq);
      const std::string text = emoji_display(msg.text);
      if (msg.system) {
        ImGui::TextColored(th_col(th_text_dim(th)), "%s", text.c_str());
        continue;
      }
      // Skipped only after `last` took its number, so an ignored message still counts as seen.
      // One's own messages are shown whatever the ignore list says.
      if (!msg.is_self && zelvar_moderation_is_ignored(msg.account)) continue;
      ImGui::PushID(i);
      const std::string from = emoji_display(msg.from[0] ? msg.from : "?");
      ImGui::TextColored(th_col(msg.is_self ? th->success : th_highlight(th)), "%s", from.c_str());
      if (!msg.is_self) {
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##chat_player");
        np_player_menu(m, "##chat_player", msg.account, msg.from, th, msg.mid);
      }
      ImGui::SameLine(0, 6);
      ImGui::TextColored(th_col(th->text), "%s", text.c_str());
      ImGui::PopID();
    }
  }
  // Scrolls to the end only when the newest number differs from the one kept by the caller, so a
  // reader who has scrolled up is left in place until something new arrives.
  if (seen && last != *seen) {
    ImGui::SetScrollHereY(1.0f);
    *seen = last;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  float width = ImGui::GetContentRegionAvail().x - 72 - 8;
  if (width < 40) width = 40;
  // The focus call applies to the next widget, so it must come right before the field. Enter sets
  // the flag further down, which returns the caret on the next frame.
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  ImGui::SetNextItemWidth(width);
  bool send = ImGui::InputTextWithHint("##chat_edit", hint, input, 256,
                                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                       emoji_input_callback);
  if (send && refocus) *refocus = 1;
  ImGui::SameLine(0, 8);
  if (ImGui::Button(T("Send"), ImVec2(72, 0))) send = true;
  if (send) chat_panel_send(io, input, failure);
  ImGui::PopID();
}
