/*
 * Tests CallFactory's trial parsing and its choice between a plain call and a DegradedCall, then
 * test DegradedCall itself over fakes. Trials() turns a map into the factory's lookup, so no test
 * touches the process-wide trial store. RecordingCall stands in for the wrapped call and records
 * the transport, sent ids and delivered sizes that DegradedCall passes on. CountingTransport is
 * the real end of the emulated send link. The send-side tests run the pipe on a real task queue
 * and poll for arrivals; the receive-side test drives the link by hand with a SimulatedClock.
 */
#include "call/call_factory.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/degraded_call.h"
#include "call/test/call_test_fakes.h"
#include "call/test/fake_call.h"
#include "gtest/gtest.h"
#include "rtc_base/network/sent_packet.h"
#include "test/simulated_clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// An audio send stream that discards every frame; RecordingCall returns its address so a test can
// check that DegradedCall hands back the wrapped call's stream.
class DummyAudioSendStream : public AudioSendStream {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame>) override {}
};

// Counts the packets that come out of the emulated link. The counters are atomic because the pipe
// delivers on its own task queue while the test thread polls them.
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

class RecordingCall : public call_test::FakeCall {
 public:
  AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) override {
    // Under a send degradation this records the adapter DegradedCall put in the config, not the
    // test's own transport.
    send_transport = config.send_transport;
    return &audio_send_stream;
  }
  void OnSentPacket(const rtc::SentPacket& packet) override { sent.push_back(packet.packet_id); }
  DummyAudioSendStream audio_send_stream;
  Transport* send_transport = nullptr;
  DeliveryStatus DeliverPacket(MediaType, rtc::CopyOnWriteBuffer packet, int64_t) override {
    delivered.push_back(packet.size());
    return DELIVERY_OK;
  }
  std::vector<int64_t> sent;
  std::vector<size_t> delivered;
};

// The map is captured by value, so the lookup stays valid after the argument is gone; unknown
// names give an empty string, like an unset trial.
CallFactory::FieldTrialLookup Trials(std::map<std::string, std::string> values) {
  return [values](const std::string& name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(CallFactoryTest, ParsesEachDirectionFromItsTrials) {
  CallFactory factory(Trials({{"VRTCFakeNetworkSendDelayMs", "40"},
                              {"VRTCFakeNetworkSendLossPercent", "5"},
                              {"VRTCFakeNetworkSendAllowReordering", "0"},
                              {"VRTCFakeNetworkSendQueueLength", "12"},
                              {"VRTCFakeNetworkReceiveCapacityKbps", "Enabled"}}));
  const absl::optional<BuiltInNetworkBehaviorConfig> send = factory.ParseDegradationConfig(true);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->queue_delay_ms, 40);
  EXPECT_EQ(send->loss_percent, 5);
  EXPECT_TRUE(send->allow_reordering);  // any value that reads sets it
  EXPECT_EQ(send->queue_length_packets, 12u);
  // No trial names a burst loss length, so it keeps -1.
  EXPECT_EQ(send->avg_burst_loss_length, -1);
  // "Enabled" is no number: the receive direction stays plain.
  EXPECT_FALSE(factory.ParseDegradationConfig(false));
}

// With no trials the factory returns a plain call with a receive-side congestion controller. One
// receive trial yields a DegradedCall that exposes none and is itself the packet receiver, so
// incoming packets cross its link first.
TEST(CallFactoryTest, PlainCallWithoutNetworkTrials) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  CallConfig config(nullptr);
  config.task_queue_factory = task_queue_factory.get();
  std::unique_ptr<Call> call(CallFactory(Trials({})).CreateCall(config));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(dynamic_cast<DegradedCall*>(call.get()), nullptr);
  EXPECT_NE(call->GetReceiveSideCongestionController(), nullptr);

  std::unique_ptr<Call> degraded(
      CallFactory(Trials({{"VRTCFakeNetworkReceiveDelayMs", "10"}})).CreateCall(config));
  ASSERT_NE(dynamic_cast<DegradedCall*>(degraded.get()), nullptr);
  EXPECT_EQ(degraded->GetReceiveSideCongestionController(), nullptr);
  EXPECT_EQ(degraded->Receiver(), static_cast<DegradedCall*>(degraded.get()));
}

// A call made with the default factories has call statistics, and the send
// transport's receiver-report loss reaches them.
TEST(CallFactoryTest, DefaultCallStatisticsHearTheSendTransportsLoss) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  CallConfig config(nullptr);
  config.task_queue_factory = task_queue_factory.get();
  std::unique_ptr<Call> call(CallFactory(Trials({})).CreateCall(config));
  ASSERT_NE(call, nullptr);
  // Two reports for SSRC 1234: the extended highest sequence number rises 1000 → 2000 and the lost
  // count reaches 50, so 1000 packets were expected and 50 of them lost, which is 5 %.
  RtcpBandwidthObserver* reports = call->GetTransportControllerSend()->GetBandwidthObserver();
  RTCPReportBlock block;
  block.source_ssrc = 1234;
  block.extended_highest_sequence_number = 1000;
  reports->OnReceivedRtcpReceiverReport({block}, 0, 1000);
  block.extended_highest_sequence_number = 2000;
  block.packets_lost = 50;
  reports->OnReceivedRtcpReceiverReport({block}, 0, 2000);
  Call::Stats stats;
  // The figures may not be visible at once, so the test polls until a nonzero expected count shows
  // up.
  ASSERT_TRUE(test::WaitUntil([&] {
    stats = call->GetStats(true);
    return stats.transport_send_expected != 0;
  }));
  EXPECT_EQ(stats.transport_send_expected, 1000);
  EXPECT_FLOAT_EQ(stats.transport_send_loss, 5.0f);
  EXPECT_EQ(call->GetStats(true).transport_send_expected, 0);  // read once
}

TEST(CallFactoryDeathTest, NegativeQueueLengthIsFatal) {
  // "-1" reads as a number, so parsing reaches the check on the queue length, which kills the
  // process with the expected message.
  CallFactory factory(Trials({{"VRTCFakeNetworkSendQueueLength", "-1"}}));
  EXPECT_DEATH(factory.ParseDegradationConfig(true), "queue_length >= 0");
}

// With only a send degradation, packets are received through the wrapped call. Socket-level sent
// reports are not forwarded, because the send adapters report each send themselves.
TEST(DegradedCallTest, SendOnlyConfigurationKeepsTheWrappedReceiverAndDropsSentPackets) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  auto wrapped = std::make_unique<RecordingCall>();
  RecordingCall* inner = wrapped.get();
  BuiltInNetworkBehaviorConfig send;
  send.queue_delay_ms = 20;
  DegradedCall call(std::move(wrapped), send, absl::nullopt, task_queue_factory.get());
  EXPECT_EQ(call.Receiver(), inner->Receiver());
  call.OnSentPacket(rtc::SentPacket(5, 100));
  EXPECT_TRUE(inner->sent.empty());
}

// The adapters report their sends to the wrapped call and the pipe delivers
// them late on its own queue; the call tears down with delayed processing
// still queued (the queue goes before the pipe it processes).
TEST(DegradedCallTest, SendPipeDelaysPacketsAndDiesCleanly) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  CountingTransport transport;
  auto wrapped = std::make_unique<RecordingCall>();
  RecordingCall* inner = wrapped.get();
  BuiltInNetworkBehaviorConfig send;
  send.queue_delay_ms = 50;
  auto call = std::make_unique<DegradedCall>(std::move(wrapped), send, absl::nullopt,
                                             task_queue_factory.get());
  AudioSendStream::Config config(&transport);
  AudioSendStream* stream = call->CreateAudioSendStream(config);
  ASSERT_EQ(stream, &inner->audio_send_stream);
  ASSERT_NE(inner->send_transport, nullptr);
  ASSERT_NE(inner->send_transport, &transport);  // the adapter
  const rtc::CopyOnWriteBuffer packet = call_test::RtpBytes(1, 1);
  PacketOptions options;
  options.packet_id = 17;
  EXPECT_TRUE(inner->send_transport->SendRtp(packet.cdata(), packet.size(), options));
  options.packet_id = -1;
  EXPECT_TRUE(inner->send_transport->SendRtp(packet.cdata(), packet.size(), options));
  EXPECT_EQ(inner->sent, std::vector<int64_t>{17});  // only packets with an id are reported
  EXPECT_EQ(transport.rtp.load(), 0);                // still on the emulated link
  // With a 50 ms delay, neither packet has arrived yet; the wait allows up to 10000 for both.
  EXPECT_TRUE(::test::WaitUntil([&] { return transport.rtp.load() == 2; }, 10000));

  // Queue more delayed work, then tear down at once.
  for (int i = 0; i < 20; ++i) inner->send_transport->SendRtcp(packet.cdata(), packet.size());
  // Twenty RTCP packets are still queued when the stream and the call go; the test passes if
  // teardown completes without a crash.
  call->DestroyAudioSendStream(stream);
  call.reset();
}

// A packet due after the first one's delivery still comes out: the wake-up
// for the first must not hide the one for the second.
TEST(DegradedCallTest, SendPipeDeliversPacketsDueAtDifferentTimes) {
  auto task_queue_factory = CreateDefaultTaskQueueFactory();
  CountingTransport transport;
  auto wrapped = std::make_unique<RecordingCall>();
  RecordingCall* inner = wrapped.get();
  BuiltInNetworkBehaviorConfig send;
  send.queue_delay_ms = 30;
  auto call = std::make_unique<DegradedCall>(std::move(wrapped), send, absl::nullopt,
                                             task_queue_factory.get());
  AudioSendStream::Config config(&transport);
  AudioSendStream* stream = call->CreateAudioSendStream(config);
  const rtc::CopyOnWriteBuffer packet = call_test::RtpBytes(1, 1);
  PacketOptions options;
  // With a 30 ms delay, sends at about 0, 15 and 30 ms fall due at about 30, 45 and 60 ms. Each
  // delivery must leave a wake-up scheduled for the next one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(inner->send_transport->SendRtp(packet.cdata(), packet.size(), options));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_TRUE(::test::WaitUntil([&] { return transport.rtp.load() == 3; }, 10000));
  call->DestroyAudioSendStream(stream);
}

TEST(DegradedCallTest, ReceivedPacketsPassTheEmulatedLink) {
  test::SimulatedClock clock(1000);
  auto wrapped = std::make_unique<RecordingCall>();
  RecordingCall* inner = wrapped.get();
  BuiltInNetworkBehaviorConfig receive;
  receive.queue_delay_ms = 30;
  // No task queue factory and a simulated clock starting at 1000 ms: the receive link only
  // advances when a packet is delivered.
  DegradedCall call(std::move(wrapped), absl::nullopt, receive, nullptr, &clock);
  EXPECT_EQ(call.Receiver(), &call);
  // No send degradation, so socket-level sent reports go straight to the wrapped call.
  call.OnSentPacket(rtc::SentPacket(5, 100));
  EXPECT_EQ(inner->sent, std::vector<int64_t>{5});
  EXPECT_EQ(call.Receiver()->DeliverPacket(MediaType::AUDIO, call_test::RtpBytes(1, 1), -1),
            PacketReceiver::DELIVERY_OK);
  EXPECT_TRUE(inner->delivered.empty());  // still on the link
  clock.AdvanceMs(31);
  // This delivery drives the link. The first packet was due at 1030 ms and the clock reads 1031,
  // so it comes out; the second stays on the link.
  call.Receiver()->DeliverPacket(MediaType::AUDIO, call_test::RtpBytes(1, 2), -1);
  ASSERT_EQ(inner->delivered.size(), 1u);
  EXPECT_EQ(inner->delivered[0], call_test::RtpBytes(1, 1).size());
}

}  // namespace
}  // namespace vrtc
