// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace fennolux {

/// The pictures an output folder held when a run started, so that a second run into the
/// same folder (after a cancel, say) does not save byte-identical copies of them.
/// Sizes are listed at once; a file's digest is taken only when a picture of its size
/// turns up, and then once. Files the run saves itself are never in the index.
/// Thread contract: one thread at a time.
class TExistingPictures {
 public:
  /// Lists the regular `.jpg` files directly in `folder` (letter case ignored; links and
  /// other kinds of file are passed over, so nothing here opens a FIFO). A folder that
  /// cannot be listed gives an empty index: at worst a copy is saved again.
  explicit TExistingPictures(const std::filesystem::path& folder);
  TExistingPictures() = default;

  /// True when a listed file holds exactly `picture`: same size, then same SHA-256.
  /// A file that can no longer be read counts as different.
  bool Holds(std::span<const uint8_t> picture);
  size_t Size() const { return Count; }

 private:
  using TDigest = std::array<uint8_t, 32>;
  struct TFile {
    std::filesystem::path Path;
    std::optional<TDigest> Digest;  // taken on first need
    bool Unreadable = false;
  };
  std::unordered_map<uint64_t, std::vector<TFile>> BySize;
  size_t Count = 0;
};

}  // namespace fennolux
