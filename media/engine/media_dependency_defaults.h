// vrtc::FillMediaDependencyDefaults: gives every empty component of a media
// engine's dependency record the built-in one, so that whoever assembles a
// media engine supplies only what it wants different (a platform's codec
// factories, say) and still gets an engine that negotiates and decodes.
//
//   rtcmedia::MediaEngineDependencies media;
//   media.video_encoder_factory = PlatformEncoders();  // kept
//   vrtc::FillMediaDependencyDefaults(&media);          // the rest built in
//   auto engine = rtcmedia::CreateMediaEngine(std::move(media));
//
// A video decoder factory is never left out: without one the video engine
// still offers what its encoder factory can send, the peer negotiates it,
// and every received packet would go undecoded.
#ifndef MEDIA_ENGINE_MEDIA_DEPENDENCY_DEFAULTS_H_
#define MEDIA_ENGINE_MEDIA_DEPENDENCY_DEFAULTS_H_

#include "media/base/media_engine.h"

namespace vrtc {

// Fills, in this order and only where empty: the task-queue factory (one
// process-wide default factory, never freed), the built-in audio encoder and
// decoder factories, a default audio processing module, the built-in video
// encoder factory and a new internal video decoder factory. The audio device
// module and the mixer are left as they are.
void FillMediaDependencyDefaults(rtcmedia::MediaEngineDependencies* dependencies);

}  // namespace vrtc

#endif  // MEDIA_ENGINE_MEDIA_DEPENDENCY_DEFAULTS_H_
