/*
 * Tests PeerNetworkFeedback by feeding it hand-built reliable-RTCP content through OnReliableRTCP
 * and reading the stored records back with GetNetworkInfos. In that content each entry is a tag
 * byte, a length byte and a big-endian body. The fixture owns a manual clock, so expiry, loss
 * smoothing and the logging throttle can be stepped to the exact millisecond. The cases cover
 * field parsing, ordering by priority and peer id, replacement at kMaxConsumers, how the length
 * byte moves the walk, and the error line for short content.
 */
#include "call/peer_network_feedback.h"

#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/monotonic_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

constexpr uint64_t kSource = 7;

// The defaults make an entry that parses. Its rtt is nonzero, because zero-rtt entries are
// dropped. Its body_length of 23 is exactly what Content writes: 4+4+2+2+2+1+1+1+2+2+2 bytes.
struct Entry {
  uint32_t peer_id = 1;
  uint16_t rtt = 50;
  uint8_t priority = 0;
  uint8_t loss_255 = 0;
  uint8_t body_length = 23;
};

// Writes big-endian, high byte first, so 0x1234 becomes 0x12, 0x34; PutU32 writes its two halves
// the same way.
void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(v >> 8);
  out->push_back(v & 0xff);
}
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xffff);
}

// Wire content: total length, then each entry (tag, length, body padded to
// the length). Bitrate and layers are derived from the peer id so a misread
// offset shows.
std::vector<uint8_t> Content(const std::vector<Entry>& entries) {
  // The two zero bytes reserve the total-length field, which is filled in once the final size is
  // known.
  std::vector<uint8_t> out(2, 0);
  for (const Entry& e : entries) {
    const size_t start = out.size();
    out.push_back(0xAB);
    out.push_back(e.body_length);
    PutU32(&out, e.peer_id);
    PutU32(&out, 1000 * e.peer_id);
    PutU16(&out, e.rtt);
    PutU16(&out, 5);   // jitter
    PutU16(&out, 10);  // fec_expect_ratio
    out.push_back(e.priority);
    out.push_back(e.loss_255);
    out.push_back(2);  // loss_type
    PutU16(&out, 1);
    PutU16(&out, 2);
    PutU16(&out, e.peer_id & 0xffff);
    // If body_length is above 23 this pads with 0xEE; if it is below, it cuts the written fields
    // short. Either way the length byte alone marks where the next entry starts.
    out.resize(start + 2 + e.body_length, 0xEE);
  }
  // The total includes its own two bytes, so one default entry gives 2 + 25 = 27, written as 0x00,
  // 0x1B.
  out[0] = out.size() >> 8;
  out[1] = out.size() & 0xff;
  return out;
}

class PeerNetworkFeedbackTest : public ::testing::Test {
 protected:
  // The 0 and 2 arguments are passed unchanged in every call in this file.
  void Receive(const std::vector<uint8_t>& content, uint64_t source = kSource) {
    feedback_.OnReliableRTCP(source, 0, 2, content.data(), content.size());
  }
  std::vector<uint32_t> PeerIds(uint64_t source = kSource) {
    std::vector<uint32_t> ids;
    for (const auto& record : feedback_.GetNetworkInfos(source)) ids.push_back(record.report.peerId);
    return ids;
  }

  // The clock starts at 100000 ms and moves only when a test advances it.
  rtc::ManualMonotonicClock clock_{100000};
  PeerNetworkFeedback feedback_{&clock_};
};

// The expected bitrate 42000 and maxDowngradeLayer 42 come from Content, which derives them from
// the peer id 42.
TEST_F(PeerNetworkFeedbackTest, ParsesEveryFieldOfAnEntry) {
  Receive(Content({Entry{42, 80, 3, 9}}));
  auto infos = feedback_.GetNetworkInfos(kSource);
  ASSERT_EQ(infos.size(), 1u);
  const RemoteConsumerNetWorkInfo& r = infos[0].report;
  EXPECT_EQ(infos[0].source, kSource);
  EXPECT_EQ(r.peerId, 42u);
  EXPECT_EQ(r.bitrate, 42000u);
  EXPECT_EQ(r.rtt, 80);
  EXPECT_EQ(r.jitter, 5);
  EXPECT_EQ(r.fec_expect_ratio, 10);
  EXPECT_EQ(r.priority, 3);
  EXPECT_EQ(r.loss_255, 9);
  EXPECT_EQ(r.loss_type, 2);
  EXPECT_EQ(r.spatialLayer, 1);
  EXPECT_EQ(r.temporalLayer, 2);
  EXPECT_EQ(r.maxDowngradeLayer, 42);
}

TEST_F(PeerNetworkFeedbackTest, LossRisesFastAndFallsSlowly) {
  for (uint8_t loss : {40, 80, 0}) {
    Receive(Content({Entry{1, 50, 0, loss}}));
    clock_.AdvanceMs(10);
  }
  // 40, then (5*40 + 3*80)/8 = 55, then 7*55/8 = 48.
  EXPECT_EQ(feedback_.GetNetworkInfos(kSource)[0].report.loss_255, 48);
}

// Peer 1 carries rtt 0 and never appears. Peer 2 survives exactly 5000 ms of silence and is gone
// at 5001, so expiry needs strictly more than 5000 ms.
TEST_F(PeerNetworkFeedbackTest, ZeroRttEntriesAreSkippedAndSilentConsumersExpire) {
  Receive(Content({Entry{1, 0}, Entry{2, 50}}));
  EXPECT_EQ(PeerIds(), std::vector<uint32_t>{2});
  clock_.AdvanceMs(5000);
  EXPECT_EQ(PeerIds(), std::vector<uint32_t>{2});
  clock_.AdvanceMs(1);
  EXPECT_TRUE(PeerIds().empty());
}

TEST_F(PeerNetworkFeedbackTest, HigherPriorityFirstThenAscendingPeerIdAcrossSources) {
  Receive(Content({Entry{5, 50, 1}, Entry{9, 50, 3}, Entry{4, 50, 3}}));
  Receive(Content({Entry{1, 50, 0}}), /*source=*/3);
  // In source 7 the two priority-3 peers come first in ascending id, 4 before 9, followed by peer
  // 5 at priority 1.
  EXPECT_EQ(PeerIds(), (std::vector<uint32_t>{4, 9, 5}));
  // Source 0 returns the records of all sources, and here source 3's record comes before source
  // 7's; an unknown source returns nothing.
  EXPECT_EQ(PeerIds(0), (std::vector<uint32_t>{1, 4, 9, 5}));
  EXPECT_TRUE(PeerIds(99).empty());
}

// The index follows each record as it changes priority, falls silent or is
// replaced; checked against the order the records themselves give.
TEST_F(PeerNetworkFeedbackTest, PriorityChangesAndExpiryKeepTheOrder) {
  Receive(Content({Entry{1, 50, 1}, Entry{2, 50, 2}, Entry{3, 50, 3}}));
  clock_.AdvanceMs(3000);
  // 1 moves to the top; 3 moves to 2's priority.
  Receive(Content({Entry{1, 50, 9}, Entry{3, 50, 2}}));
  // Peer 1 leads at priority 9, and peers 2 and 3 now tie at priority 2, so ascending id decides
  // between them.
  EXPECT_EQ(PeerIds(), (std::vector<uint32_t>{1, 2, 3}));
  clock_.AdvanceMs(2001);  // 2 is silent for 5,001 ms
  // Peers 1 and 3 were last heard 2001 ms ago, so they stay.
  EXPECT_EQ(PeerIds(), (std::vector<uint32_t>{1, 3}));
  Receive(Content({Entry{2, 50, 5}}));
  EXPECT_EQ(PeerIds(), (std::vector<uint32_t>{1, 2, 3}));
  // Re-adding the expired peer 2 leaves three stored consumers, not four.
  EXPECT_EQ(feedback_.NumConsumersForTesting(), 3u);
}

// The server may name consumers without end: the store keeps the most
// recently reported ones, up to its limit.
TEST_F(PeerNetworkFeedbackTest, ConsumersBeyondTheLimitReplaceTheLeastRecentlyReported) {
  const uint32_t limit = static_cast<uint32_t>(PeerNetworkFeedback::kMaxConsumers);
  uint32_t next_peer = 1;
  while (next_peer <= limit + 100) {
    std::vector<Entry> entries;
    // The 48 entries of one content share a report time, because the clock moves 1 ms only between
    // contents.
    for (int i = 0; i < 48; ++i) entries.push_back(Entry{next_peer++, 50, 0});
    Receive(Content(entries));
    clock_.AdvanceMs(1);
  }
  const std::vector<uint32_t> ids = PeerIds();
  ASSERT_EQ(ids.size(), PeerNetworkFeedback::kMaxConsumers);
  // With every priority at 0 the order is ascending id, so the newest limit peers remain, from
  // next_peer - limit up to next_peer - 1.
  EXPECT_EQ(ids.back(), next_peer - 1);
  EXPECT_EQ(ids.front(), next_peer - limit);
  // A known consumer updates in place and counts as recent again.
  Receive(Content({Entry{ids.front(), 50, 7}}));
  // This new peer forces one record out. ids[0] was just refreshed, so the next least recent
  // record goes.
  Receive(Content({Entry{next_peer, 50, 0}}));
  const std::vector<uint32_t> after = PeerIds();
  ASSERT_EQ(after.size(), PeerNetworkFeedback::kMaxConsumers);
  EXPECT_EQ(after.front(), ids.front());  // priority 7 first, kept
  EXPECT_EQ(after[1], ids[2]);            // ids[1] made room
}

TEST_F(PeerNetworkFeedbackTest, EntryLengthDecidesWhereTheNextEntryStarts) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    size_t cut;  // bytes removed from the end
    std::vector<uint32_t> expected;
  };
  // Long: 7 padding bytes are skipped. Short: the 10-byte body is dropped, yet the walk resumes 12
  // bytes after its tag and parses peer 2. Cut: the header still claims the uncut size, and entry
  // 2 misses its last byte.
  const Case cases[] = {
      {"long entry is skipped over", {Entry{1, 50, 0, 0, 30}, Entry{2, 50}}, 0, {1, 2}},
      {"short entry is skipped", {Entry{1, 50, 0, 0, 10}, Entry{2, 50}}, 0, {2}},
      {"truncated entry stops the walk", {Entry{1, 50}, Entry{2, 50}}, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own PeerNetworkFeedback on the shared clock, so no case sees another's
    // records.
    PeerNetworkFeedback feedback(&clock_);
    std::vector<uint8_t> content = Content(c.entries);
    content.resize(content.size() - c.cut);
    feedback.OnReliableRTCP(kSource, 0, 2, content.data(), content.size());
    std::vector<uint32_t> ids;
    for (const auto& record : feedback.GetNetworkInfos(kSource)) ids.push_back(record.report.peerId);
    EXPECT_EQ(ids, c.expected);
  }
}

TEST_F(PeerNetworkFeedbackTest, ShortContentLogsAHexDumpAndChangesNothing) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  // Declares 0x18 = 24 bytes but carries only 4: the header, a tag and a length byte.
  const std::vector<uint8_t> content = {0x00, 0x18, 0xAB, 0x01};
  // Its header declares 0x0f0f bytes, and its 24 bytes fall short of one full entry as Content
  // lays it out, which takes 27.
  std::vector<uint8_t> twenty_four(24, 0x0f);
  Receive(content);
  Receive(twenty_four);
  // The error line gives the received size, then 23, then the received bytes as '|'-separated hex.
  EXPECT_TRUE(log.Contains(
      "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo Failed:4|23 Len:4 Data:00|18|ab|01",
      rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("Failed:24|23 Len:24", rtc::LS_ERROR));
  EXPECT_TRUE(PeerIds().empty());
}

TEST_F(PeerNetworkFeedbackTest, EntryLogsAtInfoAtMostEveryTwoSeconds) {
  // The capture goes down to LS_SENSITIVE, so lines that are moved below INFO are still recorded.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  const std::string line = "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo peerId:1 Type:2";
  Receive(Content({Entry{1, 50}, Entry{2, 50}}));
  // Two entries received at one instant log one INFO line each.
  EXPECT_EQ(log.Count("RemoteConsumerNetWorkInfo peerId:", rtc::LS_INFO), 2u);
  clock_.AdvanceMs(1999);
  Receive(Content({Entry{1, 50}}));
  // Peer 1 reports again 1999 ms after its INFO line, and this line goes to LS_SENSITIVE instead.
  EXPECT_EQ(log.Count(line, rtc::LS_SENSITIVE), 1u);
  clock_.AdvanceMs(1);
  Receive(Content({Entry{1, 50}}));
  // A full 2000 ms after the first line, peer 1 is logged at INFO again.
  EXPECT_EQ(log.Count(line, rtc::LS_INFO), 2u);
}

}  // namespace
}  // namespace vrtc
