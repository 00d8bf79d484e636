// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/NewFile.h"

namespace fennolux {
namespace {

TEST(NewFile, NeverReplacesAFileAndLeavesNothingHalfWritten) {
  const auto folder = std::filesystem::temp_directory_path() / ("fennolux-newfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(WriteNewFile(folder / "1.jpg", bytes));
  EXPECT_FALSE(WriteNewFile(folder / "1.jpg", std::vector<uint8_t>{9}));
  std::ifstream in(folder / "1.jpg", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_THROW(WriteNewFile(folder / "missing" / "2.jpg", bytes), std::system_error);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fennolux
