// rtc::MessageDigest over BoringSSL's digests, and the mapping between the
// digest names and the library's digest methods.
//
//   rtc::OpenSSLDigest sha1(rtc::DIGEST_SHA_1);
//   sha1.Update(data, size);
//   uint8_t out[20];
//   sha1.Finish(out, sizeof(out));
#ifndef RTC_BASE_OPENSSL_DIGEST_H_
#define RTC_BASE_OPENSSL_DIGEST_H_

#include <stddef.h>

#include <string>

#include "rtc_base/message_digest.h"
#include "rtc_base/openssl.h"

namespace rtc {

class OpenSSLDigest final : public MessageDigest {
 public:
  // An unknown name gives an object whose Size() is 0.
  explicit OpenSSLDigest(const std::string& algorithm);
  ~OpenSSLDigest() override;
  OpenSSLDigest(const OpenSSLDigest&) = delete;
  OpenSSLDigest& operator=(const OpenSSLDigest&) = delete;

  size_t Size() const override;
  void Update(const void* buf, size_t len) override;
  size_t Finish(void* buf, size_t len) override;

  // The library's digest method for a name; false for an unknown name.
  static bool GetDigestEVP(const std::string& algorithm, const EVP_MD** md);
  // The name of a digest method; false for one outside the name table.
  static bool GetDigestName(const EVP_MD* md, std::string* algorithm);
  // The output size for a name; false for an unknown name.
  static bool GetDigestSize(const std::string& algorithm, size_t* len);

 private:
  EVP_MD_CTX* ctx_ = nullptr;
  const EVP_MD* md_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_DIGEST_H_
