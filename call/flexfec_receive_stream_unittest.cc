/*
 * Tests the FlexFEC, RS and RQ receive streams, all built by one fixture over a simulated clock, a
 * real receiver controller and a receiver that records rebuilt packets. Invalid configurations
 * must warn once per stream and leave it inert, and lifecycle log lines are checked by text. End
 * to end, real FlexFEC and RS senders protect media from which the test withholds packets; media
 * go straight to the stream while FEC packets go through the controller, and the rebuilt bytes
 * must equal the withheld ones. The remaining tests check which packets the statistics count and
 * that RQ never rebuilds.
 */
#include "call/flexfec_receive_stream_impl.h"

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "call/rtp_stream_receiver_controller.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/flexfec_sender.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr uint32_t kFecSsrc = 0x0F0F0F0F;
constexpr uint32_t kMediaSsrc = 0x01010101;
constexpr int kFecPayloadType = 118;

// Passes IsCompleteAndEnabled(); each invalid case below breaks exactly one of its checks.
FlexfecReceiveStream::Config ValidConfig() {
  FlexfecReceiveStream::Config config;
  config.payload_type = kFecPayloadType;
  config.remote_ssrc = kFecSsrc;
  config.protected_media_ssrcs = {kMediaSsrc};
  config.local_ssrc = 0x42;
  return config;
}

// A parse failure fails the test but still returns the packet, so the caller goes on.
RtpPacketReceived Parse(const std::string& bytes) {
  RtpPacketReceived packet;
  EXPECT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
  return packet;
}

class FecReceiveStreamTest : public ::testing::Test {
 protected:
  // Builds any of the three kinds with the same arguments; no RTT statistics are passed.
  template <typename Stream>
  std::unique_ptr<Stream> Make(const FlexfecReceiveStream::Config& config) {
    return std::make_unique<Stream>(&clock_, &controller_, config, &recovered_, nullptr,
                                    process_thread_.get());
  }

  test::SimulatedClock clock_{100000};
  RtpStreamReceiverController controller_;
  fec_test::RecordingRecoveredPacketReceiver recovered_;
  std::unique_ptr<ProcessThread> process_thread_ = ProcessThread::Create("FecStreamTest");
};

TEST(FlexfecReceiveStreamConfigTest, Text) {
  FlexfecReceiveStream::Config config;
  config.payload_type = 96;
  config.remote_ssrc = 1;
  config.local_ssrc = 2;
  config.protected_media_ssrcs = {3, 4};
  config.transport_cc = true;
  EXPECT_EQ(config.ToString(),
            "{payload_type: 96, remote_ssrc: 1, local_ssrc: 2, protected_media_ssrcs: [3, 4], "
            "transport_cc: on, rtp_header_extensions: []}");
  EXPECT_FALSE(config.IsCompleteAndEnabled());
  config.protected_media_ssrcs = {3};
  EXPECT_TRUE(config.IsCompleteAndEnabled());
  config.remote_ssrc = 0;
  EXPECT_FALSE(config.IsCompleteAndEnabled());
}

// One configuration fault with the warning text expected from each kind.
struct InvalidCase {
  const char* name;
  int32_t payload_type;
  uint32_t remote_ssrc;
  std::vector<uint32_t> protected_ssrcs;
  // The warnings of the FlexFEC, RS and RQ streams.
  const char* warnings[3];
};

TEST_F(FecReceiveStreamTest, InvalidConfigurationsWarnAndDropPackets) {
  const InvalidCase cases[] = {
      {"payload type",
       -1,
       kFecSsrc,
       {kMediaSsrc},
       {"[FEC] Invalid FlexFEC payload type given. This FlexfecReceiveStream will therefore be "
        "useless.",
        "[RSFEC] Invalid FlexFEC payload type given. This RSfecReceiveStream will therefore be "
        "useless.",
        "[rqfec] Invalid RqFEC payload type given. This RQfecReceiveStream will therefore be "
        "useless."}},
      {"SSRC",
       kFecPayloadType,
       0,
       {kMediaSsrc},
       {"[FEC] Invalid FlexFEC SSRC given. This FlexfecReceiveStream will therefore be useless.",
        "[RSFEC] Invalid FlexFEC SSRC given. This RSfecReceiveStream will therefore be useless.",
        "[rqfec] Invalid RqFEC SSRC given. This RQfecReceiveStream will therefore be useless."}},
      {"no protected SSRC",
       kFecPayloadType,
       kFecSsrc,
       {},
       {"[FEC] No protected media SSRC supplied. This FlexfecReceiveStream will therefore be "
        "useless.",
        "[RSFEC] No protected media SSRC supplied. This RSfecReceiveStream will therefore be "
        "useless.",
        "[rqfec] No protected media SSRC supplied. This RQfecReceiveStream will therefore be "
        "useless."}},
      {"multiple protected SSRCs",
       kFecPayloadType,
       0x1234,
       {0x10, 0x11},
       {"[FEC] The supplied FlexfecConfig contained multiple protected media streams, but our "
        "implementation currently only supports protecting a single media stream. To avoid "
        "confusion, disabling FlexFEC completely.",
        "[RSFEC] The supplied FlexfecConfig contained multiple protected media streams, but our "
        "implementation currently only supports protecting a single media stream. To avoid "
        "confusion, disabling FlexFEC completely.",
        "[rqfec] The supplied RqfecConfig contained multiple protected media streams, but our "
        "implementation currently only supports protecting a single media stream. To avoid "
        "confusion, disabling RqFEC completely."}},
  };
  // Each case builds all three kinds under a fresh capture, so the warnings counted are those of
  // this case only.
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlexfecReceiveStream::Config config = ValidConfig();
    config.payload_type = c.payload_type;
    config.remote_ssrc = c.remote_ssrc;
    config.protected_media_ssrcs = c.protected_ssrcs;
    test::ScopedLogCapture log(rtc::LS_WARNING);
    std::unique_ptr<FlexfecReceiveStream> streams[] = {Make<FlexfecReceiveStreamImpl>(config),
                                                       Make<RSfecReceiveStreamImpl>(config),
                                                       Make<RQfecReceiveStreamImpl>(config)};
    // One warning per stream, and no other warning at all.
    ASSERT_EQ(log.texts(rtc::LS_WARNING).size(), 3u) << log.text();
    for (int kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(log.Count(c.warnings[kind], rtc::LS_WARNING), 1u) << c.warnings[kind];
      // Addressed to the case's FEC SSRC with the valid FEC payload type; five of these still
      // leave the bitrate at 0, as a stream without a decoder drops them.
      const std::string fec =
          fec_test::MediaPacket(c.remote_ssrc, 1, false, 100, 1, kFecPayloadType);
      for (int i = 0; i < 5; ++i) streams[kind]->OnRtpPacket(Parse(fec));
      EXPECT_EQ(streams[kind]->GetStats().bitrate_bps, 0u);
    }
    // streams[1] was made as RSfecReceiveStreamImpl, so the cast holds; its windowed bitrate must
    // also stay 0.
    auto* rs = static_cast<RSfecReceiveStream*>(streams[1].get());
    EXPECT_EQ(rs->GetBitrateInWindow(1000, false), 0u);
  }
}

// 252645135 in the expected lines is kFecSsrc in decimal, and the next two are kFecSsrc + 1 and +
// 2. text is taken before remote_ssrc changes, so only the FlexFEC lines are matched in full; the
// RS and RQ lines are matched up to the opening brace.
TEST_F(FecReceiveStreamTest, LifecycleLogLines) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FlexfecReceiveStream::Config config = ValidConfig();
  const std::string text = config.ToString();
  {
    auto flexfec = Make<FlexfecReceiveStreamImpl>(config);
    config.remote_ssrc = kFecSsrc + 1;
    auto rs = Make<RSfecReceiveStreamImpl>(config);
    config.remote_ssrc = kFecSsrc + 2;
    // All three are destroyed at the closing brace, which logs the destructor lines checked below.
    auto rq = Make<RQfecReceiveStreamImpl>(config);
  }
  EXPECT_TRUE(log.Contains("[FEC] New FlexFecReceiver RemoteSSrc:252645135", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("[RSFEC] New RSFecReceiver RemoteSSrc:252645136", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("[rqfec] New RqFecReceiver RemoteSSrc:252645137", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("[FEC] FlexfecReceiveStreamImpl: " + text, rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("~FlexfecReceiveStreamImpl: " + text, rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("[RSFEC] RSfecReceiveStreamImpl: {", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("~RSfecReceiveStreamImpl: {", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("[rqfec] RQfecReceiveStreamImpl: {", rtc::LS_INFO));
  EXPECT_TRUE(log.Contains("~RQfecReceiveStreamImpl: {", rtc::LS_INFO));
  // The controller logs one AddSink line per registration; this one is the RQ stream's.
  EXPECT_TRUE(log.Contains("RtpStreamReceiverController::AddSink SSRC=252645137.", rtc::LS_INFO));
}

// FlexFEC end to end through the stream: FEC packets arrive by the
// controller, media packets straight from the call; every frame loses one
// media packet, which the decoder rebuilds for the call.
TEST_F(FecReceiveStreamTest, FlexfecStreamRebuildsLostPackets) {
  auto stream = Make<FlexfecReceiveStreamImpl>(ValidConfig());
  const RtpExtensionSize kSizes[] = {{kRtpExtensionMid, 16}};
  FlexfecSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, "", {}, kSizes, nullptr, &clock_);
  FecProtectionParams params;
  // With one frame per FEC batch, each frame of eight packets gets its own FEC, which the loop
  // fetches before the next frame.
  params.fec_rate = 80;
  params.max_fec_frames = 1;
  sender.SetFecParameters(params);
  size_t fec_packets = 0;
  for (int frame = 0; frame < 10; ++frame) {
    std::vector<std::string> media;
    for (int i = 0; i < 8; ++i) {
      media.push_back(fec_test::MediaPacket(kMediaSsrc, static_cast<uint16_t>(frame * 8 + i),
                                            i == 7, 300, frame));
    }
    for (const std::string& m : media) {
      RtpPacketToSend packet(nullptr);
      ASSERT_TRUE(packet.Parse(fec_test::Bytes(m), m.size()));
      sender.AddRtpPacketAndGenerateFec(packet);
    }
    for (size_t i = 0; i < media.size(); ++i) {
      // Withholds packet frame % 8, so index 0 in frame 0 and index 1 in frame 9; the rest reach
      // the stream directly, not through the controller.
      if (i != static_cast<size_t>(frame % 8)) stream->OnRtpPacket(Parse(media[i]));
    }
    for (const auto& fec : sender.GetFecPackets("")) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(fec->data(), fec->size()));
      // True means the controller found a sink for the FEC SSRC, which is this stream.
      EXPECT_TRUE(controller_.OnRtpPacket(packet));
      ++fec_packets;
    }
    // Exactly one rebuilt packet per frame so far, byte for byte the withheld one.
    ASSERT_EQ(recovered_.packets().size(), static_cast<size_t>(frame + 1));
    EXPECT_EQ(recovered_.packets().back(), media[frame % 8]);
    clock_.AdvanceMs(33);
  }
  ASSERT_GT(fec_packets, 0u);
  EXPECT_GT(stream->GetStats().bitrate_bps, 0u);
}

// Media packets go to the decoder but are not counted: the RS stream's
// statistics and the process-wide "VideoFEC" bytes hold the FEC SSRC only.
TEST_F(FecReceiveStreamTest, RSStreamCountsOnlyItsFecSsrc) {
  auto stream = Make<RSfecReceiveStreamImpl>(ValidConfig());
  rtc::NetworkRateStats* rates = rtc::NetworkRateStats::GetInstance();
  const double fec_before = rates->GetRecvRates().by_type[rtc::kPacketTypeVideoFec];
  for (int i = 0; i < 200; ++i) {
    // Media SSRC with the default payload type: passed to the decoder, but neither the stream nor
    // the process-wide rates may count it.
    stream->OnRtpPacket(Parse(fec_test::MediaPacket(kMediaSsrc, i, false, 1000, 3)));
    clock_.AdvanceMs(5);
  }
  EXPECT_EQ(stream->GetStats().bitrate_bps, 0u);
  EXPECT_EQ(stream->GetStats().packets_received, 0u);
  EXPECT_EQ(stream->GetBitrateInWindow(1000, false), 0u);
  // Less than one unit of growth: the media packets added nothing under VideoFEC.
  EXPECT_LT(rates->GetRecvRates().by_type[rtc::kPacketTypeVideoFec], fec_before + 1);

  for (int i = 0; i < 200; ++i) {
    // The same 200 packets, 5 ms apart, now on the FEC SSRC with the FEC payload type: all 200 are
    // counted.
    stream->OnRtpPacket(Parse(fec_test::MediaPacket(kFecSsrc, i, false, 1000, 3, kFecPayloadType)));
    clock_.AdvanceMs(5);
  }
  EXPECT_GT(stream->GetStats().bitrate_bps, 0u);
  EXPECT_EQ(stream->GetStats().packets_received, 200u);
  EXPECT_GT(stream->GetBitrateInWindow(1000, false), 0u);
  // 200 x 1012 bytes: about 197 units of 1024 bytes in the last second.
  EXPECT_GT(rates->GetRecvRates().by_type[rtc::kPacketTypeVideoFec], fec_before + 150);
}

// The same through the RS stream and its decoder: media packets, which the
// stream does not count, still reach the decoder and complete the groups.
TEST_F(FecReceiveStreamTest, RSStreamRebuildsLostPackets) {
  auto stream = Make<RSfecReceiveStreamImpl>(ValidConfig());
  RSfecSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, "", "", {}, {}, nullptr, &clock_);
  FecProtectionParams params;
  params.fec_rate = 100;
  // One group: the sender waits for 36 packets before it encodes.
  std::vector<std::string> media;
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  for (int i = 0; i < 40; ++i) {
    // Forty media packets with sequence numbers 1000 to 1039, more than the 36 the sender waits
    // for.
    media.push_back(fec_test::MediaPacket(kMediaSsrc, static_cast<uint16_t>(1000 + i), i % 8 == 7,
                                          400, i / 8, 96, 3000u * (i / 8)));
    packets.push_back(std::make_unique<RtpPacketToSend>(nullptr));
    ASSERT_TRUE(packets.back()->Parse(fec_test::Bytes(media.back()), media.back().size()));
  }
  sender.AddPacketsAndEncode(packets, params, params, false);
  const std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets = sender.TakeFecPackets();
  // Two losses need at least two repair packets.
  ASSERT_GE(fec_packets.size(), 2u);
  for (size_t i = 0; i < media.size(); ++i) {
    // Packets 3 and 20 are the only gaps the FEC must fill.
    if (i != 3 && i != 20) stream->OnRtpPacket(Parse(media[i]));
  }
  for (const auto& fec : fec_packets) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(fec->data(), fec->size()));
    EXPECT_TRUE(controller_.OnRtpPacket(packet));
  }
  std::vector<std::string> rebuilt = recovered_.packets();
  // The order of rebuilt packets is not fixed, so both lists are sorted before comparing.
  std::sort(rebuilt.begin(), rebuilt.end());
  std::vector<std::string> lost = {media[3], media[20]};
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(rebuilt, lost);
}

// The RQ decoder has no coder here: the stream counts and reports, and
// never rebuilds.
TEST_F(FecReceiveStreamTest, RQStreamCountsButNeverRebuilds) {
  auto stream = Make<RQfecReceiveStreamImpl>(ValidConfig());
  for (int i = 0; i < 100; ++i) {
    // Every fourth media packet, from index 0, is withheld, leaving 25 gaps; the FEC packet of
    // each index still arrives through the controller, 10 ms apart.
    if (i % 4 != 0) stream->OnRtpPacket(Parse(fec_test::MediaPacket(kMediaSsrc, i, false, 500, 4)));
    EXPECT_TRUE(controller_.OnRtpPacket(
        Parse(fec_test::MediaPacket(kFecSsrc, i, false, 500, 4, kFecPayloadType))));
    clock_.AdvanceMs(10);
  }
  EXPECT_GT(stream->GetStats().bitrate_bps, 0u);
  // The peak per-second rate over the last second is nonzero as well.
  EXPECT_GT(stream->GetBitrateInWindow(1000, true), 0u);
  EXPECT_TRUE(recovered_.packets().empty());
}

}  // namespace
}  // namespace vrtc
