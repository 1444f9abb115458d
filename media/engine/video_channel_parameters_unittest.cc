/*
 * Checks two things. VideoOptions::SetAll must take only the fields that the change sets, and
 * ToString must print only set fields. CodecSettings equality must notice a difference in the
 * codec, the ULPFEC config or a payload type.
 */
#include "media/engine/video_channel_parameters.h"

#include "gtest/gtest.h"
#include "media/base/video_options.h"

namespace rtcmedia {
namespace {

TEST(VideoOptionsTest, MergeKeepsUnsetFieldsAndPrints) {
  VideoOptions options;
  options.video_noise_reduction = true;
  options.is_screencast = false;
  VideoOptions change;
  change.screencast_min_bitrate_kbps = 300;
  change.is_screencast = true;
  // video_noise_reduction is unset in change, so it stays true. is_screencast is set there, so it
  // turns from false to true.
  options.SetAll(change);
  EXPECT_EQ(true, options.video_noise_reduction);
  EXPECT_EQ(300, options.screencast_min_bitrate_kbps);
  EXPECT_EQ(true, options.is_screencast);
  EXPECT_EQ(
      "VideoOptions {noise reduction: true, screencast min bitrate kbps: 300, is_screencast : "
      "true, }",
      options.ToString());
  // A record with no field set prints empty braces.
  EXPECT_EQ("VideoOptions {}", VideoOptions().ToString());
}

TEST(CodecSettingsTest, EqualOnlyWhenAllSixFieldsAre) {
  CodecSettings a;
  a.codec = VideoCodec(96, "VP8");
  a.rtx_payload_type = 97;
  CodecSettings b = a;
  EXPECT_EQ(a, b);
  b.rqfec_payload_type = 120;
  EXPECT_NE(a, b);
  b = a;
  b.ulpfec.red_payload_type = 116;
  EXPECT_NE(a, b);
  b = a;
  b.codec = VideoCodec(98, "VP8");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rtcmedia
