/*
 * Mix runs the whole pipeline under one mutex: it recomputes the output rate from every source's
 * preferred rate, lets each source fill the AudioFrame held in its own SourceStatus, ranks the
 * usable frames and hands at most six to the FrameCombiner. The pointers given to the combiner
 * point into those SourceStatus entries, so they stay valid only while the lock keeps AddSource
 * and RemoveSource out. Liveness logging and the PCM file dump run after the lock is released and
 * touch only playout-thread state.
 */
#include "modules/audio_mixer/audio_mixer_impl.h"

#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "rtc_base/dump_file_write.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

// Per-call ranking record built by GetAudioFromSourcesLocked; energy is computed once here so the
// sort comparator does no sample work.
struct AudioMixerImpl::SourceFrame {
  SourceStatus* source_status;
  AudioFrame* audio_frame;
  bool muted;
  uint64_t energy;
};

namespace {

// Sum of squares in 64 bits: a loud 48 kHz stereo frame reaches about
// 10^12, far beyond 32 bits, and a wrapped sum would rank it below quiet ones.
uint64_t AudioEnergy(const AudioFrame& frame) {
  if (frame.muted()) return 0;
  const int16_t* data = frame.data();
  const size_t count = std::min(frame.samples_per_channel_ * frame.num_channels_,
                                AudioFrame::kMaxDataSizeSamples);
  uint64_t energy = 0;
  for (size_t i = 0; i < count; ++i) {
    // Squaring in int32 cannot overflow: the largest square, (-32768)^2 = 2^30, fits.
    const int32_t sample = data[i];
    energy += static_cast<uint64_t>(sample * sample);
  }
  return energy;
}

// Unmuted before muted, voice-active before the rest, then louder first.
bool ShouldMixBefore(bool a_muted, bool b_muted,
                     bool a_vad, bool b_vad, uint64_t a_energy, uint64_t b_energy) {
  if (a_muted != b_muted) return b_muted;
  if (a_vad != b_vad) return a_vad;
  // Strict comparison, so equal energies compare as unordered and the stable sort keeps them in
  // the order they were added.
  return a_energy > b_energy;
}

// Fades from `start_gain` to `target_gain` across the frame.
void Ramp(float start_gain, float target_gain, AudioFrame* frame) {
  // Returns at once when the gain already equals the target, which makes the call free on every
  // Mix after a source's first.
  if (start_gain == target_gain || frame->muted() || frame->samples_per_channel_ == 0) return;
  // Linear step per sample slot: from 0 to 1 over 480 samples the step is 1/480, so a constant
  // 1000 becomes 500 at slot 240 and truncates to 997 at slot 479.
  const float step = (target_gain - start_gain) / static_cast<float>(frame->samples_per_channel_);
  float gain = start_gain;
  int16_t* data = frame->mutable_data();
  const size_t channels = frame->num_channels_;
  for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
    for (size_t j = 0; j < channels; ++j) {
      data[i * channels + j] = static_cast<int16_t>(gain * data[i * channels + j]);
    }
    gain += step;
  }
}

size_t ClampChannels(size_t number_of_channels) {
  // 0 becomes 1 and anything above the combiner's limit becomes that limit; 12 comes out as 8 in
  // the channel tests.
  return std::max<size_t>(1, std::min(number_of_channels, FrameCombiner::kMaximumNumberOfChannels));
}

}  // namespace

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create() {
  return Create(std::make_unique<DefaultOutputRateCalculator>(), /*use_limiter=*/true);
}

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create(
    std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter,
    const rtc::MonotonicClock* clock) {
  return rtc::scoped_refptr<AudioMixerImpl>(new rtc::RefCountedObject<AudioMixerImpl>(
      std::move(output_rate_calculator), use_limiter, clock));
}

AudioMixerImpl::AudioMixerImpl(std::unique_ptr<OutputRateCalculator> output_rate_calculator,
                               bool use_limiter, const rtc::MonotonicClock* clock)
    : clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      output_rate_calculator_(std::move(output_rate_calculator)),
      frame_combiner_(use_limiter) {}

AudioMixerImpl::~AudioMixerImpl() = default;

bool AudioMixerImpl::AddSource(Source* audio_source) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& status : audio_source_list_) {
    if (status->audio_source == audio_source) return false;
  }
  audio_source_list_.push_back(std::make_unique<SourceStatus>(audio_source));
  return true;
}

void AudioMixerImpl::RemoveSource(Source* audio_source) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(
      audio_source_list_.begin(), audio_source_list_.end(),
      [audio_source](const std::unique_ptr<SourceStatus>& s) { return s->audio_source == audio_source; });
  // Erasing drops the SourceStatus with its gain, so a source added again later starts at gain 0
  // and is faded in anew.
  if (it != audio_source_list_.end()) audio_source_list_.erase(it);
}

int AudioMixerImpl::OutputFrequency() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rate chosen by the latest Mix; 0 before the first one.
  return output_frequency_;
}

// Must be called with mutex_ held; an empty list is passed on as an empty vector and the
// calculator picks the rate (48000 in the tests).
int AudioMixerImpl::CalculateOutputFrequencyLocked() {
  std::vector<int> preferred_rates;
  preferred_rates.reserve(audio_source_list_.size());
  for (const auto& status : audio_source_list_) {
    preferred_rates.push_back(status->audio_source->PreferredSampleRate());
  }
  return output_rate_calculator_->CalculateOutputRate(preferred_rates);
}

void AudioMixerImpl::Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) {
  number_of_channels = ClampChannels(number_of_channels);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recomputed every call, so adding or removing a source changes the rate from the next Mix on.
    output_frequency_ = CalculateOutputFrequencyLocked();
    // Samples per channel in a 10 ms frame: 48000 Hz gives 480.
    sample_size_ = static_cast<size_t>(output_frequency_ / 100);
    const std::vector<AudioFrame*> mix_list = GetAudioFromSourcesLocked();
    // Stays inside the lock because mix_list points into the SourceStatus frames; it also receives
    // the total source count, mixed or not.
    frame_combiner_.Combine(mix_list, number_of_channels, output_frequency_,
                            audio_source_list_.size(), audio_frame_for_mixing);
    DumpLocked(audio_source_list_.size(), *audio_frame_for_mixing);
  }
  // Outside the lock: these touch only playout-thread state.
  MaybeLogLiveness();
  MaybeDumpPcm(*audio_frame_for_mixing);
}

std::vector<AudioFrame*> AudioMixerImpl::GetAudioFromSourcesLocked() {
  std::vector<SourceFrame> frames;
  frames.reserve(audio_source_list_.size());
  for (const auto& status : audio_source_list_) {
    AudioFrame* frame = &status->audio_frame;
    const Source::AudioFrameInfo info =
        status->audio_source->GetAudioFrameWithInfo(output_frequency_, frame);
    // A failed pull is logged and the source takes no part in this call's ranking.
    if (info == Source::AudioFrameInfo::kError) {
      RTC_LOG(LS_WARNING) << "GetAudioFromSources" << ": "
                          << "failed to GetAudioFrameWithInfo() from source";
      continue;
    }
    // A frame without a speaker layout cannot be remixed; mixing it would
    // stop the process. Leave it out this time, like an error.
    if (frame->num_channels_ == 0 || frame->num_channels_ > FrameCombiner::kMaximumNumberOfChannels) {
      RTC_LOG(LS_WARNING) << "GetAudioFromSources: source frame with " << frame->num_channels_
                          << " channels skipped";
      continue;
    }
    const bool muted = info == Source::AudioFrameInfo::kMuted;
    // Muted frames stay in the list with zero energy so the loop below can mark them unmixed.
    frames.push_back({status.get(), frame, muted, muted ? 0 : AudioEnergy(*frame)});
  }

  // stable_sort keeps insertion order among equal ranks, so ties resolve the same way on every
  // call.
  std::stable_sort(frames.begin(), frames.end(), [](const SourceFrame& a, const SourceFrame& b) {
    return ShouldMixBefore(a.muted, b.muted,
                           a.audio_frame->vad_activity_ == AudioFrame::kVadActive,
                           b.audio_frame->vad_activity_ == AudioFrame::kVadActive, a.energy,
                           b.energy);
  });

  std::vector<AudioFrame*> mix_list;
  int budget = kMaximumAmountOfMixedAudioSources;
  for (const SourceFrame& frame : frames) {
    // Muted frames sort last and never use budget; once six frames are taken every later one is
    // marked unmixed.
    if (frame.muted || budget == 0) {
      frame.source_status->is_mixed = false;
      continue;
    }
    mix_list.push_back(frame.audio_frame);
    --budget;
    frame.source_status->is_mixed = true;
    // Only the first time a source is heard is it faded in; a source that
    // drops out keeps its gain and comes back at full level.
    Ramp(frame.source_status->gain, 1.0f, frame.audio_frame);
    frame.source_status->gain = 1.0f;
  }
  return mix_list;
}

void AudioMixerImpl::DumpLocked(size_t number_of_sources, const AudioFrame& frame) {
  rtc::VexoDataDumpManage* dumps = rtc::VexoDataDumpManage::GetInstance();
  if (!dumps->enabled()) return;
  // Named from the first dumped frame only, e.g. two sources at 48000 Hz stereo give
  // mix_2_48000_2; later changes in count or rate do not rename it.
  if (dump_name_.empty()) {
    dump_name_ = "mix_" + std::to_string(number_of_sources) + "_" +
                 std::to_string(frame.sample_rate_hz_) + "_" + std::to_string(frame.num_channels_);
  }
  dumps->writePCMData(dump_name_, reinterpret_cast<const uint8_t*>(frame.data()),
                      frame.num_channels_ * frame.samples_per_channel_ * sizeof(int16_t));
}

void AudioMixerImpl::MaybeLogLiveness() {
  const int64_t now_ms = clock_->NowMillis();
  // Strictly greater, so a call exactly 5000 ms after the last line does not log;
  // last_liveness_log_ms_ starts at 0, so the first call logs whenever the clock reads above 5000.
  if (now_ms - last_liveness_log_ms_ <= kLivenessLogIntervalMs) return;
  RTC_LOG(LS_INFO) << "Debug PlayOut Thread Running";
  last_liveness_log_ms_ = now_ms;
}

void AudioMixerImpl::MaybeDumpPcm(const AudioFrame& frame) {
  // The global flag is read on every call; the dump file is created on the first enabled call and
  // kept.
  if (!VexoGlobalConfig::GetInstance()->DumpAudioMixerPcm) return;
  if (!pcm_dump_) pcm_dump_ = std::make_unique<rtc::PcmDumpFile>();
  pcm_dump_->WriteFrame("mix" + std::to_string(frame.sample_rate_hz_) + "_" +
                            std::to_string(frame.num_channels_),
                        frame);
}

bool AudioMixerImpl::GetAudioSourceMixabilityStatusForTest(Source* audio_source) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& status : audio_source_list_) {
    if (status->audio_source == audio_source) return status->is_mixed;
  }
  return false;
}

}  // namespace vrtc
