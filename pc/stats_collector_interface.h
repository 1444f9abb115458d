// vrtc::StatsCollectorInterface: what the audio sender tells the legacy
// statistics collector, kept apart from the collector so that senders need
// not link it (the collector itself builds on the senders).
//
//   void Sender::OnSending() { stats_->RecordLocalAudioTrack(track, ssrc); }
#ifndef PC_STATS_COLLECTOR_INTERFACE_H_
#define PC_STATS_COLLECTOR_INTERFACE_H_

#include <stdint.h>

namespace vrtc {

class AudioTrackInterface;

class StatsCollectorInterface {
 public:
  virtual ~StatsCollectorInterface() = default;

  // Which local track sends on which SSRC, while it does.
  virtual void RecordLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) = 0;
  virtual void ForgetLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) = 0;
};

}  // namespace vrtc

#endif  // PC_STATS_COLLECTOR_INTERFACE_H_
