/*
 * Tests the loss tracker only through its public calls. Short status patterns with hand-counted
 * rates check the acknowledgement minimums, how recoverable pairs are counted, late feedback,
 * restarts on sequence numbers that do not move ahead, eviction by send time and ordering across
 * the 16-bit wrap. Most tests use SendAndAcknowledge, which adds packets 20 ms apart and
 * acknowledges them in one batch. A final test replays seeded random traces through the tracker
 * and through a Python model, and compares the printed rates per batch.
 */
#include "audio/transport_feedback_packet_loss_tracker.h"

#include <stdint.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// An arrival of -1 is how these tests report a lost packet; every other arrival is sent as
// received.
PacketFeedback Feedback(uint16_t seq, int64_t arrival_ms) {
  PacketFeedback feedback;
  feedback.sequence_number = seq;
  feedback.arrival_time_ms = arrival_ms;
  return feedback;
}

// Sends `statuses.size()` packets from `first_seq`, 20 ms apart, and then
// acknowledges them in one batch: 'R' received, 'L' lost, '.' no feedback.
void SendAndAcknowledge(TransportFeedbackPacketLossTracker* tracker, uint16_t first_seq,
                        const std::string& statuses, int64_t first_send_ms = 0) {
  // Packets marked '.' are still added, so they count in window_size() but in neither rate.
  std::vector<PacketFeedback> feedbacks;
  for (size_t i = 0; i < statuses.size(); ++i) {
    const uint16_t seq = static_cast<uint16_t>(first_seq + i);
    tracker->OnPacketAdded(seq, first_send_ms + 20 * static_cast<int64_t>(i));
    if (statuses[i] == 'R') feedbacks.push_back(Feedback(seq, 1000));
    if (statuses[i] == 'L') feedbacks.push_back(Feedback(seq, -1));
  }
  tracker->OnPacketFeedbackVector(feedbacks);
}

TEST(TransportFeedbackPacketLossTrackerTest, LossRateNeedsTheMinimumOfAcknowledgedPackets) {
  TransportFeedbackPacketLossTracker tracker(15000, 50, 40);
  // 44 received and 5 lost make 49 acknowledged packets, one short of the minimum of 50, so no
  // rate is given yet.
  SendAndAcknowledge(&tracker, 100, std::string(44, 'R') + "LLLLL");
  EXPECT_FALSE(tracker.GetPacketLossRate());
  // One more acknowledged packet: 5 lost of 50.
  tracker.OnPacketAdded(149, 2000);
  tracker.OnPacketFeedbackVector({Feedback(149, 2100)});
  ASSERT_TRUE(tracker.GetPacketLossRate());
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.1f);
}

TEST(TransportFeedbackPacketLossTrackerTest, AlternatingLossCountsRecoverablePairs) {
  // Minimums of 1 let the rates appear after the first batch.
  TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
  SendAndAcknowledge(&tracker, 1, "RLRLRLRLRL");
  // Ten packets make nine pairs; "L R" occurs four times.
  ASSERT_TRUE(tracker.GetRecoverablePacketLossRate());
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 4.0f / 9.0f);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.5f);

  TransportFeedbackPacketLossTracker with_defaults(15000, 50, 40);
  SendAndAcknowledge(&with_defaults, 1, "RLRLRLRLRL");
  // Ten acknowledged packets and nine pairs are below 50 and 40, so the rate stays absent.
  EXPECT_FALSE(with_defaults.GetRecoverablePacketLossRate());
}

// "RLR" gives 1 lost of 3, and pairs (R,L) and (L,R) of which one is recoverable, giving 1 of 2. A
// late arrival for 11 turns its loss into a reception, so both rates drop to 0. Lost reports that
// follow do not undo received statuses.
TEST(TransportFeedbackPacketLossTrackerTest, LateReceivedWinsButLateLostDoesNot) {
  TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
  SendAndAcknowledge(&tracker, 10, "RLR");
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 0.5f);
  tracker.OnPacketFeedbackVector({Feedback(11, 900)});  // the lost one arrived after all
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.0f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 0.0f);
  tracker.OnPacketFeedbackVector({Feedback(10, -1), Feedback(11, -1)});
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.0f);
}

TEST(TransportFeedbackPacketLossTrackerTest, NumbersThatDoNotMoveAheadStartOver) {
  struct Case {
    const char* name;
    uint16_t next_seq;
  };
  // Against a window whose newest entry is 14: 12 repeats an acknowledged number, 5 is behind, and
  // 14 + 32768 is exactly half the circle away. Each of these empties the window to the one new,
  // unacknowledged packet, so no rate is given.
  const Case cases[] = {
      {"duplicate", 12},
      {"behind the newest", 5},
      {"exactly half the circle ahead", static_cast<uint16_t>(14 + 32768)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
    SendAndAcknowledge(&tracker, 10, "RLRLR");
    ASSERT_EQ(tracker.window_size(), 5u);
    tracker.OnPacketAdded(c.next_seq, 500);
    EXPECT_EQ(tracker.window_size(), 1u);
    EXPECT_FALSE(tracker.GetPacketLossRate());
    EXPECT_FALSE(tracker.GetRecoverablePacketLossRate());
  }
  // Far ahead is still ahead; entries half a circle or more behind the new
  // one leave, withdrawing what they counted (here only packet 10).
  TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
  SendAndAcknowledge(&tracker, 10, "RLRLR");
  // 10 + 32768 is 32764 ahead of the newest entry 14, so it is added. Packet 10 is exactly 32768
  // behind it and leaves, which gives 4 old entries plus the new one.
  tracker.OnPacketAdded(static_cast<uint16_t>(10 + 32768), 500);
  EXPECT_EQ(tracker.window_size(), 5u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.5f);  // L R L R
}

// The window is 15000 ms. Eviction is measured from the send time of the latest acknowledged
// packet.
TEST(TransportFeedbackPacketLossTrackerTest, AcknowledgingALatePacketDropsOlderOnes) {
  TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
  tracker.OnPacketAdded(1, 0);
  tracker.OnPacketAdded(2, 5000);
  tracker.OnPacketAdded(3, 15000);
  tracker.OnPacketAdded(4, 15001);
  tracker.OnPacketFeedbackVector({Feedback(1, 10), Feedback(2, -1)});
  EXPECT_EQ(tracker.window_size(), 4u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.5f);
  // 15000 after the oldest is still inside the window.
  tracker.OnPacketFeedbackVector({Feedback(3, 15010)});
  EXPECT_EQ(tracker.window_size(), 4u);
  // 15001 after it is not: packet 1 and what it counted go.
  tracker.OnPacketFeedbackVector({Feedback(4, 15020)});
  EXPECT_EQ(tracker.window_size(), 3u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 0.5f);
}

TEST(TransportFeedbackPacketLossTrackerTest, WrapKeepsSendingOrder) {
  TransportFeedbackPacketLossTracker tracker(15000, 1, 1);
  // 65533 .. 2 in sending order; the map sorts 0, 1, 2 first, but pairs
  // follow the sending order across the wrap.
  SendAndAcknowledge(&tracker, 65533, "RRLRLR");
  EXPECT_EQ(tracker.window_size(), 6u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 2.0f / 6.0f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 2.0f / 5.0f);
  // Feedback in any order gives the same counts.
  TransportFeedbackPacketLossTracker reordered(15000, 1, 1);
  // The same six packets are acknowledged in two shuffled batches, which must give the same 2 of
  // 5.
  for (int i = 0; i < 6; ++i) reordered.OnPacketAdded(static_cast<uint16_t>(65533 + i), 20 * i);
  reordered.OnPacketFeedbackVector({Feedback(2, 9), Feedback(65534, 9), Feedback(0, 9)});
  reordered.OnPacketFeedbackVector({Feedback(1, -1), Feedback(65533, 9), Feedback(65535, -1)});
  EXPECT_FLOAT_EQ(*reordered.GetRecoverablePacketLossRate(), 2.0f / 5.0f);
}

// Seeded traces with wrap, gaps, reordered and duplicated feedback, late
// arrivals and restarts, against the Python model that recounts everything
// from a plain list.
std::string MakeTrace(uint32_t seed) {
  // Writes "W window min_packets min_pairs", then "A seq send_ms" per sent packet, "F seq arrival"
  // per feedback and "Q" to close each of the 120 batches. The window is 1000, 3000 or 5000 ms.
  // The first number is 65037 to 65336, so the numbers wrap through 0 within the first few hundred
  // packets.
  std::mt19937 rng(seed);
  std::ostringstream trace;
  const int window_ms = 1000 + static_cast<int>(rng() % 3) * 2000;
  trace << "W " << window_ms << " " << (rng() % 30) << " " << (rng() % 20) << "\n";
  uint16_t seq = static_cast<uint16_t>(65536 - 200 - rng() % 300);
  int64_t send_ms = 0;
  std::vector<uint16_t> unreported;
  for (int batch = 0; batch < 120; ++batch) {
    const int sent = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < sent; ++i) {
      // A restart steps back 1 to 5 numbers, which is a duplicate or a number behind the newest,
      // and the tracker starts over on it. A gap jumps up to 2999 numbers ahead.
      if (rng() % 400 == 0) seq = static_cast<uint16_t>(seq - 1 - rng() % 5);   // restart
      if (rng() % 50 == 0) seq = static_cast<uint16_t>(seq + rng() % 3000);     // gap
      // Sending is 10 to 49 ms apart, so the shorter windows evict entries during the trace.
      send_ms += 10 + static_cast<int64_t>(rng() % 40);
      trace << "A " << seq << " " << send_ms << "\n";
      unreported.push_back(seq);
      seq = static_cast<uint16_t>(seq + 1);
    }
    std::vector<uint16_t> reported;
    // Feedback takes the oldest unreported packets first and stops at each step with chance 1/4,
    // so some packets wait for later batches.
    while (!unreported.empty() && rng() % 4 != 0) {
      reported.push_back(unreported.front());
      unreported.erase(unreported.begin());
    }
    // In a third of the batches one report is repeated, and shuffling reorders the whole batch.
    if (!reported.empty() && rng() % 3 == 0) reported.push_back(reported[rng() % reported.size()]);
    std::shuffle(reported.begin(), reported.end(), rng);
    for (uint16_t s : reported) {
      const bool lost = rng() % 5 == 0;
      // A received packet arrives 30 ms after the batch's last send time. The model gets the same
      // lines, so only the sign of the arrival has to agree.
      trace << "F " << s << " " << (lost ? -1 : send_ms + 30) << "\n";
      // Sometimes a lost one turns up in a later report.
      if (lost && rng() % 3 == 0) unreported.push_back(s);
    }
    trace << "Q\n";
  }
  return trace.str();
}

// Replays a trace: "A" adds at once, "F" lines collect into one vector and each "Q" sends it and
// prints one line with both rates. This gives the same line-per-batch shape that the model is
// compared on.
std::string RunTrace(const std::string& trace) {
  std::istringstream in(trace);
  std::string kind;
  int64_t window_ms = 0;
  size_t min_packets = 0, min_pairs = 0;
  in >> kind >> window_ms >> min_packets >> min_pairs;
  TransportFeedbackPacketLossTracker tracker(window_ms, min_packets, min_pairs);
  std::vector<PacketFeedback> batch;
  std::ostringstream out;
  char buffer[32];
  const auto format = [&buffer](absl::optional<float> rate) {
    if (!rate) return std::string("none");
    // Rates in [0, 1] need at most 9 characters with 7 decimals, well inside the 32-byte buffer.
    snprintf(buffer, sizeof(buffer), "%.7f", *rate);
    return std::string(buffer);
  };
  while (in >> kind) {
    if (kind == "A") {
      int seq = 0;
      int64_t send_ms = 0;
      in >> seq >> send_ms;
      tracker.OnPacketAdded(static_cast<uint16_t>(seq), send_ms);
    } else if (kind == "F") {
      int seq = 0;
      int64_t arrival = 0;
      in >> seq >> arrival;
      batch.push_back(Feedback(static_cast<uint16_t>(seq), arrival));
    } else {
      tracker.OnPacketFeedbackVector(batch);
      batch.clear();
      out << format(tracker.GetPacketLossRate()) << " "
          << format(tracker.GetRecoverablePacketLossRate()) << "\n";
    }
  }
  return out.str();
}

// Rates compared with a tolerance: the model divides in double precision.
void ExpectSameRates(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string ew, aw;
  int index = 0;
  while (e >> ew) {
    ASSERT_TRUE(static_cast<bool>(a >> aw)) << "output ends early at word " << index;
    if (ew == "none" || aw == "none") {
      ASSERT_EQ(ew, aw) << "word " << index;
    } else {
      ASSERT_NEAR(std::atof(ew.c_str()), std::atof(aw.c_str()), 1e-6) << "word " << index;
    }
    ++index;
  }
  EXPECT_FALSE(static_cast<bool>(a >> aw)) << "extra output";
}

TEST(TransportFeedbackPacketLossTrackerTest, MatchesThePythonModelOnSeededTraces) {
  // Without python3 the test is skipped rather than failed.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  // Runs the model file whose path NORVANE_FEEDBACK_LOSS_MODEL gives as a main script, and
  // RunPythonScript hands it the trace.
  const std::string script =
      "import runpy\n"
      "runpy.run_path('" NORVANE_FEEDBACK_LOSS_MODEL "', run_name='__main__')\n";
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::string trace = MakeTrace(seed);
    const test::CommandResult model = test::RunPythonScript(script, trace);
    ASSERT_EQ(model.exit_status, 0) << model.output;
    // Every batch printed, and the trace got past the minimums.
    ASSERT_EQ(std::count(model.output.begin(), model.output.end(), '\n'), 120);
    ASSERT_NE(model.output.find("0."), std::string::npos);
    ExpectSameRates(model.output, RunTrace(trace));
  }
}

}  // namespace
}  // namespace vrtc
