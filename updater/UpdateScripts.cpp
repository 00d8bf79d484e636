// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UpdateScripts.h"

#include <cstdio>

#include "common/Utf8Text.h"

namespace fennolux {

std::string UpdateFileSection(int number) {
  char section[24];
  // The precision ".2" on an integer sets a minimum digit count, so 7 gives "file07" and 100 gives
  // "file100". The 24 bytes hold "file", any int with its sign, and the terminator.
  std::snprintf(section, sizeof section, "file%.2d", number);
  return section;
}

bool IsPlainFileName(std::string_view name) {
  // Any "..", even inside a name such as "a..b", is refused, not only the whole name "..".
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (size_t at = 0; at < name.size();) {
    // The loop advances by each character's byte length. A zero length means malformed UTF-8; it
    // is refused here, since stepping by zero would never end.
    const size_t length = Utf8CharLength(name.substr(at));
    if (length == 0) return false;
    // Only single-byte characters are tested for control codes and reserved signs. A multi-byte
    // character such as the two bytes of "é" passes once it is well-formed.
    if (length == 1) {
      const unsigned char c = static_cast<unsigned char>(name[at]);
      if (c < 0x20 || c == 0x7F) return false;
      if (std::string_view("\\/:\"&|<>^%").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    at += length;
  }
  return true;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Inside single quotes nothing is special but the quote itself: close, escape, reopen.
    if (c == '\'') {
      // For example, it's becomes 'it'\''s', and an empty text becomes ''.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Each UTF-16 unit yields at least one UTF-8 byte, so this reserve is a lower bound.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate counts only when a low one follows. For D83D DE00 this gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, and ++i then skips the low unit.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string UpdaterShText(std::string_view folder, int64_t programId, const std::vector<TUpdateFile>& files,
                          int waitSeconds) {
  const std::string self = ShellQuote(std::string(folder) + "updater.sh");
  std::string downloads;
  // Each name carries its own leading space, so "rm -f --" + downloads forms separate words. An
  // empty list leaves rm with no operands.
  for (const TUpdateFile& file : files) downloads += " " + ShellQuote(std::string(folder) + file.LocalName + ".up");

  std::string text;
  text += "#!/bin/sh\n";
  text += "# Puts the downloaded Fennolux update in place once the program has ended, starts the\n";
  text += "# files marked to run and removes itself. Written by the program; safe to delete.\n";
  text += "folder=" + ShellQuote(folder) + "\n";
  text += "program=" + std::to_string(programId) + "\n";
  text += "waited=0\n";
  text += "\n";
  text += "# True while the program runs. One that has ended but that its parent has not collected\n";
  text += "# yet (a zombie) counts as ended.\n";
  text += "running() {\n";
  text += "  kill -0 \"$program\" 2>/dev/null || return 1\n";
  // When /proc cannot be read, state is empty and is not Z, so the process counts as running as
  // long as kill -0 succeeds.
  text += "  state=$(sed -n 's/^State:[[:space:]]*\\([A-Z]\\).*/\\1/p' \"/proc/$program/status\" 2>/dev/null)\n";
  text += "  [ \"$state\" != Z ]\n";
  text += "}\n";
  text += "\n";
  text += "# Waits for the program to end, " + std::to_string(waitSeconds) +
          " seconds at most. When it still runs then, the installed files\n";
  text += "# stay as they are: the downloads go, and so does this script.\n";
  text += "wait_for_program() {\n";
  text += "  while running; do\n";
  text += "    if [ \"$waited\" -ge " + std::to_string(waitSeconds) + " ]; then\n";
  text += "      rm -f --" + downloads + "\n";
  text += "      rm -f -- " + self + "\n";
  text += "      exit 1\n";
  text += "    fi\n";
  text += "    sleep 1\n";
  text += "    waited=$((waited + 1))\n";
  text += "  done\n";
  text += "}\n";
  text += "\n";
  text += "# Starts a file from the program folder without waiting for it: a program is run, any\n";
  text += "# other file is opened with the desktop's application for it.\n";
  text += "start() {\n";
  text += "  (\n";
  text += "    cd \"$folder\" || exit 1\n";
  text += "    if [ -x \"$1\" ]; then\n";
  // The & stands inside the subshell, so neither the cd nor the started file holds up the script.
  text += "      \"$1\" </dev/null >/dev/null 2>&1 &\n";
  text += "    else\n";
  text += "      xdg-open \"$1\" </dev/null >/dev/null 2>&1 &\n";
  text += "    fi\n";
  text += "  )\n";
  text += "}\n";
  text += "\n";
  // Each mv is preceded by a wait. After the first wait finds the program gone, the later waits
  // return at once.
  for (const TUpdateFile& file : files) {
    const std::string target = std::string(folder) + file.LocalName;
    text += "# " + file.Section + "\n";
    text += "wait_for_program\n";
    text += "mv -f -- " + ShellQuote(target + ".up") + " " + ShellQuote(target) + "\n";
  }
  // Files are started only after every file has been moved into place.
  for (const TUpdateFile& file : files) {
    if (file.Run) text += "start " + ShellQuote(std::string(folder) + file.LocalName) + "\n";
  }
  text += "rm -f -- " + self + "\n";
  return text;
}

std::string UpdaterBatText(std::string_view folder, const std::vector<TUpdateFile>& files) {
  const std::string f(folder);
  std::string text;
  for (const TUpdateFile& file : files) {
    text += ":" + file.Section + "\r\n";
    // If the del fails, the if exist line jumps back to this file's label and tries again. There
    // is no limit on the retries.
    text += "del \"" + f + file.LocalName + "\"\r\n";
    text += "if exist \"" + f + file.LocalName + "\" goto " + file.Section + "\r\n";
    // ren takes only a bare name as its second argument, so the folder is left out there.
    text += "ren \"" + f + file.LocalName + ".up\" \"" + file.LocalName + "\"\r\n";
  }
  for (const TUpdateFile& file : files) {
    // The empty quoted argument is taken as the window title; without it, start would read the
    // quoted folder as the title.
    if (file.Run) text += "start \"\" /D \"" + f + "\" \"" + f + file.LocalName + "\"\r\n";
  }
  text += "del \"" + f + "updater.bat\"\r\n";
  return text;
}

}  // namespace fennolux
