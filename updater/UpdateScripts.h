// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennolux {

/// One file of the update list, as the restart scripts need it.
struct TUpdateFile {
  std::string Section;    ///< "file01", "file02", ... "file100"
  std::string LocalName;  ///< a plain file name (IsPlainFileName), UTF-8
  std::string RemoteFile; ///< the URL of its new content
  bool Run = false;       ///< started once it is in place
};

/// The update list's section of file `number`: "file" and the number with at least two
/// digits ("file01", "file99", "file100").
std::string UpdateFileSection(int number);

/// Whether `name` (UTF-8) is a plain file name the updater may write into the program
/// folder: not empty, not ".", well-formed UTF-8, no control character, and none of
/// backslash, slash, colon, "..", quotation mark, &, |, <, >, ^ and %. So it names a file
/// in the folder itself, and no shell or command interpreter reads anything special in it.
bool IsPlainFileName(std::string_view name);

/// `text` in single quotes for a POSIX shell, each single quote in it written as '\''.
/// The shell takes the result as one word, exactly `text`.
std::string ShellQuote(std::string_view text);

/// The UTF-8 form of a UTF-16 text; nothing when it holds a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

/// How long updater.sh waits for the program to end before it gives up, in seconds.
inline constexpr int ScriptWaitSeconds = 60;

/// The text of the restart script "updater.sh" for the program folder `folder` (with its
/// trailing slash), the program's process `programId` and `files` in list order (each
/// LocalName plain). For each file it waits until the program has ended, at most
/// `waitSeconds` in all with a pause of a second between looks, then moves
/// LocalName + ".up" over LocalName (mv -f: one rename on one file system); then it starts
/// the files marked Run, from the folder and without waiting (a program is run, any other
/// file opened with the desktop's application for it); then it deletes itself. When the
/// program is still running at the end of the wait, the installed files stay as they
/// were: the script removes the ".up" files and itself. Every name stands in single quotes.
std::string UpdaterShText(std::string_view folder, int64_t programId, const std::vector<TUpdateFile>& files,
                          int waitSeconds = ScriptWaitSeconds);

/// The text of the Windows restart script "updater.bat" for `folder` (with its trailing
/// backslash) and `files` in list order: per file its label, "del", "if exist ... goto"
/// and "ren" lines, then a "start" line for each file marked Run, then the line that
/// deletes the script. Each line ends in CR LF.
std::string UpdaterBatText(std::string_view folder, const std::vector<TUpdateFile>& files);

}  // namespace fennolux
