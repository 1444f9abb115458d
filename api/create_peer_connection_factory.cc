/*
 * Builds peer-connection factories from caller-given threads and components plus process-wide
 * makers for the call factory, the default audio processing and the media engine. The makers live
 * in a lazily made struct guarded by a mutex. SetPeerConnectionFactoryMakers swaps the whole
 * struct; the short overload copies it under the lock and passes the copy to the full overload.
 * That overload assembles the dependencies in order: task queues first, since the event log and
 * the media engine get a pointer to them, then the call factory, the media engine with defaults
 * filled in, and the threads.
 */
#include "api/create_peer_connection_factory.h"

#include <mutex>
#include <utility>

#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "call/call_factory.h"
#include "media/engine/create_media_engine.h"
#include "media/engine/media_dependency_defaults.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// A function-local static, so the mutex exists before the first caller locks it, whatever the
// static initialization order.
std::mutex& MakersMutex() {
  static std::mutex mutex;
  return mutex;
}

// Made on first use and never deleted, so the makers stay reachable even during static
// destruction.
PeerConnectionFactoryMakers& Makers() {
  static PeerConnectionFactoryMakers* makers = [] {
    auto* defaults = new PeerConnectionFactoryMakers();
    // The processing module, the call and the media engine are part of every
    // build; SetPeerConnectionFactoryMakers may still replace them.
    defaults->create_audio_processing = [] { return AudioProcessingBuilder().Create(); };
    defaults->create_call_factory = [] { return CreateCallFactory(); };
    defaults->create_media_engine = [](rtcmedia::MediaEngineDependencies media) {
      return std::unique_ptr<rtcmedia::MediaEngineInterface>(rtcmedia::CreateMediaEngine(std::move(media)));
    };
    return defaults;
  }();
  return *makers;
}

}  // namespace

// The whole struct is replaced. A field left empty in `makers` removes that component from later
// factories; it does not fall back to the default.
void SetPeerConnectionFactoryMakers(PeerConnectionFactoryMakers makers) {
  std::lock_guard<std::mutex> lock(MakersMutex());
  Makers() = std::move(makers);
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, AudioEncoderFactory* audio_encoder_factory,
    AudioDecoderFactory* audio_decoder_factory, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer* audio_mixer, AudioProcessing* audio_processing) {
  // Copied under the lock and used after it is released. Creation then runs without holding the
  // mutex, and a concurrent SetPeerConnectionFactoryMakers cannot change the makers partway
  // through one creation.
  PeerConnectionFactoryMakers makers;
  {
    std::lock_guard<std::mutex> lock(MakersMutex());
    makers = Makers();
  }
  return CreatePeerConnectionFactory(network_thread, worker_thread, signaling_thread, default_adm,
                                     audio_encoder_factory, audio_decoder_factory, video_encoder_factory,
                                     video_decoder_factory, audio_mixer, audio_processing, makers);
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, AudioEncoderFactory* audio_encoder_factory,
    AudioDecoderFactory* audio_decoder_factory, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer* audio_mixer, AudioProcessing* audio_processing,
    const PeerConnectionFactoryMakers& makers) {
  // Taken over first, so that they are released on every way out.
  std::unique_ptr<VideoEncoderFactory> video_encoders(video_encoder_factory);
  std::unique_ptr<VideoDecoderFactory> video_decoders(video_decoder_factory);

  PeerConnectionFactoryDependencies dependencies;
  // Made before the event log factory and the media engine, which both take its raw pointer. The
  // dependencies own it, and it moves with them into the factory.
  dependencies.task_queues = CreateDefaultTaskQueueFactory();
  if (makers.create_call_factory) {
    dependencies.call_factory = makers.create_call_factory();
  } else {
    RTC_LOG(LS_WARNING) << "CreatePeerConnectionFactory: no call factory in this build; connections get no call";
  }
  dependencies.event_log_source = std::make_unique<RtcEventLogFactory>(dependencies.task_queues.get());

  rtcmedia::MediaEngineDependencies media;
  media.task_queue_factory = dependencies.task_queues.get();
  media.adm = default_adm;
  media.audio_encoder_factory = audio_encoder_factory;
  media.audio_decoder_factory = audio_decoder_factory;
  media.audio_processing = audio_processing;
  // A module passed by the caller always wins; the maker is asked only when none was given.
  if (!media.audio_processing && makers.create_audio_processing) {
    media.audio_processing = makers.create_audio_processing();
  }
  media.audio_mixer = audio_mixer;
  // From here `media` owns the video factories. If no media engine is made, they are released when
  // `media` goes out of scope at the end of the function.
  media.video_encoder_factory = std::move(video_encoders);
  media.video_decoder_factory = std::move(video_decoders);
  if (makers.create_media_engine) {
    // Whatever was not given is built in. The video decoder factory matters
    // most: the engine offers what its encoder factory can send, so video is
    // negotiated either way, and without decoders nothing received would
    // ever be shown.
    FillMediaDependencyDefaults(&media);
    dependencies.media_engine = makers.create_media_engine(std::move(media));
  } else {
    RTC_LOG(LS_WARNING) << "CreatePeerConnectionFactory: no media engine in this build; the factory makes no "
                           "media channels";
  }

  dependencies.network_thread = network_thread;
  dependencies.worker_thread = worker_thread;
  dependencies.signaling_thread = signaling_thread;
  return CreateModularPeerConnectionFactory(std::move(dependencies));
}

}  // namespace vrtc
