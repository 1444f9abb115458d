// vrtc::AudioSinkInterface: where a receive stream hands its decoded audio,
// one 10 ms block at a time, on the audio thread.
//
//   class Tap : public vrtc::AudioSinkInterface {
//     void OnData(const Data& audio) override { Store(audio.data, audio.samples_per_channel); }
//   };
//   voice_media_channel->SetRawAudioSink(ssrc, std::make_unique<Tap>());
#ifndef API_CALL_AUDIO_SINK_H_
#define API_CALL_AUDIO_SINK_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class AudioSinkInterface {
 public:
  virtual ~AudioSinkInterface() = default;

  struct Data {
    Data(const int16_t* data, size_t samples_per_channel, int sample_rate, size_t channels,
         uint32_t timestamp)
        : data(data),
          samples_per_channel(samples_per_channel),
          sample_rate(sample_rate),
          channels(channels),
          timestamp(timestamp) {}

    // Interleaved 16-bit samples, channels × samples_per_channel of them.
    const int16_t* data;
    size_t samples_per_channel;
    int sample_rate;
    size_t channels;
    uint32_t timestamp;
  };

  virtual void OnData(const Data& audio) = 0;
};

}  // namespace vrtc

#endif  // API_CALL_AUDIO_SINK_H_
