// SPDX-License-Identifier: GPL-3.0-or-later
// verqueryvalue FILE: prints the strings of FILE's version resource as VerQueryValueW gives
// them, one JSON object with `fennolux-cli version --json`'s key names, for run-wine.sh to
// compare with what the command line prints. Only Windows' own calls, none of ours.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts a counted UTF-16 run to UTF-8 in two calls: the first, with no buffer, returns the byte
// count, and the second fills a string of exactly that size. A zero length returns early because
// the conversion call fails on zero input.
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: verqueryvalue FILE\n", stderr);
    return 2;
  }
  DWORD ignored = 0;
  // A size of zero means there is no resource or the call failed; the empty vector is then
  // rejected by the check below before any read.
  const DWORD size = ::GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<uint8_t> block(size);
  if (size == 0 || !::GetFileVersionInfoW(argv[1], 0, size, block.data())) {
    std::fputs("verqueryvalue: no version resource\n", stderr);
    return 1;
  }
  void* value = nullptr;
  UINT length = 0;
  // The translation value is a list of WORD pairs (language, code page). Fewer than 4 bytes means
  // not even one pair. Only the first pair is used.
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    std::fputs("verqueryvalue: no translation\n", stderr);
    return 1;
  }
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t table[40];
  // Each WORD becomes four uppercase hex digits, which selects the string table for that language
  // and code page.
  std::swprintf(table, 40, L"\\StringFileInfo\\%04X%04X\\", translation[0], translation[1]);
  const char* keys[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                        "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments",
                        "SpecialBuild", "PrivateBuild"};
  std::string out = "{";
  for (const char* key : keys) {
    std::wstring path = table;
    // The key names are plain ASCII, so widening each byte gives the same UTF-16 name.
    for (const char* c = key; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
    std::string text;
    // For string values the length counts characters. The scan stops at the first NUL within it,
    // so the terminator never reaches the output.
    if (::VerQueryValueW(block.data(), path.c_str(), &value, &length) && value != nullptr && length > 0) {
      const auto* characters = static_cast<const wchar_t*>(value);
      size_t count = 0;
      while (count < length && characters[count] != L'\0') ++count;
      text = Utf8(characters, count);
    }
    // Every key is printed, a missing one as an empty string. A size above 1 means something
    // already follows the opening brace, so a separator is due.
    if (out.size() > 1) out += ", ";
    out += Json(key) + ": " + Json(text);
  }
  std::printf("%s}\n", out.c_str());
  return 0;
}
