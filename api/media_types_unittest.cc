/*
 * Checks the three names, and that an out-of-range value dies with a fatal report naming
 * media_types.cc.
 */
#include "api/media_types.h"

#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace rtcmedia {
namespace {

TEST(MediaTypesTest, Names) {
  EXPECT_EQ(MediaTypeToString(MEDIA_TYPE_AUDIO), "audio");
  EXPECT_EQ(MediaTypeToString(MEDIA_TYPE_VIDEO), "video");
  EXPECT_EQ(MediaTypeToString(MEDIA_TYPE_DATA), "data");
}

TEST(MediaTypesDeathTest, UnknownTypeIsFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  // 3 matches no enumerator, so it falls through the switch.
  EXPECT_DEATH(MediaTypeToString(static_cast<MediaType>(3)),
               "# Fatal error in: .*api/media_types.cc");
}

}  // namespace
}  // namespace rtcmedia
