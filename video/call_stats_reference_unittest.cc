// The call statistics' transport-wide loss figures against an independent
// Python transcription of their rules (tools/video/call_stats_reference.py),
// on seeded traces with drops, reordering and duplicates across the 16-bit
// wrap, interleaved with send-loss updates and statistics reads.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "video/call_stats.h"

namespace vrtc {
namespace {

// Keeps only the latest receive-loss value; RunCpp sets it to -1 before each packet, so any other
// value afterwards means that packet closed an interval.
class LastLoss : public TransportRecvLossObserver {
 public:
  void OnTransportRecvLoss(uint32_t value) override { last = static_cast<int>(value); }
  int last = -1;
};

struct Event {
  // For 'p', a is the sequence number; for 's', a and b are the expected and lost deltas; dt_ms is
  // how far the clock moves before the step.
  char kind;  // 'p' packet, 's' send update, 'q' read
  int dt_ms;
  int a;
  int b;
};

std::vector<Event> MakeTrace(std::mt19937* random) {
  // Starts between 60000 and 65535, so most traces of 1500 to 5000 numbers cross the 16-bit wrap.
  std::uniform_int_distribution<int> start(60000, 65535);
  std::uniform_int_distribution<int> length(1500, 5000);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> drop_rate(0, 40);
  std::uniform_int_distribution<int> step_ms(0, 5);
  // From -2 to 130, so send updates include negative deltas and totals on both sides of the
  // 50-expected threshold that GetQosStats applies.
  std::uniform_int_distribution<int> send_expected(-2, 130);
  const int drop_percent = drop_rate(*random);
  const int first = start(*random);
  const int count = length(*random);
  // The numbers in the order they arrive: drops, duplicates and swaps of
  // up to 20 places.
  std::vector<int> arrivals;
  for (int i = 0; i < count; ++i) {
    // A dropped number never arrives at all.
    if (percent(*random) < drop_percent) continue;
    arrivals.push_back((first + i) % 65536);
    if (percent(*random) < 3) arrivals.push_back((first + i) % 65536);
  }
  for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
    if (percent(*random) < 10) {
      // The partner index is clamped to the last element, and a moved number can be moved again
      // when the loop reaches it.
      const size_t j =
          std::min(arrivals.size() - 1, i + 1 + static_cast<size_t>(percent(*random) % 20));
      std::swap(arrivals[i], arrivals[j]);
    }
  }
  std::vector<Event> events;
  for (int number : arrivals) {
    events.push_back({'p', step_ms(*random), number, 0});
    const int roll = percent(*random);
    if (roll < 4) {
      const int expected = send_expected(*random);
      // Lost runs from -1 to an eighth above expected, so some updates report negative loss or
      // loss at or above the expected count; a negative expected gives -1..0.
      std::uniform_int_distribution<int> lost(-1, expected < 0 ? 0 : expected + expected / 8);
      events.push_back({'s', 0, expected, lost(*random)});
    } else if (roll < 6) {
      // Now and then a read after a long quiet spell.
      events.push_back({'q', percent(*random) < 20 ? 6000 : 0, 0, 0});
    }
  }
  // A closing read, so every trace ends on the accumulated send figures.
  events.push_back({'q', 0, 0, 0});
  return events;
}

// Lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts output longer than 127 characters and always terminates the buffer.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Renders each event as one space-free token: "span,loss" from the receive trace text for a
// packet, plus ",L<value>" when the loss observer fired, "-" for a send update, and "Q" with the
// four QosStats figures, percents to three decimals, for a read; the model's line must match
// exactly.
std::string RunCpp(const std::vector<Event>& events) {
  test::SimulatedClock clock(0);
  CallStats stats(&clock, nullptr);
  LastLoss loss;
  stats.SetTransportRecvLossObserver(&loss);
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += ' ';
    clock.AdvanceMs(e.dt_ms);
    if (e.kind == 'p') {
      loss.last = -1;
      stats.OnReceivedSequenceNumber(static_cast<uint16_t>(e.a));
      int span = 0;
      int window_loss = 0;
      // If the text does not parse, span and window_loss stay 0.
      std::sscanf(stats.ReceiveTraceText().c_str(), "CallStats: Receive SeqDiff:%d Loss:%d", &span,
                  &window_loss);
      out += Format("%d,%d", span, window_loss);
      if (loss.last != -1) out += Format(",L%d", loss.last);
    } else if (e.kind == 's') {
      stats.OnSendLossRateUpdate(e.a, e.b);
      out += '-';
    } else {
      const CallStats::QosStats qos = stats.GetQosStats();
      out += Format("Q%u,%.3f,%u,%.3f", qos.recv_expected, qos.recv_loss_percent, qos.send_expected,
                    qos.send_loss_percent);
    }
  }
  // Drops the registration before loss goes out of scope.
  stats.ClearTransportRecvLossObserver(&loss);
  return out;
}

TEST(CallStatsReferenceTest, MatchesTheIndependentModelOnSeededTraces) {
  constexpr int kTraces = 60;
  std::mt19937 random(20261215);
  std::vector<std::vector<Event>> traces;
  std::ostringstream input;
  // Each trace becomes one input line of ';'-separated events, "kind dt", then a for packets and
  // updates and b for updates only.
  for (int t = 0; t < kTraces; ++t) {
    traces.push_back(MakeTrace(&random));
    bool first = true;
    for (const Event& e : traces.back()) {
      if (!first) input << ';';
      first = false;
      input << e.kind << ' ' << e.dt_ms;
      if (e.kind != 'q') input << ' ' << e.a;
      if (e.kind == 's') input << ' ' << e.b;
    }
    input << '\n';
  }
  // Runs the model file as __main__ with its argv set to the model name and the script's first
  // argument; line i of its output belongs to trace i.
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_CALL_STATS_MODEL "', run_name='__main__')\n",
      input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  int compared = 0;
  int intervals = 0;
  for (const std::vector<Event>& trace : traces) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string actual = RunCpp(trace);
    if (actual != expected) {
      // Point at the first differing event.
      std::istringstream a(actual);
      std::istringstream b(expected);
      std::string ta;
      std::string tb;
      int index = 0;
      while (a >> ta && b >> tb && ta == tb) ++index;
      FAIL() << "trace " << compared << " event " << index << ": C++ " << ta << " model " << tb;
    }
    // Each ",L" marks an interval reported to the observer; more than five per trace on average
    // shows the traces really exercise the receive-loss path.
    for (size_t at = actual.find(",L"); at != std::string::npos; at = actual.find(",L", at + 1)) {
      ++intervals;
    }
    ++compared;
  }
  EXPECT_EQ(compared, kTraces);
  RecordProperty("loss_intervals", intervals);
  EXPECT_GT(intervals, kTraces * 5);
}

}  // namespace
}  // namespace vrtc
