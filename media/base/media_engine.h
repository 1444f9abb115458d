// rtcmedia::MediaEngineInterface: the voice and video engines a
// peer-connection factory creates its media channels from, the record of
// components an engine is built from, the engine that joins one voice and one
// video engine, and the checks an application's change of a sender's RTP
// parameters must pass.
//
//   rtcmedia::MediaEngineDependencies components;
//   components.task_queue_factory = task_queues.get();
//   components.audio_encoder_factory = vrtc::CreateBuiltinAudioEncoderFactory();
//   std::unique_ptr<rtcmedia::MediaEngineInterface> engine = MakeEngine(std::move(components));
//   engine->Init();                               // on the worker thread
//   engine->voice()->CreateMediaChannel(call, config, options, crypto_options);
//
//   vrtc::RTCError error = rtcmedia::CheckRtpParametersInvalidModificationAndValues(old, changed);
//   if (!error.ok()) return error;
#ifndef MEDIA_BASE_MEDIA_ENGINE_H_
#define MEDIA_BASE_MEDIA_ENGINE_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_options.h"
#include "api/crypto/crypto_options.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "media/base/codec.h"
#include "media/base/media_config.h"
#include "media/base/stream_params.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vrtc {
class AudioState;
class Call;
class VideoBitrateAllocatorFactory;
}  // namespace vrtc

namespace rtcmedia {

class VideoMediaChannel;
class VoiceMediaChannel;
struct VideoOptions;

// The audio half of a media engine.
class VoiceEngineInterface {
 public:
  virtual ~VoiceEngineInterface() = default;

  // Once, on the worker thread, before any channel is created.
  virtual void Init() = 0;
  virtual rtc::scoped_refptr<vrtc::AudioState> GetAudioState() const = 0;
  // The caller owns the channel; null when it could not be created.
  virtual VoiceMediaChannel* CreateMediaChannel(vrtc::Call* call, const MediaConfig& config,
                                                const AudioOptions& options,
                                                const vrtc::CryptoOptions& crypto_options) = 0;
  virtual const std::vector<AudioCodec>& send_codecs() const = 0;
  virtual const std::vector<AudioCodec>& recv_codecs() const = 0;
  virtual std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const = 0;
  // Takes `file` over (closing it when refused).
  virtual bool StartAecDump(FILE* file, int64_t max_size_bytes) = 0;
  virtual void StopAecDump() = 0;
  virtual rtc::scoped_refptr<vrtc::AudioProcessing> GetAudioProcessing() const = 0;
  virtual rtc::scoped_refptr<vrtc::AudioDeviceModule> GetAudioDeviceModule() const = 0;
};

// The video half of a media engine.
class VideoEngineInterface {
 public:
  virtual ~VideoEngineInterface() = default;

  // The caller owns the channel; null when it could not be created.
  virtual VideoMediaChannel* CreateMediaChannel(
      vrtc::Call* call, const MediaConfig& config, const VideoOptions& options,
      const vrtc::CryptoOptions& crypto_options,
      vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory) = 0;
  virtual std::vector<VideoCodec> codecs() const = 0;
  virtual std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const = 0;
};

// Owned through this base, so deleting a derived engine here is safe. An
// engine without one of the halves answers null for it; one without
// anything to set up answers Init with true.
class MediaEngineInterface {
 public:
  virtual ~MediaEngineInterface() = default;

  virtual bool Init() { return true; }
  virtual VoiceEngineInterface* voice() { return nullptr; }
  virtual VideoEngineInterface* video() { return nullptr; }
  virtual const VoiceEngineInterface* voice() const { return nullptr; }
  virtual const VideoEngineInterface* video() const { return nullptr; }
};

// One voice engine and one video engine, owned; the video engine goes first
// at destruction, since its channels may still reach the audio side.
class CompositeMediaEngine : public MediaEngineInterface {
 public:
  CompositeMediaEngine(std::unique_ptr<VoiceEngineInterface> voice_engine,
                       std::unique_ptr<VideoEngineInterface> video_engine);
  ~CompositeMediaEngine() override;
  CompositeMediaEngine(const CompositeMediaEngine&) = delete;
  CompositeMediaEngine& operator=(const CompositeMediaEngine&) = delete;

  // Initialises the voice engine (the video engine has nothing to set up).
  bool Init() override;
  VoiceEngineInterface* voice() override { return voice_engine_.get(); }
  VideoEngineInterface* video() override { return video_engine_.get(); }
  const VoiceEngineInterface* voice() const override { return voice_engine_.get(); }
  const VideoEngineInterface* video() const override { return video_engine_.get(); }

 private:
  std::unique_ptr<VoiceEngineInterface> voice_engine_;
  std::unique_ptr<VideoEngineInterface> video_engine_;
};

// Whether the values of each encoding are usable: the first failing check of
// the first failing encoding decides, and is logged as an error.
vrtc::RTCError CheckRtpParametersValues(const vrtc::RtpParameters& parameters);
// What an application may not change of a sender's parameters (encoding
// count, RTCP parameters, header extensions, RIDs, SSRCs); then the values.
vrtc::RTCError CheckRtpParametersInvalidModificationAndValues(
    const vrtc::RtpParameters& old_parameters, const vrtc::RtpParameters& parameters);

// Default parameters with one active encoding of priority 1.0.
vrtc::RtpParameters CreateRtpParametersWithOneEncoding();
// One encoding per primary SSRC of `stream_params`, the stream's RIDs on the
// first of them, and its CNAME.
vrtc::RtpParameters CreateRtpParametersWithEncodings(const StreamParams& stream_params);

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
