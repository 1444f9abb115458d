// Makes a peer-connection factory in one call from the media stack's three
// threads and the codec, device and processing components. Null arguments
// take the defaults: threads the factory makes itself, the platform's default
// audio device, no mixer, a default audio processing module. The audio codec
// factories have no default.
//
//   auto factory = vrtc::CreatePeerConnectionFactory(
//       network.get(), worker.get(), signaling.get(), adm.get(),
//       vrtc::CreateBuiltinAudioEncoderFactory().get(),
//       vrtc::CreateBuiltinAudioDecoderFactory().get(),
//       vrtc::CreateBuiltinVideoEncoderFactory().release(), nullptr, nullptr, nullptr);
//
// The call factory, the default audio processing module and the media engine
// come from the subsystems that make them. By default they are the real ones
// (vrtc::CreateCallFactory, the audio processing builder,
// rtcmedia::CreateMediaEngine); SetPeerConnectionFactoryMakers replaces them
// process-wide, and a maker left empty there leaves that component out, which
// the factory tolerates (no call, no media).
#ifndef API_CREATE_PEER_CONNECTION_FACTORY_H_
#define API_CREATE_PEER_CONNECTION_FACTORY_H_

#include <functional>
#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/media_engine.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

class AudioDeviceModule;
class AudioEncoderFactory;
class AudioDecoderFactory;
class VideoEncoderFactory;
class VideoDecoderFactory;
class AudioMixer;
class AudioProcessing;

// The makers of the components other subsystems own.
struct PeerConnectionFactoryMakers {
  std::function<std::unique_ptr<CallFactoryInterface>()> create_call_factory;
  // The default audio processing module, asked for when none is given.
  std::function<rtc::scoped_refptr<AudioProcessing>()> create_audio_processing;
  std::function<std::unique_ptr<rtcmedia::MediaEngineInterface>(rtcmedia::MediaEngineDependencies)>
      create_media_engine;
};

// Replaces the process-wide makers; later factory creations use them.
void SetPeerConnectionFactoryMakers(PeerConnectionFactoryMakers makers);

// The reference-counted components are taken as raw pointers (the factory
// takes a reference); the two video factories are taken over. Both audio codec
// factories are required when a media engine is made: without one the call
// logs an error and returns null. The video factories may be null (no video
// codecs), and so may the device module (the platform default).
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, AudioEncoderFactory* audio_encoder_factory,
    AudioDecoderFactory* audio_decoder_factory, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer* audio_mixer, AudioProcessing* audio_processing);

// As above with the given makers instead of the process-wide ones.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, AudioEncoderFactory* audio_encoder_factory,
    AudioDecoderFactory* audio_decoder_factory, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer* audio_mixer, AudioProcessing* audio_processing,
    const PeerConnectionFactoryMakers& makers);

}  // namespace vrtc

#endif  // API_CREATE_PEER_CONNECTION_FACTORY_H_
