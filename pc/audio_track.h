// vrtc::AudioTrack: an audio track over an audio source (a local one from
// the factory, or the remote source of an audio receiver). It follows its
// source: the track is ended exactly when the source is.
//
//   rtc::scoped_refptr<vrtc::AudioTrack> track = vrtc::AudioTrack::Create("mic", source);
//   track->AddSink(&recorder);  // forwarded to the source
#ifndef PC_AUDIO_TRACK_H_
#define PC_AUDIO_TRACK_H_

#include <string>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "pc/media_stream_track.h"

namespace vrtc {

class AudioTrack : public MediaStreamTrack<AudioTrackInterface>, public ObserverInterface {
 public:
  // `source` may be null (then sinks go nowhere).
  static rtc::scoped_refptr<AudioTrack> Create(const std::string& id,
                                               const rtc::scoped_refptr<AudioSourceInterface>& source);

  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  std::string kind() const override;
  AudioSourceInterface* GetSource() const override;
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;

 protected:
  AudioTrack(const std::string& id, const rtc::scoped_refptr<AudioSourceInterface>& source);
  // Ends the track (observers hear it) and leaves the source.
  ~AudioTrack() override;

 private:
  // The source changed.
  void OnChanged() override;

  const rtc::scoped_refptr<AudioSourceInterface> audio_source_;
};

}  // namespace vrtc

#endif  // PC_AUDIO_TRACK_H_
