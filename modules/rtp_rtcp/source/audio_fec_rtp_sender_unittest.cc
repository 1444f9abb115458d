// The audio FEC sender behind the audio RTP sender, as the send channel sets
// them up, and its repair packets through the audio FEC receiver: a lost
// audio packet comes back.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr uint32_t kSsrc = 0xA0A0A0A0;
constexpr uint32_t kFecSsrc = 0xF0F0F0F0;
constexpr int8_t kOpus = 111;

TEST(AudioFecRtpSenderTest, RepairPacketsRebuildALostAudioPacket) {
  rtp_test::SimulatedClock clock(1000000);
  rtc::ManualMonotonicClock monotonic(5000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  rtp_test::RecordingPacer pacer;
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock;
  config.local_media_ssrc = kSsrc;
  config.fec_send_ssrc = kFecSsrc;
  config.outgoing_transport = &transport;
  config.paced_sender = &pacer;
  config.global_config = global.get();
  RTPSender rtp_sender(config);
  AudioFECSender::Settings settings;
  auto fec = std::make_unique<AudioFECSender>(107, kFecSsrc, kSsrc, nullptr, settings, &monotonic);
  AudioFECSender* fec_sender = fec.get();
  RTPSenderAudio audio(&clock, std::move(fec), &rtp_sender);
  fec_sender->OnNetWorkQuality(100, 40);  // level 75: m = 3, move = 4
  ASSERT_EQ(fec_sender->level(), 75);

  fec_test::RecordingRecoveredPacketReceiver call;
  AudioFECReceiver::Settings receiver_settings;
  AudioFECReceiver receiver(&call, kFecSsrc, kSsrc, nullptr, nullptr, receiver_settings,
                            &monotonic);
  std::vector<std::string> lost;
  std::vector<std::string> sent;
  int repair = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const uint8_t payload[] = {static_cast<uint8_t>(frame), 2, 3, 4, 5, 6, 7,
                               static_cast<uint8_t>(frame * 3)};
    ASSERT_TRUE(audio.SendAudio(AudioFrameType::kAudioFrameSpeech, kOpus, 960u * frame, payload,
                                sizeof(payload)));
    for (auto& packet : pacer.Take()) {
      // The transport fills the send-time extensions; here they stay zero.
      if (packet->Ssrc() == kFecSsrc) ++repair;
      if (packet->Ssrc() == kSsrc) {
        sent.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->size());
      }
      if (packet->Ssrc() == kSsrc && frame % 8 == 5) {
        lost.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->size());
        continue;
      }
      RtpPacketReceived received;
      ASSERT_TRUE(received.Parse(packet->data(), packet->size()));
      receiver.OnRtpPacket(received);
    }
    clock.AdvanceMs(20);
    monotonic.AdvanceMs(20);
  }
  EXPECT_EQ(repair, 3 * 10);  // a group at every fourth packet
  // Repair packets travel ahead of the packet that completed their group, so
  // that packet is often rebuilt before it arrives; every lost one is.
  for (const std::string& packet : lost) {
    EXPECT_NE(std::find(call.packets().begin(), call.packets().end(), packet),
              call.packets().end());
  }
  for (const std::string& rebuilt : call.packets()) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), rebuilt), sent.end());
  }
  EXPECT_EQ(lost.size(), 5u);
}

}  // namespace
}  // namespace vrtc
