/*
 * Checks the defaults of RtpPacketInfo and ParsedRtpHeader, and the conversion from a parsed
 * header, including its CSRC clamping and audio-level masking. Also checks that copies of
 * RtpPacketInfos share one list, which outlives the holder it was copied from.
 */
#include "api/rtp_packet_info.h"

#include <vector>

#include "api/rtp_headers.h"
#include "api/rtp_packet_infos.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

TEST(RtpPacketInfoTest, DefaultIsEmptyWithUnknownReceiveTime) {
  RtpPacketInfo info;
  EXPECT_EQ(info.ssrc(), 0u);
  EXPECT_TRUE(info.csrcs().empty());
  EXPECT_FALSE(info.sequence_number());
  EXPECT_FALSE(info.audio_level());
  EXPECT_FALSE(info.absolute_capture_time());
  EXPECT_FALSE(info.absolute_send_time());
  EXPECT_FALSE(info.side_info());
  EXPECT_EQ(info.receive_time_ms(), -1);
}

TEST(RtpPacketInfoTest, FromParsedHeader) {
  ParsedRtpHeader header;
  header.ssrc = 0x11223344;
  header.timestamp = 90000;
  header.sequence_number = 65535;
  header.num_csrcs = 2;
  header.arr_of_csrcs[0] = 7;
  header.arr_of_csrcs[1] = 8;
  // Set so the test shows that entries past num_csrcs are not copied.
  header.arr_of_csrcs[2] = 9;  // beyond the count
  header.extension.has_audio_level = true;
  header.extension.voice_activity = true;
  // The 0x80 bit lies outside the 0..127 level range; the constructor masks it off, leaving 42.
  header.extension.audio_level = 0x80 | 42;
  header.extension.absolute_capture_time = AbsoluteCaptureTime{123, -4};

  RtpPacketInfo info(header, 5555);
  EXPECT_EQ(info.ssrc(), 0x11223344u);
  EXPECT_EQ(info.rtp_timestamp(), 90000u);
  EXPECT_EQ(info.sequence_number(), 65535);
  EXPECT_THAT(info.csrcs(), ElementsAre(7u, 8u));
  EXPECT_EQ(info.audio_level(), 42);  // voice-activity bit dropped
  ASSERT_TRUE(info.absolute_capture_time());
  EXPECT_EQ(info.absolute_capture_time()->absolute_capture_timestamp, 123u);
  EXPECT_EQ(info.absolute_capture_time()->estimated_capture_clock_offset, -4);
  // Always present; 0 without the extension.
  EXPECT_EQ(info.absolute_send_time(), 0u);
  EXPECT_EQ(info.receive_time_ms(), 5555);
  EXPECT_FALSE(info.side_info());

  // Reusing the same header, turning the send time on and the audio level off exercises the other
  // branch of each conditional in the constructor.
  header.extension.has_absolute_send_time = true;
  header.extension.absolute_send_time = 0xABCDEF;
  header.extension.has_audio_level = false;
  // 200 exceeds kRtpCsrcSize, so the min() clamp yields exactly 15 CSRCs, all read from within the
  // array.
  header.num_csrcs = 200;  // corrupt count: at most 15 are taken
  RtpPacketInfo second(header, 1);
  EXPECT_EQ(second.absolute_send_time(), 0xABCDEFu);
  EXPECT_FALSE(second.audio_level());
  EXPECT_EQ(second.csrcs().size(), kRtpCsrcSize);
}

TEST(ParsedRtpHeaderTest, DefaultsAreZeroAndAbsent) {
  ParsedRtpHeader header;
  EXPECT_FALSE(header.marker_bit);
  EXPECT_EQ(header.num_csrcs, 0);
  EXPECT_EQ(header.arr_of_csrcs[14], 0u);
  EXPECT_FALSE(header.extension.has_transport_sequence_number);
  EXPECT_FALSE(header.extension.feedback_request);
  EXPECT_FALSE(header.extension.absolute_capture_time);
  EXPECT_EQ(header.extension.frame_marking.temporal_id, 255);
  EXPECT_EQ(header.extension.playout_delay.min_ms, -1);
  EXPECT_EQ(header.extension.playout_delay.max_ms, -1);
  EXPECT_TRUE(header.extension.mid.empty());
  EXPECT_FALSE(header.extension.color_space);
}

TEST(RtpPacketInfosTest, CopiesShareOneImmutableList) {
  RtpPacketInfos empty;
  EXPECT_TRUE(empty.empty());
  // A default holder has no list; begin and end both come from one static empty vector, so they
  // compare equal.
  EXPECT_EQ(empty.begin(), empty.end());

  RtpPacketInfo a;
  a.set_ssrc(1);
  RtpPacketInfo b;
  b.set_ssrc(2);
  RtpPacketInfos infos({a, b});
  // Copy construction copies only the shared pointer, so SharesDataWith is true.
  RtpPacketInfos copy = infos;
  EXPECT_TRUE(copy.SharesDataWith(infos));
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1].ssrc(), 2u);
  std::vector<uint32_t> ssrcs;
  for (const RtpPacketInfo& info : copy) ssrcs.push_back(info.ssrc());
  EXPECT_THAT(ssrcs, ElementsAre(1u, 2u));

  // Resetting one holder drops its reference; the record list stays alive through copy.
  infos = RtpPacketInfos();
  EXPECT_TRUE(infos.empty());
  EXPECT_EQ(copy.front().ssrc(), 1u);  // the other holder keeps the list alive
}

}  // namespace
}  // namespace vrtc
