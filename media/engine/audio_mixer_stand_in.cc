/*
 * Mixes all registered sources into one 10 ms frame at kOutputRateHz. AddSource and RemoveSource
 * edit a list of source pointers under the same mutex that Mix holds, so the list cannot change
 * during a mix. Mix zeroes the output, pulls each source's frame into the shared scratch_ frame,
 * matches its channel count to the request and adds it into the output.
 */
#include "media/engine/audio_mixer_stand_in.h"

#include <string.h>

#include <algorithm>

#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/ref_counted_object.h"

namespace rtcmedia {

// The object is handed out through the AudioMixer interface, and its reference count owns it; the
// constructor and destructor are protected, so callers go through this method.
rtc::scoped_refptr<vrtc::AudioMixer> AudioMixerStandIn::Create() {
  return new rtc::RefCountedObject<AudioMixerStandIn>();
}

bool AudioMixerStandIn::AddSource(Source* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A pointer already in the list is refused with false, so each source is mixed at most once per
  // call to Mix.
  if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
  sources_.push_back(source);
  return true;
}

void AudioMixerStandIn::RemoveSource(Source* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erases every copy of the pointer; removing a source that was never added does nothing.
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void AudioMixerStandIn::Mix(size_t number_of_channels, vrtc::AudioFrame* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One 10 ms frame: 48000 / 100 = 480 samples per channel.
  const size_t samples = kOutputRateHz / 100;
  out->UpdateFrame(0, nullptr, samples, kOutputRateHz, vrtc::AudioFrame::kNormalSpeech,
                   vrtc::AudioFrame::kVadUnknown, number_of_channels);
  // The frame is set up with nullptr data, so the samples are zeroed here and the sum starts from
  // silence even when no source contributes.
  memset(out->mutable_data(), 0, samples * number_of_channels * sizeof(int16_t));
  for (Source* source : sources_) {
    // A source that reports any status other than kNormal adds nothing to this frame.
    if (source->GetAudioFrameWithInfo(kOutputRateHz, &scratch_) !=
        Source::AudioFrameInfo::kNormal) {
      continue;
    }
    // Before adding, a source with more channels is downmixed and one with fewer is upmixed.
    if (scratch_.num_channels_ > number_of_channels) {
      vrtc::AudioFrameOps::DownmixFrame(number_of_channels, &scratch_);
    } else if (scratch_.num_channels_ < number_of_channels) {
      vrtc::AudioFrameOps::UpmixMono(number_of_channels, &scratch_);
    }
    vrtc::AudioFrameOps::AddFrames(scratch_, out);
  }
}

}  // namespace rtcmedia
