// An event log for tests that keeps every record it is given, so a test can
// check which congestion-control events an estimator produced.
//
//   vrtc::vrtc_cc_test::RecordingEventLog log;
//   vrtc::ProbeBitrateEstimator probes(&log);
//   ...
//   auto failures = log.OfType<vrtc::RtcEventProbeResultFailure>();
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_RECORDING_EVENT_LOG_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_RECORDING_EVENT_LOG_H_

#include <memory>
#include <utility>
#include <vector>

#include "api/rtc_event_log/rtc_event_log.h"

namespace vrtc {
namespace vrtc_cc_test {

class RecordingEventLog final : public RtcEventLog {
 public:
  using RtcEventLog::StopLogging;
  bool StartLogging(std::unique_ptr<RtcEventLogOutput> /*output*/,
                    int64_t /*output_period_ms*/) override {
    return true;
  }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override { events_.push_back(std::move(event)); }

  // The records of type T, in the order they were logged.
  template <typename T>
  std::vector<const T*> OfType() const {
    std::vector<const T*> found;
    for (const auto& event : events_) {
      if (const T* typed = dynamic_cast<const T*>(event.get()))
        found.push_back(typed);
    }
    return found;
  }
  size_t size() const { return events_.size(); }
  void Clear() { events_.clear(); }

 private:
  std::vector<std::unique_ptr<RtcEvent>> events_;
};

}  // namespace vrtc_cc_test
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_RECORDING_EVENT_LOG_H_
