/*
 * Checks that CreateSessionDescription accepts a minimal CRLF text of type answer and reports its
 * type, origin fields and text unchanged. It also checks that each bad type or text is refused
 * with a non-empty description and the expected error line.
 */
#include <memory>
#include <string>

#include "api/jsep.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Origin "- 42 7" gives session id "42" and version "7"; the m= line passes the line check but is
// never parsed.
const char kMinimal[] = "v=0\r\no=- 42 7 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";

TEST(TextSessionDescriptionTest, KeepsTextTypeOriginAndSyncFlag) {
  SdpParseError error;
  std::unique_ptr<SessionDescriptionInterface> desc(CreateSessionDescription("answer", kMinimal, &error));
  ASSERT_TRUE(desc) << error.description;
  std::string text;
  ASSERT_TRUE(desc->ToString(&text));
  EXPECT_EQ(text, kMinimal);
  EXPECT_EQ(desc->sdp_type(), SdpType::kAnswer);
  EXPECT_EQ(desc->type_name(), "answer");
  EXPECT_EQ(desc->session_id(), "42");
  EXPECT_EQ(desc->session_version(), "7");
  EXPECT_FALSE(desc->sync_enabled());
  desc->set_sync_enabled(true);
  EXPECT_TRUE(desc->sync_enabled());
}

TEST(TextSessionDescriptionTest, RefusesWhatIsNotADescription) {
  struct Case {
    const char* type;
    const char* sdp;
    const char* line;
  };
  // The third field is the expected error.line: "" where the type is refused or no non-blank line
  // exists, and "o=" where only the origin line is missing.
  const Case cases[] = {
      {"offer", "", ""},
      {"offer", "hello", "hello"},
      {"offer", "v=1\r\n", "v=1"},
      {"offer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nbroken\r\n", "broken"},
      {"offer", "v=0\r\ns=-\r\nt=0 0\r\n", "o="},
      {"rollback", kMinimal, ""},
      {"bogus", kMinimal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.sdp);
    SdpParseError error;
    EXPECT_EQ(CreateSessionDescription(c.type, c.sdp, &error), nullptr);
    EXPECT_EQ(error.line, c.line);
    EXPECT_FALSE(error.description.empty());
  }
  // A null error pointer still refuses: Fail skips the write and returns false.
  EXPECT_EQ(CreateSessionDescription("offer", "x", nullptr), nullptr) << "no error record is fine";
}

}  // namespace
}  // namespace vrtc
