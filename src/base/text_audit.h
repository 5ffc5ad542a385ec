#pragma once
// The text audit: with KESTRALON_TEXT_AUDIT=<file> set, every text a frame
// draws is kept with the rectangle it needs and the rectangle it is clipped
// to, and each finished frame is checked for texts a player cannot read
// whole: a text cut by its box or its window ("clipped"), a text that ImGui
// shortened with an ellipsis ("elided"), two texts drawn over each other or
// a text running across the edge of a widget's frame ("overlap"). Faults go
// to the file, one a line, each once per run:
//
//   FAULT <kind> | <surface> | <W>x<H> | <scene> | <window> | <text> | <x0,y0,x1,y1> | <clip, frame or other text>
//
// A widget cut by its column or window is "clipped" too; its text is the
// first text drawn inside it ("(widget)" when there is none).
//
// and every scene checked is listed once ("SCENE <surface> | <W>x<H> |
// <scene> | <n> texts"), so a test can tell what it looked at. A surface is
// one drawing target ("launcher", the in-game ImGui menu, the software menu
// pictures, the on-screen display); its scene names what it shows (a view, a
// tab, a menu section), built during the frame. Without the variable every
// call returns at once.
//
// With KESTRALON_TEXT_PLACES=<file> set, that file always holds where the
// last frame of each surface showed its texts (see write_places), so a test
// driving the window from outside clicks a button where it is drawn.
//
// Software pictures note each text they draw (text_audit_note). ImGui's texts
// are taken at ImGui's own drawing functions (menu/text_audit_imgui.cpp):
// kestralon_menu redirects the library's calls there at link time, so every
// widget is seen without touching the screens.

#include <string>
#include <vector>

namespace text_audit {

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One drawn text, or (frame set) one widget frame.
struct Item {
  std::string text;
  Box rect;                     // what the text needs
  Box clip;                     // where it may show
  const void* layer = nullptr;  // texts are compared with texts of the same layer
  std::string window;           // the ImGui window it is in ("" for software pictures)
  bool frame = false;           // a widget's frame (button, field) rather than a text
  bool widget = false;          // a frame whose own cut counts (a whole widget, not a highlight)
  bool elided = false;          // ImGui shortened it with an ellipsis
  bool scrolls = false;         // its window scrolls vertically (rows cut at an edge are fine)
};

struct Fault {
  std::string kind;  // "clipped", "elided", "overlap"
  const Item* item;
  const Item* other;  // the other text or frame of an overlap
};

// The faults of one frame's items (the rules above, to a pixel).
std::vector<Fault> check(const std::vector<Item>& items);

// True while the audit records (KESTRALON_TEXT_AUDIT or KESTRALON_TEXT_PLACES
// is set); cached.
bool enabled();

}  // namespace text_audit

// Opens a frame of a surface on this thread; frames nest (a picture drawn
// inside an ImGui frame). `key` ties an ImGui context to its frame (null for
// a software picture of width x height pixels).
void text_audit_begin(const char* surface, const void* key = nullptr, int width = 0, int height = 0);
// Appends "/" and the part to the scene of the innermost open frame.
void text_audit_scene(const char* part);
// A text a software picture draws at (x, y) needing w x h pixels, shown only
// inside the clip rectangle.
void text_audit_note(const char* text, float x, float y, float w, float h, float clip_x0, float clip_y0,
                     float clip_x1, float clip_y1);
// The innermost open frame of `key` on this thread, or null; its items and
// size may be filled in by the frame's drawer.
struct TextAuditFrame {
  std::string surface;
  const void* key = nullptr;
  std::string scene;
  std::vector<text_audit::Item> items;
  int width = 0, height = 0;
};
TextAuditFrame* text_audit_frame(const void* key);
// Records texts without a file (scripted clicks find their targets by text).
void text_audit_record();
// The centre of what shows of the nth (from 1) text equal to `text` in the
// last closed frame of the surface; false when that frame has no such text.
bool text_audit_locate(const char* surface, const char* text, int nth, float* x, float* y);
// Closes the innermost frame: checks it and writes what is new. A fault is
// written once it was seen in `stable_frames` frames of its surface in a row
// (an ImGui window's first frames are laid out with last frame's sizes).
void text_audit_end(int stable_frames = 1);
