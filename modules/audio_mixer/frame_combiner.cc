/*
 * Sums the audio frames the mixer picked into one 10 ms output frame. Combine samples usage
 * statistics, then fills the output frame's header, copying timing and packet info only when
 * exactly one frame is mixed. It then remixes every input frame in place to the requested channel
 * count. With at most one stream it copies the first frame's samples. Otherwise it adds all frames
 * channel by channel into a float buffer kept between calls, optionally runs the limiter over it,
 * and rounds back to interleaved 16-bit samples.
 */
#include "modules/audio_mixer/frame_combiner.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "api/audio/channel_layout.h"
#include "audio/utility/audio_frame_operations.h"
#include "audio/utility/channel_mixer.h"
#include "modules/audio_processing/include/audio_frame_view.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// How often (in Mix calls) the stream counts are sampled.
constexpr uint32_t kUmaLoggingInterval = 100;

// The output holds 10 ms, that is sample_rate / 100 samples per channel (480 at 48000). With no
// frames elapsed_time_ms_ is set to -1; with two or more, no source's timing is copied here.
void SetUpFrameForMixing(const std::vector<AudioFrame*>& mix_list, size_t number_of_channels,
                         int sample_rate, AudioFrame* out) {
  out->UpdateFrame(0, nullptr, static_cast<size_t>(sample_rate / 100), sample_rate,
                   AudioFrame::kUndefined, AudioFrame::kVadUnknown, number_of_channels);
  if (mix_list.empty()) {
    out->elapsed_time_ms_ = -1;
  } else if (mix_list.size() == 1) {
    out->timestamp_ = mix_list[0]->timestamp_;
    out->elapsed_time_ms_ = mix_list[0]->elapsed_time_ms_;
    out->ntp_time_ms_ = mix_list[0]->ntp_time_ms_;
    out->packet_infos_ = mix_list[0]->packet_infos_;
  }
}

// Mono and stereo convert among themselves with the simple down- and up-mix. Any count above two
// goes through ChannelMixer, whose layouts are guessed from the channel counts alone.
void RemixFrame(size_t target_number_of_channels, AudioFrame* frame) {
  const size_t from = frame->num_channels_;
  if (from == target_number_of_channels) return;
  if (from <= 2 && target_number_of_channels <= 2) {
    if (target_number_of_channels < from) {
      AudioFrameOps::DownmixFrame(target_number_of_channels, frame);
    } else {
      AudioFrameOps::UpmixMono(target_number_of_channels, frame);
    }
    return;
  }
  ChannelMixer mixer(GuessChannelLayout(static_cast<int>(from)),
                     GuessChannelLayout(static_cast<int>(target_number_of_channels)));
  mixer.Transform(frame);
}

int16_t RoundToInt16(float value) {
  const float clamped = std::min(32767.f, std::max(-32768.f, value));
  return static_cast<int16_t>(clamped + std::copysign(0.5f, clamped));
}

}  // namespace

// The limiter is built for 48000 Hz; Combine sets the actual rate again on every summed call.
FrameCombiner::FrameCombiner(bool use_limiter)
    : limiter_(48000, "AudioMixer"), use_limiter_(use_limiter) {
  for (auto& channel : mixing_buffer_) channel.fill(0.f);
}

FrameCombiner::~FrameCombiner() = default;

void FrameCombiner::Combine(const std::vector<AudioFrame*>& mix_list, size_t number_of_channels,
                            int sample_rate, size_t number_of_streams,
                            AudioFrame* audio_frame_for_mixing) {
  LogMixingStats(mix_list, sample_rate, number_of_streams);
  SetUpFrameForMixing(mix_list, number_of_channels, sample_rate, audio_frame_for_mixing);
  for (AudioFrame* frame : mix_list) RemixFrame(number_of_channels, frame);

  // The copy length is the smaller of the output and first-frame sizes, so neither buffer is
  // overrun. Only mix_list[0] is copied, even if the list holds more.
  if (number_of_streams <= 1) {
    if (!mix_list.empty()) {
      const size_t samples = std::min(
          audio_frame_for_mixing->samples_per_channel_ * number_of_channels,
          mix_list[0]->samples_per_channel_ * mix_list[0]->num_channels_);
      memcpy(audio_frame_for_mixing->mutable_data(), mix_list[0]->data(),
             samples * sizeof(int16_t));
    }
    return;
  }

  // Both bounds keep the sums inside mixing_buffer_: 16000 Hz gives n = 160, and any rate above
  // 48000 is cut to 480 samples.
  const size_t k = std::min(number_of_channels, kMaximumNumberOfChannels);
  const size_t n = std::min(static_cast<size_t>(sample_rate / 100), kMaximumChannelSize);
  for (size_t j = 0; j < k; ++j) std::fill(mixing_buffer_[j].begin(), mixing_buffer_[j].begin() + n, 0.f);
  for (const AudioFrame* frame : mix_list) {
    const int16_t* data = frame->data();
    const size_t channels = frame->num_channels_;
    for (size_t i = 0; i < n; ++i) {
      // Frames are interleaved, so sample i of channel j sits at i * channels + j. Only the first
      // n samples of k channels are cleared and summed.
      for (size_t j = 0; j < k; ++j) mixing_buffer_[j][i] += data[i * channels + j];
    }
  }

  if (use_limiter_ && n > 0) {
    float* channel_pointers[kMaximumNumberOfChannels];
    for (size_t j = 0; j < k; ++j) channel_pointers[j] = mixing_buffer_[j].data();
    // The rate is rebuilt from n, so 160 samples tell the limiter 16000 Hz.
    limiter_.SetSampleRate(static_cast<int>(n * 100));
    limiter_.Process(AudioFrameView<float>(channel_pointers, k, n));
  }

  int16_t* out = audio_frame_for_mixing->mutable_data();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < k; ++j) out[i * k + j] = RoundToInt16(mixing_buffer_[j][i]);
  }
}

// The counter must pass 100 before anything is logged, so the histograms are fed on one call in
// 101. Each histogram is looked up once and kept in a function-local static. The rate is recorded
// as its index 0..3 among the four native rates; any other rate is not recorded.
void FrameCombiner::LogMixingStats(const std::vector<AudioFrame*>& mix_list, int sample_rate,
                                   size_t number_of_streams) {
  if (uma_logging_counter_++ < kUmaLoggingInterval) return;
  uma_logging_counter_ = 0;
  static MetricsHistogram* const streams =
      GetCountsHistogram("VRTC.Audio.AudioMixer.NumIncomingStreams", 1, 100, 50);
  static MetricsHistogram* const active =
      GetEnumerationHistogram("VRTC.Audio.AudioMixer.NumIncomingActiveStreams", 6);
  static MetricsHistogram* const rate =
      GetEnumerationHistogram("VRTC.Audio.AudioMixer.MixingRate", 4);
  if (streams != nullptr) streams->Add(static_cast<int>(number_of_streams));
  if (active != nullptr) active->Add(static_cast<int>(mix_list.size()));
  if (rate != nullptr) {
    const int rates[] = {8000, 16000, 32000, 48000};
    for (int index = 0; index < 4; ++index) {
      if (rates[index] == sample_rate) rate->Add(index);
    }
  }
}

}  // namespace vrtc
