// The local DTLS identity: a key pair with a self-signed certificate (or a
// chain), and the key parameters and validity rules it is made with.
//
//   std::unique_ptr<rtc::SSLIdentity> identity =
//       rtc::SSLIdentity::Create("VRTC", rtc::KeyParams::ECDSA());
//   if (identity) {
//     std::string cert_pem = identity->certificate().ToPEMString();
//     std::string key_pem = identity->PrivateKeyToPEMString();
//   }
//
// Certificates are valid from one day before their creation (so peers with
// slightly wrong clocks accept them) and for 30 days unless asked otherwise.
#ifndef RTC_BASE_SSL_IDENTITY_H_
#define RTC_BASE_SSL_IDENTITY_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>

namespace rtc {

class SSLCertChain;
class SSLCertificate;

// Lifetimes, in seconds.
constexpr int kDefaultCertificateLifetimeInSeconds = 60 * 60 * 24 * 30;
// Start of validity relative to creation.
constexpr int kCertificateWindowInSeconds = -60 * 60 * 24;
// The longest lifetime a caller may ask for.
constexpr int kMaxCertificateLifetimeInSeconds = 60 * 60 * 24 * 365;

enum KeyType : int32_t {
  KT_RSA = 0,
  KT_ECDSA = 1,
  // Passes the validity check with EC_RESERVED but has no key generator;
  // generating a key of this type fails.
  KT_RESERVED = 2,
  KT_LAST,
  KT_DEFAULT = KT_ECDSA,
};

constexpr int kRsaDefaultModSize = 1024;
constexpr int kRsaDefaultExponent = 0x10001;  // 65537
constexpr int kRsaMinModSize = 1024;
constexpr int kRsaMaxModSize = 8192;

struct RSAParams {
  int32_t mod_size;   // modulus size in bits
  uint32_t pub_exp;   // public exponent
};

enum ECCurve : int32_t {
  EC_NIST_P256 = 0,
  // The curve of KT_RESERVED; no ECDSA key is made on it.
  EC_RESERVED = 1,
  EC_LAST,
};

class KeyParams {
 public:
  // Default parameters of `key_type`: RSA 1024/65537, ECDSA on P-256,
  // KT_RESERVED on EC_RESERVED.
  explicit KeyParams(KeyType key_type = KT_DEFAULT);

  static KeyParams RSA(int mod_size = kRsaDefaultModSize,
                       int pub_exp = kRsaDefaultExponent);
  static KeyParams ECDSA(ECCurve curve = EC_NIST_P256);
  static KeyParams Reserved(ECCurve curve = EC_RESERVED);

  // RSA: a modulus of 1024 to 8192 bits and a public exponent larger than
  // the modulus size; ECDSA: P-256; KT_RESERVED: EC_RESERVED.
  bool IsValid() const;

  RSAParams rsa_params() const;
  ECCurve ec_curve() const;
  KeyType type() const { return type_; }

 private:
  KeyType type_;
  // The modulus size for RSA, the curve otherwise.
  int32_t first_;
  // The public exponent for RSA; unused otherwise.
  uint32_t second_;
};

// What a certificate is generated from.
struct SSLIdentityParams {
  std::string common_name;
  int64_t not_before;  // seconds since the Unix epoch
  int64_t not_after;   // seconds since the Unix epoch
  KeyParams key_params;
};

class SSLIdentity {
 public:
  // A new key pair and a self-signed certificate valid from one day ago for
  // 30 days; null on failure.
  static std::unique_ptr<SSLIdentity> Create(const std::string& common_name,
                                             const KeyParams& key_params);
  static std::unique_ptr<SSLIdentity> Create(const std::string& common_name,
                                             KeyType key_type);
  // The same with a lifetime in seconds from now; null for a lifetime that
  // ends before the validity starts.
  static std::unique_ptr<SSLIdentity> CreateWithExpiration(const std::string& common_name,
                                                           const KeyParams& key_params,
                                                           time_t certificate_lifetime);
  // An identity with exactly the given validity window.
  static std::unique_ptr<SSLIdentity> CreateForTest(const SSLIdentityParams& params);
  // The identity of a PEM private key and PEM certificate; null when either
  // cannot be read.
  static std::unique_ptr<SSLIdentity> CreateFromPEMStrings(const std::string& private_key,
                                                           const std::string& certificate);

  virtual ~SSLIdentity() = default;

  // A new identity on the same key (reference counted) with a copy of the
  // chain.
  virtual std::unique_ptr<SSLIdentity> GetReference() const = 0;
  // The leaf certificate: the first of the chain.
  virtual const SSLCertificate& certificate() const = 0;
  virtual const SSLCertChain& cert_chain() const = 0;
  // PEM texts of the keys; "" on failure.
  virtual std::string PrivateKeyToPEMString() const = 0;
  virtual std::string PublicKeyToPEMString() const = 0;
};

// Reads an ASN.1 time text: YYYYMMDDHHMMSSZ (15 characters) in the long form,
// YYMMDDHHMMSSZ (13) in the short form, where a year below 50 means 20YY.
// Seconds since the Unix epoch, or -1 for anything else.
int64_t Asn1TimeToSeconds(const unsigned char* s, size_t length, bool long_format);

}  // namespace rtc

#endif  // RTC_BASE_SSL_IDENTITY_H_
