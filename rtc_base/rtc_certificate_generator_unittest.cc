#include "rtc_base/rtc_certificate_generator.h"

#include <time.h>

// Before any TLS-library header.
#include "rtc_base/openssl.h"

#include <openssl/x509.h>

#include "gtest/gtest.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/ssl_certificate.h"

namespace rtc {
namespace {

// End of validity minus creation time, for a certificate made now.
struct Lifetime {
  int64_t min;
  int64_t max;
};

Lifetime GenerateAndMeasure(const KeyParams& params, const absl::optional<uint64_t>& expires_ms) {
  const int64_t before = time(nullptr);
  scoped_refptr<RTCCertificate> cert =
      RTCCertificateGenerator::GenerateCertificate(params, expires_ms);
  const int64_t after = time(nullptr);
  EXPECT_TRUE(cert);
  if (!cert) return {0, 0};
  const int64_t not_after = cert->GetSSLCertificate().CertificateExpirationTime();
  return {not_after - after, not_after - before};
}

TEST(RTCCertificateGeneratorTest, LifetimeFromTheExpiry) {
  struct Case {
    absl::optional<uint64_t> expires_ms;
    int64_t lifetime_s;
  };
  const Case kCases[] = {
      {absl::nullopt, 30 * 86400},                   // the default
      {uint64_t{3600} * 1000, 3600},
      {uint64_t{1999}, 1},                           // whole seconds
      {uint64_t{400} * 86400 * 1000, 365 * 86400},   // capped at one year
      {uint64_t{0xFFFFFFFFFFFFFFFF}, 365 * 86400},
  };
  for (const Case& c : kCases) {
    const Lifetime lifetime = GenerateAndMeasure(KeyParams::ECDSA(), c.expires_ms);
    EXPECT_LE(lifetime.min, c.lifetime_s);
    EXPECT_GE(lifetime.max, c.lifetime_s);
  }
}

TEST(RTCCertificateGeneratorTest, CommonNameAndKeyType) {
  scoped_refptr<RTCCertificate> cert =
      RTCCertificateGenerator::GenerateCertificate(KeyParams::RSA(1024, 65537), 60000);
  ASSERT_TRUE(cert);
  std::string alg;
  EXPECT_TRUE(cert->GetSSLCertificate().GetSignatureDigestAlgorithm(&alg));
  EXPECT_EQ(alg, "sha-256");
  X509* x509 = static_cast<const OpenSSLCertificate&>(cert->GetSSLCertificate()).x509();
  char name[64] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x509), NID_commonName, name, sizeof(name));
  EXPECT_STREQ(name, "VRTC");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)), 0);
  EXPECT_NE(cert->ToPEM().private_key().find("BEGIN PRIVATE KEY"), std::string::npos);
}

TEST(RTCCertificateGeneratorTest, InvalidParametersGiveNone) {
  EXPECT_FALSE(RTCCertificateGenerator::GenerateCertificate(KeyParams::RSA(512, 65537),
                                                            absl::nullopt));
  EXPECT_FALSE(
      RTCCertificateGenerator::GenerateCertificate(KeyParams::ECDSA(EC_RESERVED), 1000));
  // Valid by the check but without a generator.
  EXPECT_FALSE(RTCCertificateGenerator::GenerateCertificate(KeyParams::Reserved(), 1000));
}

}  // namespace
}  // namespace rtc
