/*
 * Tests the SdpType name conversions in both directions and the string overload of OnFailure on
 * the two session description observers. Names must match exactly, with no case folding, trimming
 * or prefix matching, and numbers outside the four types convert to the empty name.
 */
#include "api/jsep.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

TEST(SdpTypeTest, NamesRoundTrip) {
  const struct {
    SdpType type;
    const char* name;
  } kCases[] = {{SdpType::kOffer, "offer"},
                {SdpType::kPrAnswer, "pranswer"},
                {SdpType::kAnswer, "answer"},
                {SdpType::kRollback, "rollback"}};
  for (const auto& c : kCases) {
    EXPECT_STREQ(SdpTypeToString(c.type), c.name);
    absl::optional<SdpType> parsed = SdpTypeFromString(c.name);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(*parsed, c.type);
  }
}

TEST(SdpTypeTest, UnknownNumbersHaveTheEmptyName) {
  // Neither 4 nor -1 is one of the four listed types, so the test expects "" for each.
  EXPECT_STREQ(SdpTypeToString(static_cast<SdpType>(4)), "");
  EXPECT_STREQ(SdpTypeToString(static_cast<SdpType>(-1)), "");
}

TEST(SdpTypeTest, ParsingIsExactAndCaseSensitive) {
  for (const char* word : {"Offer", "OFFER", "offer ", " answer", "pr-answer",
                           "", "rollbackx", "offe"}) {
    EXPECT_FALSE(SdpTypeFromString(word).has_value()) << '"' << word << '"';
  }
  // Six bytes ending in a NUL must be refused, so the comparison has to use the whole length
  // rather than stop at the NUL.
  EXPECT_FALSE(SdpTypeFromString(std::string("offer\0", 6)).has_value());
}

// The using line brings the base's string OnFailure back into view, since overriding the RTCError
// version would otherwise hide it; failures are recorded and successes dropped.
class RecordingCreateObserver : public CreateSessionDescriptionObserver {
 public:
  using CreateSessionDescriptionObserver::OnFailure;
  void OnSuccess(SessionDescriptionInterface*) override {}
  void OnFailure(RTCError error) override { errors.push_back(std::move(error)); }
  std::vector<RTCError> errors;
};

class RecordingSetObserver : public SetSessionDescriptionObserver {
 public:
  using SetSessionDescriptionObserver::OnFailure;
  void OnSuccess() override {}
  void OnFailure(RTCError error) override { errors.push_back(std::move(error)); }
  std::vector<RTCError> errors;
};

// The string overload, defined in the base, must forward an RTCError of type INTERNAL_ERROR
// carrying the text, which the recording override captures.
TEST(SessionDescriptionObserverTest, TextFailureBecomesAnInternalError) {
  rtc::scoped_refptr<RecordingCreateObserver> create =
      rtc::make_ref_counted<RecordingCreateObserver>();
  create->OnFailure(std::string("no codecs"));
  ASSERT_EQ(create->errors.size(), 1u);
  EXPECT_EQ(create->errors[0].type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_STREQ(create->errors[0].message(), "no codecs");

  rtc::scoped_refptr<RecordingSetObserver> set =
      rtc::make_ref_counted<RecordingSetObserver>();
  set->OnFailure(std::string("wrong state"));
  ASSERT_EQ(set->errors.size(), 1u);
  EXPECT_EQ(set->errors[0].type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_STREQ(set->errors[0].message(), "wrong state");
}

}  // namespace
}  // namespace vrtc
