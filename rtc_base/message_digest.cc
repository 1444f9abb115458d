/*
 * Computes message digests and HMACs on top of OpenSSLDigest. The overloads that take an algorithm
 * name create a fresh digest per call with CreateMessageDigest and delegate to the overloads that
 * take a MessageDigest*. Those feed the input with Update, then take the result with Finish. The
 * string forms return HexEncode text, which is empty on any refusal. The HMAC runs the same digest
 * twice, inner then outer.
 */
#include "rtc_base/message_digest.h"

#include <string.h>

#include "rtc_base/openssl_digest.h"
#include "rtc_base/string_encode.h"

#include <openssl/mem.h>

namespace rtc {

const char DIGEST_MD5[] = "md5";
const char DIGEST_SHA_1[] = "sha-1";
const char DIGEST_SHA_224[] = "sha-224";
const char DIGEST_SHA_256[] = "sha-256";
const char DIGEST_SHA_384[] = "sha-384";
const char DIGEST_SHA_512[] = "sha-512";
const char DIGEST_SM3[] = "sm3";

namespace {

// HMAC's block length, shared by every digest it accepts.
constexpr size_t kHmacBlockLength = 64;
// Digests longer than half the block are refused.
constexpr size_t kHmacMaxDigestLength = 32;

}  // namespace

std::unique_ptr<MessageDigest> CreateMessageDigest(const std::string& alg) {
  auto digest = std::make_unique<OpenSSLDigest>(alg);
  // A digest reporting size 0 is treated as unusable, so callers get null instead of an object
  // that can produce nothing.
  if (digest->Size() == 0) return nullptr;
  return digest;
}

bool IsFingerprintDigestAlgorithm(const std::string& alg) {
  return alg == DIGEST_SHA_1 || alg == DIGEST_SHA_224 || alg == DIGEST_SHA_256 ||
         alg == DIGEST_SHA_384 || alg == DIGEST_SHA_512 || alg == DIGEST_SM3;
}

size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output,
                     size_t out_len) {
  // Checked before any input goes in, so a refused call leaves a reusable
  // digest object clean.
  if (!digest || digest->Size() == 0 || out_len < digest->Size()) return 0;
  digest->Update(input, in_len);
  return digest->Finish(output, out_len);
}

size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output,
                     size_t out_len) {
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(alg);
  return digest ? ComputeDigest(digest.get(), input, in_len, output, out_len) : 0;
}

std::string ComputeDigest(MessageDigest* digest, const std::string& input) {
  // If a digest's size exceeded kMaxSize, the size check in the overload above would refuse it,
  // giving the empty string below.
  uint8_t output[MessageDigest::kMaxSize];
  const size_t len = ComputeDigest(digest, input.data(), input.size(), output, sizeof(output));
  // Zero means the call was refused (null digest, zero size or short buffer), so no hex text is
  // built.
  if (len == 0) return std::string();
  return HexEncode(reinterpret_cast<const char*>(output), len);
}

std::string ComputeDigest(const std::string& alg, const std::string& input) {
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(alg);
  return digest ? ComputeDigest(digest.get(), input) : std::string();
}

bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output) {
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(alg);
  // Only a failed creation returns false; after that `output` holds whatever the hex form yields.
  if (!digest) return false;
  *output = ComputeDigest(digest.get(), input);
  return true;
}

size_t ComputeHmac(MessageDigest* digest, const void* key, size_t key_len, const void* input,
                   size_t in_len, void* output, size_t out_len) {
  if (!digest) return 0;
  const size_t digest_len = digest->Size();
  // SHA-256 (32 bytes) passes, while SHA-384 (48 bytes) or SHA-512 returns 0. This cap also
  // guarantees that `inner` below can hold the first pass.
  if (digest_len == 0 || digest_len > kHmacMaxDigestLength || out_len < digest_len) {
    return 0;
  }

  // The key, shortened to its digest when longer than a block and padded
  // with zeros to the block length.
  uint8_t block_key[kHmacBlockLength] = {0};
  if (key_len > kHmacBlockLength) {
    // A 100-byte key becomes its digest, e.g. 32 bytes, with the remaining 32 block bytes left
    // zero.
    ComputeDigest(digest, key, key_len, block_key, sizeof(block_key));
  } else if (key_len > 0) {
    memcpy(block_key, key, key_len);
  }

  uint8_t pad[kHmacBlockLength];
  for (size_t i = 0; i < kHmacBlockLength; ++i) pad[i] = block_key[i] ^ 0x36;
  uint8_t inner[kHmacMaxDigestLength];
  digest->Update(pad, sizeof(pad));
  digest->Update(input, in_len);
  // First pass: digest of (key XOR 0x36) followed by the input.
  const size_t inner_len = digest->Finish(inner, sizeof(inner));

  for (size_t i = 0; i < kHmacBlockLength; ++i) pad[i] = block_key[i] ^ 0x5C;
  // Second pass: digest of (key XOR 0x5C) followed by the first result, written to `output`.
  digest->Update(pad, sizeof(pad));
  digest->Update(inner, inner_len);
  const size_t written = digest->Finish(output, out_len);

  // Key material does not outlive the call.
  OPENSSL_cleanse(block_key, sizeof(block_key));
  OPENSSL_cleanse(pad, sizeof(pad));
  OPENSSL_cleanse(inner, sizeof(inner));
  return written;
}

size_t ComputeHmac(const std::string& alg, const void* key, size_t key_len,
                   const void* input, size_t in_len, void* output, size_t out_len) {
  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(alg);
  // An unrecognized algorithm name yields no digest and so returns 0.
  return digest ? ComputeHmac(digest.get(), key, key_len, input, in_len, output, out_len) : 0;
}

}  // namespace rtc
