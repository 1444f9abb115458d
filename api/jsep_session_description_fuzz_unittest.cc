// Random and mutated texts through CreateSessionDescription: it either
// refuses them with a filled error or keeps the text exactly.
#include <memory>
#include <random>
#include <string>

#include "api/jsep.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(TextSessionDescriptionFuzzTest, RandomTextIsRefusedOrKeptVerbatim) {
  const std::string seed =
      "v=0\r\no=- 42 7 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n";
  // A fixed seed makes every run draw the same 5000 mutated texts, so a failure reproduces.
  std::mt19937 random(20261214);
  for (int i = 0; i < 5000; ++i) {
    std::string text = seed;
    // Each text gets 1 to 8 edits: overwrite a byte, erase 1 to 4 bytes (clamped at the end), or
    // insert a random byte. The empty check keeps size() from being a modulo of 0 after erases.
    const int edits = 1 + random() % 8;
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 4);
          break;
        default:
          text.insert(at, 1, static_cast<char>(random() % 256));
      }
    }
    SdpParseError error;
    std::unique_ptr<SessionDescriptionInterface> desc(CreateSessionDescription("offer", text, &error));
    if (desc) {
      std::string out;
      ASSERT_TRUE(desc->ToString(&out));
      ASSERT_EQ(out, text);
      // Results are unchecked; these calls only run OriginField over whatever origin line survived
      // the edits.
      desc->session_id();
      desc->session_version();
    } else {
      ASSERT_FALSE(error.description.empty());
    }
  }
}

}  // namespace
}  // namespace vrtc
