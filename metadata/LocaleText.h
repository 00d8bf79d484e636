// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fennolux {

/// Decodes text bytes with the system's character set, which is UTF-8 on every current
/// Linux locale. Zero bytes become U+0000; each invalid or cut-off sequence becomes one
/// U+FFFD per maximal ill-formed part, as the Unicode standard recommends.
std::u16string DecodeLocaleText(std::span<const uint8_t> bytes);

/// UTF-8 for printing and comparing; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

/// The user's decimal separator, from the current C locale's LC_NUMERIC.
std::u16string LocaleDecimalSeparator();

}  // namespace fennolux
