// vrtc::AudioTransportImpl: what the device module calls every 10 ms. Capture
// converts each block to the send format, measures it, runs it through audio
// processing, mutes it on request, adds externally pushed audio and hands one
// frame to every sending stream; playout serves the speaker from the mixer
// (or a WAV file) and feeds processing the echo reference.
//
//   vrtc::AudioTransportImpl transport(mixer, apm);
//   transport.UpdateAudioSenders({stream}, /*send_sample_rate_hz=*/48000,
//                                /*send_num_channels=*/1);
//   adm->RegisterAudioCallback(&transport);
//
// Settings come from the process-wide configuration unless given.
#ifndef AUDIO_AUDIO_TRANSPORT_IMPL_H_
#define AUDIO_AUDIO_TRANSPORT_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"
#include "audio/audio_activity_stats.h"
#include "modules/audio_processing/typing_detection.h"
#include "audio/wav_file_playing_source.h"
#include "call/audio_send_stream.h"
#include "common_audio/resampler/push_resampler.h"
#include "modules/audio_device/include/audio_transport.h"
#include "modules/audio_processing/byte_ring_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/rms_level.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {
class PcmDumpFile;
class QoETrace;
}  // namespace rtc

namespace vrtc {

// The configuration switches both transports read, taken once.
struct AudioTransportSettings {
  // "check_audio_data_enable": the 10-second activity statistics.
  bool check_audio_data = false;
  // "report_mobile_audio_adm_data_enable", "report_audio_send_data_enable",
  // "report_audio_play_data_enable": post them as events too.
  bool report_device_data = false;
  bool report_send_data = false;
  bool report_play_data = false;
  // "dump_audio_input_pcm": the converted capture into an enciphered dump.
  bool dump_input_pcm = false;
  // "enable_debug_qoe_trace".
  bool qoe_trace = false;

  static AudioTransportSettings FromGlobalConfig();
};

// The capture frame's rate: the first native rate that is at least the lower
// of the two (48000 when none is); its channels: the lower count.
int CaptureSampleRate(int device_rate_hz, int send_rate_hz);

class AudioTransportImpl : public AudioTransport {
 public:
  static constexpr size_t kExternalBufferElementSize = 48;
  static constexpr size_t kExternalBufferElementCount = 400;
  static constexpr int kCaptureReportFrames = 500;

  AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing);
  AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing,
                     const AudioTransportSettings& settings, const rtc::MonotonicClock* clock);
  ~AudioTransportImpl() override;
  AudioTransportImpl(const AudioTransportImpl&) = delete;
  AudioTransportImpl& operator=(const AudioTransportImpl&) = delete;

  // AudioTransport.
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
  // May come from any thread. Accepts 10 ms blocks of 16-bit samples at
  // 8000..48000 Hz in steps of 100 Hz, mono or stereo; ignores anything else.
  void PushExternalCaptureAudio(const void* audio_data, size_t number_of_frames,
                                size_t bytes_per_sample, size_t number_of_channels,
                                uint32_t sample_rate) override;
  void MuteRecordedData(bool mute) override;
  int32_t startPlayWavFile(const char* file_name, std::function<void(int)> on_end) override;
  int32_t stopPlayWavFile() override;
  int GetCaptureLevel() override;
  // Nothing uses these here.
  void EnableInEarMonitor(bool, bool, bool, bool) override {}
  void OnPlayoutDelay(int) override {}
  void PushBGMData(const int16_t*, int64_t, int64_t, uint32_t) override {}
  void SetAudioCaptureVolume(uint32_t, uint32_t) override {}

  // The senders in the order given, and the format they want.
  void UpdateAudioSenders(std::vector<AudioSendStream*> senders, int send_sample_rate_hz,
                          size_t send_num_channels);
  std::vector<AudioSendStream*> audio_senders();
  void SetStereoChannelSwapping(bool enable);
  bool typing_noise_detected();
  void set_disable_audio_processing(bool disable);

  // The capture trace's text, from the current timing sums.
  std::string CaptureTraceText();
  // Whether a capture trace exists (it does while processing is on).
  bool has_capture_trace();

 private:
  void UpdateCaptureTiming(int64_t start_ms);
  void AddExternalAudio(AudioFrame* frame);
  void SendToSenders(std::unique_ptr<AudioFrame> frame,
                     const std::vector<AudioSendStream*>& senders);

  const AudioTransportSettings settings_;
  const rtc::MonotonicClock* const clock_;

  AudioActivityStats device_stats_;
  AudioActivityStats sent_stats_;
  AudioActivityStats played_stats_;

  std::atomic<bool> disable_audio_processing_{false};
  AudioProcessing* const audio_processing_;
  // Read by the capture thread, set from any thread.
  std::atomic<bool> mute_recorded_data_{false};

  rtc::RecursiveLock capture_lock_;
  RmsLevel capture_level_meter_;
  int capture_level_ = -1;
  std::vector<AudioSendStream*> audio_senders_;
  int send_sample_rate_hz_ = 8000;
  size_t send_num_channels_ = 1;
  bool typing_noise_detected_ = false;
  bool swap_stereo_channels_ = false;

  PushResampler<int16_t> capture_resampler_;
  TypingDetection typing_detection_;

  // Capture timing, under the capture lock.
  int64_t last_callback_ms_ = -1;
  int64_t interval_sum_ms_ = 0;
  int64_t callback_count_ = 0;
  int64_t last_process_ms_ = -1;
  int64_t process_count_ = 0;
  int64_t process_sum_ms_ = 0;

  rtc::scoped_refptr<AudioMixer> mixer_;
  std::unique_ptr<rtc::QoETrace> capture_trace_;

  AudioFrame mixed_frame_;
  PushResampler<int16_t> render_resampler_;
  WavFilePlayingSource wav_source_;

  // Pushed audio waits here as 16 kHz mono until the capture path takes it.
  std::mutex external_mutex_;
  ByteRingBuffer external_buffer_;
  int external_sample_rate_hz_ = 8000;
  size_t external_num_channels_ = 1;
  PushResampler<int16_t> external_resampler_;
  AudioFrame external_frame_;
  AudioFrame external_read_frame_;

  std::unique_ptr<rtc::PcmDumpFile> input_dump_;
};

}  // namespace vrtc

#endif  // AUDIO_AUDIO_TRANSPORT_IMPL_H_
