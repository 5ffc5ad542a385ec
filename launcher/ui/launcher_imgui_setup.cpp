// The first-run setup wizard over the launcher, the "Setup progress" modal
// of a running setup job, and the step that turns a due launch into play.
// Everything shown is read from the model each frame; nothing is kept here.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "launcher/host/launcher_files.h"
#include "launcher/host/launcher_text.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// The result is used as a printf format in many calls below, so a translation has to keep the same
// conversions in the same order. Button texts are looked up whole, with the ImGui ID suffix after
// ##.
const char* T(const char* text) { return launcher_i18n_text(text); }

// The dump tool and the official re-release named by the requirement texts.
constexpr const char* kDumpToolAddress = "https://github.com/superg/redumper";
constexpr const char* kRereleaseName = "PlayStation Classic";

// The multi-disc picker passes the count 6 as a literal beside this array, so a pattern added here
// has to change that number too.
const char* const kDiscPatterns[6] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

// A null or empty title falls back to the literal, so callers can format the result with %s
// without a check of their own.
const char* game_name(const LauncherModel* m) { return (m->title && *m->title) ? m->title : "this game"; }
const char* media_noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }

// Plain substring search that folds ASCII a-z only. A null argument gives false, and so does an
// empty hay, because the outer loop never runs; an empty needle matches in any non-empty hay. The
// p[i] test stops the inner loop at the end of hay.
bool contains_ci(const char* hay, const char* needle) {
  if (!hay || !needle) return false;
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  const size_t n = std::strlen(needle);
  for (const char* p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && fold(p[i]) == fold(needle[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

// The first match wins and a null or unmatched name gives 0. The disc and generate steps compare
// the result with 1 only, to choose the disc wording.
int platform_kind(const LauncherModel* m) {
  const char* p = m->platform_name;
  if (contains_ci(p, "PLAYSTATION") || contains_ci(p, "PSX") || contains_ci(p, "PS1")) return 1;
  if (contains_ci(p, "GAME BOY ADVANCE") || contains_ci(p, "GBA")) return 2;
  if (contains_ci(p, "SUPER NINTENDO") || contains_ci(p, "SNES")) return 3;
  return 0;
}

// Wrapped at spaces only: an address in a note stays on one line.
void wrapped(const LngColor& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_col(colour));
  text_wrapped_words(text);
  ImGui::PopStyleColor();
}

void tooltip_disabled(const char* text) {
  // ImGui reports a disabled item as not hovered unless this flag is given. The test refers to the
  // item submitted last, so call this right after the button it explains. Null or empty text shows
  // nothing, which lets callers pass a blocker pointer straight through.
  if (text && *text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The width left for a path drawn after the status word on a row that ends
// in `buttons` (their labels, drawn at their own width), at most `most`.
// When too little is left for a path worth reading, the row breaks: the
// path gets the whole width and the buttons start their own line, so they
// are always drawn whole.
struct PathRow {
  float path_w;
  bool buttons_below;
};

// Example with most = 300: 600 available, 60 for the status and 140 for the buttons leave 400, so
// the path gets 300 and the row holds. With 300 available only 100 is left, below 160, so the path
// gets 300 - 60 = 240 and the buttons move down. Pass the same translated labels that are drawn,
// or the sum is wrong.
PathRow path_row(const char* status, std::initializer_list<const char*> buttons, float most) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float lead = ImGui::CalcTextSize(status, nullptr, true).x + st.ItemSpacing.x;
  float tail = 0;
  // Each button costs the gap before it, its visible text and the frame padding on both sides. The
  // true argument leaves the part after ## out of the measured width.
  for (const char* b : buttons) tail += st.ItemSpacing.x + ImGui::CalcTextSize(b, nullptr, true).x + 2 * st.FramePadding.x;
  const float left = avail - lead - tail;
  // The min lets a caller with a cap below 160 keep the row whole as soon as its own cap fits.
  if (left >= std::min(most, 160.0f)) return {std::min(most, left), false};
  // On a broken row the cap no longer applies, and the floor of 40 keeps the width positive in a
  // very narrow window.
  return {std::max(40.0f, avail - lead), true};
}

// Goes between the path text and the first button. ImGui starts a new line by default, so leaving
// out SameLine is all it takes to put the buttons below.
void path_row_break(const PathRow& row) {
  if (!row.buttons_below) ImGui::SameLine();
}

// A model without a profile counts as not needing verification, so the disc verdict then has no
// say in the status word or the confirm tooltip.
bool requires_verified(const LauncherModel* m) { return m->profile && m->profile->media_is_disc; }

// The note form is one paragraph for the page, the other form has blank lines for the tooltip. The
// finished string is itself the key handed to T, so any change in wording here also changes the
// key a translation is found under.
std::string dump_requirement(bool note) {
  std::string s = note ? "NOTE: " : "";
  s += "kestralon games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release "
       "image (.car, e.g. from the ";
  s += kRereleaseName;
  s += ").";
  if (note) {
    s += " Note the number of tracks required by this project; multitrack discs are often Redump-formatted dumps. "
         "You can generate your own from the original disc with redumper (";
    s += kDumpToolAddress;
    s += "). You cannot convert a single-track .bin or .iso to multitrack.";
  } else {
    s += "\n\nA single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source; "
         "you can make your own from the original disc with redumper (";
    s += kDumpToolAddress;
    s += ").\n\nAlways point Generate at the .cue when one exists.";
  }
  return s;
}

// True when a setup job started: the caller closes the wizard's popup and
// shows the progress modal in the same frame.
bool job_started(LauncherModel* m) { return m->job_active != 0; }

// Neither button leaves the page by itself: one asks the model to start a job, the other sets a
// request in the model. The wizard checks for a started job after this returns.
void tools_page(LauncherModel* m, const LauncherTheme* th) {
  ImGui::TextColored(th_col(th_accent(th)), "%s", T("Build tools"));
  char text[512];
  std::snprintf(text, sizeof text,
                T("%s builds game sources on your machine. Linux and macOS use build tools installed on your system."),
                game_name(m));
  wrapped(th_text_dim(th), text);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::TextUnformatted(T("1. Native build tools"));
  wrapped(th_text_dim(th), T("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. Make "
                             "sure they are on PATH, then select Check tools."));
  if (m->job_status[0]) wrapped(th_ok(th), m->job_status);
  if (m->job_error[0]) wrapped(th_warn(th), m->job_error);
  ImGui::Dummy(ImVec2(0, 8));
  if (ImGui::Button(T("Check tools##tc_next"), ImVec2(160, 32))) launcher_model_start_ensure_toolchain(m);
  ImGui::SameLine();
  if (ImGui::Button(T("Quit"), ImVec2(100, 32))) m->exit_request = 2;
}

// The status word follows bios_ok while the path text follows settings.bios_path, so the two are
// independent. With no path stored, the text names the bundled BIOS if it is offered and says that
// none is selected otherwise.
void bios_step(LauncherModel* m, const LauncherTheme* th) {
  const bool offered = m->fallback_bios_offered != 0;
  ImGui::TextColored(th_col(th_accent(th)), "%s",
                     T(offered ? "1. PlayStation BIOS (optional)" : "1. PlayStation BIOS"));
  wrapped(th_text_dim(th), T(offered ? "Optional \xE2\x80\x94 Open BIOS is used unless you browse for a retail dump "
                                       "(exactly 512 KB)."
                                     : "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own "
                                       "dump."));
  const bool ok = m->bios_ok != 0;
  const char* status = ok ? T("OK") : T("Needed");
  // These labels have to match the buttons drawn below, in text and number, since the path width
  // is what they leave over. The second button exists only when the bundled BIOS is offered.
  const PathRow row = offered ? path_row(status, {T("Browse BIOS##setup"), T("Use Open BIOS##setup")}, 300)
                              : path_row(status, {T("Browse BIOS##setup")}, 300);
  ImGui::TextColored(th_col(ok ? th_ok(th) : th_warn(th)), "%s", status);
  ImGui::SameLine();
  char cut[512];
  const bool chosen = m->settings.bios_path[0] != '\0';
  const char* shown = chosen ? m->settings.bios_path : T(offered ? "Open BIOS" : "(none selected)");
  // The cut buffer is scratch space for the shortened path and has to stay alive until the text is
  // drawn.
  ImGui::TextColored(th_col(chosen ? th->text : th_text_dim(th)), "%s", elide_left(shown, row.path_w, cut, sizeof cut));
  path_row_break(row);
  if (ImGui::Button(T("Browse BIOS##setup"))) request_bios_picker(m, "Select PlayStation BIOS", true);
  if (offered) {
    ImGui::SameLine();
    // With no path stored there is nothing to switch away from, so the button is greyed out and
    // its tooltip gives that reason instead.
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(T("Use Open BIOS##setup"))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    tooltip_disabled(chosen ? T("Switch to bundled Open BIOS (no rebuild).") : T("Open BIOS is already selected."));
  }
  if (m->bios_status_text[0])
    wrapped((m->bios_rejected || m->bios_needs_regen) ? th_warn(th) : th_text_dim(th), m->bios_status_text);
}

void multi_disc_step(LauncherModel* m, const LauncherTheme* th, const char* step) {
  // Both counts are taken once at the top, so the heading, the colour and the search button below
  // agree with each other within a frame even if a row changes a disc.
  const int count = launcher_model_disc_count(m);
  const int ready = launcher_model_discs_ready_count(m);
  char text[256];
  std::snprintf(text, sizeof text, T("%s. Disc images (%d)"), step, count);
  ImGui::TextColored(th_col(th_accent(th)), "%s", text);
  std::snprintf(text, sizeof text, T("%d of %d located"), ready, count);
  ImGui::TextColored(th_col(ready == count ? th_ok(th) : th_warn(th)), "%s", text);
  ImGui::SameLine();
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(th_col(th_text_dim(th)), "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    text_wrapped_words(T(dump_requirement(false).c_str()), 32 * ImGui::GetFontSize());
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The height is computed so that the rows fit without scrolling: with a padding of 8 and rows of
  // 23, two discs need 16 + 46 = 62.
  ImGui::BeginChild("##setup_discs", ImVec2(0, st.WindowPadding.y * 2 + count * ImGui::GetFrameHeightWithSpacing()),
                    true);
  for (int i = 0; i < count; ++i) {
    // The rows share the button label "Browse", and ImGui derives a widget's identity from its
    // label. The pushed index keeps the buttons apart; without it they would collide.
    ImGui::PushID(i);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_col(th->text), "%s", launcher_model_disc_label(m, i));
    ImGui::SameLine();
    // Measured after the label, so a longer label leaves less for the path. Of this width 100 is
    // kept for the 88 wide button and a gap: 400 gives a path of 300.
    const float row_w = ImGui::GetContentRegionAvail().x;
    if (launcher_model_disc_ready(m, i)) {
      char cut[512];
      ImGui::TextColored(th_col(th->text), "%s",
                         elide_left(launcher_model_disc_path(m, i), std::max(20.0f, row_w - 100), cut, sizeof cut));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_model_disc_path(m, i));
    } else {
      // A disc not yet located shows the file name to look for as a hint, or a plain "(not
      // selected)" when the model has no name to suggest.
      const char* name = launcher_model_disc_suggested_name(m, i);
      if (name && *name) {
        ImGui::TextColored(th_col(th_text_dim(th)), "%s", name);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Look for a file named:\n%s"), name);
      } else {
        ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("(not selected)"));
      }
    }
    // Placed from the right edge so the buttons line up whatever the text before them. The 88 here
    // and the button width below have to change together.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
    if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
      char title[160];
      std::snprintf(title, sizeof title, T("Select %s (.cue/.bin/.car/.chd)"), launcher_model_disc_label(m, i));
      PickRequest r = rom_pick_request(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
      // The index is captured by value, so the callback sets the right disc even after the loop
      // has moved on. A null path leaves the disc as it was.
      r.on_done = [m, i](const char* path) {
        if (path) launcher_model_set_disc_path(m, i, path);
      };
      ui_pick(m, std::move(r));
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The search needs one located disc to look beside and at least one still absent. With three
  // discs it is enabled at one or two ready, and disabled at none or all three.
  const bool can_find = ready >= 1 && ready < count;
  ImGui::BeginDisabled(!can_find);
  if (ImGui::Button(T("Find other discs"))) {
    // The outcome goes into job_status, which the main page prints further down, so no separate
    // message is kept here.
    const int found = launcher_model_autofill_sibling_discs(m);
    if (found >= 1)
      std::snprintf(m->job_status, sizeof m->job_status, T("Located %d more disc image(s)."), found);
    else
      std::snprintf(m->job_status, sizeof m->job_status, "%s",
                    T("No sibling disc images found next to the one you picked -- browse for them."));
  }
  ImGui::EndDisabled();
  // Only the case with no disc gets a reason; when all are located the button is simply greyed
  // out.
  if (ready < 1) tooltip_disabled(T("Pick one disc first, then this looks for the rest."));
}

void single_disc_step(LauncherModel* m, const LauncherTheme* th, const char* step) {
  char text[256];
  std::snprintf(text, sizeof text, T("%s. %s image"), step, media_noun(m));
  ImGui::TextColored(th_col(th_accent(th)), "%s", text);
  if (platform_kind(m) == 1) {
    wrapped(th_text_dim(th), T(dump_requirement(true).c_str()));
    // A text item that acts as a link: the hover and click tests below refer to the item drawn
    // last, so nothing else may be drawn between them and this line.
    ImGui::TextColored(th_col(th_highlight(th)), "%s", T("Open redumper"));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDumpToolAddress);
    if (ImGui::IsItemClicked()) {
      // The desktop's opener takes the address; the launcher never waits on it.
      std::string cmd = std::string("xdg-open '") + kDumpToolAddress + "' >/dev/null 2>&1 &";
      // The trailing & puts the opener in the background, so the status tested here tells whether
      // the shell ran and not whether a browser opened.
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "[launcher] could not open %s\n", kDumpToolAddress);
    }
  }
  const bool unread = std::strcmp(m->media_size_text, "--") == 0;
  // Verdicts 0 and 3 count as still needed, but only for a profile whose media is a disc. For
  // other media a selected file with a readable size is enough to show OK.
  const bool needed = !m->media_selected || unread ||
                      (requires_verified(m) && (m->disc_verdict == 0 || m->disc_verdict == 3));
  const char* status = needed ? T("Needed") : T("OK");
  // From here text holds the button label, and both the row measurement and the button below read
  // it. Writing anything else into the buffer before the button would change its label and its
  // identity.
  std::snprintf(text, sizeof text, T("Browse %s##setup"), media_noun(m));
  const PathRow row = path_row(status, {text}, 360);
  ImGui::TextColored(th_col(needed ? th_warn(th) : th_ok(th)), "%s", status);
  ImGui::SameLine();
  char cut[512];
  const bool chosen = m->media_selected && m->media_path[0];
  ImGui::TextColored(th_col(chosen ? th->text : th_text_dim(th)), "%s",
                     elide_left(chosen ? m->media_path : T("(none selected)"), row.path_w, cut, sizeof cut));
  path_row_break(row);
  if (ImGui::Button(text)) {
    char title[160];
    std::snprintf(title, sizeof title, T("Select %s (.cue/.bin/.car/.chd)"), media_noun(m));
    // The host's filters win, then the patterns of the game profile, then no filter at all. The
    // pointer is cast to an array of C strings, so the host has to store that type with a matching
    // count.
    const auto* host = static_cast<const char* const*>(m->rom_picker_filters);
    if (host && m->rom_picker_filter_count > 0)
      request_rom_picker(m, title, host, m->rom_picker_filter_count, nullptr, true);
    else if (m->profile && m->profile->media_pattern_count > 0)
      request_rom_picker(m, title, m->profile->media_patterns, m->profile->media_pattern_count,
                         "Disc image (.cue .bin .img .iso .car .chd)", true);
    else
      request_rom_picker(m, title, nullptr, 0, nullptr, true);
  }
  if (requires_verified(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x, true, false);
  // Looks at the last dot only: "game.track1.bin" yields ".bin" and gets the advice. A dot in a
  // folder name, as in "/a.b/game", yields ".b/game" and matches nothing.
  const char* dot = std::strrchr(m->media_path, '.');
  if (chosen && dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
    std::snprintf(text, sizeof text,
                  T("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                    "are handled correctly."),
                  dot);
    wrapped(th_warn(th), text);
  }
}

// The generate step; true when a job started from it this frame.
bool generate_step(LauncherModel* m, const LauncherTheme* th, bool needs_bios) {
  char text[256];
  // The number follows the steps before it: BIOS is 1 and the disc 2 when a BIOS is asked for,
  // which makes this 3; otherwise the disc is 1 and this is 2.
  if (m->generate_heading && *m->generate_heading)
    std::snprintf(text, sizeof text, "%s. %s", needs_bios ? "3" : "2", T(m->generate_heading));
  else
    std::snprintf(text, sizeof text, "%s", T(needs_bios ? "3. Generate from disc" : "2. Generate from disc"));
  ImGui::TextColored(th_col(th_accent(th)), "%s", text);
  wrapped(th_text_dim(th), (m->setup_action_help && *m->setup_action_help)
                               ? m->setup_action_help
                               : T("Uses the selected disc image (.cue + track .bin files, or a single-file "
                                   ".bin/.car) with the local SDK, then verifies digests against the game identity. "
                                   "Always point Generate at the .cue when one exists."));
  // Checked from most to least specific: the host's own label, then the rebuild wording when a
  // rebuild is both offered and switched on, then the wording for the platform.
  const char* label = (m->generate_label && *m->generate_label) ? m->generate_label
                      : (m->rebuild_offered && m->rebuild)        ? "Generate & rebuild\xE2\x80\xA6"
                      : platform_kind(m) == 1                     ? "Prepare disc\xE2\x80\xA6"
                                                                  : "Convert raw dump\xE2\x80\xA6";
  // There are two ways to start. When generation is offered, the button uses the file already
  // picked in the step above; otherwise it opens a picker of its own and the job starts from the
  // picker's callback.
  if (m->generate_offered) {
    const bool bios_blocks = launcher_model_setup_bios_blocks_generate(m) != 0;
    const bool can = m->media_selected && m->media_path[0] && std::strcmp(m->media_size_text, "--") != 0 &&
                     !bios_blocks;
    ImGui::BeginDisabled(!can);
    // 240 wide, wider when the host's label needs it.
    if (ImGui::Button(T(label), ImVec2(button_fit_w(T(label), 240), 32)))
      launcher_model_start_prepare_disc(m, m->media_path);
    ImGui::EndDisabled();
    if (!can) {
      // Both reasons can hold at once; the BIOS one is then shown, and the media text prepared
      // here goes unused.
      std::snprintf(text, sizeof text, T("Select a verified %s first"), media_noun(m));
      tooltip_disabled(bios_blocks ? T("Select a PlayStation BIOS first") : text);
    }
  } else if (ImGui::Button(T(label), ImVec2(button_fit_w(T(label), 240), 32))) {
    PickRequest r;
    r.title = "Select disc (.cue/.bin/.car)";
    r.patterns = {"*.cue", "*.bin", "*.car"};
    r.filter_text = "PlayStation disc (.cue/.bin/.car)";
    r.in_setup = true;
    r.on_done = [m](const char* path) {
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
  // Read after the buttons, so a job started by a click is noticed in the same frame.
  return job_started(m);
}

// Gives the first reason that applies, in the order media, running job, BIOS that needs a rebuild,
// BIOS check, disc layout. Null means none of them applies. The media sentence is built in buf, so
// the caller has to keep buf alive while it shows the result.
const char* confirm_blocker(const LauncherModel* m, char* buf, size_t size) {
  if (!m->media_path[0]) {
    std::snprintf(buf, size, T("Select a %s first"), media_noun(m));
    return buf;
  }
  if (m->job_active) return T("Wait for the current job to finish");
  const bool needs_bios = m->bios_choice_offered != 0;
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  // Tested before bios_ok, so the user reads what to do about the chosen BIOS instead of the
  // general check message.
  if (needs_bios && m->bios_needs_regen) {
    if (m->fallback_bios_offered)
      return T(prepare ? "Prepare this BIOS first, or switch to Open BIOS"
                       : "Generate & rebuild with this BIOS first, or switch to Open BIOS");
    return T(prepare ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first");
  }
  if (needs_bios && !m->bios_ok) return T("BIOS check required");
  if (m->netplay_offered && requires_verified(m) && !m->disc_netplay_ok)
    return T("Disc mount / track layout not accepted");
  return nullptr;
}

// The main page; true when a job started and the popup was closed.
bool main_page(LauncherModel* m, const LauncherTheme* th) {
  // These two flags choose among the headings, and confirm_only also removes the generate step,
  // since such a build is already generated.
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool needs_rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
  const bool has_step = m->prepare_disc || m->generate;
  const bool needs_bios = m->bios_choice_offered != 0;
  // Ends up true when a rebuild is needed and no generate step is drawn to start it. The footer
  // then offers the rebuild buttons in place of the confirm button.
  bool rebuild_buttons = needs_rebuild;
  char text[768];
  // Shared by two branches below. When the model can prepare the BIOS, its own title and note
  // replace the rebuild text and the lambda leaves early.
  auto rebuild_heading = [&]() {
    if (launcher_model_bios_prepare_available(m)) {
      ImGui::TextColored(th_col(th_accent(th)), "%s", T(launcher_model_bios_prepare_title(m)));
      wrapped(th_text_dim(th), T(launcher_model_bios_prepare_note(m)));
      return;
    }
    ImGui::TextColored(th_col(th_accent(th)), "%s", T("Rebuild required for this BIOS"));
    std::snprintf(text, sizeof text,
                  T(m->fallback_bios_offered
                        ? "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that), or switch back to Open "
                          "BIOS to play now."
                        : "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that)."),
                  game_name(m));
    wrapped(th_text_dim(th), text);
  };
  if (!confirm_only && needs_rebuild) {
    rebuild_heading();
    // The generate step further down already carries the button that starts the work, so the
    // footer must not offer a second one.
    if (has_step) rebuild_buttons = false;
  } else if (!confirm_only) {
    ImGui::TextColored(th_col(th_accent(th)), "%s", T("Setup required"));
    if (needs_bios)
      std::snprintf(text, sizeof text, T("%s needs a %s to launch. You must legally own the dumps."), game_name(m),
                    media_noun(m));
    else
      std::snprintf(text, sizeof text,
                    T("%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                      "dump)."),
                    game_name(m), media_noun(m));
    wrapped(th_text_dim(th), text);
    rebuild_buttons = false;
  } else if (needs_rebuild) {
    rebuild_heading();
  } else {
    if (needs_bios)
      std::snprintf(text, sizeof text, T("Confirm BIOS and %s"), media_noun(m));
    else
      std::snprintf(text, sizeof text, T("Confirm %s"), media_noun(m));
    ImGui::TextColored(th_col(th_accent(th)), "%s", text);
    if (needs_bios)
      std::snprintf(text, sizeof text,
                    T(m->fallback_bios_offered
                          ? "This build is already generated. Select a PlayStation BIOS (or keep Open BIOS) and a "
                            "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                            "picks were cleared from settings."
                          : "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue with "
                            "sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                            "settings."),
                    game_name(m));
    else
      std::snprintf(text, sizeof text,
                    T("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                      "cleared from settings."),
                    media_noun(m));
    wrapped(th_text_dim(th), text);
  }
  ImGui::Dummy(ImVec2(0, 8));
  if (needs_bios) {
    bios_step(m, th);
    ImGui::Dummy(ImVec2(0, 8));
  }
  const char* step = needs_bios ? "2" : "1";
  // A count of zero or one takes the single-disc page, which also serves media that are not discs.
  if (launcher_model_disc_count(m) > 1)
    multi_disc_step(m, th, step);
  else
    single_disc_step(m, th, step);
  if (!confirm_only && has_step) {
    ImGui::Dummy(ImVec2(0, 8));
    // Leaves before the footer is drawn; the wizard then closes its popup and shows the progress
    // modal in this same frame.
    if (generate_step(m, th, needs_bios)) return true;
  }
  ImGui::Dummy(ImVec2(0, 8));
  if (m->job_status[0]) wrapped(th_ok(th), m->job_status);
  if (m->job_error[0]) wrapped(th_warn(th), m->job_error);
  if (m->build_available) {
    if (ImGui::Button(T("Back"), ImVec2(100, 32))) {
      // Step zero makes the wizard draw the tools page on the next frame. The messages are cleared
      // because both pages print the same two buffers, and a disc message would otherwise turn up
      // under the tools.
      m->toolchain_step = 0;
      m->toolchain_update_skipped = 0;
      m->job_error[0] = m->job_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  bool closed = false;
  if (rebuild_buttons) {
    const char* label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    // One pointer does two jobs: non-null disables the button and supplies its tooltip, null
    // enables it and shows none.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    if (ImGui::Button(T(label), ImVec2(button_fit_w(T(label), 200), 32))) launcher_model_setup_start_bios_regen(m);
    ImGui::EndDisabled();
    tooltip_disabled(blocker);
    if (m->fallback_bios_offered) {
      ImGui::SameLine();
      if (ImGui::Button(T("Use Open BIOS"), ImVec2(140, 32))) launcher_model_request_bios_path(m, "");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Play now with the bundled Open BIOS (no rebuild)."));
    }
    ImGui::SameLine();
  } else if (m->setup_forced) {
    // A forced setup has no confirm button and finishes by itself as soon as the model allows it.
    // The value 3 is what the wizard reads as a pending restart, and setup must not finish
    // underneath that.
    if (launcher_model_can_finish_setup(m) && m->exit_request != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      closed = true;
    }
  } else {
    char label[96];
    // The precision limits the noun to 63 bytes: "Confirm BIOS and " is 17, so 17 + 63 and the
    // terminator make 81, inside the 96 of the buffer.
    if (confirm_only && needs_bios)
      std::snprintf(label, sizeof label, T("Confirm BIOS and %.63s"), media_noun(m));
    else if (confirm_only)
      std::snprintf(label, sizeof label, T("Confirm %.63s"), media_noun(m));
    else
      std::snprintf(label, sizeof label, "%s", T("Continue to launcher"));
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    // The label was translated when it was built, so unlike the other buttons it does not go
    // through T again.
    if (ImGui::Button(label, ImVec2(button_fit_w(label, 220), 32))) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      closed = true;
    }
    ImGui::EndDisabled();
    if (!can) {
      char buf[160];
      tooltip_disabled(confirm_blocker(m, buf, sizeof buf));
    }
    ImGui::SameLine();
  }
  if (ImGui::Button(T("Quit"), ImVec2(100, 32))) m->exit_request = 2;
  // Scrolls so that the item drawn last sits at the bottom edge. It has to follow the Quit button,
  // so that the messages above and the whole footer come into view.
  if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
  (void)closed;
  return false;
}

// Has the signature that setup_status_fit expects for its measuring callback; the last parameter
// is not needed here.
float text_height(const char* text, float wrap, void*) { return ImGui::CalcTextSize(text, nullptr, false, wrap).y; }

}  // namespace

// The match is case-sensitive: WARNING counts only at the start, the other two phrases anywhere.
// Null is not a warning.
bool setup_status_is_warning(const char* s) {
  return s && (std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT"));
}

// Halves the range of prefix lengths and measures each candidate, which relies on longer text
// never being lower. With 10 bytes of ASCII of which 6 fit, it tries 5, 8, 6 and 7 and settles on
// 6. Text that fits whole comes back without an ellipsis, and null is treated as empty.
std::string setup_status_fit(const char* status, float wrap, float max_h,
                             float (*height_of)(const char*, float, void*), void* user) {
  std::string s = status ? status : "";
  if (height_of(s.c_str(), wrap, user) <= max_h) return s;
  // Moves a cut back to the first byte of a UTF-8 character, since bytes of the form 10xxxxxx
  // continue one. For a three-byte character at 4 to 6, a cut at 6 becomes 4. The end of the
  // string is left alone.
  auto back_to_start = [&](size_t n) {
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  size_t lo = 0, hi = s.size();
  while (lo < hi) {
    // The + 1 rounds up. Without it lo = 5 and hi = 6 would give 5 again and the loop would never
    // end.
    const size_t mid = back_to_start((lo + hi + 1) / 2);
    // Stepping back to a character start can land on lo again, where no progress is possible, so
    // the search stops.
    if (mid <= lo) break;
    // The ellipsis is measured together with the prefix, because it can push the text onto another
    // line.
    const std::string candidate = s.substr(0, mid) + "\xE2\x80\xA6";
    if (height_of(candidate.c_str(), wrap, user) <= max_h)
      lo = mid;
    else
      hi = mid - 1;
  }
  lo = back_to_start(lo);
  // If no prefix fits, lo is still zero and the result is the ellipsis alone, whatever its height.
  return s.substr(0, lo) + "\xE2\x80\xA6";
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
  // Has to run at the same ImGui ID level as BeginPopupModal below, because a popup is found by
  // its name within the current ID stack.
  ImGui::OpenPopup("Setup progress");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  T("Setup progress");
  const float w = ImGui::GetContentRegionAvail().x;
  // Makes the plain text calls below wrap at the content width. The matching pop has to come
  // before EndPopup.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
  const char* title = m->job_title[0]                          ? m->job_title
                      : (m->generate_label && *m->generate_label) ? m->generate_label
                                                                  : "Setup";
  ImGui::TextColored(th_col(th_accent(th)), "%s", T(title));
  char text[300];
  std::snprintf(text, sizeof text, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."),
                game_name(m));
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", text);
  ImGui::Dummy(ImVec2(0, 14));
  char status[260];
  std::snprintf(status, sizeof status, "%.259s", m->job_status[0] ? T(m->job_status) : T("Working\xE2\x80\xA6"));
  // Reserves two lines whatever the status says. With a line of 16 and a spacing of 4 this is 20 +
  // 16 + 1 = 37: two wrapped lines take 32 and fit, three take 48 and get shortened.
  const float block_h = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetTextLineHeight() + 1.0f;
  const ImVec2 start = ImGui::GetCursorPos();
  const std::string fitted = setup_status_fit(status, w, block_h, text_height, nullptr);
  ImGui::TextColored(th_col(setup_status_is_warning(status) ? th_warn(th) : th_accent(th)), "%s", fitted.c_str());
  // Jumps to the end of the reserved block, not of the text, so the bar below stays put when the
  // status changes between one and two lines.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + block_h));
  ImGui::Dummy(ImVec2(0, 8));
  // A negative progress stands for unknown; the bar then follows the animation phase to show that
  // work goes on.
  ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_anim_phase, ImVec2(w, 14), "");
  // How long the job has taken and, once its progress tells, what is left.
  char times[128];
  launcher_model_job_time_text(m, times, sizeof times);
  if (times[0]) ImGui::TextColored(th_col(th_text_dim(th)), "%s", times);
  if (m->job_error[0]) ImGui::TextColored(th_col(th_warn(th)), "%s", m->job_error);
  ImGui::PopTextWrapPos();
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!((m->setup_available && m->setup_open) || m->job_active)) return;
  // Comes before the checks below because it can end the job or set the restart request, and the
  // choice of window has to use the state after that.
  launcher_model_poll_prepare_disc(m);
  // A build that ends in the relaunch shows its last status ("Build complete
  // — restarting…") in the frame it ends in: the window closes after it.
  const bool restarting = !m->job_active && m->exit_request == 3;
  // While a job runs or a restart is pending, the progress modal takes the place of the wizard.
  // With setup closed and neither of these, nothing is drawn.
  if (!m->setup_open || m->job_active || restarting) {
    if (m->job_active || restarting) draw_setup_progress_modal(m, th);
    return;
  }
  // The built-in picker is drawn inside this same popup in place of the page, with more width, so
  // no second modal has to be stacked on the wizard.
  const bool embedded = builtin_picker_in_setup();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The height follows the content up to 92 percent of the work area, about 993 of 1080; longer
  // pages scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(embedded ? 720.0f : 640.0f, vp->WorkSize.y * 0.92f));
  ImGui::SetNextWindowSize(ImVec2(embedded ? 720.0f : 640.0f, 0));
  if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  T("First-run setup");
  if (embedded) {
    draw_builtin_rom_picker_contents(m, th, false);
    // EndPopup is owed once BeginPopupModal has returned true, so this early return needs its own
    // call.
    ImGui::EndPopup();
    return;
  }
  bool job = false;
  if (m->build_available && m->toolchain_step == 0) {
    tools_page(m, th);
    job = job_started(m);
  } else {
    job = main_page(m, th);
  }
  // The close call acts on the popup being drawn and has to come before EndPopup. The progress
  // modal is opened after it, so that it belongs to the same level as when it is drawn alone and
  // not to the closing wizard.
  if (job) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (job) draw_setup_progress_modal(m, th);
}

// Returns 1 when play can start and 0 when the launcher stays open. The ROM patch is prepared only
// if it is both offered and enabled; if that fails, view 4 is shown and the mod commit is not
// attempted.
int launch_play_now(LauncherModel* m) {
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !launcher_model_prepare_rom_patch(m)) {
    launcher_model_set_view(m, 4);
    return 0;
  }
  return mod_play_commit(m) ? 1 : 0;
}
