// Makes a peer-connection factory on three threads the caller owns. Null
// arguments take the factory's defaults.
//
//   auto factory = vrtc::CreatePeerConnectionFactory(
//       network.get(), worker.get(), signaling.get(), nullptr, nullptr,
//       nullptr, nullptr, nullptr, nullptr, nullptr);
#ifndef API_CREATE_PEER_CONNECTION_FACTORY_H_
#define API_CREATE_PEER_CONNECTION_FACTORY_H_

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"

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

// Defined by the peer-connection core; a test build links the test double's
// definition instead. The reference-counted components are taken as raw
// pointers (the factory takes a reference) and the two video factories are
// handed over, so that callers passing null need not see their types.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, AudioEncoderFactory* audio_encoder_factory,
    AudioDecoderFactory* audio_decoder_factory, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer* audio_mixer, AudioProcessing* audio_processing);

}  // namespace vrtc

#endif  // API_CREATE_PEER_CONNECTION_FACTORY_H_
