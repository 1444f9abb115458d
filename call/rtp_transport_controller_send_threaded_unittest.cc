// Real threads on every entry point at once, with the real network controller:
// the run is checked by TSan for races between the callers' threads, the
// "rtp_send_controller" queue and the "PacerThread".
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/rtp_transport_controller_send.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/event.h"
#include "rtc_base/network/sent_packet.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

class CountingRateObserver : public TargetTransferRateObserver {
 public:
  void OnTargetTransferRate(TargetTransferRate) override { ++targets; }
  void OnStartRateUpdate(DataRate) override { ++start_rates; }
  std::atomic<int> targets{0};
  std::atomic<int> start_rates{0};
};

class CountingLossObserver : public RtpSendLossRateObserver {
 public:
  void OnSendLossRateUpdate(int32_t, int32_t) override { ++updates; }
  std::atomic<int> updates{0};
};

TEST(RtpTransportControllerSendThreadedTest, EntryPointsFromManyThreads) {
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  BitrateConstraints constraints;
  constraints.min_bitrate_bps = 30000;
  constraints.start_bitrate_bps = 300000;
  constraints.max_bitrate_bps = 2000000;
  Clock* clock = Clock::SystemInstance();
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr, constraints,
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  CountingRateObserver observer;
  CountingLossObserver loss_observer;
  controller.SetRtpSendLossRateObserver(&loss_observer);
  controller.RegisterTargetTransferRateObserver(&observer);
  controller.OnNetworkAvailability(true);

  constexpr int kPackets = 400;
  std::vector<std::thread> threads;
  // Transport thread: packets added, sent, then acknowledged by feedback.
  threads.emplace_back([&] {
    for (int i = 0; i < kPackets; ++i) {
      RtpPacketSendInfo info;
      info.transport_sequence_number = static_cast<uint16_t>(i);
      info.ssrc = 1111;
      info.length = 1200;
      controller.OnAddPacket(info);
      controller.OnSentPacket(rtc::SentPacket(i, clock->NowMs()));
      if (i % 20 == 19) {
        rtcp::TransportFeedback feedback;
        feedback.SetBase(static_cast<uint16_t>(i - 19), clock->NowUs());
        for (int j = i - 19; j <= i; ++j) {
          feedback.AddReceivedPacket(static_cast<uint16_t>(j), clock->NowUs() + j * 1000);
        }
        controller.OnTransportFeedback(feedback);
      }
    }
  });
  // RTCP thread: receiver reports, REMB, estimates.
  threads.emplace_back([&] {
    for (int i = 1; i <= 50; ++i) {
      RTCPReportBlock block;
      block.source_ssrc = 1111;
      block.extended_highest_sequence_number = static_cast<uint32_t>(i * 100);
      block.packets_lost = i;
      controller.OnReceivedRtcpReceiverReport({block}, 40, clock->NowMs());
      controller.OnReceivedEstimatedBitrate(1000000);
    }
  });
  // Stream and network threads: probes, limits, routes, statistics.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      StreamProbeRequest request;
      request.stream_key = 1;
      request.bitrate_bps = 1000000;
      controller.OnStreamProbe(request);
      controller.SetAllocatedSendBitrateLimits(30000, 0, 1500000);
      controller.SetPacingFactor(2.5f);
      controller.EnablePeriodicAlrProbing(i % 2 == 0);
      rtc::NetworkRoute route;
      route.connected = true;
      route.local_network_id = static_cast<uint16_t>(i % 3);
      controller.OnNetworkRouteChanged("video", route);
      int64_t total = 0, padding = 0;
      controller.GetPacerSendRates(&total, &padding);
      (void)controller.GetAveragePacerDelayMs();
      (void)controller.GetPacerQueuingDelayMs();
    }
  });
  for (std::thread& thread : threads) thread.join();

  rtc::Event done;
  controller.GetWorkerQueue()->PostTask([&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_EQ(observer.start_rates.load(), 1);
  EXPECT_GE(observer.targets.load(), 1);
  EXPECT_GE(loss_observer.updates.load(), 1);
}

}  // namespace
}  // namespace vrtc
