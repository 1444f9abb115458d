/*
 * Defines key parameters, identity creation and ASN.1 time parsing. KeyParams packs each key kind
 * into two fields: for RSA the modulus size and public exponent, for ECDSA and the reserved kind a
 * curve in the first field. IsValid and the typed accessors read those fields back. SSLIdentity's
 * factories hand off to OpenSSLIdentity, using a default certificate lifetime when none is given.
 * Asn1TimeToSeconds turns a short-year or four-digit-year ASN.1 time string into seconds since the
 * epoch.
 */
#include "rtc_base/ssl_identity.h"

#include "rtc_base/checks.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Two decimal digits at `s`; the caller has checked that they are digits.
int TwoDigits(const unsigned char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

}  // namespace

// Both fields start at zero, so a key type outside the switch gives a KeyParams whose IsValid is
// false.
KeyParams::KeyParams(KeyType key_type) : type_(key_type), first_(0), second_(0) {
  switch (key_type) {
    case KT_ECDSA:
      first_ = EC_NIST_P256;
      break;
    case KT_RSA:
      first_ = kRsaDefaultModSize;
      second_ = kRsaDefaultExponent;
      break;
    case KT_RESERVED:
      first_ = EC_RESERVED;
      break;
    default:
      break;
  }
}

KeyParams KeyParams::RSA(int mod_size, int pub_exp) {
  KeyParams kt(KT_RSA);
  kt.first_ = mod_size;
  // The exponent is kept as uint32_t, matching the unsigned comparison in IsValid.
  kt.second_ = static_cast<uint32_t>(pub_exp);
  return kt;
}

KeyParams KeyParams::ECDSA(ECCurve curve) {
  KeyParams kt(KT_ECDSA);
  kt.first_ = curve;
  return kt;
}

KeyParams KeyParams::Reserved(ECCurve curve) {
  KeyParams kt(KT_RESERVED);
  kt.first_ = curve;
  return kt;
}

bool KeyParams::IsValid() const {
  switch (type_) {
    case KT_RSA:
      // The exponent is compared with the modulus size as an unsigned number,
      // which refuses the small exponents (3, 17) that weaken RSA.
      return first_ >= kRsaMinModSize && first_ <= kRsaMaxModSize &&
             second_ > static_cast<uint32_t>(first_);
    case KT_ECDSA:
      // ECDSA() stores whatever curve it is given, but only P-256 passes here.
      return first_ == EC_NIST_P256;
    case KT_RESERVED:
      return first_ == EC_RESERVED;
    default:
      return false;
  }
}

RSAParams KeyParams::rsa_params() const {
  // The type check is only a debug assertion. In release builds, the fields are returned whatever
  // the type.
  RTC_DCHECK(type_ == KT_RSA);
  return RSAParams{first_, second_};
}

ECCurve KeyParams::ec_curve() const {
  RTC_DCHECK(type_ == KT_ECDSA || type_ == KT_RESERVED);
  return static_cast<ECCurve>(first_);
}

std::unique_ptr<SSLIdentity> SSLIdentity::Create(const std::string& common_name,
                                                 const KeyParams& key_params) {
  // Create uses kDefaultCertificateLifetimeInSeconds. CreateWithExpiration takes the lifetime from
  // the caller.
  return OpenSSLIdentity::CreateWithExpiration(common_name, key_params,
                                               kDefaultCertificateLifetimeInSeconds);
}

std::unique_ptr<SSLIdentity> SSLIdentity::Create(const std::string& common_name,
                                                 KeyType key_type) {
  return Create(common_name, KeyParams(key_type));
}

std::unique_ptr<SSLIdentity> SSLIdentity::CreateWithExpiration(
    const std::string& common_name, const KeyParams& key_params,
    time_t certificate_lifetime) {
  return OpenSSLIdentity::CreateWithExpiration(common_name, key_params,
                                               certificate_lifetime);
}

std::unique_ptr<SSLIdentity> SSLIdentity::CreateForTest(const SSLIdentityParams& params) {
  return OpenSSLIdentity::CreateForTest(params);
}

std::unique_ptr<SSLIdentity> SSLIdentity::CreateFromPEMStrings(const std::string& private_key,
                                                               const std::string& certificate) {
  return OpenSSLIdentity::FromPEMStrings(private_key, certificate);
}

int64_t Asn1TimeToSeconds(const unsigned char* s, size_t length, bool long_format) {
  // The short form is YYMMDDHHMMSSZ (13 chars) and the long form YYYYMMDDHHMMSSZ (15). A null
  // pointer, any other length or a last char other than 'Z' gives -1. Every char before the 'Z'
  // must be a digit, which lets TwoDigits read them without checks.
  if (!s || length != (long_format ? 15u : 13u) || s[length - 1] != 'Z') return -1;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
  }

  struct tm tm = {};
  int year;
  if (long_format) {
    year = TwoDigits(s) * 100 + TwoDigits(s + 2);
    s += 4;
  } else {
    year = TwoDigits(s);
    // Two-digit years below 50 become 20yy and the rest 19yy. So "49" reads as 2049 and "50" as
    // 1950.
    year += (year < 50) ? 2000 : 1900;
    s += 2;
  }
  // struct tm counts years from 1900 and months from 0. Here s already points past the year, so
  // the remaining pairs are month, day, hour, minute and second in order.
  tm.tm_year = year - 1900;
  tm.tm_mon = TwoDigits(s) - 1;
  tm.tm_mday = TwoDigits(s + 2);
  tm.tm_hour = TwoDigits(s + 4);
  tm.tm_min = TwoDigits(s + 6);
  tm.tm_sec = TwoDigits(s + 8);
  return TmToSeconds(tm);
}

}  // namespace rtc
