// Insertion on a network thread and playout on another, through the
// receiver's lock into each jitter buffer. Run under ThreadSanitizer in CI.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace acm2 {
namespace {

// The bridge flag is read only by the receiver's constructor, so it is set just for construction
// and reset so later tests start from the built-in jitter buffer.
void InsertAndPullConcurrently(bool bridge) {
  VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(bridge);
  AcmReceiver receiver{AudioCodingModule::Config(test::TestDecoderFactory::Create())};
  VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(false);
  receiver.neteq()->SetCodecs({{0, {"PCMU", 8000, 1}}});

  constexpr int kPackets = 500;
  std::atomic<bool> done{false};
  std::thread network([&] {
    std::vector<uint8_t> payload(160, 0x55);
    for (int i = 0; i < kPackets; ++i) {
      ParsedRtpHeader header;
      header.payload_type = 0;
      header.sequence_number = static_cast<uint16_t>(i);
      header.timestamp = static_cast<uint32_t>(160 * i);
      header.ssrc = 7;
      EXPECT_EQ(0, receiver.InsertPacket(header, absl::nullopt, payload.data(), payload.size()));
      if (i % 50 == 0) {
        AcmNetworkStatistics stats;
        receiver.GetNetworkStatistics(&stats);
      }
    }
    done.store(true);
  });
  AudioFrame frame;
  bool muted = false;
  int pulls = 0;
  // Pulls continue until the network thread finishes and at least 100 pulls were made, so playout
  // overlaps insertion and statistics reads.
  while (!done.load() || pulls < 100) {
    ASSERT_EQ(0, receiver.GetAudio(48000, &frame, &muted));
    // 10 ms at 48 kHz is 480 samples per channel, whether or not the 8 kHz packets have arrived
    // yet.
    EXPECT_EQ(480u, frame.samples_per_channel_);
    ++pulls;
  }
  network.join();
  AudioDecodingCallStats stats;
  receiver.GetDecodingCallStatistics(&stats);
  // Only successful pulls are counted, and every pull here asserted success, so the two counts
  // match.
  EXPECT_EQ(pulls, stats.calls_to_neteq);
}

TEST(AcmReceiverThreadedTest, BuiltInJitterBuffer) { InsertAndPullConcurrently(false); }
TEST(AcmReceiverThreadedTest, EngineBridge) { InsertAndPullConcurrently(true); }

}  // namespace
}  // namespace acm2
}  // namespace vrtc
