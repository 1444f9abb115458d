/*
 * Builds the composite media engine by moving each component out of the dependency record into a
 * new voice engine and a new video engine.
 */
#include "media/engine/create_media_engine.h"

#include <utility>

#include "media/engine/voice_call_adapter.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_voice_engine.h"

namespace rtcmedia {

// dependencies is taken by value so its owned members can be moved out; task_queue_factory is
// passed on as a plain pointer.
std::unique_ptr<CompositeMediaEngine> CreateMediaEngine(MediaEngineDependencies dependencies) {
  auto voice_engine = std::make_unique<VrtcVoiceEngine>(
      dependencies.task_queue_factory, std::move(dependencies.adm),
      std::move(dependencies.audio_encoder_factory), std::move(dependencies.audio_decoder_factory),
      std::move(dependencies.audio_mixer), std::move(dependencies.audio_processing));
  // CreateVoiceCall is installed while this function still holds the voice engine directly, before
  // ownership moves into the composite engine.
  voice_engine->set_voice_call_adapter(&CreateVoiceCall);
  auto video_engine = std::make_unique<VrtcVideoEngine>(std::move(dependencies.video_encoder_factory),
                                                        std::move(dependencies.video_decoder_factory));
  return std::make_unique<CompositeMediaEngine>(std::move(voice_engine), std::move(video_engine));
}

}  // namespace rtcmedia
