// Makes a peer-connection factory in one call from the media stack's three
// threads and the codec, device and processing components. Null arguments
// take the defaults: threads the factory makes itself, the platform's default
// audio device, no mixer, and for the rest the built-in components
// (vrtc::FillMediaDependencyDefaults): the built-in audio codec factories, a
// default audio processing module, the software video encoders (VP8, H.264)
// and the software video decoders (VP8, H.264, H.265).
//
//   auto factory = vrtc::CreatePeerConnectionFactory(
//       network.get(), worker.get(), signaling.get(), adm.get(),
//       vrtc::CreateBuiltinAudioEncoderFactory().get(),
//       vrtc::CreateBuiltinAudioDecoderFactory().get(),
//       vrtc::CreateBuiltinVideoEncoderFactory().release(),
//       vrtc::CreateBuiltinVideoDecoderFactory().release(), nullptr, nullptr);
//
// (api/video_codecs/builtin_video_encoder_factory.h and
// builtin_video_decoder_factory.h.) Passing nullptr for any of the four codec
// factories gives the same built-in one. Give your own video factories in
// pairs: the codecs offered to the peer come from the encoder factory alone,
// so a decoder factory that cannot decode what the peer sends back still has
// that video negotiated, and received video is then dropped undecoded.
//
// The call factory, the default audio processing module and the media engine
// come from the subsystems that make them. By default they are the real ones
// (vrtc::CreateCallFactory, the audio processing builder,
// rtcmedia::CreateMediaEngine); SetPeerConnectionFactoryMakers replaces them
// process-wide. A call or media-engine maker left empty leaves that component
// out, which the factory tolerates (no call, no media); with the processing
// maker left empty a media engine gets the built-in processing module.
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
// takes a reference); the two video factories are taken over. Any codec
// factory, the processing module and the mixer may be null (see above), and
// so may the device module (the platform default).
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
