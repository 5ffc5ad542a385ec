// kestmod: the mod package store from the command line, beside the program.
// Authors check a package with `kestmod validate <path>` (the launcher sends
// them here when a manifest does not load); players and scripts install,
// remove, list, switch on and configure packages and see the plan a game
// would boot with. It works on the same folders as the program: the mods
// root beside the executable (or --mods) and the selections in the data
// folder's "mods" (or, without --data-dir, in the mods root).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/psx_sha256.h"
#include "mods/packages/mod_packages.h"

namespace fs = std::filesystem;
using KestralonV4::ModPackage;
using KestralonV4::ModPackageManager;

namespace {

// Leading folder options are read first, then one command word, and the remaining arguments belong
// to that command. validate needs no mods root; for the others main opens one package store, scans
// it and loads the saved selections before the command runs. Commands that change something save
// the state and print their success line only after that. Results go to stdout and errors to
// stderr, with exit status 0 for success, 1 for a failed operation and 2 for wrong usage.
const char kUsage[] =
    "usage: kestmod [--mods DIR] [--data-dir DIR] COMMAND ...\n"
    "  validate PATH                    check a manifest.toml, a package folder or a .kestmod archive\n"
    "  install ARCHIVE                  install a .kestmod archive and select its version\n"
    "  remove ID VERSION                remove an installed version\n"
    "  list                             installed packages, their features and options\n"
    "  enable [--off] ID [FEATURE]      switch a feature (or a package without features) on or off\n"
    "  set ID FEATURE OPTION VALUE      set an option (FEATURE is \"legacy\" for a package without features)\n"
    "  resolve --game ID [--exe-sha256 HEX | --exe FILE] [--disc-sha256 HEX]\n"
    "                                   the plan a boot of that game would install, and its fingerprint\n"
    "--mods: the mods root (default: \"mods\" beside kestmod); --data-dir: the program's data folder,\n"
    "whose \"mods\" folder holds state.toml (default: the mods root).\n";

// Status 2 lets a script tell a mistyped command from an operation that failed, which gives 1
// through fail. The full usage text follows the message.
int usage_error(const char* what) {
  std::fprintf(stderr, "kestmod: %s\n%s", what, kUsage);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "kestmod: %s\n", message.c_str());
  return 1;
}

// A relative argv[0] is made absolute against the working folder first: "bin/kestmod" started in
// /opt gives /opt/bin. The error_code overload keeps a failed lookup from throwing.
fs::path beside_program(const char* argv0) {
  std::error_code ec;
  fs::path self(argv0 ? argv0 : "");
  if (!self.has_root_directory()) self = fs::absolute(self, ec);
  return self.parent_path();
}

// A fresh private folder for checking an archive; removed by the caller.
fs::path scratch_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestmod-XXXXXX";
  // mkdtemp replaces the X characters inside the string itself and creates the folder for this
  // user only, so pattern holds the real name afterwards. An empty path tells the caller that it
  // failed.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// The target's kind picks the check: a folder is read through the manifest.toml inside it, a file
// of exactly that name is read directly, and a file with another name is taken for an archive.
int validate(const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  if (ec || !fs::exists(st)) return fail(target.string() + ": no such file or folder");
  ModPackage package;
  std::string error;
  if (fs::is_directory(st) || target.filename() == "manifest.toml") {
    const fs::path manifest = fs::is_directory(st) ? target / "manifest.toml" : target;
    if (!ModPackageManager::read_manifest(manifest, package, &error)) return fail(error);
    // What the game would refuse at launch is refused here.
    if (!KestralonV4::resource_defaults_present(package, &error)) return fail(manifest.string() + ": " + error);
  } else {
    // An archive: unpacked and read exactly as an install would, into a
    // store of its own that is thrown away.
    const fs::path scratch = scratch_folder();
    if (scratch.empty()) return fail("cannot create a temporary folder");
    ModPackageManager store(scratch);
    store.keep_developer_features = true;
    std::string id, version;
    bool ok = store.install_archive(target, &id, &version, &error);
    // The package is copied out of the catalog, so the summary below can use it after the store
    // and its folder are gone. The lookup by id and version relies on install_archive having
    // filled both in, hence the test of ok first.
    if (ok) package = store.catalog.at(id).at(version);
    if (ok) ok = KestralonV4::resource_defaults_present(package, &error);
    // The folder is removed before the result is looked at, so a refused archive leaves nothing
    // behind either. A failed removal only sets ec and does not change the verdict.
    fs::remove_all(scratch, ec);
    if (!ok) return fail(target.string() + ": " + error);
  }
  // Only a count of exactly 1 is singular: one feature and no patches print as "1 feature, 0
  // patches".
  std::printf("%s %s: valid (format %u, %zu feature%s, %zu patch%s)\n", package.id.c_str(), package.version.c_str(),
              package.format_version, package.features.size(), package.features.size() == 1 ? "" : "s",
              package.patches.size(), package.patches.size() == 1 ? "" : "es");
  return 0;
}

void list(const ModPackageManager& store) {
  for (const auto& [id, versions] : store.catalog) {
    // The result can be null when no version is selected; the pointer comparisons below then never
    // match, and the versions are listed without features.
    const ModPackage* selected = store.selected_package(id);
    for (const auto& [version, p] : versions) {
      std::printf("%s %s %s%s\n", id.c_str(), version.c_str(),
                  p.origin == KestralonV4::ModPackageOrigin::bundled ? "bundled" : "installed",
                  &p == selected ? " (selected)" : "");
      // Features and options are shown for the selected version only, since the state queries
      // below take just the package id and not a version.
      if (&p != selected) continue;
      for (const KestralonV4::ModFeature& f : p.features) {
        const bool on = store.feature_enabled(id, f.id);
        // A feature can be off by the player's choice and still be needed by another mod, so it
        // prints as "off (required by another mod)". The question is asked only when the feature
        // is not switched on itself.
        const bool implied = !on && store.feature_implicitly_enabled(id, f.id);
        std::printf("  %s: %s%s\n", f.id.c_str(), on ? "on" : "off", implied ? " (required by another mod)" : "");
        for (const KestralonV4::ModOption& o : p.options)
          if (o.feature == f.id)
            std::printf("    %s = %s\n", o.id.c_str(), store.feature_option_value(id, f.id, o.id).c_str());
      }
    }
  }
  for (const std::string& id : store.dormant_selections())
    std::printf("%s: selection kept but inactive (not installed)\n", id.c_str());
}

// What an option takes, for the line after a refused value: the choices,
// the range, or the form.
std::string accepted_values(const KestralonV4::ModOption& o) {
  using KestralonV4::ModOptionType;
  // The text is built to stand alone as one line: an option "mode" with the choices low and high
  // gives "mode takes one of: low, high".
  std::string text = o.id + " takes ";
  switch (o.type) {
    case ModOptionType::boolean:
      return text + "true or false";
    case ModOptionType::choice:
      text += "one of:";
      for (std::size_t i = 0; i < o.choices.size(); ++i) text += (i ? ", " : " ") + o.choices[i].value;
      return text;
    case ModOptionType::integer:
      text += "a whole number from " + std::to_string(o.min) + " to " + std::to_string(o.max);
      if (o.step > 1) text += " in steps of " + std::to_string(o.step);
      return text;
    case ModOptionType::decimal:
      text += "a number from " + std::to_string(o.min) + " to " + std::to_string(o.max);
      if (o.default_value == "default") text += ", or default";
      return text;
    case ModOptionType::binding:
      return text + "up to three input bindings separated by commas";
  }
  // The switch has no default label, so a type added to the enum without a case of its own ends up
  // here.
  return text + "no value";
}

// An empty string means the file could not be hashed. It cannot be mistaken for a digest, because
// 32 bytes always give a non-empty hex text.
std::string file_sha256(const fs::path& path) {
  uint8_t digest[32];
  if (psx_sha256_file(path, digest) != PSX_FILE_HASH_OK) return {};
  return KestralonV4::hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

int resolve(const ModPackageManager& store, const std::vector<std::string>& args) {
  std::string game, exe, disc;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Arguments are taken in pairs, and the value is checked before the name. A lone last word is
    // therefore reported as needing a value even when it is not a known option.
    if (i + 1 >= args.size()) return usage_error(("resolve: " + a + " needs a value").c_str());
    const std::string& v = args[++i];
    if (a == "--game") game = v;
    else if (a == "--exe-sha256") exe = v;
    else if (a == "--disc-sha256") disc = v;
    else if (a == "--exe") {
      // The file is hashed while the arguments are being read, and the result goes into the same
      // variable as --exe-sha256, so the later of the two wins. An unreadable file stops here
      // instead of resolving with an empty hash.
      exe = file_sha256(v);
      if (exe.empty()) return fail("cannot read " + v);
    } else {
      return usage_error(("resolve: unknown option " + a).c_str());
    }
  }
  if (game.empty()) return usage_error("resolve needs --game ID");
  // Hashes that were not given are passed as empty strings; only the game id is required.
  const KestralonV4::ModResolution plan = store.resolve(game, exe, disc, false);
  for (const auto& f : plan.implicit_features)
    std::printf("implicit %s/%s (required by %s/%s)\n", f.package.c_str(), f.feature.c_str(),
                f.required_by_package.c_str(), f.required_by_feature.c_str());
  // The implicit features are printed before this test, so they show up for a refused plan as well
  // and help explain its errors. The plan's contents and fingerprint are printed only when it is
  // ok.
  if (!plan.ok) {
    for (const std::string& e : plan.errors) std::fprintf(stderr, "kestmod: %s\n", e.c_str());
    return 1;
  }
  for (const ModPackage* p : plan.packages) std::printf("package %s %s\n", p->id.c_str(), p->version.c_str());
  for (const auto& w : plan.writes)
    std::printf("write %s 0x%llx %zu bytes (%s/%s)\n",
                w.target == KestralonV4::ModPatchTarget::main_exe ? "main_exe"
                : w.target == KestralonV4::ModPatchTarget::disc_raw ? "disc_raw"
                                                                     : "disc_user",
                static_cast<unsigned long long>(w.address), w.expected.size(), w.package.c_str(), w.feature.c_str());
  for (const auto& o : plan.overlays)
    std::printf("overlay 0x%llx %zu bytes (%s/%s)\n", static_cast<unsigned long long>(o.offset), o.payload.size(),
                o.package.c_str(), o.feature.c_str());
  for (const auto& x : plan.plugins) std::printf("plugin %s (%s/%s)\n", x.id.c_str(), x.package.c_str(), x.feature.c_str());
  std::printf("fingerprint %s\n", plan.fingerprint.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path mods = beside_program(argv[0]) / "mods";
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  // The loop stops at the first word that is not a folder option, and that word becomes the
  // command. Options must therefore come before it: in "list --mods DIR" they count as arguments
  // of list, which refuses them.
  for (; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] != "--mods" && args[i] != "--data-dir") break;
    if (i + 1 >= args.size()) return usage_error((args[i] + " needs a folder").c_str());
    if (args[i] == "--mods") mods = args[i + 1];
    else ModPackageManager::set_user_state_dir(fs::path(args[i + 1]) / "mods");
    ++i;
  }
  if (i >= args.size()) return usage_error("no command");
  const std::string command = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());

  if (command == "validate") {
    if (rest.size() != 1) return usage_error("validate takes one path");
    return validate(rest[0]);
  }

  // validate has returned by now, so it works even when the mods root is missing or broken. Every
  // other command word, an unknown one included, gets past the scan and the state load first.
  ModPackageManager store(mods);
  std::string error;
  if (!store.scan(&error)) return fail(error);
  // A manifest that cannot be read is reported and passed over, so one bad package does not block
  // work on the others. Only a failed scan or state load ends the program.
  for (const std::string& e : store.scan_errors) std::fprintf(stderr, "kestmod: mod manifest ignored: %s\n", e.c_str());
  if (!store.load_state(&error)) return fail(error);

  if (command == "list") {
    if (!rest.empty()) return usage_error("list takes no arguments");
    list(store);
    return 0;
  }
  if (command == "resolve") return resolve(store, rest);

  if (command == "install") {
    if (rest.size() != 1) return usage_error("install takes one archive");
    std::string id, version;
    // The steps are chained so that each runs only if the one before it succeeded, and error then
    // holds the reason of the step that stopped the chain. The id and version to select come from
    // the archive itself.
    if (!store.install_archive(rest[0], &id, &version, &error) || !store.scan(&error) ||
        !store.select_version(id, version, &error) || !store.save_state(&error))
      return fail(error);
    std::printf("installed %s %s\n", id.c_str(), version.c_str());
    return 0;
  }
  if (command == "remove") {
    if (rest.size() != 2) return usage_error("remove takes an id and a version");
    if (!store.remove_version(rest[0], rest[1], &error) || !store.save_state(&error)) {
      // fail runs first so that the reason is printed above the hint. The hint depends on the
      // exact wording of the store's error, so the two texts have to be kept the same.
      const int status = fail(error);
      // The way out: a version is in use while one of its features is on.
      if (error == "cannot remove an active package version")
        std::fprintf(stderr, "kestmod: switch its features off first (kestmod enable --off %s FEATURE), then remove it\n",
                     rest[0].c_str());
      return status;
    }
    std::printf("removed %s %s\n", rest[0].c_str(), rest[1].c_str());
    return 0;
  }
  if (command == "enable") {
    std::vector<std::string> names;
    bool on = true;
    // --off is accepted in any position after the command, so "enable ID --off FEATURE" works too;
    // everything else counts as a name.
    for (const std::string& a : rest) {
      if (a == "--off") on = false;
      else names.push_back(a);
    }
    if (names.empty() || names.size() > 2) return usage_error("enable takes an id and a feature");
    // A package without [[feature]] is switched as a whole (its one feature
    // is "legacy").
    const ModPackage* p = store.selected_package(names[0]);
    // f stays null when the package has no selected version, when no feature was named or when the
    // name is unknown. An unknown name then goes to set_feature_enabled, which gets to report the
    // error, while naming the implicit feature switches the whole package.
    const KestralonV4::ModFeature* f = p && names.size() == 2 ? KestralonV4::find_feature(*p, names[1]) : nullptr;
    const bool whole = names.size() == 1 || (f && f->implicit);
    const bool ok = whole ? store.set_enabled(names[0], on, &error)
                          : store.set_feature_enabled(names[0], names[1], on, &error);
    if (!ok || !store.save_state(&error)) return fail(error);
    std::printf("%s%s%s %s\n", names[0].c_str(), names.size() == 2 ? "/" : "", names.size() == 2 ? names[1].c_str() : "",
                on ? "on" : "off");
    return 0;
  }
  if (command == "set") {
    if (rest.size() != 4) return usage_error("set takes an id, a feature, an option and a value");
    const ModPackage* p = store.selected_package(rest[0]);
    const KestralonV4::ModFeature* f = p ? KestralonV4::find_feature(*p, rest[1]) : nullptr;
    // The implicit feature's options are set through the call that takes no feature name; all
    // other cases, including an unknown package or feature, go to the one that does.
    const bool ok = f && f->implicit ? store.set_option(rest[0], rest[2], rest[3], &error)
                                     : store.set_feature_option(rest[0], rest[1], rest[2], rest[3], &error);
    if (!ok) {
      const int status = fail(error);
      // The way on: the values the option takes.
      const KestralonV4::ModOption* o = p ? KestralonV4::find_option(*p, rest[1], rest[2]) : nullptr;
      // The hint is given only when the value itself was refused, and the two texts are matched
      // word for word. Other errors, or an option that cannot be found, print just the reason.
      if (o && (error == "invalid feature option value" || error == "invalid option value"))
        std::fprintf(stderr, "kestmod: %s\n", accepted_values(*o).c_str());
      return status;
    }
    // The state is written only after the store has accepted the value, so a refused one never
    // reaches the file.
    if (!store.save_state(&error)) return fail(error);
    std::printf("%s/%s: %s = %s\n", rest[0].c_str(), rest[1].c_str(), rest[2].c_str(), rest[3].c_str());
    return 0;
  }
  // Each known command returns from its own branch, so only an unrecognised word gets here. A
  // mistyped option such as "--mod" ends here too, because the option loop takes it for the
  // command.
  return usage_error(("unknown command " + command).c_str());
}
