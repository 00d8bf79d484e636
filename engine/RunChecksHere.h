// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include "engine/RunChecks.h"

namespace fennolux {

// This system's part of CheckRunInputs, which tests for empty paths and where the output
// writes to itself: only the looking at files differs from one system to the other.

/// The source exists, is an image file or a drive, and (when the run opens it by path) can
/// be read.
TInputCheck CheckSourceHere(const std::string& source, TSourceAccess access);

/// The output exists, is a folder and can be written to.
TInputCheck CheckOutputFolderHere(const std::filesystem::path& output);

/// The problem a failed look-up of the source (an errno) stands for.
inline TInputProblem SourceLookupProblem(int error) {
  return error == ENOENT || error == ENOTDIR ? TInputProblem::SourceMissing : TInputProblem::SourceNotReadable;
}

/// The problem a failed look-up of the output folder (an errno) stands for.
inline TInputProblem OutputLookupProblem(int error) {
  return error == ENOTDIR  ? TInputProblem::OutputNotFolder
         : error == EACCES ? TInputProblem::OutputNotWritable
                           : TInputProblem::OutputMissing;
}

}  // namespace fennolux
