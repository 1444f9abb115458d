/*
 * Drives NackTracker through its public calls and checks the list it keeps: which gaps become
 * entries, when an entry turns from late to missing, how the size limit and decodings trim it, how
 * times to play are derived and aged, and which entries GetNackList returns. Most tests use 20 ms
 * packets at 48 kHz, so packet n has timestamp n * 960 and is 20 ms per packet ahead of the
 * decoded one. The last test replays thousands of seeded random events through both the tracker
 * and a Python model and requires identical output, line for line.
 */
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/nack_tracker.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The tracker's default rate is 48 kHz, so these timestamps map to 20 ms per packet without any
// call to UpdateSampleRate.
constexpr uint32_t kTsPerPacket = 960;  // 20 ms at 48 kHz

// Sequence numbers of every entry, late and missing alike, oldest first.
std::vector<uint16_t> Keys(const NackTracker& nack) {
  std::vector<uint16_t> keys;
  for (const auto& entry : nack.Entries()) keys.push_back(entry.first);
  return keys;
}

// Only entries whose is_missing flag equals `missing`: true picks those GetNackList may return,
// false those still counted as late.
std::vector<uint16_t> Missing(const NackTracker& nack, bool missing) {
  std::vector<uint16_t> keys;
  for (const auto& entry : nack.Entries()) {
    if (entry.second.is_missing == missing) keys.push_back(entry.first);
  }
  return keys;
}

// With threshold 2, receiving 10 after 0 creates entries 1..9. Those older than 10 - 2 = 8 are
// missing (1..7), and 8 and 9 stay late. Receiving 11 moves that line to 9, so 8 turns missing.
TEST(NackTrackerTest, LateThenMissing) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(0, 0);
  EXPECT_EQ(0u, nack->size());
  nack->UpdateLastReceivedPacket(10, 10 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}), Missing(*nack, true));
  EXPECT_EQ((std::vector<uint16_t>{8, 9}), Missing(*nack, false));
  // Times to play count from the first packet, which stands in for the last
  // decoded one: packet n is due n * 20 ms after it.
  for (const auto& entry : nack->Entries()) {
    EXPECT_EQ(entry.first * 960u, entry.second.estimated_timestamp);
    EXPECT_EQ(entry.first * 20, entry.second.time_to_play_ms);
  }
  nack->UpdateLastReceivedPacket(11, 11 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}), Missing(*nack, true));
  EXPECT_EQ((std::vector<uint16_t>{9}), Missing(*nack, false));
  // A late packet only clears its own entry; a repeat of the newest nothing.
  nack->UpdateLastReceivedPacket(4, 4 * kTsPerPacket);
  nack->UpdateLastReceivedPacket(11, 11 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 5, 6, 7, 8, 9}), Keys(*nack));
}

// With 103 after 100 the line is 103 - 2 = 101 and no entry is older than it, so both gaps stay
// late; 104 moves the line to 102, and only 101 crosses it.
TEST(NackTrackerTest, SmallGapsStayLate) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(100, 0);
  nack->UpdateLastReceivedPacket(103, 3 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{101, 102}), Missing(*nack, false));
  nack->UpdateLastReceivedPacket(104, 4 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{101}), Missing(*nack, true));
  EXPECT_EQ((std::vector<uint16_t>{102}), Missing(*nack, false));
}

// Receiving 2 after 65534 fills 65535, 0 and 1 in wrap-around order, not numeric order. The
// missing line is 2 - 2 = 0, and only 65535 is older. Its time to play is 960 / 48 = 20 ms, and 20
// + 1000 > 0, so it alone is requested.
TEST(NackTrackerTest, WrapKeepsOrder) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(65534, 0);
  nack->UpdateLastReceivedPacket(2, 4 * kTsPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{65535, 0, 1}), Keys(*nack));
  EXPECT_EQ((std::vector<uint16_t>{65535}), nack->GetNackList(0));
}

TEST(NackTrackerTest, ListSizeLimit) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(51, 51 * kTsPerPacket);
  EXPECT_EQ(50u, nack->size());
  nack->SetMaxNackListSize(10);  // newer than 51 - 11 = 40: 41..50
  EXPECT_EQ(10u, nack->size());
  EXPECT_EQ(41, Keys(*nack).front());

  // 1000 after 0 would open 999 gaps; with the default limit of 500, only numbers newer than 1000
  // - 501 = 499 remain, that is 500..999.
  auto wide = NackTracker::Create(2);
  wide->UpdateLastReceivedPacket(0, 0);
  wide->UpdateLastReceivedPacket(1000, 1000 * kTsPerPacket);
  EXPECT_EQ(500u, wide->size());
  EXPECT_EQ(500, Keys(*wide).front());
  EXPECT_EQ(999, Keys(*wide).back());

  // A jump of half the range inserts only what survives the limit.
  auto jump = NackTracker::Create(2);
  // 32768 is exactly half the range from 0. The wrap-around order counts it as newer because it is
  // numerically larger, so the gap is filled and trimmed to numbers newer than 32768 - 501 =
  // 32267.
  jump->UpdateLastReceivedPacket(0, 0);
  jump->UpdateLastReceivedPacket(32768, 32768u * kTsPerPacket);
  EXPECT_EQ(500u, jump->size());
  EXPECT_EQ(32268, Keys(*jump).front());
}

// Sizes 0 and 501 lie outside 1..kNackListSizeLimitLocal; each must end the process with the text
// of the check it fails.
TEST(NackTrackerDeathTest, SizesOutsideTheLimitAreFatal) {
  auto nack = NackTracker::Create(2);
  EXPECT_DEATH(nack->SetMaxNackListSize(0), "max_nack_list_size > 0");
  EXPECT_DEATH(nack->SetMaxNackListSize(501),
               "max_nack_list_size <= kNackListSizeLimitLocal");
}

TEST(NackTrackerTest, DecodingAgesTheList) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(10, 10 * kTsPerPacket);
  nack->UpdateLastDecodedPacket(2, 2 * kTsPerPacket);  // 1 and 2 are past
  // Decoding 2 is newer than the first packet, which stands in for the last decoded one, so times
  // are recomputed from timestamp 2 * 960: packet 3 is (3 - 2) * 20 = 20 ms out.
  EXPECT_EQ(3, Keys(*nack).front());
  EXPECT_EQ(20, nack->Entries().front().second.time_to_play_ms);
  // The same packet again: 10 ms went by.
  nack->UpdateLastDecodedPacket(2, 2 * kTsPerPacket);
  // The repeated packet is not newer, so every time drops by 10 ms instead of being recomputed.
  EXPECT_EQ(10, nack->Entries().front().second.time_to_play_ms);
  nack->UpdateLastDecodedPacket(2, 2 * kTsPerPacket);  // 3 was due within 10 ms
  // An entry with at most 10 ms left is removed before the 10 ms shift, which is why 3, at exactly
  // 10, goes.
  EXPECT_EQ(4, Keys(*nack).front());
  EXPECT_EQ(20, nack->Entries().front().second.time_to_play_ms);  // 40 - 20
  // A newer decoding recomputes from the advanced decoded timestamp.
  nack->UpdateLastDecodedPacket(4, 4 * kTsPerPacket);
  // Decoding 4 is newer: entries up to 4 go and 5 is recomputed as (5 - 4) * 20 = 20 ms, so the
  // earlier 10 ms shifts leave no trace.
  EXPECT_EQ(5, Keys(*nack).front());
  EXPECT_EQ(20, nack->Entries().front().second.time_to_play_ms);
}

TEST(NackTrackerTest, ToleranceAndLateEntries) {
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(3, 3 * kTsPerPacket);
  nack->UpdateLastReceivedPacket(6, 6 * kTsPerPacket);  // 1, 2 missing; 4, 5 late
  // Decoding 1 at a timestamp 10 ms before it puts packet 2 50 ms out.
  nack->UpdateLastDecodedPacket(1, 0u - 480u);
  const auto entries = nack->Entries();
  // 0u - 480u wraps to 480 below zero, and the time is the unsigned difference (2 * 960 + 480) /
  // 48 = 2400 / 48 = 50 ms; decoding 1 removed entry 1.
  ASSERT_EQ(2, entries[0].first);
  ASSERT_EQ(50, entries[0].second.time_to_play_ms);
  // An entry is requested while time_to_play_ms + 1000 > rtt: 50 + 1000 = 1050 passes 1049 but not
  // 1050, and a negative rtt lists it too; late entries 4 and 5 never appear.
  EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(0));
  EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(1049));
  EXPECT_EQ((std::vector<uint16_t>{}), nack->GetNackList(1050));
  EXPECT_EQ((std::vector<uint16_t>{4, 5}), Missing(*nack, false));
  EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(-1000000));
}

// Decoding 20 before 15 arrives puts the gap 11..14 behind the decoded stream, so no entries are
// made and an error is logged. Decoding 18 after 20 is older, which logs a second message.
TEST(NackTrackerTest, GapBehindTheDecodedStreamIsLoggedAndIgnored) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  auto nack = NackTracker::Create(2);
  nack->UpdateLastReceivedPacket(10, 0);
  nack->UpdateLastDecodedPacket(20, 0);
  nack->UpdateLastReceivedPacket(15, 5 * kTsPerPacket);
  EXPECT_EQ(0u, nack->size());
  EXPECT_TRUE(log.Contains("Should assert here??15:20"));
  nack->UpdateLastDecodedPacket(18, 0);
  EXPECT_TRUE(log.Contains("Should assert here too??18:20"));
}

// Entry 1's timestamp of 320 gives 320 / 16 = 20 ms at 16 kHz, and the 0 kHz call changes nothing.
// After Reset the rate is 48 kHz again, and integer division gives 320 / 48 = 6.
TEST(NackTrackerTest, ResetAndSampleRate) {
  auto nack = NackTracker::Create(2);
  nack->UpdateSampleRate(16);
  nack->UpdateSampleRate(0);  // ignored
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(4, 4 * 320);
  EXPECT_EQ(20, nack->Entries().front().second.time_to_play_ms);  // 320 / 16
  nack->Reset();
  EXPECT_EQ(0u, nack->size());
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(4, 4 * 320);
  EXPECT_EQ(6, nack->Entries().front().second.time_to_play_ms);  // 48 kHz again
}

// A model written from RFC 3550's wrap-around order (appendix A.1) and the
// tracker's rules, on an ordered Python list compared pairwise; fed the same
// seeded losses, reorderings, duplicates and wraps, it must produce the same
// lists.
constexpr char kNackModel[] = R"PY(
import sys
def newer(a, b):
    d = (a - b) & 0xFFFF
    return (d == 0x8000 and a > b) or (a != b and d < 0x8000)
lines = open(sys.argv[1]).read().split("\n")
thr, maxsize = map(int, lines[0].split())
L = []  # [seq, ttp, est, missing], oldest first
lr = lt = ld = ldt = 0
anyr = anyd = False
khz = 48; spp = 960
out = []
def ttp(est):
    return ((est - ldt) & 0xFFFFFFFF) // khz
def trim():
    global L
    lim = (lr - maxsize - 1) & 0xFFFF
    L = [e for e in L if newer(e[0], lim)]
for line in lines[1:]:
    if not line:
        continue
    op, a, b = line.split()
    a = int(a); b = int(b)
    if op == "R":
        s, t = a, b
        if not anyr:
            lr, lt, anyr = s, t, True
            if not anyd:
                ld, ldt = s, t
            continue
        if s == lr:
            continue
        L = [e for e in L if e[0] != s]
        if newer(lr, s):
            continue
        spp = ((t - lt) & 0xFFFFFFFF) // ((s - lr) & 0xFFFF)
        m = (s - thr) & 0xFFFF
        for e in L:
            if newer(m, e[0]):
                e[3] = True
        if newer(s, (lr + 1) & 0xFFFF):
            if anyd and not newer(s, ld):
                out.append("assert")
            else:
                n = (lr + 1) & 0xFFFF
                while newer(s, n):
                    est = (lt + spp * ((n - lr) & 0xFFFF)) & 0xFFFFFFFF
                    i = 0
                    while i < len(L) and newer(n, L[i][0]):
                        i += 1
                    if i == len(L) or L[i][0] != n:
                        L.insert(i, [n, ttp(est), est, newer(m, n)])
                    n = (n + 1) & 0xFFFF
        lr, lt = s, t
        trim()
    elif op == "D":
        s, t = a, b
        if newer(s, ld) or not anyd:
            ld, ldt = s, t
            L = [e for e in L if newer(e[0], s)]
            for e in L:
                e[1] = ttp(e[2])
        else:
            if s != ld:
                ld = s
            while L and L[0][1] <= 10:
                L.pop(0)
            for e in L:
                e[1] -= 10
            ldt = (ldt + 10 * khz) & 0xFFFFFFFF
        anyd = True
    else:
        rtt = a
        out.append(" ".join(str(e[0]) for e in L if e[3] and e[1] + 1000 > rtt) or "-")
        out.append(" ".join("%d:%d:%d" % (e[0], e[1], int(e[3])) for e in L) or "-")
print("\n".join(out))
)PY";

// Runs two seeded 3000-step scenarios, with limits 500 and 30, and writes each tracker call to an
// event log that the model replays. `ours` collects the expected lines in the order the model
// prints them.
TEST(NackTrackerReferenceTest, MatchesAnRfc3550Model) {
  if (!test::ToolAvailable("/usr/bin/python3")) TOOL_MISSING_SKIP_OR_FAIL("/usr/bin/python3");
  for (size_t max_size : {500u, 30u}) {
    auto nack = NackTracker::Create(2);
    nack->SetMaxNackListSize(max_size);
    std::mt19937 rng(static_cast<uint32_t>(119 + max_size));
    std::ostringstream events;
    std::vector<std::string> ours;
    events << 2 << " " << max_size << "\n";
    // Sequence numbers start 336 below the wrap and timestamps 100 packets below it, so both
    // counters wrap during the run.
    uint16_t next_seq = 65200;  // wraps within the run
    uint32_t next_ts = 0xFFFFFFFFu - 100 * kTsPerPacket;
    uint16_t decode_seq = next_seq;
    uint32_t decode_ts = next_ts;
    test::ScopedLogCapture log(rtc::LS_ERROR);
    size_t asserts_seen = 0;
    for (int step = 0; step < 3000; ++step) {
      // 0..7 is a loss burst, 8..15 a late or repeated packet, 16..59 the next packet, 60..84 a
      // decoding and 85..99 a query.
      const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
      if (kind < 60) {
        uint16_t s = next_seq;
        uint32_t t = next_ts;
        if (kind < 8) {
          // A burst of losses.
          const int lost = std::uniform_int_distribution<int>(1, 40)(rng);
          s = static_cast<uint16_t>(s + lost);
          t += static_cast<uint32_t>(lost) * kTsPerPacket;
        } else if (kind < 16) {
          // Late, retransmitted or duplicated.
          const int back = std::uniform_int_distribution<int>(0, 60)(rng);
          // back 0 repeats the newest sent number, and larger values reach up to 61 behind it.
          // These steps leave next_seq unchanged, so the stream resumes where it was.
          s = static_cast<uint16_t>(next_seq - 1 - back);
          t = next_ts - static_cast<uint32_t>(back + 1) * kTsPerPacket;
        }
        if (kind >= 16 || kind < 8) {
          next_seq = static_cast<uint16_t>(s + 1);
          next_ts = t + kTsPerPacket;
        }
        nack->UpdateLastReceivedPacket(s, t);
        events << "R " << s << " " << t << "\n";
      } else if (kind < 85) {
        // Decoding follows a few packets behind, sometimes repeating (10 ms
        // of concealment) and now and then going back.
        const int move = std::uniform_int_distribution<int>(-1, 3)(rng);
        decode_seq = static_cast<uint16_t>(decode_seq + move);
        decode_ts += static_cast<uint32_t>(move) * kTsPerPacket;
        nack->UpdateLastDecodedPacket(decode_seq, decode_ts);
        events << "D " << decode_seq << " " << decode_ts << "\n";
      } else {
        // rtt lies around the 1000 ms tolerance, so entries fall on both sides of time_to_play_ms
        // + 1000 > rtt.
        const int rtt = std::uniform_int_distribution<int>(900, 1700)(rng);
        std::string list;
        for (uint16_t s : nack->GetNackList(rtt)) list += (list.empty() ? "" : " ") + std::to_string(s);
        std::string entries;
        for (const auto& e : nack->Entries()) {
          entries += (entries.empty() ? "" : " ") + std::to_string(e.first) + ":" +
                     std::to_string(e.second.time_to_play_ms) + ":" +
                     std::to_string(e.second.is_missing ? 1 : 0);
        }
        // Both sides print an empty list as "-", so no output line is ever empty.
        ours.push_back(list.empty() ? "-" : list);
        ours.push_back(entries.empty() ? "-" : entries);
        // The trailing 0 fills the third field that the model's parser expects.
        events << "Q " << rtt << " 0\n";
      }
      if (log.LinesWith("Should assert here??").size() > asserts_seen) {
        asserts_seen = log.LinesWith("Should assert here??").size();
        ours.push_back("assert");
      }
      // Keep decoding near the received stream, as a jitter buffer would.
      if (static_cast<uint16_t>(next_seq - decode_seq) > 200) {
        decode_seq = static_cast<uint16_t>(next_seq - 20);
        decode_ts = next_ts - 20 * kTsPerPacket;
      }
    }
    const test::CommandResult result = test::RunPythonScript(kNackModel, events.str());
    // On a non-zero exit, the first 2000 characters of the model's output are shown.
    ASSERT_EQ(0, result.exit_status) << result.output.substr(0, 2000);
    std::istringstream lines(result.output);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
      ASSERT_LT(i, ours.size());
      ASSERT_EQ(line, ours[i]) << "output " << i << " (max size " << max_size << ")";
      ++i;
    }
    // Equal counts catch lines we expect that the model never printed. About 15% of steps are
    // queries with two lines each, so 3000 steps give roughly 900 lines, far above 100.
    EXPECT_EQ(ours.size(), i);
    EXPECT_GT(ours.size(), 100u);
  }
}

}  // namespace
}  // namespace vrtc
