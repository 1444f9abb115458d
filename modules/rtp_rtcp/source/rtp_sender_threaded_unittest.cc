// The RTP sender under its real threads at once: an encoder thread numbering
// and enqueuing audio, a pacer thread sending and asking for padding, an
// RTCP thread delivering NACKs and loss reports, and a module thread setting
// the RTT and reconfiguring. NACKs take the history lock and then the send
// lock (building RTX packets); configuration must never take them the other
// way round. Run under ThreadSanitizer in CI (label "threaded").
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "rtc_base/vexo_global_config.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr uint32_t kRtxSsrc = 0x5678;
constexpr int kFrames = 1500;

// A pacer whose queue a separate thread drains.
class QueuePacer : public RtpPacketSender {
 public:
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& packet : packets) queue_.push_back(std::move(packet));
  }
  std::unique_ptr<RtpPacketToSend> Pop() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (queue_.empty()) return nullptr;
    auto packet = std::move(queue_.front());
    queue_.pop_front();
    return packet;
  }
  bool Empty() {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<RtpPacketToSend>> queue_;
};

TEST(RtpSenderThreadedTest, NackModulePacerAndEncoderThreadsTogether) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->AudioActiveNack = true;
  rtp_test::RecordingTransport transport;
  transport.set_keep(false);
  QueuePacer pacer;
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = Clock::SystemInstance();
  config.local_media_ssrc = kSsrc;
  config.rtx_send_ssrc = kRtxSsrc;
  config.outgoing_transport = &transport;
  config.paced_sender = &pacer;
  config.global_config = global.get();
  RTPSender sender(config);
  sender.RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 3);
  sender.SetStorePacketsStatus(true, 1000);
  sender.SetRtxStatus(kRtxRetransmitted | kRtxRedundantPayloads);
  sender.SetRtxPayloadType(112, 111);
  RTPSenderAudio audio(config.clock, nullptr, &sender);
  // Active NACK on the RTP sender itself, not through an observer.
  sender.RemoveRtpSenderObserver(&audio);
  sender.OnLossAndRttUpdate(120, 10);

  std::atomic<bool> encoder_done{false};
  std::atomic<int> finished{0};
  std::atomic<int> rtcp_rounds{0};
  std::atomic<int> module_rounds{0};
  std::atomic<bool> overlapped{true};
  std::atomic<uint16_t> newest_sequence_number{0};

  std::thread encoder([&] {
    const uint8_t payload[60] = {};
    for (int i = 0; i < kFrames; ++i) {
      audio.SendAudio(AudioFrameType::kAudioFrameSpeech, 111, 960u * i, payload, sizeof(payload));
      newest_sequence_number = static_cast<uint16_t>(sender.SequenceNumber() - 1);
      if (i % 50 == 0) std::this_thread::yield();
    }
    // A fast encoder can finish before the other threads were ever
    // scheduled: keep the run going until they have overlapped it and a
    // NACK was answered.
    overlapped = test::WaitUntil(
        [&] {
          StreamDataCounters media, rtx;
          sender.GetDataCounters(&media, &rtx);
          return rtcp_rounds >= 20 && module_rounds >= 20 && rtx.transmitted.packets > 0;
        },
        test::kLongWaitMs);
    encoder_done = true;
    ++finished;
  });
  std::thread pacer_thread([&] {
    int rounds = 0;
    while (!encoder_done || !pacer.Empty()) {
      while (auto packet = pacer.Pop()) sender.TrySendPacket(packet.get(), PacedPacketInfo());
      if (++rounds % 8 == 0) {
        for (auto& padding : sender.GeneratePadding(300)) {
          sender.TrySendPacket(padding.get(), PacedPacketInfo());
        }
      }
      std::this_thread::yield();
    }
    ++finished;
  });
  std::thread rtcp([&] {
    while (!encoder_done) {
      const uint16_t newest = newest_sequence_number;
      std::vector<uint16_t> nacks;
      for (uint16_t back = 1; back <= 20; ++back) nacks.push_back(newest - back * 3);
      sender.OnReceivedNack(nacks, 10);
      sender.OnLossAndRttUpdate(static_cast<uint8_t>(newest % 256), 40 + newest % 200);
      ++rtcp_rounds;
      std::this_thread::yield();
    }
    ++finished;
  });
  std::thread module([&] {
    int round = 0;
    while (!encoder_done) {
      // The configuration calls that also touch the history.
      sender.SetRtt(20 + round % 100);
      sender.SetSequenceNumber(sender.SequenceNumber());
      sender.CullAcknowledgedPackets({static_cast<uint16_t>(newest_sequence_number - 200)});
      sender.SetRtxPayloadType(112, 111);
      sender.ProcessBitrate();
      StreamDataCounters media, rtx;
      sender.GetDataCounters(&media, &rtx);
      sender.GetRtpState();
      ++round;
      ++module_rounds;
      std::this_thread::yield();
    }
    ++finished;
  });

  const bool all_finished = test::WaitUntil([&] { return finished.load() == 4; }, 60000);
  if (!all_finished) {
    // Threads still hold the objects on this stack: nothing safe is left.
    ADD_FAILURE() << "send-path threads did not finish: deadlock";
    abort();
  }
  encoder.join();
  pacer_thread.join();
  EXPECT_TRUE(overlapped) << "no NACK was answered while the threads overlapped";
  rtcp.join();
  module.join();

  StreamDataCounters media, rtx;
  sender.GetDataCounters(&media, &rtx);
  EXPECT_EQ(media.transmitted.packets, static_cast<uint32_t>(kFrames));
  EXPECT_GT(rtx.transmitted.packets, 0u);
  EXPECT_GT(transport.count(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace vrtc
