/*
 * Builds self-signed X.509 certificates and wraps one reference-counted BoringSSL X509 in an
 * SSLCertificate. MakeCertificate fills the serial, version, name and validity fields of a new
 * X509 and signs it last, so the signature covers every field. Generate and FromPEMString produce
 * an X509 the caller holds one reference to; the constructor adds its own reference and the
 * destructor drops it. ToPEMString, ToDER, the digest methods and CertificateExpirationTime all
 * read the wrapped X509 without changing it.
 */
#include "rtc_base/openssl_certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/openssl_digest.h"
#include "rtc_base/openssl_key_pair.h"
#include "rtc_base/openssl_utility.h"

namespace rtc {
namespace {

// Length of the name used when the caller gives none.
constexpr size_t kRandomCommonNameLength = 8;
// Bits of the random serial number.
constexpr int kSerialRandomBits = 64;

// Returns an X509 carrying one reference that the caller must free, or null at the first failing
// step; partially built objects are freed by the UniquePtrs.
X509* MakeCertificate(EVP_PKEY* pkey, const SSLIdentityParams& params) {
  std::string common_name = params.common_name;
  // The generated name is only used when the caller's name is empty; a failed random draw aborts
  // generation.
  if (common_name.empty() && !CreateRandomString(kRandomCommonNameLength, &common_name)) {
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "Making certificate for " << common_name;

  bssl::UniquePtr<X509> x509(X509_new());
  if (!x509 || !X509_set_pubkey(x509.get(), pkey)) return nullptr;

  // A random serial with the highest bit set, so every certificate's serial
  // has the full 64 bits.
  bssl::UniquePtr<BIGNUM> serial_number(BN_new());
  // The serial goes BIGNUM to ASN1_INTEGER because X509_set_serialNumber takes only the ASN.1
  // form.
  bssl::UniquePtr<ASN1_INTEGER> asn1_serial_number(ASN1_INTEGER_new());
  if (!serial_number || !asn1_serial_number ||
      !BN_pseudo_rand(serial_number.get(), kSerialRandomBits, /*top=*/0, /*bottom=*/0) ||
      !BN_to_ASN1_INTEGER(serial_number.get(), asn1_serial_number.get()) ||
      !X509_set_serialNumber(x509.get(), asn1_serial_number.get())) {
    return nullptr;
  }
  // Version field 2 is an X.509 version 3 certificate.
  if (!X509_set_version(x509.get(), 2L)) return nullptr;

  // Self-signed: the one-entry name is both subject and issuer.
  bssl::UniquePtr<X509_NAME> name(X509_NAME_new());
  // Length -1 makes the library take strlen of the name; location -1 appends the entry.
  if (!name ||
      !X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                  -1, -1, 0) ||
      !X509_set_subject_name(x509.get(), name.get()) ||
      !X509_set_issuer_name(x509.get(), name.get())) {
    return nullptr;
  }

  // Absolute times: offsets from the epoch.
  time_t epoch_off = 0;
  // With a base of 0, each field becomes the given number of seconds after the epoch, e.g.
  // not_after 86400 gives one day after the epoch.
  if (!X509_time_adj(X509_get_notBefore(x509.get()), static_cast<long>(params.not_before),
                     &epoch_off) ||
      !X509_time_adj(X509_get_notAfter(x509.get()), static_cast<long>(params.not_after),
                     &epoch_off)) {
    return nullptr;
  }

  // Signing must come after every field is set, since later changes would not be covered by the
  // signature.
  if (!X509_sign(x509.get(), pkey, EVP_sha256())) return nullptr;

  RTC_LOG(LS_INFO) << "Returning certificate";
  return x509.release();
}

}  // namespace

// Taking its own reference lets callers free theirs, as Generate and FromPEMString do right after
// construction.
OpenSSLCertificate::OpenSSLCertificate(X509* x509) : x509_(x509) {
  RTC_DCHECK(x509_ != nullptr);
  X509_up_ref(x509_);
}

OpenSSLCertificate::~OpenSSLCertificate() { X509_free(x509_); }

std::unique_ptr<OpenSSLCertificate> OpenSSLCertificate::Generate(
    OpenSSLKeyPair* key_pair, const SSLIdentityParams& params) {
  X509* x509 = MakeCertificate(key_pair->pkey(), params);
  if (!x509) {
    openssl::LogSSLErrors("Generating certificate");
    return nullptr;
  }
  // The object now holds the second reference, so the one MakeCertificate returned is dropped
  // here.
  auto ret = std::make_unique<OpenSSLCertificate>(x509);
  X509_free(x509);
  return ret;
}

std::unique_ptr<OpenSSLCertificate> OpenSSLCertificate::FromPEMString(
    const std::string& pem_string) {
  // Length -1 reads the buffer up to its terminating NUL.
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem_string.c_str(), -1));
  if (!bio) return nullptr;
  // An EOF return of 0 makes reads past the end report end of data instead of a retryable
  // condition.
  BIO_set_mem_eof_return(bio.get(), 0);
  char empty_passphrase[] = "";
  // With no callback, the empty string is handed over as the passphrase argument.
  bssl::UniquePtr<X509> x509(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, empty_passphrase));
  if (!x509) return nullptr;
  // The new object takes its own reference; the UniquePtr drops the parse result's reference on
  // return.
  return std::make_unique<OpenSSLCertificate>(x509.get());
}

// The clone shares the same X509 through a new reference rather than copying the certificate.
std::unique_ptr<SSLCertificate> OpenSSLCertificate::Clone() const {
  return std::make_unique<OpenSSLCertificate>(x509_);
}

std::string OpenSSLCertificate::ToPEMString() const {
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) RTC_FATAL() << "Unreachable code.";
  if (!PEM_write_bio_X509(bio.get(), x509_)) RTC_FATAL() << "Unreachable code.";
  // The trailing NUL lets the memory buffer be read as a C string just below.
  BIO_write(bio.get(), "\0", 1);
  char* buffer = nullptr;
  BIO_get_mem_data(bio.get(), &buffer);
  return std::string(buffer);
}

void OpenSSLCertificate::ToDER(Buffer* der_buffer) const {
  // Cleared first, so the buffer is empty when the encoding has no bytes.
  der_buffer->SetSize(0);
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) RTC_FATAL() << "Unreachable code.";
  if (!i2d_X509_bio(bio.get(), x509_)) RTC_FATAL() << "Unreachable code.";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length > 0) der_buffer->SetData(data, static_cast<size_t>(length));
}

// Maps the signature algorithm to its digest name, e.g. ecdsa-with-SHA256 gives DIGEST_SHA_256;
// any other algorithm clears the output and returns false.
bool OpenSSLCertificate::GetSignatureDigestAlgorithm(std::string* algorithm) const {
  const int nid = X509_get_signature_nid(x509_);
  switch (nid) {
    case NID_md5WithRSA:
    case NID_md5WithRSAEncryption:
      *algorithm = DIGEST_MD5;
      break;
    case NID_ecdsa_with_SHA1:
    case NID_dsaWithSHA1:
    case NID_dsaWithSHA1_2:
    case NID_sha1WithRSA:
    case NID_sha1WithRSAEncryption:
      *algorithm = DIGEST_SHA_1;
      break;
    case NID_ecdsa_with_SHA224:
    case NID_sha224WithRSAEncryption:
    case NID_dsa_with_SHA224:
      *algorithm = DIGEST_SHA_224;
      break;
    case NID_ecdsa_with_SHA256:
    case NID_sha256WithRSAEncryption:
    case NID_dsa_with_SHA256:
      *algorithm = DIGEST_SHA_256;
      break;
    case NID_ecdsa_with_SHA384:
    case NID_sha384WithRSAEncryption:
      *algorithm = DIGEST_SHA_384;
      break;
    case NID_ecdsa_with_SHA512:
    case NID_sha512WithRSAEncryption:
      *algorithm = DIGEST_SHA_512;
      break;
    default:
      RTC_LOG(LS_ERROR) << "Unknown signature algorithm NID: " << nid;
      algorithm->clear();
      return false;
  }
  return true;
}

bool OpenSSLCertificate::ComputeDigest(const std::string& algorithm, unsigned char* digest,
                                       size_t size, size_t* length) const {
  return ComputeDigest(x509_, algorithm, digest, size, length);
}

// Fails before hashing when `size` is below the digest size, e.g. 20 bytes for SHA-256's 32;
// `length` is written only on success.
bool OpenSSLCertificate::ComputeDigest(const X509* x509, const std::string& algorithm,
                                       unsigned char* digest, size_t size, size_t* length) {
  const EVP_MD* md = nullptr;
  if (!OpenSSLDigest::GetDigestEVP(algorithm, &md)) return false;
  if (size < static_cast<size_t>(EVP_MD_size(md))) return false;
  unsigned int n = 0;
  if (!X509_digest(x509, md, digest, &n)) return false;
  *length = n;
  return true;
}

int64_t OpenSSLCertificate::CertificateExpirationTime() const {
  const ASN1_TIME* expire_time = X509_get0_notAfter(x509_);
  bool long_format;
  // UTCTime and GeneralizedTime lay out the year differently, and the flag tells Asn1TimeToSeconds
  // which layout to parse; any other type gives -1.
  switch (ASN1_STRING_type(expire_time)) {
    case V_ASN1_UTCTIME:
      long_format = false;
      break;
    case V_ASN1_GENERALIZEDTIME:
      long_format = true;
      break;
    default:
      return -1;
  }
  return Asn1TimeToSeconds(ASN1_STRING_get0_data(expire_time),
                           static_cast<size_t>(ASN1_STRING_length(expire_time)),
                           long_format);
}

// X509_cmp returns 0 only when the two certificates compare equal.
bool OpenSSLCertificate::operator==(const OpenSSLCertificate& other) const {
  return X509_cmp(x509_, other.x509_) == 0;
}

}  // namespace rtc
