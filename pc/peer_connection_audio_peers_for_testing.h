// The two sides of an audio call between real peer connections, for the
// call tests: each side's factory has the real call (its receive pipe
// optionally dropping a seeded share of the packets) and the real media
// engine over a test audio device; the collector keeps what the far side's
// device rendered.
//
//   auto collector = std::make_unique<vrtc::test::AudioSampleCollector>();
//   vrtc::test::AudioPeerFactory sender(std::make_unique<::test::WavCapturer>(wav), nullptr, 0);
//   vrtc::test::AudioPeerFactory receiver(nullptr, std::move(collector), 5);
//   vrtc::test::TestPeer a(&sender.threads), b(&receiver.threads);
#ifndef PC_PEER_CONNECTION_AUDIO_PEERS_FOR_TESTING_H_
#define PC_PEER_CONNECTION_AUDIO_PEERS_FOR_TESTING_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/rtp_transceiver_init.h"
#include "pc/peer_connection_media_call_for_testing.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/audio/test_audio_device.h"

namespace vrtc {
namespace test {

// Keeps every rendered sample; the device thread writes, the test reads
// after the thread stopped.
class AudioSampleCollector : public ::test::Renderer {
 public:
  static constexpr int kRate = 48000;

  int sample_rate() const override { return kRate; }
  size_t channels() const override { return 1; }
  void Render(const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
};

// One side: its device, and a factory with the real call (its receive pipe
// dropping `receive_loss_percent` of the packets, seeded) and the real media
// engine.
struct AudioPeerFactory {
  AudioPeerFactory(std::unique_ptr<::test::Capturer> capturer, std::unique_ptr<::test::Renderer> renderer,
                   int receive_loss_percent)
      : adm(::test::TestAudioDeviceModule::Create(std::move(capturer), std::move(renderer))),
        encoders(CreateBuiltinAudioEncoderFactory()),
        decoders(CreateBuiltinAudioDecoderFactory()),
        threads([this, receive_loss_percent](rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling) {
          // No processing module: the chirp is compared sample by sample.
          return CreatePeerConnectionFactory(network, worker, signaling, adm.get(), encoders.get(), decoders.get(),
                                             nullptr, nullptr, nullptr, nullptr,
                                             RealCallAndMediaEngine(receive_loss_percent));
        }) {}

  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm;
  rtc::scoped_refptr<AudioEncoderFactory> encoders;
  rtc::scoped_refptr<AudioDecoderFactory> decoders;
  TestFactory threads;
};

// Adds an audio track from `factory` (stream "call") to `pc`, preferring
// `codec` alone. Empty on success, else what failed.
inline std::string AddAudioTrackPreferring(PeerConnectionFactoryInterface* factory, PeerConnectionInterface* pc,
                                           const std::string& codec) {
  rtc::scoped_refptr<AudioSourceInterface> source = factory->CreateAudioSource(rtcmedia::AudioOptions());
  rtc::scoped_refptr<AudioTrackInterface> track = factory->CreateAudioTrack("chirp", source.get());
  RtpTransceiverInit init;
  init.stream_ids = {"call"};
  auto transceiver = pc->AddTransceiver(track, init);
  if (!transceiver.ok()) return transceiver.error().message();
  std::vector<RtpCodecCapability> preferred;
  for (const RtpCodecCapability& capability : factory->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_AUDIO).codecs) {
    if (capability.name == codec) preferred.push_back(capability);
  }
  if (preferred.empty()) return "no sender codec " + codec;
  if (!transceiver.value()->SetCodecPreferences(rtc::ArrayView<RtpCodecCapability>(preferred)).ok()) {
    return "codec preferences refused";
  }
  return std::string();
}

}  // namespace test
}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_AUDIO_PEERS_FOR_TESTING_H_
