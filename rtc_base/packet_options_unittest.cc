/*
 * Checks PacketOptions from several angles: its defaults, the media-kind to traffic-type table on
 * voice and video channels, copying and the protocol-overhead lookup. Each test builds options
 * directly and compares fields; no socket is involved.
 */
#include "rtc_base/packet_options.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(PacketOptionsTest, DefaultsLeaveEverythingUnset) {
  PacketOptions options;
  EXPECT_EQ(options.dscp, -1);
  EXPECT_EQ(options.packet_id, -1);
  EXPECT_EQ(options.packet_time_params.rtp_sendtime_extension_id, -1);
  EXPECT_TRUE(options.packet_time_params.srtp_auth_key.empty());
  EXPECT_EQ(options.packet_time_params.srtp_auth_tag_len, -1);
  EXPECT_EQ(options.packet_time_params.srtp_packet_index, -1);
  // These PacketInfo flags and sizes are expected false and zero through PacketInfo's own
  // defaults.
  EXPECT_FALSE(options.info_signaled_after_sent.included_in_feedback);
  EXPECT_FALSE(options.info_signaled_after_sent.included_in_allocation);
  EXPECT_EQ(options.info_signaled_after_sent.packet_size_bytes, 0u);
  EXPECT_EQ(options.info_signaled_after_sent.ip_overhead_bytes, 0u);
  EXPECT_EQ(options.info_signaled_after_sent.turn_overhead_bytes, 0u);
}

TEST(PacketOptionsTest, MediaPacketTypeTable) {
  struct Case {
    int media_type;
    int voice_type;
    int video_type;
  };
  // Each row gives a media kind and the traffic type expected on a voice and on a video channel;
  // only RTX and FEC differ between the two. Kind 5 and the values 7, -1 and 1000 all reach the
  // default branch and give 14.
  const Case cases[] = {
      {0, 0, 0},     // RTP of the audio stream
      {1, 3, 3},     // RTP of the video stream
      {2, 1, 4},     // RTX
      {3, 2, 5},     // FEC
      {4, 11, 11},   // padding
      {5, 14, 14},   // no traffic type
      {6, 13, 13},   // ICMP
      {7, 14, 14},   // beyond the table
      {-1, 14, 14},
      {1000, 14, 14},
  };
  for (const Case& c : cases) {
    // Tags any failure with the media kind, so the failing row can be identified.
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(PacketOptions(c.media_type, /*is_audio=*/true).packet_type, c.voice_type);
    EXPECT_EQ(PacketOptions(c.media_type, /*is_audio=*/false).packet_type, c.video_type);
  }
}

TEST(PacketOptionsTest, RtxIsAudioOrVideoRtxByChannel) {
  EXPECT_EQ(PacketOptions(kMediaPacketRtx, true).packet_type, kPacketTypeAudioRtx);
  EXPECT_EQ(PacketOptions(kMediaPacketRtx, false).packet_type, kPacketTypeVideoRtx);
}

TEST(PacketOptionsTest, MediaConstructorKeepsOtherDefaults) {
  // Checks that the two-argument constructor changes only packet_type.
  PacketOptions options(kMediaPacketFec, false);
  EXPECT_EQ(options.dscp, -1);
  EXPECT_EQ(options.packet_id, -1);
  EXPECT_EQ(options.packet_time_params.rtp_sendtime_extension_id, -1);
}

TEST(PacketOptionsTest, CopyKeepsKeyBytesAndType) {
  PacketOptions options(kMediaPacketRtx, true);
  options.dscp = 46;
  // A value wider than 32 bits checks that packet_id keeps its full int64_t width through the
  // copy.
  options.packet_id = 1234567890123;
  options.packet_time_params.rtp_sendtime_extension_id = 3;
  // The key holds a zero byte and a 0xff byte, so a copy that stopped at a zero or mishandled
  // signed char would fail the comparison below.
  options.packet_time_params.srtp_auth_key = {'\x01', '\x00', '\xff', 'k'};
  options.packet_time_params.srtp_auth_tag_len = 10;
  options.packet_time_params.srtp_packet_index = 77;
  options.info_signaled_after_sent.included_in_feedback = true;
  options.info_signaled_after_sent.included_in_allocation = true;

  PacketOptions copy(options);
  // The key is copied by value: changing the original leaves the copy alone.
  options.packet_time_params.srtp_auth_key[0] = 'x';

  EXPECT_EQ(copy.dscp, 46);
  EXPECT_EQ(copy.packet_id, 1234567890123);
  EXPECT_EQ(copy.packet_time_params.rtp_sendtime_extension_id, 3);
  EXPECT_EQ(copy.packet_time_params.srtp_auth_key,
            (std::vector<char>{'\x01', '\x00', '\xff', 'k'}));
  EXPECT_EQ(copy.packet_time_params.srtp_auth_tag_len, 10);
  EXPECT_EQ(copy.packet_time_params.srtp_packet_index, 77);
  EXPECT_TRUE(copy.info_signaled_after_sent.included_in_feedback);
  EXPECT_TRUE(copy.info_signaled_after_sent.included_in_allocation);
  // The type set by the media constructor survives the copy.
  EXPECT_EQ(copy.packet_type, kPacketTypeAudioRtx);
}

TEST(ProtocolHeaderOverheadTest, TcpHeaderForStreamsUdpHeaderOtherwise) {
  EXPECT_EQ(ProtocolHeaderOverhead("tcp"), 20);
  EXPECT_EQ(ProtocolHeaderOverhead("ssltcp"), 20);
  EXPECT_EQ(ProtocolHeaderOverhead("udp"), 8);
  // An empty name takes the UDP branch as well.
  EXPECT_EQ(ProtocolHeaderOverhead(""), 8);
  EXPECT_EQ(ProtocolHeaderOverhead("tls"), 8);
  // Matching is case-sensitive, so upper-case "TCP" gets 8.
  EXPECT_EQ(ProtocolHeaderOverhead("TCP"), 8);
}

}  // namespace
}  // namespace rtc
