// The controller against an independent Python transcription of its rules
// over a grid of loss, RTT, rate, frame size, layers, frame lengths, limits,
// sent rates, hold and padding; and the checked-in FEC rate table against its
// generator.
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/video_frame_type.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/video_coding/fec_controller_default.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// One randomized case. It holds the controller's configuration and inputs, the sent rates the
// callback reports back, the second update's loss (loss2), the time between the two updates (dt)
// and the number of padding calls in between (pad_steps). RunScenario maps method 0 to NACK only,
// 1 to FEC only, 2 to both and 3 to neither.
struct Scenario {
  int method, width, height, layers, payload, delta_len, key_len;
  uint32_t bps;
  int fps, loss, rtt, limit;
  uint32_t video, nack, fec;
  int loss2, dt, pad_steps;

  // Writes every field in declaration order, separated by spaces; the result is one line of the
  // cases file given to the model script.
  std::string Line() const {
    std::ostringstream out;
    out << method << " " << width << " " << height << " " << layers << " " << payload << " " << delta_len
        << " " << key_len << " " << bps << " " << fps << " " << loss << " " << rtt << " " << limit << " "
        << video << " " << nack << " " << fec << " " << loss2 << " " << dt << " " << pad_steps;
    return out.str();
  }
};

// Answers each request with the scenario's configured sent rates and records the delta rate, the
// key rate and the key max_fec_frames as text for the comparison.
class Recorder : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key,
                        uint32_t* video_bps, uint32_t* nack_bps, uint32_t* fec_bps) override {
    last = std::to_string(delta->fec_rate) + " " + std::to_string(key->fec_rate) + " " +
           std::to_string(key->max_fec_frames);
    *video_bps = video;
    *nack_bps = nack;
    *fec_bps = fec;
    return 0;
  }
  std::string last;
  uint32_t video = 0, nack = 0, fec = 0;
};

// Runs one scenario on a fresh controller and clock and returns one "delta key frames returned"
// group per UpdateFecRates call, two in all. Both encoded frames are reported before the first
// update, so both frame lengths, zero included, feed both updates.
std::string RunScenario(const Scenario& s) {
  ::test::SimulatedClock clock(100000);
  Recorder recorder;
  recorder.video = s.video;
  recorder.nack = s.nack;
  recorder.fec = s.fec;
  FecControllerDefault fec(&clock);
  fec.SetProtectionCallback(&recorder);
  fec.SetEncodingData(s.width, s.height, s.layers, s.payload);
  fec.SetProtectionMethod(s.method == 1 || s.method == 2, s.method == 0 || s.method == 2);
  fec.UpdateRedundancyRate(static_cast<float>(s.limit));
  fec.UpdateWithEncodedData(s.delta_len, static_cast<int>(VideoFrameType::kVideoFrameDelta));
  fec.UpdateWithEncodedData(s.key_len, static_cast<int>(VideoFrameType::kVideoFrameKey));
  std::string line;
  // Step 0 is the first update. Step 1 first spends 21 ms per padding call, just past the
  // controller's 20 ms spacing, then advances by whatever remains of dt. When 21*pad_steps exceeds
  // dt, the max stops a negative advance and the gap becomes 21*pad_steps instead; for example,
  // 238 steps with dt 1000 give 4998 ms.
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      for (int i = 0; i < s.pad_steps; ++i) {
        clock.AdvanceMs(21);
        fec.OnGetPadding();
      }
      clock.AdvanceMs(std::max(0, s.dt - 21 * s.pad_steps));
    }
    // Resets the record so that an update which makes no request, as with method 3, shows "-1 -1
    // -1" instead of the previous step's values.
    recorder.last = "-1 -1 -1";
    const uint32_t returned =
        fec.UpdateFecRates(s.bps, s.fps, static_cast<uint8_t>(step == 0 ? s.loss : s.loss2), {}, s.rtt);
    line += (step ? " " : "") + recorder.last + " " + std::to_string(returned);
  }
  return line;
}

// The fixed seed makes the 3000 cases the same on every run, so any mismatch can be reproduced. A
// value listed twice is twice as likely, as with method 2, limit 100 and pad_steps 0. The lists
// include zero layers, payload, lengths and frame rate, and dt values on either side of 5000 ms.
std::vector<Scenario> MakeGrid() {
  std::mt19937 random(116);
  auto pick = [&random](const std::vector<int>& values) {
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
  };
  const std::vector<std::pair<int, int>> sizes = {{160, 120}, {320, 240}, {352, 288}, {640, 360},
                                                  {640, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
  std::vector<Scenario> grid;
  for (int i = 0; i < 3000; ++i) {
    Scenario s;
    s.method = pick({0, 1, 2, 2, 3});
    const auto size = sizes[std::uniform_int_distribution<size_t>(0, sizes.size() - 1)(random)];
    s.width = size.first;
    s.height = size.second;
    s.layers = pick({0, 1, 2, 3, 4});
    s.payload = pick({0, 500, 1000, 1200, 1460});
    s.delta_len = pick({0, 300, 1500, 4000, 12000});
    s.key_len = pick({0, 5000, 20000, 60000});
    s.bps = static_cast<uint32_t>(pick({30000, 100000, 250000, 500000, 800000, 1500000, 3000000, 8000000}));
    s.fps = pick({0, 1, 7, 15, 24, 30, 60});
    s.loss = pick({0, 1, 3, 5, 10, 26, 51, 77, 128, 200, 255});
    s.rtt = pick({0, 10, 19, 20, 50, 120, 199, 200, 400});
    s.limit = pick({100, 100, 50, 30, 150});
    s.video = static_cast<uint32_t>(pick({0, 500000, 1000000}));
    s.nack = static_cast<uint32_t>(pick({0, 50000, 900000}));
    s.fec = static_cast<uint32_t>(pick({0, 100000, 2000000}));
    s.loss2 = pick({0, 10, 77, 255});
    s.dt = pick({0, 1000, 4000, 5000, 5001, 9000, 12000});
    s.pad_steps = pick({0, 0, 1, 15, 200, 238});
    grid.push_back(s);
  }
  return grid;
}

// Runs every case through the C++ controller first, then the model once over the whole file. The
// model's output, with stderr merged in, must hold one line per case in the same order.
TEST(FecControllerDefaultModelTest, MatchesThePythonTranscription) {
  const std::vector<Scenario> grid = MakeGrid();
  std::string cases;
  std::string expected_by_cpp;
  for (const Scenario& s : grid) {
    cases += s.Line() + "\n";
    expected_by_cpp += RunScenario(s) + "\n";
  }
  ::test::TempDir dir("fec_default_model");
  const std::string path = dir.WriteFile("cases.txt", cases);
  const ::test::CommandResult result = ::test::RunCommand(
      "/usr/bin/python3 " + ::test::ShellQuoted(FEC_CONTROLLER_DEFAULT_MODEL) + " " +
      ::test::ShellQuoted(FEC_RATE_TABLE_GENERATOR) + " " + ::test::ShellQuoted(path) + " 2>&1");
  // If the script fails, its output, stderr included, is shown in the assertion.
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream cpp_lines(expected_by_cpp);
  std::istringstream model_lines(result.output);
  std::string cpp_line, model_line;
  int mismatches = 0;
  for (const Scenario& s : grid) {
    std::getline(cpp_lines, cpp_line);
    ASSERT_TRUE(static_cast<bool>(std::getline(model_lines, model_line)));
    // Every mismatch is counted, but only the first ten are printed, which keeps the failure
    // message short.
    if (cpp_line != model_line && ++mismatches <= 10) {
      ADD_FAILURE() << "case: " << s.Line() << "\n  C++:   " << cpp_line << "\n  model: " << model_line;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Regenerates the FEC rate table header into a temporary directory and requires it to match the
// checked-in header byte for byte, so a hand edit to either one is caught.
TEST(FecRateTableGeneratorTest, ReproducesTheCheckedInTable) {
  ::test::TempDir dir("fec_rate_table");
  const std::string out = dir.path() + "/fec_rate_table.h";
  const ::test::CommandResult result = ::test::RunCommand(
      "/usr/bin/python3 " + ::test::ShellQuoted(FEC_RATE_TABLE_GENERATOR) + " " + ::test::ShellQuoted(out) +
      " 2>&1");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // Reads a whole file as a string; a file that can't be opened reads as empty.
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  };
  EXPECT_EQ(read(out), read(FEC_RATE_TABLE_HEADER));
}

}  // namespace
}  // namespace vrtc
