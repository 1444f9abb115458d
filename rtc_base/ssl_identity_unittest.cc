#include "rtc_base/ssl_identity.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Before any TLS-library header.
#include "rtc_base/openssl.h"

#include <openssl/ssl.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/openssl_key_pair.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace rtc {
namespace {

using ::testing::HasSubstr;

// A temporary folder for files handed to the openssl command-line tool.
class ToolDir {
 public:
  ToolDir() { EXPECT_TRUE(dir_.ok()) << "no temporary directory under " << test::TempRoot(); }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  const test::TempDir dir_{"ssl_identity_test"};
  const std::string& path_ = dir_.path();
};

// Seconds since the epoch of an ASN.1 UTCTime text, read with the C library
// rather than the code under test.
int64_t UtcTimeToSeconds(const std::string& text) {
  struct tm tm = {};
  EXPECT_EQ(text.size(), 13u) << text;
  const int yy = std::stoi(text.substr(0, 2));
  tm.tm_year = (yy < 50 ? 2000 + yy : 1900 + yy) - 1900;
  tm.tm_mon = std::stoi(text.substr(2, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(4, 2));
  tm.tm_hour = std::stoi(text.substr(6, 2));
  tm.tm_min = std::stoi(text.substr(8, 2));
  tm.tm_sec = std::stoi(text.substr(10, 2));
  return timegm(&tm);
}

// What the openssl tool reads from a certificate.
struct CertFacts {
  std::string text;        // x509 -text
  std::string serial_hex;  // asn1parse's serial
  int64_t not_before = 0;
  int64_t not_after = 0;
};

CertFacts ReadWithOpenssl(const ToolDir& dir, const std::string& pem) {
  const std::string file = dir.Write("cert.pem", pem);
  CertFacts facts;
  const test::CommandResult x509 =
      test::RunCommand("openssl x509 -in " + test::ShellQuoted(file) + " -text -noout");
  EXPECT_EQ(x509.exit_status, 0);
  facts.text = x509.output;
  const test::CommandResult asn1_parse =
      test::RunCommand("openssl asn1parse -in " + test::ShellQuoted(file));
  EXPECT_EQ(asn1_parse.exit_status, 0);
  const std::string& asn1 = asn1_parse.output;
  // The TBS certificate: version [0] { INTEGER }, then the serial INTEGER at
  // depth 2, then the validity's two times at depth 3.
  std::smatch m;
  std::regex serial_re(R"(d=2\s+hl=\d+\s+l=\s*\d+\s+prim: INTEGER\s+:([0-9A-F]+))");
  EXPECT_TRUE(std::regex_search(asn1, m, serial_re)) << asn1;
  if (!m.empty()) facts.serial_hex = m[1];
  std::regex time_re(R"(prim: UTCTIME\s+:(\d{12}Z))");
  std::vector<std::string> times;
  for (auto it = std::sregex_iterator(asn1.begin(), asn1.end(), time_re);
       it != std::sregex_iterator(); ++it) {
    times.push_back((*it)[1]);
  }
  EXPECT_EQ(times.size(), 2u) << asn1;
  if (times.size() == 2) {
    facts.not_before = UtcTimeToSeconds(times[0]);
    facts.not_after = UtcTimeToSeconds(times[1]);
  }
  return facts;
}

TEST(KeyParamsTest, Validity) {
  struct Case {
    KeyParams params;
    bool valid;
  };
  const Case kCases[] = {
      {KeyParams::RSA(1024, 65537), true},
      {KeyParams::RSA(8192, 65537), true},
      {KeyParams::RSA(2048, 2049), true},  // larger than the modulus size
      {KeyParams::RSA(2048, 2048), false},
      {KeyParams::RSA(512, 65537), false},
      {KeyParams::RSA(8200, 65537), false},
      {KeyParams::RSA(1024, 3), false},
      {KeyParams::ECDSA(EC_NIST_P256), true},
      {KeyParams::ECDSA(EC_RESERVED), false},
      {KeyParams::Reserved(EC_RESERVED), true},
      {KeyParams::Reserved(EC_NIST_P256), false},
      {KeyParams(KT_LAST), false},
      {KeyParams(), true},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(kCases[i].params.IsValid(), kCases[i].valid) << i;
  }
  EXPECT_EQ(KeyParams().type(), KT_ECDSA);
  EXPECT_EQ(KeyParams(KT_RSA).rsa_params().mod_size, 1024);
  EXPECT_EQ(KeyParams(KT_RSA).rsa_params().pub_exp, 65537u);
}

TEST(KeyPairTest, UnsupportedParametersFailWithTheirLogLines) {
  test::ScopedLogCapture log(LS_INFO);
  // Valid by the check, but there is no generator for this type.
  EXPECT_EQ(OpenSSLKeyPair::Generate(KeyParams::Reserved(EC_RESERVED)), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("Key type requested not understood"));
  EXPECT_EQ(OpenSSLKeyPair::Generate(KeyParams::ECDSA(EC_RESERVED)), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("ECDSA key requested for unknown curve"));
  EXPECT_THAT(log.text(), HasSubstr("Making key pair"));

  EXPECT_EQ(SSLIdentity::Create("x", KeyParams::Reserved(EC_RESERVED)), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("Identity generation failed"));
}

TEST(SSLIdentityTest, GeneratedEcdsaCertificateReadByOpenssl) {
  ToolDir dir;
  test::ScopedLogCapture log(LS_INFO);
  const int64_t before = time(nullptr);
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("VRTC", KeyParams::ECDSA());
  const int64_t after = time(nullptr);
  ASSERT_TRUE(identity);
  EXPECT_THAT(log.text(), HasSubstr("Making certificate for VRTC"));
  EXPECT_THAT(log.text(), HasSubstr("Returning certificate"));
  EXPECT_THAT(log.text(), HasSubstr("Returning key pair"));

  const CertFacts facts = ReadWithOpenssl(dir, identity->certificate().ToPEMString());
  EXPECT_THAT(facts.text, HasSubstr("Version: 3 (0x2)"));
  EXPECT_THAT(facts.text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_THAT(facts.text, HasSubstr("Issuer: CN = VRTC"));
  EXPECT_THAT(facts.text, HasSubstr("Subject: CN = VRTC"));
  EXPECT_THAT(facts.text, HasSubstr("ASN1 OID: prime256v1"));
  EXPECT_THAT(facts.text, testing::Not(HasSubstr("X509v3 extensions")));
  // 64 bits with the top bit set: 16 hex digits, the first at least 8.
  ASSERT_EQ(facts.serial_hex.size(), 16u) << facts.serial_hex;
  EXPECT_GE(std::stoi(facts.serial_hex.substr(0, 1), nullptr, 16), 8);
  // Valid from one day before creation for 30 days.
  EXPECT_GE(facts.not_before, before - 86400);
  EXPECT_LE(facts.not_before, after - 86400);
  EXPECT_GE(facts.not_after, before + 30 * 86400);
  EXPECT_LE(facts.not_after, after + 30 * 86400);
  EXPECT_EQ(identity->certificate().CertificateExpirationTime(), facts.not_after);

  // Self-signed: the certificate verifies against itself.
  const std::string cert_file = dir.Path("cert.pem");
  const test::CommandResult verify =
      test::RunCommand("openssl verify -CAfile " + test::ShellQuoted(cert_file) + " " +
                       test::ShellQuoted(cert_file) + " 2>&1");
  EXPECT_EQ(verify.exit_status, 0) << verify.output;
  EXPECT_THAT(verify.output, HasSubstr(": OK"));
}

TEST(SSLIdentityTest, GeneratedRsaCertificateReadByOpenssl) {
  ToolDir dir;
  std::unique_ptr<SSLIdentity> identity =
      SSLIdentity::CreateWithExpiration("rsa peer", KeyParams::RSA(2048, 65537), 3600);
  ASSERT_TRUE(identity);
  const CertFacts facts = ReadWithOpenssl(dir, identity->certificate().ToPEMString());
  EXPECT_THAT(facts.text, HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
  EXPECT_THAT(facts.text, HasSubstr("Public-Key: (2048 bit)"));
  EXPECT_THAT(facts.text, HasSubstr("Exponent: 65537"));
  EXPECT_THAT(facts.text, HasSubstr("Subject: CN = rsa peer"));
  EXPECT_EQ(facts.not_after - facts.not_before, 86400 + 3600);
  std::string alg;
  EXPECT_TRUE(identity->certificate().GetSignatureDigestAlgorithm(&alg));
  EXPECT_EQ(alg, "sha-256");

  // The private key PEM is a key openssl accepts, and its public half is
  // the one the code writes.
  const std::string key_file = dir.Write("key.pem", identity->PrivateKeyToPEMString());
  const test::CommandResult pub =
      test::RunCommand("openssl pkey -in " + test::ShellQuoted(key_file) + " -pubout");
  EXPECT_EQ(pub.exit_status, 0);
  EXPECT_EQ(pub.output, identity->PublicKeyToPEMString());
  EXPECT_EQ(
      test::RunCommand("openssl pkey -in " + test::ShellQuoted(key_file) + " -check -noout 2>&1")
          .exit_status,
      0);
}

TEST(SSLIdentityTest, EmptyCommonNameGetsEightRandomCharacters) {
  ToolDir dir;
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("", KeyParams::ECDSA());
  ASSERT_TRUE(identity);
  const CertFacts facts = ReadWithOpenssl(dir, identity->certificate().ToPEMString());
  std::smatch m;
  // The tool quotes a name holding "+".
  EXPECT_TRUE(std::regex_search(facts.text, m,
                                std::regex(R"(Subject: CN = ("?)[A-Za-z0-9+/]{8}\1\n)")))
      << facts.text;
}

TEST(SSLIdentityTest, LifetimeLimits) {
  // A lifetime may end as early as the validity starts, not before.
  EXPECT_TRUE(OpenSSLIdentity::CreateWithExpiration("a", KeyParams(), -86400));
  EXPECT_EQ(OpenSSLIdentity::CreateWithExpiration("a", KeyParams(), -86401), nullptr);

  // Beyond 2049 the library writes GeneralizedTime; the end of validity is
  // read in the long form then.
  SSLIdentityParams params;
  params.common_name = "future";
  params.key_params = KeyParams::ECDSA();
  params.not_before = 0;            // 1970-01-01
  params.not_after = 2840140800LL;  // 2060-01-01
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::CreateForTest(params);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->certificate().CertificateExpirationTime(), 2840140800LL);
  ToolDir dir;
  const std::string file = dir.Write("cert.pem", identity->certificate().ToPEMString());
  EXPECT_THAT(test::RunCommand("openssl asn1parse -in " + test::ShellQuoted(file)).output,
              HasSubstr("GENERALIZEDTIME   :20600101000000Z"));
}

TEST(SSLIdentityTest, PemAndDerRoundTrips) {
  ToolDir dir;
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("round", KeyParams::ECDSA());
  ASSERT_TRUE(identity);
  const std::string cert_pem = identity->certificate().ToPEMString();
  const std::string key_pem = identity->PrivateKeyToPEMString();
  EXPECT_THAT(cert_pem, testing::StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(cert_pem, testing::EndsWith("-----END CERTIFICATE-----\n"));
  EXPECT_THAT(key_pem, testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));

  std::unique_ptr<SSLIdentity> restored = SSLIdentity::CreateFromPEMStrings(key_pem, cert_pem);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->certificate().ToPEMString(), cert_pem);
  EXPECT_EQ(restored->PrivateKeyToPEMString(), key_pem);
  EXPECT_TRUE(static_cast<const OpenSSLIdentity&>(*restored) ==
              static_cast<const OpenSSLIdentity&>(*identity));

  // DER equals openssl's conversion of the PEM.
  Buffer der;
  identity->certificate().ToDER(&der);
  const std::string pem_file = dir.Write("cert.pem", cert_pem);
  const std::string to_der = "openssl x509 -in " + test::ShellQuoted(pem_file) +
                             " -outform DER -out " + test::ShellQuoted(dir.Path("cert.der"));
  ASSERT_EQ(test::RunCommand(to_der).exit_status, 0);
  EXPECT_EQ(std::string(der.data<char>(), der.size()), dir.Read("cert.der"));

  // And a certificate and key written by openssl are read back.
  const std::string make_cli =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha384 -days 3"
      " -subj /CN=cli -keyout " +
      test::ShellQuoted(dir.Path("cli_key.pem")) + " -out " +
      test::ShellQuoted(dir.Path("cli.pem")) + " 2>/dev/null";
  ASSERT_EQ(test::RunCommand(make_cli).exit_status, 0);
  std::unique_ptr<SSLIdentity> cli =
      SSLIdentity::CreateFromPEMStrings(dir.Read("cli_key.pem"), dir.Read("cli.pem"));
  ASSERT_TRUE(cli);
  std::string alg;
  EXPECT_TRUE(cli->certificate().GetSignatureDigestAlgorithm(&alg));
  EXPECT_EQ(alg, "sha-384");
}

TEST(SSLIdentityTest, BrokenPemIsRefusedWithItsLogLine) {
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("x", KeyParams::ECDSA());
  ASSERT_TRUE(identity);
  const std::string cert_pem = identity->certificate().ToPEMString();
  const std::string key_pem = identity->PrivateKeyToPEMString();
  {
    test::ScopedLogCapture log(LS_INFO);
    std::string broken_key = key_pem;
    broken_key[40] = broken_key[40] == 'A' ? 'B' : 'A';
    broken_key.erase(60, 20);
    EXPECT_EQ(SSLIdentity::CreateFromPEMStrings(broken_key, cert_pem), nullptr);
    EXPECT_THAT(log.text(), HasSubstr("Failed to create key pair from PEM string."));
  }
  {
    test::ScopedLogCapture log(LS_INFO);
    EXPECT_EQ(SSLIdentity::CreateFromPEMStrings(key_pem, "not a certificate"), nullptr);
    EXPECT_THAT(log.text(), HasSubstr("Failed to create OpenSSLCertificate from PEM string."));
  }
  {
    // Reading a certificate alone logs nothing.
    test::ScopedLogCapture log(LS_INFO);
    EXPECT_EQ(SSLCertificate::FromPEMString("-----BEGIN CERTIFICATE-----\nAAAA\n"), nullptr);
    EXPECT_EQ(log.text(), "");
  }
}

TEST(SSLIdentityTest, EncryptedPrivateKeyIsRefusedWithoutPrompting) {
  ToolDir dir;
  const test::CommandResult genpkey = test::RunCommand(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes128 -pass pass:secret"
      " 2>/dev/null < /dev/null");
  ASSERT_EQ(genpkey.exit_status, 0);
  const std::string& key = genpkey.output;
  ASSERT_THAT(key, HasSubstr("ENCRYPTED PRIVATE KEY"));
  test::ScopedLogCapture log(LS_INFO);
  EXPECT_EQ(OpenSSLKeyPair::FromPrivateKeyPEMString(key), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("Failed to create the private key from PEM string."));
}

TEST(SSLIdentityTest, ReferencesOutliveTheOriginal) {
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("ref", KeyParams::ECDSA());
  ASSERT_TRUE(identity);
  const std::string pem = identity->certificate().ToPEMString();
  std::unique_ptr<SSLIdentity> reference = identity->GetReference();
  std::unique_ptr<SSLCertificate> clone = identity->certificate().Clone();
  std::unique_ptr<SSLCertChain> chain = identity->cert_chain().Clone();
  identity.reset();
  EXPECT_EQ(reference->certificate().ToPEMString(), pem);
  EXPECT_EQ(clone->ToPEMString(), pem);
  ASSERT_EQ(chain->GetSize(), 1u);
  EXPECT_EQ(chain->Get(0).ToPEMString(), pem);
  EXPECT_NE(reference->PrivateKeyToPEMString(), "");
}

TEST(SSLIdentityTest, ConfigureIdentityInstallsCertificateAndKey) {
  std::unique_ptr<OpenSSLIdentity> identity =
      OpenSSLIdentity::CreateWithExpiration("ctx", KeyParams::ECDSA(), 3600);
  ASSERT_TRUE(identity);
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
  ASSERT_TRUE(ctx);
  test::ScopedLogCapture log(LS_INFO);
  ASSERT_TRUE(identity->ConfigureIdentity(ctx.get()));
  EXPECT_THAT(log.text(),
              HasSubstr("ConfigureIdentity: cert x509=valid, key pkey=valid, chain_size=1"));
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx.get()), identity->certificate().x509()), 0);

  // A certificate with someone else's key is refused.
  std::unique_ptr<OpenSSLIdentity> other =
      OpenSSLIdentity::CreateWithExpiration("other", KeyParams::ECDSA(), 3600);
  ASSERT_TRUE(other);
  std::unique_ptr<SSLIdentity> mixed = OpenSSLIdentity::FromPEMStrings(
      other->PrivateKeyToPEMString(), identity->certificate().ToPEMString());
  ASSERT_TRUE(mixed);
  bssl::UniquePtr<SSL_CTX> ctx2(SSL_CTX_new(TLS_method()));
  EXPECT_FALSE(static_cast<OpenSSLIdentity*>(mixed.get())->ConfigureIdentity(ctx2.get()));
  EXPECT_THAT(log.text(), HasSubstr("SSL_CTX_use_PrivateKey failed, OpenSSL error: "));
  EXPECT_THAT(log.text(), HasSubstr("Configuring key and certificate: "));
}

TEST(SSLCertificateTest, DigestsAndStatsMatchOpenssl) {
  ToolDir dir;
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::Create("stats", KeyParams::ECDSA());
  ASSERT_TRUE(identity);
  const SSLCertificate& cert = identity->certificate();
  const std::string file = dir.Write("cert.pem", cert.ToPEMString());

  for (const char* alg : {"sha1", "sha256", "sha512"}) {
    const std::string name = std::string("sha-") + (alg + 3);
    std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::Create(name, cert);
    ASSERT_TRUE(fp) << name;
    const std::string cli = test::RunCommand("openssl x509 -in " + test::ShellQuoted(file) +
                                             " -noout -fingerprint -" + alg)
                                .output;
    EXPECT_THAT(cli, HasSubstr("Fingerprint=" + fp->GetRfc4572Fingerprint() + "\n")) << cli;
  }

  uint8_t digest[64];
  size_t length = 0;
  EXPECT_FALSE(cert.ComputeDigest("sha-256", digest, 31, &length));
  EXPECT_FALSE(cert.ComputeDigest("sm3", digest, sizeof(digest), &length));
  EXPECT_TRUE(cert.ComputeDigest("md5", digest, sizeof(digest), &length));
  EXPECT_EQ(length, 16u);

  std::unique_ptr<SSLCertificateStats> stats = cert.GetStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->fingerprint_algorithm, "sha-256");
  EXPECT_THAT(test::RunCommand("openssl x509 -in " + test::ShellQuoted(file) +
                               " -noout -fingerprint -sha256")
                  .output,
              HasSubstr("=" + stats->fingerprint + "\n"));
  test::RunCommand("openssl x509 -in " + test::ShellQuoted(file) + " -outform DER -out " +
                   test::ShellQuoted(dir.Path("cert.der")));
  EXPECT_EQ(
      stats->base64_certificate,
      test::RunCommand("openssl base64 -A -in " + test::ShellQuoted(dir.Path("cert.der"))).output);
  EXPECT_EQ(stats->issuer, nullptr);
}

TEST(SSLCertificateTest, ChainStatsLinkIssuersAndStopAtUnknownAlgorithms) {
  ToolDir dir;
  // An Ed25519 certificate: its signature has no digest name.
  const std::string make_ed =
      "openssl req -x509 -newkey ed25519 -nodes -days 2 -subj /CN=ed -keyout " +
      test::ShellQuoted(dir.Path("ed_key.pem")) + " -out " + test::ShellQuoted(dir.Path("ed.pem")) +
      " 2>/dev/null";
  ASSERT_EQ(test::RunCommand(make_ed).exit_status, 0);
  std::unique_ptr<SSLCertificate> ed = SSLCertificate::FromPEMString(dir.Read("ed.pem"));
  ASSERT_TRUE(ed);
  {
    test::ScopedLogCapture log(LS_INFO);
    std::string alg = "stale";
    EXPECT_FALSE(ed->GetSignatureDigestAlgorithm(&alg));
    EXPECT_EQ(alg, "");
    EXPECT_THAT(log.text(), HasSubstr("Unknown signature algorithm NID: "));
    EXPECT_EQ(ed->GetStats(), nullptr);
  }

  auto a = SSLIdentity::Create("a", KeyParams::ECDSA());
  auto b = SSLIdentity::Create("b", KeyParams::ECDSA());
  auto c = SSLIdentity::Create("c", KeyParams::ECDSA());
  ASSERT_TRUE(a && b && c);

  std::vector<std::unique_ptr<SSLCertificate>> certs;
  certs.push_back(a->certificate().Clone());
  certs.push_back(b->certificate().Clone());
  certs.push_back(c->certificate().Clone());
  SSLCertChain chain(std::move(certs));
  std::unique_ptr<SSLCertificateStats> stats = chain.GetStats();
  ASSERT_TRUE(stats && stats->issuer && stats->issuer->issuer);
  EXPECT_EQ(stats->fingerprint, SSLFingerprint::Create("sha-256", a->certificate())->GetRfc4572Fingerprint());
  EXPECT_EQ(stats->issuer->issuer->fingerprint,
            SSLFingerprint::Create("sha-256", c->certificate())->GetRfc4572Fingerprint());
  EXPECT_EQ(stats->issuer->issuer->issuer, nullptr);

  // a, ed, c: a's issuer link is cut at ed and c's statistics are dropped.
  std::vector<std::unique_ptr<SSLCertificate>> broken;
  broken.push_back(a->certificate().Clone());
  broken.push_back(ed->Clone());
  broken.push_back(c->certificate().Clone());
  std::unique_ptr<SSLCertificateStats> cut = SSLCertChain(std::move(broken)).GetStats();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->issuer, nullptr);

  // A leaf without statistics gives none.
  std::vector<std::unique_ptr<SSLCertificate>> ed_leaf;
  ed_leaf.push_back(ed->Clone());
  ed_leaf.push_back(c->certificate().Clone());
  EXPECT_EQ(SSLCertChain(std::move(ed_leaf)).GetStats(), nullptr);
}

TEST(Asn1TimeTest, ShortAndLongForms) {
  struct Case {
    const char* text;
    bool long_format;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"700101000000Z", false, 0},
      {"491231235959Z", false, 2524607999LL},  // 2049
      {"500101000000Z", false, -1},            // 1950: before the epoch
      {"19700101000001Z", true, 1},
      {"20600101000000Z", true, 2840140800LL},
      {"2060010100000Z", true, -1},   // 14 characters in the long form
      {"20600101000000", true, -1},   // no final Z
      {"600101000000Z", true, -1},    // short text in the long form
      {"20600101000000Z", false, -1}, // long text in the short form
      {"7001010000a0Z", false, -1},
      {"701301000000Z", false, -1},   // month 13
      {"700230000000Z", false, -1},   // 30 February
      {"", false, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Asn1TimeToSeconds(reinterpret_cast<const unsigned char*>(c.text), strlen(c.text),
                                c.long_format),
              c.seconds)
        << c.text;
  }
}

TEST(RTCCertificateTest, PemRoundTripAndExpiry) {
  scoped_refptr<RTCCertificate> certificate =
      RTCCertificate::Create(SSLIdentity::CreateWithExpiration("VRTC", KeyParams(), 7200));
  ASSERT_TRUE(certificate);
  const int64_t not_after = certificate->GetSSLCertificate().CertificateExpirationTime();
  EXPECT_EQ(certificate->Expires(), static_cast<uint64_t>(not_after) * 1000);
  EXPECT_FALSE(certificate->HasExpired(certificate->Expires() - 1));
  EXPECT_TRUE(certificate->HasExpired(certificate->Expires()));

  const RTCCertificatePEM pem = certificate->ToPEM();
  scoped_refptr<RTCCertificate> restored = RTCCertificate::FromPEM(pem);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored == *certificate);
  EXPECT_EQ(restored->ToPEM().private_key(), pem.private_key());
  EXPECT_EQ(RTCCertificate::FromPEM(RTCCertificatePEM("", pem.certificate())), nullptr);
  EXPECT_EQ(RTCCertificate::Create(nullptr), nullptr);

  std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::CreateFromCertificate(*certificate);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->algorithm, "sha-256");
  EXPECT_EQ(fp->digest.size(), 32u);
}

}  // namespace
}  // namespace rtc
