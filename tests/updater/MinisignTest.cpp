// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/support/MinisignSigner.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/MinisignUnit.h"

namespace fennolux {
namespace {

using test::TMinisignSigner;

// Only the first occurrence is replaced; text without `from` comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every LF becomes CR LF, including the last one.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Lines count from 0, so index 1 is the line after the untrusted comment. A last line without a
// newline is taken to the end.
std::string LineOf(const std::string& text, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Minisign, TheKeyReadsFromTheWholePublicKeyFileOrFromItsKeyLine) {
  const TMinisignSigner signer;
  const std::string file = signer.PublicKeyText();
  const auto whole = ParseMinisignKey(file);
  const auto line = ParseMinisignKey(LineOf(file, 1));
  ASSERT_TRUE(whole && line);
  EXPECT_EQ(whole->KeyId, signer.KeyId);
  EXPECT_EQ(whole->PublicKey, signer.PublicKey);
  EXPECT_EQ(line->PublicKey, signer.PublicKey);
  EXPECT_FALSE(ParseMinisignKey(""));
  EXPECT_FALSE(ParseMinisignKey("untrusted comment: nothing else\n"));
  EXPECT_FALSE(ParseMinisignKey("RWQ not base64 at all"));
  // A signature line is no key: right algorithm letters, wrong length.
  EXPECT_FALSE(ParseMinisignKey(LineOf(signer.Sign("x"), 1)));
}

TEST(Minisign, SignaturesAreCheckedForFileTrustedCommentAndKey) {
  const TMinisignSigner signer;
  const TMinisignSigner stranger;
  const auto key = ParseMinisignKey(signer.PublicKeyText());
  ASSERT_TRUE(key);
  test::TTempFolder folder;
  const std::filesystem::path file = folder.Path / "app";
  const std::string content = "the new program\n";
  test::WriteFile(file, content);
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  const std::string good = signer.Sign(content);

  // A stranger's key under the publisher's id: the id matches, the signature cannot.
  TMinisignSigner impostor;
  // Only the id is copied, so the key id check passes and only the Ed25519 check can tell the keys
  // apart.
  impostor.KeyId = signer.KeyId;

  // A genuine prehashed signature whose algorithm bytes say "Ed": the global signature does
  // not cover them, so anyone on the way can flip them.
  auto line = std::vector<uint8_t>(74);
  size_t decoded = 0;
  const std::string signatureLine = LineOf(good, 1);
  ASSERT_EQ(sodium_base642bin(line.data(), line.size(), signatureLine.data(), signatureLine.size(), nullptr, &decoded,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(line[1], 'D');
  line[1] = 'd';
  // The same line is put back with its second letter in lower case; key id and signature bytes are
  // untouched.
  const std::string flipped = Replace(good, signatureLine, test::Base64(line));

  const struct {
    const char* Case;
    std::string Signature;
    TSignatureCheck Expected;
  } cases[] = {
      {"prehashed (minisign's default)", good, TSignatureCheck::Valid},
      {"lines ending in CR LF", WithCrLf(good), TSignatureCheck::Valid},
      {"legacy, over the file read whole", signer.Sign(bytes, false, TMinisignSigner::DefaultComment),
       TSignatureCheck::Malformed},
      {"prehashed with its algorithm flipped to legacy", flipped, TSignatureCheck::Malformed},
      {"another file's signature", signer.Sign("an older program\n"), TSignatureCheck::BadSignature},
      {"a changed trusted comment", Replace(good, "file:test", "file:tesT"), TSignatureCheck::BadSignature},
      {"the publisher's signature with another trusted comment", signer.Sign(content, "timestamp:1700000000\tfile:old"),
       TSignatureCheck::OtherComment},
      {"another key", stranger.Sign(content), TSignatureCheck::OtherKey},
      {"another key under the publisher's id", impostor.Sign(content), TSignatureCheck::BadSignature},
      {"empty", "", TSignatureCheck::Malformed},
      {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), TSignatureCheck::Malformed},
      {"not base64", Replace(good, LineOf(good, 1), "RUQ!!!!"), TSignatureCheck::Malformed},
      {"an unknown algorithm", Replace(good, LineOf(good, 1), test::Base64(std::vector<uint8_t>(74, 'X'))),
       TSignatureCheck::Malformed},
  };
  for (const auto& c : cases) {
    // Every case is checked against the default comment, the one the test signer uses unless given
    // another.
    EXPECT_EQ(VerifyMinisign(file, c.Signature, *key, TMinisignSigner::DefaultComment), c.Expected) << c.Case;
  }
}

// The publisher signs with Debian's minisign; what it writes must pass, and what the tests'
// signer writes must pass minisign, so the two formats are one.
TEST(Minisign, SignaturesOfTheRealMinisignToolPass) {
  // Skipped, not failed, where the tool is absent.
  if (::access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "minisign is not installed";
  test::TTempFolder folder;
  const std::filesystem::path pub = folder.Path / "minisign.pub";
  const std::filesystem::path sec = folder.Path / "minisign.key";
  const std::filesystem::path file = folder.Path / "app";
  test::WriteFile(file, "the new program\n");
  // -W makes a key pair without a password, so the command needs no input.
  test::RunShell("/usr/bin/minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1");
  const auto key = ParseMinisignKey(test::ReadFile(pub));
  ASSERT_TRUE(key) << test::ReadFile(pub);
  // The publisher's command line from the README; the legacy form (-l) is refused.
  const std::string comment = "version:1.5.0.0 file:/files/fennolux/1.5/app";
  const struct {
    const char* Options;
    TSignatureCheck Expected;
  } signings[] = {{"", TSignatureCheck::Valid}, {" -l", TSignatureCheck::Malformed}};
  for (const auto& signing : signings) {
    // Each signing writes app.minisig beside the file, replacing the previous one. The -l pass
    // must come out Malformed, as the legacy form is refused.
    test::RunShell("/usr/bin/minisign -S" + std::string(signing.Options) + " -s '" + sec.string() + "' -m '" +
                   file.string() + "' -t '" + comment + "' >/dev/null 2>&1");
    EXPECT_EQ(VerifyMinisign(file, test::ReadFile(folder.Path / "app.minisig"), *key, comment), signing.Expected)
        << "minisign -S" << signing.Options;
  }

  const TMinisignSigner signer;
  test::WriteFile(folder.Path / "ours.pub", signer.PublicKeyText());
  // The reverse direction overwrites the tool's signature with ours and asks the tool to verify
  // it. "valid" is echoed only when it succeeds.
  test::WriteFile(folder.Path / "app.minisig", signer.Sign("the new program\n"));
  EXPECT_EQ(test::RunShell("/usr/bin/minisign -Vq -p '" + (folder.Path / "ours.pub").string() + "' -m '" +
                           file.string() + "' && echo valid"),
            "valid\n");
}

}  // namespace
}  // namespace fennolux
