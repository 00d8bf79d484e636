// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/DiscExtractorUnit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/OsError.h"

namespace fennolux {
namespace {

class TPosixVolume final : public IVolume {
 public:
  TPosixVolume(int fd, bool blockDevice) : Fd(fd), BlockDevice(blockDevice) {}
  ~TPosixVolume() override { ::close(Fd); }
  TPosixVolume(const TPosixVolume&) = delete;
  TPosixVolume& operator=(const TPosixVolume&) = delete;

  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    size_t total = 0;
    // A block device or file returns short counts only at its end or on a signal; keep
    // reading so a short count always means the end of the volume.
    while (total < buffer.size()) {
      const ssize_t got = ::pread(Fd, buffer.data() + total, buffer.size() - total,
                                  static_cast<off_t>(offset + total));
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowLastOsError("read");
      }
      if (got == 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }

  bool ReadsInParallel() const override { return true; }
  bool ReadsAgainCheaply() const override { return !BlockDevice; }

  bool StillPresent() override {
    if (!BlockDevice) return true;
    uint64_t size = 0;
    return ::ioctl(Fd, BLKGETSIZE64, &size) == 0 && size > 0;
  }

 private:
  int Fd;
  bool BlockDevice;
};

}  // namespace

TOpenResult OpenVolume(const std::string& source, TVolumeInfo& info) {
  info = TVolumeInfo{};
  if (source.empty()) {
    info.OsError = ENOENT;
    return TOpenResult::OpenFailed;
  }
  // Read-only on purpose: a rescue tool must not be able to write to the card it rescues.
  // Without blocking, because opening a FIFO for reading waits for a writer, for ever and
  // deaf to Ctrl-C; what is neither a disk nor a file is refused below before any read.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    info.OsError = errno;
    // An empty card reader refuses the open itself; that is a missing medium, not a bad path.
    return errno == ENOMEDIUM ? TOpenResult::NoMedium : TOpenResult::OpenFailed;
  }
  return OpenVolumeFromDescriptor(fd, info);
}

TOpenResult OpenVolumeFromDescriptor(int fd, TVolumeInfo& info) {
  info = TVolumeInfo{};
  if (fd < 0) {
    info.OsError = EBADF;
    return TOpenResult::OpenFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    info.OsError = errno;
    ::close(fd);
    return TOpenResult::NoMedium;
  }
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    info.OsError = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    return TOpenResult::NoMedium;
  }
  // The reads themselves must block: a slow drive answering EAGAIN is not a bad sector.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    info.OsError = errno;
    ::close(fd);
    return TOpenResult::OpenFailed;
  }
  // A descriptor from elsewhere could have been opened for writing; the rescue never keeps one.
  if ((flags & O_ACCMODE) != O_RDONLY) {
    info.OsError = EINVAL;
    ::close(fd);
    return TOpenResult::OpenFailed;
  }
  info.VolumeHandle = std::make_unique<TPosixVolume>(fd, S_ISBLK(st.st_mode));
  uint64_t sizeBytes = 0;
  uint32_t sectorBytes = 512;
  if (S_ISBLK(st.st_mode)) {
    int logicalSector = 0;
    if (::ioctl(fd, BLKSSZGET, &logicalSector) != 0 || ::ioctl(fd, BLKGETSIZE64, &sizeBytes) != 0) {
      info.OsError = errno;
      return TOpenResult::NoMedium;
    }
    sectorBytes = static_cast<uint32_t>(logicalSector);
  } else {
    sizeBytes = static_cast<uint64_t>(st.st_size);  // a regular file: the only other kind let in above
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return SetVolumeSize(info, sizeBytes, sectorBytes);
}

}  // namespace fennolux
