// vrtc::ovelo::VoiceActivityDetectorWrapper: the speech probability of each
// 10 ms capture frame, from the neural voice detector run on the first
// channel brought to 24 kHz. The detector's recurrent state is cleared every
// reset period (1500 ms by default) so that a long stretch of one kind of
// audio cannot pin it; its feature history is kept.
//
//   vrtc::ovelo::VoiceActivityDetectorWrapper vad(
//       vrtc::ovelo::GetAvailableCpuFeatures(), /*sample_rate_hz=*/48000);
//   float speech_probability = vad.Analyze(frame_view);   // 480 samples a channel
//   vad.Initialize(16000);                                 // the capture rate changed
//
// Reset periods that are not multiples of 10 ms and rates that are not
// multiples of 100 Hz are fatal errors.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_VAD_WRAPPER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_VAD_WRAPPER_H_

#include <memory>
#include <vector>

#include "common_audio/resampler/push_resampler.h"
#include "modules/audio_processing/agc2/cpu_features.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"
#include "modules/audio_processing/include/audio_frame_view.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

constexpr int kVadResetPeriodMs = 1500;

class VoiceActivityDetectorWrapper {
 public:
  // A detector of one channel at its own fixed rate.
  class MonoVad {
   public:
    virtual ~MonoVad() = default;
    virtual int SampleRateHz() const = 0;
    virtual void Reset() = 0;
    // One 10 ms frame at SampleRateHz(); the speech probability in [0, 1].
    virtual float Analyze(rtc::ArrayView<const float> frame) = 0;
  };

  VoiceActivityDetectorWrapper(const AvailableCpuFeatures& cpu_features, int sample_rate_hz);
  VoiceActivityDetectorWrapper(int vad_reset_period_ms, const AvailableCpuFeatures& cpu_features,
                               int sample_rate_hz);
  // `weights` must outlive the wrapper.
  VoiceActivityDetectorWrapper(int vad_reset_period_ms, const AvailableCpuFeatures& cpu_features,
                               int sample_rate_hz, const rnn_vad::RnnWeights& weights);
  VoiceActivityDetectorWrapper(int vad_reset_period_ms, std::unique_ptr<MonoVad> vad, int sample_rate_hz);
  VoiceActivityDetectorWrapper(const VoiceActivityDetectorWrapper&) = delete;
  VoiceActivityDetectorWrapper& operator=(const VoiceActivityDetectorWrapper&) = delete;
  ~VoiceActivityDetectorWrapper();

  // Re-targets the wrapper to a new capture rate and resets the detector;
  // the reset countdown goes on.
  void Initialize(int sample_rate_hz);

  // The speech probability of a 10 ms capture frame; only channel 0 is read.
  float Analyze(AudioFrameView<const float> frame);

 private:
  const int vad_reset_period_frames_;
  int frame_size_ = 0;
  int time_to_vad_reset_;
  PushResampler<float> resampler_;
  std::unique_ptr<MonoVad> vad_;
  std::vector<float> resampled_buffer_;
};

// The neural detector at 24 kHz: features (engine pitch weighting) and the
// network; its Reset clears the network only. `weights` must outlive it.
std::unique_ptr<VoiceActivityDetectorWrapper::MonoVad> CreateMonoRnnVad(
    const AvailableCpuFeatures& cpu_features, const rnn_vad::RnnWeights& weights = rnn_vad::DefaultRnnWeights());

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_VAD_WRAPPER_H_
