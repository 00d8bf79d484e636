// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ExistingPictures.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "common/Sha256.h"

namespace fennolux {
namespace {

// Lowercases the extension before comparing, so "a.JPG" matches but ".jpeg" does not.
bool HasJpgExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".jpg";
}

// Hashes the file in 64 KiB reads and returns nothing when it cannot be opened, a read fails, or
// its length differs from expectedSize.
std::optional<std::array<uint8_t, 32>> FileDigest(const std::filesystem::path& path, uint64_t expectedSize) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  TSha256 digest;
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t total = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    digest.Update(std::span<const uint8_t>(buffer.data(), got));
    total += got;
  }
  if (in.bad() || total != expectedSize) return std::nullopt;  // changed since it was listed
  return digest.Final();
}

}  // namespace

TExistingPictures::TExistingPictures(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // An unlistable folder leaves BySize empty and Count at 0.
  if (error) return;
  for (const std::filesystem::directory_entry& entry : it) {
    std::error_code statError;
    // symlink_status: a link named 1.jpg may point anywhere, a FIFO among others.
    if (entry.symlink_status(statError).type() != std::filesystem::file_type::regular || statError) continue;
    if (!HasJpgExtension(entry.path())) continue;
    const uint64_t size = entry.file_size(statError);
    // Empty files are left out.
    if (statError || size == 0) continue;
    BySize[size].push_back({entry.path(), std::nullopt, false});
    ++Count;
  }
}

// Only files of the picture's exact size are looked at. Each file's digest is taken once and
// cached across calls. The picture itself is hashed at most once per call, and only when some file
// of its size can still be read.
bool TExistingPictures::Holds(std::span<const uint8_t> picture) {
  const auto found = BySize.find(picture.size());
  if (found == BySize.end()) return false;
  std::optional<TDigest> pictureDigest;
  for (TFile& file : found->second) {
    if (file.Unreadable) continue;
    if (!file.Digest) {
      file.Digest = FileDigest(file.Path, picture.size());
      if (!file.Digest) {
        // Marked so that later calls skip this file without reopening it.
        file.Unreadable = true;
        continue;
      }
    }
    if (!pictureDigest) {
      TSha256 digest;
      digest.Update(picture);
      pictureDigest = digest.Final();
    }
    if (*file.Digest == *pictureDigest) return true;
  }
  return false;
}

}  // namespace fennolux
