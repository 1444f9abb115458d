// vrtc::OveloAudioTransportImpl: a reduced capture and playout path without
// any processing stage: capture is only converted to the send format and
// handed to the senders; playout comes from the mixer or a WAV file. The
// audio state builds it beside vrtc::AudioTransportImpl but selects it only
// through a switch nothing in the SDK sets, so it is inert in production.
//
//   vrtc::OveloAudioTransportImpl transport(mixer);
//   transport.UpdateAudioSenders({stream}, 48000, 1);
//   adm->RegisterAudioCallback(&transport);
#ifndef AUDIO_OVELO_AUDIO_TRANSPORT_IMPL_H_
#define AUDIO_OVELO_AUDIO_TRANSPORT_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"
#include "audio/audio_activity_stats.h"
#include "audio/audio_transport_impl.h"
#include "audio/wav_file_playing_source.h"
#include "call/audio_send_stream.h"
#include "common_audio/resampler/push_resampler.h"
#include "modules/audio_device/include/audio_transport.h"

namespace vrtc {

class OveloAudioTransportImpl : public AudioTransport {
 public:
  explicit OveloAudioTransportImpl(AudioMixer* mixer);
  OveloAudioTransportImpl(AudioMixer* mixer, const AudioTransportSettings& settings);
  ~OveloAudioTransportImpl() override;
  OveloAudioTransportImpl(const OveloAudioTransportImpl&) = delete;
  OveloAudioTransportImpl& operator=(const OveloAudioTransportImpl&) = delete;

  int32_t RecordedDataIsAvailable(const void* audio_data, size_t number_of_frames,
                                  size_t bytes_per_sample, size_t number_of_channels,
                                  uint32_t sample_rate, uint32_t audio_delay_milliseconds,
                                  int32_t clock_drift, uint32_t volume, bool key_pressed,
                                  uint32_t& new_mic_volume) override;
  int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                           uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  // No external audio and no mute on this path.
  void PushExternalCaptureAudio(const void*, size_t, size_t, size_t, uint32_t) override {}
  void MuteRecordedData(bool) override {}
  int32_t startPlayWavFile(const char* file_name, std::function<void(int)> on_end) override;
  int32_t stopPlayWavFile() override;
  // Never measured here: -1.
  int GetCaptureLevel() override;
  void EnableInEarMonitor(bool, bool, bool, bool) override {}
  void OnPlayoutDelay(int) override {}
  void PushBGMData(const int16_t*, int64_t, int64_t, uint32_t) override {}
  void SetAudioCaptureVolume(uint32_t, uint32_t) override {}

  void UpdateAudioSenders(std::vector<AudioSendStream*> senders, int send_sample_rate_hz,
                          size_t send_num_channels);
  // Stored only: this path never swaps channels.
  void SetStereoChannelSwapping(bool enable);

 private:
  // Renders mixed_frame_ into the device buffer; the samples written.
  size_t Render(size_t nSamples, size_t nChannels, uint32_t samplesPerSec, int16_t* destination);

  const AudioTransportSettings settings_;
  AudioActivityStats sent_stats_;
  AudioActivityStats played_stats_;

  std::mutex lock_;
  int capture_level_ = -1;
  std::vector<AudioSendStream*> audio_senders_;
  int send_sample_rate_hz_ = 8000;
  size_t send_num_channels_ = 1;
  bool swap_stereo_channels_ = false;

  PushResampler<int16_t> capture_resampler_;
  rtc::scoped_refptr<AudioMixer> mixer_;
  AudioFrame mixed_frame_;
  PushResampler<int16_t> render_resampler_;
  std::unique_ptr<WavFilePlayingSource> wav_source_;
};

}  // namespace vrtc

#endif  // AUDIO_OVELO_AUDIO_TRANSPORT_IMPL_H_
