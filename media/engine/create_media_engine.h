// rtcmedia::CreateMediaEngine: the media engine of a peer-connection factory,
// built from a record of components. The voice engine gets the task queue
// factory, device module, codec factories, mixer and processing module; its
// channels reach their call through rtcmedia::CreateVoiceCall. The video
// engine (rtcmedia::VrtcVideoEngine) takes the video codec factories; its
// channels reach the call's video streams through CreateVideoChannelCall.
// Nothing is
// initialised here: the channel manager initialises the engine later.
//
//   rtcmedia::MediaEngineDependencies deps;
//   deps.task_queue_factory = task_queue_factory.get();
//   deps.audio_encoder_factory = vrtc::CreateBuiltinAudioEncoderFactory();
//   deps.audio_decoder_factory = vrtc::CreateBuiltinAudioDecoderFactory();
//   deps.audio_processing = apm;
//   std::unique_ptr<rtcmedia::MediaEngineInterface> engine =
//       rtcmedia::CreateMediaEngine(std::move(deps));
#ifndef MEDIA_ENGINE_CREATE_MEDIA_ENGINE_H_
#define MEDIA_ENGINE_CREATE_MEDIA_ENGINE_H_

#include <memory>

#include "media/base/media_engine.h"

namespace rtcmedia {

std::unique_ptr<CompositeMediaEngine> CreateMediaEngine(MediaEngineDependencies dependencies);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_CREATE_MEDIA_ENGINE_H_
