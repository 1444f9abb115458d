// The packet buffer and the NACK module used from the threads the receive
// stream uses them from.
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/test/video_packet_maker.h"
#include "rtc_base/location.h"
#include "test/simulated_clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace video_coding {
namespace {

class CheckingSink : public OnAssembledFrameCallback {
 public:
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    // Every frame is three packets of ten bytes, each filled with its
    // sequence number's low byte.
    bool intact = frame->size() == 30;
    for (size_t i = 0; intact && i < frame->size(); ++i)
      intact = frame->data()[i] == static_cast<uint8_t>(frame->first_seq_num() + i / 10);
    if (!intact) broken.fetch_add(1);
    last_seq.store(frame->last_seq_num());
    frames.fetch_add(1);
  }
  std::atomic<int> frames{0};
  std::atomic<int> broken{0};
  std::atomic<int> last_seq{-1};
};

TEST(PacketBufferThreadedTest, InsertsBesideClearToAndGetters) {
  ::test::SimulatedClock clock(1000);
  CheckingSink sink;
  PacketBuffer buffer(&clock, 512, 2048, &sink);
  constexpr int kFrames = 3000;
  std::atomic<bool> done{false};

  std::thread reader([&] {
    while (!done.load()) {
      const int last = sink.last_seq.load();
      if (last >= 0) buffer.ClearTo(static_cast<uint16_t>(last));
      buffer.LastReceivedPacketMs();
      buffer.LastReceivedKeyframePacketMs();
      buffer.GetUniqueFramesSeen();
      buffer.PacketJitterMs();
      buffer.GetAndResetQualityCounter();
      std::this_thread::yield();
    }
  });

  uint16_t seq = 65000;  // across the wrap
  for (int frame = 0; frame < kFrames; ++frame) {
    const uint32_t timestamp = 3000u * frame;
    // Within a frame the packets arrive out of order.
    for (int order : {2, 0, 1}) {
      ReceivedVideoPacket packet = ::test::MakeVideoPacket(
          static_cast<uint16_t>(seq + order), timestamp, order == 0, order == 2);
      packet.times_nacked = 0;
      buffer.InsertPacket(&packet);
    }
    seq += 3;
    clock.AdvanceMs(1);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(sink.frames.load(), kFrames);
  EXPECT_EQ(sink.broken.load(), 0);
}

class CountingFeedback : public NackSender, public KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>& seqs, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    nacked += seqs.size();
  }
  void RequestKeyFrame() override { keyframes.fetch_add(1); }
  size_t Nacked() {
    std::lock_guard<std::mutex> lock(mutex);
    return nacked;
  }
  std::mutex mutex;
  size_t nacked = 0;
  std::atomic<int> keyframes{0};
};

TEST(NackModuleThreadedTest, ProcessThreadBesidePackets) {
  ::test::SimulatedClock clock(1000);
  CountingFeedback feedback;
  NackModule nack(&clock, &feedback, &feedback, -1);
  std::unique_ptr<ProcessThread> process_thread = ProcessThread::Create("NackTestThread");
  process_thread->RegisterModule(&nack, RTC_FROM_HERE);
  process_thread->Start();

  // Every tenth packet is lost; the simulated clock moves 5 ms a packet, so
  // both the packet path and the timer path NACK.
  for (int i = 0; i < 20000; ++i) {
    if (i % 10 == 3) continue;
    nack.OnReceivedPacket(static_cast<uint16_t>(i), i % 300 == 0, false);
    if (i % 7 == 0) nack.UpdateRtt(50 + i % 100);
    if (i % 11 == 0) nack.UpdateJitter(i % 40);
    if (i % 50 == 0) nack.ClearUpTo(static_cast<uint16_t>(i - 200));
    clock.AdvanceMs(5);
    if (i % 100 == 0) process_thread->WakeUp(&nack);
  }
  EXPECT_TRUE(::test::WaitUntil([&] { return feedback.Nacked() > 0; }));
  process_thread->DeRegisterModule(&nack);
  process_thread->Stop();
  EXPECT_EQ(feedback.keyframes.load(), 0);
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
