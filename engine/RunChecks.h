// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "common/Format.h"
#include "engine/OutputReach.h"

namespace fennolux {

/// What is wrong with a run's source or output folder, before anything is opened.
enum class TInputProblem {
  None,
  SourceMissing,      ///< no such file or device
  SourceIsFolder,
  SourceNotReadable,  ///< exists, but may not be read (or cannot be examined)
  SourceNotADrive,    ///< neither a regular file nor a block device: a FIFO, a terminal...
  OutputMissing,
  OutputNotFolder,
  OutputNotWritable,
  OutputOnSource,     ///< saving there would write onto the drive being rescued
  OutputDriveUnknown, ///< on a file system (FUSE, overlay) whose drive cannot be followed: it might be the source
};

/// How the run will reach the source.
enum class TSourceAccess {
  OpenByPath,    ///< the run opens the path itself: it must be readable
  OpenerHasOwn,  ///< the opener gets a descriptor some other way (udisks over D-Bus): readability is its business
};

/// The outcome of CheckRunInputs: the first problem found and the path it is about.
struct TInputCheck {
  TInputProblem Problem = TInputProblem::None;
  std::string Path;  ///< the source or the output folder, as given
  int OsError = 0;   ///< errno of the failed look-up, when one failed
  bool Passed() const { return Problem == TInputProblem::None; }
};

/// Checks a run's inputs without opening either path: the source exists, is an image file
/// or a block device (a FIFO is refused before anything opens it: opening one for reading
/// waits for a writer, for ever), and can be read; the output is an existing folder that
/// can be written to and does not lie on the source, as `reach` tells (empty: this
/// system's OutputReachOf).
/// Both front ends call it before starting a run, and the run calls it again at its start,
/// so no front end can skip it. Any thread.
TInputCheck CheckRunInputs(const std::string& source, const std::filesystem::path& output,
                           TSourceAccess access = TSourceAccess::OpenByPath,
                           const TOutputReach& reach = {});

/// The English wording of a problem, with "%1" for the path: what happened and what to do.
/// It doubles as the translation key.
const char* InputProblemWording(TInputProblem problem);

/// What follows a problem's wording when the OS's words add something ("%1": those words).
inline constexpr const char* TextSystemSays = "The system says: %1.";

/// The wording with the path filled in, plus TextSystemSays where the OS's words add
/// something; each wording in the language `translate` gives (English when empty).
std::string InputProblemMessage(const TInputCheck& check, const TTranslate& translate = {});

}  // namespace fennolux
