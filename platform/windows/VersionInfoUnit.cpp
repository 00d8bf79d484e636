// SPDX-License-Identifier: GPL-3.0-or-later
// A file's version resource as Windows itself reads it: GetFileVersionInfoW and
// VerQueryValueW. Our own reader (ExecutableVersionReader, VersionResource) reads the same
// resource from the file's bytes; tests/windows compares the two.
#include "platform/VersionInfoUnit.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The shell's name for the kind of file ("Application", "Application extension"), at most
// 80 characters, as Explorer shows it.
std::string ShellTypeName(const std::wstring& path) {
  SHFILEINFOW info{};
  if (::SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_TYPENAME) == 0) return {};
  return Utf8FromWide(info.szTypeName);
}

}  // namespace

TApFileVersionInformation GetFileVersionInformation(const std::string& fileName,
                                                    const std::vector<std::string>& additionalKeys) {
  TApFileVersionInformation info;
  const bool own = fileName.empty();
  std::wstring path = own ? OwnPath() : WideText(fileName);
  if (!own) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), error);
    if (!error) path = full.wstring();
  }
  info.FileName = Utf8FromWide(path);

  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      throw EFileDoesNotExist();
    }
    throw std::system_error(ErrnoFromWindowsError(error), std::generic_category(), "stat " + info.FileName);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw EFileDoesNotExist();
  info.FileType = ShellTypeName(path);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return info;
  std::vector<uint8_t> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return info;

  const auto query = [&](const std::wstring& key, void*& value, UINT& length) {
    value = nullptr;
    length = 0;
    return ::VerQueryValueW(block.data(), key.c_str(), &value, &length) != 0 && value != nullptr;
  };
  void* value = nullptr;
  UINT length = 0;
  // The string table of the first translation only, as the design reads it.
  std::wstring table;
  if (query(L"\\VarFileInfo\\Translation", value, length) && length >= 4) {
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t name[9];
    std::swprintf(name, 9, L"%04X%04X", translation[0], translation[1]);
    table = std::wstring(L"\\StringFileInfo\\") + name + L"\\";
  }
  const auto valueOf = [&](const std::string& key) -> std::string {
    if (table.empty() || !query(table + WideText(key), value, length) || length == 0) return {};
    // The length counts characters, the ending zero included.
    std::wstring_view text(static_cast<const wchar_t*>(value), length);
    if (const size_t end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
    return Utf8FromWide(text);
  };
  FillVersionStrings(info, additionalKeys, valueOf);

  if (!query(L"\\", value, length) || length < sizeof(VS_FIXEDFILEINFO)) return info;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  FillFixedInfo(info, fixed->dwFileFlags, fixed->dwFileFlagsMask, fixed->dwFileType, fixed->dwFileSubtype);
  return info;
}

}  // namespace fennolux
