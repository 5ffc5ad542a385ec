// The plugin audit over manifest folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/runtime/mod_plugins.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Writes manifest files into a fresh temporary folder, runs mod_audit_registered_plugins over
// chosen roots in it and checks the counts, the declared ids and the error lines that come back.
// The fixture owns the folder and removes it with its contents after each test; with_plugins
// supplies well-formed manifests, while the failing cases write their text directly.
class PluginAudit : public ::testing::Test {
 protected:
  PluginAudit() {
    std::string pattern = (fs::temp_directory_path() / "kestralon-mods-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a string
    // literal.
    dir_ = mkdtemp(pattern.data());
  }
  ~PluginAudit() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    // The temporary stream is closed at the end of this statement, so the audit finds the complete
    // text.
    std::ofstream(dir_ / rel) << text;
  }
  fs::path dir_;
};

// A feature-style manifest declaring the given plugins.
std::string with_plugins(const std::vector<std::string>& ids) {
  std::string text =
      "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n"
      "[[feature]]\nid = \"f\"\nname = \"F\"\n[[target]]\ngame_id = \"g\"\n";
  for (const std::string& id : ids) text += "[[plugin]]\nfeature = \"f\"\nid = \"" + id + "\"\n";
  return text;
}

TEST_F(PluginAudit, CountsManifestsAndDeclaredIds) {
  write("a/manifest.toml", with_plugins({"psx.rewind", "psx.pgxp"}));
  write("b/c/manifest.toml", with_plugins({"psx.rewind"}));
  // Neither name is exactly manifest.toml, and their content would not parse, so reading either
  // one would show up as an error.
  write("b/manifest.toml.bak", "not read");
  write("b/MANIFEST.toml", "not read");
  const ModPluginAudit audit = mod_audit_registered_plugins({dir_});
  EXPECT_EQ(audit.manifests, 2u);
  // psx.rewind is declared twice but listed once, and the ids come back sorted, not in the order
  // they were declared.
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"psx.pgxp", "psx.rewind"}));
  EXPECT_TRUE(audit.errors.empty());
  EXPECT_TRUE(audit.undeclared.empty());
}

TEST_F(PluginAudit, ProblemsBecomeErrorLines) {
  write("bad/manifest.toml", "[[plugin]\n");
  write("file.txt", "");
  // Each root has its own problem, and the errors follow the order of the roots: one bad root does
  // not stop the next from being looked at.
  const ModPluginAudit audit = mod_audit_registered_plugins({dir_ / "bad", dir_ / "file.txt", dir_ / "none"});
  ASSERT_EQ(audit.errors.size(), 3u);
  // rfind with position 0 is a starts-with test. The rest of the line is the parser's own wording,
  // which is not pinned here.
  EXPECT_EQ(audit.errors[0].rfind((dir_ / "bad/manifest.toml").string() + ": ", 0), 0u);
  EXPECT_EQ(audit.errors[1], (dir_ / "file.txt").string() + ": not a directory");
  EXPECT_EQ(audit.errors[2], (dir_ / "none").string() + ": not a directory");
  EXPECT_EQ(audit.manifests, 0u);
}

// A manifest the parser could not survive is an error line like any other.
TEST_F(PluginAudit, HostileManifestsAreErrorLines) {
  // At this depth a parser that recurses for each bracket could exhaust the stack, so the 64-level
  // limit has to act during parsing.
  write("deep/manifest.toml", "x = " + std::string(200000, '[') + std::string(200000, ']') + "\n");
  // 0xE9 opens a multi-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
  write("latin1/manifest.toml", "id = 'caf\xE9'\n");
  const ModPluginAudit audit = mod_audit_registered_plugins({dir_ / "deep", dir_ / "latin1"});
  ASSERT_EQ(audit.errors.size(), 2u);
  // The line is the manifest path and the reader's message, which names the
  // manifest itself.
  const std::string deep = (dir_ / "deep/manifest.toml").string();
  const std::string latin1 = (dir_ / "latin1/manifest.toml").string();
  EXPECT_EQ(audit.errors[0], deep + ": " + deep + ": arrays or inline tables nested deeper than 64 levels (line 1)");
  EXPECT_EQ(audit.errors[1], latin1 + ": " + latin1 + ": not UTF-8 text (line 1)");
  EXPECT_EQ(audit.manifests, 0u);
}

}  // namespace
