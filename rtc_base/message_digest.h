// Named message digests ("md5", "sha-1", "sha-224", "sha-256", "sha-384",
// "sha-512") and HMAC over them.
//
//   std::string hex = rtc::ComputeDigest(rtc::DIGEST_SHA_256, "abc");
//
//   uint8_t mac[32];
//   size_t mac_len = rtc::ComputeHmac(rtc::DIGEST_SHA_256, key, key_len,
//                                     message, message_len, mac, sizeof(mac));
//   if (mac_len == 0) { /* refused */ }
//
// Unknown names give no digest object, 0 bytes or an empty text; nothing
// throws or logs.
#ifndef RTC_BASE_MESSAGE_DIGEST_H_
#define RTC_BASE_MESSAGE_DIGEST_H_

#include <stddef.h>

#include <memory>
#include <string>

namespace rtc {

// The digest names, as used in SDP fingerprints.
extern const char DIGEST_MD5[];
extern const char DIGEST_SHA_1[];
extern const char DIGEST_SHA_224[];
extern const char DIGEST_SHA_256[];
extern const char DIGEST_SHA_384[];
extern const char DIGEST_SHA_512[];
// A fingerprint algorithm name that is accepted when read from text but has
// no digest here.
extern const char DIGEST_SM3[];

// A running digest. After Finish the object starts over for the same
// algorithm and can be reused.
class MessageDigest {
 public:
  // The largest output of any digest, in bytes.
  static constexpr size_t kMaxSize = 64;

  virtual ~MessageDigest() = default;
  // Output size in bytes; 0 for an unknown algorithm.
  virtual size_t Size() const = 0;
  // Adds `len` bytes; ignored for an unknown algorithm.
  virtual void Update(const void* buf, size_t len) = 0;
  // Writes the digest to `buf` and returns its size; 0, without writing, when
  // the algorithm is unknown or `len` is smaller than Size().
  virtual size_t Finish(void* buf, size_t len) = 0;
};

// A digest object for `alg`, or null for an unknown name.
std::unique_ptr<MessageDigest> CreateMessageDigest(const std::string& alg);

// True for the names accepted for fingerprints read from text: "sha-1",
// "sha-224", "sha-256", "sha-384", "sha-512" and "sm3" (not "md5").
bool IsFingerprintDigestAlgorithm(const std::string& alg);

// The digest of `input` into `output`; the number of bytes written, 0 when
// the name is unknown or `output_len` is too small.
size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output,
                     size_t out_len);
size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output,
                     size_t out_len);

// The digest of `input` as lower-case hexadecimal text without separators;
// "" (or false) for an unknown name.
std::string ComputeDigest(MessageDigest* digest, const std::string& input);
std::string ComputeDigest(const std::string& alg, const std::string& input);
bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output);

// HMAC (RFC 2104, 64-byte block) of `input` keyed with `key`. Refused (0)
// for digests longer than 32 bytes, so only "md5", "sha-1", "sha-224" and
// "sha-256" work, for an unknown name and when `out_len` is too small.
size_t ComputeHmac(MessageDigest* digest, const void* key, size_t key_len, const void* input,
                   size_t in_len, void* output, size_t out_len);
size_t ComputeHmac(const std::string& alg, const void* key, size_t key_len,
                   const void* input, size_t in_len, void* output, size_t out_len);

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_DIGEST_H_
