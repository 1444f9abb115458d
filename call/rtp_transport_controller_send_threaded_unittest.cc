// Real threads on every entry point at once, with the real network controller:
// the run is checked by TSan for races between the callers' threads, the
// "rtp_send_controller" queue and the "PacerThread". A second run sends real
// RTP through the pacer and router to a receiver's feedback proxy on its own
// process thread, whose feedback comes back from that thread.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/types/span.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/transport/field_trial_based_config.h"
#include "call/rtp_transport_controller_send.h"
#include "gtest/gtest.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/event.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Counts the controller's rate callbacks; the fields are atomic because the controller's task
// queue writes them while the test thread reads them after joining.
class CountingRateObserver : public TargetTransferRateObserver {
 public:
  void OnTargetTransferRate(TargetTransferRate) override { ++targets; }
  void OnStartRateUpdate(DataRate) override { ++start_rates; }
  std::atomic<int> targets{0};
  std::atomic<int> start_rates{0};
};

// Counts loss-rate callbacks, written on the controller's task queue and read by the test thread.
class CountingLossObserver : public RtpSendLossRateObserver {
 public:
  void OnSendLossRateUpdate(int32_t, int32_t) override { ++updates; }
  std::atomic<int> updates{0};
};

// Each entry point is driven from its own thread at once; the counts asserted at the end are loose
// lower bounds because scheduling decides how many updates land, so the real check is that the
// race detector stays quiet.
TEST(RtpTransportControllerSendThreadedTest, EntryPointsFromManyThreads) {
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  BitrateConstraints constraints;
  constraints.min_bitrate_bps = 30000;
  constraints.start_bitrate_bps = 300000;
  constraints.max_bitrate_bps = 2000000;
  // Real wall-clock time, since the threads and the pacer run in real time here.
  Clock* clock = Clock::SystemInstance();
  // Outlive the controller, whose task queue reports to them until it goes.
  CountingRateObserver observer;
  CountingLossObserver loss_observer;
  // No event log and no network controller factory are passed, unlike the unit tests' recording
  // factory; the pacer gets a real process thread of its own.
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr, constraints,
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  // Both observers are set before the threads start, so the start rate and the first loss reports
  // cannot slip past them.
  controller.SetRtpSendLossRateObserver(&loss_observer);
  controller.RegisterTargetTransferRateObserver(&observer);
  // Network availability comes last, after the observers are in place, as in the unit tests where
  // it makes the network controller exist.
  controller.OnNetworkAvailability(true);

  // 400 packets give 20 feedback reports, one after each 20th packet (i = 19, 39, ..., 399);
  // sequence numbers 0..399 fit in uint16_t without wrapping.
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
      // The sent-packet id equals the transport sequence number, so the sends line up with
      // OnAddPacket and the later feedback.
      controller.OnSentPacket(rtc::SentPacket(i, clock->NowMs()));
      // At i = 19 the feedback has base 0 and acknowledges 0..19; at i = 39 it covers 20..39, and
      // so on, so every packet is acknowledged exactly once.
      if (i % 20 == 19) {
        rtcp::TransportFeedback feedback;
        feedback.SetBase(static_cast<uint16_t>(i - 19), clock->NowUs());
        for (int j = i - 19; j <= i; ++j) {
          // Arrival times step 1000 us per sequence number, so the acknowledged packets look
          // evenly spaced 1 ms apart.
          feedback.AddReceivedPacket(static_cast<uint16_t>(j), clock->NowUs() + j * 1000);
        }
        controller.OnTransportFeedback(feedback);
      }
    }
  });
  // RTCP thread: receiver reports, REMB, estimates.
  threads.emplace_back([&] {
    // Highest sequence number grows by 100 and the lost count by 1 per report (100/1, 200/2, ...
    // 5000/50), so each report after the first carries a positive delta that can become a loss
    // update.
    for (int i = 1; i <= 50; ++i) {
      RTCPReportBlock block;
      block.source_ssrc = 1111;
      block.extended_highest_sequence_number = static_cast<uint32_t>(i * 100);
      block.packets_lost = i;
      // 40 is the round-trip time in ms that goes with each report.
      controller.OnReceivedRtcpReceiverReport({block}, 40, clock->NowMs());
      controller.OnReceivedEstimatedBitrate(1000000);
    }
  });
  // Stream and network threads: probes, limits, routes, statistics.
  threads.emplace_back([&] {
    // Route changes, limits, probes and statistics reads all race with the transport and RTCP
    // threads and with the pacer thread.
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
      // The local network id cycles through 0, 1, 2, so consecutive routes always differ.
      route.local_network_id = static_cast<uint16_t>(i % 3);
      controller.OnNetworkRouteChanged("video", route);
      int64_t total = 0, padding = 0;
      // Pacer statistics are read from this thread while the pacer thread updates them.
      controller.GetPacerSendRates(&total, &padding);
      (void)controller.GetAveragePacerDelayMs();
      (void)controller.GetPacerQueuingDelayMs();
    }
  });
  // All callers must finish before the queue is drained and the counters are read.
  for (std::thread& thread : threads) thread.join();

  // The task queue runs tasks in the order they were posted, so once this marker task has run,
  // every earlier task has run too; the wait gives up after 10000 ms.
  rtc::Event done;
  controller.GetWorkerQueue()->PostTask([&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(10000));
  // Exactly one start rate is expected, even though several threads raced.
  EXPECT_EQ(observer.start_rates.load(), 1);
  EXPECT_GE(observer.targets.load(), 1);
  EXPECT_GE(loss_observer.updates.load(), 1);
}

// The receiving end on real threads: RTP arrives on the network thread and
// feedback leaves from the receiver's process thread, straight back into the
// sender's controller.
class LoopbackPeer : public Transport, public TransportFeedbackSenderInterface {
 public:
  // Extension id 5 must match the id the sending stream registers, or Parse would find no
  // transport sequence number for the proxy.
  explicit LoopbackPeer(RtpTransportControllerSend* send)
      : send_(send), proxy_(Clock::SystemInstance(), this, &field_trials_) {
    extensions_.Register<TransportSequenceNumber>(5);
  }
  RemoteEstimatorProxy* proxy() { return &proxy_; }

  // On "PacerThread".
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    // The send is reported to the controller before the bytes are queued, using the pacer's packet
    // id so the feedback can be matched later.
    rtc::SentPacket sent(options.packet_id, Clock::SystemInstance()->NowMs());
    sent.info.included_in_feedback = options.included_in_feedback;
    sent.info.packet_size_bytes = length;
    send_->OnSentPacket(sent);
    // wire_ is shared between the pacer thread, which appends, and the network thread, which
    // drains.
    std::lock_guard<std::mutex> lock(mutex_);
    wire_.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  // On the network thread: hands what is on the wire to the proxy.
  void Deliver() {
    // The queue is swapped out under the lock and parsed after it is released, so the pacer thread
    // is not held up by parsing.
    std::deque<std::vector<uint8_t>> packets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      packets.swap(wire_);
    }
    for (const auto& bytes : packets) {
      RtpPacketReceived packet(&extensions_);
      // Bytes that do not parse as RTP are skipped and not counted.
      if (!packet.Parse(bytes.data(), bytes.size())) continue;
      ParsedRtpHeader header;
      packet.GetHeader(&header);
      // The proxy gets the arrival time, payload size and header, including the transport sequence
      // number it acknowledges.
      proxy_.IncomingPacket(Clock::SystemInstance()->NowMs(), packet.payload_size(), header);
      ++delivered;
    }
  }

  // On the receiver's process thread.
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    for (const auto& packet : packets) {
      // Each RTCP packet is serialized and parsed again as transport feedback; any packet that is
      // not feedback fails to parse and is skipped.
      packet->Build(rtcp::RtcpPacket::kMaxBuildSize, [this](absl::Span<const uint8_t> bytes) {
        rtcp::CommonHeader header;
        rtcp::TransportFeedback feedback;
        if (header.Parse(bytes.data(), bytes.size()) && feedback.Parse(header)) {
          // Feedback reaches the controller from the receiver's process thread, a different thread
          // from the one that sent the media.
          send_->OnTransportFeedback(feedback);
          ++feedback_reports;
        }
      });
    }
    return true;
  }

  // Atomic so the test thread can poll the counts while other threads update them.
  std::atomic<int> delivered{0};
  std::atomic<int> feedback_reports{0};

 private:
  RtpTransportControllerSend* const send_;
  // Declared before proxy_, which is built with its address.
  FieldTrialBasedConfig field_trials_;
  RtpHeaderExtensionMap extensions_;
  RemoteEstimatorProxy proxy_;
  std::mutex mutex_;
  // Owned copies of every sent packet, waiting for Deliver.
  std::deque<std::vector<uint8_t>> wire_;
};

// Real media goes through the pacer and router to the peer, and the peer's feedback comes back,
// all on separate threads.
TEST(RtpTransportControllerSendThreadedTest, MediaThroughPacerAndFeedbackProxyOnRealThreads) {
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  BitrateConstraints constraints;
  constraints.min_bitrate_bps = 30000;
  constraints.start_bitrate_bps = 300000;
  constraints.max_bitrate_bps = 2000000;
  Clock* clock = Clock::SystemInstance();
  // Outlives the controller, whose task queue reports to it until it goes.
  CountingRateObserver observer;
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr, constraints,
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  controller.RegisterTargetTransferRateObserver(&observer);
  controller.OnNetworkAvailability(true);

  // The peer is declared after the controller, so it is destroyed first and never holds a pointer
  // to a destroyed controller.
  LoopbackPeer peer(&controller);
  std::unique_ptr<ProcessThread> receiver_thread = ProcessThread::Create("ReceiverProcess");
  // The receiver's process thread drives the proxy, which sends its feedback through the peer's
  // SendCombinedRtcpPacket.
  receiver_thread->RegisterModule(peer.proxy(), RTC_FROM_HERE);
  receiver_thread->Start();

  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  RtpRtcp::Configuration config;
  config.clock = clock;
  config.outgoing_transport = &peer;
  // The stream hands packets to the pacer, and OnAddPacket calls go to the controller's feedback
  // observer.
  config.paced_sender = controller.packet_sender();
  config.transport_feedback_callback = controller.transport_feedback_observer();
  config.local_media_ssrc = 0x3333;
  config.global_config = global.get();
  std::unique_ptr<RtpRtcp> stream = RtpRtcp::Create(config);
  ASSERT_EQ(stream->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  stream->SetSendingStatus(true);
  stream->SetSendingMediaStatus(true);
  // The router must know the module before the pacer can send its packets.
  controller.packet_router()->AddSendRtpModule(stream.get(), /*remb_candidate=*/false);

  std::atomic<bool> stop{false};
  // Media thread: a 1000-byte frame every 10 ms.
  std::thread media([&] {
    while (!stop.load()) {
      // One 1000-byte frame every 10 ms is 100 frames a second, about 800 kbps of payload.
      std::unique_ptr<RtpPacketToSend> packet = stream->RtpSender()->AllocatePacket();
      packet->SetPayloadType(96);
      packet->SetMarker(true);
      packet->AllocatePayload(1000);
      // A packet without a sequence number is dropped rather than sent.
      if (stream->RtpSender()->AssignSequenceNumber(packet.get())) {
        packet->set_packet_type(RtpPacketToSend::Type::kVideo);
        stream->RtpSender()->SendToNetwork(std::move(packet));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Network thread: delivers what the pacer sent.
  std::thread network([&] {
    while (!stop.load()) {
      peer.Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Passes once five feedback reports have come back.
  const bool fed_back = test::WaitUntil([&] { return peer.feedback_reports.load() >= 5; });
  // Shutdown order: stop and join the feeding threads, stop the receiver thread, and only then
  // detach the proxy and the stream.
  stop = true;
  media.join();
  network.join();
  receiver_thread->Stop();
  receiver_thread->DeRegisterModule(peer.proxy());
  controller.packet_router()->RemoveSendRtpModule(stream.get());

  // Expectations come after every thread is joined; an early return with a joinable std::thread
  // would terminate the process.
  EXPECT_TRUE(fed_back);
  EXPECT_GT(peer.delivered.load(), 0);
  EXPECT_GE(observer.targets.load(), 1);
}

}  // namespace
}  // namespace vrtc
