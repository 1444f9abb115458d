/*
 * Tests two transports joined by fake packet transports on the current thread, whose clock is a
 * manual clock shared with both handlers, so tick timing can be checked to the millisecond. Make
 * builds both transports from a map of configuration answers and wires their signals to one
 * recorder each; Connect makes both wires writable, starts both ends and steps time until both are
 * ready. Advance moves the clock 1 ms at a time and runs whatever falls due, which is how every
 * test drives ticks, heartbeats and acknowledgements. Each test calls Make first, and the loops
 * that call it again destroy the previous transports before doing so.
 */
#include "media/sctp/qzsctp_transport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/fake_packet_transport_for_testing.h"
#include "media/sctp/qzsctp/qzsctp_packet.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/memory_datagram_stream.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Installs a hook that answers keys from the map, with an empty string for any other key, and
// builds the config with it; the hook is cleared before returning, so only values read during
// creation come from the map.
std::unique_ptr<VexoGlobalConfig> MakeConfig(std::map<std::string, std::string> answers) {
  SetConfigValueHook([answers](const std::string& key) {
    auto it = answers.find(key);
    return it == answers.end() ? std::string() : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(nullptr);
  return config;
}

// Counts ready and association-up signals and keeps every received message and closed stream id in
// order.
struct Recorder : public sigslot::has_slots<> {
  void OnReady() { ++ready; }
  void OnUp() { ++up; }
  void OnMessage(const InboundDataParams& params, const rtc::CopyOnWriteBuffer& payload) {
    received.push_back({params, std::string(payload.data<char>(), payload.size())});
  }
  void OnClosed(int sid) { closed.push_back(sid); }
  int ready = 0;
  int up = 0;
  std::vector<std::pair<InboundDataParams, std::string>> received;
  std::vector<int> closed;
};

// Two transports over joined fake packet transports, with the current thread
// and both handlers on one manual clock.
class QzSctpTransportTest : public ::testing::Test {
 protected:
  // The thread's clock becomes clock_, so delayed posts such as the tick fall due only as Advance
  // moves it; the wires are joined so that each one's sends reach the other.
  QzSctpTransportTest() : thread_(rtc::Thread::Current()) {
    thread_->SetClockForTesting(&clock_);
    a_wire_.ConnectTo(&b_wire_);
  }
  // Transports are destroyed before the thread's clock is restored.
  ~QzSctpTransportTest() override {
    a_.reset();
    b_.reset();
    thread_->SetClockForTesting(nullptr);
  }

  void Make(std::map<std::string, std::string> answers = {}) {
    config_ = MakeConfig(answers);
    a_ = std::make_unique<QzSctpTransport>(thread_, &a_wire_, config_.get(), &clock_);
    b_ = std::make_unique<QzSctpTransport>(thread_, &b_wire_, config_.get(), &clock_);
    const std::pair<QzSctpTransport*, Recorder*> ends[] = {{a_.get(), &a_events_},
                                                           {b_.get(), &b_events_}};
    for (const auto& [transport, recorder] : ends) {
      transport->SignalReadyToSend.connect(recorder, &Recorder::OnReady);
      transport->SignalAssociationUp.connect(recorder, &Recorder::OnUp);
      transport->SignalMessageReceived.connect(recorder, &Recorder::OnMessage);
      transport->SignalClosingComplete.connect(recorder, &Recorder::OnClosed);
    }
  }
  // Moves the clock in 1 ms steps, running whatever falls due.
  void Advance(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      rtc::testing::ProcessPendingMessages();
    }
  }
  void Connect() {
    a_wire_.SetWritable(true);
    b_wire_.SetWritable(true);
    a_->Start(5000, 5000, 262144);
    b_->Start(5000, 5000, 262144);
    // Both wires are made writable before Start, then up to 2000 ms pass in 1 ms steps until both
    // sides are ready.
    for (int i = 0; i < 2000 && !(a_->IsReadyToSend() && b_->IsReadyToSend()); ++i) Advance(1);
    ASSERT_TRUE(a_->IsReadyToSend() && b_->IsReadyToSend());
  }
  size_t HeartbeatsSentByA() const {
    size_t count = 0;
    // Counts a's outgoing packets whose byte at index 1 equals the heartbeat packet type.
    for (const std::string& packet : a_wire_.sent()) count += packet[1] == QZSctp::kPacketHeartbeat;
    return count;
  }

  rtc::ManualMonotonicClock clock_{2000000};
  rtc::Thread* thread_;
  FakePacketTransportForTesting a_wire_{"a"};
  FakePacketTransportForTesting b_wire_{"b"};
  std::unique_ptr<VexoGlobalConfig> config_;
  std::unique_ptr<QzSctpTransport> a_;
  std::unique_ptr<QzSctpTransport> b_;
  Recorder a_events_;
  Recorder b_events_;
};

TEST_F(QzSctpTransportTest, SendsAreRefusedUntilStartedAndConnected) {
  Make();
  SendDataParams params;
  params.sid = 1;
  SendDataResult result = SDR_SUCCESS;
  const rtc::CopyOnWriteBuffer payload("hello", 5);
  // Before Start there is no handler, so the send is an error; once started but not yet connected
  // it is blocked instead, and repeated Starts keep the same handler.
  EXPECT_FALSE(a_->SendData(params, payload, &result));
  EXPECT_EQ(result, SDR_ERROR);
  a_->Start(0, 0, 0);
  EXPECT_TRUE(a_->Start(0, 0, 0));  // again: no change
  const QZSctp::Handler* handler = a_->handler();
  a_->Start(0, 0, 0);
  EXPECT_EQ(a_->handler(), handler);
  EXPECT_FALSE(a_->SendData(params, payload, &result));
  EXPECT_EQ(result, SDR_BLOCK);
  Connect();
  EXPECT_EQ(a_events_.ready, 1);
  EXPECT_EQ(a_events_.up, 1);
  EXPECT_TRUE(a_->SendData(params, payload, &result));
  EXPECT_EQ(result, SDR_SUCCESS);
  Advance(50);
  ASSERT_EQ(b_events_.received.size(), 1u);
  EXPECT_EQ(b_events_.received[0].first.sid, 1);
  // The parameters were left at their defaults, which arrive as text on b.
  EXPECT_EQ(b_events_.received[0].first.type, DMT_TEXT);
  EXPECT_EQ(b_events_.received[0].second, "hello");
  // Every packet is tagged as SCTP traffic.
  for (int type : a_wire_.sent_packet_types()) EXPECT_EQ(type, rtc::kPacketTypeSctp);
  EXPECT_EQ(a_->GetMaxMessageSize(), 262144);
  EXPECT_FALSE(a_->GetMaxOutboundStreams());
}

TEST_F(QzSctpTransportTest, WritabilityBeforeOrAfterStartConnectsOnce) {
  // Writability comes before Start in one round and after it in the other; each round must log
  // exactly one ConnectRemote.
  for (bool writable_first : {true, false}) {
    Make();
    test::ScopedLogCapture log;
    if (writable_first) {
      a_wire_.SetWritable(true);
      a_->Start(0, 0, 0);
    } else {
      a_->Start(0, 0, 0);
      a_wire_.SetWritable(true);
    }
    a_wire_.SetWritable(false);
    a_wire_.SetWritable(true);  // a second writable signal does nothing
    EXPECT_EQ(log.Count(" ConnectRemote"), 1u) << writable_first;
    // Transports are destroyed and the wire made unwritable again so that the next round starts
    // from the same state.
    a_.reset();
    b_.reset();
    a_wire_.SetWritable(false);
    rtc::testing::ProcessPendingMessages();
  }
}

TEST_F(QzSctpTransportTest, TicksEvery20MsAndWeakTickStartsAfter100) {
  // Only a is started, so it stays connecting and keeps sending heartbeats; its first tick, at 20
  // ms or at 100 ms with weak tick, sends the first one.
  for (bool weak : {false, true}) {
    Make({{"qzsctp_ticket_weak", weak ? "true" : "false"}});
    EXPECT_EQ(a_->weak_tick(), weak);
    a_wire_.SetWritable(true);
    const size_t before = HeartbeatsSentByA();
    a_->Start(0, 0, 0);
    Advance(weak ? 99 : 19);
    EXPECT_EQ(HeartbeatsSentByA(), before) << weak;
    Advance(1);
    EXPECT_EQ(HeartbeatsSentByA(), before + 1) << weak;
    // Connecting: a heartbeat every 40 ms, ticks every 20 ms.
    Advance(40);
    EXPECT_EQ(HeartbeatsSentByA(), before + 2) << weak;
    a_.reset();
    b_.reset();
    a_wire_.SetWritable(false);
    rtc::testing::ProcessPendingMessages();
  }
}

TEST_F(QzSctpTransportTest, ReportsAcknowledgementDelayEveryFiveSeconds) {
  std::vector<std::vector<std::string>> events;
  // Captures only the rtcEvent reports whose code and first field match the delay report.
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    if (type == "rtcEvent" && code == 0 && !fields.empty() && fields[0] == "100009")
      events.push_back(fields);
  });
  Make();
  Connect();
  // A period without acknowledgements raises nothing.
  Advance(5100);
  EXPECT_TRUE(events.empty());
  SendDataParams params;
  params.sid = 3;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a_->SendData(params, rtc::CopyOnWriteBuffer("m", 1), nullptr));
  // Three sends on sid 3 and another interval give one report, whose third field starts with the
  // average and a dash and ends with -3, the acknowledgement count.
  Advance(5100);
  SetRtcEventHook(nullptr);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 4u);
  EXPECT_EQ(events[0][3], "1004");
  EXPECT_EQ(events[0][2].substr(0, events[0][1].size() + 1), events[0][1] + "-");
  EXPECT_EQ(events[0][2].substr(events[0][2].size() - 2), "-3");
  EXPECT_EQ(a_->messages_acked(), 3u);
}

TEST_F(QzSctpTransportTest, RemovedStreamReportsClosingCompleteLater) {
  Make();
  EXPECT_TRUE(a_->AddStream(4));
  // RemoveStream only posts the notice; sid 4 reaches the recorder when pending messages are next
  // processed.
  EXPECT_TRUE(a_->RemoveStream(4));
  EXPECT_TRUE(a_events_.closed.empty());
  rtc::testing::ProcessPendingMessages();
  EXPECT_EQ(a_events_.closed, (std::vector<int>{4}));
}

TEST_F(QzSctpTransportTest, BlockedSenderHearsReadyAgain) {
  Make();
  Connect();
  SendDataParams ordered;
  ordered.sid = 6;
  ordered.ordered = true;
  ASSERT_TRUE(a_->SendData(ordered, rtc::CopyOnWriteBuffer("o", 1), nullptr));
  SendDataParams unordered = ordered;
  unordered.ordered = false;
  SendDataResult result;
  // In flight with the other setting: refused as blocked...
  EXPECT_FALSE(a_->SendData(unordered, rtc::CopyOnWriteBuffer("u", 1), &result));
  EXPECT_EQ(result, SDR_BLOCK);
  const int ready_before = a_events_.ready;
  // Within 200 ms the ordered message is acknowledged and a tick raises ready-to-send again, after
  // which the unordered send is accepted.
  Advance(200);
  // ...and told to try again once the stream has drained.
  EXPECT_GT(a_events_.ready, ready_before);
  EXPECT_TRUE(a_->SendData(unordered, rtc::CopyOnWriteBuffer("u", 1), &result));
}

TEST_F(QzSctpTransportTest, MessageAboveTheLargestIsAnErrorNotABlock) {
  Make();
  Connect();
  SendDataParams params;
  params.sid = 2;
  params.ordered = true;
  const std::string largest(kSctpMaxMessageSize, 'z');
  SendDataResult result = SDR_SUCCESS;
  // One byte over the largest size is an error and creates no session for sid 2; exactly the
  // largest size is accepted and arrives whole within 5000 ms.
  EXPECT_FALSE(a_->SendData(params, rtc::CopyOnWriteBuffer(largest + "z"), &result));
  EXPECT_EQ(result, SDR_ERROR);
  EXPECT_EQ(a_->handler()->FindSession(2), nullptr);
  EXPECT_TRUE(a_->SendData(params, rtc::CopyOnWriteBuffer(largest), &result));
  EXPECT_EQ(result, SDR_SUCCESS);
  for (int i = 0; i < 5000 && b_events_.received.empty(); ++i) Advance(1);
  ASSERT_EQ(b_events_.received.size(), 1u);
  EXPECT_EQ(b_events_.received[0].second.size(), largest.size());
}

TEST_F(QzSctpTransportTest, BypassPacketsAndGarbageAreIgnored) {
  Make();
  Connect();
  // A bypass-flagged packet, a 3-byte packet and a 2000-byte zero-filled packet must each produce
  // no message on b.
  b_wire_.Receive(std::string(30, '\x80'), rtc::PF_SRTP_BYPASS);
  b_wire_.Receive(std::string(3, '\x00'));
  b_wire_.Receive(std::string(2000, '\x00'));
  Advance(40);
  EXPECT_TRUE(b_events_.received.empty());
}

TEST_F(QzSctpTransportTest, ExtraCopiesSettingIsClamped) {
  // -5 is raised to 0, 2 is kept, and a value beyond the limit becomes 3; the cache limit and
  // cc_type stay fixed whatever the setting.
  for (const auto& [answer, copies] : std::vector<std::pair<std::string, uint32_t>>{
           {"-5", 0}, {"2", 2}, {"99999999999", 3}}) {
    Make({{"qzsctp_retrans_resend_time", answer}});
    EXPECT_EQ(a_->GetHandlerConfig().extra_copies, copies) << answer;
    EXPECT_EQ(a_->GetHandlerConfig().send_cache_limit, 0xA00000u);
    EXPECT_EQ(a_->GetHandlerConfig().cc_type, 0);
  }
}

}  // namespace
}  // namespace rtcmedia
