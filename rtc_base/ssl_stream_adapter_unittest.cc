#include "rtc_base/ssl_stream_adapter.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/internal/dtls_srtp_profiles.h"
#include "rtc_base/openssl.h"

#include <openssl/err.h>

namespace rtc {
namespace {

struct SuiteCase {
  int id;
  const char* name;
  int key_length;
  int salt_length;
  bool gcm;
};

// The SDP names and the key/salt sizes of RFC 5764 and RFC 7714; suite 9 uses
// a 16-byte SM4 key with the GCM salt.
constexpr SuiteCase kSuites[] = {
    {1, "AES_CM_128_HMAC_SHA1_80", 16, 14, false},
    {2, "AES_CM_128_HMAC_SHA1_32", 16, 14, false},
    {7, "AEAD_AES_128_GCM", 16, 12, true},
    {8, "AEAD_AES_256_GCM", 32, 12, true},
    {9, "AEAD_SM4_128_GCM", 16, 12, false},
};

TEST(SrtpCryptoSuiteTest, NamesIdsAndLengthsOfEverySuite) {
  for (const SuiteCase& c : kSuites) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SrtpCryptoSuiteToName(c.id), c.name);
    EXPECT_EQ(SrtpCryptoSuiteFromName(c.name), c.id);
    int key = -1, salt = -1;
    ASSERT_TRUE(GetSrtpKeyAndSaltLengths(c.id, &key, &salt));
    EXPECT_EQ(key, c.key_length);
    EXPECT_EQ(salt, c.salt_length);
    EXPECT_EQ(IsGcmCryptoSuiteName(c.name), c.gcm);
  }
}

TEST(SrtpCryptoSuiteTest, UnknownIdsAndNames) {
  for (int id : {0, 3, 4, 5, 6, 10, -1, 0x10001}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(SrtpCryptoSuiteToName(id), "");
    int key = -1, salt = -1;
    EXPECT_FALSE(GetSrtpKeyAndSaltLengths(id, &key, &salt));
    EXPECT_EQ(key, -1);
    EXPECT_EQ(salt, -1);
  }
  // The TLS library's profile names are not SRTP suite names; names are exact.
  for (const char* name : {"", "SRTP_AES128_CM_SHA1_80", "aes_cm_128_hmac_sha1_80",
                           "AEAD_AES_128_GCM ", "AES_CM_128_HMAC_SHA1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SrtpCryptoSuiteFromName(name), kSrtpInvalidCryptoSuite);
    EXPECT_FALSE(IsGcmCryptoSuiteName(name));
  }
}

// IANA's names of a few suites (RFC 5289, RFC 7905, RFC 5246, RFC 8446).
struct CipherNameCase {
  int id;
  const char* name;
};

constexpr CipherNameCase kCipherNames[] = {
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {0x1301, "TLS_AES_128_GCM_SHA256"},
};

TEST(SslCipherSuiteTest, StandardNamesOfKnownSuites) {
  for (const CipherNameCase& c : kCipherNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SslCipherSuiteToName(c.id), c.name);
  }
}

TEST(SslCipherSuiteTest, NumbersWithoutASuiteHaveNoName) {
  // 0x0300C02B is the TLS library's internal id of 0xC02B and 0x1C02B only
  // agrees with it in its low 16 bits: neither is a suite number.
  for (int id : {0, -1, 0xFEFE, 0xFFFF, 0x10000, 0x1C02B, 0x0300C02B}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(SslCipherSuiteToName(id), "");
  }
}

TEST(DtlsSrtpProfilesTest, TableOrderAndLookup) {
  ASSERT_EQ(ssl_internal::kNumDtlsSrtpProfiles, 5u);
  const char* names[] = {"SRTP_AES128_CM_SHA1_80", "SRTP_AES128_CM_SHA1_32",
                         "SRTP_AEAD_AES_128_GCM", "SRTP_AEAD_AES_256_GCM",
                         "SRTP_AEAD_SM4_128_GCM"};
  int ids[] = {1, 2, 7, 8, 9};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(ssl_internal::kDtlsSrtpProfiles[i].name, names[i]);
    EXPECT_EQ(ssl_internal::kDtlsSrtpProfiles[i].crypto_suite, ids[i]);
    EXPECT_STREQ(ssl_internal::DtlsSrtpProfileName(ids[i]), names[i]);
  }
  EXPECT_EQ(ssl_internal::DtlsSrtpProfileName(3), nullptr);
  EXPECT_EQ(ssl_internal::DtlsSrtpProfileName(0), nullptr);
}

TEST(DtlsSrtpProfilesTest, AsksTheLibraryWhichProfilesItKnows) {
  EXPECT_TRUE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_AES128_CM_SHA1_80"));
  EXPECT_TRUE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_AES128_CM_SHA1_32"));
  EXPECT_TRUE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_AEAD_AES_128_GCM"));
  EXPECT_TRUE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_AEAD_AES_256_GCM"));
  // BoringSSL as packaged here has no SM4 at all.
  EXPECT_FALSE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_AEAD_SM4_128_GCM"));
  EXPECT_FALSE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_NOT_A_PROFILE"));
}

TEST(DtlsSrtpProfilesTest, ProbeLeavesTheErrorQueueAlone) {
  ERR_clear_error();
  ERR_put_error(ERR_LIB_SSL, 0, 42, __FILE__, __LINE__);
  // Not cached: the library is asked again and refuses the name.
  EXPECT_FALSE(ssl_internal::TlsLibraryKnowsSrtpProfile("SRTP_NOT_A_PROFILE"));
  uint32_t first = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(first), 42);
  EXPECT_EQ(ERR_get_error(), 0u);
}

}  // namespace
}  // namespace rtc
