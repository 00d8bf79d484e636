// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ReplaceFile.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifndef _WIN32  // symbolic links and permission bits are POSIX's
TEST(ReplaceFile, ReplacesTheFileALinkPointsToAndKeepsItsPermissions) {
  const fs::path folder = fs::path(::testing::TempDir()) / "replace-file-test";
  fs::remove_all(folder);
  fs::create_directories(folder / "real");
  const fs::path real = folder / "real" / "settings.ini";
  std::ofstream(real) << "old";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  // A user who keeps the file elsewhere and links it in must keep the link.
  fs::create_symlink("real/settings.ini", folder / "settings.ini");

  const std::string text = "[main]\n";
  ReplaceFileAtomically(folder / "settings.ini", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});

  EXPECT_TRUE(fs::is_symlink(folder / "settings.ini"));
  EXPECT_EQ(Read(real), text);
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace fennolux
