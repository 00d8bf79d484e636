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

}  // namespace
}  // namespace fennolux
