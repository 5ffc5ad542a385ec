// Attaching the setup host to the launcher, remembering the player's disc
// and BIOS in sidecar files, and the relaunch into the freshly built product.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/process_exit.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/launcher_window.h"

namespace {

// The game's dispatch source stands for the whole generated game code: while it is absent, setup
// is asked for whatever the BIOS state is.
std::string marker_path() { return path_join(g_codegen.project_root, cfg_game_dispatch(g_codegen.config)); }
std::string generated_bios_folder() { return path_join(g_codegen.project_root, "kestralon/generated"); }

bool bios_backends_present() { return generated_bios_backend_linkable(generated_bios_folder(), kCodegenBiosStem); }

std::string folder_of(const char* path) {
  char folder[1100];
  // An empty result means no folder could be derived. Callers test for it, because joining a file
  // name to it would no longer point beside the product.
  return (path && *path && dirname_copy(path, folder, sizeof folder)) ? folder : "";
}

// Every place a sidecar is kept, once each: the project root, the working
// folder, beside the product and in the build folder.
std::vector<std::string> sidecar_folders() {
  std::vector<std::string> folders;
  // Empty names are dropped, and two spellings of one folder count once. When the launcher runs
  // from the project root, "." is left out because the root is already listed.
  auto add = [&](const std::string& f) {
    if (f.empty()) return;
    for (const std::string& g : folders)
      if (g == f || host_paths_same_file(g, f)) return;
    folders.push_back(f);
  };
  if (g_codegen.project_root[0]) add(g_codegen.project_root);
  add(".");
  add(folder_of(g_codegen.product_exe));
  add(g_codegen.build_dir);
  return folders;
}

}  // namespace

// ---- Sidecars ------------------------------------------------------------------------------

void write_sidecar_in_folder(const std::string& folder, const char* name, const char* text) {
  if (folder.empty() || !name || !*name) return;
  const std::string file = path_join(folder, name);
  // Empty or null text removes the sidecar instead of leaving an empty one, which is how a cleared
  // BIOS choice reaches the disk. The result of the write is not passed on to callers.
  if (text && *text) {
    // Written whole or not at all: a sidecar is never left half-written.
    psx::atomic_write_file(file, std::string(text) + "\n", nullptr);
  } else {
    ::unlink(file.c_str());
  }
}

void write_sidecar_near_exe(const char* exe, const char* name, const char* text) {
  if (!exe || !*exe || !name || !*name) return;
  const std::string folder = folder_of(exe);
  if (!folder.empty()) write_sidecar_in_folder(folder, name, text);
}

bool codegen_retail_bios_chosen() {
  char line[1100], found[1100];
  // The choice held in memory outranks the files. An explicit choice with no BIOS stored means the
  // player cleared it, so a leftover bios.cfg must not bring the old one back.
  if (g_codegen.wizard_bios[0]) return true;
  if (g_codegen.explicit_choice) return false;
  std::vector<std::string> cfgs;
  if (g_codegen.project_root[0]) cfgs.push_back(path_join(g_codegen.project_root, "bios.cfg"));
  const std::string product_dir = folder_of(g_codegen.product_exe);
  if (!product_dir.empty()) cfgs.push_back(path_join(product_dir, "bios.cfg"));
  cfgs.emplace_back("bios.cfg");
  // A bios.cfg counts only if its line leads to an existing file. One that names a deleted dump is
  // passed over and the next folder is tried.
  for (const std::string& cfg : cfgs)
    if (read_line_file(cfg, line, sizeof line) && absolutize_existing_file(found, sizeof found, line)) return true;
  return false;
}

bool kestralon_codegen_host_sources_missing(const KestralonCodegenConfig* config) {
  // False also covers the cases where nothing can be judged, an incomplete config or no project
  // root, so those do not demand a setup by themselves.
  if (!cfg_complete(config)) return false;
  // The launcher may ask before anything is attached, so config, root and build paths are filled
  // in here on demand. The root has to come first, since marker_path is built from it.
  if (g_codegen.config != config) codegen_take_config(config);
  if (!g_codegen.project_root[0] && !discover_project_root()) return false;
  if (!g_codegen.product_exe[0]) resolve_build_paths();
  if (!path_is_file(marker_path())) return true;
  // The BIOS back end is generated only from a retail BIOS: without one
  // chosen, its absence is no reason to run the setup again (which would
  // only generate the same sources once more, forever).
  return codegen_retail_bios_chosen() && !bios_backends_present();
}

// ---- The loop breaker --------------------------------------------------------------------

const char* host_loop_breaker_note() {
  // Returns a note when a recent Generate left files still missing, otherwise null. The text lives
  // in g_codegen and is overwritten by the next call, so a caller may keep the pointer but not
  // expect old wording behind it.
  g_codegen.loop_note[0] = '\0';
  char line[64];
  if (!read_line_file(path_join(g_codegen.project_root, ".kestralon_last_generate"), line, sizeof line)) return nullptr;
  char* end = nullptr;
  const long long t = std::strtoll(line, &end, 10);
  const long long now = static_cast<long long>(std::time(nullptr));
  // The stamp is in seconds and is good for six hours: an age of 21600 still counts, 21601 does
  // not. Text without digits, zero, negative values and times in the future are ignored, so a bad
  // stamp or a clock set back gives no note.
  if (end == line || t <= 0 || t > now || now - t > 21600) return nullptr;
  const bool marker_missing = !path_is_file(marker_path());
  const bool backends_missing = !bios_backends_present();
  if (!marker_missing && !backends_missing) return nullptr;
  std::string list;
  DIR* d = ::opendir(path_join(g_codegen.project_root, "generated").c_str());
  if (d) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // The suffix is 11 characters long, and the minimum of 12 asks for at least one character
      // before it, so a file named just "_dispatch.c" is not listed.
      if (n.size() >= 12 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order. Sorting keeps the message the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string next = list.empty() ? n : list + ", " + n;
      // The list stops before the name that would take it past 511 characters, so names appear
      // whole and room is left for the advice after it.
      if (next.size() > 511) break;
      list = next;
    }
  }
  if (list.empty()) list = "no *_dispatch.c at all";
  const std::string marker = cfg_game_dispatch(g_codegen.config);
  const char* backends = "the BIOS backends under kestralon/generated/";
  // These three strings fill "%s%s%s": both missing reads "marker and backends", one missing
  // leaves the joiner and the second name empty.
  const char* first = marker_missing ? marker.c_str() : backends;
  const char* joiner = marker_missing && backends_missing ? " and " : "";
  const char* second = marker_missing && backends_missing ? backends : "";
  const char* advice =
      marker_missing
          ? "please report this to the port maintainer: the project's boot-EXE names disagree"
          : "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS to work "
            "from. Select the PlayStation BIOS dump this port requires (named in the README; it must be exactly 512 "
            "KB) in the launcher, then run Generate again";
  std::snprintf(g_codegen.loop_note, sizeof g_codegen.loop_note,
                "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                "%s. Running Generate again will very likely loop \xE2\x80\x94 %s.",
                first, joiner, second, list.c_str(), advice);
  // snprintf cuts by bytes and may stop inside a multi-byte character such as the dash, so the
  // broken tail is removed before the text is shown.
  trim_incomplete_utf8(g_codegen.loop_note);
  std::fprintf(stderr, "kestralon-codegen: %s\n", g_codegen.loop_note);
  std::fflush(stderr);
  return g_codegen.loop_note;
}

void host_clear_generate_stamp() {
  // kestralon_codegen_host_apply calls this once nothing is missing and setup is not forced.
  // Sources that vanish later are then not mistaken for a Generate that loops.
  if (g_codegen.project_root[0]) ::unlink(path_join(g_codegen.project_root, ".kestralon_last_generate").c_str());
}

// ---- Persistence --------------------------------------------------------------------------

int host_persist_setup(void*, const char* disc, const char* bios) {
  // A null bios leaves the stored choice alone, while an empty string is an explicit "none". A
  // path that does not resolve to an existing file is treated like "none".
  if (bios) {
    g_codegen.explicit_choice = true;
    char found[1100];
    if (*bios && absolutize_existing_file(found, sizeof found, bios))
      copy_fits(g_codegen.wizard_bios, sizeof g_codegen.wizard_bios, found);
    else
      g_codegen.wizard_bios[0] = '\0';
    // With wizard_bios empty this removes bios.cfg from all the sidecar folders, so no stale copy
    // is found by a later start.
    for (const std::string& folder : sidecar_folders())
      write_sidecar_in_folder(folder, "bios.cfg", g_codegen.wizard_bios);
    if (g_codegen.wizard_bios[0]) shared_bios_store();
  }
  // Unlike the BIOS, an empty disc is no request to clear: the existing disc.cfg files stay.
  if (disc && *disc)
    for (const std::string& folder : sidecar_folders()) write_sidecar_in_folder(folder, "disc.cfg", disc);
  return 0;
}

void host_write_disc_set(const char* const* discs, int32_t count) {
  if (count <= 0 || !discs) return;
  // Entries beyond kCodegenMaxDiscs are dropped, which keeps the indexes below inside
  // wizard_discs.
  const int n = count > kCodegenMaxDiscs ? kCodegenMaxDiscs : count;
  int last = 0;
  // All slots are emptied first, so a shorter set does not keep discs from a longer one chosen
  // before.
  for (int i = 0; i < kCodegenMaxDiscs; ++i) g_codegen.wizard_discs[i][0] = '\0';
  for (int i = 0; i < n; ++i) {
    copy_fits(g_codegen.wizard_discs[i], sizeof g_codegen.wizard_discs[i], discs[i] ? discs[i] : "");
    // The count reaches to the last filled slot and includes gaps: "a", "", "c" gives 3, while
    // "a", "", "" gives 1.
    if (g_codegen.wizard_discs[i][0]) last = i + 1;
  }
  g_codegen.wizard_disc_count = last;
  std::string text;
  bool any = false;
  // Empty slots still get their line, so the line number stays the disc number: "a", "", "c"
  // becomes "a", a blank line, "c".
  for (int i = 0; i < n; ++i) {
    if (i) text += "\n";
    text += g_codegen.wizard_discs[i];
    any = any || g_codegen.wizard_discs[i][0];
  }
  // A set with no disc at all leaves the old disc.cfg in place. The limit of 8238 plus the line
  // break added on writing is 8239 bytes, exactly what sync_project_disc_cfg_to_product reads
  // back.
  if (!any || text.size() > 8238) return;
  for (const std::string& folder : sidecar_folders()) write_sidecar_in_folder(folder, "disc.cfg", text.c_str());
}

int host_persist_setup_discs(void* user, const char* const* discs, int32_t count, const char* bios) {
  // The disc is passed as null so that disc.cfg is written once, by the set writer below, and not
  // first with a single disc.
  host_persist_setup(user, nullptr, bios);
  host_write_disc_set(discs, count);
  return 0;
}

void sync_project_settings_to_product(const char* product) {
  // Gives a product without settings.toml a copy of the project's. This is a first-time copy:
  // settings already beside the product are left as they are.
  if (!g_codegen.project_root[0] || !product || !*product) return;
  const std::string source = path_join(g_codegen.project_root, "settings.toml");
  const std::string folder = folder_of(product);
  if (folder.empty()) return;
  const std::string dest = path_join(folder, "settings.toml");
  if (host_paths_same_file(source, dest)) return;
  // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO. The fstat that
  // follows accepts regular files only, and looks at the opened file rather than at the name
  // again.
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || ::access(dest.c_str(), F_OK) == 0) {
    ::close(in);
    return;
  }
  // The temporary sits in the product's own folder because link cannot cross file systems.
  const std::string temp = dest + ".setup.tmp";
  // O_EXCL makes the open fail if the name is already there, so the copy does not write into a
  // file it did not create.
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return;
  }
  bool ok = true;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take less than asked: if 10000 of 16384 bytes go out, the next round sends the
    // remaining 6384 from offset 10000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // Errors that surface only at fsync or close also count, so the file gets its final name only
  // after the whole copy has reached the disk.
  if (::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  // A settings file that appeared meanwhile wins: the link never replaces.
  if (ok) ::link(temp.c_str(), dest.c_str());
  ::unlink(temp.c_str());
}

void sync_project_disc_cfg_to_product(const char* product) {
  if (!g_codegen.project_root[0] || !product || !*product) return;
  const std::string folder = folder_of(product);
  const std::string source = path_join(g_codegen.project_root, "disc.cfg");
  const std::string dest = path_join(folder, "disc.cfg");
  // When the product lies in the project root, source and destination are one file and there is
  // nothing to copy.
  if (folder.empty() || host_paths_same_file(source, dest)) return;
  char first = '\0';
  if (FILE* f = std::fopen(dest.c_str(), "rb")) {
    const int c = std::fgetc(f);
    std::fclose(f);
    first = c == EOF ? '\0' : static_cast<char>(c);
    // A first byte that is not a line break means the product already has a disc.cfg with content,
    // and that one is kept. An empty file, or one that starts with a line break, is filled from
    // the project.
    if (c != EOF && first != '\n' && first != '\r') return;
  }
  std::string text;
  std::string why;
  if (!path_is_file(source)) return;
  FILE* f = std::fopen(source.c_str(), "rb");
  if (!f) return;
  char buf[8240];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  text.assign(buf, n);
  // Trailing blanks go because the sidecar writer adds its own line break. Blank lines between
  // discs remain, so the numbering holds.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  if (text.empty()) return;
  write_sidecar_in_folder(folder, "disc.cfg", text.c_str());
}

void persist_relaunch_sidecars(const char* product, const char* disc) {
  const std::string product_dir = folder_of(product);
  // A disc handed over by the launcher overwrites the existing disc.cfg files. Without one, the
  // product's file is merely filled in if it has no content.
  if (disc && *disc) {
    write_sidecar_in_folder(product_dir, "disc.cfg", disc);
    write_sidecar_in_folder(".", "disc.cfg", disc);
    if (g_codegen.project_root[0]) write_sidecar_in_folder(g_codegen.project_root, "disc.cfg", disc);
  } else {
    sync_project_disc_cfg_to_product(product);
  }
  sync_project_settings_to_product(product);
  char found[1100] = {};
  // The stored path is checked again, because the dump may have been moved or deleted since it was
  // chosen.
  if (!(g_codegen.wizard_bios[0] && absolutize_existing_file(found, sizeof found, g_codegen.wizard_bios))) {
    found[0] = '\0';
    // After an explicit choice the old files are not consulted. They are removed, so the
    // relaunched product does not pick up a BIOS the player has dropped.
    if (g_codegen.explicit_choice) {
      write_sidecar_in_folder(product_dir, "bios.cfg", nullptr);
      write_sidecar_in_folder(".", "bios.cfg", nullptr);
      if (g_codegen.project_root[0]) write_sidecar_in_folder(g_codegen.project_root, "bios.cfg", nullptr);
      write_sidecar_in_folder(g_codegen.build_dir, "bios.cfg", nullptr);
      return;
    }
    // Without an explicit choice the working folder's bios.cfg is tried before the project root's.
    // A line whose file is gone does not end the search.
    char line[1100];
    if (!(read_line_file("bios.cfg", line, sizeof line) && absolutize_existing_file(found, sizeof found, line)) &&
        !(g_codegen.project_root[0] &&
          read_line_file(path_join(g_codegen.project_root, "bios.cfg"), line, sizeof line) &&
          absolutize_existing_file(found, sizeof found, line)))
      found[0] = '\0';
  }
  if (!found[0]) return;
  // The BIOS found on disk becomes the one in memory, so later questions about the choice are
  // answered without reading the files again.
  copy_fits(g_codegen.wizard_bios, sizeof g_codegen.wizard_bios, found);
  write_sidecar_in_folder(product_dir, "bios.cfg", found);
  write_sidecar_in_folder(".", "bios.cfg", found);
  if (g_codegen.project_root[0]) write_sidecar_in_folder(g_codegen.project_root, "bios.cfg", found);
}

// ---- Attach ----------------------------------------------------------------------------------

int kestralon_codegen_host_apply(ZelvarLauncherCGameInfo* info, const KestralonCodegenConfig* config) {
  if (!info || !cfg_complete(config)) return 0;
  // Results of an earlier attach are wiped first, so a lookup that fails below cannot leave an old
  // path in use.
  g_codegen.project_root[0] = g_codegen.cli_path[0] = g_codegen.game_toml[0] = '\0';
  g_codegen.python[0] = g_codegen.cmake[0] = g_codegen.build_dir[0] = g_codegen.product_exe[0] = '\0';
  g_codegen.toolchain_bin[0] = g_codegen.generator_bin[0] = '\0';
  g_codegen.ready = false;
  codegen_take_config(config);
  const bool forced = env_flag(cfg_force_env(config));
  info->setup_host_attached = 1;
  if (!discover_project_root()) {
    // Without a project root nothing can be generated, so setup is demanded only when the
    // environment forces it.
    if (forced) info->setup_required = info->setup_forced = 1;
    return 0;
  }
  const std::string root = g_codegen.project_root;
  std::string cli = path_join(root, cfg_cli_script(config));
  if (!path_is_file(cli)) cli = path_join(root, "kestralon/kestralon_cli.py");
  // A missing command script still lets the launcher report that sources are needed, but the
  // function returns before generate is offered.
  if (!path_is_file(cli) || !copy_fits(g_codegen.cli_path, sizeof g_codegen.cli_path, cli)) {
    g_codegen.cli_path[0] = '\0';
    if (kestralon_codegen_host_sources_missing(config) || forced) info->setup_required = info->setup_forced = 1;
    return 0;
  }
  const std::string toml = path_join(root, cfg_game_config(config));
  if (!path_is_file(toml) || !copy_fits(g_codegen.game_toml, sizeof g_codegen.game_toml, toml)) return 0;
  g_codegen.ready = true;
  g_codegen.toolchain_bin[0] = '\0';
  find_python();
  info->persist_setup = host_persist_setup;
  info->persist_setup_user = nullptr;
  // The multi-disc interface needs at least two discs in the roster. info->discs points into
  // g_codegen, so the roster must stay unchanged while the launcher uses it.
  if (load_game_toml_disc_roster() >= 2) {
    info->discs = g_codegen.roster;
    info->disc_count = g_codegen.roster_count;
    info->persist_discs = host_persist_setup_discs;
  }
  // The launcher's own check is kept as the inner one. The comparison matters on a second attach:
  // without it host_disc_verify would be stored as its own inner check.
  if (info->disc_verify && info->disc_verify != host_disc_verify) {
    g_codegen.inner_disc_verify = info->disc_verify;
    info->disc_verify = host_disc_verify;
  }
  info->generate_offered = 1;
  info->generate_label = "Generate BIOS + game C & rebuild";
  info->generate_busy_text = "Generating BIOS + game sources\xE2\x80\xA6";
  info->generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
  info->generate = host_prepare_generate;
  // Generating needs no build folder, so it is offered above in both cases. The rebuild, toolchain
  // and FMV entries are filled in only when the build paths resolve.
  if (resolve_build_paths()) {
    info->setup_action_label = "Generate & rebuild\xE2\x80\xA6";
    info->build_available = 1;
    info->setup_action_help =
        config->help_build ? config->help_build
                           : "Uses your disc with the local kestralon SDK to regenerate generated/, then runs cmake "
                             "--build and restarts.";
    info->rebuild_offered = 1;
    info->relaunch_after_rebuild = 1;
    info->rebuild = host_rebuild_game;
    info->rebuild_busy_text = "Building\xE2\x80\xA6";
    info->rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    info->toolchain_ready = host_toolchain_is_ready;
    info->toolchain_ensure = host_ensure_toolchain_with_progress;
    info->toolchain_update_check = host_toolchain_update_available;
    info->toolchain_repair_note = host_toolchain_repair_note;
    info->pgo_optimize = host_pgo_optimize;
    info->pgo_busy_text = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
    info->pgo_done_text = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
  } else {
    info->setup_action_label = "Generate sources\xE2\x80\xA6";
    info->setup_action_help =
        config->help_no_build ? config->help_no_build
                              : "Regenerates generated/ with the local kestralon SDK. Build dir could not be resolved "
                                "\xE2\x80\x94 rebuild manually, then relaunch.";
    // Replaces the "building" text set earlier, since no build follows in this case.
    info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
  }
  // The paths are resolved by now, so the check sees the final state. A loop note takes the place
  // of the usual help unless setup was forced, where running it again is intended.
  if (kestralon_codegen_host_sources_missing(config)) {
    info->setup_required = info->setup_forced = 1;
    if (!forced)
      if (const char* note = host_loop_breaker_note()) info->setup_action_help = note;
    return 0;
  }
  if (forced)
    info->setup_required = info->setup_forced = 1;
  else
    host_clear_generate_stamp();
  return 0;
}

// ---- Relaunch -------------------------------------------------------------------------------

void kestralon_codegen_host_relaunch_or_exit(const KestralonCodegenConfig* config, const char* disc) {
  if (config && g_codegen.config != config) codegen_take_config(config);
  char exe[1100];
  // The target is fetched before any sidecar is written, so a relaunch with nowhere to go leaves
  // the files untouched.
  if (!zelvar_launcher_relaunch_exe(exe, sizeof exe)) {
    std::fprintf(stderr, "kestralon-codegen: relaunch requested but no path\n");
    std::fflush(stderr);
    psx_exit(1);
  }
  // This has to run before the chdir below: "." still means the folder the launcher was started
  // in, and its bios.cfg may be the one to carry over.
  persist_relaunch_sidecars(g_codegen.product_exe[0] ? g_codegen.product_exe : exe, disc);
  // The new process inherits the working folder, hence the move to the project root. A failure is
  // reported but does not stop the relaunch.
  if (g_codegen.project_root[0] && ::chdir(g_codegen.project_root) != 0) {
    std::fprintf(stderr, "kestralon-codegen: chdir(%s) failed: %s\n", g_codegen.project_root, std::strerror(errno));
  }
  // Only a product this user owns (and nobody else may change) is started.
  if (!product_exe_trusted(exe)) {
    std::fprintf(stderr, "kestralon-codegen: relaunch refused: %s is not a program file of this user's own\n", exe);
    std::fflush(stderr);
    psx_exit(1);
  }
  std::fprintf(stderr, "kestralon-codegen: relaunching %s\n", exe);
  // execv replaces the process without flushing stdio, so text still in the buffers would be lost.
  std::fflush(stderr);
  std::fflush(stdout);
  char* const argv[] = {exe, const_cast<char*>("--launcher"), nullptr};
  ::execv(exe, argv);
  // execv returns only on failure, so reaching this point means the product did not start.
  std::perror("kestralon-codegen: execv failed");
  psx_exit(1);
}
