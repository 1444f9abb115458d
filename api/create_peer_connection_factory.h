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
// definition instead.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    rtc::scoped_refptr<AudioDeviceModule> default_adm, rtc::scoped_refptr<AudioEncoderFactory> audio_encoder_factory,
    rtc::scoped_refptr<AudioDecoderFactory> audio_decoder_factory,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory, rtc::scoped_refptr<AudioMixer> audio_mixer,
    rtc::scoped_refptr<AudioProcessing> audio_processing);

}  // namespace vrtc

#endif  // API_CREATE_PEER_CONNECTION_FACTORY_H_
