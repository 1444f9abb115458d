// vrtc::EventLogWriter: decides which audio-encoder runtime configurations
// are worth an event-log record (a changed channel count, DTX, FEC or frame
// length; a bit rate or loss fraction that moved far enough) and logs them.
//
//   vrtc::EventLogWriter writer(event_log, /*min_bitrate_change_bps=*/5000,
//                               /*min_bitrate_change_fraction=*/0.25f,
//                               /*min_packet_loss_change_fraction=*/0.5f);
//   writer.MaybeLogEncoderConfig(config);
#ifndef MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_EVENT_LOG_WRITER_H_
#define MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_EVENT_LOG_WRITER_H_

#include "modules/rtp_rtcp/rtc_event_log/media_events.h"

namespace vrtc {

class RtcEventLog;

class EventLogWriter {
 public:
  EventLogWriter(RtcEventLog* event_log, int min_bitrate_change_bps,
                 float min_bitrate_change_fraction, float min_packet_loss_change_fraction);
  ~EventLogWriter();

  EventLogWriter(const EventLogWriter&) = delete;
  EventLogWriter& operator=(const EventLogWriter&) = delete;

  void MaybeLogEncoderConfig(const AudioEncoderRuntimeConfig& config);

 private:
  bool ShouldLog(const AudioEncoderRuntimeConfig& config) const;
  void LogEncoderConfig(const AudioEncoderRuntimeConfig& config);

  RtcEventLog* const event_log_;
  const int min_bitrate_change_bps_;
  const float min_bitrate_change_fraction_;
  const float min_packet_loss_change_fraction_;
  AudioEncoderRuntimeConfig last_logged_config_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_EVENT_LOG_WRITER_H_
