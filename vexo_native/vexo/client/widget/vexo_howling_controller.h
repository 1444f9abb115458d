// The howling controller couples the howling detector of the capture-side
// audio processing module with the application's howling callback, which the
// room client holds. The room client keeps at most one controller; when it
// publishes the microphone it hands the controller the peer-connection
// factory's audio processing module and the callback, then switches
// detection on.
//
//   auto controller = std::make_shared<vexo::client::widget::HowlingController>(timer_thread);
//   controller->setCallback(apm, [](bool howling) { ... });   // "RoomClientThread"
//   controller->Enable(true);
//
// The module reports howling on its capture thread; the callback is then run
// there, under the controller's lock.
#ifndef VEXO_CLIENT_WIDGET_VEXO_HOWLING_CONTROLLER_H_
#define VEXO_CLIENT_WIDGET_VEXO_HOWLING_CONTROLLER_H_

#include <stdint.h>

#include <functional>

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/thread.h"

namespace vexo {
namespace client {
namespace widget {

// Told true when the capture side howls.
using HowlingCallback = std::function<void(bool howling)>;

class HowlingController : public vrtc::HowlingObserver, public rtc::MessageHandler {
 public:
  // The message the controller posts to itself, long after detection starts.
  static constexpr uint32_t kDetectionTimerMessage = 2;
  static constexpr int kDetectionTimerDelayMs = 1000000;

  // `timer_thread` is borrowed and must outlive the controller.
  explicit HowlingController(rtc::Thread* timer_thread);
  ~HowlingController() override;
  HowlingController(const HowlingController&) = delete;
  HowlingController& operator=(const HowlingController&) = delete;

  void setCallback(rtc::scoped_refptr<vrtc::AudioProcessing> apm, HowlingCallback callback);
  // Switches the module's detector; needs a module from setCallback first
  // (without one only the timer message is handled).
  void Enable(bool on);

  // vrtc::HowlingObserver (the module's capture thread).
  void OnHowlingDetected(bool detected) override;
  // rtc::MessageHandler (the timer thread).
  void OnMessage(rtc::Message* msg) override;

 private:
  rtc::RecursiveLock lock_;
  HowlingCallback callback_;
  rtc::Thread* const timer_thread_;
  rtc::scoped_refptr<vrtc::AudioProcessing> apm_;
};

}  // namespace widget
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_WIDGET_VEXO_HOWLING_CONTROLLER_H_
