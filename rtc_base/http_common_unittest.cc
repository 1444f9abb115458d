/*
 * Exercises challenge parsing, attribute lookup and HttpAuthenticate for both Basic and Digest.
 * The Authenticate helper wraps HttpAuthenticate with a test password and presets auth_method, so
 * a test can tell when it was left alone. Answers are checked against independent Python
 * computations: Base64 for Basic and a full recomputation for Digest. CountingGenerator replaces
 * the random generator, either to make the client nonce predictable or to make drawing it fail.
 */
#include "rtc_base/http_common.h"

#include <stdlib.h>

#include <regex>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/helpers.h"
#include "test/run_command.h"

namespace rtc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A password holder for tests; the product's proxy settings supply their own.
class TestCryptStringImpl : public CryptStringImpl {
 public:
  explicit TestCryptStringImpl(const std::string& text) : text_(text) {}
  size_t GetLength() const override { return text_.size(); }
  // When asked, writes a terminator one byte past the password, so callers must give GetLength() +
  // 1 bytes, as PrefixAndPassword in http_common.cc does.
  void CopyTo(char* dest, bool nullterminate) const override {
    memcpy(dest, text_.data(), text_.size());
    if (nullterminate) dest[text_.size()] = '\0';
  }
  std::string UrlEncode() const override { return text_; }
  CryptStringImpl* Copy() const override { return new TestCryptStringImpl(text_); }
  void CopyRawTo(std::vector<unsigned char>* dest) const override {
    dest->assign(text_.begin(), text_.end());
  }

 private:
  std::string text_;
};

CryptString Password(const std::string& text) { return CryptString(TestCryptStringImpl(text)); }

struct Answer {
  HttpAuthResult result;
  std::string response;
  std::string auth_method;
};

// The defaults give the CONNECT method with a host:port URI, the form a proxy tunnel request uses.
Answer Authenticate(const std::string& challenge, const std::string& username,
                    const std::string& password, std::unique_ptr<HttpAuthContext>* context,
                    const std::string& method = "CONNECT",
                    const std::string& uri = "relay.example:443") {
  Answer answer;
  // A sentinel value, because HttpAuthenticate sets auth_method only when the challenge yields at
  // least one attribute.
  answer.auth_method = "unset";
  // HttpAuthenticate does not use the server address, so a default one is enough.
  answer.result = HttpAuthenticate(challenge.data(), challenge.size(), SocketAddress(), method,
                                   uri, username, Password(password), context,
                                   &answer.response, &answer.auth_method);
  return answer;
}

TEST(HttpParseAttributesTest, NamesValuesAndQuoting) {
  HttpAttributeList list;
  // Traced: "Digest" has no "=" and gets an empty value, and the quoted realm turns \" into ". The
  // nonce stops at the comma, while the comma inside the quoted qop stays in the value. "stale"
  // follows only whitespace yet still starts a new attribute, and "flag" ends the text with no
  // value.
  const std::string text =
      "Digest realm=\"a \\\"b\\\" c\", nonce=abc123,qop=\"auth,auth-int\" stale=false, flag";
  HttpParseAttributes(text.data(), text.size(), &list);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], HttpAttribute("Digest", ""));
  EXPECT_EQ(list[1], HttpAttribute("realm", "a \"b\" c"));
  EXPECT_EQ(list[2], HttpAttribute("nonce", "abc123"));
  EXPECT_EQ(list[3], HttpAttribute("qop", "auth,auth-int"));
  EXPECT_EQ(list[4], HttpAttribute("stale", "false"));
  EXPECT_EQ(list[5], HttpAttribute("flag", ""));
}

TEST(HttpParseAttributesTest, EqualsSignsThatDoNotStartAValue) {
  struct Case {
    const char* text;
    HttpAttributeList expected;
  };
  // In "a==b" the first "=" is followed by "=" and stays in the name, and the second starts the
  // value "b". In "a=1 , b" the value stops at the space, so the comma is then read as a name of
  // its own. In "key=" nothing follows the "=", so it stays in the name.
  const Case kCases[] = {
      // A Base64 token keeps its padding.
      {"Negotiate YIIBhgYGKwYBBQUCoIIBejCCAXagMDAu==",
       {{"Negotiate", ""}, {"YIIBhgYGKwYBBQUCoIIBejCCAXagMDAu==", ""}}},
      {"NTLM TlRMTVNTUAACAAAA=", {{"NTLM", ""}, {"TlRMTVNTUAACAAAA=", ""}}},
      // "=" followed by whitespace belongs to the name.
      {"realm= x", {{"realm=", ""}, {"x", ""}}},
      {"a==b", {{"a=", "b"}}},
      // Only a comma right after a value is a separator.
      {"a=1 , b", {{"a", "1"}, {",", ""}, {"b", ""}}},
      {"key=", {{"key=", ""}}},
      // A quoted value runs to the end when unterminated; a final backslash
      // is kept.
      {"a=\"open", {{"a", "open"}}},
      {"a=\"x\\", {{"a", "x\\"}}},
      {"a=\"\"", {{"a", ""}}},
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    HttpAttributeList list;
    HttpParseAttributes(c.text, strlen(c.text), &list);
    EXPECT_EQ(list, c.expected) << c.text;
  }
}

TEST(HttpParseAttributesTest, HasAttributeIsExactAndTakesTheFirst) {
  // Two names differ only in case and a third repeats the first, to show the lookup is exact and
  // stops at the first match.
  HttpAttributeList list = {{"realm", "one"}, {"Realm", "two"}, {"realm", "three"}};
  std::string value;
  EXPECT_TRUE(HttpHasAttribute(list, "realm", &value));
  EXPECT_EQ(value, "one");
  EXPECT_TRUE(HttpHasAttribute(list, "Realm", &value));
  EXPECT_EQ(value, "two");
  EXPECT_FALSE(HttpHasAttribute(list, "REALM", &value));
  // A miss leaves `value` untouched.
  EXPECT_EQ(value, "two");
  EXPECT_TRUE(HttpHasAttribute(list, "realm", nullptr));
}

TEST(HttpAuthenticateTest, BasicAnswersOnceWithBase64Credentials) {
  std::unique_ptr<HttpAuthContext> context;
  // The password holds a colon of its own, which goes into the credentials unchanged after the
  // colon the code adds behind the username.
  Answer answer = Authenticate("Basic realm=\"proxy\"", "alice", "s3cr:et", &context);
  ASSERT_EQ(answer.result, HAR_RESPONSE);
  EXPECT_EQ(answer.auth_method, "Basic");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->auth_method, "Basic");
  // Python Base64-encodes the same user:password text. Its print adds the newline appended here,
  // and substr(6) drops the "Basic " prefix.
  EXPECT_EQ(
      test::RunPythonScript("import base64, sys\n"
                            "print(base64.b64encode(open(sys.argv[1], 'rb').read()).decode())\n",
                            "alice:s3cr:et")
          .output,
      answer.response.substr(6) + "\n");
  EXPECT_EQ(answer.response.substr(0, 6), "Basic ");

  // The proxy challenged again: the credentials were refused.
  Answer again = Authenticate("Basic realm=\"proxy\"", "alice", "s3cr:et", &context);
  // The context left by the first answer turns any later Basic challenge into a refusal, and
  // `response` is not written.
  EXPECT_EQ(again.result, HAR_CREDENTIALS);
  EXPECT_EQ(again.response, "");

  // The scheme word is echoed as the proxy wrote it.
  std::unique_ptr<HttpAuthContext> upper;
  // The scheme is matched ignoring case but copied into the answer as the proxy wrote it.
  EXPECT_EQ(Authenticate("BASIC", "bob", "", &upper).response, "BASIC Ym9iOg==");
}

TEST(HttpAuthenticateTest, MissingUsernameNeedsCredentials) {
  for (const char* challenge : {"Basic realm=x", "Digest realm=x, nonce=y"}) {
    std::unique_ptr<HttpAuthContext> context;
    // Both schemes check for a username before doing any work, so no context is made and, for
    // Digest, no nonce is drawn.
    Answer answer = Authenticate(challenge, "", "password", &context);
    EXPECT_EQ(answer.result, HAR_CREDENTIALS) << challenge;
    EXPECT_FALSE(context);
    EXPECT_EQ(answer.response, "");
  }
}

TEST(HttpAuthenticateTest, UnsupportedOrForeignChallengesAreIgnored) {
  std::unique_ptr<HttpAuthContext> context;
  // An unsupported scheme is still reported through auth_method, though nothing else changes.
  Answer ntlm = Authenticate("NTLM", "alice", "pw", &context);
  EXPECT_EQ(ntlm.result, HAR_IGNORE);
  EXPECT_EQ(ntlm.auth_method, "NTLM");
  EXPECT_FALSE(context);

  // A Digest exchange in progress ignores a Basic challenge.
  context.reset(new HttpAuthContext("Digest"));
  HttpAuthContext* const kept = context.get();
  // The context's method is compared before the scheme, and case-sensitively, so even a usable
  // Basic challenge is ignored while a Digest context exists.
  Answer basic = Authenticate("Basic realm=x", "alice", "pw", &context);
  EXPECT_EQ(basic.result, HAR_IGNORE);
  EXPECT_EQ(context.get(), kept);
  EXPECT_EQ(basic.response, "");

  // An empty challenge keeps the caller's auth method.
  std::unique_ptr<HttpAuthContext> none;
  // An empty challenge parses to no attributes, so auth_method keeps its sentinel and the empty
  // scheme matches neither Basic nor Digest.
  Answer empty = Authenticate("", "alice", "pw", &none);
  EXPECT_EQ(empty.auth_method, "unset");
  EXPECT_EQ(empty.result, HAR_IGNORE);
}

// Checks Digest answers with an independent computation: each input line
// holds the request fields and the answer, tab-separated.
constexpr char kDigestCheckScript[] = R"py(
import hashlib, re, sys

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

for line in open(sys.argv[1]):
    user, realm, password, method, uri, answer = line.rstrip('\n').split('\t')
    fields = dict((m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
                  for m in re.finditer(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))', answer))
    ha1 = md5('%s:%s:%s' % (user, realm, password))
    ha2 = md5('%s:%s' % (method, uri))
    if 'qop' in fields:
        want = md5('%s:%s:%s:%s:%s:%s' % (ha1, fields['nonce'], fields['nc'],
                                           fields['cnonce'], fields['qop'], ha2))
    else:
        want = md5('%s:%s:%s' % (ha1, fields['nonce'], ha2))
    print('OK' if fields['response'] == want else 'MISMATCH %s != %s' % (fields['response'], want))
)py";

TEST(HttpAuthenticateTest, DigestWithQopMatchesAnIndependentComputation) {
  std::unique_ptr<HttpAuthContext> context;
  // The proxy offers both auth and auth-int and sends an opaque value, so the answer must pick
  // "auth" and echo the opaque value back.
  const std::string challenge =
      "Digest realm=\"proxy@example\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  Answer answer = Authenticate(challenge, "Mufasa", "Circle Of Life", &context, "CONNECT",
                               "relay.example:443");
  ASSERT_EQ(answer.result, HAR_RESPONSE);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->auth_method, "Digest");

  std::smatch m;
  // The full pattern pins the field order and quoting. qop and nc are unquoted, nc is fixed at
  // 00000001, and cnonce is 32 lower-case hex digits, the 16 random bytes hex-encoded.
  ASSERT_TRUE(std::regex_match(
      answer.response, m,
      std::regex("Digest username=\"Mufasa\", realm=\"proxy@example\", "
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"relay.example:443\", "
                 "qop=auth, nc=00000001, cnonce=\"([0-9a-f]{32})\", "
                 "response=\"[0-9a-f]{32}\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")))
      << answer.response;

  // Another answer draws another client nonce.
  std::unique_ptr<HttpAuthContext> second_context;
  // A fresh context is needed, since reusing the first would give HAR_CREDENTIALS. Two 16-byte
  // nonces match by chance only 2^-128 of the time.
  Answer second = Authenticate(challenge, "Mufasa", "Circle Of Life", &second_context);
  std::smatch m2;
  ASSERT_TRUE(std::regex_search(second.response, m2, std::regex("cnonce=\"([0-9a-f]{32})\"")));
  EXPECT_NE(m[1].str(), m2[1].str());

  // The fields go in the order the script splits them on tabs: user, realm, password, method, uri
  // and answer.
  const std::string input =
      "Mufasa\tproxy@example\tCircle Of Life\tCONNECT\trelay.example:443\t" + answer.response +
      "\n";
  // The script pulls name=value pairs out of the answer, either quoted with backslash escapes or
  // bare up to a comma or whitespace. It recomputes HA1 and HA2 and uses the qop form only when
  // the answer carries qop.
  EXPECT_EQ(test::RunPythonScript(kDigestCheckScript, input).output, "OK\n");
}

TEST(HttpAuthenticateTest, DigestWithoutQopUsesTheNonceAlone) {
  std::unique_ptr<HttpAuthContext> context;
  // A lower-case scheme with bare values and no qop. The username's quote and backslash test the
  // escaping in the answer.
  Answer answer = Authenticate("digest realm=r, nonce=n0nce", "user\"x\\y", "pw", &context,
                               "GET", "/index.html");
  ASSERT_EQ(answer.result, HAR_RESPONSE);
  EXPECT_THAT(answer.response, testing::StartsWith(
                                   "digest username=\"user\\\"x\\\\y\", realm=\"r\", "
                                   "nonce=\"n0nce\", uri=\"/index.html\", response=\""));
  // Without qop the answer leaves out qop, nc and cnonce, and opaque is absent because the
  // challenge sent none.
  EXPECT_THAT(answer.response, Not(HasSubstr("qop")));
  EXPECT_THAT(answer.response, Not(HasSubstr("nc=")));
  EXPECT_THAT(answer.response, Not(HasSubstr("cnonce")));
  EXPECT_THAT(answer.response, Not(HasSubstr("opaque")));

  const std::string input =
      "user\"x\\y\tr\tpw\tGET\t/index.html\t" + answer.response + "\n";
  EXPECT_EQ(test::RunPythonScript(kDigestCheckScript, input).output, "OK\n");

  // The second challenge on the same exchange means the answer was refused.
  EXPECT_EQ(Authenticate("digest realm=r, nonce=other", "user", "pw", &context).result,
            HAR_CREDENTIALS);
}

// Hands out the bytes 0, 1, 2, ... or fails, so the client nonce can be
// predicted.
class CountingGenerator : public RandomGenerator {
 public:
  // Every Generate call restarts at 0, so the 16-byte client nonce is always 00 01 … 0f.
  explicit CountingGenerator(bool fail) : fail_(fail) {}
  bool Init(const void*, size_t) override { return true; }
  bool Generate(void* buf, size_t len) override {
    if (fail_) return false;
    for (size_t i = 0; i < len; ++i) static_cast<uint8_t*>(buf)[i] = static_cast<uint8_t>(i);
    return true;
  }

 private:
  const bool fail_;
};

TEST(HttpAuthenticateTest, ClientNonceComesFromTheRandomGenerator) {
  const std::string challenge = "Digest realm=r, nonce=n, qop=auth";
  CountingGenerator counting(/*fail=*/false);
  // This plain TEST installs and removes the generator itself. Each reset comes right after the
  // call and before any assertion, so an early return cannot leave a stack generator installed.
  SetRandomGeneratorForTesting(&counting);
  std::unique_ptr<HttpAuthContext> context;
  Answer answer = Authenticate(challenge, "u", "p", &context);
  SetRandomGeneratorForTesting(nullptr);
  ASSERT_EQ(answer.result, HAR_RESPONSE);
  // The bytes 0 through 15, hex-encoded in order.
  EXPECT_THAT(answer.response, HasSubstr("cnonce=\"000102030405060708090a0b0c0d0e0f\""));

  // Without random bytes there is no safe answer.
  CountingGenerator failing(/*fail=*/true);
  SetRandomGeneratorForTesting(&failing);
  std::unique_ptr<HttpAuthContext> none;
  Answer failed = Authenticate(challenge, "u", "p", &none);
  SetRandomGeneratorForTesting(nullptr);
  // A failed draw returns HAR_ERROR before any context or response is written.
  EXPECT_EQ(failed.result, HAR_ERROR);
  EXPECT_FALSE(none);
  EXPECT_EQ(failed.response, "");
}

}  // namespace
}  // namespace rtc
