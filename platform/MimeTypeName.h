// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fennolux {

/// The folders of the shared MIME database in the order they count, most important first:
/// $XDG_DATA_HOME/mime (default ~/.local/share/mime), then each of $XDG_DATA_DIRS
/// (default /usr/local/share:/usr/share) with /mime appended.
std::vector<std::filesystem::path> DefaultMimeFolders();

/// The media type of `path` as a file manager finds it: by kind for anything but a regular
/// file ("inode/directory", "inode/blockdevice", ...), "application/x-zerosize" for an empty
/// file, else the best pattern of the databases' globs2 that matches the file name, else
/// the first rule of their magic files that the file's first bytes match, else
/// "text/plain" when they look like text, else "application/octet-stream". A file it
/// cannot read gets what its name says. Reads only the start of the file and never throws.
std::string MimeTypeOf(const std::filesystem::path& path, const std::vector<std::filesystem::path>& mimeFolders);

/// The comment of media type `mimeType` in the databases (<type>.xml), in the language of
/// LC_ALL, LC_MESSAGES or LANG when the database has it, else in English; a few types the
/// code itself gives have a built-in English name for a machine without the database.
/// Empty when nothing names the type.
std::string MimeTypeComment(const std::string& mimeType, const std::vector<std::filesystem::path>& mimeFolders);

/// What a file manager shows as the type of `path` (MimeTypeComment of MimeTypeOf), cut to
/// at most 80 characters. Empty when the databases do not name it.
std::string FileTypeName(const std::filesystem::path& path,
                         const std::vector<std::filesystem::path>& mimeFolders = DefaultMimeFolders());

}  // namespace fennolux
