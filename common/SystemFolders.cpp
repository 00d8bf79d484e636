// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SystemFolders.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace fennolux {

bool IsSystemFolder(const std::filesystem::path& folder) {
  static constexpr std::array<std::string_view, 10> Roots = {"/usr", "/bin", "/sbin", "/lib", "/lib32",
                                                              "/lib64", "/libx32", "/etc", "/snap", "/nix"};
  // Only lexical: "/home/../usr/x" counts as under /usr, but symbolic links are not followed.
  const std::filesystem::path normal = folder.lexically_normal();
  for (const std::string_view root : Roots) {
    const std::filesystem::path rootPath(root);
    // Compares whole path elements, so "/usrx" does not match "/usr", a relative "usr/bin" matches
    // nothing, and "/" alone is under no root.
    if (std::mismatch(rootPath.begin(), rootPath.end(), normal.begin(), normal.end()).first == rootPath.end()) return true;
  }
  return false;
}

}  // namespace fennolux
