/*
 * Pins down which pairs of manifest body and signature text are accepted, working from fixture
 * signatures over one fixture manifest. The first test shows that the fixtures verify as they are;
 * the others start from such a pair and change the white space, the body, the signature text or
 * the key. They go through matches, which passes the text on undecoded, except the last, which
 * decodes first and calls verify_p256_sha256 so that it can choose the key.
 */
#include "tavirel-play/src/signature.hpp"

#include "build_settings.hpp"
#include "tavirel-play/src/base64.hpp"
#include "tavirel-play/tests/feed_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace play {
namespace {

using namespace feed_test;

bool matches(std::string_view body, std::string_view signature) {
  return manifest_signature_matches(body, signature, build_settings::feed_public_key_hex);
}

// The search resumes after the inserted text, so turning "\n" into "\r\n" does not find its own
// output again. from must not be empty: it would be found at every position and the loop would not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(ManifestSignature, EverySignatureTheSignerWroteVerifies) {
  const std::string body = fixture_manifest();
  ASSERT_FALSE(body.empty());
  for (int i = 0; i < feed_fixtures::signature_count; ++i) {
    const std::string signature = fixture_signature(i);
    // 64 bytes are 21 groups of three plus one byte: 84 characters, then two more and "==", which
    // makes 88.
    EXPECT_EQ(signature.size(), 88u) << i;
    EXPECT_TRUE(signature.ends_with("==")) << signature;
    EXPECT_TRUE(matches(body, signature)) << signature;
  }
}

TEST(ManifestSignature, SurroundingWhiteSpaceIsTrimmed) {
  const std::string body = fixture_manifest(), signature = fixture_signature(0);
  for (const std::string& text : {signature + "\n", signature + "\r\n", "  " + signature + " \t", "\n" + signature})
    EXPECT_TRUE(matches(body, text)) << testing::PrintToString(text);
}

TEST(ManifestSignature, AnyChangeToTheBodyBreaksIt) {
  const std::string body = fixture_manifest(), signature = fixture_signature(0);
  // Without a line break the "\r\n" case below would leave the body unchanged, and it would still
  // verify.
  ASSERT_NE(body.find('\n'), std::string::npos);
  std::string one_byte = body;
  const std::size_t version = one_byte.find("1.4.0");
  ASSERT_NE(version, std::string::npos);
  // "1.4.0" becomes "2.4.0": one byte differs and the length stays the same.
  one_byte[version] = '2';
  const std::string cases[] = {
      one_byte,
      replace_all(body, "\n", "\r\n"),  // line endings
      body + "\n",                      // white space only
      body.substr(0, body.size() - 1),
      "",
  };
  for (const auto& tampered : cases) EXPECT_FALSE(matches(tampered, signature)) << tampered;
}

TEST(ManifestSignature, OnlyTheCanonicalTextOfExactly64BytesCounts) {
  const std::string body = fixture_manifest();
  // ECDSA signatures differ on every signing; take one whose text shows '+' or '/', so that the
  // URL-safe alphabet really changes it.
  std::string signature = fixture_signature(0);
  for (int i = 0; i < feed_fixtures::signature_count; ++i) {
    const std::string candidate = fixture_signature(i);
    if (candidate.find_first_of("+/") != std::string::npos) signature = candidate;
  }
  // Otherwise url_safe would equal the signature and be accepted, failing the test for the wrong
  // reason.
  ASSERT_NE(signature.find_first_of("+/"), std::string::npos) << "no signature shows + or /";
  const auto decoded = decode_base64_canonical(signature);
  ASSERT_TRUE(decoded && decoded->size() == 64);

  std::string url_safe = signature;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  auto short_signature = *decoded, long_signature = *decoded, swapped = *decoded;
  short_signature.pop_back();
  long_signature.push_back(0);
  // The halves trade places but the size stays 64, so a length check cannot catch this case.
  std::rotate(swapped.begin(), swapped.begin() + 32, swapped.end());  // s then r

  // Cutting at 86 drops just the two "=" signs. The 65-byte case also encodes to 88 characters,
  // with a single "=", so the length of the text alone does not tell it from a real signature.
  const struct {
    std::string label, text;
  } cases[] = {
      {"two lines", signature.substr(0, 44) + "\n" + signature.substr(44)},
      {"url-safe alphabet", url_safe},
      {"padding missing", signature.substr(0, 86)},
      {"63 bytes", base64(short_signature)},
      {"65 bytes", base64(long_signature)},
      {"s before r", base64(swapped)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(matches(body, c.text)) << c.label;
}

TEST(ManifestSignature, AnotherKeyDoesNotVerifyIt) {
  const std::string body = fixture_manifest(), signature = fixture_signature(0);
  const auto decoded = decode_base64_canonical(signature);
  ASSERT_TRUE(decoded);
  // The P-256 generator point is a valid key, but not the signer's.
  const std::string generator = "04"
                                "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                                "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
  EXPECT_FALSE(verify_p256_sha256(body, *decoded, generator));
  EXPECT_FALSE(verify_p256_sha256(body, *decoded, "04" + std::string(128, '0')));  // not on the curve
  EXPECT_FALSE(verify_p256_sha256(body, *decoded, "zz"));
  // The control: the same body and bytes pass with the right key, so the refusals above come from
  // the key alone.
  EXPECT_TRUE(verify_p256_sha256(body, *decoded, build_settings::feed_public_key_hex));
}

} // namespace
} // namespace play
