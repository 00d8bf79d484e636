// SPDX-License-Identifier: GPL-3.0-or-later
// TSha256 through the system's own cryptography (CNG's BCrypt), as Windows has no libsodium.
#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

#include "common/Sha256.h"

namespace fennolux {
namespace {

// One provider for the process: opening it loads the algorithm, which costs far more than
// a digest of a small picture. BCrypt's hash calls may use it from any thread.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return opened = nullptr;
    return opened;
  }();
  if (provider == nullptr) throw std::runtime_error("the system's SHA-256 (BCrypt) could not be opened");
  return provider;
}

}  // namespace

struct TSha256::TState {
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~TState() {
    if (Hash != nullptr) ::BCryptDestroyHash(Hash);
  }
};

TSha256::TSha256() : State(std::make_unique<TState>()) {
  // Without a buffer of our own, BCrypt keeps the hash object itself (Windows 7 and later).
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &State->Hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("the system's SHA-256 (BCrypt) could not start a digest");
  }
}

TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&&) noexcept = default;
TSha256& TSha256::operator=(TSha256&&) noexcept = default;

void TSha256::Update(std::span<const uint8_t> bytes) {
  if (Finished) throw std::logic_error("TSha256::Update after Final");
  // BCryptHashData takes at most 4 GiB less one byte at a time.
  while (!bytes.empty()) {
    const size_t piece = std::min<size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    if (!BCRYPT_SUCCESS(::BCryptHashData(State->Hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece), 0))) {
      throw std::runtime_error("the system's SHA-256 (BCrypt) failed");
    }
    bytes = bytes.subspan(piece);
  }
}

std::array<uint8_t, 32> TSha256::Final() {
  if (Finished) throw std::logic_error("TSha256::Final called twice");
  Finished = true;
  std::array<uint8_t, 32> digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(State->Hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("the system's SHA-256 (BCrypt) failed");
  }
  return digest;
}

TDigestLibrary Sha256Library() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // GetVersionExW answers as the program's manifest allows; RtlGetVersion as the system is.
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtlGetVersion =
      reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return {"bcrypt", ""};
  return {"bcrypt", std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
                        std::to_string(version.dwBuildNumber)};
}

}  // namespace fennolux
