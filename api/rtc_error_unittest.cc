/*
 * Checks RTCError's type names, its default and setters, that moves empty the source's message
 * while copies keep it, and RTCErrorOr's access to its value or error, including the fatal checks.
 */
#include "api/rtc_error.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(RTCErrorTest, TypeNamesCoverEveryCode) {
  const char* const kExpected[] = {
      "NONE",          "UNSUPPORTED_OPERATION", "UNSUPPORTED_PARAMETER",
      "INVALID_PARAMETER", "INVALID_RANGE",     "SYNTAX_ERROR",
      "INVALID_STATE", "INVALID_MODIFICATION",  "NETWORK_ERROR",
      "RESOURCE_EXHAUSTED", "INTERNAL_ERROR"};
  for (int code = 0; code <= 10; ++code) {
    // kExpected follows the enumeration's numbering, so code n must name entry n.
    EXPECT_STREQ(ToString(static_cast<RTCErrorType>(code)), kExpected[code])
        << code;
  }
}

TEST(RTCErrorTest, CodesOutsideTheTableHaveNoName) {
  // 11 is one past INTERNAL_ERROR and -1 is below NONE; both take the range guard and read as
  // empty.
  EXPECT_STREQ(ToString(static_cast<RTCErrorType>(11)), "");
  EXPECT_STREQ(ToString(static_cast<RTCErrorType>(-1)), "");
}

TEST(RTCErrorTest, DefaultIsSuccessWithEmptyMessage) {
  RTCError error;
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(error.type(), RTCErrorType::NONE);
  EXPECT_STREQ(error.message(), "");
  EXPECT_TRUE(RTCError::OK().ok());
}

TEST(RTCErrorTest, CarriesTypeAndMessage) {
  RTCError error(RTCErrorType::SYNTAX_ERROR, "bad line 3");
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.type(), RTCErrorType::SYNTAX_ERROR);
  EXPECT_STREQ(error.message(), "bad line 3");
  error.set_message("bad line 4");
  error.set_type(RTCErrorType::INVALID_RANGE);
  EXPECT_STREQ(error.message(), "bad line 4");
  EXPECT_EQ(error.type(), RTCErrorType::INVALID_RANGE);
}

TEST(RTCErrorTest, MovingLeavesTheSourceMessageEmpty) {
  // Long enough that the text lives on the heap, not in the small buffer.
  const std::string text(64, 'x');
  RTCError source(RTCErrorType::NETWORK_ERROR, text);
  RTCError moved(std::move(source));
  EXPECT_EQ(moved.type(), RTCErrorType::NETWORK_ERROR);
  EXPECT_EQ(moved.message(), text);
  // The move constructor clears the source, so it is empty whatever std::string leaves behind
  // after a move.
  EXPECT_STREQ(source.message(), "");  // NOLINT(bugprone-use-after-move)

  RTCError short_source(RTCErrorType::INVALID_STATE, "short");
  RTCError assigned;
  assigned = std::move(short_source);
  EXPECT_EQ(assigned.type(), RTCErrorType::INVALID_STATE);
  EXPECT_STREQ(assigned.message(), "short");
  // The same for move assignment with a short text, which a moved-from string may keep in its
  // small buffer.
  EXPECT_STREQ(short_source.message(), "");  // NOLINT(bugprone-use-after-move)

  RTCError copy = assigned;
  EXPECT_STREQ(copy.message(), "short");
  // Copying keeps the source's message.
  EXPECT_STREQ(assigned.message(), "short");
}

TEST(RTCErrorOrTest, HoldsAValueOrAnError) {
  RTCErrorOr<std::string> value(std::string("payload"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "payload");
  // value() only reads, so MoveValue still finds the payload.
  EXPECT_EQ(value.MoveValue(), "payload");

  RTCErrorOr<std::string> failed(RTCError(RTCErrorType::INVALID_PARAMETER, "no"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().type(), RTCErrorType::INVALID_PARAMETER);
  RTCError taken = failed.MoveError();
  EXPECT_STREQ(taken.message(), "no");
}

TEST(RTCErrorOrDeathTest, ReadingTheValueOfAnErrorIsFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  RTCErrorOr<int> failed{RTCError(RTCErrorType::INTERNAL_ERROR)};
  EXPECT_DEATH(failed.value(), "holds an error");
  // Building from a success trips the constructor's check.
  EXPECT_DEATH(RTCErrorOr<int>{RTCError::OK()}, "built from a success");
}

}  // namespace
}  // namespace vrtc
