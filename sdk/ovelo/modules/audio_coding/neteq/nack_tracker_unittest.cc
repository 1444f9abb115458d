#include "modules/audio_coding/neteq/nack_tracker.h"

#include <stdint.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/log_lines.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

class ScopedNackTrackerTrial {
 public:
  explicit ScopedNackTrackerTrial(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedNackTrackerTrial() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

std::vector<uint16_t> Keys(const NackTracker& nack) {
  std::vector<uint16_t> keys;
  for (const auto& entry : nack.Entries()) keys.push_back(entry.first);
  return keys;
}

TEST(OveloNackTracker, GapGetsEstimatedTimestamps) {
  NackTracker nack;
  nack.UpdateSampleRate(48000);
  nack.UpdateLastReceivedPacket(10, 1000);
  nack.UpdateLastReceivedPacket(11, 1960);
  nack.UpdateLastReceivedPacket(14, 1960 + 3 * 960);
  const auto entries = nack.Entries();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(12, entries[0].first);
  EXPECT_EQ(1960u + 960, entries[0].second.estimated_timestamp);
  EXPECT_EQ(13, entries[1].first);
  EXPECT_EQ(1960u + 1920, entries[1].second.estimated_timestamp);
  // Nothing decoded yet: the first packet stands in, so 12 plays 40 ms on.
  EXPECT_EQ((1960 + 960 - 1000) / 48, entries[0].second.time_to_play_ms);

  // A late 12 clears its entry only.
  const uint32_t loss = nack.packet_loss_rate();
  nack.UpdateLastReceivedPacket(12, 1960 + 960);
  EXPECT_EQ(std::vector<uint16_t>{13}, Keys(nack));
  EXPECT_EQ(loss, nack.packet_loss_rate());
  nack.UpdateLastReceivedPacket(15, 1960 + 4 * 960);
  EXPECT_EQ(std::vector<uint16_t>{13}, Keys(nack));  // 15 follows 14: no gap

  // Decoding 13's predecessor keeps 13 and recomputes its time to play.
  nack.UpdateLastDecodedPacket(12, 1960 + 960);
  ASSERT_EQ(1u, nack.Entries().size());
  EXPECT_EQ(20, nack.Entries()[0].second.time_to_play_ms);
  nack.UpdateLastDecodedPacket(13, 1960 + 1920);
  EXPECT_TRUE(nack.Entries().empty());
}

TEST(OveloNackTracker, WrapKeepsOrderAndCountsTheLoss) {
  NackTracker nack;
  nack.UpdateLastReceivedPacket(65533, 0);
  nack.UpdateLastReceivedPacket(65534, 960);
  nack.UpdateLastReceivedPacket(1, 960 * 4);  // 65535 and 0 missing
  EXPECT_EQ((std::vector<uint16_t>{65535, 0}), Keys(nack));
  nack.UpdateLastReceivedPacket(4, 960 * 7);  // 2, 3 missing
  EXPECT_EQ((std::vector<uint16_t>{65535, 0, 2, 3}), Keys(nack));
  EXPECT_EQ((std::vector<uint16_t>{65535, 0, 2, 3}), nack.GetNackList(20));
}

TEST(OveloNackTracker, LossRateFilter) {
  // One lost packet in a 65535 -> 1 wrap counts like any other gap.
  NackTracker wrapped;
  NackTracker plain;
  wrapped.UpdateLastReceivedPacket(65535, 0);
  wrapped.UpdateLastReceivedPacket(1, 1920);
  plain.UpdateLastReceivedPacket(100, 0);
  plain.UpdateLastReceivedPacket(102, 1920);
  const uint32_t alpha = static_cast<uint32_t>(0.996 * (1 << 30));
  const uint32_t expected = (1u << 30) - alpha;  // from 0: one received, one lost
  EXPECT_EQ(expected, wrapped.packet_loss_rate());
  EXPECT_EQ(expected, plain.packet_loss_rate());

  // A timestamp step smaller than the sequence step (P = 0): no entries,
  // the loss still counts.
  NackTracker zero_step;
  zero_step.UpdateLastReceivedPacket(7, 5000);
  zero_step.UpdateLastReceivedPacket(10, 5002);
  EXPECT_TRUE(zero_step.Entries().empty());
  EXPECT_GT(zero_step.packet_loss_rate(), expected);

  // More than 120 ms per packet: no entries either. 121 ms at 48 kHz.
  NackTracker long_step;
  long_step.UpdateLastReceivedPacket(7, 0);
  long_step.UpdateLastReceivedPacket(9, 2 * 121 * 48);
  EXPECT_TRUE(long_step.Entries().empty());
  long_step.UpdateLastReceivedPacket(11, 2 * 121 * 48 + 2 * 120 * 48);
  EXPECT_EQ(std::vector<uint16_t>{10}, Keys(long_step));

  // A jump across half the range loops no further than the fixed point
  // and adds at most the size limit's worth.
  NackTracker jump;
  jump.UpdateLastReceivedPacket(0, 0);
  jump.UpdateLastReceivedPacket(32767, 32767u * 20);
  EXPECT_EQ(NackTracker::kNackListSizeLimitLocal, jump.Entries().size());
  EXPECT_EQ(32767 - 500, jump.Entries().front().first);
  EXPECT_GT(jump.packet_loss_rate(), (1u << 30) - (1u << 20));
}

TEST(OveloNackTracker, ListRules) {
  struct Case {
    const char* trial;
    int64_t rtt_ms;
    size_t expected;
  };
  // Packets 0, 1, then 4 (2 and 3 missing, 20 ms apart at 48 kHz); 2 was
  // due 40 ms after 0, 3 60 ms.
  for (const Case& c : std::vector<Case>{
           {"", 30, 2},                                   // both play after 30 ms
           {"", 50, 1},                                   // only 3
           {"", 70, 0},                                   // neither
           {"", 0, 0},                                    // unknown: 100 ms
           {"VRTC-Audio-NetEqNackTrackerConfig/require_valid_rtt:true/", 0, 0},
           {"VRTC-Audio-NetEqNackTrackerConfig/require_valid_rtt:true/", 30, 2},
           {"VRTC-Audio-NetEqNackTrackerConfig/max_loss_rate:0.001/", 30, 0},
           // Loss about 0.8 %: with 10000 ms per percent the wait is ~80 s.
           {"VRTC-Audio-NetEqNackTrackerConfig/ms_per_loss_percent:10000/", 500, 2},
       }) {
    ScopedNackTrackerTrial trial(c.trial);
    NackTracker nack;
    nack.UpdateLastReceivedPacket(0, 0);
    nack.UpdateLastReceivedPacket(1, 960);
    nack.UpdateLastReceivedPacket(4, 960 * 4);
    EXPECT_EQ(c.expected, nack.GetNackList(c.rtt_ms).size()) << c.trial << " " << c.rtt_ms;
  }
}

TEST(OveloNackTracker, NeverNackMultipleTimes) {
  ScopedNackTrackerTrial trial("VRTC-Audio-NetEqNackTrackerConfig/never_nack_multiple_times:true/");
  NackTracker nack;
  EXPECT_TRUE(nack.config().never_nack_multiple_times);
  nack.UpdateLastReceivedPacket(0, 0);
  nack.UpdateLastReceivedPacket(3, 960 * 3);
  EXPECT_EQ((std::vector<uint16_t>{1, 2}), nack.GetNackList(10));
  EXPECT_TRUE(nack.GetNackList(10).empty());
}

TEST(OveloNackTracker, MaxListSizeAndReset) {
  test::WarningLines log;
  NackTracker nack;
  EXPECT_FALSE(nack.SetMaxNackListSize(0));
  EXPECT_FALSE(nack.SetMaxNackListSize(501));
  EXPECT_TRUE(log.Contains("SetMaxNackListSize: 501 is outside 1..500"));
  nack.UpdateLastReceivedPacket(0, 0);
  nack.UpdateLastReceivedPacket(20, 960 * 20);
  EXPECT_EQ(19u, nack.Entries().size());
  ASSERT_TRUE(nack.SetMaxNackListSize(5));  // 15..19 stay
  EXPECT_EQ((std::vector<uint16_t>{15, 16, 17, 18, 19}), Keys(nack));
  EXPECT_TRUE(nack.SetMaxNackListSize(500));
  const uint32_t loss = nack.packet_loss_rate();
  nack.UpdateSampleRate(500);  // ignored: would make the rate 0 kHz
  nack.Reset();
  EXPECT_TRUE(nack.Entries().empty());
  EXPECT_EQ(loss, nack.packet_loss_rate());
  // After a reset the next packet is the first again.
  nack.UpdateLastReceivedPacket(1000, 0);
  EXPECT_TRUE(nack.Entries().empty());
  nack.UpdateLastReceivedPacket(1010, 9600);
  EXPECT_EQ(9u, nack.Entries().size());  // the 5-entry limit was replaced by 500
}

// The tracker's rules on unwrapped sequence numbers and a plain map: no
// wrap-around order, no trimming before insertion.
class BruteForceNack {
 public:
  explicit BruteForceNack(size_t max_size) : max_size_(max_size) {}

  void Received(int64_t s, uint32_t t) {
    if (!any_received_) {
      last_s_ = s;
      last_t_ = t;
      any_received_ = true;
      if (!any_decoded_) {
        decoded_t_ = t;
      }
      return;
    }
    if (s == last_s_) return;
    missing_.erase(s);
    if (s < last_s_) return;
    const int64_t step = s - last_s_;
    if (step > 1) {
      const uint32_t p = (t - last_t_) / static_cast<uint32_t>(step);
      if (p != 0 && p <= 120u * 48) {
        for (int64_t n = last_s_ + 1; n < s; ++n) {
          missing_[n] = last_t_ + p * static_cast<uint32_t>(n - last_s_);
        }
      }
    }
    last_s_ = s;
    last_t_ = t;
    Trim(s - static_cast<int64_t>(max_size_) - 1);
  }
  void Decoded(int64_t s, uint32_t t) {
    any_decoded_ = true;
    decoded_t_ = t;
    Trim(s);
  }
  std::vector<uint16_t> List(int64_t rtt) const {
    std::vector<uint16_t> out;
    for (const auto& m : missing_) {
      const int64_t to_play = (m.second - decoded_t_) / 48u;
      const int64_t since = (last_t_ - m.second) / 48u;
      if (to_play > rtt || since + rtt < max_wait_ms_) out.push_back(static_cast<uint16_t>(m.first));
    }
    return out;
  }
  void set_max_wait_ms(int64_t ms) { max_wait_ms_ = ms; }

 private:
  void Trim(int64_t up_to) {
    missing_.erase(missing_.begin(), missing_.upper_bound(up_to));
  }
  size_t max_size_;
  std::map<int64_t, uint32_t> missing_;
  int64_t last_s_ = 0;
  uint32_t last_t_ = 0;
  uint32_t decoded_t_ = 0;
  bool any_received_ = false;
  bool any_decoded_ = false;
  int64_t max_wait_ms_ = 0;
};

TEST(OveloNackTracker, MatchesBruteForceOnRandomTracesWithWraps) {
  size_t listed = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const size_t max_size = seed % 3 == 0 ? 500 : 1 + seed * 7;
    NackTracker nack;
    ASSERT_TRUE(nack.SetMaxNackListSize(max_size));
    BruteForceNack model(max_size);
    // Start a little before a wrap of both the sequence number and the
    // timestamp.
    int64_t next = 65536 - 300 + seed;
    uint32_t base_t = 0xFFFFFFFFu - 960u * 200;
    int64_t decoded = next - 1;
    std::uniform_int_distribution<int> event(0, 99);
    std::uniform_int_distribution<int> gap(1, 30);
    for (int i = 0; i < 3000; ++i) {
      const int kind = event(random);
      if (kind < 70) {  // in order, sometimes with a gap
        const int64_t s = next + (kind < 10 ? gap(random) : 0);
        const uint32_t t = base_t + static_cast<uint32_t>(s * 960);
        nack.UpdateLastReceivedPacket(static_cast<uint16_t>(s), t);
        model.Received(s, t);
        next = s + 1;
      } else if (kind < 80) {  // late or duplicate
        const int64_t s = next - 1 - gap(random) % 20;
        const uint32_t t = base_t + static_cast<uint32_t>(s * 960);
        nack.UpdateLastReceivedPacket(static_cast<uint16_t>(s), t);
        model.Received(s, t);
      } else if (kind < 95) {  // decoding moves on
        decoded = std::min(next - 1, decoded + 1 + gap(random) % 3);
        const uint32_t t = base_t + static_cast<uint32_t>(decoded * 960);
        nack.UpdateLastDecodedPacket(static_cast<uint16_t>(decoded), t);
        model.Decoded(decoded, t);
      } else {
        const int64_t rtt = 1 + gap(random) * 10;
        model.set_max_wait_ms(static_cast<int64_t>(100.0 * 20 * nack.packet_loss_rate() / (1 << 30)));
        const std::vector<uint16_t> expected = model.List(rtt);
        ASSERT_EQ(expected, nack.GetNackList(rtt)) << "seed " << seed << " step " << i;
        listed += expected.size();
      }
    }
    EXPECT_GT(next, 65536 + 200);  // the trace crossed the wrap
  }
  EXPECT_GT(listed, 1000u);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
