// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Sha256.h"

namespace fennolux {
namespace {

// Views the characters as bytes without copying, so the span is only valid while the text it
// points into lives.
std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, MatchesTheKnownDigestsWholeAndInPieces) {
  const std::string million(1'000'000, 'a');
  const struct {
    std::string_view Text;
    const char* Digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(BytesOf(c.Text)), c.Digest);
    // Pieces of odd sizes, crossing the 64-byte blocks at every offset.
    TSha256 digest;
    size_t piece = 1;
    // Piece sizes run 1, 2, …, 97 and then restart at 1, so pieces start at 0, 1, 3, 6, …; substr
    // clips the last piece at the end of the text.
    for (size_t at = 0; at < c.Text.size(); at += piece, piece = piece % 97 + 1) {
      digest.Update(BytesOf(c.Text.substr(at, piece)));
    }
    EXPECT_EQ(digest.FinalHex(), c.Digest) << "in pieces";
  }
}

TEST(Sha256, RefusesUseAfterTheDigestIsTaken) {
  TSha256 digest;
  // Taking the digest once ends the object's use: both calls below must throw rather than extend
  // or repeat a finished hash.
  digest.Final();
  EXPECT_THROW(digest.Update(BytesOf("x")), std::logic_error);
  EXPECT_THROW(digest.Final(), std::logic_error);
}

}  // namespace
}  // namespace fennolux
