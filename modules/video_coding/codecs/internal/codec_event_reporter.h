// The "initialised" (0) and "error" (1) samples a software codec adds to its
// event histogram, each at most once per codec instance. The samples are
// also counted here, because the histogram store is off in this library and
// tests need to see what would have been reported.
//
//   vrtc::CodecEventReporter events("VRTC.Video.H264DecoderImpl.Event");
//   events.ReportInit();
//   if (failed) events.ReportError();
#ifndef MODULES_VIDEO_CODING_CODECS_INTERNAL_CODEC_EVENT_REPORTER_H_
#define MODULES_VIDEO_CODING_CODECS_INTERNAL_CODEC_EVENT_REPORTER_H_

#include "system_wrappers/include/metrics.h"

namespace vrtc {

class CodecEventReporter {
 public:
  explicit CodecEventReporter(const char* histogram_name) : histogram_name_(histogram_name) {}

  void ReportInit() {
    if (init_samples_ > 0) return;
    Add(kInitialised);
    ++init_samples_;
  }
  void ReportError() {
    if (error_samples_ > 0) return;
    Add(kError);
    ++error_samples_;
  }
  int init_samples() const { return init_samples_; }
  int error_samples() const { return error_samples_; }

 private:
  static constexpr int kInitialised = 0;
  static constexpr int kError = 1;
  static constexpr int kBoundary = 16;

  void Add(int sample) {
    if (MetricsHistogram* histogram = GetEnumerationHistogram(histogram_name_, kBoundary)) {
      histogram->Add(sample);
    }
  }

  const char* const histogram_name_;
  int init_samples_ = 0;
  int error_samples_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_INTERNAL_CODEC_EVENT_REPORTER_H_
