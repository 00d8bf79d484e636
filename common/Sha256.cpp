// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Sha256.h"

namespace fennolux {

// Goes through Final, so this too ends the object's use and throws when called again.
std::string TSha256::FinalHex() {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : Final()) {
    // High nibble first: byte 0x3A gives "3a", so 32 bytes give 64 digits.
    hex += Digits[byte >> 4];
    hex += Digits[byte & 0x0F];
  }
  return hex;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  TSha256 digest;
  digest.Update(bytes);
  return digest.FinalHex();
}

}  // namespace fennolux
