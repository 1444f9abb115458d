// vrtc::LocalAudioSource: the source of a local audio track. It carries the
// audio options the application asked for; the audio itself comes from the
// audio device, not through this object.
//
//   rtcmedia::AudioOptions options;
//   options.echo_cancellation = true;
//   auto source = vrtc::LocalAudioSource::Create(&options);
//   auto track = factory->CreateAudioTrack("mic", source.get());
#ifndef PC_LOCAL_AUDIO_SOURCE_H_
#define PC_LOCAL_AUDIO_SOURCE_H_

#include "api/audio_options.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/scoped_refptr.h"

namespace vrtc {

class LocalAudioSource : public Notifier<AudioSourceInterface> {
 public:
  // Default options when `audio_options` is null.
  static rtc::scoped_refptr<LocalAudioSource> Create(const rtcmedia::AudioOptions* audio_options);

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  rtcmedia::AudioOptions GetOptions() const override { return options_; }
  // The device delivers local audio; sinks are not fed from here.
  void AddAudioSink(AudioTrackSinkInterface* /*sink*/) override {}
  void RemoveAudioSink(AudioTrackSinkInterface* /*sink*/) override {}

 protected:
  explicit LocalAudioSource(const rtcmedia::AudioOptions* audio_options);
  ~LocalAudioSource() override;

 private:
  rtcmedia::AudioOptions options_;
};

}  // namespace vrtc

#endif  // PC_LOCAL_AUDIO_SOURCE_H_
