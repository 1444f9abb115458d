/*
 * Implements an audio track that registers as its source's observer and, on every source change,
 * sets itself ended or live to match. Sinks are forwarded to the source and ignored when there is
 * none.
 */
#include "pc/audio_track.h"

#include "rtc_base/ref_counted_object.h"

namespace vrtc {

rtc::scoped_refptr<AudioTrack> AudioTrack::Create(
    const std::string& id, const rtc::scoped_refptr<AudioSourceInterface>& source) {
  return new rtc::RefCountedObject<AudioTrack>(id, source);
}

AudioTrack::AudioTrack(const std::string& id,
                       const rtc::scoped_refptr<AudioSourceInterface>& source)
    : MediaStreamTrack<AudioTrackInterface>(id), audio_source_(source) {
  if (audio_source_) {
    audio_source_->RegisterObserver(this);
    // Takes the source's present state at once, so a track built over an already ended source
    // starts ended.
    OnChanged();
  }
}

AudioTrack::~AudioTrack() {
  set_state(kEnded);
  if (audio_source_) audio_source_->UnregisterObserver(this);
}

std::string AudioTrack::kind() const { return kAudioKind; }

AudioSourceInterface* AudioTrack::GetSource() const { return audio_source_.get(); }

void AudioTrack::AddSink(AudioTrackSinkInterface* sink) {
  if (audio_source_) audio_source_->AddAudioSink(sink);
}

void AudioTrack::RemoveSink(AudioTrackSinkInterface* sink) {
  if (audio_source_) audio_source_->RemoveAudioSink(sink);
}

void AudioTrack::OnChanged() {
  set_state(audio_source_->state() == MediaSourceInterface::kEnded ? kEnded : kLive);
}

}  // namespace vrtc
