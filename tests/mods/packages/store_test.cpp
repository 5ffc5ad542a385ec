// The package store: scanning bundled/ and installed/, the legacy folder, the
// developer-channel filter, installing archives (ours and the common ZIP
// tools') and removing versions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/packages/mod_test_util.h"
#include "mods/packages/zip_builder.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;
using zip_test::Entry;

namespace {

// Tests the package store on real folders and archives under a temporary directory. Packages are
// either put straight into the store's folders and picked up by a scan, or packed into an archive
// and installed, after which the tests look at the catalog, the messages and the files on disk.
// The install and remove helpers turn a result into a string that is empty on success, so one
// comparison covers both outcome and message. Refusals are followed by checks that staging and
// catalog hold nothing new. A derived fixture repeats the install tests with archives made by
// common command-line tools.
class PackageStore : public mod_test::Store {
 protected:
  // Writes an archive beside the mods root.
  fs::path archive(const std::string& name, const std::vector<Entry>& entries) {
    const fs::path path = dir_.path() / name;
    test_files::write_file(path, zip_test::build(entries));
    return path;
  }
  // Returns an empty string on success, otherwise the store's message. The id and version outputs
  // are optional and are passed on as they are.
  std::string install(const fs::path& path, std::string* id = nullptr, std::string* version = nullptr) {
    std::string error;
    return store_.install_archive(path, id, version, &error) ? std::string() : error;
  }
  std::string remove(const std::string& id, const std::string& version) {
    std::string error;
    return store_.remove_version(id, version, &error) ? std::string() : error;
  }
  // Nothing of a refused install stays behind.
  bool staging_empty() const {
    std::error_code ec;
    // A staging folder that was never created counts as empty, since some refusals come before it
    // is needed. Lock files lie in this folder too, so one left behind also makes this false.
    return !fs::exists(root() / ".staging", ec) || fs::is_empty(root() / ".staging", ec);
  }
  bool installed_empty() const {
    std::error_code ec;
    return !fs::exists(root() / "installed", ec) || fs::is_empty(root() / "installed", ec);
  }
};

TEST_F(PackageStore, ScanBasics) {
  std::string error;
  EXPECT_TRUE(store_.scan(&error)) << "a missing root is an empty store";
  EXPECT_TRUE(store_.catalog.empty());
  fs::create_directories(root() / "installed" / "p" / "2.0.0");  // no manifest: skipped silently
  // The folder says 1.0.0 and the manifest says 1.0.1. Such a package is reported and kept out of
  // the catalog.
  put("p", "1.0.0", manifest("p", "1.0.1", ""));
  put("q", "1.0.0", manifest("q", "1.0.0", ""), "bundled");
  // The same id and version as the bundled copy. The installed one must win, which the description
  // "mine" shows below.
  put("q", "1.0.0", manifest("q", "1.0.0", "description = \"mine\"\n"));
  put("r", "1.0.0", "format_version = 99\n");
  // Broken packages do not make the scan fail. They are listed in scan_errors, and the rest is
  // still catalogued.
  ASSERT_TRUE(store_.scan(&error)) << error;
  const std::string p_manifest = (root() / "installed/p/1.0.0/manifest.toml").string();
  const std::string r_manifest = (root() / "installed/r/1.0.0/manifest.toml").string();
  ASSERT_EQ(store_.scan_errors.size(), 2u);
  EXPECT_EQ(store_.scan_errors[0], p_manifest + ": package path does not match manifest id/version");
  // The path appears twice because the scan puts it in front of a message from the manifest reader
  // that already starts with it.
  EXPECT_EQ(store_.scan_errors[1].rfind(r_manifest + ": " + r_manifest + ": ", 0), 0u) << store_.scan_errors[1];
  ASSERT_EQ(store_.catalog.size(), 1u);
  const ModPackage& q = store_.catalog.at("q").at("1.0.0");
  EXPECT_EQ(q.origin, ModPackageOrigin::installed);
  EXPECT_EQ(q.description, "mine");
  EXPECT_EQ(q.directory, root() / "installed/q/1.0.0");

  fs::remove_all(root() / "bundled");
  // A plain file where the folder should be makes the scan itself fail. "q" still lies in
  // installed/, so the empty catalog shows that the scan stopped before reaching it.
  test_files::write_file(root() / "bundled", "not a folder");
  EXPECT_FALSE(store_.scan(&error));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_TRUE(store_.catalog.empty()) << "installed/ is not read after bundled/ failed";
}

TEST_F(PackageStore, DeveloperFeaturesAreLeftOut) {
  // The option and the first patch below belong to this feature and must disappear with it. The
  // patch at address 4 belongs to "f" and has to stay.
  const std::string dev_feature = feature("dev", true, "channel = \"developer\"\n");
  put("p", "1.0.0",
      manifest("p", "1.0.0",
               feature("f", true) + dev_feature +
                   "\n[[option]]\nfeature = \"dev\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
                   "\n[[patch]]\nfeature = \"dev\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                   "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"01\"\n"));
  // The channel line goes in front because a TOML key written after a table header would belong to
  // that table. At the top level it applies to the whole package, so feature "x" is left out
  // without a channel of its own.
  put("d", "1.0.0", "channel = \"developer\"\n" + manifest("d", "1.0.0", feature("x")));
  scan();
  ASSERT_TRUE(store_.catalog.count("p"));
  EXPECT_FALSE(store_.catalog.count("d")) << "only developer features: not catalogued";
  const ModPackage& p = store_.catalog.at("p").at("1.0.0");
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "f");
  EXPECT_TRUE(p.options.empty());
  ASSERT_EQ(p.patches.size(), 1u);
  EXPECT_EQ(p.patches[0].address, 4);
  // The filter is applied while scanning, so changing the flag has no effect on the catalog until
  // the next scan.
  store_.keep_developer_features = true;
  scan();
  EXPECT_TRUE(store_.catalog.count("d"));
}

TEST_F(PackageStore, LegacyFolderMovesIntoInstalled) {
  put("a", "1.0.0", manifest("a", "1.0.0", ""), "packages");
  put("b", "1.0.0", manifest("b", "1.0.0", "description = \"legacy\"\n"), "packages");
  // "b" 1.0.0 exists in the legacy folder and in bundled/. The legacy copy is dropped instead of
  // moved, because an installed copy would hide the bundled one.
  put("b", "1.0.0", manifest("b", "1.0.0", "description = \"shipped\"\n"), "bundled");
  scan();
  EXPECT_FALSE(fs::exists(root() / "packages"));
  EXPECT_TRUE(fs::exists(root() / "installed/a/1.0.0/manifest.toml"));
  EXPECT_FALSE(fs::exists(root() / "installed/b")) << "the shipped copy wins";
  EXPECT_EQ(store_.catalog.at("b").at("1.0.0").description, "shipped");
  EXPECT_EQ(store_.catalog.at("a").at("1.0.0").origin, ModPackageOrigin::installed);

  // A version whose new parent cannot be made stays, and so does the folder.
  put("c", "1.0.0", manifest("c", "1.0.0", ""), "packages");
  // A plain file takes the place of the folder installed/c, so version 1.0.0 cannot be moved
  // beneath it.
  test_files::write_file(root() / "installed" / "c", "in the way");
  std::string error;
  // A failed move is reported through scan_errors while the scan still succeeds. The package stays
  // where it was, so nothing is lost and a later scan can find it again.
  ASSERT_TRUE(store_.scan(&error)) << error;
  ASSERT_EQ(store_.scan_errors.size(), 1u);
  EXPECT_EQ(store_.scan_errors[0], (root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                       (root() / "installed").string() + "; the old catalog was left in place");
  EXPECT_TRUE(fs::exists(root() / "packages/c/1.0.0/manifest.toml"));
}

TEST_F(PackageStore, StateFolderAndRoot) {
  EXPECT_EQ(store_.state_dir(), root());
  // The override is static: it applies to the store that already exists and to one constructed
  // afterwards with another root. It must be cleared again, or it would reach stores in later
  // tests.
  ModPackageManager::set_user_state_dir(dir_.path() / "data" / "mods");
  ModPackageManager other(dir_.path() / "elsewhere");
  EXPECT_EQ(store_.state_dir(), dir_.path() / "data" / "mods");
  EXPECT_EQ(other.state_dir(), dir_.path() / "data" / "mods");
  ModPackageManager::set_user_state_dir({});
  put("p", "1.0.0", manifest("p", "1.0.0", ""));
  scan();
  store_.quick_mods["p/legacy"] = true;
  store_.selections["p"].enabled = true;
  store_.scan_errors.push_back("kept");
  // A new root drops the catalog and the selections, which describe the old folder. The quick list
  // and the collected scan errors are kept.
  store_.set_root(dir_.path() / "other");
  EXPECT_TRUE(store_.catalog.empty());
  EXPECT_TRUE(store_.selections.empty());
  EXPECT_EQ(store_.quick_mods.size(), 1u);
  EXPECT_EQ(store_.scan_errors.size(), 1u);
  EXPECT_EQ(store_.installed_root(), dir_.path() / "other" / "installed");
}

// ---- Install ---------------------------------------------------------------------------------

TEST_F(PackageStore, InstallsAndRefusesArchives) {
  const std::string text = manifest("p", "1.0.0", "");
  std::string id, version;
  // The last entry uses a backslash as separator and must be unpacked as assets/a.bin, not as a
  // file with a backslash in its name. "assets/" is a pure folder entry.
  ASSERT_EQ(install(archive("p.kestmod", {Entry{"manifest.toml", text}, Entry{"assets/", ""},
                                          Entry{"assets\\a.bin", "AAAA"}}),
                    &id, &version),
            "");
  EXPECT_EQ(id, "p");
  EXPECT_EQ(version, "1.0.0");
  EXPECT_EQ(test_files::read_file(root() / "installed/p/1.0.0/assets/a.bin"), "AAAA");
  // The install updates the catalog by itself; no scan is called here.
  EXPECT_EQ(store_.catalog.at("p").at("1.0.0").directory, root() / "installed/p/1.0.0");
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(install(dir_.path() / "p.kestmod"), "package version is already installed");
  EXPECT_TRUE(staging_empty());

  // The manifest has to lie at the top of the archive, and one inside a single wrapping folder is
  // not searched for. This check comes before the one for an installed version, as the text is
  // again that of "p" 1.0.0.
  EXPECT_EQ(install(archive("sub.kestmod", {Entry{"pkg/manifest.toml", text}})), "archive root does not contain manifest.toml");
  Entry damaged{"manifest.toml", manifest("q", "1.0.0", "")};
  damaged.crc_set = true;
  // Replaces the checksum the archive builder would work out, so the entry's data no longer
  // matches its record.
  damaged.crc = 1;
  EXPECT_EQ(install(archive("crc.kestmod", {damaged})), "ZIP entry checksum failed: manifest.toml");
  EXPECT_EQ(install(archive("dev.kestmod", {Entry{"manifest.toml", "channel = \"developer\"\n" + manifest("d", "1.0.0", "")}})),
            "this package contains only developer-channel features, which are not available in this build");
  // "a" is unpacked as a file first, so the folder needed for "a/b" cannot be created.
  EXPECT_EQ(install(archive("parent.kestmod", {Entry{"manifest.toml", manifest("e", "1.0.0", "")}, Entry{"a", "file"},
                                               Entry{"a/b", "under a file"}})).rfind("cannot create archive parent directory: ", 0),
            0u);
  EXPECT_EQ(install(archive("bad.kestmod", {Entry{"manifest.toml", "format_version = 1\n"}})).rfind(
                (root() / ".staging").string(), 0),
            0u)
      << "the manifest reader's message names the staged manifest";
  EXPECT_TRUE(staging_empty());
  // Of the archives above only "p" was installed; the refused ones added nothing to the catalog.
  EXPECT_EQ(store_.catalog.size(), 1u);
}

// A staging folder that a killed install left is cleared by the next install
// of that archive; while an install of the archive runs (it holds the lock
// beside the folder), another is refused and the folder left alone.
TEST_F(PackageStore, LeftoverStagingOfAKilledInstallIsCleared) {
  const fs::path a = archive("a.kestmod", {Entry{"manifest.toml", manifest("a", "1.0.0", "")}});
  // The staging name is the archive's CRC-32 in decimal.
  const std::string bytes = test_files::read_file(a);
  // Works out the same number as the store does, so that the leftover lies exactly where the
  // install of this archive will stage its files.
  const uint32_t crc = static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  const fs::path leftover = root() / ".staging" / ("install-" + std::to_string(crc));
  fs::create_directories(leftover / "half");
  test_files::write_file(leftover / "half/written.bin", "x");
  // flock locks belong to the open file, not to the process. A second open of the lock file
  // conflicts with this one, so the test can play the other install without starting a process.
  const int running = ::open((leftover.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(running, 0);
  ASSERT_EQ(::flock(running, LOCK_EX), 0);
  EXPECT_EQ(install(a), "another install of this archive is running");
  EXPECT_TRUE(fs::exists(leftover / "half/written.bin"));
  // The lock is per archive: a different archive has another checksum and therefore another lock,
  // and it installs while the first one is still held.
  EXPECT_EQ(install(archive("b.kestmod", {Entry{"manifest.toml", manifest("b", "1.0.0", "")}})), "");
  ::close(running);  // that install was killed: its lock went with it
  // With the lock free, the leftover folder is emptied before unpacking. Otherwise "half" would be
  // moved into the installed package along with the new files.
  EXPECT_EQ(install(a), "");
  EXPECT_FALSE(fs::exists(root() / "installed/a/1.0.0/half"));
  EXPECT_TRUE(staging_empty());
}

TEST_F(PackageStore, InstalledOverABundledVersion) {
  put("p", "1.0.0", manifest("p", "1.0.0", ""), "bundled");
  scan();
  // Only an installed copy counts as already installed. The same version in bundled/ does not
  // block the install, and the new copy takes its place in the catalog.
  EXPECT_EQ(install(archive("p.kestmod", {Entry{"manifest.toml", manifest("p", "1.0.0", "")}})), "");
  EXPECT_EQ(store_.catalog.at("p").at("1.0.0").origin, ModPackageOrigin::installed);
}

// Nothing is written through a link: not the package folder, not an entry.
TEST_F(PackageStore, InstallNeverFollowsLinks) {
  fs::create_directories(root() / "installed");
  fs::create_directories(dir_.path() / "outside");
  // Following this link would put the package into "outside", beyond the mods root.
  fs::create_directory_symlink(dir_.path() / "outside", root() / "installed" / "p");
  EXPECT_EQ(install(archive("p.kestmod", {Entry{"manifest.toml", manifest("p", "1.0.0", "")}})).rfind(
                "cannot create package directory: ", 0),
            0u);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
  EXPECT_TRUE(staging_empty());
  // Nor is anything staged through a linked staging folder.
  fs::remove(root() / "installed" / "p");
  // The first install may have left an empty staging folder, which has to go before a link can
  // take its name.
  fs::remove_all(root() / ".staging");
  fs::create_directory_symlink(dir_.path() / "outside", root() / ".staging");
  EXPECT_EQ(install(dir_.path() / "p.kestmod"),
            "cannot create install staging root: " + (root() / ".staging").string() + " is not a folder");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
}

// ---- Remove ----------------------------------------------------------------------------------

TEST_F(PackageStore, RemovalRefusals) {
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f", true)));
  put("p", "2.0.0", manifest("p", "2.0.0", feature("f", true)));
  put("user", "1.0.0", manifest("user", "1.0.0", "\n[[dependency]]\nid = \"p\"\n"));
  put("b", "1.0.0", manifest("b", "1.0.0", ""), "bundled");
  scan();
  // No version has been chosen and no selection made, yet 2.0.0 is the active one: the newest
  // version is used, and its feature "f" is on by default. For the same reason 1.0.0 can be
  // removed on the next line.
  EXPECT_EQ(remove("p", "2.0.0"), "cannot remove an active package version");
  EXPECT_EQ(remove("p", "1.0.0"), "") << "not the selected version";
  store_.selections["user"].enabled = true;
  // Version 3.0.0 does not exist, which makes the order of the checks visible: while "user" is
  // enabled its dependency is named first, and once it is disabled the same call reports a version
  // that is not installed.
  EXPECT_EQ(remove("p", "3.0.0"), "cannot remove a version required by user") << "required before not installed";
  store_.selections["user"].enabled = false;
  EXPECT_EQ(remove("p", "3.0.0"), "package version is not installed");
  EXPECT_EQ(remove("b", "1.0.0"), "cannot remove a bundled package; it ships with the game");
  EXPECT_TRUE(fs::exists(root() / "bundled/b/1.0.0"));
  // Switching off its only feature makes "p" inactive, so 2.0.0 may now be removed. The call also
  // creates the selection that must outlive the package.
  ASSERT_TRUE(store_.set_feature_enabled("p", "f", false));
  EXPECT_EQ(remove("p", "2.0.0"), "");
  EXPECT_FALSE(store_.catalog.count("p")) << "the last version takes its id along";
  EXPECT_FALSE(fs::exists(root() / "installed/p/2.0.0"));
  EXPECT_TRUE(store_.selections.count("p")) << "the selection stays";
}

TEST_F(PackageStore, RemovalOfAnImplicitlyRequiredVersion) {
  put("t", "1.0.0", manifest("t", "1.0.0", feature("g")));
  // "f" is on by default and needs "g" of package "t". Nothing is selected explicitly, yet the
  // requirement protects "t", and the message names the feature that needs it.
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f", true) +
                                             "\n[[requirement]]\nfeature = \"f\"\npackage = \"t\"\nrequires_feature = \"g\"\n"));
  scan();
  EXPECT_EQ(remove("t", "1.0.0"), "cannot remove a version required by p/f");
}

// Removal deletes only a folder that really lies under installed/<id>.
TEST_F(PackageStore, RemovalStaysInsideInstalled) {
  put("p", "1.0.0", manifest("p", "1.0.0", ""));
  scan();
  fs::create_directories(dir_.path() / "precious");
  test_files::write_file(dir_.path() / "precious" / "keep", "x");
  // Points the catalog entry at a folder outside the store. Removal must check the real location
  // and not rely on the recorded path, or it would delete "precious".
  store_.catalog.at("p").at("1.0.0").directory = dir_.path() / "precious";
  EXPECT_EQ(remove("p", "1.0.0").rfind("cannot remove package version: ", 0), 0u);
  EXPECT_TRUE(fs::exists(dir_.path() / "precious" / "keep"));
  // A refused removal leaves the catalog entry in place as well.
  EXPECT_TRUE(store_.catalog.count("p"));
}

// ---- The common ZIP tools --------------------------------------------------------------------

class ZipTools : public PackageStore {
 protected:
  // Builds the folder that the tools will pack: a file larger than 64 KiB, a long run of one
  // letter, an empty file and an empty folder.
  void SetUp() override {
    tree_ = dir_.path() / "tree";
    test_files::write_file(tree_ / "manifest.toml", manifest("tree", "1.0.0", ""));
    std::string blob;
    // The shifted term keeps the data from repeating every 256 bytes: byte 0 is 0x00, while byte
    // 256 is 0x02, because 256 >> 7 is 2 and the low byte of 256 * 131 is 0.
    for (int i = 0; i < 70000; ++i) blob.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    test_files::write_file(tree_ / "data" / "blob.bin", blob);
    test_files::write_file(tree_ / "data" / "deep" / "notes.txt", std::string(3000, 'n') + "end\n");
    test_files::write_file(tree_ / "empty.txt", "");
    fs::create_directories(tree_ / "hollow");
  }
  // Runs the command inside the tree, so archives get relative names. The result is 0 on success.
  int sh(const std::string& command) { return std::system(("cd '" + tree_.string() + "' && " + command).c_str()); }
  // Installs into a fresh store; its folder must equal what unzip makes.
  void expect_installs_like_unzip(const fs::path& archive_path, const char* tool) {
    SCOPED_TRACE(tool);
    // Every archive holds "tree" 1.0.0, so a shared store would refuse the second one as already
    // installed. The root and the reference folder take their names from the archive, such as
    // root-zip0 and unzip-zip0.
    ModPackageManager fresh(dir_.path() / ("root-" + archive_path.stem().string()));
    std::string error;
    ASSERT_TRUE(fresh.install_archive(archive_path, nullptr, nullptr, &error)) << error;
    const fs::path ref = dir_.path() / ("unzip-" + archive_path.stem().string());
    ASSERT_EQ(std::system(("unzip -qq '" + archive_path.string() + "' -d '" + ref.string() + "'").c_str()), 0);
    const fs::path got = fresh.root / "installed/tree/1.0.0";
    // diff -r returns 0 only when both trees hold the same names and contents.
    EXPECT_EQ(std::system(("diff -r '" + ref.string() + "' '" + got.string() + "'").c_str()), 0);
    // diff would also be content if both sides had lost the empty folder, so its presence is
    // checked separately.
    EXPECT_TRUE(fs::is_directory(got / "hollow"));
  }
  fs::path tree_;
};

TEST_F(ZipTools, EveryToolInstallsLikeUnzip) {
  const std::string out = dir_.path().string();
  // The archives are written outside the tree, so none ends up inside itself or a later one. -0
  // stores the data as it is and -9 compresses it, which covers both ways of reading an entry.
  ASSERT_EQ(sh("zip -q -r -0 '" + out + "/zip0.kestmod' ."), 0);
  ASSERT_EQ(sh("zip -q -r -9 '" + out + "/zip9.kestmod' ."), 0);
  ASSERT_EQ(sh("7z a -tzip -bso0 -bsp0 '" + out + "/sevenz.kestmod' . >/dev/null"), 0) << "p7zip-full is needed";
  ASSERT_EQ(sh("bsdtar --format zip -cf '" + out + "/bsdtar.kestmod' manifest.toml data empty.txt hollow"), 0)
      << "libarchive-tools is needed";
  // Folders are written as entries of their own. With files alone, the empty folder "hollow" would
  // be missing from the archive.
  ASSERT_EQ(sh("python3 -c \"import os, zipfile\nwith zipfile.ZipFile('" + out +
               "/python.kestmod', 'w', zipfile.ZIP_DEFLATED) as z:\n  for d, subs, files in os.walk('.'):\n"
               "    for s in subs: z.write(os.path.join(d, s))\n    for f in files: z.write(os.path.join(d, f))\""),
            0);
  for (const char* name : {"zip0", "zip9", "sevenz", "bsdtar", "python"})
    expect_installs_like_unzip(dir_.path() / (std::string(name) + ".kestmod"), name);
}

TEST_F(ZipTools, RefusalsLeaveNothing) {
  const std::string out = dir_.path().string();
  ASSERT_EQ(sh("zip -q -r -e -P secret '" + out + "/enc.kestmod' ."), 0);
  ASSERT_EQ(sh("zip -q -r -Z bzip2 '" + out + "/bz.kestmod' ."), 0);
  ASSERT_EQ(sh("python3 -c \"import zipfile\nwith zipfile.ZipFile('" + out +
               "/up.kestmod', 'w') as z:\n  z.write('manifest.toml')\n  z.writestr('../x', 'escape')\""),
            0);
  // Stored without compression, the manifest's text stands in the archive as it is and can be
  // searched for and changed directly.
  ASSERT_EQ(sh("zip -q -r -0 '" + out + "/flip.kestmod' manifest.toml"), 0);
  std::string flipped = test_files::read_file(dir_.path() / "flip.kestmod");
  const std::size_t at = flipped.find("format_version");
  ASSERT_NE(at, std::string::npos);
  // Changes one letter of the content but not the recorded checksum, so the ZIP structure stays
  // readable and only the checksum can reveal it.
  flipped[at] = 'F';
  test_files::write_file(dir_.path() / "flip.kestmod", flipped);
  // The record that ends a ZIP archive takes at least 22 bytes, so 21 bytes can never be one.
  test_files::write_file(dir_.path() / "short.kestmod", std::string(21, 'P'));
  struct Case {
    const char* file;
    std::string error;
  };
  const Case cases[] = {
      {"short", "not a ZIP archive"},
      {"enc", "encrypted ZIP entries are not supported"},
      {"bz", "ZIP compression method is not supported"},
      {"up", "unsafe ZIP path: ../x"},
      {"flip", "ZIP entry checksum failed: manifest.toml"},
  };
  // The same store is used throughout, so anything a refused archive left behind would also show
  // in the later rounds. The two checks for "x" look for the escaped entry in the mods root and in
  // the folder above it.
  for (const Case& c : cases) {
    EXPECT_EQ(install(dir_.path() / (std::string(c.file) + ".kestmod")), c.error);
    EXPECT_TRUE(staging_empty()) << c.file;
    EXPECT_TRUE(installed_empty()) << c.file;
    EXPECT_FALSE(fs::exists(root() / "x")) << c.file;
    EXPECT_FALSE(fs::exists(dir_.path() / "x")) << c.file;
  }
  ASSERT_EQ(sh("zip -q -r -9 '" + out + "/ok.kestmod' ."), 0);
  // After five refusals the same store still installs a good archive. This has to come after the
  // loop, which expects installed/ to be empty.
  EXPECT_EQ(install(dir_.path() / "ok.kestmod"), "");
  EXPECT_EQ(install(dir_.path() / "ok.kestmod"), "package version is already installed");
  EXPECT_TRUE(staging_empty());
}

}  // namespace
