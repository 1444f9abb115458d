// vrtc::internal::AudioState: the one audio state of a voice engine. It holds
// the mixer, the processing module and the device module, knows the sending
// and receiving streams, starts device recording while a stream sends and
// playout while one receives, and owns the transport the device calls.
//
//   vrtc::AudioState::Config config;   // mixer, processing, device module
//   auto state = rtc::scoped_refptr<vrtc::internal::AudioState>(
//       new rtc::RefCountedObject<vrtc::internal::AudioState>(config));
//   config.audio_device_module->RegisterAudioCallback(state->audio_transport());
//   state->AddSendingStream(stream, 48000, 1);   // recording starts
#ifndef AUDIO_AUDIO_STATE_H_
#define AUDIO_AUDIO_STATE_H_

#include <stddef.h>

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "audio/audio_transport_impl.h"
#include "audio/null_audio_poller.h"
#include "audio/ovelo_audio_transport_impl.h"
#include "call/audio_state.h"

namespace vrtc {
namespace internal {

class AudioState : public vrtc::AudioState {
 public:
  explicit AudioState(const AudioState::Config& config);
  AudioState(const AudioState::Config& config, const AudioTransportSettings& settings,
             const rtc::MonotonicClock* clock);
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  AudioProcessing* audio_processing() override;
  AudioTransport* audio_transport() override;
  void set_disable_audio_processing(bool disable) override;
  void SetPlayout(bool enabled) override;
  void SetRecording(bool enabled) override;
  void SetStereoChannelSwapping(bool enable) override;
  std::vector<AudioSendStream*> GetAudioSenders() override;

  bool typing_noise_detected();

  // A receive stream is the mixer's source of its audio.
  void AddReceivingStream(AudioMixer::Source* stream);
  void RemoveReceivingStream(AudioMixer::Source* stream);
  void AddSendingStream(AudioSendStream* stream, int sample_rate_hz, size_t num_channels);
  void RemoveSendingStream(AudioSendStream* stream);

  // Selects the processing-free transport. Nothing in the SDK calls this;
  // only tests do.
  void UseOveloTransportForTesting(bool use) { use_ovelo_transport_ = use; }
  bool null_poller_running() const { return null_audio_poller_ != nullptr; }

 protected:
  ~AudioState() override;

 private:
  void UpdateAudioTransportWithSendingStreams();

  struct StreamProperties {
    int sample_rate_hz = 0;
    size_t num_channels = 0;
  };

  const AudioState::Config config_;
  bool recording_enabled_ = true;
  bool playout_enabled_ = true;
  AudioTransportImpl audio_transport_;
  bool use_ovelo_transport_ = false;
  OveloAudioTransportImpl ovelo_audio_transport_;
  std::unique_ptr<NullAudioPoller> null_audio_poller_;
  std::unordered_set<AudioMixer::Source*> receiving_streams_;
  std::map<AudioSendStream*, StreamProperties> sending_streams_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // AUDIO_AUDIO_STATE_H_
