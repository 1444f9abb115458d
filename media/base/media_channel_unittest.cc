// The media channel base: sending and socket options through the borrowed
// network interface, DSCP marking, the parameter records' texts, and the
// fixed answers of the data media channel base.
#include "media/base/media_channel.h"

#include <string>

#include "gtest/gtest.h"
#include "media/base/test/recording_network_interface.h"

namespace rtcmedia {
namespace {

using test::RecordingNetworkInterface;
using SocketType = MediaChannel::NetworkInterface::SocketType;

// The smallest concrete channel, exposing the base's protected senders.
class BareChannel : public DataMediaChannel {
 public:
  explicit BareChannel(const MediaConfig& config) : DataMediaChannel(config) {}
  using MediaChannel::SendPacket;
  using MediaChannel::SendRtcp;
  using MediaChannel::SetOption;
  using MediaChannel::SetPreferredDscp;

  // Every override below does nothing and answers success, so the tests observe only what the
  // MediaChannel and DataMediaChannel bases do.
  void OnPacketReceived(rtc::CopyOnWriteBuffer, int64_t) override {}
  void OnReadyToSend(bool) override {}
  bool AddSendStream(const StreamParams&) override { return true; }
  bool RemoveSendStream(uint32_t) override { return true; }
  bool AddRecvStream(const StreamParams&) override { return true; }
  bool RemoveRecvStream(uint32_t) override { return true; }
  void ResetUnsignaledRecvStream() override {}
  bool SetSendParameters(const DataSendParameters&) override { return true; }
  bool SetRecvParameters(const DataRecvParameters&) override { return true; }
  bool SetSend(bool) override { return true; }
  bool SetReceive(bool) override { return true; }
  bool SendData(const SendDataParams&, const rtc::CopyOnWriteBuffer&, SendDataResult*) override {
    return true;
  }
};

// Builds configurations that differ only in whether the preferred DSCP is applied to the sockets.
MediaConfig DscpConfig(bool enabled) {
  MediaConfig config;
  config.enable_dscp = enabled;
  return config;
}

// The refused send still reaches the recording interface and is counted, giving two RTP packets
// and one RTCP packet; the send after detaching reaches nothing and is not counted.
TEST(MediaChannelTest, SendingNeedsAnInterface) {
  BareChannel channel(DscpConfig(true));
  rtc::CopyOnWriteBuffer packet(std::string("abc"));
  EXPECT_FALSE(channel.SendPacket(&packet, rtc::PacketOptions()));
  EXPECT_FALSE(channel.SendRtcp(&packet, rtc::PacketOptions()));
  EXPECT_EQ(-1, channel.SetOption(MediaChannel::NetworkInterface::ST_RTP,
                                  rtc::Socket::OPT_DSCP, 10));

  RecordingNetworkInterface network;
  channel.SetInterface(&network, vrtc::MediaTransportConfig());
  EXPECT_TRUE(channel.SendPacket(&packet, rtc::PacketOptions()));
  EXPECT_TRUE(channel.SendRtcp(&packet, rtc::PacketOptions()));
  // The interface now refuses sends, and the channel passes that false back to its caller.
  network.set_send_result(false);
  EXPECT_FALSE(channel.SendPacket(&packet, rtc::PacketOptions()));

  channel.SetInterface(nullptr, vrtc::MediaTransportConfig());
  EXPECT_FALSE(channel.SendPacket(&packet, rtc::PacketOptions()));
  EXPECT_EQ(2u, network.rtp_packets().size());
  EXPECT_EQ(1u, network.rtcp_packets().size());
}

TEST(MediaChannelTest, DscpGoesToRtpThenRtcp) {
  BareChannel channel(DscpConfig(true));
  RecordingNetworkInterface network;
  channel.SetInterface(&network, vrtc::MediaTransportConfig());
  // Attaching already marks both sockets, so the calls are cleared before the change under test is
  // observed.
  ASSERT_EQ(2u, network.option_calls().size());  // default marking on attach
  network.ClearOptionCalls();

  // With DSCP enabled, the value goes to the RTP socket first and then to the RTCP socket, and
  // success answers 0.
  EXPECT_EQ(0, channel.SetPreferredDscp(46));
  ASSERT_EQ(2u, network.option_calls().size());
  EXPECT_EQ(MediaChannel::NetworkInterface::ST_RTP, network.option_calls()[0].type);
  EXPECT_EQ(rtc::Socket::OPT_DSCP, network.option_calls()[0].option);
  EXPECT_EQ(46, network.option_calls()[0].value);
  EXPECT_EQ(MediaChannel::NetworkInterface::ST_RTCP, network.option_calls()[1].type);
  EXPECT_EQ(46, network.option_calls()[1].value);

  // The same value again touches no socket.
  network.ClearOptionCalls();
  EXPECT_EQ(0, channel.SetPreferredDscp(46));
  EXPECT_TRUE(network.option_calls().empty());

  // A refusal on RTP skips RTCP and is the result.
  network.set_option_results(-1, 0);
  // The RTP socket refuses with -1, so the RTCP socket is never tried and -1 becomes the result.
  EXPECT_EQ(-1, channel.SetPreferredDscp(10));
  ASSERT_EQ(1u, network.option_calls().size());
  // The value is kept as preferred even though the socket refused it.
  EXPECT_EQ(10, channel.preferred_dscp());
}

// With DSCP disabled the preferred value is still stored, but both sockets receive 0, the default
// marking.
TEST(MediaChannelTest, DisabledDscpMarksDefaultOnBothSockets) {
  BareChannel channel(DscpConfig(false));
  RecordingNetworkInterface network;
  channel.SetInterface(&network, vrtc::MediaTransportConfig());
  network.ClearOptionCalls();
  EXPECT_EQ(0, channel.SetPreferredDscp(46));
  EXPECT_EQ(46, channel.preferred_dscp());
  ASSERT_EQ(2u, network.option_calls().size());
  EXPECT_EQ(0, network.option_calls()[0].value);
  EXPECT_EQ(0, network.option_calls()[1].value);
}

// Without an interface the call answers -1 but still stores 34, and attaching marks both sockets
// with 34 instead of the default.
TEST(MediaChannelTest, DscpWithoutInterfaceIsStoredAndAppliedOnAttach) {
  BareChannel channel(DscpConfig(true));
  EXPECT_EQ(-1, channel.SetPreferredDscp(34));
  RecordingNetworkInterface network;
  channel.SetInterface(&network, vrtc::MediaTransportConfig());
  ASSERT_EQ(2u, network.option_calls().size());
  EXPECT_EQ(34, network.option_calls()[0].value);
  EXPECT_EQ(34, network.option_calls()[1].value);
}

// Fields are listed in a fixed order; conference_mode appears only in the video text, and an unset
// maximum bandwidth prints as -1.
TEST(MediaChannelTest, ParameterTexts) {
  DataSendParameters data;
  EXPECT_EQ(
      "{codecs: [], extensions: [], extmap-allow-mixed: false, max_bandwidth_bps: -1, mid: <not "
      "set>}",
      data.ToString());

  VideoSendParameters video;
  video.conference_mode = true;
  video.mid = "1";
  video.max_bandwidth_bps = 500000;
  video.extmap_allow_mixed = true;
  video.extensions.emplace_back("urn:ietf:params:rtp-hdrext:toffset", 2);
  EXPECT_EQ(
      "{codecs: [], conference_mode: yes, extensions: [{uri: urn:ietf:params:rtp-hdrext:toffset, "
      "id: 2}], extmap-allow-mixed: true, max_bandwidth_bps: 500000, mid: 1}",
      video.ToString());
  // A false conference_mode prints as no rather than being left out.
  video.conference_mode = false;
  EXPECT_NE(std::string::npos, video.ToString().find("conference_mode: no"));

  AudioSendParameters audio;
  EXPECT_NE(std::string::npos, audio.ToString().find("options: AudioOptions {"));

  DataRecvParameters recv;
  recv.codecs.emplace_back(109, "vrtc-data");
  // The receive text holds only codecs and extensions, each codec printed with its own ToString.
  EXPECT_EQ("{codecs: [" + recv.codecs[0].ToString() + "], extensions: []}", recv.ToString());
}

// The data channel base gives fixed answers: no send-time extension id, stats that report success,
// and empty send parameters.
TEST(MediaChannelTest, DataChannelBaseAnswers) {
  BareChannel channel(MediaConfig{});
  EXPECT_EQ(MEDIA_TYPE_DATA, channel.media_type());
  EXPECT_EQ(-1, channel.GetRtpSendTimeExtnId());
  EXPECT_TRUE(channel.GetStats());
  EXPECT_TRUE(channel.GetRtpSendParameters(1).encodings.empty());
  EXPECT_EQ(0, channel.GetE2EDelay(1).e2e_delay_ms);
  // The refusal does not depend on the SSRC, including 0 and the largest value.
  for (uint32_t ssrc : {0u, 1u, 0xFFFFFFFFu}) {
    vrtc::RTCError error = channel.SetRtpSendParameters(ssrc, vrtc::RtpParameters());
    EXPECT_EQ(vrtc::RTCErrorType::UNSUPPORTED_OPERATION, error.type());
    EXPECT_STREQ("", error.message());
  }
  EXPECT_EQ(nullptr, channel.GetBaseChannel());
}

}  // namespace
}  // namespace rtcmedia
