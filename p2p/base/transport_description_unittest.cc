/*
 * Checks the role name table, TransportParametersEqual, fingerprint ownership across copies, and
 * how TransportDescriptionFactory chooses ICE credentials, ICE options and setup roles, refuses on
 * security grounds and handles transport parameters. The factory tests share one credentials
 * iterator built from an empty list and a factory that starts at SEC_DISABLED with no certificate;
 * each case sets what it needs. The last test compares the attached fingerprint with the one the
 * openssl command line computes, and it is skipped when that tool is absent.
 */
#include <memory>
#include <string>

#include "absl/strings/ascii.h"
#include "gtest/gtest.h"
#include "p2p/base/ice_credentials_iterator.h"
#include "p2p/base/transport_description.h"
#include "p2p/base/transport_description_factory.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// A new certificate from a freshly created identity with default key parameters.
rtc::scoped_refptr<rtc::RTCCertificate> MakeCertificate() {
  return rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("VRTC", rtc::KeyParams()));
}

// True when every character is an ASCII letter, digit, '+' or '/'; padding '=' is rejected and an
// empty string passes.
bool IsBase64Text(const std::string& s) {
  for (char c : s) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

TEST(TransportDescriptionTest, SetupRoleNames) {
  struct Case {
    const char* text;
    bool ok;
    SetupRole role;
  };
  // Failing rows expect CONNECTIONROLE_HOLDCONN because role starts with that value and a failed
  // lookup must leave it alone.
  const Case kCases[] = {
      {"active", true, CONNECTIONROLE_ACTIVE},     {"passive", true, CONNECTIONROLE_PASSIVE},
      {"ACTPASS", true, CONNECTIONROLE_ACTPASS},   {"Passive", true, CONNECTIONROLE_PASSIVE},
      {"holdconn", true, CONNECTIONROLE_HOLDCONN}, {"act", false, CONNECTIONROLE_HOLDCONN},
      {"actpass ", false, CONNECTIONROLE_HOLDCONN}, {"", false, CONNECTIONROLE_HOLDCONN},
  };
  for (const Case& c : kCases) {
    SetupRole role = CONNECTIONROLE_HOLDCONN;  // untouched on failure
    EXPECT_EQ(c.ok, SetupRoleFromString(c.text, &role)) << c.text;
    EXPECT_EQ(c.role, role) << c.text;
    if (c.ok) {
      std::string name;
      ASSERT_TRUE(SetupRoleToString(role, &name));
      // Round trip: mixed-case input such as "Passive" must come back as the table's lowercase
      // spelling.
      EXPECT_EQ(absl::AsciiStrToLower(c.text), name);
    }
  }
  std::string name = "kept";
  EXPECT_FALSE(SetupRoleToString(CONNECTIONROLE_NONE, &name));
  // 5 lies past the last enumerator; neither failing call may overwrite name.
  EXPECT_FALSE(SetupRoleToString(static_cast<SetupRole>(5), &name));
  EXPECT_EQ("kept", name);
}

TEST(TransportDescriptionTest, TransportParametersEquality) {
  TransportParameters p{"proto", "params"};
  TransportParameters q{"proto", "other"};
  EXPECT_TRUE(TransportParametersEqual(absl::nullopt, absl::nullopt));
  EXPECT_FALSE(TransportParametersEqual(p, absl::nullopt));
  EXPECT_FALSE(TransportParametersEqual(absl::nullopt, p));
  EXPECT_FALSE(TransportParametersEqual(p, q));
  EXPECT_TRUE(TransportParametersEqual(p, TransportParameters{"proto", "params"}));
}

TEST(TransportDescriptionTest, CopiesOwnTheirFingerprint) {
  uint8_t digest[4] = {1, 2, 3, 4};
  rtc::SSLFingerprint fp("sha-256", digest, sizeof(digest));
  TransportDescription a({"trickle"}, "ufrg", "pwd", ICEMODE_LITE, CONNECTIONROLE_ACTIVE, &fp,
                         {CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "inline:x", "")});
  TransportDescription b(a);
  ASSERT_TRUE(b.fingerprint);
  // Distinct pointers with equal contents show that the copy constructor cloned the fingerprint
  // rather than sharing it.
  EXPECT_NE(a.fingerprint.get(), b.fingerprint.get());
  EXPECT_EQ(*a.fingerprint, *b.fingerprint);
  EXPECT_EQ(ICEMODE_LITE, b.ice_mode);
  EXPECT_EQ(a.crypto_attributes, b.crypto_attributes);
  TransportDescription c;
  c = a;
  // Dropping a's fingerprint after the assignment must leave c's intact, which holds only if
  // operator= cloned it.
  a.fingerprint.reset();
  ASSERT_TRUE(c.fingerprint);
  EXPECT_TRUE(c.secure());
  EXPECT_FALSE(TransportDescription().secure());
}

class TransportDescriptionFactoryTest : public ::testing::Test {
 protected:
  // Starts with an empty pool of credentials.
  IceCredentialsIterator credentials_{{}};
  TransportDescriptionFactory factory_;
};

TEST_F(TransportDescriptionFactoryTest, IceCredentialsFreshKeptAndRestarted) {
  TransportCreationOptions options;
  auto first = factory_.CreateOffer(options, nullptr, &credentials_);
  ASSERT_TRUE(first);
  // Generated credentials must be 4 and 24 characters long and use only the base64 alphabet.
  EXPECT_EQ(4u, first->username_fragment.size());
  EXPECT_EQ(24u, first->password.size());
  EXPECT_TRUE(IsBase64Text(first->username_fragment + first->password));

  // Passing the previous description without restart_ice keeps its credentials, for offers and
  // answers alike.
  auto again = factory_.CreateOffer(options, first.get(), &credentials_);
  EXPECT_EQ(first->username_fragment, again->username_fragment);
  EXPECT_EQ(first->password, again->password);
  auto answer = factory_.CreateAnswer(first.get(), options, false, first.get(), &credentials_);
  EXPECT_EQ(first->password, answer->password);

  options.restart_ice = true;
  auto restarted = factory_.CreateOffer(options, first.get(), &credentials_);
  // With restart_ice the current description is ignored and new credentials are drawn.
  EXPECT_NE(first->password, restarted->password);
  auto restarted_answer =
      factory_.CreateAnswer(first.get(), options, false, first.get(), &credentials_);
  EXPECT_NE(first->password, restarted_answer->password);

  // Pooled credentials are used first, without their renomination flag.
  IceCredentialsIterator pooled({IceParameters("abcd", "012345678901234567890123", true)});
  auto from_pool = factory_.CreateOffer(TransportCreationOptions(), nullptr, &pooled);
  EXPECT_EQ("abcd", from_pool->username_fragment);
  // The pooled entry's renomination flag is true, yet only trickle is advertised, because
  // ice_options follow request_renomination alone.
  EXPECT_EQ(std::vector<std::string>{"trickle"}, from_pool->ice_options);
}

TEST_F(TransportDescriptionFactoryTest, IceOptionsTrickleFirst) {
  TransportDescription offer_with_options;
  // The offer's own options, renomination included, must not leak into the answer.
  offer_with_options.ice_options = {"renomination", "other"};
  for (bool renomination : {false, true}) {
    TransportCreationOptions options;
    options.request_renomination = renomination;
    std::vector<std::string> expected = {"trickle"};
    if (renomination) expected.push_back("renomination");
    EXPECT_EQ(expected, factory_.CreateOffer(options, nullptr, &credentials_)->ice_options);
    EXPECT_EQ(expected,
              factory_.CreateAnswer(&offer_with_options, options, false, nullptr, &credentials_)
                  ->ice_options);
  }
}

TEST_F(TransportDescriptionFactoryTest, AnswerRefusesMissingOffer) {
  test::ScopedLogCapture log;
  // With default options and a null offer, the factory logs and returns null before touching the
  // credentials.
  EXPECT_FALSE(factory_.CreateAnswer(nullptr, {}, false, nullptr, &credentials_));
  EXPECT_TRUE(log.Contains("Failed to create TransportDescription answer because offer is NULL"));
}

TEST_F(TransportDescriptionFactoryTest, SecureWithoutCertificateGivesNothing) {
  test::ScopedLogCapture log;
  factory_.set_secure(SEC_ENABLED);
  // SEC_ENABLED without a certificate: the offer fails in AttachFingerprint, and so does an answer
  // to an offer that carries a fingerprint.
  EXPECT_FALSE(factory_.CreateOffer({}, nullptr, &credentials_));
  TransportDescription offer;
  uint8_t digest[1] = {7};
  offer.fingerprint = std::make_unique<rtc::SSLFingerprint>("sha-256", digest, 1);
  EXPECT_FALSE(factory_.CreateAnswer(&offer, {}, false, nullptr, &credentials_));
  EXPECT_TRUE(log.Contains("Cannot create identity digest with no certificate"));
}

// The DTLS setup roles of offer and answer (RFC 5763 section 5: the offerer
// uses actpass, the answerer active or passive; a non-DTLS side says none).
TEST_F(TransportDescriptionFactoryTest, SetupRolesTable) {
  // The answering factory and the offerer share one certificate; the offerer's actpass offer
  // serves as the secure offer in the table.
  factory_.set_certificate(MakeCertificate());
  TransportDescriptionFactory offerer;
  offerer.set_certificate(factory_.certificate());
  offerer.set_secure(SEC_ENABLED);
  auto secure_offer = offerer.CreateOffer({}, nullptr, &credentials_);
  ASSERT_TRUE(secure_offer);
  EXPECT_EQ(CONNECTIONROLE_ACTPASS, secure_offer->connection_role);
  TransportDescription plain_offer("ufrg", "pwd");

  struct Case {
    SecurityPolicy answerer;
    bool offer_secure;
    bool prefer_passive;
    bool require_attributes;
    bool answered;
    bool fingerprint;
    SetupRole role;
  };
  // Row five traces the only refusal: SEC_REQUIRED, a plain offer and require_attributes true. Row
  // six differs only in require_attributes and is answered without a fingerprint. Row four shows
  // SEC_DISABLED answering a secure offer with no fingerprint and role NONE.
  const Case kCases[] = {
      {SEC_ENABLED, true, false, false, true, true, CONNECTIONROLE_ACTIVE},
      {SEC_ENABLED, true, true, false, true, true, CONNECTIONROLE_PASSIVE},
      {SEC_REQUIRED, true, false, true, true, true, CONNECTIONROLE_ACTIVE},
      {SEC_DISABLED, true, false, false, true, false, CONNECTIONROLE_NONE},
      {SEC_REQUIRED, false, false, true, false, false, CONNECTIONROLE_NONE},
      {SEC_REQUIRED, false, false, false, true, false, CONNECTIONROLE_NONE},
      {SEC_ENABLED, false, false, true, true, false, CONNECTIONROLE_NONE},
      {SEC_DISABLED, false, false, true, true, false, CONNECTIONROLE_NONE},
  };
  int i = 0;
  for (const Case& c : kCases) {
    // Labels failures with the row index, since rows carry no names.
    SCOPED_TRACE(i++);
    // A new capture for each row, so the refusal message can only come from this row's call.
    test::ScopedLogCapture log;
    factory_.set_secure(c.answerer);
    TransportCreationOptions options;
    options.prefer_passive_role = c.prefer_passive;
    auto answer = factory_.CreateAnswer(c.offer_secure ? secure_offer.get() : &plain_offer,
                                        options, c.require_attributes, nullptr, &credentials_);
    ASSERT_EQ(c.answered, answer != nullptr);
    if (!answer) {
      EXPECT_TRUE(log.Contains("because of incompatible security settings"));
      continue;
    }
    EXPECT_EQ(c.fingerprint, answer->secure());
    EXPECT_EQ(c.role, answer->connection_role);
  }
}

TEST_F(TransportDescriptionFactoryTest, AnswerTransportParameters) {
  const TransportParameters p{"proto", "a"};
  const TransportParameters q{"proto", "b"};
  struct Case {
    absl::optional<TransportParameters> offered;
    absl::optional<TransportParameters> local;
    bool expect_present;
  };
  // Only the last row, where both sides hold the same value, gets parameters in the answer; p and
  // q differ in parameters alone.
  const Case kCases[] = {
      {absl::nullopt, absl::nullopt, false},
      {p, absl::nullopt, false},
      {absl::nullopt, p, false},
      {p, q, false},
      {p, p, true},
  };
  for (const Case& c : kCases) {
    TransportDescription offer;
    offer.transport_parameters = c.offered;
    TransportCreationOptions options;
    options.transport_parameters = c.local;
    auto answer = factory_.CreateAnswer(&offer, options, false, nullptr, &credentials_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.expect_present, answer->transport_parameters.has_value());
    if (c.expect_present) {
      EXPECT_EQ("a", answer->transport_parameters->parameters);
    }
  }
  TransportCreationOptions options;
  options.transport_parameters = p;
  // An offer copies the local parameters without any comparison.
  EXPECT_EQ("a", factory_.CreateOffer(options, nullptr, &credentials_)
                     ->transport_parameters->parameters);
}

// The fingerprint attached to an offer is the one openssl computes for the
// same certificate.
TEST_F(TransportDescriptionFactoryTest, FingerprintMatchesOpenssl) {
  // An empty path means the tool was not found, and the test is skipped.
  const std::string openssl = test::FindTool("openssl");
  if (openssl.empty()) NORVANE_SKIP_WITHOUT_TOOL("openssl not installed");
  factory_.set_certificate(MakeCertificate());
  factory_.set_secure(SEC_REQUIRED);
  auto offer = factory_.CreateOffer({}, nullptr, &credentials_);
  ASSERT_TRUE(offer && offer->fingerprint);
  // The fingerprint is expected to use SHA-256, so the tool is asked for -sha256 to match.
  EXPECT_EQ("sha-256", offer->fingerprint->algorithm);

  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string pem = dir.WriteFile(
      "cert.pem", factory_.certificate()->GetSSLCertificate().ToPEMString());
  test::CommandResult r = test::RunCommand(openssl + " x509 -noout -fingerprint -sha256 -in " +
                                           test::ShellQuoted(pem));
  ASSERT_EQ(0, r.exit_status) << r.output;
  // Only the text after the first '=' is compared, trimmed of whitespace and uppercased, against
  // the fingerprint's RFC 4572 form.
  const size_t eq = r.output.find('=');
  ASSERT_NE(std::string::npos, eq) << r.output;
  std::string expected = std::string(absl::StripAsciiWhitespace(r.output.substr(eq + 1)));
  EXPECT_EQ(absl::AsciiStrToUpper(expected), offer->fingerprint->GetRfc4572Fingerprint());
}

}  // namespace
}  // namespace rtcmedia
