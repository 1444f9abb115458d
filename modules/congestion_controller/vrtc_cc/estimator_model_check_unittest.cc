// The trendline detector, the throughput estimator and the loss-based
// estimator against independent Python models of their rules
// (test/estimator_models.py), fed the same scripted inputs: every update's
// figures must agree.
#include <stdio.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "modules/congestion_controller/vrtc_cc/bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/test/feedback_builder.h"
#include "modules/congestion_controller/vrtc_cc/trendline_estimator.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "rtc_base/monotonic_clock.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;

// A default-constructed trial set, shared by all three scripts; every estimator here is built from
// it, so they run on whatever their parameters default to.
const FixedTrials kNoTrials{};

// Fills two doubles and an int into a 128-byte buffer, so snprintf cuts off anything past 127
// characters; it formats the per-update figures of the trendline lines.
std::string Format(const char* format, double a, double b, int c) {
  char buffer[128];
  snprintf(buffer, sizeof(buffer), format, a, b, c);
  return buffer;
}

// Groups every 20 ms through phases of a flat, growing and draining queue
// with seeded jitter; some packets complete no group.
void TrendlineScript(unsigned seed, std::ostringstream* out) {
  // Seeded so that each seed always writes the same script; the models read every input from the
  // script lines, not from the seed.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-2.0, 2.0);
  std::uniform_int_distribution<int> skip(0, 9);
  TrendlineEstimator estimator(&kNoTrials, nullptr);
  *out << "R T\n";
  int64_t arrival_ms = 50000;
  for (int i = 0; i < 900; ++i) {
    // Phases last 150 groups each: groups 0-149 are flat, 150-299 grow the queue by 6 ms per
    // group, 300-449 are flat and 450-599 drain it by 4 ms; the cycle then restarts, so 900 groups
    // cover six phases.
    const int phase = (i / 150) % 4;
    const double queue_step = phase == 1 ? 6.0 : phase == 3 ? -4.0 : 0.0;
    const double send_delta = 20.0;
    // Clamped at zero so that a draining step plus negative jitter cannot make a group arrive
    // before the previous one; for example, -4 with jitter -2.0 gives 14 ms.
    const double recv_delta = std::max(0.0, send_delta + queue_step + jitter(random));
    // skip ranges over 0..9, so about one group in ten is reported as not computed.
    const bool computed = skip(random) != 0;
    // Arrival time moves by the truncated delta, while the line records the full delta; for
    // example, 21.7 ms adds 21 ms to arrival_ms.
    arrival_ms += static_cast<int64_t>(recv_delta);
    estimator.Update(recv_delta, send_delta, arrival_ms - 40, arrival_ms, 1200, computed);
    char line[160];
    // %.17g prints each double with enough digits to read back to the same value, so the model
    // sees exactly the inputs the estimator saw.
    snprintf(line, sizeof(line), "T %.17g %.17g %lld 1200 %d | ", recv_delta, send_delta,
             static_cast<long long>(arrival_ms), computed ? 1 : 0);
    *out << line
         << Format("%.17g %.17g %d\n", estimator.modified_trend(), estimator.threshold(),
                   static_cast<int>(estimator.State()));
  }
}

// Packets of random sizes at irregular times, with pauses longer than a
// window and one step back in time.
void ThroughputScript(unsigned seed, std::ostringstream* out) {
  std::mt19937 random(seed);
  // A gap of 0 puts two packets at the same millisecond.
  std::uniform_int_distribution<int> gap(0, 40);
  std::uniform_int_distribution<int> size(100, 1500);
  BitrateEstimator estimator(&kNoTrials);
  *out << "R B\n";
  int64_t now_ms = 10000;
  for (int i = 0; i < 2000; ++i) {
    now_ms += gap(random);
    // Fires at i = 399, 799, 1199, 1599 and 1999.
    if (i % 400 == 399)
      now_ms += 700;  // a pause longer than any window
    // The 100 ms step back comes after that packet's gap, so the clock ends up as much as 100 ms
    // behind the previous packet.
    if (i == 1000)
      now_ms -= 100;  // time went back
    const int bytes = size(random);
    estimator.Update(Timestamp::Millis(now_ms), DataSize::Bytes(bytes), false);
    const absl::optional<DataRate> rate = estimator.bitrate();
    *out << "B " << now_ms << " " << bytes << " 0 | " << (rate ? rate->bps() : -1) << "\n";
  }
}

// Reports of 17 packets at irregular intervals with loss that comes and
// goes; now and then a packet reported lost shows up in the next report.
void LossScript(unsigned seed, std::ostringstream* out) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> interval(100, 600);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // A manual clock, so the times LossBasedBwe gives its samples follow now_ms instead of wall
  // time.
  rtc::ManualMonotonicClock clock;
  LossBasedBwe bwe(&kNoTrials, nullptr, LossBasedBweSettings(), &clock);
  *out << "R L\n";
  int64_t now_ms = 100000;
  int64_t sequence = 1;
  int64_t late_sequence = 0;
  for (int report = 0; report < 400; ++report) {
    now_ms += interval(random);
    clock.SetMs(now_ms);
    // Loss alternates every 60 reports: reports 0-59 use 0.02, 60-119 use 0.3, and so on.
    const double loss_probability = (report / 60) % 2 ? 0.3 : 0.02;
    TransportPacketsFeedback feedback;
    feedback.feedback_time = Timestamp::Millis(now_ms);
    std::ostringstream packets;
    // A lost packet gets no receive time, which is how IsReceived tells it apart.
    auto add = [&](int64_t seq, bool lost) {
      PacketResult result;
      result.sent_packet.sequence_number = seq;
      result.sent_packet.size = DataSize::Bytes(1000);
      if (!lost)
        result.receive_time = Timestamp::Millis(now_ms - 20);
      feedback.packet_feedbacks.push_back(result);
      // The packet list is written as comma-separated seq:lost pairs, with a comma before every
      // pair except the first.
      packets << (packets.tellp() > 0 ? "," : "") << seq << ":" << (lost ? 1 : 0);
    };
    // The packet held back from the previous report comes first in this one, now as received.
    if (late_sequence != 0) {
      add(late_sequence, false);
      late_sequence = 0;
    }
    for (int i = 0; i < 17; ++i) {
      const bool lost = uniform(random) < loss_probability;
      // Only the last such packet in a report is kept, because each one overwrites late_sequence.
      if (lost && uniform(random) < 0.2)
        late_sequence = sequence;
      add(sequence++, lost);
    }
    // Every report whose index is divisible by 3 has no acknowledged rate; it is passed as nullopt
    // and written as 0. Report 7, for example, gives 400000 + 7000 = 407000.
    const int64_t ack_bps = report % 3 ? 400000 + 1000 * (report % 50) : 0;
    // A zero propagation RTT and no probe rate, so the probe path is never taken.
    const LossBasedBwe::Result result =
        bwe.Update(feedback, TimeDelta::Zero(),
                   ack_bps ? absl::optional<DataRate>(DataRate::BitsPerSec(ack_bps))
                           : absl::nullopt,
                   absl::nullopt);
    char line[96];
    snprintf(line, sizeof(line), "%d %.9g %d %lld %zu", result.updated ? 1 : 0,
             static_cast<double>(result.loss), result.state,
             static_cast<long long>(result.target.bps()), bwe.sample_count());
    *out << "L " << now_ms << " " << now_ms << " " << ack_bps << " " << packets.str() << " | "
         << line << "\n";
  }
}

TEST(EstimatorModelCheckTest, AgreesWithThePythonModels) {
  // The models run under the interpreter at this fixed path; when it is absent the test is skipped
  // instead of failed.
  if (::test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed");
  // Each seed writes its own script and gets its own model run, and SCOPED_TRACE tags any failure
  // with the seed.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::ostringstream script;
    TrendlineScript(seed, &script);
    ThroughputScript(seed, &script);
    LossScript(seed, &script);
    ::test::TempDir dir;
    const std::string path = dir.path() + "/script.txt";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(script.str().c_str(), file);
    fclose(file);
    // stderr is merged into the output so that a model's error text shows up in the failed
    // expectation below.
    const ::test::CommandResult result =
        ::test::RunCommand("/usr/bin/python3 " + ::test::ShellQuoted(ESTIMATOR_MODELS_SCRIPT) +
                           " " + ::test::ShellQuoted(path) + " 2>&1");
    EXPECT_EQ(result.exit_status, 0);
    // The model run passes only when it prints exactly OK and exits with status zero.
    EXPECT_EQ(result.output, "OK\n");
  }
}

}  // namespace
}  // namespace vrtc
