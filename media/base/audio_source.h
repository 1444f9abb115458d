// Where a voice send stream takes its PCM from: the local audio sink adapter
// of an audio RTP sender hands each captured frame to the sink the voice
// media channel installs.
//
//   class Adapter : public rtcmedia::AudioSource { ... };
//   voice_media_channel->SetAudioSend(ssrc, true, &options, &adapter);
//   // the channel calls adapter.SetSink(stream_sink), later SetSink(nullptr)
#ifndef MEDIA_BASE_AUDIO_SOURCE_H_
#define MEDIA_BASE_AUDIO_SOURCE_H_

#include <stddef.h>

namespace rtcmedia {

class AudioSource {
 public:
  class Sink {
   public:
    virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                        size_t number_of_channels, size_t number_of_frames) = 0;
    // The source goes away; no further OnData follows.
    virtual void OnClose() = 0;

   protected:
    virtual ~Sink() = default;
  };

  // Null detaches the sink.
  virtual void SetSink(Sink* sink) = 0;

 protected:
  virtual ~AudioSource() = default;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_AUDIO_SOURCE_H_
