// rtcmedia::MediaEngineInterface: the voice and video engines a
// peer-connection factory creates its media channels from, and the record of
// components an engine is built from.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations and its maker.
//
//   rtcmedia::MediaEngineDependencies components;
//   components.task_queue_factory = task_queues.get();
//   components.audio_encoder_factory = vrtc::CreateBuiltinAudioEncoderFactory();
//   std::unique_ptr<rtcmedia::MediaEngineInterface> engine = MakeEngine(std::move(components));
#ifndef MEDIA_BASE_MEDIA_ENGINE_H_
#define MEDIA_BASE_MEDIA_ENGINE_H_

#include <memory>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace rtcmedia {

// Owned through this base, so deleting a derived engine here is safe.
class MediaEngineInterface {
 public:
  virtual ~MediaEngineInterface() = default;
};

// What a media engine is built from; the engine takes every component over.
struct MediaEngineDependencies {
  MediaEngineDependencies() = default;
  MediaEngineDependencies(MediaEngineDependencies&&) = default;
  MediaEngineDependencies& operator=(MediaEngineDependencies&&) = default;

  vrtc::TaskQueueFactory* task_queue_factory = nullptr;  // Not owned.
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm;
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> audio_encoder_factory;
  rtc::scoped_refptr<vrtc::AudioDecoderFactory> audio_decoder_factory;
  rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing;
  rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer;
  std::unique_ptr<vrtc::VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<vrtc::VideoDecoderFactory> video_decoder_factory;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_MEDIA_ENGINE_H_
