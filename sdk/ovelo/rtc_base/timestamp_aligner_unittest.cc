// The engine's build of the capture-time aligner, checked against its rules
// and against an independent Python model over long synthetic captures.
#include "rtc_base/timestamp_aligner.h"

#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"

namespace rtc {
namespace ovelo {
namespace {

class OveloTimestampAlignerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogSeverityThreshold(LS_INFO); }
  void TearDown() override { SetLogSeverityThreshold(LS_NONE); }
  platform::ScopedAndroidLogCapture capture_;
};

TEST_F(OveloTimestampAlignerTest, Steps) {
  struct Step {
    int64_t capture_us;
    int64_t system_us;
    int64_t expected_us;
    const char* logged;  // part of the one line logged, or null
  };
  const Step kSteps[] = {
      // The first frame resets (offset 0 to 4 s) and answers the system time.
      {5000000, 9000000, 9000000,
       "Resetting timestamp translation after averaging 0 frames. Old offset: 0, new offset: "
       "4000000"},
      // Steady offset: 10 ms on.
      {5010000, 9010000, 9010000, nullptr},
      // Capture 0.5 ms on, system 2 ms on: pushed to 1 ms after the last.
      {5010500, 9012000, 9011000, nullptr},
      // Capture and system both 0.2 ms on: the system time, with a warning.
      {5010700, 9011200, 9011200,
       "too short translated timestamp interval: system time (us) = 9011200, interval (us) = 200"},
  };
  TimestampAligner aligner;
  for (const Step& step : kSteps) {
    capture_.Clear();
    EXPECT_EQ(aligner.TranslateTimestamp(step.capture_us, step.system_us), step.expected_us)
        << step.capture_us;
    const auto entries = capture_.entries();
    if (step.logged) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_NE(entries[0].text.find(step.logged), std::string::npos) << entries[0].text;
    } else {
      EXPECT_TRUE(entries.empty()) << entries[0].text;
    }
  }
  // The one-argument form moves a capture time by the last result's offset
  // and changes nothing.
  const int64_t last_offset = 9011200 - 5010700;
  EXPECT_EQ(aligner.TranslateTimestamp(int64_t{6000000}), 6000000 + last_offset);
  EXPECT_EQ(aligner.TranslateTimestamp(int64_t{6000000}), 6000000 + last_offset);
}

// Capture clocks running fast or slow, with jitter and jumps, against the
// model in tools/ovelo: every result must match it exactly.
TEST_F(OveloTimestampAlignerTest, MatchesTheReferenceModel) {
  struct Scenario {
    const char* name;
    double drift;         // capture clock rate relative to the system clock
    int64_t jitter_us;    // uniform jitter of the system time stamp
    int64_t jump_every;   // frames between capture clock jumps (0: none)
    int64_t jump_us;
    int64_t frame_us;
    // Added to every other capture time: frames that come in pairs.
    int64_t capture_jitter_us = 0;
  };
  const Scenario kScenarios[] = {
      {"steady", 1.0, 0, 0, 0, 10000},
      {"0.1% fast with jitter", 1.001, 2000, 0, 0, 10000},
      {"0.5% slow with jitter", 0.995, 3000, 0, 0, 10000},
      {"jumps forward and back", 1.0002, 1500, 700, 450000, 10000},
      {"frames closer than 1 ms", 1.0, 300, 0, 0, 700},
      {"capture times in pairs", 1.0, 500, 0, 0, 10000, 9500},
  };
  // Thousands of warnings would only slow the run down.
  SetLogSeverityThreshold(LS_NONE);
  std::map<std::string, int> events;
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> jitter(0, scenario.jitter_us);
    std::ostringstream input;
    std::vector<std::pair<int64_t, int64_t>> frames;
    int64_t capture_base_us = 123456789;
    for (int64_t i = 0; i < 1500; ++i) {
      if (scenario.jump_every && i > 0 && i % scenario.jump_every == 0) {
        capture_base_us += (i / scenario.jump_every) % 2 ? scenario.jump_us : -scenario.jump_us;
      }
      const int64_t system_us = 50000000 + i * scenario.frame_us + jitter(random);
      const int64_t capture_us = capture_base_us +
                                 static_cast<int64_t>(i * scenario.frame_us * scenario.drift) +
                                 (i % 2 == 0 ? scenario.capture_jitter_us : 0);
      frames.emplace_back(capture_us, system_us);
      input << capture_us << " " << system_us << "\n";
    }
    const test::CommandResult model =
        test::RunCommand("python3 " + test::ShellQuoted(OVELO_ALIGNER_REFERENCE) + " <<'EOF'\n" +
                         input.str() + "EOF\n");
    ASSERT_EQ(model.exit_status, 0) << model.output;
    std::istringstream lines(model.output);
    TimestampAligner aligner;
    int mismatches = 0;
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (const auto& frame : frames) {
      int64_t expected = 0;
      std::string event;
      ASSERT_TRUE(static_cast<bool>(lines >> expected >> event));
      ++events[event];
      const int64_t translated = aligner.TranslateTimestamp(frame.first, frame.second);
      if (translated != expected && ++mismatches < 5) {
        ADD_FAILURE() << "capture " << frame.first << ": " << translated << " vs model " << expected;
      }
      EXPECT_LE(translated, frame.second);
      if (previous != std::numeric_limits<int64_t>::min() && frame.second >= previous + 1000) {
        EXPECT_GE(translated, previous + 1000);
      }
      previous = translated;
    }
    EXPECT_EQ(mismatches, 0);
  }
  // Every rule was exercised.
  for (const char* event : {"reset", "clip", "spaced", "short", "-"}) {
    EXPECT_GT(events[event], 0) << event;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
