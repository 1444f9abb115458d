// What an audio RTP sender tells the legacy statistics collector: which local
// audio track sends on which SSRC. The collector does not exist yet; once it
// lands it implements this (or the senders take the collector itself) and
// this file goes.
//
//   class Collector : public vrtc::LocalAudioTrackStatsRecorder { ... };
//   auto sender = vrtc::AudioRtpSender::Create(worker, "a", &collector, nullptr);
#ifndef PC_LOCAL_AUDIO_TRACK_STATS_STAND_IN_H_
#define PC_LOCAL_AUDIO_TRACK_STATS_STAND_IN_H_

#include <stdint.h>

namespace vrtc {

class AudioTrackInterface;

class LocalAudioTrackStatsRecorder {
 public:
  virtual void RecordLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) = 0;
  virtual void ForgetLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) = 0;

 protected:
  virtual ~LocalAudioTrackStatsRecorder() = default;
};

}  // namespace vrtc

#endif  // PC_LOCAL_AUDIO_TRACK_STATS_STAND_IN_H_
