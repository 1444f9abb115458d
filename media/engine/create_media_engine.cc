#include "media/engine/create_media_engine.h"

#include <utility>

#include "media/engine/voice_call_adapter.h"
#include "media/engine/vrtc_voice_engine.h"
#include "rtc_base/logging.h"

namespace rtcmedia {

std::unique_ptr<CompositeMediaEngine> CreateMediaEngine(MediaEngineDependencies dependencies) {
  auto voice_engine = std::make_unique<VrtcVoiceEngine>(
      dependencies.task_queue_factory, std::move(dependencies.adm),
      std::move(dependencies.audio_encoder_factory), std::move(dependencies.audio_decoder_factory),
      std::move(dependencies.audio_mixer), std::move(dependencies.audio_processing));
  voice_engine->set_voice_call_adapter(&CreateVoiceCall);
  if (dependencies.video_encoder_factory || dependencies.video_decoder_factory) {
    RTC_LOG(LS_INFO) << "No video engine in this build; the video codec factories are released.";
  }
  return std::make_unique<CompositeMediaEngine>(std::move(voice_engine), nullptr);
}

}  // namespace rtcmedia
