// Ten-second activity accounts of an audio path (device input, sent audio,
// played audio): one bit per 200 ms window that was mostly louder than
// -40 dBFS, reported every 1000 frames as a log line and, when enabled, as an
// "rtcAudioEvent".
//
//   vrtc::AudioActivityStats sent(vrtc::AudioActivityStats::kSent, /*post_event=*/true);
//   sent.Update(frame.samples_per_channel_, frame.num_channels_, frame.data());
#ifndef AUDIO_AUDIO_ACTIVITY_STATS_H_
#define AUDIO_AUDIO_ACTIVITY_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vrtc {

class AudioActivityStats {
 public:
  enum Path {
    kDevice,  // "adm", tag bit 63
    kSent,    // "send", tag bit 62
    kPlayed,  // "play", tag bit 60
  };
  static constexpr int64_t kFramesPerReport = 1000;

  // `with_text` adds the decimal text in brackets to the line; `post_event`
  // also posts it as an "rtcAudioEvent".
  AudioActivityStats(Path path, bool with_text, bool post_event);

  // One 10 ms frame of interleaved samples. Returns the report line when this
  // frame completed a report, else "".
  std::string Update(size_t samples_per_channel, size_t num_channels, const int16_t* samples);

  int64_t frames() const { return frames_; }
  uint64_t activity() const { return activity_; }

  // The line and the event text for a word, as Update reports them.
  static std::string ReportLine(Path path, uint64_t activity, bool with_text);
  static std::string EventText(Path path, uint64_t activity);

 private:
  const Path path_;
  const bool with_text_;
  const bool post_event_;
  int64_t frames_ = 0;
  uint64_t activity_ = 0;
  // Carries over from one report to the next.
  int active_frames_ = 0;
};

}  // namespace vrtc

#endif  // AUDIO_AUDIO_ACTIVITY_STATS_H_
