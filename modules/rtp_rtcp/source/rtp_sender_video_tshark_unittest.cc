// The video RTP sender's wire format decoded by tshark: media inside RED
// (RFC 2198) with the media payload type in its block header, the ULPFEC
// packets inside RED with the ULPFEC payload type, consecutive sequence
// numbers, and the layer indicator byte as a one-byte header extension.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Destination port of the synthetic UDP datagrams; the tshark filter below names the same port and
// must change with it.
constexpr uint16_t kVideoTsharkRtpPort = 5004;
constexpr uint32_t kVideoTsharkSsrc = 0x01020304;
constexpr int kMediaPt = 96;
constexpr int kRedPt = 127;
constexpr int kUlpfecPt = 125;
// The extension ID the layer indicator is registered under; tshark reports it as generic one-byte
// extension data.
constexpr int kVideoTsharkLayerIndicatorId = 9;

TEST(RtpSenderVideoTsharkTest, RedUlpfecAndLayerIndicatorOnTheWire) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::TempDir dir("rtp_sender_video_tshark");
  ASSERT_TRUE(dir.ok());

  test::SimulatedClock clock(1000000);
  auto global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  RTPSender::Configuration config;
  config.clock = &clock;
  config.local_media_ssrc = kVideoTsharkSsrc;
  config.outgoing_transport = &transport;  // no pacer: sent as enqueued
  config.global_config = global.get();
  RTPSender rtp_sender(config);
  rtp_sender.SetSendingMediaStatus(true);
  // Starts three numbers before the 16-bit wrap, so the frame's packets run 65533, 65534, 65535,
  // 0, ...; the modulo check below follows that.
  rtp_sender.SetSequenceNumber(65533);
  ASSERT_EQ(rtp_sender.RegisterRtpHeaderExtension(kRtpExtensionVideoLayerIndicator,
                                                  kVideoTsharkLayerIndicatorId),
            0);
  PlayoutDelayOracle oracle;
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock;
  video_config.rtp_sender = &rtp_sender;
  video_config.playout_delay_oracle = &oracle;
  video_config.global_config = global.get();
  video_config.red_payload_type = kRedPt;
  video_config.ulpfec_payload_type = kUlpfecPt;
  RTPSenderVideo video(video_config);
  FecProtectionParams params;
  // With protection over a single frame, this one key frame alone is enough to produce parity
  // packets.
  params.fec_rate = 128;
  params.max_fec_frames = 1;
  video.SetFecParameters(params, params);

  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameKey;
  header.video_timing.flags = 0xFF;
  VideoLayerIndication indication;
  indication.u = 1;
  indication.s = 1;
  indication.bs = 2;
  indication.bwtl = 3;
  std::vector<uint8_t> payload(3000, 0x42);
  ASSERT_TRUE(video.SendVideo(kMediaPt, kVideoCodecGeneric, 90000, clock.NowMs(), payload,
                              nullptr, header, int64_t{100}, indication));

  std::vector<std::string> datagrams;
  for (const auto& sent : transport.sent()) datagrams.emplace_back(sent.bytes.begin(), sent.bytes.end());
  // At least three media packets and one ULPFEC packet are expected below, so fewer than four
  // datagrams cannot pass.
  ASSERT_GE(datagrams.size(), 4u);
  const std::string pcap =
      dir.WriteFile("video.pcap", test::MakeUdpPcap(datagrams, 40000, kVideoTsharkRtpPort));
  // The -d option makes tshark decode payload type 127 (kRedPt) as RED, so each packet reports
  // both the outer type and the RED block's type; the literal must match kRedPt and the port.
  const auto frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp -d rtp.pt==127,rtp_rfc2198",
      {"rtp.seq", "rtp.ssrc", "rtp.p_type", "rtp.ext.rfc5285.data"});
  // One decoded frame per datagram, so frames[i] lines up with the i-th packet sent.
  ASSERT_EQ(frames.size(), datagrams.size());
  size_t media = 0;
  size_t fec = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Sequence numbers must be consecutive, wrapping from 65535 to 0.
    EXPECT_EQ(frames[i].Value("rtp.seq"), std::to_string((65533 + i) % 65536));
    EXPECT_EQ(frames[i].Value("rtp.ssrc"), "0x01020304");
    const std::vector<std::string> types = frames[i].Values("rtp.p_type");
    // First value is the outer RTP payload type, second the type in the RED block header.
    ASSERT_EQ(types.size(), 2u) << i;
    EXPECT_EQ(types[0], std::to_string(kRedPt));
    // The block's type tells a media packet from a ULPFEC packet.
    if (types[1] == std::to_string(kMediaPt)) {
      EXPECT_EQ(fec, 0u) << "the parity packets follow the frame";
      ++media;
      // u=1 s=1 bs=2 bwtl=3 r=0 -> 1110 1100.
      EXPECT_EQ(frames[i].Value("rtp.ext.rfc5285.data"), "ec");
    } else {
      EXPECT_EQ(types[1], std::to_string(kUlpfecPt));
      ++fec;
    }
  }
  // The 3000-byte frame must span several media packets and be followed by parity.
  EXPECT_GE(media, 3u);
  EXPECT_GE(fec, 1u);
}

}  // namespace
}  // namespace vrtc
