#pragma once
// A launcher window's picture against its golden (KESTRALON_UPDATE_GOLDEN=1
// rewrites the golden from the picture first): equal within ImageMagick's
// 2 % colour fuzz, pixel for pixel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_files.h"

inline void expect_window_golden(const std::filesystem::path& got, const std::filesystem::path& golden) {
  ASSERT_TRUE(std::filesystem::exists(got)) << got;
  const char* update = std::getenv("KESTRALON_UPDATE_GOLDEN");
  if (update && std::strcmp(update, "1") == 0)
    ASSERT_EQ(std::system(("convert '" + got.string() + "' -define png:compression-level=9 '" + golden.string() + "'")
                              .c_str()),
              0);
  const std::string out = test_files::command_output("compare -metric AE -fuzz 2% '" + got.string() + "' '" +
                                                     golden.string() + "' null: 2>&1");
  EXPECT_EQ(out, "0") << got.filename().string() << " differs from " << golden.filename().string();
}
