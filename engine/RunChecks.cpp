// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Format.h"
#include "common/OsError.h"

namespace fennolux {

TInputCheck CheckRunInputs(const std::string& source, const std::filesystem::path& output,
                           TSourceAccess access, const TDeviceTables& tables) {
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
  switch (OutputDeviceReachesSource(folderInfo.st_dev, sourceInfo, tables)) {
    case TSourceReach::OnSource: return problem(TInputProblem::OutputOnSource, outputText);
    // Better a safe folder refused than a card written over.
    case TSourceReach::CannotTell: return problem(TInputProblem::OutputDriveUnknown, outputText);
    case TSourceReach::Apart: break;
  }
  return {};
}

const char* InputProblemWording(TInputProblem problem) {
  switch (problem) {
    case TInputProblem::None: return "";
    case TInputProblem::SourceMissing:
      return "There is no such file or device: %1. Give the path of a disk image, or of a "
             "device such as /dev/sdb (lsblk lists them).";
    case TInputProblem::SourceIsFolder:
      return "%1 is a folder. Give a disk image file or a device such as /dev/sdb.";
    case TInputProblem::SourceNotReadable:
      return "%1 cannot be read. Reading a drive needs administrator rights: start again "
             "with them (sudo on the command line).";
    case TInputProblem::SourceNotADrive:
      return "%1 is neither a drive nor a disk image (it is a pipe, a terminal or another "
             "special file). Give a disk image file or a device such as /dev/sdb.";
    case TInputProblem::OutputMissing:
      return "The output folder %1 does not exist. Create it first, on another drive than "
             "the one you rescue.";
    case TInputProblem::OutputNotFolder:
      return "The output %1 is not a folder. Pick a folder on another drive than the one you "
             "rescue.";
    case TInputProblem::OutputNotWritable:
      return "The output folder %1 may not be written to. Pick a folder you can write to.";
    case TInputProblem::OutputOnSource:
      return "The output folder %1 is on the drive being rescued. Saving there would "
             "overwrite the very pictures you want back: pick a folder on another drive.";
    case TInputProblem::OutputDriveUnknown:
      return "The output folder %1 is on a file system (FUSE, an overlay or another special "
             "kind) whose drive cannot be told, so it might be the drive being rescued. Pick a "
             "folder on an ordinary drive other than the one you rescue.";
  }
  return "";
}

std::string InputProblemMessage(const TInputCheck& check, const TTranslate& translate) {
  std::string message = FillIn(translate, InputProblemWording(check.Problem), check.Path);
  // "does not exist" and "is a folder" say it all; other failed look-ups have more to tell.
  if (check.OsError != 0 && check.OsError != ENOENT &&
      (check.Problem == TInputProblem::SourceNotReadable || check.Problem == TInputProblem::OutputNotWritable ||
       check.Problem == TInputProblem::OutputMissing || check.Problem == TInputProblem::OutputNotFolder)) {
    message += " " + FillIn(translate, TextSystemSays, OsErrorText(check.OsError));
  }
  return message;
}

}  // namespace fennolux
