// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/LocaleText.h"

namespace fennolux {
namespace {

TEST(DecodeLocaleText, DecodesUtf8AndReplacesEachBrokenPart) {
  using namespace std::literals;
  struct TCase {
    std::vector<uint8_t> Bytes;
    std::u16string Expected;
  };
  const TCase cases[] = {
      {{'A', 0, 'B'}, u"A\0B"s},
      {{0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"\u00E9\u20AC"},
      {{0xF0, 0x9F, 0x93, 0xB7}, u"\U0001F4F7"},          // outside the BMP: a surrogate pair
      {{0xE2, 0x82}, u"\uFFFD"},                         // cut off at the end
      {{0xE2, 0x82, 'A'}, u"\uFFFDA"},                   // cut off inside
      {{0xC0, 0x80}, u"\uFFFD\uFFFD"},                   // overlong zero
      {{0xE0, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD"},       // overlong three-byte form
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},       // a surrogate
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {{0x80, 'x', 0xFF}, u"\uFFFDx\uFFFD"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DecodeLocaleText(c.Bytes), c.Expected);
}

TEST(EncodeUtf8, EncodesEachLengthAndReplacesUnpairedSurrogates) {
  struct TCase {
    std::u16string Text;
    std::string Expected;
  };
  const TCase cases[] = {
      {u"A\u007F", "A\x7F"},                                   // one byte, up to its last
      {u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},                     // two bytes, first and last
      {u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},             // three bytes, first and last
      {u"\U00010000", "\xF0\x90\x80\x80"},                       // four bytes: the first pair
      {u"\U0001F4F7x", "\xF0\x9F\x93\xB7x"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},                       // the last pair
      {{0xD83D}, "\xEF\xBF\xBD"},                                // high surrogate at the end
      {{0xD83D, u'x'}, "\xEF\xBF\xBDx"},                         // high surrogate, no low after it
      {{0xDCF7, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},             // low before high: no pair
      {{0xD83D, 0xD83D, 0xDCF7}, "\xEF\xBF\xBD\xF0\x9F\x93\xB7"},  // the second high pairs
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EncodeUtf8(c.Text), c.Expected) << testing::PrintToString(c.Expected);
  }
}

}  // namespace
}  // namespace fennolux
