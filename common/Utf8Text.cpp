// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Utf8Text.h"

#include <cstdint>

namespace fennolux {

size_t Utf8CharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The second byte's range carries the checks for overlong forms, surrogates and values
  // above U+10FFFF (the table of well-formed sequences in the Unicode standard, ch. 3).
  uint8_t secondLow = 0x80;
  uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < secondLow || byte(1) > secondHigh) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

char32_t DecodeUtf8(std::string_view text, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(text[i])); };
  if (length <= 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8CharLength(text.substr(i));
    // A byte outside well-formed UTF-8 is one 8-bit character (an old code page's label):
    // kept, unless a terminal in an 8-bit mode would read it as a C1 control (0x9B: CSI).
    const char32_t c = length > 0 ? DecodeUtf8(text.substr(i), length) : static_cast<uint8_t>(text[i]);
    const size_t taken = length > 0 ? length : 1;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsBidiControl(c)) {
      out += '?';
    } else {
      out.append(text.substr(i, taken));
    }
    i += taken;
  }
  return out;
}

}  // namespace fennolux
