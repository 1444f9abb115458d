/*
 * Checks every named digest and HMAC against published vectors, and checks that unknown names,
 * short output buffers and digests longer than 32 bytes are refused. Each digest case goes through
 * the hex-text overload, the bool overload and a streaming object fed in two halves. The streaming
 * object is run twice, so the test also shows that Finish resets it. Refusal tests reuse one
 * object afterwards to show that a refused call leaves nothing behind. OpenSSLDigest is also used
 * directly to check the name, EVP and size lookups.
 */
#include "rtc_base/message_digest.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/openssl_digest.h"
#include "rtc_base/string_encode.h"

namespace rtc {
namespace {

// 56 ASCII characters, so 448 bits; SHA-1 and SHA-256 padding adds at least 9 bytes, and 56 + 9 =
// 65 pushes the padding into a second 64-byte block.
const char kFips448BitMessage[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One expected result: the algorithm name, the input bytes and the lower-case hex digest, whose
// length is twice the digest's Size().
struct DigestCase {
  const char* algorithm;
  std::string input;
  const char* hex;
};

TEST(MessageDigestTest, MatchesFipsVectors) {
  // One million bytes, which is 15625 full 64-byte blocks for SHA-1 and SHA-256, so it exercises
  // long streaming input.
  const std::string kMillionA(1000000, 'a');
  const DigestCase kCases[] = {
      // FIPS 180-4 examples.
      {DIGEST_SHA_1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DIGEST_SHA_1, kFips448BitMessage, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DIGEST_SHA_1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DIGEST_SHA_256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DIGEST_SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DIGEST_SHA_256, kFips448BitMessage,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DIGEST_SHA_256, kMillionA,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DIGEST_SHA_224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {DIGEST_SHA_384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {DIGEST_SHA_512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // RFC 1321.
      {DIGEST_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  // Each case must give the same text from both string overloads; the bool overload must also
  // report success and fill `out`.
  for (const DigestCase& c : kCases) {
    EXPECT_EQ(ComputeDigest(c.algorithm, c.input), c.hex) << c.algorithm;
    std::string out;
    EXPECT_TRUE(ComputeDigest(c.algorithm, c.input, &out));
    EXPECT_EQ(out, c.hex);

    std::unique_ptr<MessageDigest> digest = CreateMessageDigest(c.algorithm);
    ASSERT_TRUE(digest);
    // Hex text uses two characters per byte, so the 32-byte SHA-256 output gives 64 characters.
    EXPECT_EQ(digest->Size() * 2, strlen(c.hex));
    // Fed in pieces, and reusable after Finish.
    for (int round = 0; round < 2; ++round) {
      // Splitting at the midpoint covers odd and empty inputs: "abc" is fed as 1 then 2 bytes, and
      // "" as two zero-length updates.
      const size_t half = c.input.size() / 2;
      digest->Update(c.input.data(), half);
      digest->Update(c.input.data() + half, c.input.size() - half);
      // kMaxSize (64) fits the largest listed digest, so Finish is not refused here for any known
      // algorithm.
      uint8_t bytes[MessageDigest::kMaxSize];
      const size_t len = digest->Finish(bytes, sizeof(bytes));
      // The second round matching the same hex shows that Finish left no state from the first
      // round.
      EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(bytes), len), c.hex);
    }
  }
}

// Names that differ only in case or separator are unknown, and "sm3" is unknown here although it
// is accepted as a fingerprint name.
TEST(MessageDigestTest, UnknownNamesAreRefused) {
  const char* const kUnknown[] = {"sm3", "SHA-256", "sha256", "", "sha-3", "md4"};
  for (const char* name : kUnknown) {
    EXPECT_EQ(CreateMessageDigest(name), nullptr) << name;
    EXPECT_EQ(ComputeDigest(name, "abc"), "") << name;
    // Seeded with text so the test can see that a refused call leaves the output string as it was.
    std::string out = "unchanged";
    EXPECT_FALSE(ComputeDigest(name, "abc", &out)) << name;
    EXPECT_EQ(out, "unchanged");
    uint8_t bytes[64];
    EXPECT_EQ(ComputeDigest(name, "abc", 3, bytes, sizeof(bytes)), 0u) << name;
    EXPECT_EQ(ComputeHmac(name, "k", 1, "abc", 3, bytes, sizeof(bytes)), 0u) << name;

    // An OpenSSLDigest built from an unknown name still exists as an object: it reports size 0,
    // ignores Update and refuses Finish.
    OpenSSLDigest digest(name);
    EXPECT_EQ(digest.Size(), 0u);
    digest.Update("abc", 3);
    EXPECT_EQ(digest.Finish(bytes, sizeof(bytes)), 0u);
  }
}

TEST(MessageDigestTest, ShortOutputIsRefusedAndLeavesTheDigestClean) {
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(DIGEST_SHA_256);
  uint8_t bytes[32];
  // The 31-byte buffer is one byte short of SHA-256's 32, so the call is refused and returns 0.
  EXPECT_EQ(ComputeDigest(digest.get(), "xyz", 3, bytes, 31), 0u);
  EXPECT_EQ(digest->Finish(bytes, 31), 0u);
  // Nothing of the refused input stays in the object.
  EXPECT_EQ(ComputeDigest(digest.get(), "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The lookup goes from a name to the OpenSSL EVP_MD and back to the same name; size lookup fails
// for "sm3" because no digest is mapped for it.
TEST(MessageDigestTest, NameMapping) {
  const EVP_MD* md = nullptr;
  ASSERT_TRUE(OpenSSLDigest::GetDigestEVP(DIGEST_SHA_384, &md));
  std::string name;
  EXPECT_TRUE(OpenSSLDigest::GetDigestName(md, &name));
  EXPECT_EQ(name, "sha-384");
  size_t size = 0;
  EXPECT_TRUE(OpenSSLDigest::GetDigestSize(DIGEST_SHA_224, &size));
  // SHA-224 has 224 bits, which is 28 bytes.
  EXPECT_EQ(size, 28u);
  EXPECT_FALSE(OpenSSLDigest::GetDigestSize("sm3", &size));
}

// "md5" has a digest but is left out of fingerprints, while "sm3" has none but is accepted.
TEST(MessageDigestTest, FingerprintAlgorithmNames) {
  for (const char* name : {"sha-1", "sha-224", "sha-256", "sha-384", "sha-512", "sm3"}) {
    EXPECT_TRUE(IsFingerprintDigestAlgorithm(name)) << name;
  }
  for (const char* name : {"md5", "", "SHA-256", "sha-3"}) {
    EXPECT_FALSE(IsFingerprintDigestAlgorithm(name)) << name;
  }
}

// `count` copies of byte `value`, used for the repeated-byte keys and data of the RFC cases.
std::string Bytes(size_t count, uint8_t value) { return std::string(count, static_cast<char>(value)); }

// A case with null `sha224` is checked only with SHA-256.
struct HmacCase {
  std::string key;
  std::string data;
  const char* sha224;  // null where not checked
  const char* sha256;
};

// RFC 4231 test cases 1-4, 6 and 7 (case 5 truncates and is checked apart).
TEST(MessageDigestTest, HmacMatchesRfc4231Vectors) {
  std::string key4;
  // The key consists of the bytes 1 through 25 in order.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const HmacCase kCases[] = {
      {Bytes(20, 0x0b), "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), nullptr,
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, Bytes(50, 0xcd), nullptr,
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Keys longer than the block are digested first.
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First", nullptr,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       nullptr, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const HmacCase& c : kCases) {
    uint8_t out[64];
    size_t len = ComputeHmac(DIGEST_SHA_256, c.key.data(), c.key.size(), c.data.data(),
                             c.data.size(), out, sizeof(out));
    // The HMAC length equals the digest size: 32 for SHA-256 and 28 for SHA-224.
    ASSERT_EQ(len, 32u);
    EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), len), c.sha256);
    if (c.sha224) {
      len = ComputeHmac(DIGEST_SHA_224, c.key.data(), c.key.size(), c.data.data(),
                        c.data.size(), out, sizeof(out));
      ASSERT_EQ(len, 28u);
      EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), len), c.sha224);
    }
  }

  // Case 5: the first 128 bits.
  const std::string key5 = Bytes(20, 0x0c);
  uint8_t out[32];
  ASSERT_EQ(ComputeHmac(DIGEST_SHA_256, key5.data(), key5.size(), "Test With Truncation", 20,
                        out, sizeof(out)),
            32u);
  // ComputeHmac writes the full 32 bytes, and only the first 16 bytes (128 bits, 32 hex
  // characters) are compared.
  EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), 16),
            "a3b6167473100ee06e0c796c2955552b");
}

// MD5 (16 bytes) and SHA-1 (20 bytes) stay under the 32-byte limit and use the same 64-byte block.
TEST(MessageDigestTest, HmacWithShortDigests) {
  // Well-known HMAC-MD5 and HMAC-SHA1 values.
  const std::string key = "key";
  const std::string data = "The quick brown fox jumps over the lazy dog";
  uint8_t out[64];
  size_t len = ComputeHmac(DIGEST_MD5, key.data(), key.size(), data.data(), data.size(), out,
                           sizeof(out));
  EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), len),
            "80070713463e7749b90c2dc24911e275");
  len = ComputeHmac(DIGEST_SHA_1, key.data(), key.size(), data.data(), data.size(), out,
                    sizeof(out));
  EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), len),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
}

TEST(MessageDigestTest, HmacRefusesLongDigestsAndShortOutput) {
  uint8_t out[64];
  // SHA-384 and SHA-512 exceed the 32-byte limit, so they are refused even with a 64-byte buffer.
  EXPECT_EQ(ComputeHmac(DIGEST_SHA_384, "key", 3, "data", 4, out, sizeof(out)), 0u);
  EXPECT_EQ(ComputeHmac(DIGEST_SHA_512, "key", 3, "data", 4, out, sizeof(out)), 0u);
  // 31 bytes is one short of SHA-256's output, so the call is refused.
  EXPECT_EQ(ComputeHmac(DIGEST_SHA_256, "key", 3, "data", 4, out, 31), 0u);

  // A refused call leaves a reused digest object clean.
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(DIGEST_SHA_256);
  // The 16-byte buffer is refused; the full call that follows on the same object must still match
  // the RFC value for the key "Jefe".
  EXPECT_EQ(ComputeHmac(digest.get(), "key", 3, "data", 4, out, 16), 0u);
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  ASSERT_EQ(ComputeHmac(digest.get(), key.data(), key.size(), data.data(), data.size(), out,
                        sizeof(out)),
            32u);
  EXPECT_EQ(HexEncode(reinterpret_cast<const char*>(out), 32),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace rtc
