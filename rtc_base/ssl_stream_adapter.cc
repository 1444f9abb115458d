/*
 * Maps SRTP crypto suite ids to their SDP names and key and salt sizes through one static table,
 * names TLS cipher suites by asking the TLS library, and gives SSLStreamAdapter its factory and
 * the defaults of its optional features. The name, id and length lookups each scan
 * kSrtpCryptoSuites, so a row added there is known to all three.
 */
#include "rtc_base/ssl_stream_adapter.h"

#include <utility>

#include "rtc_base/openssl_stream_adapter.h"

#include <openssl/ssl.h>

namespace rtc {

const char kCsAesCm128HmacSha1_80[] = "AES_CM_128_HMAC_SHA1_80";
const char kCsAesCm128HmacSha1_32[] = "AES_CM_128_HMAC_SHA1_32";
const char kCsAeadAes128Gcm[] = "AEAD_AES_128_GCM";
const char kCsAeadAes256Gcm[] = "AEAD_AES_256_GCM";
const char kCsAeadSm4128Gcm[] = "AEAD_SM4_128_GCM";

namespace {

struct SrtpCryptoSuite {
  int id;
  const char* name;
  int key_length;
  int salt_length;
};

// Each row is id, name, master key bytes and master salt bytes. The AES-CM suites use a 14-byte
// salt and the GCM ones 12, so AEAD_AES_256_GCM needs 2 * (32 + 12) = 88 bytes of exported keying
// material.
constexpr SrtpCryptoSuite kSrtpCryptoSuites[] = {
    {kSrtpAes128CmSha1_80, kCsAesCm128HmacSha1_80, 16, 14},
    {kSrtpAes128CmSha1_32, kCsAesCm128HmacSha1_32, 16, 14},
    {kSrtpAeadAes128Gcm, kCsAeadAes128Gcm, 16, 12},
    {kSrtpAeadAes256Gcm, kCsAeadAes256Gcm, 32, 12},
    {kSrtpAeadSm4128Gcm, kCsAeadSm4128Gcm, 16, 12},
};

// Linear search. The returned pointer points into the static table and stays valid for the whole
// program; nullptr for an unknown id.
const SrtpCryptoSuite* FindSuite(int id) {
  for (const SrtpCryptoSuite& suite : kSrtpCryptoSuites) {
    if (suite.id == id) return &suite;
  }
  return nullptr;
}

}  // namespace

std::string SrtpCryptoSuiteToName(int crypto_suite) {
  const SrtpCryptoSuite* suite = FindSuite(crypto_suite);
  return suite != nullptr ? suite->name : "";
}

// Exact, case-sensitive match on the whole name, so "AEAD_AES_128_GCM" gives kSrtpAeadAes128Gcm
// while a lower-case or padded spelling gives kSrtpInvalidCryptoSuite.
int SrtpCryptoSuiteFromName(const std::string& crypto_suite) {
  for (const SrtpCryptoSuite& suite : kSrtpCryptoSuites) {
    if (crypto_suite == suite.name) return suite.id;
  }
  return kSrtpInvalidCryptoSuite;
}

bool GetSrtpKeyAndSaltLengths(int crypto_suite, int* key_length, int* salt_length) {
  const SrtpCryptoSuite* suite = FindSuite(crypto_suite);
  if (suite == nullptr) return false;
  *key_length = suite->key_length;
  *salt_length = suite->salt_length;
  return true;
}

std::string SslCipherSuiteToName(int cipher_suite) {
  // The TLS library's own table of the suites it implements; its numbers
  // are 16 bits wide.
  if (cipher_suite < 0 || cipher_suite > 0xFFFF) return "";
  // The range check must come first because the cast keeps only the low 16 bits: without it
  // 0x1C02B would be looked up as 0xC02B.
  const SSL_CIPHER* cipher = SSL_get_cipher_by_value(static_cast<uint16_t>(cipher_suite));
  if (cipher == nullptr) return "";
  const char* name = SSL_CIPHER_standard_name(cipher);
  return name != nullptr ? name : "";
}

bool IsGcmCryptoSuiteName(const std::string& crypto_suite) {
  return crypto_suite == kCsAeadAes256Gcm || crypto_suite == kCsAeadAes128Gcm;
}

std::unique_ptr<SSLStreamAdapter> SSLStreamAdapter::Create(
    std::unique_ptr<StreamInterface> stream) {
  return std::make_unique<OpenSSLStreamAdapter>(std::move(stream));
}

// The base takes the released stream with owned=true, so it deletes the stream when the adapter is
// destroyed.
SSLStreamAdapter::SSLStreamAdapter(std::unique_ptr<StreamInterface> stream)
    : StreamAdapterInterface(stream.release(), /*owned=*/true) {}

SSLStreamAdapter::~SSLStreamAdapter() = default;

// This and the optional features below answer false, meaning unavailable, unless a subclass
// overrides them.
bool SSLStreamAdapter::GetCipherSuite(int* /*cipher_suite*/) {
  return false;
}

bool SSLStreamAdapter::ExportKeyingMaterial(const std::string& /*label*/,
                                            const uint8_t* /*context*/,
                                            size_t /*context_len*/,
                                            bool /*use_context*/,
                                            uint8_t* /*result*/,
                                            size_t /*result_len*/) {
  return false;
}

bool SSLStreamAdapter::SetDtlsSrtpCryptoSuites(const std::vector<int>& /*crypto_suites*/) {
  return false;
}

bool SSLStreamAdapter::GetSelectedSrtpSuite(int* /*crypto_suite*/) {
  return false;
}

}  // namespace rtc
