// An audio processing module that records what the howling controller tells
// it and lets a test play the capture side's howling report.
//
//   auto apm = rtc::make_ref_counted<RecordingAudioProcessing>();
//   controller.setCallback(apm, callback);
//   apm->ReportHowling();   // what the capture thread does on howling
#ifndef VEXO_CLIENT_WIDGET_TEST_RECORDING_AUDIO_PROCESSING_H_
#define VEXO_CLIENT_WIDGET_TEST_RECORDING_AUDIO_PROCESSING_H_

#include <mutex>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"

namespace vexo {
namespace client {
namespace widget {

class RecordingAudioProcessing : public vrtc::AudioProcessing {
 public:
  void EnableHowlingDetect(bool enable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    enables_.push_back(enable);
  }
  void SetHowlingObserver(vrtc::HowlingObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = observer;
  }
  // The module's report when its detector hears howling (only while
  // detection is on, as the module does).
  bool ReportHowling() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!observer_ || enables_.empty() || !enables_.back()) return false;
    observer_->OnHowlingDetected(true);
    return true;
  }
  std::vector<bool> enables() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enables_;
  }
  vrtc::HowlingObserver* observer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return observer_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> enables_;
  vrtc::HowlingObserver* observer_ = nullptr;
};

}  // namespace widget
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_WIDGET_TEST_RECORDING_AUDIO_PROCESSING_H_
