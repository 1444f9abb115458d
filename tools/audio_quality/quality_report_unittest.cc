// The quality report on freshly made fixtures: loose sanity bounds only;
// the figures themselves live in benchmarks/reports/audio_processing.md.
#include "tools/audio_quality/quality_report.h"

#include <cmath>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace audio_quality {
namespace {

TEST(QualityReportTest, FiguresAreSane) {
  for (const char* tool : {"espeak-ng", "sox", "python3:numpy"}) {
    if (!test::ToolAvailable(tool))
      TOOL_MISSING_SKIP_OR_FAIL(tool);
  }
  test::TempDir dir("quality_fixtures");
  const test::CommandResult made =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_QUALITY_FIXTURES_SCRIPT) +
                       " " + test::ShellQuoted(dir.path()) + " 2>&1");
  ASSERT_EQ(made.exit_status, 0) << made.output;
  std::vector<ReportRow> rows;
  const std::string markdown = MakeQualityReport(dir.path(), &rows);
  EXPECT_NE(markdown.find("## Echo control"), std::string::npos);
  int checked = 0;
  for (const ReportRow& row : rows) {
    const std::string where = row.section + ": " + row.component + " at " +
                              std::to_string(row.rate);
    const std::vector<double>& v = row.values;
    if (row.section == "echo") {
      // The mobile controller trades depth for cost, and its suppression
      // takes the near talker down with the echo in double talk (its SDR
      // sits near 0 dB): only its ERLE is bounded.
      const bool mobile = row.component == "mobile echo controller";
      EXPECT_GT(v[0], mobile ? 6.0 : 10.0) << where << " (ERLE)";
      if (row.component == "echo canceller (this project)" && row.rate == 16000) {
        EXPECT_GE(v[0], 15.0) << where << " (ERLE after 2 s of far end only)";
      }
      if (row.component.rfind("echo canceller (this project)", 0) == 0 ||
          row.component == "processing module (production)") {
        EXPECT_TRUE(std::isfinite(v[4])) << where << " (reported ERL)";
      }
      // The whole module follows the canceller with high noise suppression
      // and compressing gain, which the SDR's single gain cannot undo: its
      // SDR is reported, not bounded.
      const bool whole_module = row.component == "processing module (production)";
      if (!mobile && !whole_module) {
        EXPECT_GT(v[2], 0.0) << where << " (double-talk SDR)";
      }
    } else if (row.section == "noise") {
      EXPECT_GT(v[1], 1.0) << where << " (noise attenuation)";
      EXPECT_GT(v[3], 0.0) << where << " (SNR improvement)";
    } else if (row.section == "gain") {
      EXPECT_GT(v[0], -38.0) << where << " (-40 dBFS speech raised)";
      EXPECT_LT(v[2], -3.0) << where << " (-20 dBFS speech not clipped)";
    } else if (row.section == "echo likelihood") {
      EXPECT_GT(v[0], v[2] + 0.2) << where << " (echo above independent speech)";
    } else if (row.section == "howling" && row.rate == 16000) {
      EXPECT_EQ(v[0], 0.0) << where;
    } else if (row.section == "voice" && row.component == "clean") {
      EXPECT_GT(v[0], 80.0) << where;
    } else if (row.section == "transient") {
      EXPECT_EQ(v[0], 0.0) << where;
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 55);  // every sanity-bounded row was there
  // The fixed-point suppressor at 5 dB SNR: a clear SNR gain, speech kept.
  int suppressor_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.section != "noise" || row.component.rfind("fixed-point NS", 0) != 0 || row.values[0] != 5) continue;
    const std::string where = row.component + " at " + std::to_string(row.rate);
    EXPECT_GE(row.values[3], 3.0) << where << " (SNR improvement)";
    EXPECT_NEAR(row.values[2], 0.0, 6.0) << where << " (speech level change)";
    ++suppressor_rows;
  }
  EXPECT_EQ(suppressor_rows, 8);

  // The whole processing module as production configures it (loose bounds).
  int module_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.component != "processing module (production)") continue;
    const std::string where = row.section + " at " + std::to_string(row.rate);
    if (row.section == "echo") {
      EXPECT_GE(row.values[0], 15.0) << where << " (ERLE)";
    } else if (row.section == "noise") {
      EXPECT_GE(row.values[3], 3.0) << where << " (SNR improvement)";
    } else if (row.section == "gain ours") {
      // The fixed-digital gain model: the legacy gain control alone at the
      // settings the SDK forces (15, 6, limiter), on the same speech.
      const ReportRow* model = nullptr;
      for (const ReportRow& other : rows) {
        if (other.rate == row.rate && other.component.rfind("legacy gain control, fixed digital", 0) == 0) {
          model = &other;
        }
      }
      ASSERT_NE(model, nullptr) << where;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(row.values[i], model->values[i], 6.0) << where << " (output level)";
      }
    } else {
      continue;
    }
    ++module_rows;
  }
  EXPECT_EQ(module_rows, 12);

  // Both libraries' gain controller 2 ran in this binary: the engine's lifts
  // quiet speech and leaves loud speech unclipped, as the SDK's does.
  int engine_gc2_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.section != "gain ours" || row.component != "engine GC2 adaptive digital") continue;
    const std::string where = row.component + " at " + std::to_string(row.rate);
    ASSERT_EQ(row.values.size(), 3u) << where;
    EXPECT_GT(row.values[0], -30.0) << where << " (-40 dBFS speech raised)";
    EXPECT_LT(row.values[2], -3.0) << where << " (-20 dBFS speech not clipped)";
    ++engine_gc2_rows;
  }
  EXPECT_EQ(engine_gc2_rows, 2);

  // The production module stage by stage: up to noise suppression the speech
  // level of the 15 dB fixtures stays within 2 dB; the gain control's fixed
  // digital target is what lowers it. Both clock drifts are measured for
  // speexdsp and for this project's canceller.
  int stage_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.section != "stages") continue;
    const std::string where = row.component + " at " + std::to_string(row.rate);
    ASSERT_EQ(row.values.size(), 11u) << where;
    const bool gain_control = row.component.find("gain control") != std::string::npos ||
                              row.component == "processing module (production)";
    for (int level_at : {0, 3}) {
      if (gain_control) {
        EXPECT_LT(row.values[level_at], -2.0) << where << " (speech level change)";
      } else {
        EXPECT_NEAR(row.values[level_at], 0.0, 2.0) << where << " (speech level change)";
      }
    }
    ++stage_rows;
  }
  EXPECT_EQ(stage_rows, 10);
  int drift_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.section == "drift") ++drift_rows;
  }
  EXPECT_EQ(drift_rows, 10);

  // The engine's canceller, mono and stereo render, and the one its
  // processing module makes without a factory, beside speexdsp's and the
  // SDK's on the same fixtures: deep removal after convergence and after
  // the path change, its delay within 8 ms of the path's, no divergence
  // under drift or a nonlinear loudspeaker, and the near talker kept in
  // double talk.
  int engine_rows = 0;
  for (const ReportRow& row : rows) {
    if (row.section != "engine echo" || row.component.rfind("engine echo canceller", 0) != 0) continue;
    const std::string where = row.component + " at " + std::to_string(row.rate);
    const std::vector<double>& v = row.values;
    ASSERT_EQ(v.size(), 8u) << where;
    const ReportRow* sdk = nullptr;
    const ReportRow* speex = nullptr;
    for (const ReportRow& other : rows) {
      if (other.section != "engine echo" || other.rate != row.rate) continue;
      if (other.component == "echo canceller (this project)") sdk = &other;
      if (other.component.find("256") != std::string::npos) speex = &other;
    }
    ASSERT_NE(sdk, nullptr) << where;
    ASSERT_NE(speex, nullptr) << where;
    EXPECT_GE(v[0], 15.0) << where << " (ERLE 2-6 s)";
    EXPECT_GE(v[0], sdk->values[0] - 3.0) << where << " (ERLE 2-6 s against the SDK's)";
    EXPECT_GE(v[0], speex->values[0] + 10.0) << where << " (ERLE 2-6 s against speexdsp's)";
    EXPECT_GE(v[1], 10.0) << where << " (ERLE after the path change)";
    // The suppressor takes the near talker down with an echo as loud as it
    // (the SDK's does the same): the SDR is held against the SDK's.
    EXPECT_GE(v[2], sdk->values[2] - 3.0) << where << " (double-talk SDR against the SDK's)";
    EXPECT_LE(std::fabs(v[3]), 8.0) << where << " (delay error)";
    EXPECT_LE(std::fabs(v[4]), 8.0) << where << " (delay error after the path change)";
    EXPECT_GE(v[5], 10.0) << where << " (ERLE with a tanh loudspeaker)";
    EXPECT_GE(v[6], 10.0) << where << " (ERLE under +0.1 % drift)";
    ++engine_rows;
  }
  // Mono and stereo render from the factory, and the processing module's own
  // canceller, at two rates.
  EXPECT_EQ(engine_rows, 6);
}

}  // namespace
}  // namespace audio_quality
