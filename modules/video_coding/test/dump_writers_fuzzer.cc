// libFuzzer entry: frames through the IVF writer and packets through the
// rtpdump writer (see dump_writers_fuzz_target.h); a file that does not hold
// what the writer reported ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/video_coding/test/dump_writers_fuzz_target.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The writers' warnings would flood the run.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  if (!test::RunDumpWriterOps(data, size)) std::abort();
  return 0;
}
