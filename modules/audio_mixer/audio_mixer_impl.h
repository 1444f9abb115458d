// vrtc::AudioMixerImpl builds each 10 ms playout frame from the receive
// streams: it picks the output rate from what the sources prefer, pulls one
// frame from every source, keeps the six loudest unmuted ones (voice-active
// first), fades a source in the first time it is mixed, sums in float
// through a look-ahead limiter and writes interleaved 16-bit audio.
//
//   rtc::scoped_refptr<vrtc::AudioMixerImpl> mixer = vrtc::AudioMixerImpl::Create();
//   mixer->AddSource(&receive_stream);        // worker thread
//   vrtc::AudioFrame out;
//   mixer->Mix(/*number_of_channels=*/2, &out);   // playout thread, every 10 ms
//
// Mix holds the mixer's lock while it calls the sources, so a source must not
// call back into the mixer from GetAudioFrameWithInfo.
#ifndef MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
#define MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"
#include "modules/audio_mixer/default_output_rate_calculator.h"
#include "modules/audio_mixer/frame_combiner.h"

namespace rtc {
class MonotonicClock;
class PcmDumpFile;
}  // namespace rtc

namespace vrtc {

class AudioMixerImpl : public AudioMixer {
 public:
  // At most this many sources are heard at once.
  static constexpr int kMaximumAmountOfMixedAudioSources = 6;
  // The liveness log line comes at most this often.
  static constexpr int64_t kLivenessLogIntervalMs = 5000;

  struct SourceStatus {
    explicit SourceStatus(Source* audio_source) : audio_source(audio_source) {}
    Source* const audio_source;
    bool is_mixed = false;
    float gain = 0.0f;
    // The frame the source fills, kept to avoid a 15 KB allocation per call.
    AudioFrame audio_frame;
  };

  // A mixer with the default rate calculator and the limiter on.
  static rtc::scoped_refptr<AudioMixerImpl> Create();
  // `clock` (not owned, may be null for the process clock) times the
  // liveness line.
  static rtc::scoped_refptr<AudioMixerImpl> Create(
      std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter,
      const rtc::MonotonicClock* clock = nullptr);

  AudioMixerImpl(const AudioMixerImpl&) = delete;
  AudioMixerImpl& operator=(const AudioMixerImpl&) = delete;

  // False (and nothing changes) when the source is already added: mixing it
  // twice would pull two frames a call from its jitter buffer.
  bool AddSource(Source* audio_source) override;
  // A source that is not in the mixer is ignored.
  void RemoveSource(Source* audio_source) override;
  // `number_of_channels` above 8 is mixed as 8; 0 as 1.
  void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) override;

  // For tests: whether the source was mixed in the last Mix call.
  bool GetAudioSourceMixabilityStatusForTest(Source* audio_source) const;
  int OutputFrequency() const;

 protected:
  AudioMixerImpl(std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter,
                 const rtc::MonotonicClock* clock);
  ~AudioMixerImpl() override;

 private:
  struct SourceFrame;

  int CalculateOutputFrequencyLocked();
  // Pulls the frames and picks the ones to mix; sets is-mixed and ramps.
  std::vector<AudioFrame*> GetAudioFromSourcesLocked();
  void DumpLocked(size_t number_of_sources, const AudioFrame& frame);
  void MaybeLogLiveness();
  void MaybeDumpPcm(const AudioFrame& frame);

  const rtc::MonotonicClock* const clock_;
  mutable std::mutex mutex_;
  std::unique_ptr<OutputRateCalculator> output_rate_calculator_;
  int output_frequency_ = 0;
  size_t sample_size_ = 0;
  std::vector<std::unique_ptr<SourceStatus>> audio_source_list_;
  std::string dump_name_;
  FrameCombiner frame_combiner_;

  // Playout thread only.
  int64_t last_liveness_log_ms_ = 0;
  std::unique_ptr<rtc::PcmDumpFile> pcm_dump_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
