// The controller's lock against a delivering thread: once a receiver is
// destroyed on another thread, its sink sees no further packet, and sinks
// registered meanwhile start receiving.
#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

#include "call/rtp_stream_receiver_controller.h"
#include "call/test/rtp_packet_builder.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

class GuardedSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived&) override {
    if (!registered.load()) late.fetch_add(1);
    received.fetch_add(1);
  }
  std::atomic<bool> registered{false};
  std::atomic<int> received{0};
  std::atomic<int> late{0};
};

TEST(RtpStreamReceiverControllerThreadedTest, DestroyedReceiverGetsNoMorePackets) {
  const int32_t previous = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);  // one info line per receiver otherwise
  RtpStreamReceiverController controller;
  GuardedSink sinks[2];
  std::atomic<bool> stop{false};
  std::thread delivery([&] {
    const RtpPacketReceived packets[2] = {call_test::RoutedPacket(1), call_test::RoutedPacket(2)};
    for (uint64_t i = 0; !stop.load(); ++i) controller.OnRtpPacket(packets[i % 2]);
  });
  for (int round = 0; round < 200; ++round) {
    GuardedSink& sink = sinks[round % 2];
    const int before = sink.received.load();
    sink.registered = true;
    auto receiver = controller.CreateReceiver(static_cast<uint32_t>(round % 2 + 1), &sink);
    ASSERT_TRUE(test::WaitUntil([&] { return sink.received.load() > before; }));
    receiver.reset();
    sink.registered = false;
  }
  stop = true;
  delivery.join();
  EXPECT_EQ(sinks[0].late.load() + sinks[1].late.load(), 0);
  rtc::SetLogSeverityThreshold(previous);
}

}  // namespace
}  // namespace vrtc
