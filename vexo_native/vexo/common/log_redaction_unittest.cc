#include "vexo_native/vexo/common/log_redaction.h"

#include <string>

#include "gtest/gtest.h"

namespace vexo {
namespace common {
namespace {

TEST(LogRedactionTest, SecretsAreMaskedWhereverTheyStand) {
  struct Case {
    std::string text;
    std::string masked;
  } cases[] = {
      // SDP lines, alone and inside a JSON string.
      {"a=ice-pwd:abc123\r\na=ice-ufrag:u\r\n", "a=ice-pwd:***\r\na=ice-ufrag:u\r\n"},
      {R"({"sdp":"a=ice-pwd:abc\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY+/=|2^31\r\n"})",
       R"({"sdp":"a=ice-pwd:***\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^31\r\n"})"},
      // SRTP parameters as the signalling bodies carry them.
      {R"({"srtpParameters":[{"config":"inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz","id":1}]})",
       R"({"srtpParameters":[{"config":"inline:***","id":1}]})"},
      // Credential members: strings with escapes, bare values, any case.
      {R"({"iceParameters":{"password":"p\"w","usernameFragment":"u"},"Token":12,"n":1})",
       R"({"iceParameters":{"password":"***","usernameFragment":"u"},"Token":***,"n":1})"},
      {R"({"icePwd" : "x", "appKey":true})", R"({"icePwd" : "***", "appKey":***})"},
      // JSON carried as text inside a string.
      {R"({"c2pData":"{\"token\":\"t0k\",\"a\":1}"})", R"({"c2pData":"{\"token\":\"***\",\"a\":1}"})"},
      // Structured values of such names are walked into, not dropped.
      {R"({"keys":{"secret":"s"}})", R"({"keys":{"secret":"***"}})"},
      // Nothing secret: unchanged, colons in values included.
      {R"({"url":"https://h:443/p","kind":"audio"})", R"({"url":"https://h:443/p","kind":"audio"})"},
      {"plain text: no secret", "plain text: no secret"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
  }
}

TEST(LogRedactionTest, OnePassOverAdversarialText) {
  // Colons without names and names without ends: linear, nothing lost.
  const std::string colons(1 << 20, ':');
  EXPECT_EQ(MaskSecrets(colons), colons);
  const std::string open_value = "{\"password\":\"" + std::string(1 << 20, 'x');
  EXPECT_EQ(MaskSecrets(open_value), "{\"password\":\"***");
}

}  // namespace
}  // namespace common
}  // namespace vexo
