// state.toml: what load_state accepts and refuses, what save_state writes,
// and that Python's tomllib reads every written file as we do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include <sys/stat.h>

#include "mods/packages/mod_test_util.h"
#include "support/full_disk.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;

namespace {

// Tests how selections are saved and loaded by going through a real file on disk. One helper
// writes TOML text and runs load_state, another runs save_state and hands back the bytes, so the
// tests can compare plain strings. For the check against Python, named copies of saved files
// gather in a side folder and a single interpreter run parses them together. The folder given to
// set_user_state_dir is shared by the whole class rather than held by one store, so the tests that
// set it put it back to empty before they end.
class StateFile : public mod_test::Store {
 protected:
  fs::path file() const { return root() / "state.toml"; }
  std::string load(const std::string& text) {
    test_files::write_file(file(), text);
    std::string error;
    if (store_.load_state(&error)) return {};
    const std::string prefix = file().string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    return error.substr(prefix.size());
  }
  // A failed save is recorded but does not stop the test, and the file is read back either way.
  std::string save() {
    std::string error;
    EXPECT_TRUE(store_.save_state(&error)) << error;
    return test_files::read_file(file());
  }
  // Saves the store's state, keeping a copy of the file under `name`.
  std::string save_as(const std::string& name) {
    const std::string text = save();
    // The copy is needed because the next save writes over state.toml. The copies lie in a folder
    // of their own, which tomllib() reads in one go.
    test_files::write_file(dir_.path() / "written" / (name + ".toml"), text);
    return text;
  }
  // Every kept file as Python's tomllib reads it, by name (one Python run).
  nlohmann::json tomllib() {
    // The result is one JSON object keyed by file stem, so save_as("empty") is found under
    // "empty". The folder is passed in single quotes and must not contain one itself.
    const std::string out = test_files::command_output(
        "python3 -c 'import tomllib, json, sys, pathlib\n"
        "print(json.dumps({p.stem: tomllib.loads(p.read_text(encoding=\"utf-8\")) "
        "for p in pathlib.Path(sys.argv[1]).glob(\"*.toml\")}))' '" +
        (dir_.path() / "written").string() + "'");
    // No output, as when python3 or tomllib is not there, gives a null value instead of a parse
    // exception. The caller can then fail with a clear message.
    return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
  }
};

TEST_F(StateFile, Reading) {
  std::string error;
  EXPECT_TRUE(store_.load_state(&error)) << "no file: no selections";
  // 3 and 0 lie just outside the accepted formats, 1 and 2, which are both loaded further down.
  EXPECT_EQ(load("format_version = 3\n"), "unsupported state format_version");
  EXPECT_EQ(load("format_version = 0\n"), "unsupported state format_version");
  EXPECT_FALSE(load("[[package]]\nid = \"p\"\n").empty()) << "format_version is required";
  // A fraction is refused as an option value, while the integer, boolean and string in the format
  // 1 text below are accepted.
  EXPECT_EQ(load("format_version = 2\n[[package]]\nid = \"p\"\n[package.values]\nx = 3.5\n"),
            "state option values must be scalar");
  // Package ids, source names and feature ids are checked on reading too: a capital letter or a
  // space is enough to refuse the file.
  EXPECT_EQ(load("format_version = 2\n[[package]]\nid = \"P\"\n"), "invalid state package id");
  EXPECT_EQ(load("format_version = 2\n[sources]\n\"bad id\" = \"/x\"\n"), "invalid shared source binding");
  EXPECT_EQ(load("format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 1\n"),
            "state feature resource paths must be strings");
  EXPECT_EQ(load("format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"F\"\nenabled = true\n"),
            "invalid state feature identity");

  // One format 1 file covers several lenient cases. "p/g" holds a string and is dropped, the
  // second "q" replaces the first, and its enabled = "yes" is not a boolean, so q ends up
  // disabled. The feature entry is ignored because that table belongs to format 2.
  ASSERT_EQ(load("format_version = 1\n[quick_mods]\n\"p/f\" = true\n\"p/g\" = \"yes\"\n"
                 "[[package]]\nid = \"p\"\nenabled = true\nversion = \"1.0.0\"\n[package.values]\nn = 7\nb = true\ns = \"x\"\n"
                 "[[package]]\nid = \"q\"\nenabled = true\n[[package]]\nid = \"q\"\nenabled = \"yes\"\n"
                 "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"),
            "");
  EXPECT_EQ(store_.quick_mods.size(), 1u) << "a quick entry that is not a boolean is skipped";
  const ModSelection& p = store_.selections.at("p");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.version, "1.0.0");
  // Option values are kept as text whatever their TOML type, so the integer 7 becomes "7" and true
  // becomes "true".
  EXPECT_EQ(p.values.at("n"), "7");
  EXPECT_EQ(p.values.at("b"), "true");
  EXPECT_TRUE(p.features.empty()) << "format 1 has no feature entries";
  EXPECT_FALSE(store_.selections.at("q").enabled) << "the later entry wins";

  // A feature entry with no package entry still creates the selection for "z", disabled and
  // without a version. enabled_set records that the file stated a choice, so it is true even
  // though the choice itself is false.
  ASSERT_EQ(load("format_version = 2\n[[feature]]\npackage_id = \"z\"\nid = \"f\"\nenabled = false\n"), "");
  const ModSelection& z = store_.selections.at("z");
  EXPECT_FALSE(z.enabled);
  EXPECT_TRUE(z.version.empty());
  EXPECT_TRUE(z.features.at("f").enabled_set);
}

TEST_F(StateFile, WritingFollowsTheInstalledVersions) {
  // "legacy" declares no features and "feat" declares two. That difference decides below which of
  // the two package entries gets an enabled line.
  put("legacy", "1.0.0", manifest("legacy", "1.0.0", "\n[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
  put("feat", "1.0.0", manifest("feat", "1.0.0", feature("f", true) + feature("g") +
                                                      "\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
  scan();
  store_.selections["legacy"];
  // The refused option must leave no trace: the expected text has no entry for feature "f".
  ASSERT_TRUE(store_.set_feature_option("feat", "f", "nope", "true") == false);
  ASSERT_TRUE(store_.set_feature_option("feat", "g", "o", "true"));
  store_.selections["feat"].version = "1.0.0";
  store_.quick_mods["feat/g"] = false;
  const std::string text = save();
  // The whole file is compared, so order and blank lines count too: quick_mods first, then
  // packages sorted by id, then features. "legacy" has no version line because its version is
  // empty, and "feat" has no enabled line because the state of a package with features is written
  // per feature.
  EXPECT_EQ(text,
            "format_version = 2\n"
            "\n[quick_mods]\n\"feat/g\" = false\n"
            "\n[[package]]\nid = \"feat\"\nversion = \"1.0.0\"\n"
            "\n[[package]]\nid = \"legacy\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = false\n[feature.values]\no = \"true\"\n");
  // Read back, the feature's state is a choice.
  ASSERT_TRUE(store_.load_state());
  EXPECT_TRUE(store_.selections.at("feat").features.at("g").enabled_set);
}

// Quotes, backslashes, line feeds, carriage returns and other control
// characters survive a save and a load, and every file written reads alike
// in Python's tomllib.
TEST_F(StateFile, TextsRoundTripAndTomllibAgrees) {
  EXPECT_EQ(save_as("empty"), "format_version = 2\n");

  // After C++ and TOML unescaping, the second choice is b, a quote and a line feed, the same three
  // characters that set_option passes below.
  put("legacy", "1.0.0", manifest("legacy", "1.0.0", "\n[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\n"
                                                       "default = \"a\"\nchoice = [{value = \"a\", label = \"A\"}, "
                                                       "{value = \"b\\\"\\n\", label = \"B\"}]\n"));
  scan();
  ASSERT_TRUE(store_.set_enabled("legacy", true));
  ASSERT_TRUE(store_.set_option("legacy", "o", "b\"\n"));
  save_as("implicit");
  ASSERT_TRUE(store_.load_state());
  EXPECT_EQ(store_.selections.at("legacy").values.at("o"), "b\"\n");

  // Holds a backslash followed by the letter n right before a real line feed, so an escaper that
  // mixes up the two is caught. It also holds a carriage return, the control characters 0x01 and
  // 0x7f, and UTF-8 sequences of two and four bytes.
  const std::string awkward = std::string("q\"b\\n\nr\rc") + '\x01' + "\x7f caf\xC3\xA9 \xF0\x9F\x8E\xAE";
  ModSelection s;
  s.version = awkward;
  ModFeatureSelection f;
  f.enabled = true;
  f.enabled_set = true;
  f.values["o"] = awkward;
  // Unquoted, this key would be read by TOML as a table "odd" holding "key", so it survives only
  // if the writer quotes it.
  f.values["odd.key"] = "v";
  f.resources["r"] = "/path/with \"quotes\"/" + awkward;
  s.features["f"] = f;
  store_.selections["p"] = s;
  store_.sources["src"] = "/media/" + awkward;
  store_.quick_mods["p/\"odd\""] = true;
  const std::string first = save_as("awkward");
  // The load below works on the store itself, so a copy is taken first to have something to
  // compare with.
  const ModPackageManager before = store_;
  ASSERT_TRUE(store_.load_state());
  EXPECT_EQ(store_.selections.at("p").version, awkward);
  EXPECT_EQ(store_.selections.at("p").features.at("f").values, f.values);
  EXPECT_EQ(store_.selections.at("p").features.at("f").resources, f.resources);
  EXPECT_EQ(store_.sources, before.sources);
  EXPECT_EQ(store_.quick_mods, before.quick_mods);
  EXPECT_EQ(save(), first) << "a second save writes the same file";

  const nlohmann::json docs = tomllib();
  ASSERT_TRUE(docs.is_object()) << "python3 with tomllib is needed";
  EXPECT_EQ(docs["empty"], nlohmann::json({{"format_version", 2}}));
  EXPECT_EQ(docs["implicit"]["package"][0]["enabled"], true);
  EXPECT_EQ(docs["implicit"]["package"][0]["values"]["o"], "b\"\n");
  const nlohmann::json& doc = docs["awkward"];
  // Packages are written in id order: "legacy" is entry 0 and "p" is entry 1. Only "p" has a
  // feature selection, so its feature is entry 0.
  EXPECT_EQ(doc["package"][1]["version"], awkward);
  EXPECT_EQ(doc["feature"][0]["values"]["o"], awkward);
  EXPECT_EQ(doc["feature"][0]["values"]["odd.key"], "v");
  EXPECT_EQ(doc["feature"][0]["resources"]["r"], f.resources["r"]);
  EXPECT_EQ(doc["sources"]["src"], before.sources.at("src").string());
  EXPECT_EQ(doc["quick_mods"]["p/\"odd\""], true);
}

TEST_F(StateFile, FailedSavesKeepTheOldFile) {
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f")));
  scan();
  test_files::write_file(file(), "format_version = 2\n# old\n");
  std::string error;
  // The parent "blocked" is made a regular file on the next line, so the folder "mods" cannot be
  // created beneath it and the save fails before any state is written.
  ModPackageManager::set_user_state_dir(dir_.path() / "blocked" / "mods");
  test_files::write_file(dir_.path() / "blocked", "a file");
  EXPECT_FALSE(store_.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  // set_quick_visible changes the list and then saves it. When the save fails it must undo the
  // change, or memory and disk would disagree.
  EXPECT_FALSE(store_.set_quick_visible("p", "f", true, &error));
  EXPECT_TRUE(store_.quick_mods.empty()) << "the quick list is given back";
  // With the override cleared, the state folder is the mods root again, and the same call succeeds
  // and reaches file().
  ModPackageManager::set_user_state_dir({});
  EXPECT_TRUE(store_.set_quick_visible("p", "f", true, &error)) << error;
  EXPECT_TRUE(store_.quick_visible("p", "f"));
  EXPECT_NE(test_files::read_file(file()).find("\"p/f\" = true"), std::string::npos);
}

// A first start writes its selections even with nothing installed; on a full
// disk the refusal says so, and nothing is left beside the state file.
TEST_F(StateFile, AFullDiskIsNamed) {
  // Both ways of getting a full disk must give the same message and leave the same empty folder.
  for (const auto way : {test_files::FullDisk::mount_where_allowed, test_files::FullDisk::shim_only}) {
    test_files::FullDisk disk(dir_.path() / "full", way);
    const fs::path mods = disk.folder() / "mods";
    // The folder has to exist before the disk is filled, so that the save fails on writing the
    // file and not on creating its folder.
    fs::create_directories(mods);
    ModPackageManager::set_user_state_dir(mods);
    disk.fill();
    std::string error;
    EXPECT_FALSE(store_.save_state(&error));
    EXPECT_EQ(error, "cannot publish state: the disk is full") << disk.mounted();
    std::string left;
    // Collects the names of whatever remains, so that a failure shows which file was left behind.
    for (const fs::directory_entry& e : fs::directory_iterator(mods)) left += " " + e.path().filename().string();
    EXPECT_EQ(left, "") << disk.mounted();
    ModPackageManager::set_user_state_dir({});
  }
}

// A save that would write what the file already holds leaves the file as it
// is; any other content, or a link in the file's place, is written over.
TEST_F(StateFile, ASaveOfTheSameBytesLeavesTheFile) {
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f")));
  scan();
  store_.quick_mods["p/f"] = true;
  const std::string text = save();
  struct ::stat first {};
  ASSERT_EQ(::stat(file().c_str(), &first), 0);
  EXPECT_EQ(save(), text);
  struct ::stat again {};
  ASSERT_EQ(::stat(file().c_str(), &again), 0);
  // Publishing puts a new file in place, which would have another inode. An equal inode number
  // shows that the second save did not replace the file.
  EXPECT_EQ(again.st_ino, first.st_ino) << "the same bytes were published again";

  test_files::write_file(file(), text + "# edited\n");
  EXPECT_EQ(save(), text);

  const fs::path held = dir_.path() / "held.toml";
  test_files::write_file(held, text);
  fs::remove(file());
  // Read through the link, the bytes already match what would be saved. Comparing content alone
  // would therefore leave the link in place, so the save also has to look at the kind of file.
  fs::create_symlink(held, file());
  EXPECT_EQ(save(), text);
  // symlink_status does not follow links, so this sees the state file itself. The link's old
  // target must keep its content.
  EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
  EXPECT_EQ(test_files::read_file(held), text);
}

// A dormant selection is one whose package is not in the catalog. "p" is installed and left out,
// and the other two come back sorted by id.
TEST_F(StateFile, DormantSelections) {
  put("p", "1.0.0", manifest("p", "1.0.0", ""));
  scan();
  store_.selections["p"];
  store_.selections["gone"];
  store_.selections["also-gone"];
  EXPECT_EQ(store_.dormant_selections(), (std::vector<std::string>{"also-gone", "gone"}));
}

}  // namespace
