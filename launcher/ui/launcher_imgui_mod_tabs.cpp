// The Mods view's two tabs (features, installed packages) and the Quick Mods
// list of the dashboard. They read everything from the mod provider every
// frame and change nothing themselves: each control calls the provider and
// the outcome lands in the status line.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "net/lobby/znet_open_url.h"
#include "sdl/psx_sdl_launcher.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// Slots hold untyped pointers, so the compiler cannot check Fn against what the provider stored;
// the caller must name the right signature for the index. A null model, a missing provider and an
// empty slot all come back as null, so one test by the caller covers the three cases.
template <typename Fn>
Fn slot(const LauncherModel* m, int index) {
  return m && m->mod_provider ? reinterpret_cast<Fn>(m->mod_provider->slots[index]) : nullptr;
}
// Slot 0 is the context pointer handed back as the first argument of the provider's functions, not
// a function itself. It is read without a null check, so call this once the provider is known to
// exist, for example after slot() returned non-null.
void* user_of(const LauncherModel* m) { return m->mod_provider->slots[0]; }

using TextFn = const char* (*)(void*);
using DiagnosticCountFn = int (*)(void*, const char*, const char*);
using DiagnosticFn = int (*)(void*, const char*, const char*, int, ZelvarLauncherCModDiagnostic*);
using QuickFn = int (*)(void*, const char*, const char*, int);
using ResourceCountFn = int (*)(void*, const char*, const char*);
using PackageCountFn = int (*)(void*);
using PackageFn = int (*)(void*, int, ZelvarLauncherCModPackage*);
using VersionCountFn = int (*)(void*, const char*);
using VersionFn = int (*)(void*, const char*, int, ZelvarLauncherCModVersion*);
using SelectFn = int (*)(void*, const char*, const char*);
using PackageOptionFn = int (*)(void*, const char*, int, ZelvarLauncherCModOption*);
using PackageChoiceFn = int (*)(void*, const char*, const char*, int, ZelvarLauncherCModChoice*);
using PackageSetFn = int (*)(void*, const char*, const char*, const char*);

// Shown for channel 1, with kDeveloperNote for channel 2. Both go through T() where they are
// drawn, so the constants stay untranslated here.
const char* kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char* kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Falls back to the built-in extension when the slot is empty, or when the provider returns null
// or an empty string. Returning std::string copies the text, so the result does not depend on how
// long the provider keeps its buffer.
std::string extension_of(const LauncherModel* m) {
  auto ext = slot<TextFn>(m, kZelvarModSlotExtension);
  const char* e = ext ? ext(user_of(m)) : nullptr;
  return e && *e ? e : ".kestmod";
}
std::string filter_of(const LauncherModel* m) {
  auto name = slot<TextFn>(m, kZelvarModSlotFileType);
  const char* n = name ? name(user_of(m)) : nullptr;
  return n && *n ? n : "Kestralon mod package (.kestmod)";
}

// The format takes the translated verb and then the extension: "%s %s" gives "Install .kestmod"
// with the fallback extension, and the picker's pattern becomes "*.kestmod". The callback holds
// the model pointer, so the model has to live until the picker calls back. A null path installs
// nothing.
void install_button(LauncherModel* m, const char* format) {
  const std::string ext = extension_of(m);
  char label[96];
  std::snprintf(label, sizeof label, format, T("Install"), ext.c_str());
  if (!ImGui::Button(label)) return;
  ui_pick_file(m, T("Install Mod Package"), {"*" + ext}, filter_of(m).c_str(), [m](const char* path) {
    if (path) mod_install_package(m, path);
  });
}

// A text drawn as a link: underlined in the highlight colour, opening the
// address in the desktop's browser when clicked.
void text_link(const char* label, const char* url, const LauncherTheme* th) {
  ImGui::TextColored(th_col(th_highlight(th)), "%s", label);
  // The underline runs along the bottom edge of the text just drawn, from its left side to its
  // right. AddLine draws without submitting an item, so the hover and click tests below still
  // refer to the text.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(th_col(th_highlight(th))));
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url);
  }
  if (ImGui::IsItemClicked()) znet_open_url(url);
}

// An empty address draws nothing at all. With an address but no name, the link reads "Project
// page".
void source_line(const char* name, const char* url, const LauncherTheme* th) {
  if (!url[0]) return;
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Source: "));
  // Zero spacing puts the link directly after the prefix, whose own trailing space is the gap.
  ImGui::SameLine(0, 0);
  text_link(name[0] ? name : T("Project page"), url, th);
}

// Channel 1 is tagged EXP in the warning colour and channel 2 DEV in the highlight colour; other
// values get no tag. The tooltip spells the word out and adds the matching note. The leading
// SameLine means that an item must already have been drawn on the row.
void channel_tag(const ZelvarLauncherCModFeature& f, const LauncherTheme* th) {
  if (f.channel != 1 && f.channel != 2) return;
  ImGui::SameLine();
  ImGui::TextColored(th_col(f.channel == 1 ? th_warn(th) : th_highlight(th)), "%s", f.channel == 1 ? "EXP" : "DEV");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", T(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"),
                      T(f.channel == 1 ? kExperimentalNote : kDeveloperNote));
}

// A null colour keeps the current text colour, and the push and pop share that condition so that
// the style stack stays balanced. The text is passed through "%s" because package text may contain
// percent signs, which would otherwise be read as format codes.
void wrapped(const char* text, const LngColor* colour) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, th_col(*colour));
  ImGui::TextWrapped("%s", text);
  if (colour) ImGui::PopStyleColor();
}

// Accepts both kinds of slash, so "C:\packs\forest" gives "forest", and a path with no separator
// comes back whole. The result points into the argument and lives no longer than it does.
const char* last_component(const char* path) {
  const char* out = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') out = c + 1;
  return out;
}

// Draws one file or folder that a feature uses: label, status, chosen path and buttons.
// feature_detail calls this once it has found the slot that stores a path, which is why "Clear
// selection" uses that slot without testing it.
void resource_row(LauncherModel* m, const LauncherTheme* th, const ZelvarLauncherCModFeature& f,
                  const ZelvarLauncherCModResource& r) {
  ImGui::PushID(r.id);
  if (!r.required)
    ImGui::Text("%s %s", r.label, T("(optional)"));
  else
    ImGui::TextUnformatted(r.label);
  if (r.description[0]) ImGui::TextWrapped("%s", r.description);
  const char* status = r.status[0] ? r.status : T("Not selected");
  const bool texture_pack = std::strcmp(r.file_description, "HD texture pack") == 0;
  ImVec4 colour;
  // A valid resource is green if it is a texture pack and in the highlight colour otherwise. An
  // invalid one is dimmed when nothing is wrong yet: a "not installed" status, or an optional
  // resource with no path. The rest warn. The test uses the raw status, so a required resource
  // with an empty status and no path reads "Not selected" in the warning colour.
  if (r.valid)
    colour = texture_pack ? ImVec4(0.25f, 0.80f, 0.35f, 1.0f) : th_col(th_highlight(th));
  else if (!std::strcmp(r.status, "Not installed") || !std::strcmp(r.status, "No texture pack installed") ||
           (!r.required && !r.path[0]))
    colour = th_col(th_text_dim(th));
  else
    colour = th_col(th_warn(th));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();
  if (r.path[0]) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", last_component(r.path));
    // The row shows just the last path component, and the full path is kept for the tooltip.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
  }
  // Two spellings of the format mean a folder. This picks the button wording and decides whether
  // "Open folder" is offered; a texture pack has its own button text whatever its format.
  const bool folder = !std::strcmp(r.format, "directory") || !std::strcmp(r.format, "folder");
  const char* button = texture_pack ? "Select Texture Pack Folder"
                       : folder     ? (r.path[0] ? "Change folder" : "Select folder")
                                    : (r.path[0] ? "Change file" : "Select file");
  if (ImGui::Button(T(button))) pick_mod_feature_resource(m, f.package_id, f.feature_id, r, nullptr);
  if (!r.required && r.path[0]) {
    ImGui::SameLine();
    if (ImGui::Button(T("Clear selection"))) {
      auto set_path = slot<ZelvarLauncherCModResourcePathFn>(m, kZelvarModSlotResourceSetPath);
      // An empty path is how a selection is cleared, and a non-zero result means success. Required
      // resources never get this button, so they can be changed here but not emptied.
      if (set_path(user_of(m), f.package_id, f.feature_id, r.id, "")) {
        std::snprintf(m->mod_notice, sizeof m->mod_notice, T("%s selection cleared. Changes apply on PLAY."), r.label);
      } else {
        mod_note_error(m);
      }
    }
  }
  if (folder && r.path[0]) {
    ImGui::SameLine();
    if (ImGui::Button(T("Open folder"))) {
      std::string url, error;
      // Opening takes two steps that can fail separately: turning the path into a URL, then
      // handing it to the system. Each has its own error string, and the general message is used
      // when the opener fails without giving a reason.
      if (launcher_directory_url(r.path, &url, &error)) {
        std::string why;
        if (psx_sdl_open_url(url.c_str(), &why))
          std::snprintf(m->mod_notice, sizeof m->mod_notice, T("%s opened."), r.label);
        else if (!why.empty())
          std::snprintf(m->mod_notice, sizeof m->mod_notice, T("Could not open folder: %s"), why.c_str());
        else
          std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", T("The system folder opener failed."));
      } else if (!error.empty()) {
        std::snprintf(m->mod_notice, sizeof m->mod_notice, T("Could not open folder: %s"), error.c_str());
      }
    }
  }
  ImGui::Spacing();
  ImGui::PopID();
}

// Draws the right-hand pane for the selected feature. The feature is fetched again by its provider
// index, because the selection may point at one that has gone or is no longer listed. With nothing
// listed, the provider is not asked at all. This early return comes before the PushID calls, so
// there is nothing to pop.
void feature_detail(LauncherModel* m, const LauncherTheme* th, int listed) {
  const ModSlots p = mod_slots(m);
  ZelvarLauncherCModFeature f{};
  if (!listed || !p.feature(p.user, m->mod_feature_selected, &f) || !launcher_mod_feature_listed(m->mod_provider, &f)) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Install or select a feature to configure it."));
    return;
  }
  // Both ids go on the stack, so equal feature ids or equal control labels in two packages do not
  // share ImGui state.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.feature_id);
  ImGui::TextColored(th_col(th_highlight(th)), "%s", f.label);
  auto quick = slot<QuickFn>(m, kZelvarModSlotQuick);
  if (m->quick_controls && quick) {
    bool on = f.quick != 0;
    // The && runs left to right: Checkbox first writes the new state into on, and the provider is
    // called just on the frame of the click. A zero result is reported as an error.
    if (ImGui::Checkbox(T("Show in Quick Mods"), &on) && !quick(p.user, f.package_id, f.feature_id, on ? 1 : 0))
      mod_note_error(m);
  }
  if (f.channel == 1 || f.channel == 2) {
    ImGui::SameLine();
    ImGui::TextColored(th_col(f.channel == 1 ? th_warn(th) : th_highlight(th)), "%s",
                       T(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"));
  }
  if (f.page[0]) {
    ImGui::SameLine();
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", f.page);
  }
  // The package id stands in for a missing title, and the space before the version is printed only
  // when there is a version, so no stray gap is left at the end.
  ImGui::TextColored(th_col(th_text_dim(th)), "%s %s%s%s", T("From"), f.title[0] ? f.title : f.package_id,
                     f.package_version[0] ? " " : "", f.package_version);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
  source_line(f.source_name, f.source_url, th);
  if (f.channel == 1 || f.channel == 2) {
    wrapped(T(f.channel == 1 ? kExperimentalNote : kDeveloperNote), f.channel == 1 ? &th_warn(th) : &th_highlight(th));
    ImGui::Spacing();
  }
  if (f.description[0]) {
    ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
  }
  if (f.camera_bindings) {
    ImGui::Separator();
    ImGui::TextColored(th_col(th_accent(th)), "%s", T("3D camera controls"));
    ImGui::TextWrapped("%s", T(f.enabled ? "This mod adds live camera input. Review the current right-stick and keyboard "
                                           "bindings before playing."
                                         : "Enable this feature to expose its camera bindings on the Controller page."));
    // The button exists only while the feature is enabled; otherwise the text above tells the
    // player to enable it first.
    if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
  }
  if (f.option_count >= 1) {
    ImGui::Spacing();
    ImGui::Separator();
    std::string section;
    for (int i = 0; i < f.option_count; ++i) {
      ZelvarLauncherCModOption o{};
      if (!p.option(p.user, f.package_id, f.feature_id, i, &o)) continue;
      // A heading is drawn when the page differs from that of the option before it, so the options
      // of one page must be adjacent: Video, Video, Audio gives two headings, while Video, Audio,
      // Video gives three.
      if (section != o.page) {
        section = o.page;
        ImGui::Spacing();
        ImGui::TextColored(th_col(th_accent(th)), "%s", section.empty() ? T("Configuration") : section.c_str());
        ImGui::Separator();
      }
      draw_mod_feature_option(m, f, o);
    }
  }
  auto rcount = slot<ResourceCountFn>(m, kZelvarModSlotResourceCount);
  auto rget = slot<ZelvarLauncherCModResourceFn>(m, kZelvarModSlotResource);
  auto rset = slot<ZelvarLauncherCModResourcePathFn>(m, kZelvarModSlotResourceSetPath);
  // The section needs all three functions; if one is missing, the count is taken as 0 and no row
  // is drawn. resource_row relies on this for the function that stores the path.
  const int resources = rcount && rget && rset ? rcount(p.user, f.package_id, f.feature_id) : 0;
  if (resources >= 1) {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(th_col(th_accent(th)), "%s", T("Files"));
    for (int i = 0; i < resources; ++i) {
      ZelvarLauncherCModResource r{};
      if (rget(p.user, f.package_id, f.feature_id, i, &r)) resource_row(m, th, f, r);
    }
  }
  if (f.notice[0]) {
    ImGui::Spacing();
    wrapped(f.notice, f.has_notice ? &th_warn(th) : &th_text_dim(th));
  }
  auto dcount = slot<DiagnosticCountFn>(m, kZelvarModSlotDiagnosticCount);
  auto dget = slot<DiagnosticFn>(m, kZelvarModSlotDiagnostic);
  // As with resources, a provider lacking either function simply has no diagnostics. Kind 2 is
  // drawn as a warning, other kinds dimmed.
  const int diagnostics = dcount && dget ? dcount(p.user, f.package_id, f.feature_id) : 0;
  if (diagnostics >= 1) {
    ImGui::Spacing();
    ImGui::TextColored(th_col(th_accent(th)), "%s", T("Validation"));
    ImGui::Separator();
    for (int i = 0; i < diagnostics; ++i) {
      ZelvarLauncherCModDiagnostic d{};
      if (!dget(p.user, f.package_id, f.feature_id, i, &d)) continue;
      ImGui::PushID(i);
      wrapped(d.message, d.kind == 2 ? &th_warn(th) : &th_text_dim(th));
      if (d.subject[0]) ImGui::TextColored(th_col(th_text_dim(th)), T("Resource: %s"), d.subject);
      if (d.other_feature[0])
        ImGui::TextColored(th_col(th_text_dim(th)), T("Also involved: %s%s%s"), d.other_package,
                           d.other_package[0] ? " / " : "", d.other_feature);
      ImGui::PopID();
    }
  }
  ImGui::PopID();
  ImGui::PopID();
}

// The options of a package, for a provider that switches whole packages
// rather than features: grouped by section, each edit stored at once.
void package_options(LauncherModel* m, const LauncherTheme* th, const ZelvarLauncherCModPackage& pk) {
  auto get = slot<PackageOptionFn>(m, kZelvarModSlotPackageOption);
  if (!get) return;
  auto choice = slot<PackageChoiceFn>(m, kZelvarModSlotPackageChoice);
  auto set = slot<PackageSetFn>(m, kZelvarModSlotPackageSet);
  void* user = user_of(m);
  std::string section;
  for (int i = 0; i < pk.option_count; ++i) {
    ZelvarLauncherCModOption o{};
    if (!get(user, pk.id, i, &o)) continue;
    // mod_text_matches takes a package, so the option is dressed up as one: its label replaces the
    // name, and its help and page replace the description. The precisions cap the joined text at
    // 255 + 1 + 95 = 351 characters. Options that do not match are skipped before the section
    // test, so a section with no matches gets no heading.
    if (m->mod_search[0]) {
      ZelvarLauncherCModPackage as_text = pk;
      std::snprintf(as_text.name, sizeof as_text.name, "%s", o.label);
      std::snprintf(as_text.description, sizeof as_text.description, "%.255s %.95s", o.help, o.page);
      if (!mod_text_matches(m->mod_search, as_text)) continue;
    }
    if (section != o.page) {
      section = o.page;
      ImGui::Spacing();
      ImGui::TextColored(th_col(th_accent(th)), "%s", section.empty() ? T("General") : section.c_str());
      ImGui::Separator();
    }
    ImGui::PushID(o.id);
    // Working copy of the stored value. The controls below write the new text here and report
    // through changed, while o.value keeps the old text for comparison.
    char value[128];
    std::snprintf(value, sizeof value, "%s", o.value);
    bool changed = false;
    switch (o.kind) {
      case 0: {
        // Booleans travel as the words "true" and "false". Anything other than exactly "true"
        // shows as unchecked.
        bool on = std::strcmp(o.value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
          std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
          changed = true;
        }
        break;
      }
      case 1: {
        mod_option_control(o.label);
        // The preview starts as the raw value and is replaced by the label of the matching choice,
        // so a stored value that is not among the choices is still shown as it is. For example,
        // value "2" with a choice labelled "Double" previews as "Double", and without that choice
        // as "2".
        std::string preview = o.value;
        std::vector<ZelvarLauncherCModChoice> choices;
        // Without the choice function the loop does not run, which leaves an empty list under the
        // raw value.
        for (int c = 0; choice && c < o.choice_count; ++c) {
          ZelvarLauncherCModChoice ch{};
          if (!choice(user, pk.id, o.id, c, &ch)) continue;
          if (!std::strcmp(ch.value, o.value) && preview == o.value) preview = ch.label[0] ? ch.label : ch.value;
          choices.push_back(ch);
        }
        if (begin_combo("##choice", preview.c_str())) {
          for (const ZelvarLauncherCModChoice& ch : choices) {
            const bool current = !std::strcmp(ch.value, o.value);
            if (ImGui::Selectable(ch.label, current)) {
              std::snprintf(value, sizeof value, "%s", ch.value);
              changed = true;
            }
            if (current) ImGui::SetItemDefaultFocus();
          }
          ImGui::EndCombo();
        }
        break;
      }
      case 3:
        changed = draw_mod_text_option(m, pk.id, nullptr, o, value);
        break;
      case 4:
        changed = draw_mod_binding_option(o, value);
        break;
      default:
        changed = draw_mod_integer_option(o, value, false);
        break;
    }
    // The hover test refers to the last item submitted by the switch above, so it must stay
    // directly after it.
    if (o.help[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.help);
    if (changed) {
      // A provider without the set function counts as a failed edit and is reported the same way.
      if (!set || !set(user, pk.id, o.id, value)) mod_note_error(m);
      // Runs after a failed edit too. The status is recomputed only where a BIOS applies to this
      // model and one of the two verify callbacks is present.
      if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) launcher_model_refresh_bios_status(m);
    }
    ImGui::PopID();
  }
}

// True when the provider offers the complete set of per-feature functions. The packages tab then
// leaves out its own enable box and options, and draw_mod_features draws nothing when this is
// false.
bool features_mode(const LauncherModel* m) {
  const ModSlots p = mod_slots(m);
  return p.count && p.feature && p.option && p.enable && p.set;
}

}  // namespace

void draw_linkified_mod_author(const char* author, const ZelvarLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* th) {
  if (!author || !*author) return;
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("by: "));
  // The author text arrives cut into runs, some with an address and some without. Drawing them
  // with zero spacing on one line puts the original text back together, with the linked runs
  // clickable. A null or empty author draws nothing, not even the prefix.
  for (const ModAuthorRun& run : mod_author_runs(author, links, count)) {
    ImGui::SameLine(0, 0);
    if (run.url.empty())
      ImGui::TextColored(th_col(th_text_dim(th)), "%s", run.text.c_str());
    else
      text_link(run.text.c_str(), run.url.c_str(), th);
  }
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* th) {
  // Nothing is drawn while a job is active, so the controls below cannot call the provider in the
  // middle of one.
  if (!m || m->job_active || !m->mod_provider || !features_mode(m)) return;
  const ModSlots p = mod_slots(m);
  install_button(m, "%s %s");
  ImGui::SameLine();
  if (ImGui::Button(T("Disable all"))) mod_disable_all(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  // Edits the model's search text in place. The packages tab uses the same buffer, so a search
  // carries over between the two tabs.
  ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  if (m->mod_notice[0]) {
    wrapped(m->mod_notice, &th_warn(th));
    ImGui::Spacing();
  }
  // Built after the search box and the buttons above, so text typed in this frame already filters
  // the list.
  const ModFeatureList list = mod_feature_list(m);

  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  // Each pass handles one run of neighbouring items with the same page. The loop header does not
  // advance i; the assignment at the end does. With pages A, A, B the first pass covers 0 to 2 and
  // the second 2 to 3. end always moves at least one past i, because an item matches its own page.
  for (size_t i = 0; i < list.items.size();) {
    const std::string group = list.items[i].feature.page;
    size_t end = i;
    while (end < list.items.size() && group == list.items[end].feature.page) ++end;
    ImGui::PushID(group.empty() ? "##general" : group.c_str());
    // Forces groups open during a search, so that matches are not hidden under a collapsed header.
    if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
    const bool open =
        ImGui::CollapsingHeader(group.empty() ? T("General") : group.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    // A collapsed group skips this loop with i still at the group's start, which is why i is set
    // to end afterwards.
    for (; open && i < end; ++i) {
      const ZelvarLauncherCModFeature& f = list.items[i].feature;
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.feature_id);
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, &f, on);
      // on already holds the state after a click, so the tooltip offers the opposite action at
      // once.
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", T(on ? "Disable" : "Enable"), f.label, f.description,
                          f.notice[0] ? "\n" : "", f.notice);
      if (f.has_notice) {
        ImGui::SameLine();
        ImGui::TextColored(th_col(th_warn(th)), "!");
        if (f.notice[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.notice);
      }
      channel_tag(f, th);
      ImGui::SameLine();
      char label[512];
      // Two lines: the feature's label, then its package's title or id, with the version when
      // there is one. The height of 44 below makes room for both.
      std::snprintf(label, sizeof label, "%s\n%s%s%s", f.label, f.title[0] ? f.title : f.package_id,
                    f.package_version[0] ? "  " : "", f.package_version);
      // The selection is kept as the provider's index, not the position in this list, because
      // searching changes positions.
      if (ImGui::Selectable(label, list.items[i].index == m->mod_feature_selected, 0, ImVec2(0, 44)))
        m->mod_feature_selected = list.items[i].index;
      ImGui::PopID();
      ImGui::PopID();
    }
    i = end;
    ImGui::PopID();
  }
  // The listed count tells the two empty cases apart: non-zero means that features exist but the
  // search hid them, zero that there are none to show.
  if (list.items.empty())
    ImGui::TextColored(th_col(th_text_dim(th)), "%s",
                       T(list.listed ? "No matching features." : "No mod features installed."));
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  (void)p;
  feature_detail(m, th, list.listed);
  ImGui::EndChild();
}

void draw_quick_mods(LauncherModel* m, const LauncherTheme* th) {
  // Drawn before the checks, so the heading stays in place even when there is no provider or no
  // quick mod.
  eyebrow_tracked(T("Quick Mods"));
  if (!m || !m->mod_provider) return;
  const std::vector<ModFeatureListItem> items = quick_mod_items(m);
  if (items.empty()) return;
  // Greys out the whole list when the model does not allow the Mods view to open. The returns
  // above come before it, so BeginDisabled is always matched by EndDisabled.
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
  for (const ModFeatureListItem& item : items) {
    const ZelvarLauncherCModFeature& f = item.feature;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    bool on = f.enabled != 0;
    // The checkbox has no label of its own, because the name is drawn as separate text that can
    // wrap at the edge of the window. Hovering over either part counts as hovering over the row.
    bool changed = ImGui::Checkbox("##enabled", &on);
    bool hovered = ImGui::IsItemHovered();
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(f.label);
    ImGui::PopTextWrapPos();
    hovered = hovered || ImGui::IsItemHovered();
    // Makes the name act like the checkbox. ImGui does not report a disabled item as hovered or
    // clicked, so this also does nothing while the list is greyed out.
    if (ImGui::IsItemClicked()) {
      on = !on;
      changed = true;
    }
    if (changed) change_mod_feature(m, &f, on);
    // The feature's own notice comes first; otherwise the tooltip shows the latest status message,
    // which this list does not print anywhere else.
    if (hovered && (f.has_notice || m->mod_notice[0])) ImGui::SetTooltip("%s", f.has_notice ? f.notice : m->mod_notice);
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
  (void)th;
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th) {
  if (!m || m->job_active || !m->mod_provider) return;
  auto count = slot<PackageCountFn>(m, kZelvarModSlotPackageCount);
  auto get = slot<PackageFn>(m, kZelvarModSlotPackage);
  if (!count || !get) return;
  void* user = user_of(m);
  const bool features = features_mode(m);
  install_button(m, "%s %s");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
  if (m->mod_notice[0]) {
    ImGui::SameLine();
    ImGui::TextColored(th_col(th_warn(th)), "%s", m->mod_notice);
  }
  ImGui::Spacing();

  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  const int n = count(user);
  // first is the first package that may be shown and found tells whether the selected one is still
  // among them. Both are set before the search test, so typing in the search box does not move the
  // selection.
  int first = -1, drawn = 0;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    ZelvarLauncherCModPackage pk{};
    // Packages that are unlisted, or that belong to a settings group, are left out here, and the
    // detail pane repeats the same test.
    if (!get(user, i, &pk) || !launcher_mod_package_listed(m->mod_provider, pk.id) || launcher_settings_group(pk.id))
      continue;
    if (first < 0) first = i;
    if (i == m->mod_package_selected) found = true;
    if (!mod_text_matches(m->mod_search, pk)) continue;
    ++drawn;
    ImGui::PushID(i);
    char label[256];
    // With per-feature switches a package has no single on or off state to show, so the second
    // line is just the version.
    if (features)
      std::snprintf(label, sizeof label, "%s\n%s", pk.name, pk.version);
    else
      std::snprintf(label, sizeof label, "%s\n%s  %s", pk.name, pk.version, T(pk.enabled ? "[enabled]" : "[disabled]"));
    if (ImGui::Selectable(label, i == m->mod_package_selected, 0, ImVec2(0, 52))) m->mod_package_selected = i;
    if (pk.has_warning) ImGui::TextColored(th_col(th_warn(th)), "%s", pk.warning);
    ImGui::PopID();
  }
  if (!drawn) ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("No matching packages."));
  // Repairs a selection that has vanished: if package 3 was selected and only 1 and 2 remain, 1 is
  // selected. This happens before the detail pane is drawn, so that pane already shows the new
  // choice.
  if (!found && first >= 0) m->mod_package_selected = first;
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  ZelvarLauncherCModPackage pk{};
  // Still needed after the repair above, since with no package to show the old index is left
  // untouched.
  if (!get(user, m->mod_package_selected, &pk) || !launcher_mod_package_listed(m->mod_provider, pk.id) ||
      launcher_settings_group(pk.id)) {
    ImGui::TextColored(th_col(th_text_dim(th)), "%s", T("Install or select a package to configure it."));
    // BeginChild must be matched by EndChild on this path too.
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(th_col(th_highlight(th)), "%s", pk.name);
  ImGui::SameLine();
  ImGui::TextColored(th_col(th_text_dim(th)), "%s", pk.version);
  if (pk.author[0]) draw_linkified_mod_author(pk.author, pk.author_links, pk.author_link_count, th);
  if (pk.description[0]) ImGui::TextWrapped("%s", pk.description);
  source_line(pk.source_name, pk.source_url, th);
  if (pk.license[0]) ImGui::TextColored(th_col(th_text_dim(th)), T("License: %s"), pk.license);
  ImGui::Spacing();
  if (!features) {
    bool on = pk.enabled != 0;
    if (ImGui::Checkbox(T("Enabled"), &on)) {
      auto enable = slot<int (*)(void*, const char*, int)>(m, kZelvarModSlotPackageEnable);
      if (!enable || !enable(user, pk.id, on ? 1 : 0)) mod_note_error(m);
      if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) launcher_model_refresh_bios_status(m);
    }
  }
  auto vcount = slot<VersionCountFn>(m, kZelvarModSlotVersionCount);
  auto vget = slot<VersionFn>(m, kZelvarModSlotVersion);
  auto select = slot<SelectFn>(m, kZelvarModSlotSelectVersion);
  // The list of versions appears only when there is a choice, that is, from two installed versions
  // up.
  if (vcount && vget && select && vcount(user, pk.id) > 1) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    if (begin_combo("##mod_version", pk.version)) {
      const int versions = vcount(user, pk.id);
      for (int i = 0; i < versions; ++i) {
        ZelvarLauncherCModVersion v{};
        if (!vget(user, pk.id, i, &v)) continue;
        ImGui::PushID(i);
        // select is called on the frame of the click, and a zero result is reported. The preview
        // is the version read earlier in this frame, so a switch shows up when the package is next
        // read.
        if (ImGui::Selectable(v.version, v.selected != 0) && !select(user, pk.id, v.version)) mod_note_error(m);
        if (v.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select an installed version (rollback)"));
  }
  if (pk.removable) {
    ImGui::SameLine();
    // ImGui finds a popup by its id, so OpenPopup and BeginPopupModal must be given the same text
    // at the same level of the id stack. BeginPopupModal runs on every frame in which the package
    // is removable, because the popup is drawn only while it is called.
    if (ImGui::Button(T("Remove"))) ImGui::OpenPopup(T("Remove mod package?"));
    if (ImGui::BeginPopupModal(T("Remove mod package?"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::Text(T("Remove %s %s from this installation?"), pk.name, pk.version);
      if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
      ImGui::SameLine();
      if (ImGui::Button(T("Remove"), ImVec2(110, 0))) {
        // Passes the version shown in the question along with the id. The popup closes whatever
        // the outcome.
        mod_remove_package(m, pk.id, pk.version);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  ImGui::Separator();
  // When features can be switched one by one, their options are edited in the features tab
  // instead.
  if (!features) package_options(m, th, pk);
  ImGui::EndChild();
}
