// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/LocaleText.h"

#include <clocale>
#include <cstring>

#include "common/Utf8Text.h"

namespace fennolux {

std::u16string DecodeLocaleText(std::span<const uint8_t> bytes) {
  constexpr char16_t Replacement = 0xFFFD;
  std::u16string text;
  text.reserve(bytes.size());
  char32_t codePoint = 0;
  int needed = 0;
  int seen = 0;
  // Bounds of the next continuation byte; narrower after E0, ED, F0 and F4 so that overlong
  // forms, surrogates and code points above U+10FFFF are refused at their first wrong byte.
  uint8_t lower = 0x80;
  uint8_t upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = bytes[i];
    if (needed == 0) {
      if (byte < 0x80) {
        text.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        codePoint = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        codePoint = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        codePoint = byte & 0x07;
      } else {
        text.push_back(Replacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence broke off: one replacement for what came before, and this byte starts afresh.
      codePoint = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      text.push_back(Replacement);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    codePoint = (codePoint << 6) | (byte & 0x3F);
    if (++seen == needed) {
      AppendUtf16(text, codePoint);
      codePoint = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) text.push_back(Replacement);
  return text;
}

std::u16string LocaleDecimalSeparator() {
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || *point == '\0') return u".";
  return DecodeLocaleText({reinterpret_cast<const uint8_t*>(point), std::strlen(point)});
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace fennolux
