// The controller's delta-frame rates put to work: the project's ULPFEC
// generator and receiver over seeded Gilbert-Elliott loss, the residual media
// loss compared with what the XOR-code reference model predicts for the
// group shape those rates give (rtp_rtcp/test/fec_reference.py).
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/video_frame_type.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/video_coding/fec_controller_default.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Fixed stream identifiers for the generated packets. The RED and ULPFEC payload types are the
// same ones passed to the generator and used when feeding the receiver.
constexpr uint32_t kSsrc = 0x1160FEC0;
constexpr int kRedPt = 127;
constexpr int kUlpfecPt = 125;
// Frames simulated per case; more frames narrow the random spread of the measured residual loss.
constexpr int kFrames = 10000;

// Keeps only the delta-frame parameters of the last protection request, and leaves the key
// parameters and the sent-rate outputs untouched.
class Recorder : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams*, uint32_t*,
                        uint32_t*, uint32_t*) override {
    delta = *delta_params;
    return 0;
  }
  FecProtectionParams delta;
};

// Turns a plain RTP packet into a RED packet with a single block. The payload type in byte 1
// becomes the RED type while the marker bit is kept. A one-byte block header holding the original
// payload type, with its top bit clear to mark the last block, goes in after the 12-byte fixed
// header, which assumes no CSRCs or extension.
std::string RedWrap(const std::string& media) {
  std::string red = media.substr(0, 12);
  red[1] = static_cast<char>((red[1] & 0x80) | kRedPt);
  red += static_cast<char>(media[1] & 0x7F);
  red += media.substr(12);
  return red;
}

// Two-state burst-loss channel: a packet is lost exactly when the channel is in the bad state,
// after which the state moves on. The start state is drawn from the stationary distribution, so
// with p_gb 0.02 and p_bg 0.3 the channel starts bad with probability 0.02/0.32 = 0.0625.
class GilbertElliott {
 public:
  GilbertElliott(double p_good_to_bad, double p_bad_to_good, uint32_t seed)
      : p_gb_(p_good_to_bad), p_bg_(p_bad_to_good), random_(seed) {
    bad_ = Draw() < p_gb_ / (p_gb_ + p_bg_);
  }
  // Lost in the bad state only.
  bool Lost() {
    const bool lost = bad_;
    // From bad, the channel stays bad unless a draw falls below p_bg; from good, it turns bad when
    // a draw falls below p_gb.
    bad_ = bad_ ? Draw() >= p_bg_ : Draw() < p_gb_;
    return lost;
  }

 private:
  double Draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  const double p_gb_;
  const double p_bg_;
  bool bad_;
  std::mt19937 random_;
};

// One channel and frame shape: media packets per frame and the two transition probabilities.
struct Case {
  int packets_per_frame;
  double p_good_to_bad;
  double p_bad_to_good;
};

TEST(FecControllerDefaultUlpfecTest, ResidualLossMatchesTheXorReference) {
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3 with numpy is not installed (scripts/install-deps.sh)");
  }
  const Case cases[] = {{3, 0.02, 0.3}, {4, 0.02, 0.3}, {4, 0.01, 0.5}, {3, 0.05, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets_per_frame);
    // The controller's delta rate for this loss on a 640x480 stream at 1 Mbps.
    const double stationary_loss = c.p_good_to_bad / (c.p_good_to_bad + c.p_bad_to_good);
    ::test::SimulatedClock clock(100000);
    Recorder recorder;
    FecControllerDefault controller(&clock);
    controller.SetProtectionCallback(&recorder);
    controller.SetEncodingData(640, 480, 1, 1200);
    controller.SetProtectionMethod(/*enable_fec=*/true, /*enable_nack=*/false);
    controller.UpdateWithEncodedData(c.packets_per_frame * 1000,
                                     static_cast<int>(VideoFrameType::kVideoFrameDelta));
    // Scales the stationary loss to the 0..255 fraction and rounds it; for example, 0.0625 * 255 +
    // 0.5 = 16.4, so 16 is sent.
    controller.UpdateFecRates(1000000, 30, static_cast<uint8_t>(stationary_loss * 255 + 0.5), {}, 100);
    const FecProtectionParams params = recorder.delta;
    ASSERT_GT(params.fec_rate, 0);
    ASSERT_EQ(params.max_fec_frames, 1);
    // Parity packets per frame are k times the rate in 1/256, rounded to the nearest integer. This
    // gives 1 for rates 43 to 127 when k is 3, and for rates 32 to 95 when k is 4.
    const int parity_per_frame = (c.packets_per_frame * params.fec_rate + 128) >> 8;
    // One parity packet is the XOR of the whole frame, which the reference's
    // any-m-of-k+m recovery describes exactly.
    ASSERT_EQ(parity_per_frame, 1);

    UlpfecGenerator generator;
    generator.SetFecParameters(params);
    // The channel seed depends only on the packets per frame, so each case repeats from run to
    // run.
    GilbertElliott channel(c.p_good_to_bad, c.p_bad_to_good, 116 + c.packets_per_frame);
    uint16_t seq = 1000;
    int media_sent = 0;
    int media_lost = 0;
    int recovered = 0;
    // For each frame, the generator takes every media packet, then emits that frame's parity as
    // RED packets numbered from the next sequence number. The media numbering then skips past
    // those parity numbers.
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<std::string> media;
      for (int p = 0; p < c.packets_per_frame; ++p) {
        media.push_back(fec_test::MediaPacket(kSsrc, seq++, p == c.packets_per_frame - 1, 900, frame + p));
        ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(
                      rtc::CopyOnWriteBuffer(fec_test::Bytes(media.back()), media.back().size(), 1500), 12),
                  0);
      }
      const auto parity = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, seq);
      ASSERT_EQ(static_cast<int>(parity.size()), parity_per_frame);
      seq = static_cast<uint16_t>(seq + parity.size());

      fec_test::RecordingRecoveredPacketReceiver sink;
      // A fresh receiver per frame keeps recovery within one frame, matching the one-frame FEC
      // block. It also makes each receiver's recovered counter a per-frame count that can simply
      // be summed.
      std::unique_ptr<UlpfecReceiver> receiver = UlpfecReceiver::Create(kSsrc, &sink, {});
      auto deliver = [&](const std::string& bytes) {
        RtpPacketReceived packet;
        ASSERT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
        receiver->AddReceivedRedPacket(packet, kUlpfecPt);
      };
      int lost_here = 0;
      // Media and then parity pass through the same channel in send order. The channel persists
      // across frames, so a burst can span the end of one frame and the start of the next.
      for (const std::string& m : media) {
        ++media_sent;
        if (channel.Lost()) {
          ++lost_here;
        } else {
          // The receiver is fed through AddReceivedRedPacket, so media is wrapped in RED first,
          // while parity already comes as RED.
          deliver(RedWrap(m));
        }
      }
      for (const auto& p : parity) {
        if (!channel.Lost()) deliver(std::string(reinterpret_cast<const char*>(p->data()), p->length()));
      }
      receiver->ProcessReceivedFec();
      media_lost += lost_here;
      recovered += receiver->GetPacketCounter().num_recovered_packets;
    }
    // Residual loss is the media packets neither delivered nor recovered, divided by all media
    // sent.
    const double residual = static_cast<double>(media_lost - recovered) / media_sent;

    ::test::TempDir dir("ulpfec_residual");
    // Describes the same channel and group shape to the reference script, which prints a single
    // predicted residual loss.
    const std::string input = dir.WriteFile(
        "cases.txt", "gilbert " + std::to_string(c.packets_per_frame) + " 1 " +
                         std::to_string(c.p_good_to_bad) + " " + std::to_string(c.p_bad_to_good) + " 0 1\n");
    const ::test::CommandResult result = ::test::RunCommand(
        "/usr/bin/python3 " + ::test::ShellQuoted(FEC_REFERENCE_SCRIPT) + " " + ::test::ShellQuoted(input) +
        " 2>&1");
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const double predicted = std::stod(result.output);
    // Allows 20 % relative error; for example, a prediction of 0.04 accepts a measured residual
    // from 0.032 to 0.048.
    EXPECT_NEAR(residual, predicted, 0.2 * predicted)
        << "lost " << media_lost << ", recovered " << recovered << " of " << media_sent;
    // One parity packet per frame helps little against bursts, but helps.
    EXPECT_LT(residual, stationary_loss);
    ::testing::Test::RecordProperty(
        "case_" + std::to_string(c.packets_per_frame) + "_" + std::to_string(c.p_good_to_bad) + "_" +
            std::to_string(c.p_bad_to_good),
        "rate " + std::to_string(params.fec_rate) + " residual " + std::to_string(residual) + " predicted " +
            std::to_string(predicted));
  }
}

}  // namespace
}  // namespace vrtc
