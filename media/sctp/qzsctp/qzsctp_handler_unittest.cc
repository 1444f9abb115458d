#include "media/sctp/qzsctp/qzsctp_handler.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp/qzsctp_test_link.h"
#include "rtc_base/monotonic_clock.h"
#include "test/scoped_log_capture.h"

namespace QZSctp {
namespace {

using testing::LinkEnd;

Packet Parse(const std::vector<uint8_t>& bytes) {
  Packet packet;
  EXPECT_TRUE(packet.Assign(bytes.data(), bytes.size()));
  return packet;
}

// One handler under test, fed by hand.
class QzSctpHandlerTest : public ::testing::Test {
 protected:
  QzSctpHandlerTest() { end_.keep_sent = true; }

  void Make(HandlerConfig config = HandlerConfig()) {
    end_.config = config;
    handler_ = std::make_unique<Handler>(&end_, &clock_);
  }
  void Feed(const Packet& packet) { handler_->ReceivePacket(packet.data(), packet.length()); }
  void Connect() {
    Feed(Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                       static_cast<uint32_t>(clock_.NowMillis())));
    ASSERT_EQ(handler_->status(), Handler::kConnected);
  }
  // Packets sent since the last call, of one type (or all with -1).
  std::vector<Packet> Take(int type = -1) {
    std::vector<Packet> out;
    for (const auto& bytes : end_.sent) {
      Packet packet = Parse(bytes);
      if (type < 0 || packet.type() == type) out.push_back(packet);
    }
    end_.sent.clear();
    return out;
  }
  bool Send(uint32_t sid, const std::string& text, bool ordered = true) {
    return handler_->SendFrame(sid, kMessageText, ordered, true,
                               reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               nullptr);
  }
  // A peer's DATA fragment; the first packet of a stream carries the config.
  Packet PeerData(uint32_t sid, uint16_t seq, uint8_t flags, const std::string& body,
                  bool with_config = false, bool ordered = true) {
    Packet packet = Packet::MakeDataFragment(seq, sid, flags, kMessageBinary,
                                             static_cast<uint32_t>(clock_.NowMillis()),
                                             reinterpret_cast<const uint8_t*>(body.data()),
                                             body.size());
    if (with_config) packet.SetSessionConfig(ordered, true, false);
    return packet;
  }
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const auto& m : end_.messages) out.push_back(m.data);
    return out;
  }

  rtc::ManualMonotonicClock clock_{500000};
  LinkEnd end_;
  std::unique_ptr<Handler> handler_;
};

TEST_F(QzSctpHandlerTest, FragmentsAndConnectingStreamSendsOnlyItsFirstPacket) {
  Make();
  Connect();
  Take();
  ASSERT_TRUE(Send(4, std::string(2500, 'x')));
  std::vector<Packet> sent = Take(kPacketData);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_seq(), 0);
  EXPECT_EQ(sent[0].extension_length(), 6);
  EXPECT_EQ(sent[0].data()[0] & 0x30, 0x10);
  EXPECT_EQ(sent[0].body_size(), 1000u);
  EXPECT_EQ(handler_->FindSession(4)->status(), Session::kConnecting);

  // Repeated every 50 ms (not sooner), still as type 0.
  clock_.AdvanceMs(40);
  handler_->Tick();
  EXPECT_TRUE(Take(kPacketData).empty());
  clock_.AdvanceMs(20);
  handler_->Tick();
  sent = Take(kPacketData);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_seq(), 0);
  EXPECT_EQ(handler_->FindSession(4)->TransmissionsOf(0), 2);

  // The peer's SACK for 0 connects the stream; fragments 1 and 2 follow.
  Feed(Packet::MakeSack(4, 1, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  EXPECT_EQ(handler_->FindSession(4)->status(), Session::kConnected);
  sent = Take(kPacketData);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].session_seq(), 1);
  EXPECT_EQ(sent[0].data()[0] & 0x30, 0x00);
  EXPECT_EQ(sent[0].message_type(), kMessageText);
  EXPECT_EQ(sent[1].session_seq(), 2);
  EXPECT_EQ(sent[1].data()[0] & 0x30, 0x20);
  EXPECT_EQ(sent[1].body_size(), 500u);
  EXPECT_EQ(sent[1].extension_length(), 0);

  // Everything acknowledged: reported once, for 0..2.
  Feed(Packet::MakeSack(4, 3, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  ASSERT_EQ(end_.acked.size(), 1u);
  EXPECT_EQ(end_.acked[0].first_seq, 0);
  EXPECT_EQ(end_.acked[0].last_seq, 2);
  EXPECT_EQ(handler_->FindSession(4)->send_cache_size(), 0u);
}

TEST_F(QzSctpHandlerTest, RefusedSendsQueueNothing) {
  Make();
  // Not connected yet.
  EXPECT_FALSE(Send(1, "a"));
  Connect();
  EXPECT_FALSE(Send(1024, "a"));
  EXPECT_TRUE(Send(1023, "a"));
  Take();
  // Zero bytes: accepted, nothing sent.
  EXPECT_TRUE(handler_->SendFrame(5, kMessageBinary, true, true, nullptr, 0, nullptr));
  EXPECT_TRUE(Take().empty());
}

TEST_F(QzSctpHandlerTest, SettingChangeIsRefusedWhileDataIsInFlight) {
  Make();
  Connect();
  test::ScopedLogCapture log;
  ASSERT_TRUE(Send(2, "ordered"));
  // The first message is still unacknowledged: refused, not a crash.
  EXPECT_FALSE(Send(2, "unordered", /*ordered=*/false));
  EXPECT_FALSE(log.LinesWith("config mismatch").empty());
  Feed(Packet::MakeSack(2, 1, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  // Nothing in flight: the stream takes the new setting.
  EXPECT_TRUE(Send(2, "unordered", /*ordered=*/false));
  EXPECT_FALSE(handler_->FindSession(2)->ordered());
}

TEST_F(QzSctpHandlerTest, ChangedOrderingIsAnnouncedAndHoldsTheRestUntilAcknowledged) {
  Make();
  Connect();
  ASSERT_TRUE(Send(2, "a"));
  Feed(Packet::MakeSack(2, 1, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  Take();
  // An empty message sends nothing, so it changes nothing either.
  EXPECT_TRUE(handler_->SendFrame(2, kMessageText, false, true, nullptr, 0, nullptr));
  EXPECT_TRUE(handler_->FindSession(2)->ordered());
  ASSERT_TRUE(Send(2, "b", /*ordered=*/false));
  ASSERT_TRUE(Send(2, "c", /*ordered=*/false));
  std::vector<Packet> sent = Take(kPacketData);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_seq(), 1);
  ASSERT_TRUE(sent[0].SessionConfigFlags());
  EXPECT_EQ(*sent[0].SessionConfigFlags(), kConfigReliable);
  // Repeated every 50 ms, alone, until the peer has it.
  clock_.AdvanceMs(60);
  handler_->Tick();
  sent = Take(kPacketDataResent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_seq(), 1);
  EXPECT_TRUE(Take(kPacketData).empty());
  Feed(Packet::MakeSack(2, 2, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  sent = Take(kPacketData);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_seq(), 2);
  EXPECT_FALSE(sent[0].SessionConfigFlags());
}

TEST_F(QzSctpHandlerTest, PeerOrderingChangeTakesEffectAtItsSequenceNumber) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  Feed(PeerData(1, 0, single, "m0", true, /*ordered=*/false));
  // From 3 on the peer's messages are ordered; 1 and 2 are still missing.
  Feed(PeerData(1, 3, single, "m3", true, /*ordered=*/true));
  Feed(PeerData(1, 4, single, "m4"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0"}));
  // Before the change the stream is still unordered.
  Feed(PeerData(1, 2, single, "m2"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m2"}));
  Feed(PeerData(1, 1, single, "m1"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m2", "m1", "m3", "m4"}));
  EXPECT_TRUE(handler_->FindSession(1)->receive_ordered());
  // And back: held ordered messages go out, unordered ones pass a gap again.
  Feed(PeerData(1, 6, single, "m6"));
  Feed(PeerData(1, 7, single, "m7", true, /*ordered=*/false));
  Feed(PeerData(1, 9, single, "m9"));
  EXPECT_EQ(end_.messages.size(), 5u);
  Feed(PeerData(1, 5, single, "m5"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m2", "m1", "m3", "m4", "m5", "m6",
                                                   "m7", "m9"}));
  EXPECT_FALSE(handler_->FindSession(1)->receive_ordered());
}

TEST_F(QzSctpHandlerTest, OrderedDeliveryWaitsForTheGap) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  Feed(PeerData(1, 0, single, "m0", true));
  Feed(PeerData(1, 2, single, "m2"));
  Feed(PeerData(1, 3, single, "m3"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0"}));
  Feed(PeerData(1, 1, single, "m1"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  EXPECT_EQ(handler_->FindSession(1)->base_seq(), 4);
  EXPECT_TRUE(handler_->FindSession(1)->bitmap().empty());
  // Repeats and old packets are not delivered twice.
  Feed(PeerData(1, 2, single, "m2"));
  Feed(PeerData(1, 1, single, "m1"));
  EXPECT_EQ(end_.messages.size(), 4u);
}

TEST_F(QzSctpHandlerTest, UnorderedDeliveryPassesTheGapAndNeverRepeats) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  Feed(PeerData(1, 0, single, "m0", true, /*ordered=*/false));
  Feed(PeerData(1, 2, single, "m2"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m2"}));
  EXPECT_EQ(handler_->FindSession(1)->next_deliver_seq(), 1);
  // A tick purges what it may; a late copy of 2 is still a repeat.
  clock_.AdvanceMs(20);
  handler_->Tick();
  Feed(PeerData(1, 2, single, "m2"));
  EXPECT_EQ(end_.messages.size(), 2u);
  Feed(PeerData(1, 1, single, "m1"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"m0", "m2", "m1"}));
  EXPECT_EQ(handler_->FindSession(1)->next_deliver_seq(), 3);
}

TEST_F(QzSctpHandlerTest, FragmentedMessageIsJoinedWithItsType) {
  Make();
  Feed(PeerData(6, 0, kFirstFragment, std::string(1000, 'a'), true));
  Feed(PeerData(6, 2, kLastFragment, "c"));
  EXPECT_TRUE(end_.messages.empty());
  Feed(PeerData(6, 1, 0, std::string(1000, 'b')));
  ASSERT_EQ(end_.messages.size(), 1u);
  EXPECT_EQ(end_.messages[0].data, std::string(1000, 'a') + std::string(1000, 'b') + "c");
  EXPECT_EQ(end_.messages[0].params.message_type, kMessageBinary);
  EXPECT_EQ(end_.messages[0].params.first_seq, 0);
}

TEST_F(QzSctpHandlerTest, SackCarriesBaseBitmapAndEcho) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  Take();
  const uint32_t ts = static_cast<uint32_t>(clock_.NowMillis());
  Feed(PeerData(1, 0, single, "m0", true));
  std::vector<Packet> sacks = Take(kPacketSack);
  ASSERT_EQ(sacks.size(), 1u);
  EXPECT_EQ(sacks[0].session_seq(), 1);
  EXPECT_EQ(sacks[0].sack_bitmap_size(), 0u);
  EXPECT_EQ(sacks[0].timestamp(), ts);
  // Within the 50 ms interval of a hole-free bitmap nothing more is sent...
  clock_.AdvanceMs(5);
  Feed(PeerData(1, 3, single, "m3"));
  EXPECT_TRUE(Take(kPacketSack).empty());
  // ...but with a hole the interval is 10 ms.
  clock_.AdvanceMs(10);
  Feed(PeerData(1, 4, single, "m4"));
  sacks = Take(kPacketSack);
  ASSERT_EQ(sacks.size(), 1u);
  EXPECT_EQ(sacks[0].session_seq(), 1);
  ASSERT_EQ(sacks[0].sack_bitmap_size(), 1u);
  EXPECT_EQ(sacks[0].sack_bitmap()[0], 0x60);  // 3 and 4 arrived
}

TEST_F(QzSctpHandlerTest, FiveHundredPacketsForceASack) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  Feed(PeerData(1, 0, single, "x", true));
  Take();
  for (uint16_t seq = 1; seq <= 500; ++seq) Feed(PeerData(1, seq, single, "x"));
  // Same millisecond throughout: only the count can have forced it.
  EXPECT_EQ(Take(kPacketSack).size(), 1u);
}

TEST_F(QzSctpHandlerTest, SackAcknowledgesAndResendsByJitterTimestamp) {
  Make();
  Connect();
  // Connect stream 9 with a first message, then send 0..14 more.
  ASSERT_TRUE(Send(9, "first"));
  Feed(Packet::MakeSack(9, 1, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  const uint32_t sent_at = static_cast<uint32_t>(clock_.NowMillis());
  for (int i = 1; i <= 14; ++i) ASSERT_TRUE(Send(9, "m" + std::to_string(i)));
  Take();
  clock_.AdvanceMs(30);
  // Base 10, bitmap 0x40: 12 and everything below 10 arrived. The jitter
  // timestamp is older than the sends: nothing is resent.
  const uint8_t bitmap[1] = {0x40};
  Feed(Packet::MakeSack(9, 10, sent_at, sent_at - 1, bitmap, 1));
  EXPECT_TRUE(Take(kPacketDataResent).empty());
  const Session* session = handler_->FindSession(9);
  EXPECT_EQ(session->send_cache_size(), 5u);  // 10..14 stay, 12 marked
  EXPECT_EQ(end_.acked.size(), 10u);          // 0..9 reported
  // A newer jitter timestamp: 10, 11, 13 and 14 go again as resent DATA, 12
  // does not.
  Feed(Packet::MakeSack(9, 10, sent_at, sent_at + 1, bitmap, 1));
  std::vector<Packet> resent = Take(kPacketDataResent);
  std::vector<int> seqs;
  for (const Packet& p : resent) seqs.push_back(p.session_seq());
  EXPECT_EQ(seqs, (std::vector<int>{10, 11, 13, 14}));
  // A stale SACK without bit 12 does not resend the acknowledged 12.
  clock_.AdvanceMs(30);
  Feed(Packet::MakeSack(9, 10, sent_at, static_cast<uint32_t>(clock_.NowMillis()), nullptr, 0));
  seqs.clear();
  for (const Packet& p : Take(kPacketDataResent)) seqs.push_back(p.session_seq());
  EXPECT_EQ(seqs, (std::vector<int>{10, 11, 13, 14}));
}

TEST_F(QzSctpHandlerTest, SackBeyondWhatWasSentIsIgnored) {
  Make();
  Connect();
  ASSERT_TRUE(Send(3, "a"));
  test::ScopedLogCapture log;
  // Base 5 while only 0 was sent.
  Feed(Packet::MakeSack(3, 5, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  EXPECT_EQ(handler_->FindSession(3)->send_cache_size(), 1u);
  EXPECT_TRUE(end_.acked.empty());
  EXPECT_FALSE(log.LinesWith("beyond highest sent").empty());
  // Bits for unsent packets are ignored too.
  Feed(Packet::MakeSack(3, 1, static_cast<uint32_t>(clock_.NowMillis()), 0, nullptr, 0));
  ASSERT_TRUE(Send(3, "b"));  // 1, sent
  ASSERT_TRUE(Send(3, "c"));  // 2, sent
  const uint8_t bitmap[1] = {0xFF};  // claims 2..9
  Feed(Packet::MakeSack(3, 1, 0, 0, bitmap, 1));
  EXPECT_EQ(end_.acked.size(), 1u);  // only "a"
}

TEST_F(QzSctpHandlerTest, HeartbeatAckGivesRttAndStatusSteps) {
  Make();
  EXPECT_EQ(handler_->status(), Handler::kConnecting);
  // Heartbeats every 40 ms while connecting.
  handler_->Tick();
  EXPECT_EQ(Take(kPacketHeartbeat).size(), 1u);
  clock_.AdvanceMs(39);
  handler_->Tick();
  EXPECT_TRUE(Take(kPacketHeartbeat).empty());
  clock_.AdvanceMs(1);
  handler_->Tick();
  EXPECT_EQ(Take(kPacketHeartbeat).size(), 1u);
  // An echo equal to now is a 1 ms sample.
  Feed(Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                     static_cast<uint32_t>(clock_.NowMillis())));
  EXPECT_EQ(handler_->last_rtt(), 1);
  EXPECT_EQ(handler_->status(), Handler::kConnected);
  EXPECT_EQ(end_.connected_calls, 1);
  // Every 500 ms when connected.
  clock_.AdvanceMs(499);
  handler_->Tick();
  EXPECT_TRUE(Take(kPacketHeartbeat).empty());
  clock_.AdvanceMs(1);
  handler_->Tick();
  EXPECT_EQ(Take(kPacketHeartbeat).size(), 1u);
  // 10 s of silence: timed out, heartbeats at 40 ms again.
  clock_.AdvanceMs(10001);
  handler_->Tick();
  EXPECT_EQ(handler_->status(), Handler::kTimedOut);
  // An echo from the future is not a sample.
  Feed(Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                     static_cast<uint32_t>(clock_.NowMillis() + 100)));
  EXPECT_EQ(handler_->last_rtt(), 1);
  EXPECT_EQ(handler_->status(), Handler::kConnected);
  EXPECT_EQ(end_.connected_calls, 1);  // told only once
}

TEST_F(QzSctpHandlerTest, HeartbeatIsAnsweredWithItsTimestamp) {
  Make();
  Take();
  Feed(Packet::MakeAssociationPacket(kPacketHeartbeat, 0xCAFEBABE));
  std::vector<Packet> acks = Take(kPacketHeartbeatAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].timestamp(), 0xCAFEBABEu);
  EXPECT_EQ(acks[0].stream_id(), kAssociationStreamId);
}

TEST_F(QzSctpHandlerTest, ForeignPacketsAreDropped) {
  Make();
  test::ScopedLogCapture log;
  Packet versioned = PeerData(1, 0, kFirstFragment | kLastFragment, "v", true);
  versioned.mutable_data()[0] |= 0x01;
  Feed(versioned);
  EXPECT_FALSE(log.LinesWith(" Protocol VerSion UnSupport:1").empty());
  Packet unknown = Packet::MakeAssociationPacket(static_cast<PacketType>(9), 0);
  Feed(unknown);
  EXPECT_FALSE(log.LinesWith(" Recv unknow Packet type:9").empty());
  // Stream ids from 1024 on never create a session.
  Feed(PeerData(5000, 0, kFirstFragment | kLastFragment, "x", true));
  EXPECT_EQ(handler_->FindSession(5000), nullptr);
  // No configuration: no session.
  Feed(PeerData(8, 0, kFirstFragment | kLastFragment, "x", false));
  EXPECT_EQ(handler_->FindSession(8), nullptr);
  EXPECT_TRUE(end_.messages.empty());
}

TEST_F(QzSctpHandlerTest, MessageAboveTheLargestIsRefusedBeforeAnythingIsQueued) {
  Make();
  Connect();
  Take();
  test::ScopedLogCapture log;
  const std::string largest(kMaxMessageSize, 'l');
  EXPECT_FALSE(Send(1, largest + "x"));
  EXPECT_FALSE(log.LinesWith("more than max262144").empty());
  EXPECT_EQ(handler_->FindSession(1), nullptr);
  EXPECT_TRUE(Take().empty());
  ASSERT_TRUE(Send(1, largest));
  EXPECT_EQ(handler_->FindSession(1)->send_cache_size(), static_cast<size_t>(kMaxMessageFragments));
}

// A peer's packets that would make the receive side hold or walk without
// end: the caches stay within their bounds and honest streams move on.
TEST_F(QzSctpHandlerTest, PeerCannotGrowTheReceiveCachesWithoutBound) {
  Make();
  const uint8_t single = kFirstFragment | kLastFragment;
  // More streams than a peer may open, each starting with a whole message.
  for (uint32_t sid = 0; sid < kMaxPeerSessions + 50; ++sid) Feed(PeerData(sid, 0, single, "s", true));
  EXPECT_EQ(handler_->session_count(), kMaxPeerSessions);
  EXPECT_EQ(end_.messages.size(), kMaxPeerSessions);
  // Then, on every stream, messages behind a gap at 1 that never closes.
  for (uint32_t sid = 0; sid < kMaxPeerSessions; ++sid) {
    for (uint16_t seq = 2; seq < 2000; ++seq) Feed(PeerData(sid, seq, single, "x"));
    EXPECT_LE(handler_->FindSession(sid)->receive_cache_size(), static_cast<size_t>(kReceiveWindow));
  }
  const size_t bound = kMaxReceivePackets + kMaxPeerSessions * kMaxMessageFragments;
  EXPECT_LE(handler_->receive_cached_packets(), bound);
  EXPECT_GE(handler_->receive_cached_packets(), kMaxReceivePackets);
  // A full handler still takes the fragment at the gap: the stream moves on
  // and delivers what it held, in order.
  end_.messages.clear();
  Feed(PeerData(5, 1, single, "gap"));
  const size_t held = handler_->FindSession(5)->next_deliver_seq() - 1u;
  ASSERT_GT(end_.messages.size(), 1u);
  EXPECT_EQ(end_.messages.size(), held);
  EXPECT_EQ(end_.messages[0].data, "gap");
  for (size_t i = 1; i < end_.messages.size(); ++i)
    EXPECT_EQ(end_.messages[i].params.first_seq, 1 + i);
  EXPECT_EQ(handler_->FindSession(5)->receive_cache_size(), 0u);
}

TEST_F(QzSctpHandlerTest, FragmentsWithoutEndsInDescendingOrderAreBounded) {
  Make();
  Feed(PeerData(1, 0, kFirstFragment, "f", true));
  // Neither first nor last: a message that never ends, arriving backwards.
  for (int seq = 30000; seq >= 1; --seq) Feed(PeerData(1, static_cast<uint16_t>(seq), 0, "x"));
  const Session* session = handler_->FindSession(1);
  EXPECT_LE(session->receive_cache_size(), static_cast<size_t>(kReceiveWindow));
  EXPECT_TRUE(end_.messages.empty());
  EXPECT_EQ(session->next_deliver_seq(), 0);
  // A message spans at most the largest message's fragments: one more is
  // never put together.
  for (uint32_t sid : {3u, 4u}) {
    const int64_t last = kMaxMessageFragments - (sid == 4 ? 1 : 0);
    Feed(PeerData(sid, 0, kFirstFragment, "f", true));
    for (int64_t seq = 1; seq < last; ++seq) Feed(PeerData(sid, static_cast<uint16_t>(seq), 0, "m"));
    Feed(PeerData(sid, static_cast<uint16_t>(last), kLastFragment, "l"));
  }
  ASSERT_EQ(end_.messages.size(), 1u);
  EXPECT_EQ(end_.messages[0].stream_id, 4u);
  EXPECT_EQ(end_.messages[0].data.size(), static_cast<size_t>(kMaxMessageFragments));
  // Empty DATA bodies are never cached.
  const size_t cached = handler_->receive_cached_packets();
  Feed(PeerData(2, 0, kFirstFragment | kLastFragment, "", true));
  EXPECT_EQ(handler_->receive_cached_packets(), cached);
}

TEST_F(QzSctpHandlerTest, SimultaneousOpenOfOneStreamIdKeepsEachDirectionsSetting) {
  // Both ends open stream 7 before either heard of the other: this end
  // unordered, the peer ordered. The peer's first packet connects the stream
  // here as its SACK would have.
  Make();
  Connect();
  Take();
  ASSERT_TRUE(Send(7, "mine", /*ordered=*/false));
  EXPECT_EQ(handler_->FindSession(7)->status(), Session::kConnecting);
  const uint8_t single = kFirstFragment | kLastFragment;
  Feed(PeerData(7, 0, single, "p0", /*with_config=*/true, /*ordered=*/true));
  const Session* session = handler_->FindSession(7);
  EXPECT_EQ(session->status(), Session::kConnected);
  EXPECT_FALSE(session->ordered());
  EXPECT_TRUE(session->receive_ordered());
  // The peer's messages are delivered in its (ordered) setting...
  Feed(PeerData(7, 2, single, "p2"));
  Feed(PeerData(7, 1, single, "p1"));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"p0", "p1", "p2"}));
  // ...and ours keep going out without waiting for a SACK.
  ASSERT_TRUE(Send(7, "more", /*ordered=*/false));
  std::vector<Packet> data = Take(kPacketData);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back().session_seq(), 1);
  EXPECT_EQ(data.back().extension_length(), 0);
}

// Timer-driven behaviour of one handler fed by hand, one row per behaviour.
TEST_F(QzSctpHandlerTest, TimersAndEstimates) {
  struct Case {
    const char* name;
    bool timeout_retrans;
    std::function<void()> run;
  };
  const uint8_t single = kFirstFragment | kLastFragment;
  auto now32 = [this] { return static_cast<uint32_t>(clock_.NowMillis()); };
  // Stream 1 connected, with one RTT sample of 40 ms.
  auto connect_stream = [&] {
    Connect();
    ASSERT_TRUE(Send(1, "first"));
    clock_.AdvanceMs(40);
    Feed(Packet::MakeSack(1, 1, now32() - 40, 0, nullptr, 0));
    ASSERT_EQ(handler_->FindSession(1)->srtt(), 40);
    Take();
  };
  const Case cases[] = {
      {"timeout retransmission", true,
       [&] {
         connect_stream();
         ASSERT_TRUE(Send(1, "m"));
         ASSERT_EQ(Take(kPacketData).size(), 1u);
         // RTO = (transmissions x 0.25 + 1) x srtt + 10: 60 ms after one send.
         clock_.AdvanceMs(60);
         handler_->Tick();
         EXPECT_TRUE(Take(kPacketDataResent).empty());
         clock_.AdvanceMs(1);
         handler_->Tick();
         ASSERT_EQ(Take(kPacketDataResent).size(), 1u);
         // 70 ms after the second.
         clock_.AdvanceMs(70);
         handler_->Tick();
         EXPECT_TRUE(Take(kPacketDataResent).empty());
         clock_.AdvanceMs(1);
         handler_->Tick();
         EXPECT_EQ(Take(kPacketDataResent).size(), 1u);
         EXPECT_EQ(handler_->FindSession(1)->TransmissionsOf(1), 3);
       }},
      {"no timeout retransmission when switched off", false,
       [&] {
         connect_stream();
         ASSERT_TRUE(Send(1, "m"));
         Take();
         for (int i = 0; i < 100; ++i) {
           clock_.AdvanceMs(20);
           handler_->Tick();
         }
         EXPECT_TRUE(Take(kPacketDataResent).empty());
       }},
      {"loss report cadence", false,
       [&] {
         // Heartbeats with every other global number missing.
         auto heartbeat = [&](uint32_t global) {
           Packet hb = Packet::MakeAssociationPacket(kPacketHeartbeat, now32());
           hb.set_global_seq(global);
           Feed(hb);
           std::vector<Packet> acks = Take(kPacketHeartbeatAck);
           EXPECT_EQ(acks.size(), 1u);
           return acks.empty() ? absl::optional<uint16_t>() : acks[0].LossReport();
         };
         EXPECT_FALSE(heartbeat(0));  // the first only starts the clock
         for (uint32_t i = 1; i < 199; ++i) {
           clock_.AdvanceMs(1);
           ASSERT_FALSE(heartbeat(2 * i)) << i;
         }
         // The 200th packet of the window reports: 200 of 399 arrived.
         clock_.AdvanceMs(1);
         absl::optional<uint16_t> figure = heartbeat(398);
         ASSERT_TRUE(figure);
         EXPECT_EQ(*figure, static_cast<uint16_t>(199.0 * 100 / 399 * 65535 / 100));
         // Then by time: no new figure within 500 ms (the reused
         // HEARTBEAT-ACK keeps its last one), a report of no loss after.
         const uint16_t reported = *figure;
         clock_.AdvanceMs(500);
         EXPECT_EQ(heartbeat(399), reported);
         clock_.AdvanceMs(1);
         figure = heartbeat(400);
         ASSERT_TRUE(figure);
         EXPECT_EQ(*figure, 0);
       }},
      {"smoothed rtt", false,
       [&] {
         connect_stream();
         struct Sample {
           int64_t echo_age;
           int32_t srtt;
         };
         // (3 x srtt + sample) / 4, truncated; 0 counts as 1; a future echo
         // changes nothing.
         for (const Sample& s : {Sample{20, 35}, Sample{0, 26}, Sample{-5, 26}, Sample{100, 44}}) {
           Feed(Packet::MakeAssociationPacket(kPacketHeartbeatAck,
                                              static_cast<uint32_t>(clock_.NowMillis() - s.echo_age)));
           EXPECT_EQ(handler_->FindSession(1)->srtt(), s.srtt) << s.echo_age;
         }
       }},
      {"session time-out", false,
       [&] {
         connect_stream();
         test::ScopedLogCapture log;
         clock_.AdvanceMs(9999);
         handler_->Tick();
         EXPECT_EQ(handler_->FindSession(1)->status(), Session::kConnected);
         clock_.AdvanceMs(1);
         handler_->Tick();
         EXPECT_EQ(handler_->FindSession(1)->status(), Session::kTimedOut);
         EXPECT_FALSE(log.LinesWith("Sid:1 TimeOut").empty());
         // Timed out: messages queue, nothing but SACKs goes out.
         Feed(Packet::MakeAssociationPacket(kPacketHeartbeatAck, now32()));
         Take();
         ASSERT_TRUE(Send(1, "late"));
         Feed(PeerData(1, 0, single, "in", true));
         EXPECT_TRUE(Take(kPacketData).empty());
         EXPECT_EQ(Delivered(), (std::vector<std::string>{"in"}));
         // The next SACK brings it back and the message goes.
         Feed(Packet::MakeSack(1, 1, now32(), 0, nullptr, 0));
         EXPECT_EQ(handler_->FindSession(1)->status(), Session::kConnected);
         EXPECT_FALSE(log.LinesWith("Recv Ack Alive").empty());
         EXPECT_EQ(Take(kPacketData).size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerConfig config;
    config.timeout_retrans = c.timeout_retrans;
    end_ = LinkEnd();
    end_.keep_sent = true;
    Make(config);
    c.run();
  }
}

TEST(QzSctpHandlerConfigTest, ExtraCopiesAreClampedAndRepeatResends) {
  for (uint32_t asked : {0u, 2u, 3u, 1000u}) {
    rtc::ManualMonotonicClock clock(100000);
    LinkEnd end;
    end.keep_sent = true;
    end.config.extra_copies = asked;
    Handler handler(&end, &clock);
    EXPECT_EQ(handler.config().extra_copies, std::min(asked, 3u));
    handler.ReceivePacket(
        Packet::MakeAssociationPacket(kPacketHeartbeatAck, static_cast<uint32_t>(clock.NowMillis()))
            .data(),
        kHeaderSize);
    const uint8_t byte = 'x';
    ASSERT_TRUE(handler.SendFrame(0, kMessageBinary, true, true, &byte, 1, nullptr));
    ASSERT_TRUE(handler.SendFrame(0, kMessageBinary, true, true, &byte, 1, nullptr));
    Packet sack = Packet::MakeSack(0, 1, 0, 0, nullptr, 0);
    handler.ReceivePacket(sack.data(), sack.length());  // 1 goes out now
    clock.AdvanceMs(10);
    end.sent.clear();
    sack = Packet::MakeSack(0, 1, 0, static_cast<uint32_t>(clock.NowMillis()), nullptr, 0);
    handler.ReceivePacket(sack.data(), sack.length());
    size_t resent = 0;
    for (const auto& bytes : end.sent) resent += bytes[1] == kPacketDataResent;
    EXPECT_EQ(resent, 1 + std::min(asked, 3u)) << asked;
  }
}

}  // namespace
}  // namespace QZSctp
