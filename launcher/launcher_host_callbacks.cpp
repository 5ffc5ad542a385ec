// The launcher's host callbacks for PlayStation media: the disc check, the
// BIOS check and preparation, the raw-dump conversion and the memory-card
// summary. Each check leaves one line for the launcher status record.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/bounded_file.h"
#include "base/host_resolve.h"
#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/bios_validation.h"
#include "disc/disc_fingerprint.h"
#include "disc/disc_identity.h"
#include "disc/disc_launch.h"
#include "disc/disc_roster.h"
#include "disc/regional.h"
#include "input/memcard.h"
#include "launcher/launcher_glue.h"
#include "launcher/start_refusal.h"
#include "net/lobby/psx_lobby.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp so that
// the converter inherits the launcher's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The attribute makes the compiler check the arguments against the format, which is parameter 2,
// with the values starting at 3. It sits on a separate declaration because GCC does not accept it
// in that position on a definition.
void say(ZelvarLauncherCBiosVerify* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(ZelvarLauncherCBiosVerify* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Cuts the text to the field and always terminates it. Each call replaces the previous message,
  // which the BIOS check relies on when a later step has something more exact to say.
  std::vsnprintf(out->message, sizeof out->message, fmt, ap);
  va_end(ap);
}

// Takes the array by reference so that its size is deduced; a plain pointer would not compile.
// Longer text is cut and still terminated.
template <size_t N>
void copy_field(char (&out)[N], const std::string& text) {
  // Going through "%s" keeps a percent sign in disc text from being read as a format.
  std::snprintf(out, N, "%s", text.c_str());
}

// One blank entry disqualifies the whole list: a disc could belong to the entry without a serial,
// so failing to match the others would prove nothing.
bool has_disc_serial_list() {
  if (g_disc_serials.empty()) return false;
  for (const std::string& s : g_disc_serials)
    if (s.empty()) return false;
  return true;
}

// Runs python at `interpreter` with `args`; the exit status, -1 when it did
// not start.
int run_converter(const char* interpreter, const std::vector<std::string>& args) {
  // Holds bare pointers into `args`, which must stay unchanged until the spawn. No shell is
  // involved, so paths with spaces need no quoting. The const_casts only satisfy the C signature.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(interpreter));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Gives the child an empty standard input, so a script that reads it sees end of file instead of
  // waiting on the launcher's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, interpreter, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Blocks until the converter ends. A signal can interrupt the wait, and only that case is
  // retried.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child killed by a signal has no exit status and also yields -1, so callers cannot tell it
  // from one that did not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// ---- The disc check ------------------------------------------------------------------------

int ae_disc_verify(const char* path, ZelvarLauncherCDiscVerify* out) {
  if (!path || !*path || !out) return 0;
  g_lnch_current_disc = path;
  // Zeroing gives the untouched fields their meaning: serial_judgement 0 stays for a disc whose
  // serial was not judged at all.
  std::memset(out, 0, sizeof *out);
  // 2: a disc of another regional program.
  if (!g_lnch_game_started) {
    // A positive result accepts the disc for a handoff, a negative one refuses it, and 0 goes on
    // to the full check. The first two return before the disc is identified.
    const int picked = KestralonV4::regional::picked(path);
    if (picked > 0) {
      out->verdict = 1;
      out->regional_handoff = 1;
      return 1;
    }
    if (picked < 0) {
      out->verdict = 3;
      return 1;
    }
  }
  // 3-4: the serial expected of this disc, then what the disc is.
  const fs::path disc = path;
  // May come back empty, in which case step 6 turns to the title's serial list.
  const std::string expected = KestralonV4::disc_roster_expected_serial(
      g_disc_metadata_roster, g_disc_serials, g_program_discs, disc, g_lnch_expected_serial);
  const bool netplay = g_lnch_netplay_available;
  const KestralonV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
  const bool crc = g_lnch_has_crc != 0;
  // The expectation is passed only for a netplay title; the null pointer leaves it out for others.
  const KestralonV4::DiscIdentity id =
      KestralonV4::identify_disc(disc, expected, g_lnch_expected_crc, crc, crc, netplay ? &expect : nullptr);
  // 5: what the disc says of itself.
  copy_field(out->serial, !id.serial.empty() ? id.serial : expected);
  copy_field(out->region, id.region);
  out->is_psx_disc = id.iso9660_found ? 1 : 0;
  // 6: the serial judged against the expected one or the title's serial list.
  bool judged_list = false;
  bool serial_mismatch = false;
  if (expected.empty()) {
    // The list is consulted only for a disc outside the roster, and only when the roster is no
    // longer than the list. Three roster rows against two serials would leave a row without one,
    // so no judgement is made.
    const bool in_roster = KestralonV4::disc_roster_index(g_disc_metadata_roster, disc) >= 0;
    if (id.iso9660_found && !in_roster && g_disc_metadata_roster.size() <= g_disc_serials.size() &&
        has_disc_serial_list()) {
      judged_list = true;
      const std::string serial = serial_for_list_judgement(disc, id);
      const std::string key = KestralonV4::disc_roster_serial_key(serial);
      bool match = false;
      // Both sides are compared through their keys rather than as raw text. The empty-key guard
      // keeps a disc with no usable serial from matching.
      for (const std::string& s : g_disc_serials)
        if (!key.empty() && KestralonV4::disc_roster_serial_key(s) == key) match = true;
      out->serial_judgement = match ? 1 : 2;
      if (match && id.serial.empty()) copy_field(out->serial, serial);
      copy_field(out->expected_serials, disc_expected_serials_text(""));
      serial_mismatch = !match;
    }
  } else {
    if (!id.serial_matches) {
      // Overwrites the expected serial that step 5 may have shown, even with empty text, so the
      // launcher does not present it as read from the disc.
      copy_field(out->serial, id.serial);
      serial_mismatch = true;
    }
    // Without a PlayStation volume the judgement stays 0, though serial_mismatch may already be
    // set; the verdict refuses such a disc for the missing volume anyway.
    if (id.iso9660_found) {
      out->serial_judgement = id.serial_matches ? 1 : 2;
      copy_field(out->expected_serials, disc_expected_serials_text(expected));
    }
  }
  // 7: what a netplay match needs of the disc.
  if (netplay) {
    out->netplay_tracks = id.track_count;
    out->netplay_disc_ok = id.netplay_ok ? 1 : 0;
    copy_field(out->netplay_fingerprint, id.toc_fingerprint);
    copy_field(out->detail, id.netplay_detail);
    g_lnch_disc_fingerprint = id.toc_fingerprint;
    g_lnch_match_disc = path;
    // Stricter than the field in the record: a match also needs a fingerprint to compare, so an
    // empty one leaves this at 0.
    g_lnch_netplay_disc_ok = (id.netplay_ok && !id.toc_fingerprint.empty()) ? 1 : 0;
    psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
  } else {
    // The record reports no netplay objection for a title without netplay, while the global stays
    // 0 because no disc is ready for a match.
    out->netplay_disc_ok = 1;
    g_lnch_disc_fingerprint.clear();
    g_lnch_match_disc.clear();
    g_lnch_netplay_disc_ok = 0;
  }
  // 8: the verdict (1 accepted, 2 warned, 3 refused).
  if (!id.opened || !id.iso9660_found || (!expected.empty() && !id.serial_matches) || out->serial_judgement == 2)
    out->verdict = 3;
  else if ((id.crc_check && id.crc_valid && !id.crc_matches) || (netplay && !id.netplay_ok) || !id.error.empty())
    out->verdict = 2;
  else
    out->verdict = 1;
  // 9: a disc whose content the game requires exactly.
  std::string content_message;
  // Runs after the verdict and the netplay step so that it can overrule both: a disc already
  // accepted with verdict 1 becomes 3 here and loses its netplay approval.
  if (!KestralonV4::required_disc_content_matches(disc, KestralonV4::required_disc_sha256(), &content_message,
                                                  KestralonV4::required_disc_fps())) {
    out->verdict = 3;
    out->netplay_disc_ok = 0;
    g_lnch_netplay_disc_ok = 0;
    copy_field(out->detail, content_message);
  } else {
    // Drops any text left by a successful check, since step 10 would otherwise put it first in the
    // note.
    content_message.clear();
  }
  // A file that did not open, or holds no PlayStation volume, is refused for
  // what it is: the note says so in the words the start uses, and its track
  // count vouches for nothing.
  if (!id.opened || !id.iso9660_found) {
    // Written last on purpose: it replaces a netplay detail or content message that would mislead
    // about a file that is no readable disc.
    copy_field(out->detail, !id.opened ? id.error : disc_not_playstation_sentence(disc));
    if (netplay) {
      out->netplay_disc_ok = 0;
      g_lnch_netplay_disc_ok = 0;
    }
  }
  // 10: the start note.
  const char* word = out->verdict == 1 ? "ok" : out->verdict == 2 ? "warning" : "refused";
  const std::string expected_text =
      !expected.empty() ? expected : judged_list ? KestralonV4::disc_roster_serial_list(g_disc_serials) : "";
  // Takes the first text that is not empty, so the order of the list is the priority: required
  // content, failure to open, serial, other errors, then netplay.
  std::string detail;
  for (const std::string& d : {content_message, id.opened && id.iso9660_found ? std::string() : id.error,
                               serial_mismatch ? std::string("the disc does not carry the expected serial") : "",
                               id.error, id.netplay_detail})
    if (detail.empty()) detail = d;
  char note[320];
  // The separator appears only with a detail: two tracks and no detail end in "tracks=2",
  // otherwise "; " and the text follow. Overlong notes are cut to the buffer.
  std::snprintf(note, sizeof note, "verdict=%s serial=%s expected=%s tracks=%d%s%s", word, id.serial.c_str(),
                expected_text.c_str(), id.track_count, detail.empty() ? "" : "; ", detail.c_str());
  psx_start_note_launcher("disc", note);
  return 1;
}

// ---- The BIOS check ------------------------------------------------------------------------------

int ae_bios_verify(const char* path, ZelvarLauncherCBiosVerify* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  const char* label = psx_expected_bios_label();
  // Copies the message into the start note, so every path has to call say() before finishing.
  auto finish = [&]() {
    psx_start_note_launcher("bios", out->message);
    return 1;
  };
  // 2: the built-in fallback.
  if (!path || !*path) {
    out->preparable = 0;
    if (g_lnch_openbios_allowed && psx_bios_bundled()) {
      // The start boots the image beside the program: without it there is
      // no Open BIOS to play on, whatever the build links.
      if (!shipped_open_bios_image(g_lnch_argv0.c_str()).empty()) {
        out->ok = 1;
        say(out, "Using bundled Open BIOS.");
      } else {
        say(out, "The bundled Open BIOS (%s beside the program) is missing or damaged. Reinstall, or pick %s.",
            kShippedOpenBiosImage, label);
      }
    } else if (g_lnch_openbios_allowed && psx_bios_registry_seeded_count() == 0) {
      // With no back end registered yet an empty choice is accepted, because generating the build
      // will supply Open BIOS.
      out->ok = 1;
      say(out, "Open BIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ after "
          "rebuild.",
          label);
    } else {
      say(out, "PlayStation BIOS required (%s).", label);
    }
    return finish();
  }
  // 3: a build that cannot take a retail BIOS.
  const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
  const bool supported = psx_bios_module_supported(exe_dir.c_str()) != 0;
  const bool any_backend = psx_bios_registry_seeded_count() > 0;
  // All four conditions must hold. A build that can regenerate, supports modules, has no back end
  // yet or has a selectable one goes on to examine the file.
  if (!g_lnch_can_regen && !supported && any_backend && !psx_bios_has_selectable()) {
    say(out, "This build runs its bundled Open BIOS only; a retail BIOS cannot be selected. Clear the BIOS field to "
        "play.");
    return finish();
  }
  // 4: the file itself: a regular file of the BIOS size.
  fs::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
  // Falls back to the path as given, so that a name that could not be resolved is still tried and
  // reported by stat.
  if (file.empty()) file = path;
  struct stat st;
  // stat follows symbolic links, so a link to a BIOS works, while a folder or device gets the same
  // answer as a missing file.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    say(out, "BIOS file not found.");
    return finish();
  }
  // Tested before reading so that the message can name the actual size. The required 524288 bytes
  // are 512 KiB.
  if (st.st_size != static_cast<off_t>(524288)) {
    say(out, "BIOS must be exactly %lld bytes (got %lld). Use %s.", 524288LL, static_cast<long long>(st.st_size), label);
    return finish();
  }
  std::vector<uint8_t> bytes;
  std::string why;
  if (!psx::read_bounded_file(file, psx::kBiosImageFile, &bytes, &why)) {
    if (why.empty())
      say(out, "BIOS check failed.");
    else
      say(out, "BIOS check failed: %s", why.c_str());
    return finish();
  }
  // The file can change between stat and the read, so the size is tested again on the bytes that
  // were actually read.
  if (bytes.size() != 524288) {
    say(out, "Failed to read BIOS file.");
    return finish();
  }
  // 5: the image's CRC-32 against the expected BIOS.
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  if (crc == kPsxBiosCrcScph1001) {
    say(out, "%s (CRC OK).", label);
  } else {
    // A different CRC is noted but does not end the check: step 6 may still find a back end for
    // the image or a way to prepare one.
    out->crc_differs = 1;
    say(out, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", kPsxBiosCrcScph1001);
  }
  // 6: whether this build has a back end for it, or can prepare one.
  if (!any_backend || bios_backend_for_file(file)) {
    // Keeps the CRC message from step 5, even for an image whose CRC differs. When no back end is
    // registered, every readable file of the right size ends here as ok.
    out->ok = 1;
    return finish();
  }
  const char* known = psx_bios_module_known_id(crc, 524288);
  // Preparing a module needs both a build that supports it and an image with a known id. Failing
  // either, only a build that can regenerate its code still offers a way forward.
  if (!supported || !known) {
    if (g_lnch_can_regen) {
      out->preparable = 1;
      say(out, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use Open BIOS).");
    } else {
      say(out, "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or "
          "clear the field for Open BIOS.");
    }
    return finish();
  }
  // The image is recognised in its own right, so the difference from SCPH-1001 noted in step 5 no
  // longer counts against it.
  out->crc_differs = 0;
  // A module prepared earlier makes the BIOS ready at once. Otherwise ok stays 0 and preparable
  // points the launcher to ae_bios_prepare.
  if (psx_bios_module_is_cached(file.c_str(), exe_dir.c_str())) {
    out->ok = 1;
    say(out, "%s (CRC OK, ready).", known);
  } else {
    out->preparable = 1;
    say(out, "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.", known);
  }
  return finish();
}

// ---- The BIOS preparation ----------------------------------------------------------------------

void ae_bios_prepare_progress(void* context, const char* text, float fraction) {
  // Adapts one callback shape to the other: the builder passes text then fraction, the launcher
  // expects its user pointer, then fraction, then text. A null callback drops the report.
  const AeBiosPrepareProgress* p = static_cast<const AeBiosPrepareProgress*>(context);
  if (p && p->callback) p->callback(p->user, fraction, text);
}

// Resolves the path and program folder the same way as ae_bios_verify, so both name the same
// module. The message is cleared first and holds text only after a failure.
int ae_bios_prepare(const char* path, char* message, size_t message_size, ZelvarLauncherCProgressFn progress,
                    void* user) {
  if (message && message_size) message[0] = '\0';
  if (!path || !*path) {
    if (message && message_size) std::snprintf(message, message_size, "No BIOS selected.");
    return 0;
  }
  fs::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
  if (file.empty()) file = path;
  const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
  // Lives on this stack frame, and the builder holds its address until the progress hook is
  // removed.
  AeBiosPrepareProgress context{progress, user};
  psx_bios_module_set_progress(ae_bios_prepare_progress, &context);
  char err[256] = {};
  const PsxBiosBackend* backend = psx_bios_module_acquire(file.c_str(), exe_dir.c_str(), 1, err, sizeof err);
  // Removed before either return, since the context dies with this function and a later report
  // would reach freed stack memory.
  psx_bios_module_set_progress(nullptr, nullptr);
  if (!backend) {
    if (message && message_size) std::snprintf(message, message_size, "%s", err);
    return 0;
  }
  // Reported only after success, so a listener that sees 1.0 here knows the back end was acquired.
  if (progress) progress(user, 1.0f, "BIOS ready.");
  return 1;
}

// ---- The raw-dump conversion ---------------------------------------------------------------------

int ae_prepare_disc(const char* source, char* output, size_t output_size, char* message, size_t message_size) {
  // Without a source or an output buffer it returns 0 and leaves `message` untouched; every later
  // failure goes through fail(), which explains itself.
  if (!source || !*source || !output || output_size == 0) return 0;
  output[0] = '\0';
  if (message && message_size) message[0] = '\0';
  auto fail = [&](const char* text) {
    if (message && message_size) std::snprintf(message, message_size, "%s", text);
    return 0;
  };
  struct stat st;
  if (::stat(source, &st) != 0 || !S_ISREG(st.st_mode)) return fail("Source dump not found.");
  // Gives the folder that contains tools/, not the script itself, so both the script path and
  // qarn/ are built from it.
  const fs::path base = find_upward(exe_dir_from_argv(g_lnch_argv0.c_str()), "tools/prepare_disc.py");
  if (base.empty()) return fail("tools/prepare_disc.py not found near the executable.");
  const fs::path out_dir = base / "qarn";
  std::error_code ec;
  // The error_code form keeps a failure from throwing, and a folder that already exists is not an
  // error.
  fs::create_directories(out_dir, ec);
  const std::vector<std::string> args = {(base / "tools" / "prepare_disc.py").string(), source, "--out-dir",
                                         out_dir.string()};
  int status = run_converter("python3", args);
  // Some systems have only one of the two names. The second is also tried when the first ran and
  // failed, so the status reported below belongs to the last attempt.
  if (status != 0) status = run_converter("python", args);
  if (status != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
    return fail(text);
  }
  // The names are fixed here and must match what the script writes. The .cue is preferred because
  // it describes the track layout, which a bare .bin lacks.
  fs::path result = out_dir / "Velmoraq (USA).cue";
  if (!fs::is_regular_file(result, ec)) result = out_dir / "Velmoraq (USA).bin";
  if (!fs::is_regular_file(result, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
  std::snprintf(output, output_size, "%s", normalize_disc_path_for_launch(result).c_str());
  return 1;
}

// ---- The memory-card summary ---------------------------------------------------------------------

int ae_memcard_inspect(const char* path, ZelvarLauncherCMemcard* out) {
  // Leaves the record untouched on every path that returns 0, so a caller must not read it then.
  if (!path || !*path || !out) return 0;
  MemcardSummary summary{};
  // memcard_summary_path reports success as 0, the opposite of this callback. A card that does not
  // exist also counts as not read.
  if (memcard_summary_path(path, &summary) != 0 || !summary.exists) return 0;
  // A readable file that is no proper card still returns 1, with formatted at 0. Both the header
  // and the full 131072 bytes (128 KiB) are required.
  out->formatted = (summary.valid_header && summary.size == 131072) ? 1 : 0;
  out->blocks_used = static_cast<int32_t>(summary.used_entries);
  // The length comes from the destination, so the summary's array must be at least as large as the
  // record's.
  std::memcpy(out->block_used, summary.used, sizeof out->block_used);
  std::snprintf(out->refusal, sizeof out->refusal, "%s", summary.refusal);
  return 1;
}
