// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "common/Utf8Text.h"

namespace fennolux {
namespace {

TEST(Utf8CharLength, TakesWellFormedCharactersOnly) {
  const struct {
    std::string Text;
    size_t Length;
  } cases[] = {
      {"", 0},
      {"A", 1},
      {"\x7F", 1},
      {"\xC2\x80", 2},
      {"\xDF\xBF", 2},
      {"\xE0\xA0\x80", 3},
      {"\xED\x9F\xBF", 3},          // U+D7FF, the last before the surrogates
      {"\xEF\xBF\xBF", 3},
      {"\xF0\x90\x80\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF
      {"\xC3\xA9rest", 2},          // only the first character counts
      {"\x80", 0},                  // a stray continuation byte
      {"\xC0\x80", 0},              // overlong
      {"\xC1\xBF", 0},              // overlong
      {"\xE0\x9F\xBF", 0},          // overlong
      {"\xF0\x8F\xBF\xBF", 0},      // overlong
      {"\xED\xA0\x80", 0},          // a surrogate
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xE2\x82", 0},              // cut off at the end
      {"\xE2\x82" "A", 0},          // cut off inside
      {"\xF0\x9F\x93" "A", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8CharLength(c.Text), c.Length) << testing::PrintToString(c.Text);
}

TEST(PrintableText, KeepsTextButNothingThatActsOnATerminal) {
  const struct {
    std::string Text;
    std::string Printed;
  } cases[] = {
      {"Caf\xC3\xA9 \xF0\x9F\x93\xB7 card.img", "Caf\xC3\xA9 \xF0\x9F\x93\xB7 card.img"},
      {"\x1B[2J\x1B[Hcleared", "?[2J?[Hcleared"},        // ESC: clear the screen
      {"a\tb\nc\rd\x7F", "a?b?c?d?"},
      {"\xC2\x9B" "31m", "?31m"},                        // C1 CSI in UTF-8
      {"\x9B" "31m", "?31m"},                            // and as a lone 8-bit byte
      {"Caf\xE9", "Caf\xE9"},                           // another 8-bit character stays
      {"photo\xE2\x80\xAEgpj.exe", "photo?gpj.exe"},    // U+202E: shown backwards
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "????"},  // U+202A to U+202D
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????"},  // U+2066 to U+2069
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "???"},     // U+200E, U+200F, U+061C
      {"\xE2\x80\x8D\xE2\x80\xAF", "\xE2\x80\x8D\xE2\x80\xAF"},  // joiner, narrow space: text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableText(c.Text), c.Printed) << testing::PrintToString(c.Text);
  }
}

}  // namespace
}  // namespace fennolux
