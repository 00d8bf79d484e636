// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/VersionInfoUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/FileHandle.h"
#include "platform/ByteSource.h"
#include "platform/ExecutableVersionReader.h"
#include "platform/MimeTypeName.h"

namespace fennolux {
namespace {

// The running program, also when its file has been replaced or deleted since it started
// (the updater does that): the kernel keeps this link to the file actually running.
constexpr const char* OwnExecutable = "/proc/self/exe";

std::optional<std::vector<uint8_t>> ReadVersionBlock(const char* path) {
  // Only regular files: a device or pipe holds no program, and reading one can block.
  const TFileHandle file(OpenRegularFile(path));
  if (file.Fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) return std::nullopt;
  TFileByteSource source(file.Fd, static_cast<uint64_t>(info.st_size));
  return ReadExecutableVersionBlock(source);
}

std::string OwnPath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink(OwnExecutable, error);
  return error ? std::string(OwnExecutable) : path.string();
}

}  // namespace

TApFileVersionInformation GetFileVersionInformation(const std::string& fileName,
                                                    const std::vector<std::string>& additionalKeys) {
  TApFileVersionInformation info;
  const bool own = fileName.empty();
  if (own) {
    info.FileName = OwnPath();
  } else {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(fileName, error);
    info.FileName = error ? fileName : full.string();
  }
  const std::string readPath = own ? OwnExecutable : fileName;

  struct stat status {};
  if (::stat(readPath.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFileDoesNotExist();
    throw std::system_error(errno, std::generic_category(), "stat " + readPath);
  }
  if (S_ISDIR(status.st_mode)) throw EFileDoesNotExist();

  info.FileType = FileTypeName(own ? info.FileName : readPath);
  const std::optional<std::vector<uint8_t>> block = ReadVersionBlock(readPath.c_str());
  if (!block) return info;
  FillFromVersionResource(info, TVersionResource(*block), additionalKeys);
  return info;
}

}  // namespace fennolux
