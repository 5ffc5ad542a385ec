// The launcher model's media: choosing the disc image or disc set and
// checking it, the disc accessors and notes, the views and the START FROM
// entries, the BIOS choice with its confirmation, and the gates of setup
// completion and PLAY.
#include <limits.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

// ---- Media selection and disc verification -----------------------------------------------------------

void run_verify(LauncherModel* m) {
  if (!m) return;
  // Every result field is cleared before a check runs, so a check that gives nothing leaves
  // verdict 0 and empty strings, not the previous disc's result. Verdict 0 and verdict 3 both
  // close the gates further down.
  m->disc_serial[0] = m->disc_region[0] = '\0';
  m->disc_is_psx = 0;
  m->disc_verdict = 0;
  m->disc_netplay_tracks = m->disc_netplay_ok = 0;
  m->disc_netplay_fingerprint[0] = m->disc_detail[0] = '\0';
  m->disc_content_check = m->disc_serial_judgement = 0;
  m->disc_expected_serials[0] = '\0';
  // Three sources are tried in order. A host check with media selected is final, whether it
  // answers or not. Otherwise the profile's own check may settle the matter by returning nonzero,
  // and only after that does the built-in default apply.
  if (m->disc_verify && m->media_selected) {
    ZelvarLauncherCDiscVerify r{};
    if (m->disc_verify(m->media_path, &r)) {
      // A handoff sets exit_request to 2, which also keeps launcher_model_launch_due from
      // reporting a launch. The rest of the result is still copied below, so the views can show
      // the disc.
      if (r.regional_handoff) {
        m->regional_handover = 1;
        m->exit_request = 2;
      }
      lm_copy(m->disc_serial, r.serial);
      lm_copy(m->disc_region, r.region);
      m->disc_is_psx = r.is_psx_disc ? 1 : 0;
      m->disc_verdict = r.verdict;
      m->disc_netplay_tracks = r.netplay_tracks;
      m->disc_netplay_ok = r.netplay_disc_ok;
      lm_copy(m->disc_netplay_fingerprint, r.netplay_fingerprint);
      lm_copy(m->disc_detail, r.detail);
      m->disc_content_check = r.regional_handoff;
      m->disc_serial_judgement = r.serial_judgement;
      lm_copy(m->disc_expected_serials, r.expected_serials);
      return;
    }
    // A check that ran and gave no result leaves the verdict at "none": a
    // failed check must not read as an accepted disc.
    return;
  }
  if (m->profile && m->profile->disc_check && m->profile->disc_check(m)) return;
  // Reached with media only when no host check is set and the profile did not settle it. The image
  // is not read here: it gets a fixed serial, the model's region or NTSC-U, and verdict 1.
  if (m->media_selected) {
    lm_copy(m->disc_serial, "SCUS-99997");
    lm_copy(m->disc_region, (m->region && *m->region) ? m->region : "NTSC-U");
    m->disc_is_psx = 1;
    m->disc_verdict = 1;
  }
}

// Central entry for a media change: disc selection, slot edits and sibling filling all end here.
// It replaces the path, clears what was derived from the old one, then rebuilds file name, size,
// slot, verdict and BIOS status in that order. A null or empty path clears the media and goes
// through the same steps.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  // With the selection locked, only the current path passes, which repeats the checks on it. A
  // null path is turned away too, so a locked disc cannot be cleared.
  if (m->disc_selection_locked && !(path && std::strcmp(path, m->media_path) == 0)) return;
  m->job_error[0] = '\0';
  // Must be taken before the path is overwritten below, because it compares the new path with the
  // old one. It is used after the disc check.
  const bool reselect_refused =
      m->setup_disc_refused && m->media_selected && path && std::strcmp(path, m->media_path) == 0;
  // Forgetting the revealed text lets launcher_model_disc_note_reveal fire again even when the new
  // disc yields the same note.
  m->disc_note_reveal_text[0] = '\0';
  m->disc_note_reveal_state = 0;
  if (path && *path) {
    m->media_selected = 1;
    lm_copy(m->media_path, path);
  } else {
    m->media_selected = 0;
    m->media_path[0] = '\0';
  }
  m->media_sha1_hex[0] = m->media_sha256_hex[0] = m->media_crc32_hex[0] = m->media_match_name[0] = '\0';
  m->media_message[0] = '\0';
  std::memset(m->media_report_flags, 0, sizeof m->media_report_flags);
  m->media_match = 0;
  if (m->media_selected) {
    const char* base = m->media_path;
    // Both separators count, so "C:\games/set\a.cue" gives "a.cue". A path without a separator is
    // used whole.
    for (const char* p = m->media_path; *p; ++p)
      if (*p == '/' || *p == '\\') base = p + 1;
    lm_copy(m->media_file_name, base);
  } else {
    lm_copy(m->media_file_name, "(none)");
  }
  m->media_size_text[0] = '\0';
  if (m->media_selected) {
    struct stat st;
    // 1048576 bytes make one MB and 131072 bytes one Mbit, so a file of 4194304 bytes reads "4.00
    // MB (32 Mbit)". An empty file fails the size test and is handled like one that does not open.
    // Only cartridge profiles are identified here; discs wait for run_verify.
    if (lm_file_readable(m->media_path) && ::stat(m->media_path, &st) == 0 && st.st_size > 0) {
      std::snprintf(m->media_size_text, sizeof m->media_size_text, "%.2f MB (%ld Mbit)",
                    static_cast<double>(st.st_size) / 1048576.0, static_cast<long>(st.st_size / 131072));
      if (m->profile && !m->profile->media_is_disc) lm_identify_cartridge(m);
    } else if (m->profile && !m->profile->media_is_disc) {
      // Match 6 is what launcher_model_rom_headline shows as unreadable.
      m->media_match = 6;
      lm_copy(m->media_message, lm_file_readable(m->media_path)
                                    ? "This file is empty."
                                    : "This file could not be opened. It may have been moved or deleted.");
    }
  }
  // "--" is more than display text: launcher_model_can_launch, launcher_model_bios_blocks_play and
  // launcher_model_setup_bios_regen_blocker compare against it to detect media without a usable
  // size. Changing it means changing all of them.
  if (!m->media_size_text[0]) lm_copy(m->media_size_text, "--");
  // 7: which disc of the set the image is.
  if (m->disc_count > 0) {
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    if (m->media_path[0]) {
      char media_key[512], slot_key[512];
      int chosen = -1;
      // The first slot whose path key equals that of the media wins, so two slots with the same
      // file resolve to the lower index.
      if (lm_path_key(m->media_path, media_key))
        for (int i = 0; i < m->disc_count && chosen < 0; ++i)
          if (lm_path_key(lm_slot_path(m, i), slot_key) && std::strcmp(slot_key, media_key) == 0) chosen = i;
      // Without a path match, the file stem may decide, but only if exactly one slot shares it.
      // Two slots with the same stem are ambiguous and leave the choice open.
      if (chosen < 0) {
        char media_stem[128], slot_stem[128];
        lm_path_stem(m->media_path, media_stem);
        int matches = 0, last = -1;
        for (int i = 0; i < m->disc_count; ++i) {
          lm_path_stem(lm_slot_path(m, i), slot_stem);
          if (media_stem[0] && std::strcmp(media_stem, slot_stem) == 0) {
            ++matches;
            last = i;
          }
        }
        if (matches == 1) chosen = last;
      }
      // A match only moves the selection and leaves the slot paths alone. Without one, the image
      // is taken as a new file for the currently selected slot and overwrites that slot's path.
      if (chosen >= 0)
        m->disc_selected = chosen;
      else
        lm_copy(m->disc_paths[m->disc_selected], m->media_path);
    }
    m->settings.disc_number = lm_slot_number(m, m->disc_selected);
  } else {
    m->disc_selected = -1;
  }
  // 8-9: the disc check, and whether setup refused the reselected disc.
  if (m->profile && m->profile->media_is_disc) run_verify(m);
  // The refusal survives only when the same refused path is chosen again and the fresh check still
  // gives verdict 3. Another disc, or a changed verdict, clears it.
  m->setup_disc_refused = (reselect_refused && m->disc_verdict == 3) ? 1 : 0;
  lm_refresh_msu1_patch(m);
  // 11: that check depends on the media.
  if (m->bios_choice_offered && m->bios_verify_ex) launcher_model_refresh_bios_status(m);
}

void launcher_model_select_disc(LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
  // The index is set before the reload because launcher_model_set_rom works from it: if the slot
  // has no path, the media is cleared and this index stays selected.
  m->disc_selected = i;
  // A start entry of kind 1 that names another disc is dropped. With an entry for disc 1 selected,
  // moving to the slot numbered 2 sets start_selected to -1; an entry whose disc is 0 stays. The
  // comparison uses slot numbers, not indexes.
  if (m->start_from_offered && m->start_selected >= 0 && m->start_selected < m->start_count) {
    const LauncherStartEntry& e = m->start_entries[m->start_selected];
    if (e.kind == 1 && e.disc > 0 && e.disc != lm_slot_number(m, i)) m->start_selected = -1;
  }
  launcher_model_set_rom(m, lm_slot_path(m, i));
}

void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (!m || i < 0 || i >= m->disc_count) return;
  lm_copy(m->disc_paths[i], path);
  // Only the selected slot is the active media, so an edit to another slot is stored without
  // touching the verdict or the BIOS status.
  if (i == m->disc_selected) launcher_model_set_rom(m, lm_slot_path(m, i));
}

// Finds the other discs of a set from one that is present. The first readable slot is the anchor;
// its number is replaced in its path by the number of each missing slot, and the result counts
// only if that file can be read. From "Game (Disc 1).cue" slot number 2 gets "Game (Disc 2).cue".
// Returns how many slots were filled, and 0 when no slot is readable.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2) return 0;
  int anchor = -1;
  for (int i = 0; i < m->disc_count && anchor < 0; ++i)
    if (lm_file_readable(lm_slot_path(m, i))) anchor = i;
  if (anchor < 0) return 0;
  // Held as a copy because the loop below rewrites slot paths through
  // launcher_model_set_disc_path.
  const std::string anchor_path = lm_slot_path(m, anchor);
  const int anchor_number = lm_slot_number(m, anchor);
  const std::string number_text = std::to_string(anchor_number);
  static const char* const kWords[] = {"disc", "cd"};
  int filled = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    const int target = lm_slot_number(m, i);
    // Slots that already have a readable file are left as they are, so a user's own choice is not
    // overwritten.
    if (i == anchor || target == anchor_number || lm_file_readable(lm_slot_path(m, i))) continue;
    bool done = false;
    for (const char* word : kWords) {
      // For anchor number 1 the patterns are tried as "disc 1", "disc1", "cd 1" and "cd1". The
      // first one that leads to a readable file sets done, which skips the rest for this slot.
      for (const char* sep : {" ", ""}) {
        if (done) break;
        const std::string pattern = std::string(word) + sep + number_text;
        std::string candidate;
        int replaced = 0;
        // Replaces every occurrence, not just the first, so a numbered folder follows the file:
        // "Disc 1/Game (Disc 1).bin" becomes "Disc 2/Game (Disc 2).bin". Letter case is ignored
        // when matching.
        for (size_t p = 0; p < anchor_path.size();) {
          bool hit = p + pattern.size() <= anchor_path.size();
          for (size_t k = 0; hit && k < pattern.size(); ++k)
            hit = std::tolower(static_cast<unsigned char>(anchor_path[p + k])) ==
                  std::tolower(static_cast<unsigned char>(pattern[k]));
          // A digit right after the match means a longer number: "disc 1" must not match inside
          // "Disc 10", which would otherwise turn into "Disc 20".
          if (hit && p + pattern.size() < anchor_path.size() &&
              std::isdigit(static_cast<unsigned char>(anchor_path[p + pattern.size()])))
            hit = false;
          if (hit) {
            // The word and separator are copied from the path itself, so its spelling is kept. For
            // "disc 1" keep is 6 - 1 = 5, which copies "Disc " and then appends the new number.
            const size_t keep = pattern.size() - number_text.size();
            candidate.append(anchor_path, p, keep);
            candidate += std::to_string(target);
            p += pattern.size();
            ++replaced;
          } else {
            candidate += anchor_path[p++];
          }
        }
        // Without a replacement the candidate would be the anchor's own path, which is readable
        // and would be assigned to the wrong disc. The limit of 511 characters leaves room for the
        // terminator in a 512-byte path buffer.
        if (replaced && candidate.size() <= 511 && lm_file_readable(candidate.c_str())) {
          launcher_model_set_disc_path(m, i, candidate.c_str());
          ++filled;
          done = true;
        }
      }
    }
  }
  return filled;
}

void launcher_model_select_start(LauncherModel* m, int i) {
  if (!m) return;
  if (m->start_from_offered && i >= 0 && i < m->start_count && i < kLauncherMaxStartEntries &&
      (m->start_entries[i].kind == 1 || m->start_entries[i].kind == 2)) {
    const LauncherStartEntry& e = m->start_entries[i];
    // An entry tied to a disc brings that disc in first, with the full reload and check of
    // launcher_model_set_rom. If this drops the old start selection, the line after the loop sets
    // the new one.
    if (e.kind == 1 && e.disc > 0)
      for (int d = 0; d < m->disc_count; ++d)
        if (lm_slot_number(m, d) == e.disc) launcher_model_select_disc(m, d);
    m->start_selected = i;
    // Choosing an entry switches replay recording off; clearing the choice later does not switch
    // it back on.
    m->settings.record_replay = 0;
    return;
  }
  // An index out of range, such as -1, or an entry of another kind clears the selection.
  m->start_selected = -1;
}

int launcher_model_disc_refused_by_setup(const LauncherModel* m) {
  return (m && m->media_selected && m->setup_disc_refused && m->disc_verdict == 3) ? 1 : 0;
}

// ---- Disc accessors, notes, views and start-from entries -------------------------------------------

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
  // -1 means there is no disc set; otherwise the result is always a valid slot index.
  if (!m || m->disc_count <= 0) return -1;
  return lm_clamp(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return 0;
  return lm_slot_number(m, i);
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return "";
  if (m->disc_roster && m->disc_roster[i].label && m->disc_roster[i].label[0]) return m->disc_roster[i].label;
  // Each slot has its own text buffer, so labels of different slots can be held at the same time.
  // Writing it is why the model is not const here.
  std::snprintf(m->disc_label_text[i], sizeof m->disc_label_text[i], "Disc %d", lm_slot_number(m, i));
  return m->disc_label_text[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) { return lm_slot_path(m, i); }

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count || !m->disc_roster || !m->disc_roster[i].path) return "";
  // The name comes from the roster, not from the path the user chose. The returned pointer leads
  // into the roster's string, so it lasts only as long as that does.
  const char* base = m->disc_roster[i].path;
  for (const char* p = m->disc_roster[i].path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

int launcher_model_disc_ready(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return 0;
  return lm_file_readable(lm_slot_path(m, i)) ? 1 : 0;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->media_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  // A patched ROM, when one is set, takes the place of the selected file.
  return m->settings.patched_rom_path[0] ? m->settings.patched_rom_path : m->media_path;
}

int launcher_model_rom_verified(const LauncherModel* m) { return (m && m->media_selected && m->media_match == 1) ? 1 : 0; }

int launcher_model_disc_serial_ok(const LauncherModel* m) {
  // Judgement 2 is a serial that does not fit. Any other judgement passes here as long as a serial
  // was found.
  return (m && m->disc_serial[0] && m->disc_serial_judgement != 2) ? 1 : 0;
}

int launcher_model_disc_serial_refused(const LauncherModel* m) {
  return (m && m->media_selected && m->disc_verdict == 3 && m->disc_serial_judgement == 2) ? 1 : 0;
}

// Gives the most important note for the disc: first a serial that does not fit, then the reason of
// a refusal, then a netplay remark. The first two set serial_note to 1. The buffer is emptied
// early, so a model without media yields an empty note.
const char* launcher_model_disc_note(const LauncherModel* m, char* buffer, size_t size, int* serial_note) {
  if (serial_note) *serial_note = 0;
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!m || !m->media_selected) return buffer;
  if (m->disc_serial_judgement == 2 && (m->disc_serial[0] || m->disc_expected_serials[0])) {
    if (!m->disc_serial[0])
      std::snprintf(buffer, size, "No serial was found on this disc. This build needs %s.", m->disc_expected_serials);
    else if (m->disc_expected_serials[0])
      std::snprintf(buffer, size, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_expected_serials);
    else
      std::snprintf(buffer, size, "This disc is %s. This build is made for another disc.", m->disc_serial);
    if (serial_note) *serial_note = 1;
    return buffer;
  }
  // A refused disc says why (the host's reason: no PlayStation volume, a
  // file that does not open, content the game does not accept).
  if (m->disc_verdict == 3 && m->disc_detail[0]) {
    std::snprintf(buffer, size, "%s", m->disc_detail);
    if (serial_note) *serial_note = 1;
    return buffer;
  }
  // serial_note stays 0 for this remark, so launcher_model_disc_note_reveal does not bring it into
  // view.
  if (m->netplay_offered && m->disc_detail[0] && m->disc_netplay_ok == 0) std::snprintf(buffer, size, "%s", m->disc_detail);
  return buffer;
}

const char* launcher_model_disc_identity_note(const LauncherModel* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!m || !m->media_selected) return buffer;
  // An accepted disc without a serial or a region shows crosses beside them:
  // say why that does not stand in its way.
  if ((m->disc_verdict == 1 || m->disc_verdict == 2) && m->disc_serial_judgement != 2) {
    if (!m->disc_serial[0] && !m->disc_region[0])
      std::snprintf(buffer, size, "%s",
                    "This disc names no serial or region. This game asks for neither, so their crosses do not stand in "
                    "its way.");
    else if (!m->disc_serial[0])
      std::snprintf(buffer, size, "%s",
                    "This disc names no serial. This game does not ask for one, so its cross does not stand in its way.");
    else if (!m->disc_region[0])
      std::snprintf(buffer, size, "%s",
                    "This disc names no region. This game does not ask for one, so its cross does not stand in its way.");
  }
  return buffer;
}

// Returns 1 for two calls after a new serial note appears, then 0. The first call stores the text
// and sets the state to 1, the second counts it down to 0, and the third finds the same text with
// nothing left. A changed text starts over.
int launcher_model_disc_note_reveal(LauncherModel* m) {
  if (!m) return 0;
  char note[256];
  int serial_note = 0;
  launcher_model_disc_note(m, note, sizeof note, &serial_note);
  if (m->media_selected && serial_note) {
    if (std::strcmp(note, m->disc_note_reveal_text) != 0) {
      lm_copy(m->disc_note_reveal_text, note);
      m->disc_note_reveal_state = 1;
      return 1;
    }
    if (m->disc_note_reveal_state > 0) {
      --m->disc_note_reveal_state;
      return 1;
    }
    return 0;
  }
  // With no such note the memory is cleared, so the same text counts as new when it returns.
  m->disc_note_reveal_text[0] = '\0';
  m->disc_note_reveal_state = 0;
  return 0;
}

// Gives the signed distance to scroll. With an item at 90 to 130, a view of 0 to 100 and a margin
// of 10, the bottom edge is 140 and the result is 40. A negative result scrolls up, and 0 means
// stay.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin) {
  const float top = item_top - margin;
  const float bottom = item_bottom + margin;
  if (bottom > view_bottom) {
    // Scrolling down stops when the item's top reaches the view's top. For an item at 20 to 200 in
    // the same view, the overhang is 110 but room is 10, so the result is 10 and the start of a
    // tall item stays visible.
    const float room = top - view_top;
    if (room <= 0) return 0;
    const float change = bottom - view_bottom;
    return change < room ? change : room;
  }
  if (top < view_top) return top - view_top;
  return 0;
}

void launcher_model_set_view(LauncherModel* m, int v) {
  if (!m || v > 9) return;
  // Entering any of these views starts the netplay context once; moving between them does not call
  // the host again. Only view 0 ends it, so a visit to another view, such as 2, keeps it alive.
  const bool netplay_view = v == 3 || v == 7 || v == 8 || v == 9;
  if (netplay_view && m->netplay_offered) {
    if (!m->netplay_entered) {
      // The flag changes before the callback, so a callback that sets a view again does not
      // announce the same change twice.
      m->netplay_entered = 1;
      if (m->on_netplay_context) m->on_netplay_context(1);
    }
  } else if (v == 0 && m->netplay_entered) {
    m->netplay_entered = 0;
    if (m->on_netplay_context) m->on_netplay_context(0);
  }
  if (m->view == 3 && v != 3) m->netplay_connect_listed = 0;
  m->view = v;
}

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  // The view is written directly, so the netplay handling of launcher_model_set_view does not run
  // for this change.
  m->view = 2;
  m->config_player = lm_clamp(player, 0, 7);
}

const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_dir : ""; }

int launcher_model_start_from_available(const LauncherModel* m) { return m ? m->start_from_offered : 0; }

void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const uint8_t* context) {
  if (!m) return;
  // A null list or a negative count becomes an empty list, and a list that is too long is cut to
  // the model's array.
  if (count < 0 || !entries) count = 0;
  if (count > kLauncherMaxStartEntries) count = kLauncherMaxStartEntries;
  for (int i = 0; i < count; ++i) m->start_entries[i] = entries[i];
  m->start_count = count;
  // The old index referred to the old list, so it cannot be kept.
  m->start_selected = -1;
  // A given context must hold at least as many bytes as start_context, since that many are read.
  if (context)
    std::memcpy(m->start_context, context, sizeof m->start_context);
  else
    std::memset(m->start_context, 0, sizeof m->start_context);
}

int launcher_model_start_count(const LauncherModel* m) { return (m && m->start_from_offered) ? m->start_count : 0; }

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int i) {
  if (!m || !m->start_from_offered || i < 0 || i >= m->start_count || i > 47) return nullptr;
  // Points into the model's own array, so launcher_model_set_start_entries changes what the
  // pointer shows.
  return &m->start_entries[i];
}

int launcher_model_start_selected(const LauncherModel* m) {
  if (!m || !m->start_from_offered || m->start_selected < 0 || m->start_selected >= m->start_count) return -1;
  return m->start_selected;
}

// Turns the selected entry into what the game is started with: 1 with a slot, 2 with a file, 0 for
// neither. Both outputs are preset to -1 and null, so the caller can read them whatever the
// result.
int launcher_model_start_handover(const LauncherModel* m, int* slot, const char** file) {
  if (slot) *slot = -1;
  if (file) *file = nullptr;
  const int i = launcher_model_start_selected(m);
  if (i < 0) return 0;
  const LauncherStartEntry& e = m->start_entries[i];
  // An entry of kind 1 with a negative slot falls through and may still be started by its file.
  if (e.kind == 1 && e.slot >= 0) {
    if (slot) *slot = e.slot;
    return 1;
  }
  if (e.path[0]) {
    if (file) *file = e.path;
    return 2;
  }
  return 0;
}

int launcher_model_rom_has_fingerprint(const LauncherModel* m) {
  if (!m) return 0;
  return (m->rom_requirement_crc32 || m->rom_requirement_sha256 || m->rom_requirement_sha1 || m->rom_fingerprint_count > 0)
             ? 1
             : 0;
}

const char* launcher_model_rom_headline(const LauncherModel* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!m) return buffer;
  const char* noun = (m->media_noun && *m->media_noun) ? m->media_noun : "ROM";
  switch (m->media_match) {
    case 1: std::snprintf(buffer, size, "%s verified", noun); break;
    case 2: std::snprintf(buffer, size, "%s not verified", noun); break;
    case 3: std::snprintf(buffer, size, "Wrong %s", noun); break;
    case 4: std::snprintf(buffer, size, "%s not recognized", noun); break;
    case 5: std::snprintf(buffer, size, "Archive, not a %s", noun); break;
    case 6: std::snprintf(buffer, size, "%s unreadable", noun); break;
    default:
      // Covers match 0 and unknown values. Selected media without a result reads as not
      // recognized, while no media reads as not loaded.
      if (m->media_selected)
        std::snprintf(buffer, size, "%s not recognized", noun);
      else
        std::snprintf(buffer, size, "No %s loaded", noun);
  }
  return buffer;
}

int launcher_model_rom_report(const LauncherModel* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!m) return 0;
  char headline[128];
  launcher_model_rom_headline(m, headline, sizeof headline);
  // lm_appendf adds to what the buffer already holds, which is why it was emptied first. The
  // return value is the length of the text actually in the buffer.
  lm_appendf(buffer, size, "%s: %s\n", m->title ? m->title : "", headline);
  lm_appendf(buffer, size, "File: %s\n", m->media_path[0] ? m->media_path : "(none)");
  if (m->media_sha256_hex[0]) {
    lm_appendf(buffer, size, "SHA-256: %s\n", m->media_sha256_hex);
    lm_appendf(buffer, size, "SHA-1: %s\n", m->media_sha1_hex);
    lm_appendf(buffer, size, "CRC32: %s\n", m->media_crc32_hex);
  }
  if (m->media_match_name[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->media_match_name);
  if (m->rom_requirement_name) lm_appendf(buffer, size, "Required: %s\n", m->rom_requirement_name);
  if (m->media_message[0]) lm_appendf(buffer, size, "%s\n", m->media_message);
  return static_cast<int>(std::strlen(buffer));
}

// ---- BIOS selection and confirmation -------------------------------------------------------------

namespace {

// Separates two kinds of failure. called is false when no verifier is installed; a zero return
// with called true means the verifier ran and gave no answer. The result is zeroed first, so its
// fields are defined in both cases. The extended verifier is preferred over the plain one.
int bios_call(const LauncherModel* m, const char* path, ZelvarLauncherCBiosVerify* r, bool* called) {
  std::memset(r, 0, sizeof *r);
  *called = true;
  if (m->bios_verify_ex)
    return m->bios_verify_ex(m->bios_verify_ex_user, path, m->media_selected ? m->media_path : "", r);
  if (m->bios_verify) return m->bios_verify(path, r);
  *called = false;
  return 0;
}

}  // namespace

// Rebuilds the whole BIOS status in up to two questions. The empty path asks what is possible
// without a file, which settles fallback_bios_offered; the second asks about the chosen file. With
// no file chosen, the first answer is final.
void lm_bios_check(LauncherModel* m) {
  m->bios_status_text[0] = '\0';
  m->bios_openbios = m->bios_rejected = m->bios_ok = m->bios_unexpected = m->bios_needs_regen = 0;
  // Stays 1 when there is no verifier or the first question fails; only a real answer can withdraw
  // the fallback.
  m->fallback_bios_offered = 1;
  if (!m->bios_choice_offered) {
    // With no choice to make, the BIOS must not hold anything up.
    m->bios_ok = 1;
    return;
  }
  ZelvarLauncherCBiosVerify r;
  bool called = false;
  const bool empty = !m->settings.bios_path[0];
  const int first = bios_call(m, "", &r, &called);
  if (!called) {
    if (empty) {
      m->bios_ok = 1;
      lm_copy(m->bios_status_text, "Using Open BIOS.");
      return;
    }
  } else if (first) {
    m->fallback_bios_offered = (r.ok || r.uses_openbios) ? 1 : 0;
    if (empty) {
      m->bios_openbios = r.uses_openbios ? 1 : 0;
      m->bios_ok = (r.ok || r.uses_openbios) ? 1 : 0;
      m->bios_unexpected = r.crc_differs ? 1 : 0;
      m->bios_needs_regen = 0;
      lm_copy(m->bios_status_text, r.message);
      if (!r.message[0] && (r.ok || r.uses_openbios) && !m->bios_file_label)
        lm_copy(m->bios_status_text, "Using Open BIOS.");
      return;
    }
  } else if (empty) {
    // bios_ok stays 0 here, which keeps setup and launch closed. When a file is chosen, a failed
    // first question is passed over and the file is still checked.
    lm_copy(m->bios_status_text, "BIOS verification failed.");
    return;
  }
  // 4: the chosen file.
  const int second = bios_call(m, m->settings.bios_path, &r, &called);
  if (!called) {
    // Without a verifier, being readable is the only test for the file.
    if (lm_file_readable(m->settings.bios_path))
      m->bios_ok = 1;
    else
      lm_copy(m->bios_status_text, "BIOS file not found.");
    return;
  }
  if (!second) {
    lm_copy(m->bios_status_text, "BIOS verification failed.");
    return;
  }
  m->bios_openbios = r.uses_openbios ? 1 : 0;
  m->bios_ok = (r.ok || r.uses_openbios) ? 1 : 0;
  m->bios_unexpected = r.crc_differs ? 1 : 0;
  // Separate from bios_ok: this flag says the file must first be prepared, and it drives
  // launcher_model_bios_blocks_play and launcher_model_setup_needs_bios_regen.
  m->bios_needs_regen = r.preparable ? 1 : 0;
  lm_copy(m->bios_status_text, r.message);
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (m) lm_bios_check(m);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  if (path && *path) {
    char real[512];
    lm_real_path(path, real, sizeof real);
    lm_copy(m->settings.bios_path, real);
  } else {
    m->settings.bios_path[0] = '\0';
  }
  // A path set directly is final. Dropping the pending switch also drops the path a revert would
  // return to.
  m->bios_pending_path[0] = '\0';
  m->bios_regen_pending = 0;
  m->bios_previous_path[0] = '\0';
  lm_bios_check(m);
  lm_persist_setup_sidecars(m);
}

void lm_revert_bios_switch(LauncherModel* m) {
  // The previous path must be copied back before it is cleared below. An empty previous path is
  // valid and returns to having no BIOS file.
  lm_copy(m->settings.bios_path, m->bios_previous_path);
  m->bios_pending_path[0] = '\0';
  m->bios_regen_pending = 0;
  m->bios_previous_path[0] = '\0';
  lm_bios_check(m);
  lm_persist_setup_sidecars(m);
}

// Decides how a wanted BIOS takes effect: at once, refused, or as a switch that still needs
// preparing. A request for the path already in use changes nothing.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char candidate[512] = {};
  if (path && *path) lm_real_path(path, candidate, sizeof candidate);
  if ((!candidate[0] && !m->settings.bios_path[0]) || std::strcmp(candidate, m->settings.bios_path) == 0) return;
  ZelvarLauncherCBiosVerify r;
  bool called = false;
  const int answered = bios_call(m, candidate, &r, &called);
  if (!called) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  if (!answered) {
    // A failed check does not refuse a named file. Marking it preparable sends it down the route
    // for files that need preparing.
    std::memset(&r, 0, sizeof r);
    lm_copy(r.message, "BIOS verification failed.");
    r.preparable = candidate[0] ? 1 : 0;
  }
  // Clearing the path is accepted whatever the verifier says, and so is a file that is ready as it
  // stands.
  if (!candidate[0] || (r.ok && !r.preparable)) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  if (!r.ok && !r.preparable) {
    // The current BIOS path stays in force; only the text and the flag tell of the refusal, until
    // the next lm_bios_check clears them.
    lm_copy(m->bios_status_text, r.message[0] ? r.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  static const char kNeedsBuild[] =
      "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use Open BIOS).";
  lm_copy(m->bios_pending_path, candidate);
  lm_copy(m->bios_status_text, r.message[0] ? r.message : kNeedsBuild);
  // Outside setup nothing is switched yet. The path waits in bios_pending_path until
  // launcher_model_bios_confirm_accept or launcher_model_bios_confirm_cancel.
  if (!m->setup_open) {
    m->bios_confirm_open = 1;
    return;
  }
  // Only the first switch saves the old path. Going from A to B and then to C keeps A as the
  // previous path, so a revert returns to A and not to the unprepared B.
  if (!m->bios_regen_pending) lm_copy(m->bios_previous_path, m->settings.bios_path);
  lm_copy(m->settings.bios_path, candidate);
  m->bios_regen_pending = 1;
  lm_bios_check(m);
  // lm_bios_check has just rewritten the status text, so an empty one is filled again.
  if (!m->bios_status_text[0]) lm_copy(m->bios_status_text, r.message[0] ? r.message : kNeedsBuild);
}

namespace {

// What follows a BIOS change: a BIOS job, the toolchain step, or the build
// of the disc with the new BIOS.
void continue_setup_after_bios(LauncherModel* m) {
  m->bios_play_prompt_open = 0;
  if (!m->setup_available) {
    // A pending switch that cannot be carried through is undone, so the settings do not keep a
    // BIOS that was never prepared.
    if (m->bios_regen_pending) lm_revert_bios_switch(m);
    return;
  }
  m->setup_open = 0;
  m->bios_confirm_open = 0;
  // A host that can prepare the BIOS by itself needs neither toolchain nor disc, so this comes
  // before both tests.
  if (m->bios_prepare && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->build_available) {
    // Once the toolchain has been seen, the flag stays set and a later negative answer does not
    // stop the build. If it was never seen, a request from setup goes back to step 0 with the
    // switch still pending; elsewhere the switch is reverted.
    if (m->toolchain_ready && m->toolchain_ready()) {
      m->toolchain_present_flag = 1;
    } else if (!m->toolchain_present_flag) {
      if (m->bios_regen_from_setup || m->setup_forced) {
        m->setup_open = 1;
        m->toolchain_step = 0;
        m->bios_regen_from_setup = 0;
      } else if (m->bios_regen_pending) {
        lm_revert_bios_switch(m);
      }
      return;
    }
  }
  if (m->media_path[0] && (m->generate || m->prepare_disc)) {
    // The settings are saved before the job starts, so the new BIOS path is already stored while
    // it runs.
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->media_path);
    return;
  }
  // Without a disc or a way to generate, the switch is undone and setup opens at step 1.
  if (m->bios_regen_pending) lm_revert_bios_switch(m);
  m->setup_open = 1;
  m->toolchain_step = 1;
}

}  // namespace

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_active) return;
  m->bios_confirm_open = 0;
  // The order matters: the path in use is saved before the pending one replaces it, or a later
  // revert would have nothing to return to.
  lm_copy(m->bios_previous_path, m->settings.bios_path);
  lm_copy(m->settings.bios_path, m->bios_pending_path);
  m->bios_regen_pending = 1;
  lm_bios_check(m);
  continue_setup_after_bios(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  if (m->bios_regen_from_setup) {
    m->bios_regen_from_setup = 0;
    m->setup_open = 1;
  }
  // The settings were not changed by the request, but its message replaced the status text. A new
  // check restores the status of the BIOS in use.
  lm_bios_check(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!m || !launcher_model_setup_needs_bios_regen(m) || launcher_model_setup_bios_regen_blocker(m)) return;
  // Noted before continue_setup_after_bios closes setup, since a missing toolchain must lead back
  // there.
  if (m->setup_open) m->bios_regen_from_setup = 1;
  if (m->job_active) return;
  continue_setup_after_bios(m);
  // The mark holds for this one call only, so a later change from the play prompt is not taken for
  // one from setup.
  m->bios_regen_from_setup = 0;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  // The empty path asks for running without a BIOS file, which launcher_model_request_bios_path
  // accepts without a confirmation.
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_active) return;
  m->bios_play_prompt_open = 0;
  // This request does not come from setup, so unless setup is forced, a missing toolchain reverts
  // a pending switch instead of opening setup.
  m->bios_regen_from_setup = 0;
  continue_setup_after_bios(m);
}

int launcher_model_bios_applies(const LauncherModel* m) { return (m && m->bios_choice_offered && !m->bios_openbios) ? 1 : 0; }
int launcher_model_bundled_bios_offered(const LauncherModel* m) { return m ? m->fallback_bios_offered : 0; }
int launcher_model_bios_missing(const LauncherModel* m) {
  return (m && m->bios_choice_offered && !m->bios_openbios && !m->bios_ok) ? 1 : 0;
}
int launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
  // A file that only needs preparing does not block, since generating is what resolves it.
  return (m && m->bios_choice_offered && !m->fallback_bios_offered && !m->bios_ok && !m->bios_needs_regen) ? 1 : 0;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
  // Returns 0 when something else stands in the way, such as a running job, unusable media or a
  // refused disc, so the BIOS is not blamed for it.
  if (!m || !m->bios_choice_offered || m->job_active || !m->media_selected ||
      std::strcmp(m->media_size_text, "--") == 0)
    return 0;
  if (m->profile && m->profile->media_is_disc && (m->disc_verdict == 0 || m->disc_verdict == 3)) return 0;
  if (!m->settings.bios_path[0]) return 0;
  if (m->bios_needs_regen) return 1;
  // With a bios_file_label set, a BIOS that is not accepted is not reported here, yet
  // launcher_model_can_launch still refuses it.
  return (!m->bios_file_label && !m->bios_ok) ? 1 : 0;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return (m && m->setup_available && !m->setup_forced && (m->generate || m->prepare_disc)) ? 1 : 0;
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return (m && m->setup_available && m->bios_choice_offered && m->settings.bios_path[0] && m->bios_needs_regen) ? 1 : 0;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) { return (m && m->setup_available && m->bios_prepare) ? 1 : 0; }

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return (m && m->bios_prepare_title && *m->bios_prepare_title) ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return (m && m->bios_prepare_note && *m->bios_prepare_note)
             ? m->bios_prepare_note
             : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
               "machine, once; no disc or rebuild is needed. Or switch back to Open BIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return (m && m->bios_prepare_button && *m->bios_prepare_button) ? m->bios_prepare_button : "Prepare BIOS";
}

// Returns the first obstacle as text for the user. Null means either that nothing blocks or that
// no preparation is needed, which is why launcher_model_can_start_bios_regen asks both questions.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_active) return "Wait for the current job to finish";
  // Preparing the BIOS alone uses no disc, so the media tests below do not apply.
  if (m->bios_prepare) return nullptr;
  if (!m->generate && !m->prepare_disc) return "Generate is unavailable (project/SDK not found)";
  if (!m->media_selected || std::strcmp(m->media_size_text, "--") == 0) return "Select a disc image first";
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return "Locate every disc of the set first";
  if (m->profile && m->profile->media_is_disc && (m->disc_verdict == 0 || m->disc_verdict == 3))
    return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return (launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m)) ? 1 : 0;
}

// ---- Setup completion and launch gating -------------------------------------------------------------

namespace {

bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->media_is_disc; }

}  // namespace

int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_active) return 0;
  if (!m->media_selected || !m->media_path[0]) return 0;
  if (m->bios_choice_offered && !m->bios_ok) return 0;
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
  // A forced setup cannot be closed by choosing files alone; the generated result must exist.
  if (m->setup_forced && !m->setup_generated) return 0;
  if (!disc_profile(m)) return 1;
  // Verdict 2 is enough here and for launching, while mods and netplay ask for verdict 1.
  if (m->disc_verdict == 0 || m->disc_verdict == 3) return 0;
  // When netplay is offered, setup also insists on a disc that fits netplay.
  if (m->netplay_offered) return m->disc_netplay_ok ? 1 : 0;
  return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = 0;
  m->job_status[0] = '\0';
  m->job_error[0] = '\0';
}

int launcher_model_can_open_mods(const LauncherModel* m) {
  if (!m || m->regional_handover || m->job_active) return 0;
  if (!disc_profile(m)) return 1;
  return (m->media_selected && m->media_path[0] && m->disc_verdict == 1) ? 1 : 0;
}

int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !m->media_selected) return 0;
  if (std::strcmp(m->media_size_text, "--") == 0) return 0;
  // A patch that is switched on without a file would have nothing to apply.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (disc_profile(m)) {
    if (m->disc_verdict == 0 || m->disc_verdict == 3) return 0;
  } else {
    // A cartridge must match only if something demands it: a stated requirement or at least one
    // fingerprint marked as required. Otherwise an unrecognized ROM may be launched.
    bool required = m->rom_requirement_kind || m->rom_requirement_crc32 || m->rom_requirement_sha256 ||
                    m->rom_requirement_sha1;
    const auto* prints = static_cast<const LauncherRomFingerprint*>(m->rom_fingerprints);
    for (int i = 0; prints && i < m->rom_fingerprint_count && !required; ++i) required = prints[i].required != 0;
    if (required && m->media_match != 1) return 0;
  }
  if (m->bios_choice_offered && !m->bios_ok) return 0;
  return m->job_active ? 0 : 1;
}

void launcher_model_launch_request(LauncherModel* m) {
  // Launching runs through launch_state: 0 idle, 1 requested, 2 announced, 3 handed over. A
  // request counts only from 0, so a second press during a launch has no effect.
  if (m && m->launch_state == 0) m->launch_state = 1;
}

int launcher_model_launch_announced(const LauncherModel* m) { return (m && m->launch_state != 0) ? 1 : 0; }

int launcher_model_launch_due(LauncherModel* m) {
  if (!m) return 0;
  // The first call after a request only moves to 2 and returns 0; the next returns 1. In between,
  // launcher_model_launch_announced is already true, so the launch can be shown before it happens.
  if (m->launch_state == 1) {
    m->launch_state = 2;
    return 0;
  }
  // A waiting exit request holds the launch at 2. Moving to 3 makes sure that 1 is returned once
  // per request.
  if (m->launch_state == 2 && m->exit_request == 0) {
    m->launch_state = 3;
    return 1;
  }
  return 0;
}

void launcher_model_launch_finish(LauncherModel* m, int launched) {
  // A failed launch returns to 0 and allows another try; a successful one stays at 3 and ignores
  // further requests.
  if (m) m->launch_state = launched ? 3 : 0;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_offered) return 0;
  if (!disc_profile(m)) return 1;
  if (!m->media_selected) return 0;
  // Netplay also needs a fingerprint, so an accepted disc without one is turned away here though
  // it may be played alone.
  return (m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_netplay_fingerprint[0]) ? 1 : 0;
}
