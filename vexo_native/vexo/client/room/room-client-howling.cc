// The room client's optional howling controller and the step of publishing
// the microphone that starts it.
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/widget/vexo_howling_controller.h"

namespace vexo {
namespace client {
namespace room {

void RoomClient::setHowlingController(std::shared_ptr<widget::HowlingController> controller) {
  howlingController_ = std::move(controller);
}

void RoomClient::setHowlingCallback(std::function<void(bool howling)> callback) {
  howlingCallback_ = std::move(callback);
}

bool RoomClient::StartHowlingControl() {
  if (!howlingController_) return false;
  vrtc::AudioProcessing* apm = factory_ ? factory_->GetAudioProcessing() : nullptr;
  if (!apm) {
    RTC_LOG(LS_WARNING) << "StartHowlingControl: no audio processing module";
    return false;
  }
  howlingController_->setCallback(rtc::scoped_refptr<vrtc::AudioProcessing>(apm), howlingCallback_);
  howlingController_->Enable(true);
  return true;
}

}  // namespace room
}  // namespace client
}  // namespace vexo
