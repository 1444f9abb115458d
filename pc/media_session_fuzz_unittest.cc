// Bounded random-input run of answering: mutated RFC example offers and a
// three-section offer are read and, when they read, answered; every answer
// keeps the offer's sections and reads back (the target aborts otherwise).
// CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/media_session_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

std::string MutateOffer(std::mt19937* rng, std::string text) {
  static const char* const kPieces[] = {" ", "0", "96", "127", "rtx", "apt=", "H264", "SCTP",
                                        "sendonly", "inactive", "\r\n", "crypto:1 ", "BUNDLE",
                                        "AEAD_SM4_128_GCM", "profile-level-id=", "extmap:15 "};
  std::uniform_int_distribution<size_t> piece(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
  const int steps = std::uniform_int_distribution<int>(1, 4)(*rng);
  for (int i = 0; i < steps; ++i) {
    const size_t pos = text.empty() ? 0 : std::uniform_int_distribution<size_t>(0, text.size() - 1)(*rng);
    if (std::uniform_int_distribution<int>(0, 1)(*rng) == 0)
      text.insert(pos, kPieces[piece(*rng)]);
    else
      text.erase(pos, std::uniform_int_distribution<size_t>(0, 12)(*rng));
  }
  return text;
}

TEST(MediaSessionFuzzTest, MutatedOffersAreAnsweredOrRefusedCleanly) {
  test::ScopedLogCapture quiet(rtc::LS_NONE);
  std::vector<std::string> seeds;
  for (const sdp_test::Fixture& f : sdp_test::RfcFixtures()) seeds.push_back(f.sdp);
  seeds.push_back(sdp_test::ThreeSectionOffer());
  std::mt19937 rng(20261214);
  int answered = 0;
  for (const std::string& seed : seeds) answered += media_session_fuzz::AnswerRemoteOffer(seed);
  EXPECT_GT(answered, 0);  // the unmutated seeds are answerable
  for (int i = 0; i < 4000; ++i)
    media_session_fuzz::AnswerRemoteOffer(MutateOffer(&rng, seeds[i % seeds.size()]));
}

}  // namespace
}  // namespace vrtc
