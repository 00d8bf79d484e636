// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecks.h"

#include <cerrno>

#include "common/Format.h"
#include "common/OsError.h"
#include "engine/RunChecksHere.h"

namespace fennolux {

// Returns the English wording for `problem`, with "%1" where FillIn puts the path. None gives the
// empty string, so a passed check turns into an empty message.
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
  // Reached only by a value the switch does not name, such as one cast from a number. It gets the
  // same empty wording as None.
  return "";
}

TInputCheck CheckRunInputs(const std::string& source, const std::filesystem::path& output, TSourceAccess access,
                           const TOutputReach& reach) {
  // Checks run in a fixed order and the first failure is returned. An empty source is reported as
  // missing, with ENOENT, before the output is looked at, so an empty source and a missing output
  // give SourceMissing alone.
  if (source.empty()) return {TInputProblem::SourceMissing, source, ENOENT};
  if (TInputCheck check = CheckSourceHere(source, access); !check.Passed()) return check;
  const std::string outputText = output.string();
  if (output.empty()) return {TInputProblem::OutputMissing, outputText, ENOENT};
  if (TInputCheck check = CheckOutputFolderHere(output); !check.Passed()) return check;
  // An OutputReach given by the caller replaces this system's OutputReachOf. The two refusals
  // below carry no errno, so InputProblemMessage adds no system words to them.
  switch (reach ? reach(source, output) : OutputReachOf(source, output)) {
    case TSourceReach::OnSource: return {TInputProblem::OutputOnSource, outputText};
    // Better a safe folder refused than a card written over.
    case TSourceReach::CannotTell: return {TInputProblem::OutputDriveUnknown, outputText};
    case TSourceReach::Apart: break;
  }
  // A default TInputCheck has Problem None, so Passed() is true.
  return {};
}

std::string InputProblemMessage(const TInputCheck& check, const TTranslate& translate) {
  std::string message = FillIn(translate, InputProblemWording(check.Problem), check.Path);
  // "does not exist" and "is a folder" say it all; other failed look-ups have more to tell.
  if (check.OsError != 0 && check.OsError != ENOENT &&
      (check.Problem == TInputProblem::SourceNotReadable || check.Problem == TInputProblem::OutputNotWritable ||
       check.Problem == TInputProblem::OutputMissing || check.Problem == TInputProblem::OutputNotFolder)) {
    // The OS's words are added only for a nonzero errno other than ENOENT, and only for these four
    // problems. OutputNotWritable from EACCES gets its wording plus the filled-in TextSystemSays,
    // while SourceMissing from ENOTDIR, or OutputMissing from ENOENT, gets the wording alone.
    message += " " + FillIn(translate, TextSystemSays, OsErrorText(check.OsError));
  }
  return message;
}

}  // namespace fennolux
