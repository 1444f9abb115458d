/*
 * Tests the echo canceller settings record through its JSON text and its validator. The default
 * record's text is pinned by its length, by exact fragments at its start, end and middle, and by
 * the figures a Python json parse prints. A second test checks that copy construction and
 * assignment render the same text as their source, and that a negative zero keeps its sign. A
 * table of single breakages then drives the validator, checking its return value, the field named
 * in each logged warning and the text of the record it leaves behind.
 */
#include "api/audio/echo_canceller3_config.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Python's json reads the text; the figures it prints are checked here.
constexpr char kJsonCheckScript[] = R"py(
import json, sys
text = open(sys.argv[1]).read()
doc = json.loads(text)
a = doc["aec3"]
s = a["suppressor"]
d = s["dominant_nearend_detection"]
print(len(text), "\n" in text, list(doc.keys()), len(a))
print(d["use_during_initial_phase"], d["use_unbounded_echo_spectrum"],
      s["use_subband_nearend_detection"], s["conservative_hf_suppression"])
print(list(a.keys()))
print(a["filter"]["refined"], a["filter"]["coarse_initial"])
print(a["comfort_noise"]["noise_floor_dbfs"], a["multi_channel"])
)py";

TEST(OveloEchoCanceller3ConfigTest, DefaultJsonIsValidAndOfTheKnownShape) {
  // Without a python3 binary the JSON parse below cannot run, so the whole test is skipped rather
  // than failed, and the fragment checks are skipped with it.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  const std::string text = Aec3ConfigToJson(EchoCanceller3Config());
  // 3656 characters; the Python script prints the same count as its first figure, so the text
  // checked here is the text parsed there.
  EXPECT_EQ(text.size(), 3656u);
  // rfind starting at position 0 can only match at 0, so this is a starts-with check that covers
  // the whole buffering section.
  EXPECT_EQ(text.rfind("{\"aec3\": {\"buffering\": {\"excess_render_detection_interval_blocks\": "
                       "250,\"max_allowed_excess_render_blocks\": 8},",
                       0),
            0u);
  EXPECT_THAT(text, ::testing::EndsWith("\"stereo_detection_timeout_threshold_seconds\": 300,"
                                        "\"stereo_detection_hysteresis_seconds\": 2}}}"));
  // Floats go through %g with six significant digits: the noise gate 20075344 becomes 2.00753e+07
  // and 0.00005 becomes 5e-05, while whole values such as 2.f print as 2 with no decimal point.
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "\"filter\": {\"refined\": [13,5e-05,0.05,0.001,2,2.00753e+07],"
                        "\"coarse\": [13,0.7,2.00753e+07],"
                        "\"refined_initial\": [12,0.005,0.5,0.001,2,2.00753e+07],"
                        "\"coarse_initial\": [12,0.9,2.00753e+07],"
                        "\"config_change_duration_blocks\": 250,\"initial_state_seconds\": 2.5,"
                        "\"coarse_reset_hangover_blocks\": 25,"
                        "\"conservative_initial_phase\": false,"
                        "\"enable_coarse_filter_output_usage\": true,"
                        "\"use_linear_filter\": true,"
                        "\"high_pass_filter_echo_reference\": false,"
                        "\"export_linear_aec_output\": false},"));
  // 1638400 has only five significant digits, so %g keeps all of them and switches to an exponent
  // because the value reaches seven digits.
  EXPECT_THAT(text, ::testing::HasSubstr("\"min_noise_floor_power\": 1.6384e+06,"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"floor_first_increase\": 1e-05,"));
  // -96.03406 is rounded to six significant digits, and the closing brace right after it shows
  // that comfort_noise has this one member.
  EXPECT_THAT(text, ::testing::HasSubstr("\"noise_floor_dbfs\": -96.0341}"));
  // 10000.f prints with no decimal point or exponent, so a JSON reader sees an integer here.
  EXPECT_THAT(text, ::testing::HasSubstr("\"activity_power_threshold\": 10000,"));

  // The script reads the text from the file path in argv[1]; a non-zero exit, such as a json.loads
  // failure, fails the test and prints the script's output.
  const test::CommandResult result = test::RunPythonScript(kJsonCheckScript, text);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // Line by line: the text length, no newline, a single top-level key and twelve sections; the
  // four suppressor flags read back as the numbers 1 and 0 rather than booleans; the sections in
  // declaration order; the %g-rounded noise gate read back as 20075300.0; and multi_channel with
  // true as a real JSON boolean.
  EXPECT_EQ(result.output,
            "3656 False ['aec3'] 12\n"
            "1 1 0 0\n"
            "['buffering', 'delay', 'filter', 'erle', 'ep_strength', 'echo_audibility', "
            "'render_levels', 'echo_removal_control', 'echo_model', 'comfort_noise', "
            "'suppressor', 'multi_channel']\n"
            "[13, 5e-05, 0.05, 0.001, 2, 20075300.0] [12, 0.9, 20075300.0]\n"
            "-96.0341 {'detect_stereo_content': True, 'stereo_detection_threshold': 0, "
            "'stereo_detection_timeout_threshold_seconds': 300, "
            "'stereo_detection_hysteresis_seconds': 2}\n");
}

TEST(OveloEchoCanceller3ConfigTest, CopyRendersAsTheSourceAndNegativeZeroKeepsItsSign) {
  EchoCanceller3Config source;
  source.delay.num_filters = 7;
  source.suppressor.conservative_hf_suppression = true;
  // -0.0f compares equal to 0.0f, so only the text shows whether the sign survived; %g prints it
  // as -0.
  source.render_levels.render_power_gain_db = -0.0f;
  // Changes in three sections make a copy that lost any of them render differently from the
  // source.
  const EchoCanceller3Config copy = source;
  EchoCanceller3Config assigned;
  assigned = source;
  EXPECT_EQ(Aec3ConfigToJson(copy), Aec3ConfigToJson(source));
  EXPECT_EQ(Aec3ConfigToJson(assigned), Aec3ConfigToJson(source));
  const std::string text = Aec3ConfigToJson(source);
  EXPECT_THAT(text, ::testing::HasSubstr("\"render_power_gain_db\": -0}"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"num_filters\": 7,"));
  // Written as 1 rather than true, the form the header gives for the four suppressor flags.
  EXPECT_THAT(text, ::testing::HasSubstr("\"conservative_hf_suppression\": 1}"));
}

// Boundary cases pass untouched: factor 8, refined length 9, erle sections equal to the refined
// length 13, smoothing band 64 and a subband of {64, 64}.
TEST(OveloEchoCanceller3ConfigTest, ValidatorPutsBackEachBrokenFieldWithOneWarning) {
  struct Case {
    const char* what;
    void (*breaks)(EchoCanceller3Config*);
    std::vector<std::string> fields;  // named in the warnings, in order
  };
  // Each case starts from the defaults, so every warning comes from the breakage alone. With
  // first_hf_band at 3, the low band is put back to its default 5, which is still not below 3, so
  // the high band is put back to 8 as well, giving two warnings in that order.
  const Case kCases[] = {
      {"defaults", [](EchoCanceller3Config*) {}, {}},
      {"factor 0", [](EchoCanceller3Config* c) { c->delay.down_sampling_factor = 0; },
       {"delay.down_sampling_factor"}},
      {"factor 3", [](EchoCanceller3Config* c) { c->delay.down_sampling_factor = 3; },
       {"delay.down_sampling_factor"}},
      {"factor 8 is fine", [](EchoCanceller3Config* c) { c->delay.down_sampling_factor = 8; }, {}},
      {"refined 8", [](EchoCanceller3Config* c) { c->filter.refined.length_blocks = 8; },
       {"filter.refined.length_blocks"}},
      {"refined 9 is fine", [](EchoCanceller3Config* c) { c->filter.refined.length_blocks = 9; },
       {}},
      {"zero lengths",
       [](EchoCanceller3Config* c) {
         // refined stays at 13 blocks while the other three lengths go to 0; the expected warnings
         // name refined_initial before coarse, so their order follows the validator's checks, not
         // these assignments.
         c->filter.coarse.length_blocks = 0;
         c->filter.refined_initial.length_blocks = 0;
         c->filter.coarse_initial.length_blocks = 0;
       },
       {"filter.refined_initial.length_blocks", "filter.coarse.length_blocks",
        "filter.coarse_initial.length_blocks"}},
      {"sections over length", [](EchoCanceller3Config* c) { c->erle.num_sections = 14; },
       {"erle.num_sections"}},
      {"sections at length", [](EchoCanceller3Config* c) { c->erle.num_sections = 13; }, {}},
      {"low band at the high one", [](EchoCanceller3Config* c) { c->suppressor.last_lf_band = 8; },
       {"suppressor.last_lf_band"}},
      {"high band below the default low one",
       [](EchoCanceller3Config* c) { c->suppressor.first_hf_band = 3; },
       {"suppressor.last_lf_band", "suppressor.first_hf_band"}},
      {"smoothing band 65",
       [](EchoCanceller3Config* c) { c->suppressor.last_lf_smoothing_band = 65; },
       {"suppressor.last_lf_smoothing_band"}},
      {"smoothing band 64 is fine",
       [](EchoCanceller3Config* c) { c->suppressor.last_lf_smoothing_band = 64; }, {}},
      {"no nearend averaging",
       [](EchoCanceller3Config* c) {
         c->suppressor.nearend_average_blocks = 0;
         c->suppressor.subband_nearend_detection.nearend_average_blocks = 0;
       },
       {"suppressor.nearend_average_blocks",
        "suppressor.subband_nearend_detection.nearend_average_blocks"}},
      {"subband reversed",
       [](EchoCanceller3Config* c) { c->suppressor.subband_nearend_detection.subband1 = {3, 2}; },
       {"suppressor.subband_nearend_detection.subband1"}},
      {"subband past the spectrum",
       [](EchoCanceller3Config* c) {
         // Bin 65 lies past the last gain bin 64, so {60, 65} is rejected, while {64, 64} below is
         // kept.
         c->suppressor.subband_nearend_detection.subband2 = {60, 65};
       },
       {"suppressor.subband_nearend_detection.subband2"}},
      {"subband at the top is fine",
       [](EchoCanceller3Config* c) {
         c->suppressor.subband_nearend_detection.subband2 = {64, 64};
       },
       {}},
      {"no crossfade",
       [](EchoCanceller3Config* c) { c->filter.config_change_duration_blocks = 0; },
       {"filter.config_change_duration_blocks"}},
      {"negative counts",
       [](EchoCanceller3Config* c) {
         // All four fields are signed; the expected warnings follow the section order delay,
         // filter, suppressor, multi_channel.
         c->delay.delay_selection_thresholds.converged = -1;
         c->filter.coarse_reset_hangover_blocks = -3;
         c->suppressor.dominant_nearend_detection.hold_duration = -50;
         c->multi_channel.stereo_detection_timeout_threshold_seconds = -1;
       },
       {"delay.delay_selection_thresholds.converged", "filter.coarse_reset_hangover_blocks",
        "suppressor.dominant_nearend_detection.hold_duration",
        "multi_channel.stereo_detection_timeout_threshold_seconds"}},
  };
  // The untouched defaults, which every case that has something put back must match afterwards.
  const std::string default_text = Aec3ConfigToJson(EchoCanceller3Config());
  for (const Case& c : kCases) {
    EchoCanceller3Config config;
    c.breaks(&config);
    // Taken before validation, because when the validator reports nothing it must also have
    // changed nothing.
    const std::string broken_text = Aec3ConfigToJson(config);
    // Warnings are enabled only around the validator's call, so the capture holds just its
    // warnings and logging is off again for the next case.
    platform::ScopedAndroidLogCapture capture;
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING);
    const bool valid = ValidateEchoCanceller3Config(&config);
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
    EXPECT_EQ(valid, c.fields.empty()) << c.what;
    const auto entries = capture.entries();
    // One entry per put-back field; ASSERT ends the test before the loop below could index past
    // fields.
    ASSERT_EQ(entries.size(), c.fields.size()) << c.what;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_THAT(entries[i].text, ::testing::HasSubstr(" " + c.fields[i] + " out of range"))
          << c.what;
    }
    // Put-back fields hold their defaults; fields that were fine are kept.
    EXPECT_EQ(Aec3ConfigToJson(config), c.fields.empty() ? broken_text : default_text) << c.what;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
