// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fennolux {

/// Length in bytes (1 to 4) of the well-formed UTF-8 character `text` starts with, or 0
/// when it starts with none: an empty text, a stray continuation byte, an overlong form,
/// a surrogate, a value above U+10FFFF or a sequence cut off. File names on Linux are any
/// bytes but NUL and '/', so every text escaper that takes one checks it with this.
size_t Utf8CharLength(std::string_view text);

/// True for the characters that turn a terminal's or a viewer's writing direction
/// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): text from outside that
/// holds one can show a file name or a message backwards from what it is.
bool IsBidiControl(char32_t c);

/// `text` made safe to print on a terminal as plain text: every control character (C0,
/// DEL, C1 in UTF-8 and as a lone byte outside UTF-8, which a terminal in an 8-bit mode
/// reads as one: 0x9B is CSI) and every bidirectional control (IsBidiControl) becomes '?'.
/// Other bytes outside UTF-8 stay, one character each of an old code page.
/// For every plain-text output that carries text from outside: device names, labels,
/// file names, texts read from files, messages with paths in them.
std::string PrintableText(std::string_view text);

/// The code point of the well-formed UTF-8 character of `length` bytes (Utf8CharLength)
/// that `text` starts with.
char32_t DecodeUtf8(std::string_view text, size_t length);

/// Appends the UTF-8 form of `c` (at most U+10FFFF; a surrogate is written as its own
/// three bytes) to `out`, a std::string or a byte vector.
template <typename Bytes>
void AppendUtf8(Bytes& out, char32_t c) {
  using Byte = typename Bytes::value_type;
  if (c < 0x80) {
    out.push_back(static_cast<Byte>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<Byte>(0xC0 | (c >> 6)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<Byte>(0xE0 | (c >> 12)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<Byte>(0xF0 | (c >> 18)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  }
}

/// Appends the UTF-16 form of `codePoint` (at most U+10FFFF): one unit, or a surrogate
/// pair above U+FFFF.
inline void AppendUtf16(std::u16string& text, char32_t codePoint) {
  if (codePoint < 0x10000) {
    text.push_back(static_cast<char16_t>(codePoint));
  } else {
    codePoint -= 0x10000;
    text.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  }
}

}  // namespace fennolux
