// Two handlers over a lossy, duplicating, reordering link: every message
// arrives exactly once, in order on ordered streams, each is reported
// acknowledged once, and nothing is sent again after its acknowledgement,
// with enough traffic to wrap the 16-bit sequence numbers.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "media/sctp/qzsctp/qzsctp_test_link.h"

namespace QZSctp {
namespace {

using testing::HandlerPair;
using testing::LinkOptions;

struct Stream {
  uint32_t sid;
  bool ordered;
  // Bytes of each message (1 fragment when below 1000).
  size_t size;
};

std::string Message(uint32_t sid, int index, size_t size) {
  std::string text = std::to_string(sid) + ":" + std::to_string(index) + ":";
  while (text.size() < size) text += static_cast<char>('a' + (index + text.size()) % 26);
  text.resize(size);
  return text;
}

struct Scenario {
  const char* name;
  LinkOptions link;
  std::vector<Stream> streams;
  int messages_per_stream;
};

void RunScenario(const Scenario& scenario) {
  HandlerPair pair(scenario.link);
  ASSERT_TRUE(pair.RunUntil(
      [&] {
        return pair.a().status() == Handler::kConnected &&
               pair.b().status() == Handler::kConnected;
      },
      20000))
      << scenario.name;

  // A watches every packet it puts on the wire: a DATA fragment whose
  // acknowledgement A already reported must never appear again.
  std::map<uint32_t, std::set<uint16_t>> acked_seqs;
  int resent_after_ack = 0;
  pair.end_a().on_send = [&, send = pair.end_a().on_send](const uint8_t* data, size_t size) {
    Packet packet;
    if (packet.Assign(data, size) &&
        (packet.type() == kPacketData || packet.type() == kPacketDataResent)) {
      auto it = acked_seqs.find(packet.stream_id());
      if (it != acked_seqs.end() && it->second.count(packet.session_seq()) != 0) ++resent_after_ack;
    }
    send(data, size);
  };

  std::map<uint32_t, int> next_to_send;
  const size_t total = scenario.streams.size() * static_cast<size_t>(scenario.messages_per_stream);
  size_t acked_seen = 0;
  int64_t simulated = 0;
  while (pair.end_b().messages.size() < total || pair.end_a().acked.size() < total) {
    ASSERT_LT(simulated, 600000) << scenario.name << ": stalled with "
                                 << pair.end_b().messages.size() << " delivered and "
                                 << pair.end_a().acked.size() << " acknowledged of " << total;
    for (const Stream& stream : scenario.streams) {
      // A few messages per millisecond per stream, while the cache has room.
      for (int burst = 0; burst < 4; ++burst) {
        int& index = next_to_send[stream.sid];
        if (index >= scenario.messages_per_stream) break;
        const std::string text = Message(stream.sid, index, stream.size);
        if (!pair.a().SendFrame(stream.sid, kMessageText, stream.ordered, true,
                                reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                nullptr)) {
          break;
        }
        ++index;
      }
    }
    pair.Step();
    ++simulated;
    for (; acked_seen < pair.end_a().acked.size(); ++acked_seen) {
      const testing::Acked& acked = pair.end_a().acked[acked_seen];
      for (uint16_t seq = acked.first_seq;; ++seq) {
        // The sequence space wraps: forget what lies half a space behind.
        std::set<uint16_t>& seqs = acked_seqs[acked.stream_id];
        seqs.erase(static_cast<uint16_t>(seq + 32768));
        seqs.insert(seq);
        if (seq == acked.last_seq) break;
      }
    }
  }
  // Let late duplicates and SACKs drain; nothing new may appear.
  pair.RunFor(3000);

  EXPECT_EQ(resent_after_ack, 0) << scenario.name;
  EXPECT_EQ(pair.end_b().messages.size(), total) << scenario.name;
  EXPECT_EQ(pair.end_a().acked.size(), total) << scenario.name;

  std::map<uint32_t, std::vector<int>> arrived;
  for (const testing::ReceivedMessage& m : pair.end_b().messages) {
    const size_t colon = m.data.find(':');
    const int index = std::stoi(m.data.substr(colon + 1));
    arrived[m.stream_id].push_back(index);
    EXPECT_EQ(m.data, Message(m.stream_id, index, m.data.size())) << scenario.name;
  }
  for (const Stream& stream : scenario.streams) {
    std::vector<int>& got = arrived[stream.sid];
    if (stream.ordered) {
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], static_cast<int>(i)) << scenario.name << " sid " << stream.sid;
      }
    }
    std::set<int> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size()) << scenario.name << " duplicates on " << stream.sid;
    EXPECT_EQ(got.size(), static_cast<size_t>(scenario.messages_per_stream)) << scenario.name;
  }
  if (scenario.link.loss > 0) {
    EXPECT_GT(pair.packets_dropped(), 0);
  }
}

TEST(QzSctpPropertyTest, ExactlyOnceInOrderOverABadLink) {
  LinkOptions bad;
  bad.loss = 0.1;
  bad.duplication = 0.05;
  bad.min_delay_ms = 5;
  bad.max_delay_ms = 40;
  LinkOptions worse = bad;
  worse.loss = 0.3;
  worse.seed = 7;
  LinkOptions clean;
  const Scenario scenarios[] = {
      {"clean", clean, {{0, true, 300}, {1, false, 300}}, 800},
      {"lossy mixed sizes",
       bad,
       {{0, true, 200}, {3, false, 900}, {5, true, 2500}, {7, false, 4100}},
       400},
      {"heavy loss", worse, {{2, true, 1500}, {4, false, 100}}, 300},
  };
  for (const Scenario& scenario : scenarios) RunScenario(scenario);
}

// 70000 one-fragment messages on one ordered and one unordered stream take
// both past sequence number 65535.
TEST(QzSctpPropertyTest, SequenceNumbersWrapWithoutLossOfOrder) {
  LinkOptions link;
  link.loss = 0.05;
  link.duplication = 0.02;
  link.min_delay_ms = 2;
  link.max_delay_ms = 15;
  link.seed = 42;
  RunScenario({"wrap", link, {{10, true, 20}, {11, false, 20}}, 70000});
}

// One stream id used first with one ordering, then with the other, over a
// reordering link: the peer delivers each message under the setting it was
// sent with, and the two settings never mix.
TEST(QzSctpPropertyTest, ReusedStreamIdWithAnotherOrderingReachesThePeer) {
  LinkOptions link;
  link.loss = 0.05;
  link.min_delay_ms = 5;
  link.max_delay_ms = 60;
  struct Case {
    bool first_ordered;
    bool then_ordered;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.then_ordered ? "unordered then ordered" : "ordered then unordered");
    link.seed += 1;
    HandlerPair pair(link);
    ASSERT_TRUE(pair.RunUntil([&] { return pair.a().status() == Handler::kConnected; }, 5000));
    constexpr uint32_t kSid = 3;
    const int counts[2] = {100, 300};
    for (int phase = 0; phase < 2; ++phase) {
      const bool ordered = phase == 0 ? c.first_ordered : c.then_ordered;
      for (int index = 0; index < counts[phase]; ++index) {
        const std::string text = "p" + std::to_string(phase) + ":" + std::to_string(index);
        int64_t waited = 0;
        // Refused while the other setting is still in flight.
        while (!pair.a().SendFrame(kSid, kMessageText, ordered, true,
                                   reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   nullptr)) {
          ASSERT_LT(++waited, 60000) << text;
          pair.Step();
        }
        pair.Step();
      }
    }
    const size_t total = static_cast<size_t>(counts[0] + counts[1]);
    ASSERT_TRUE(pair.RunUntil([&] { return pair.end_b().messages.size() >= total; }, 60000));
    pair.RunFor(2000);
    ASSERT_EQ(pair.end_b().messages.size(), total);
    std::vector<int> got[2];
    for (const testing::ReceivedMessage& m : pair.end_b().messages) {
      const int phase = m.data[1] - '0';
      // Nothing of the first phase after the second began.
      if (phase == 0) {
        EXPECT_TRUE(got[1].empty()) << m.data;
      }
      got[phase].push_back(std::stoi(m.data.substr(3)));
    }
    for (int phase = 0; phase < 2; ++phase) {
      ASSERT_EQ(got[phase].size(), static_cast<size_t>(counts[phase]));
      const bool ordered = phase == 0 ? c.first_ordered : c.then_ordered;
      std::vector<int> sorted = got[phase];
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
      size_t out_of_order = 0;
      for (size_t i = 0; i < got[phase].size(); ++i) out_of_order += got[phase][i] != static_cast<int>(i);
      if (ordered) {
        EXPECT_EQ(out_of_order, 0u) << "phase " << phase;
      }
    }
    EXPECT_EQ(pair.b().FindSession(kSid)->receive_ordered(), c.then_ordered);
  }
}

}  // namespace
}  // namespace QZSctp
