// The audio half of lip synchronisation: what a video stream's RTP stream
// synchroniser reads from the audio receive stream it is paired with, and
// the playout delay it sets there.
//
//   vrtc::Syncable* audio = audio_stream->GetSyncable();
//   absl::optional<vrtc::Syncable::Info> info = audio->GetInfo();
//   if (info) audio->SetMinimumPlayoutDelay(extra_audio_delay_ms);
#ifndef CALL_SYNCABLE_H_
#define CALL_SYNCABLE_H_

#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

class Syncable {
 public:
  // The last sender report and the last received packet of the stream.
  struct Info {
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_received_capture_timestamp = 0;
    uint32_t capture_time_ntp_secs = 0;
    uint32_t capture_time_ntp_frac = 0;
    uint32_t capture_time_source_clock = 0;
    int current_delay_ms = 0;
    // The stream's SSRC, for the log lines of the RTP-to-NTP estimator.
    uint32_t ssrc = 0;
  };

  virtual ~Syncable() = default;
  // The stream's remote SSRC.
  virtual uint32_t id() const = 0;
  // Nothing before the stream has timing to offer.
  virtual absl::optional<Info> GetInfo() const = 0;
  // The RTP timestamp being played out now, with the time (ms) it was
  // played; false while nothing is played out. A stream that does not track
  // its playout (video) keeps this answer.
  virtual bool GetPlayoutTimestamp(uint32_t* /*rtp_timestamp*/, int64_t* /*time_ms*/) const {
    return false;
  }
  virtual void SetMinimumPlayoutDelay(int delay_ms) = 0;
};

}  // namespace vrtc

#endif  // CALL_SYNCABLE_H_
