#pragma once
// Shared helpers of the configuration tests: a private temporary folder and
// whole-file writes and reads.

#include <gtest/gtest.h>

#include "support/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace config_test {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir : public test_files::TempDir {
 public:
  TempDir() : test_files::TempDir("config") {}
};

// A game configuration with the minimum a title needs, and the recompiler
// table that names its seeds file.
inline const std::string kMinimalGame = R"(
[game]
name = "T"
exe = "MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
)";
inline const std::string kMinimalRecompiler = "[recompiler]\nseeds = \"seeds.toml\"\n";

using test_files::read_file;
using test_files::write_file;

}  // namespace config_test
