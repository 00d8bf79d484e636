// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MemoryVolume.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace fennolux::test {

TMemoryVolume::TMemoryVolume(std::vector<uint8_t> bytes, uint32_t bytesPerSector)
    : Bytes(std::move(bytes)), BytesPerSector(bytesPerSector) {}

size_t TMemoryVolume::ReadAt(uint64_t offset, std::span<uint8_t> buffer) {
  // ReadCalls counts the read and BeforeRead runs before any check. Reads past the end or into an
  // empty buffer are counted too, and changes the hook makes to Bytes are seen below.
  ++ReadCalls;
  if (BeforeRead) BeforeRead(*this, offset, buffer.size());
  if (offset >= Bytes.size() || buffer.empty()) return 0;
  // The count is clamped to what remains: with 1000 bytes, offset 900 and a 512-byte buffer, 100
  // bytes are read.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), Bytes.size() - offset));
  const uint64_t first = offset / BytesPerSector;
  const uint64_t last = (offset + count - 1) / BytesPerSector;
  // lower_bound finds the smallest bad sector at or after `first`. The read fails only if that
  // sector is no later than `last`: with 512-byte sectors, offset 500 and 20 bytes span sectors 0
  // and 1, so a bad sector 1 fails it.
  const auto bad = BadSectors.lower_bound(first);
  if (bad != BadSectors.end() && *bad <= last) {
    ++FailedReads;
    // FailedReads rises before the throw, and nothing is copied into the buffer.
    throw std::system_error(FailureCode, std::generic_category(), "read");
  }
  std::memcpy(buffer.data(), Bytes.data() + offset, count);
  return count;
}

namespace {
// Lends the volume to the run without giving it away: the test keeps it.
class TBorrowedVolume final : public IVolume {
 public:
  explicit TBorrowedVolume(std::shared_ptr<TMemoryVolume> volume) : Volume(std::move(volume)) {}
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override { return Volume->ReadAt(offset, buffer); }
  bool StillPresent() override { return Volume->StillPresent(); }
  bool ReadsInParallel() const override { return Volume->ReadsInParallel(); }

 private:
  std::shared_ptr<TMemoryVolume> Volume;
};
}  // namespace

TVolumeOpener MemoryVolumeOpener(std::shared_ptr<TMemoryVolume> volume, int* calls) {
  // The path is ignored. Each call clears info and wraps the same shared volume in a new
  // TBorrowedVolume.
  return [volume = std::move(volume), calls](const std::string&, TVolumeInfo& info) {
    if (calls != nullptr) ++*calls;
    info = TVolumeInfo{};
    info.VolumeHandle = std::make_unique<TBorrowedVolume>(volume);
    info.ByteCount = volume->Bytes.size();
    info.Geometry.BytesPerSector = volume->BytesPerSector;
    info.Geometry.SectorsPerTrack = 1;
    info.Geometry.TracksPerCylinder = 1;
    // With one sector per track and one track per cylinder, Cylinders is the sector count rounded
    // up: 1000 bytes in 512-byte sectors give 2.
    info.Geometry.Cylinders =
        static_cast<int64_t>((volume->Bytes.size() + volume->BytesPerSector - 1) / volume->BytesPerSector);
    return TOpenResult::Opened;
  };
}

}  // namespace fennolux::test
