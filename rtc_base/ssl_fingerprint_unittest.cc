/*
 * Tests SSLFingerprint's text form and the parsing of that form. It covers which algorithm names
 * are accepted and which malformed inputs are refused, then equality and copying. It also checks
 * fingerprints computed from freshly generated ECDSA identities. The last test ties parsing and
 * printing together by reading back a computed fingerprint's text and comparing it with the
 * original.
 */
#include "rtc_base/ssl_fingerprint.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {
namespace {

TEST(SSLFingerprintTest, TextForms) {
  const uint8_t digest[] = {0xAB, 0x01, 0xFF};
  SSLFingerprint fp("sha-256", digest, sizeof(digest));
  // {0xAB, 0x01, 0xFF} prints as three upper-case pairs with two colons. A single byte prints with
  // no delimiter at all.
  EXPECT_EQ(fp.GetRfc4572Fingerprint(), "AB:01:FF");
  EXPECT_EQ(fp.ToString(), "sha-256 AB:01:FF");

  const uint8_t one[] = {0x0a};
  EXPECT_EQ(SSLFingerprint("sha-1", one, 1).GetRfc4572Fingerprint(), "0A");
}

TEST(SSLFingerprintTest, ReadsTheTextFormForAcceptedAlgorithms) {
  std::unique_ptr<SSLFingerprint> fp =
      SSLFingerprint::CreateFromRfc4572("sha-256", "AB:01:ff:00");
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->algorithm, "sha-256");
  ASSERT_EQ(fp->digest.size(), 4u);
  EXPECT_EQ(fp->digest[0], 0xAB);
  EXPECT_EQ(fp->digest[2], 0xFF);
  EXPECT_EQ(fp->GetRfc4572Fingerprint(), "AB:01:FF:00");

  // "sm3" is accepted as a name even though nothing computes it.
  std::unique_ptr<SSLFingerprint> sm3 = SSLFingerprint::CreateFromRfc4572("sm3", "01:02:03");
  ASSERT_TRUE(sm3);
  EXPECT_EQ(sm3->ToString(), "sm3 01:02:03");

  for (const char* alg : {"sha-1", "sha-224", "sha-384", "sha-512"}) {
    EXPECT_TRUE(SSLFingerprint::CreateFromRfc4572(alg, "00")) << alg;
  }

  // 64 bytes fit; 65 do not.
  std::string max_text;
  // This builds "5A:5A:...:5A" with 64 pairs and 63 colons. Appending one more pair makes 65
  // bytes, one more than the parser holds.
  for (int i = 0; i < 64; ++i) max_text += (i ? ":" : "") + std::string("5A");
  EXPECT_TRUE(SSLFingerprint::CreateFromRfc4572("sha-512", max_text));
  EXPECT_FALSE(SSLFingerprint::CreateFromRfc4572("sha-512", max_text + ":5A"));
}

TEST(SSLFingerprintTest, RefusesBadNamesAndText) {
  struct Case {
    const char* algorithm;
    const char* text;
  };
  // The name must match exactly, so the casing of "SHA-256" and the spelling "sha256" are refused.
  // The text must be non-empty two-digit pairs separated by single colons, with no other
  // separator.
  const Case kCases[] = {
      {"md5", "AB:01"},      // not a fingerprint algorithm
      {"", "AB:01"},         {"SHA-256", "AB:01"}, {"sha256", "AB:01"},
      {"sha-256", ""},       // empty text
      {"sha-256", "AB01"},   // missing ":"
      {"sha-256", "AB:0"},   // odd digit
      {"sha-256", "AB:01:"}, // trailing ":"
      {"sha-256", ":AB"},    {"sha-256", "AB::01"}, {"sha-256", "AG:01"},
      {"sha-256", "AB-01"},  {"sha-256", "AB 01"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SSLFingerprint::CreateFromRfc4572(c.algorithm, c.text), nullptr)
        << c.algorithm << " " << c.text;
  }
}

TEST(SSLFingerprintTest, EqualityAndCopies) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {1, 2, 4};
  SSLFingerprint fa("sha-256", a, 3);
  EXPECT_EQ(fa, SSLFingerprint("sha-256", a, 3));
  EXPECT_NE(fa, SSLFingerprint("sha-1", a, 3));
  EXPECT_NE(fa, SSLFingerprint("sha-256", b, 3));
  // Same leading bytes but a shorter digest still counts as different.
  EXPECT_NE(fa, SSLFingerprint("sha-256", a, 2));

  SSLFingerprint copy(fa);
  EXPECT_EQ(copy, fa);
  // The copy owns its own bytes instead of sharing the buffer.
  EXPECT_NE(copy.digest.data(), fa.digest.data());
  SSLFingerprint assigned("sha-1", b, 3);
  assigned = fa;
  EXPECT_EQ(assigned, fa);
}

TEST(SSLFingerprintTest, CertificateFingerprintsCompareByDigest) {
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("fp", KeyParams::ECDSA());
  // The two identities get separately generated keys despite the same name, so their SHA-256
  // fingerprints are expected to differ below.
  std::unique_ptr<SSLIdentity> other = SSLIdentity::Create("fp", KeyParams::ECDSA());
  ASSERT_TRUE(identity && other);
  std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::Create("sha-256", *identity);
  ASSERT_TRUE(fp);
  // A SHA-256 digest is 32 bytes.
  EXPECT_EQ(fp->digest.size(), 32u);

  // The text form read back equals the computed fingerprint.
  std::unique_ptr<SSLFingerprint> parsed =
      SSLFingerprint::CreateFromRfc4572("sha-256", fp->GetRfc4572Fingerprint());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *fp);
  EXPECT_NE(*SSLFingerprint::Create("sha-256", *other), *fp);

  // Names the digest code does not know give none.
  EXPECT_EQ(SSLFingerprint::Create("sm3", *identity), nullptr);
  // Create fails for names the digest code does not know. That includes "sm3", which
  // CreateFromRfc4572 accepts.
  EXPECT_EQ(SSLFingerprint::Create("sha-3", *identity), nullptr);
  // "md5" is not accepted from text but can be computed.
  EXPECT_TRUE(SSLFingerprint::Create("md5", *identity));
}

}  // namespace
}  // namespace rtc
