/*
 * Checks that ScopedAndroidLogCapture records each log call's priority, tag and formatted text in
 * call order, that long text arrives whole, and that without a capture a log line goes to standard
 * error as priority letter, tag and text.
 */
#include "platform/android/log.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(AndroidLogTest, CaptureReceivesPriorityTagAndFormattedText) {
  ScopedAndroidLogCapture capture;
  __android_log_print(ANDROID_LOG_WARN, "tag", "%s=%d", "x", 42);
  __android_log_write(ANDROID_LOG_ERROR, "other", "plain");
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(entries[0].tag, "tag");
  EXPECT_EQ(entries[0].text, "x=42");
  EXPECT_EQ(entries[1].text, "plain");
}

TEST(AndroidLogTest, LongTextIsNotCut) {
  ScopedAndroidLogCapture capture;
  std::string text(5000, 'a');
  // The return value is the number of characters written, so it checks both the count and that
  // nothing was cut at 5000.
  EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "t", "%s", text.c_str()), 5000);
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].text, text);
}

TEST(AndroidLogTest, DefaultWritesToStandardError) {
  testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_INFO, "tag", "hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "I/tag: hello\n");
  // A null text makes __android_log_write return a negative value.
  EXPECT_LT(__android_log_write(ANDROID_LOG_INFO, "tag", nullptr), 0);
}

}  // namespace
}  // namespace platform
