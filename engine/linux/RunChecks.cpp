// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fennolux {

TInputCheck CheckRunInputs(const std::string& source, const std::filesystem::path& output,
                           TSourceAccess access, const TOutputReach& reach) {
  const auto problem = [](TInputProblem kind, std::string path, int osError = 0) {
    return TInputCheck{kind, std::move(path), osError};
  };
  struct stat sourceInfo {};
  if (source.empty()) return problem(TInputProblem::SourceMissing, source, ENOENT);
  // stat, unlike open, never waits on a FIFO and never wakes a tape or a terminal.
  if (::stat(source.c_str(), &sourceInfo) != 0) {
    const int error = errno;
    return problem(error == ENOENT || error == ENOTDIR ? TInputProblem::SourceMissing
                                                       : TInputProblem::SourceNotReadable,
                   source, error);
  }
  if (S_ISDIR(sourceInfo.st_mode)) return problem(TInputProblem::SourceIsFolder, source);
  if (!S_ISREG(sourceInfo.st_mode) && !S_ISBLK(sourceInfo.st_mode)) {
    return problem(TInputProblem::SourceNotADrive, source);
  }
  if (access == TSourceAccess::OpenByPath && ::access(source.c_str(), R_OK) != 0) {
    return problem(TInputProblem::SourceNotReadable, source, errno);
  }

  const std::string outputText = output.string();
  struct stat folderInfo {};
  if (output.empty()) return problem(TInputProblem::OutputMissing, outputText, ENOENT);
  if (::stat(output.c_str(), &folderInfo) != 0) {
    const int error = errno;
    return problem(error == ENOTDIR ? TInputProblem::OutputNotFolder
                   : error == EACCES ? TInputProblem::OutputNotWritable
                                     : TInputProblem::OutputMissing,
                   outputText, error);
  }
  if (!S_ISDIR(folderInfo.st_mode)) return problem(TInputProblem::OutputNotFolder, outputText);
  if (::access(output.c_str(), W_OK | X_OK) != 0) {
    return problem(TInputProblem::OutputNotWritable, outputText, errno);
  }
  switch (reach ? reach(source, output) : OutputReachOf(source, output)) {
    case TSourceReach::OnSource: return problem(TInputProblem::OutputOnSource, outputText);
    // Better a safe folder refused than a card written over.
    case TSourceReach::CannotTell: return problem(TInputProblem::OutputDriveUnknown, outputText);
    case TSourceReach::Apart: break;
  }
  return {};
}

}  // namespace fennolux
