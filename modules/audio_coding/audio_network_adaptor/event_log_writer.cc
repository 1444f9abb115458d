/*
 * Filters audio-encoder runtime configs before they reach the event log. MaybeLogEncoderConfig
 * asks ShouldLog whether a config differs enough from the last one logged; if so, LogEncoderConfig
 * records it and makes it the new reference. Because comparison is against the last logged config,
 * small steps accumulate.
 */
#include "modules/audio_coding/audio_network_adaptor/event_log_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "api/rtc_event_log/rtc_event_log.h"

namespace vrtc {

EventLogWriter::EventLogWriter(RtcEventLog* event_log, int min_bitrate_change_bps,
                               float min_bitrate_change_fraction,
                               float min_packet_loss_change_fraction)
    : event_log_(event_log),
      min_bitrate_change_bps_(min_bitrate_change_bps),
      min_bitrate_change_fraction_(min_bitrate_change_fraction),
      min_packet_loss_change_fraction_(min_packet_loss_change_fraction) {}

EventLogWriter::~EventLogWriter() = default;

bool EventLogWriter::ShouldLog(const AudioEncoderRuntimeConfig& config) const {
  const AudioEncoderRuntimeConfig& last = last_logged_config_;
  if (config.num_channels != last.num_channels || config.enable_dtx != last.enable_dtx ||
      config.enable_fec != last.enable_fec || config.frame_length_ms != last.frame_length_ms) {
    return true;
  }
  // A config without a bit rate never triggers on bit rate, even if the last one had one.
  if (config.bitrate_bps) {
    if (!last.bitrate_bps) return true;
    // With 5000 and 0.25 and a last bit rate of 12000, the threshold is min(5000, 3000) = 3000. So
    // 12000→14000 is skipped, but a further step to 15000 is logged.
    const int threshold = std::min(
        min_bitrate_change_bps_,
        static_cast<int>(static_cast<float>(*last.bitrate_bps) * min_bitrate_change_fraction_));
    if (std::abs(static_cast<int64_t>(*config.bitrate_bps) - *last.bitrate_bps) >= threshold) {
      return true;
    }
  }
  if (config.uplink_packet_loss_fraction) {
    if (!last.uplink_packet_loss_fraction) return true;
    // With a fraction of 0.5 and a last loss of 0.10, any change of 0.05 or more is logged.
    const float threshold = *last.uplink_packet_loss_fraction * min_packet_loss_change_fraction_;
    if (std::fabs(*config.uplink_packet_loss_fraction - *last.uplink_packet_loss_fraction) >=
        threshold) {
      return true;
    }
  }
  return false;
}

void EventLogWriter::MaybeLogEncoderConfig(const AudioEncoderRuntimeConfig& config) {
  if (ShouldLog(config)) LogEncoderConfig(config);
}

void EventLogWriter::LogEncoderConfig(const AudioEncoderRuntimeConfig& config) {
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<RtcEventAudioNetworkAdaptation>(
        std::make_unique<AudioEncoderRuntimeConfig>(config)));
  }
  // The reference is updated even without an event log, so thresholds keep measuring from the last
  // accepted config.
  last_logged_config_ = config;
}

}  // namespace vrtc
