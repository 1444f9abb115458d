// RtpVideoSender with its callers on their own threads, as in a call:
// frames on the encoder queue, bitrate updates on the rate thread, RTCP on
// the delivery thread, transport feedback from the controller, and the
// pacer sending all along. Run under ThreadSanitizer (NORVANE_TSAN) it checks
// the locking; everywhere it checks that no lock order deadlocks.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/rtp_transport_controller_send.h"
#include "call/rtp_video_sender.h"
#include "gtest/gtest.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/vexo_global_config.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Two simulcast streams, each with its own RS-FEC SSRC; GetRtpStates is expected to cover all four
// at the end.
constexpr uint32_t kSsrcs[] = {0x1111, 0x2222};
constexpr uint32_t kRsSsrcs[] = {0x3111, 0x3222};
// Frames 1 ms apart set the window in which the other threads keep running.
constexpr int kFrames = 300;

// Incremented on the pacer's thread and read on the test thread, so both counters are atomic.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override {
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp;
    return true;
  }
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
};

// Asks for protection from inside UpdateFecRates, as the real controllers
// do, and wants loss masks.
class ProtectingFecController : public FecController {
 public:
  void SetProtectionCallback(VCMProtectionCallback* callback) override { callback_ = callback; }
  // Calls back into the sender while it is inside a bitrate update, so any lock held across
  // UpdateFecRates meets the one ProtectionRequest takes. It gives the encoder 80 percent of the
  // payload rate.
  uint32_t UpdateFecRates(uint32_t bitrate_bps, int, uint8_t, std::vector<bool>,
                          int64_t) override {
    FecProtectionParams params;
    params.fec_rate = 60;
    params.max_fec_frames = 1;
    uint32_t video = 0, nack = 0, fec = 0;
    callback_->ProtectionRequest(&params, &params, &video, &nack, &fec);
    return bitrate_bps * 8 / 10;
  }
  void OnGetPadding() override {}
  // Makes the sender build loss masks from the feedback thread's vectors and hand them over on the
  // rate thread.
  bool UseLossVectorMask() override { return true; }

 private:
  VCMProtectionCallback* callback_ = nullptr;
};

TEST(RtpVideoSenderThreadedTest, FramesRatesRtcpAndFeedbackRunTogether) {
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  Clock* clock = Clock::SystemInstance();
  // Real clock with the network available, so the pacer actually sends while the threads run.
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr,
                                        BitrateConstraints{30000, 5000000, 10000000},
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  controller.OnNetworkAvailability(true);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();

  CountingTransport transport;
  RtpVideoSenderConfig config;
  config.clock = clock;
  config.rtp_config.ssrcs = {kSsrcs[0], kSsrcs[1]};
  config.rtp_config.payload_name = "VP8";
  config.rtp_config.payload_type = 96;
  config.rtp_config.nack.rtp_history_ms = 1000;
  config.rtp_config.RSfec.payload_type = 118;
  config.rtp_config.RSfec.ssrcs = {kRsSsrcs[0], kRsSsrcs[1]};
  config.rtp_config.RSfec.protected_media_ssrcs = {kSsrcs[0], kSsrcs[1]};
  config.send_transport = &transport;
  config.fec_controller = std::make_unique<ProtectingFecController>();
  config.global_config = global.get();
  RtpVideoSender* sender = controller.CreateRtpVideoSender(std::move(config));
  // Both layers have the same limits, so allocations and layer states are computed for each of
  // them.
  SimulcastStream layer{};
  layer.maxBitrate = 1500;
  layer.targetBitrate = 1000;
  layer.minBitrate = 300;
  sender->SetSimulcastStreams({layer, layer});
  sender->SetActive(true);

  std::atomic<bool> frames_done{false};
  std::atomic<int> sent_frames{0};
  // Every 30th frame is a key frame and the spatial index alternates, so both modules and their
  // FEC senders take frames.
  std::thread encoder([&] {
    std::vector<uint8_t> payload(6000, 0x5A);
    for (int i = 0; i < kFrames; ++i) {
      EncodedImage image;
      image.set_buffer(payload.data(), payload.size());
      image.set_size(payload.size());
      image.SetTimestamp(i * 3000);
      image._frameType = i % 30 == 0 ? VideoFrameType::kVideoFrameKey
                                     : VideoFrameType::kVideoFrameDelta;
      image.SetSpatialIndex(i % 2);
      CodecSpecificInfo info;
      info.codecType = kVideoCodecVP8;
      info.codecSpecific.VP8 = CodecSpecificInfoVP8();
      info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
      info.codecSpecific.VP8.keyIdx = -1;
      // Every frame must be accepted; a refused one would show as a shortfall in sent_frames.
      if (sender->OnEncodedImage(image, &info, nullptr).error == EncodedImageCallback::Result::OK) {
        ++sent_frames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    frames_done = true;
  });
  // Each round varies every rate input: a changing target, layer 1 dropped to 0 every tenth round,
  // a redundancy rate crossing 100 percent, FEC allowed toggled and overhead from 20 to 29. It
  // also reads the rates back.
  std::thread rates([&] {
    for (int i = 0; !frames_done; ++i) {
      BitrateAllocationUpdate update;
      update.target_bitrate = DataRate::BitsPerSec(1000000 + 1000 * (i % 100));
      update.packet_loss_ratio = 0.02;
      sender->OnBitrateUpdated(update, 30);
      VideoBitrateAllocation allocation;
      allocation.SetBitrate(0, 0, 300000);
      allocation.SetBitrate(1, 0, i % 10 == 0 ? 0 : 600000);
      sender->OnBitrateAllocationUpdated(allocation);
      sender->UpdateRedundancyRate(static_cast<float>(i % 120));
      sender->SetFecAllowed(i % 7 != 0);
      sender->OnOverheadChanged(20 + i % 10);
      uint32_t sent = 0;
      sender->GetSentVideoBitrate(&sent);
      sender->GetOverheadSumBps();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Each round delivers an empty receiver report with a changing pacing figure, so the pacing
  // report path runs while frames go out.
  std::thread rtcp([&] {
    const uint8_t receiver_report[] = {0x80, 201, 0, 1, 0, 0, 0x12, 0x34};
    for (int i = 0; !frames_done; ++i) {
      sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
      sender->SetPacingStats(static_cast<uint16_t>(i % 50));
      sender->GetRtpPayloadStates();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Ten packets per round alternate over the two media SSRCs, with every third one lost.
  // Acknowledgements, early retransmissions and loss masks all start from this thread.
  std::thread feedback([&] {
    for (int i = 0; !frames_done; ++i) {
      std::vector<PacketFeedback> vector;
      for (int k = 0; k < 10; ++k) {
        PacketFeedback packet;
        packet.ssrc = kSsrcs[k % 2];
        packet.rtp_sequence_number = static_cast<uint16_t>(i * 10 + k);
        packet.send_time_ms = 100;
        packet.arrival_time_ms = k % 3 == 0 ? -1 : 120;
        vector.push_back(packet);
      }
      sender->OnPacketFeedbackVector(vector);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // Each thread ends once the frames are done; a deadlock would keep them.
  EXPECT_TRUE(test::WaitUntil([&] { return frames_done.load(); }, test::kLongWaitMs));
  encoder.join();
  rates.join();
  rtcp.join();
  feedback.join();
  // No frame may fail while the other threads run.
  EXPECT_EQ(sent_frames.load(), kFrames);
  // Each 6000-byte frame needs several packets, so once the pacer drains, more packets than frames
  // must reach the transport.
  EXPECT_TRUE(test::WaitUntil([&] { return transport.rtp.load() > kFrames; }, test::kLongWaitMs));
  // Frames have stopped: every SSRC's numbering can be read.
  EXPECT_EQ(sender->GetRtpStates().size(), 4u);
  // Destroyed by the controller that created it, only after every thread has joined.
  controller.DestroyRtpVideoSender(sender);
}

}  // namespace
}  // namespace vrtc
