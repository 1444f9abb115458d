#include "vexo_native/vexo/client/widget/vexo_howling_controller.h"

#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace widget {

HowlingController::HowlingController(rtc::Thread* timer_thread) : timer_thread_(timer_thread) {}

HowlingController::~HowlingController() {
  // Neither the module nor the timer thread may reach a destroyed
  // controller.
  rtc::scoped_refptr<vrtc::AudioProcessing> apm;
  {
    rtc::RecursiveLockScope scope(&lock_);
    apm = std::move(apm_);
  }
  if (apm) apm->SetHowlingObserver(nullptr);
  if (timer_thread_) timer_thread_->Clear(this, kDetectionTimerMessage);
}

void HowlingController::setCallback(rtc::scoped_refptr<vrtc::AudioProcessing> apm,
                                    HowlingCallback callback) {
  RTC_LOG(LS_INFO) << "HowlingController setCallback";
  rtc::scoped_refptr<vrtc::AudioProcessing> previous;
  {
    rtc::RecursiveLockScope scope(&lock_);
    previous = std::move(apm_);
    apm_ = apm;
    callback_ = std::move(callback);
  }
  // A module that is replaced no longer reports here.
  if (previous && previous != apm) previous->SetHowlingObserver(nullptr);
  if (apm) apm->SetHowlingObserver(this);
}

void HowlingController::Enable(bool on) {
  rtc::scoped_refptr<vrtc::AudioProcessing> apm;
  {
    rtc::RecursiveLockScope scope(&lock_);
    apm = apm_;
  }
  if (apm) {
    apm->EnableHowlingDetect(on);
  } else {
    RTC_LOG(LS_WARNING) << "HowlingController Enable without an audio processing module";
  }
  if (!timer_thread_) return;
  // The pending message sits on the timer thread it was posted to, whichever
  // thread calls Enable.
  timer_thread_->Clear(this, kDetectionTimerMessage);
  if (on) {
    timer_thread_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("Enable"), kDetectionTimerDelayMs, this,
                               kDetectionTimerMessage);
  }
}

void HowlingController::OnHowlingDetected(bool detected) {
  rtc::RecursiveLockScope scope(&lock_);
  if (callback_) callback_(detected);
}

void HowlingController::OnMessage(rtc::Message* msg) {
  if (msg->message_id == kDetectionTimerMessage) {
    RTC_LOG(LS_INFO) << "HowlingController detection timer expired";
  }
}

}  // namespace widget
}  // namespace client
}  // namespace vexo
