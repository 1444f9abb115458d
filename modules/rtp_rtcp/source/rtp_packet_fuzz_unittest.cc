// Bounded random-input run of the RTP packet fuzzing step: random bytes and
// mutated well-formed packets with extension blocks of both forms. CI runs
// it under AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/test/rtp_packet_fuzz_target.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Well-formed starting points: one-byte, two-byte, CSRCs, padding.
std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    map.RegisterByType(type, static_cast<RtpExtensionType>(type));
  }
  for (int variant = 0; variant < 4; ++variant) {
    RtpPacketToSend packet(&map);
    packet.SetSequenceNumber(static_cast<uint16_t>(variant));
    if (variant == 1) {
      const uint32_t csrcs[] = {1, 2, 3};
      packet.SetCsrcs(csrcs);
    }
    packet.SetExtension<TransportSequenceNumber>(uint16_t{7});
    packet.SetExtension<AudioLevel>(true, uint8_t{9});
    packet.SetExtension<RtpMid>(std::string("mid"));
    if (variant >= 2) packet.SetExtension<ColorSpaceExtension>(ColorSpace());
    packet.ReserveExtension<PtpTimeStampExtension>();
    packet.SetExtension<VideoTimingExtension>(VideoSendTiming());
    packet.AllocatePayload(10 + variant * 50);
    if (variant == 3) packet.SetPadding(9);
    seeds.emplace_back(packet.data(), packet.data() + packet.size());
  }
  return seeds;
}

class RtpPacketFuzzTest : public ::testing::Test {
 protected:
  // Parse failures log warnings; keep the run's output readable.
  void SetUp() override {
    previous_ = rtc::GetLogSeverityThreshold();
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  }
  void TearDown() override { rtc::SetLogSeverityThreshold(previous_); }
  int32_t previous_ = rtc::LS_NONE;
};

TEST_F(RtpPacketFuzzTest, RandomBytes) {
  std::mt19937 rng(0x12b);
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes input(1 + rng() % 200);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    // Half of them look like RTP with an extension block.
    if (i % 2 == 0 && input.size() > 17) {
      input[1] = 0x90;  // version 2, extension bit, no CSRCs or padding
      input[13] = (i % 4 == 0) ? 0xBE : 0x10;
      input[14] = (i % 4 == 0) ? 0xDE : 0x00;
      input[15] = 0;
      input[16] = static_cast<uint8_t>(rng() % 6);
    }
    parsed += test::FuzzRtpPacketOnce(input.data(), input.size());
  }
  EXPECT_GT(parsed, 1000);  // the shaped half mostly parses
}

TEST_F(RtpPacketFuzzTest, MutatedPackets) {
  const std::vector<Bytes> seeds = Seeds();
  std::mt19937 rng(0xfeed);
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes input = {static_cast<uint8_t>(rng())};
    const Bytes& seed = seeds[rng() % seeds.size()];
    input.insert(input.end(), seed.begin(), seed.end());
    for (int edits = 1 + rng() % 4; edits > 0; --edits) {
      const size_t at = 1 + rng() % (input.size() - 1);
      switch (rng() % 4) {
        case 0:
          input[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          input[at] ^= static_cast<uint8_t>(1 << (rng() % 8));
          break;
        case 2:
          input.resize(at);
          break;
        default:
          input.insert(input.begin() + at, static_cast<uint8_t>(rng()));
      }
      if (input.size() < 2) break;
    }
    parsed += test::FuzzRtpPacketOnce(input.data(), input.size());
  }
  EXPECT_GT(parsed, 1000);
}

}  // namespace
}  // namespace vrtc
