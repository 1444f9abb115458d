/*
 * Maps the fixed set of digest names to BoringSSL digest methods and wraps one hashing context in
 * a MessageDigest. The constructor looks the name up and initializes the context; Update feeds
 * data and Finish writes the result and restarts the context for the next message. An unknown name
 * leaves md_ null, which turns Update into a no-op and makes Size and Finish return 0.
 */
#include "rtc_base/openssl_digest.h"

#include <openssl/digest.h>

#include "rtc_base/checks.h"

namespace rtc {
namespace {

struct DigestEntry {
  const char* name;
  const EVP_MD* (*method)();
};

// The only names the digest code knows, in the order they are tested.
const DigestEntry kDigests[] = {
    {DIGEST_MD5, EVP_md5},         {DIGEST_SHA_1, EVP_sha1},
    {DIGEST_SHA_224, EVP_sha224},  {DIGEST_SHA_256, EVP_sha256},
    {DIGEST_SHA_384, EVP_sha384},  {DIGEST_SHA_512, EVP_sha512},
};

}  // namespace

OpenSSLDigest::OpenSSLDigest(const std::string& algorithm) {
  ctx_ = EVP_MD_CTX_new();
  RTC_CHECK(ctx_ != nullptr);
  EVP_MD_CTX_init(ctx_);
  if (GetDigestEVP(algorithm, &md_)) {
    EVP_DigestInit_ex(ctx_, md_, nullptr);
  } else {
    md_ = nullptr;
  }
}

OpenSSLDigest::~OpenSSLDigest() { EVP_MD_CTX_free(ctx_); }

size_t OpenSSLDigest::Size() const {
  if (!md_) return 0;
  return EVP_MD_size(md_);
}

void OpenSSLDigest::Update(const void* buf, size_t len) {
  if (!md_) return;
  EVP_DigestUpdate(ctx_, buf, len);
}

size_t OpenSSLDigest::Finish(void* buf, size_t len) {
  // A too-small buffer returns 0 without touching the context, so the data hashed so far is kept.
  if (!md_ || len < Size()) return 0;
  unsigned int md_len;
  EVP_DigestFinal_ex(ctx_, static_cast<unsigned char*>(buf), &md_len);
  // Start over so the object can digest the next message.
  EVP_DigestInit_ex(ctx_, md_, nullptr);
  RTC_DCHECK_EQ(md_len, Size());
  return md_len;
}

// Exact, case-sensitive match against the table; `mdp` is untouched when no name matches.
bool OpenSSLDigest::GetDigestEVP(const std::string& algorithm, const EVP_MD** mdp) {
  for (const DigestEntry& entry : kDigests) {
    if (algorithm == entry.name) {
      *mdp = entry.method();
      return true;
    }
  }
  return false;
}

bool OpenSSLDigest::GetDigestName(const EVP_MD* md, std::string* algorithm) {
  RTC_DCHECK(md != nullptr);
  RTC_DCHECK(algorithm != nullptr);
  const int md_type = EVP_MD_type(md);
  for (const DigestEntry& entry : kDigests) {
    // Methods are matched by type, so the first table entry of the same type supplies the name.
    if (md_type == EVP_MD_type(entry.method())) {
      *algorithm = entry.name;
      return true;
    }
  }
  algorithm->clear();
  return false;
}

bool OpenSSLDigest::GetDigestSize(const std::string& algorithm, size_t* length) {
  const EVP_MD* md;
  if (!GetDigestEVP(algorithm, &md)) return false;
  *length = EVP_MD_size(md);
  return true;
}

}  // namespace rtc
