// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecksHere.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fennolux {

// Refuses a folder, and anything other than a regular file or a block device, before readability
// is asked. Read access is tested only for OpenByPath, so other access modes pass without it.
TInputCheck CheckSourceHere(const std::string& source, TSourceAccess access) {
  struct stat info {};
  // stat, unlike open, never waits on a FIFO and never wakes a tape or a terminal.
  if (::stat(source.c_str(), &info) != 0) {
    // errno is saved at once, before SourceLookupProblem or anything else runs and could overwrite
    // it.
    const int error = errno;
    return {SourceLookupProblem(error), source, error};
  }
  if (S_ISDIR(info.st_mode)) return {TInputProblem::SourceIsFolder, source};
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return {TInputProblem::SourceNotADrive, source};
  if (access == TSourceAccess::OpenByPath && ::access(source.c_str(), R_OK) != 0) {
    const int error = errno;
    return {TInputProblem::SourceNotReadable, source, error};
  }
  return {};
}

TInputCheck CheckOutputFolderHere(const std::filesystem::path& output) {
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) {
    const int error = errno;
    return {OutputLookupProblem(error), output.string(), error};
  }
  if (!S_ISDIR(info.st_mode)) return {TInputProblem::OutputNotFolder, output.string()};
  // Creating a file inside a folder needs both write and search (execute) permission on that
  // folder.
  if (::access(output.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    return {TInputProblem::OutputNotWritable, output.string(), error};
  }
  return {};
}

}  // namespace fennolux
