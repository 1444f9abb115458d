// The whole paced send path of a call: RTP senders of three streams enqueue
// into the paced sender, which the test runs as "PacerThread" would; the
// packet router numbers each packet and hands it to its RTP/RTCP module,
// which sends it through a recording transport. tshark then reads every
// transport-wide sequence number from the wire bytes: they must run
// consecutively across the streams, in send order.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "call/packet_router.h"
#include "gtest/gtest.h"
#include "modules/pacing/paced_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr uint16_t kRtpPort = 5004;
constexpr int kTransportSeqExtensionId = 5;
constexpr uint32_t kAudioSsrc = 0x0A0A0A0A;
constexpr uint32_t kVideoSsrcs[] = {0x0B0B0B0B, 0x0C0C0C0C};

// "00:2a" or "002a" -> 42.
int ParseHex16(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return static_cast<int>(std::stoul(text, nullptr, 16));
}

TEST(PacedSendPathTsharkTest, TransportWideNumbersAreConsecutiveAcrossStreamsInSendOrder) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::TempDir dir("paced_send_path");
  ASSERT_TRUE(dir.ok());

  rtp_test::SimulatedClock clock(1000000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  PacketRouter router;
  PacedSender pacer(&clock, &router, nullptr, nullptr, nullptr, global.get());
  pacer.SetPacingRates(DataRate::KilobitsPerSec(1500), DataRate::Zero());

  std::vector<std::unique_ptr<RtpRtcp>> modules;
  for (uint32_t ssrc : {kAudioSsrc, kVideoSsrcs[0], kVideoSsrcs[1]}) {
    RtpRtcp::Configuration config;
    config.audio = ssrc == kAudioSsrc;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    config.paced_sender = &pacer;
    config.local_media_ssrc = ssrc;
    config.global_config = global.get();
    modules.push_back(RtpRtcp::Create(config));
    ASSERT_EQ(modules.back()->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber,
                                                             kTransportSeqExtensionId),
              0);
    router.AddSendRtpModule(modules.back().get(), /*remb_candidate=*/false);
  }

  auto send = [&](RtpRtcp* module, RtpPacketToSend::Type type, size_t payload_size) {
    auto packet = module->RtpSender()->AllocatePacket();
    packet->SetPayloadType(type == RtpPacketToSend::Type::kAudio ? 111 : 96);
    packet->SetTimestamp(static_cast<uint32_t>(clock.NowMs() * 90));
    packet->AllocatePayload(payload_size);
    ASSERT_TRUE(module->RtpSender()->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(type);
    module->RtpSender()->SendToNetwork(std::move(packet));
  };

  // One second: 20 ms audio packets and two 30 fps video streams of three
  // 1000-byte packets a frame (about 1.5 Mbit/s together); the pacer runs
  // every 5 ms.
  for (int ms = 0; ms < 1000; ms += 5) {
    if (ms % 20 == 0) send(modules[0].get(), RtpPacketToSend::Type::kAudio, 120);
    if (ms % 35 == 0) {
      for (int s = 1; s <= 2; ++s) {
        for (int p = 0; p < 3; ++p) send(modules[s].get(), RtpPacketToSend::Type::kVideo, 1000);
      }
    }
    clock.AdvanceMs(5);
    pacer.Process();
  }
  for (int i = 0; i < 400 && pacer.QueueSizeData() > DataSize::Zero(); ++i) {
    clock.AdvanceMs(5);
    pacer.Process();
  }
  for (auto& module : modules) router.RemoveSendRtpModule(module.get());

  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 50u + 29u * 6u);  // nothing lost on the way
  std::vector<std::string> datagrams;
  for (const auto& packet : sent) datagrams.emplace_back(packet.bytes.begin(), packet.bytes.end());
  const std::string pcap = dir.WriteFile("paced.pcap", test::MakeUdpPcap(datagrams, 40000, kRtpPort));
  const auto frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==" + std::to_string(kRtpPort) + ",rtp",
      {"rtp.ssrc", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.data"});
  ASSERT_EQ(frames.size(), sent.size());

  std::set<std::string> ssrcs;
  int ssrc_changes = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].Value("rtp.ext.rfc5285.id"), std::to_string(kTransportSeqExtensionId))
        << "frame " << i;
    const int number = ParseHex16(frames[i].Value("rtp.ext.rfc5285.data"));
    EXPECT_EQ(number, static_cast<int>((i + 1) & 0xFFFF)) << "frame " << i;
    // What the module reported to the transport agrees with the wire.
    EXPECT_EQ(sent[i].options.packet_id, number) << "frame " << i;
    ssrcs.insert(frames[i].Value("rtp.ssrc"));
    if (i > 0 && frames[i].Value("rtp.ssrc") != frames[i - 1].Value("rtp.ssrc")) ++ssrc_changes;
  }
  EXPECT_EQ(ssrcs.size(), 3u);
  EXPECT_GT(ssrc_changes, 50) << "the streams interleave";
}

}  // namespace
}  // namespace vrtc
