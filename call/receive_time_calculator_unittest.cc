/*
 * Checks trial parsing, a one-hour backward wall-clock step, and agreement of
 * ReconcileReceiveTimes with a Python model over 200 random traces. ClockJumpTrace builds each
 * trace, the traces are written as text to the model script, and its output lines are compared
 * value by value with fresh calculators fed the same samples.
 */
#include "call/receive_time_calculator.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// One call's inputs to ReconcileReceiveTimes, in µs.
struct Sample {
  int64_t packet_us;
  int64_t system_us;
  int64_t safe_us;
};

// A receiver reading packets every ~10 ms while its wall clock misbehaves:
// steps forwards and backwards, stalls (socket stamps long before the read)
// and a fixed offset between socket and wall clock.
std::vector<Sample> ClockJumpTrace(std::mt19937* rng) {
  std::uniform_int_distribution<int> event(0, 99);
  std::uniform_int_distribution<int> jitter(0, 3000);
  std::uniform_int_distribution<int> jump(-3000000, 3000000);
  std::uniform_int_distribution<int> stall(6000, 400000);
  // Drawn once per trace: about 30 in 100 traces get a fixed socket offset of up to ±3 s for all
  // their samples.
  const int64_t socket_offset = (event(*rng) < 30) ? jump(*rng) : 0;
  int64_t safe = 5000000000LL;
  int64_t wall_offset = 1600000000000000LL;
  std::vector<Sample> trace;
  for (int i = 0; i < 300; ++i) {
    safe += 10000 + jitter(*rng);
    const int kind = event(*rng);
    // About 3 in 100 samples step the wall clock by up to ±3 s; the step persists for later
    // samples.
    if (kind < 3) wall_offset += jump(*rng);  // the wall clock is stepped
    int64_t read_delay = 0;
    // About 5 in 100 samples are read 6 to 400 ms after the socket stamp. Stalls and clock steps
    // never fall on the same sample.
    if (kind >= 3 && kind < 8) read_delay = stall(*rng);  // read late
    const int64_t system = safe + wall_offset;
    const int64_t packet = system - read_delay + socket_offset;
    trace.push_back({packet, system, safe});
  }
  return trace;
}

TEST(ReceiveTimeCalculatorTest, ParsesTheTrialParameters) {
  const ReceiveTimeCalculatorConfig config =
      ReceiveTimeCalculatorConfig::FromTrialText("Enabled,maxrep:1500ms,stall:10,tol:500us,maxstall:2s,x:1");
  EXPECT_EQ(config.max_packet_time_repair_us, 1500000);
  EXPECT_EQ(config.stall_threshold_us, 10000);
  EXPECT_EQ(config.tolerance_us, 500);
  EXPECT_EQ(config.max_stall_us, 2000000);
  const ReceiveTimeCalculatorConfig defaults =
      ReceiveTimeCalculatorConfig::FromTrialText("Enabled,maxrep:fast,stall:-3ms");
  EXPECT_EQ(defaults.max_packet_time_repair_us, 2000000);
  EXPECT_EQ(defaults.stall_threshold_us, 5000);
}

TEST(ReceiveTimeCalculatorTest, BackwardWallClockStepKeepsTimeMoving) {
  ReceiveTimeCalculator calculator{ReceiveTimeCalculatorConfig()};
  // Lag is 0 and it is the first call, so the result is the monotonic time, 500000.
  const int64_t t0 = calculator.ReconcileReceiveTimes(1000000, 1000000, 500000);
  // The wall clock (and the socket stamps with it) step back one hour.
  const int64_t t1 =
      calculator.ReconcileReceiveTimes(1000000 + 10000 - 3600000000LL, 1010000 - 3600000000LL, 510000);
  // The negative wall delta counts as the full stall threshold, so the packet-time drop is not
  // learned as an offset. With only a small backward reset and more than 5 ms of monotonic time
  // since the last packet, nothing is repaired: t1 is 510000.
  EXPECT_GE(t1, t0);
  EXPECT_LE(t1 - t0, 2000000);
}

TEST(ReceiveTimeCalculatorTest, MatchesThePythonTranscriptionOnClockJumpTraces) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // A fixed seed makes the 200 traces the same on every run, so a mismatch reproduces.
  std::mt19937 rng(83);
  std::vector<std::vector<Sample>> traces;
  std::ostringstream input;
  const ReceiveTimeCalculatorConfig config;
  for (int i = 0; i < 200; ++i) {
    traces.push_back(ClockJumpTrace(&rng));
    // One line per trace: the four config values, then a ';' before each sample's packet, system
    // and safe times.
    input << config.max_packet_time_repair_us << ' ' << config.stall_threshold_us << ' '
          << config.tolerance_us << ' ' << config.max_stall_us;
    for (const Sample& s : traces.back()) input << ';' << s.packet_us << ' ' << s.system_us << ' ' << s.safe_us;
    input << '\n';
  }
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_RECEIVE_TIME_MODEL "', run_name='__main__')\n",
      input.str());
  // A failed script prints its output with the assertion.
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  int compared = 0;
  for (const std::vector<Sample>& trace : traces) {
    std::string line;
    // The script answers with one line per trace, holding one expected time per sample in order.
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream expected(line);
    // A fresh calculator per trace, since results depend on earlier calls.
    ReceiveTimeCalculator calculator(config);
    for (const Sample& s : trace) {
      int64_t want = 0;
      ASSERT_TRUE(expected >> want);
      ASSERT_EQ(calculator.ReconcileReceiveTimes(s.packet_us, s.system_us, s.safe_us), want)
          << "trace " << compared;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 200);
}

}  // namespace
}  // namespace vrtc
