// A mixer source that plays a WAV file instead of the received streams, for
// the transports' startPlayWavFile. The end callback gets 0 once in the
// source's life: at the first end of a file, or when a file cannot be played.
//
//   vrtc::WavFilePlayingSource source;
//   source.startPlay("/sdcard/ring.wav", [](int) { OnRingEnded(); });
//   vrtc::AudioFrame frame;
//   source.GetAudioFrameWithInfo(48000, &frame);   // 10 ms, stereo
//   source.stopPlay();
#ifndef AUDIO_WAV_FILE_PLAYING_SOURCE_H_
#define AUDIO_WAV_FILE_PLAYING_SOURCE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "common_audio/resampler/push_resampler.h"
#include "common_audio/wav_file.h"

namespace vrtc {

class WavFilePlayingSource : public AudioMixer::Source {
 public:
  WavFilePlayingSource();
  ~WavFilePlayingSource() override;
  WavFilePlayingSource(const WavFilePlayingSource&) = delete;
  WavFilePlayingSource& operator=(const WavFilePlayingSource&) = delete;

  // Stereo frames at `sample_rate_hz`; kMuted (silence) without a file or
  // after its end.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) override;
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override;

  // Replaces any file playing. A file that cannot be opened, or whose format
  // does not give 10 ms blocks a frame can hold, is not played and `on_end`
  // gets 0 at once.
  void startPlay(const std::string& file_name, std::function<void(int)> on_end);
  // Drops the file without calling its callback.
  void stopPlay();
  // A file is loaded (playing or ended but not stopped).
  bool playing() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<WavReader> wav_reader_;
  int sample_rate_hz_ = 0;
  size_t samples_per_channel_ = 0;
  size_t num_channels_ = 0;
  bool end_reached_ = false;
  std::function<void(int)> on_end_;
  // Never cleared: only the first end in the source's life is reported.
  bool end_reported_ = false;
  PushResampler<int16_t> resampler_;
  std::unique_ptr<AudioFrame> read_frame_;
};

}  // namespace vrtc

#endif  // AUDIO_WAV_FILE_PLAYING_SOURCE_H_
