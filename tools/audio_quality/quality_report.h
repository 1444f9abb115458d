// The audio processing quality report: speexdsp's echo canceller, noise
// suppressor and gain control and this project's components run over the
// fixtures of make_quality_fixtures.py, as Markdown tables.
//
//   std::vector<audio_quality::ReportRow> rows;
//   std::string markdown = audio_quality::MakeQualityReport(folder, &rows);
#ifndef TOOLS_AUDIO_QUALITY_QUALITY_REPORT_H_
#define TOOLS_AUDIO_QUALITY_QUALITY_REPORT_H_

#include <string>
#include <vector>

namespace audio_quality {

// The figures of one table row, in the table's column order.
struct ReportRow {
  std::string section;  // "echo", "noise", "gain", "echo likelihood", ...
  std::string component;
  int rate;
  std::vector<double> values;
};

// Reads the fixtures from `fixture_folder` (exits when one is missing);
// appends one entry per table row to `rows` when given.
std::string MakeQualityReport(const std::string& fixture_folder, std::vector<ReportRow>* rows);

}  // namespace audio_quality

#endif  // TOOLS_AUDIO_QUALITY_QUALITY_REPORT_H_
