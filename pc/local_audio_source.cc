/*
 * Creates reference-counted local audio sources, copying the given audio options when they are
 * provided and otherwise keeping default-constructed options.
 */
#include "pc/local_audio_source.h"

#include "rtc_base/ref_counted_object.h"

namespace vrtc {

rtc::scoped_refptr<LocalAudioSource> LocalAudioSource::Create(
    const rtcmedia::AudioOptions* audio_options) {
  return new rtc::RefCountedObject<LocalAudioSource>(audio_options);
}

LocalAudioSource::LocalAudioSource(const rtcmedia::AudioOptions* audio_options) {
  if (audio_options != nullptr) options_ = *audio_options;
}

LocalAudioSource::~LocalAudioSource() = default;

}  // namespace vrtc
