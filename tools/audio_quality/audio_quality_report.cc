// Writes the audio processing quality report:
//
//   audio_quality_report <fixture folder> <report.md>
//
// Regenerate the checked-in report with tools/audio_quality/make_report.sh.
#include <cstdio>
#include <fstream>

#include "tools/audio_quality/quality_report.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <fixture folder> <report.md>\n", argv[0]);
    return 2;
  }
  std::ofstream(argv[2]) << audio_quality::MakeQualityReport(argv[1], nullptr);
  return 0;
}
