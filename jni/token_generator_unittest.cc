#include "jni/token_generator.h"

#include <string>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vexo {
namespace android {
namespace {

TEST(JniTokenGeneratorTest, DocumentIsCompactSortedJson) {
  const std::string doc = TokenDocument("a", "b", "c", "d", 1);
  EXPECT_EQ(doc, R"({"appId":"a","appKey":"b","roomId":"c","timestamp":1,"userId":"d"})");
  EXPECT_EQ(doc.size(), 66u);
  EXPECT_EQ(TokenDocument("", "", "r\"q", std::string("u\0v", 3), -7),
            R"({"appId":"","appKey":"","roomId":"r\"q","timestamp":-7,"userId":"u"})");
  // Non-ASCII text stays UTF-8, not \u escapes.
  EXPECT_EQ(TokenDocument("\xC3\xA9", "", "", "", 0),
            "{\"appId\":\"\xC3\xA9\",\"appKey\":\"\",\"roomId\":\"\",\"timestamp\":0,"
            "\"userId\":\"\"}");
}

// The token equals what openssl's HMAC and base64 compute for the same text.
TEST(JniTokenGeneratorTest, MatchesOpensslHmacAndBase64) {
  if (test::RunCommand("command -v openssl base64 >/dev/null").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("openssl or base64 missing");
  }
  struct Case {
    const char* app_id;
    const char* room_id;
    const char* key;
    int64_t timestamp;
  };
  const Case cases[] = {
      {"a", "c", "secret-key", 1},
      {"app-1", "room \"42\"", "k", 1734170000123},
      {"x", "y", "", -1},  // zero-length HMAC key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room_id);
    const std::string doc = TokenDocument(c.app_id, "ak", c.room_id, "u", c.timestamp);
    const std::string token = GenerateToken(c.app_id, "ak", c.room_id, "u", c.key, c.timestamp);
    ASSERT_EQ(token.size(), 60u);
    EXPECT_EQ(token.back(), '_');
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789*-_"),
              std::string::npos);
    // The document and key hold no single quote, so shell quoting is plain.
    const std::string command = "printf '%s' '" + doc + "' | openssl dgst -sha256 -hmac '" +
                                c.key + "' -binary | base64 -w0 | base64 -w0 | tr '+=/' '*_-'";
    test::CommandResult r = test::RunCommand(command);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(token, r.output);
  }
}

}  // namespace
}  // namespace android
}  // namespace vexo
