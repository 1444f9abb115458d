// The quality report on freshly made fixtures: loose sanity bounds only;
// the figures themselves live in benchmarks/reports/audio_processing.md.
#include "tools/audio_quality/quality_report.h"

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
      EXPECT_GT(v[0], 10.0) << where << " (ERLE)";
      if (row.component == "echo canceller (this project)" && row.rate == 16000) {
        EXPECT_GE(v[0], 15.0) << where << " (ERLE after 2 s of far end only)";
      }
      EXPECT_GT(v[2], 0.0) << where << " (double-talk SDR)";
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
  EXPECT_EQ(checked, 21);  // every sanity-bounded row was there
}

}  // namespace
}  // namespace audio_quality
