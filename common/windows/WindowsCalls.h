// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fennolux {

/// The errno value for a Win32 error code, so that the engine and its messages, which are
/// keyed on errno values (EIO for a bad sector, ENOMEDIUM for an empty card reader, ENOSPC
/// for a full drive), treat a Windows failure like the same failure on Linux. Codes
/// without a counterpart give EIO.
int ErrnoFromWindowsError(DWORD error);

/// Throws std::system_error for GetLastError(), as an errno value (ErrnoFromWindowsError)
/// of std::generic_category, tagged "<step> <path>" like ThrowOsError. Call right after
/// the failing call.
[[noreturn]] void ThrowLastWindowsError(const char* step, const std::filesystem::path& path);

/// UTF-16 for the wide Windows calls, from the UTF-8 the program keeps its texts in.
/// Ill-formed bytes become U+FFFD.
std::wstring WideText(std::string_view utf8);

/// UTF-8 from a wide Windows text; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

/// Owns a kernel handle (or INVALID_HANDLE_VALUE / null) and closes it on every way out.
/// Thread contract: one owner at a time.
class TWindowsHandle {
 public:
  explicit TWindowsHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : Handle(handle) {}
  ~TWindowsHandle() { Reset(); }
  TWindowsHandle(TWindowsHandle&& other) noexcept : Handle(other.Release()) {}
  TWindowsHandle& operator=(TWindowsHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      Handle = other.Release();
    }
    return *this;
  }
  TWindowsHandle(const TWindowsHandle&) = delete;
  TWindowsHandle& operator=(const TWindowsHandle&) = delete;

  bool Valid() const noexcept { return Handle != INVALID_HANDLE_VALUE && Handle != nullptr; }
  HANDLE Get() const noexcept { return Handle; }
  HANDLE Release() noexcept {
    const HANDLE handle = Handle;
    Handle = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Reset() noexcept {
    if (Valid()) ::CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE Handle;
};

}  // namespace fennolux
