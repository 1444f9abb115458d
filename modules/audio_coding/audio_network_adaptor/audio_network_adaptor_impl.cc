/*
 * Implements the audio network adaptor: it fans each new network measurement out to controllers
 * and, on request, merges their decisions into one encoder configuration. Each setter records its
 * value in last_metrics_, dumps that accumulated snapshot, then passes controllers a record
 * holding only the new field. GetEncoderRuntimeConfig lets the controllers, ordered by the manager
 * for last_metrics_, fill one configuration in turn. It then counts differences from the previous
 * configuration in stats_ and sends the result to the debug dump and event log when they are
 * present. Change counting starts with the second configuration, because the first has nothing to
 * compare with.
 */
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor_impl.h"

#include <utility>

#include "rtc_base/time_utils.h"

namespace vrtc {

namespace {

// Thresholds handed to EventLogWriter; that class decides how they gate logging.
constexpr int kEventLogMinBitrateChangeBps = 5000;
constexpr float kEventLogMinBitrateChangeFraction = 0.25f;
constexpr float kEventLogMinPacketLossChangeFraction = 0.5f;

// Optional comparison: a set value against an empty one counts as a difference, two empties do
// not.
template <typename T>
bool Differ(const absl::optional<T>& a, const absl::optional<T>& b) {
  return a != b;
}

// An empty counter becomes 1, so a counter reads empty until its first change.
void Increment(absl::optional<uint32_t>* counter) {
  *counter = counter->value_or(0) + 1;
}

}  // namespace

// The event-log writer exists only when config.event_log is given; because the member is const, it
// cannot be added later.
AudioNetworkAdaptorImpl::AudioNetworkAdaptorImpl(
    const Config& config, std::unique_ptr<ControllerManager> controller_manager,
    std::unique_ptr<DebugDumpWriter> debug_dump_writer)
    : config_(config),
      controller_manager_(std::move(controller_manager)),
      debug_dump_writer_(std::move(debug_dump_writer)),
      event_log_writer_(config.event_log != nullptr
                            ? std::make_unique<EventLogWriter>(
                                  config.event_log, kEventLogMinBitrateChangeBps,
                                  kEventLogMinBitrateChangeFraction,
                                  kEventLogMinPacketLossChangeFraction)
                            : nullptr) {}

AudioNetworkAdaptorImpl::~AudioNetworkAdaptorImpl() = default;

void AudioNetworkAdaptorImpl::SetUplinkBandwidth(int uplink_bandwidth_bps) {
  // The value is stored before the dump so the snapshot already includes it; each setter below
  // keeps the same order.
  last_metrics_.uplink_bandwidth_bps = uplink_bandwidth_bps;
  DumpNetworkMetrics();
  // A fresh record, so controllers see only this field set and not earlier measurements.
  NetworkMetrics metrics;
  metrics.uplink_bandwidth_bps = uplink_bandwidth_bps;
  UpdateNetworkMetrics(metrics);
}

void AudioNetworkAdaptorImpl::SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) {
  last_metrics_.uplink_packet_loss_fraction = uplink_packet_loss_fraction;
  DumpNetworkMetrics();
  NetworkMetrics metrics;
  metrics.uplink_packet_loss_fraction = uplink_packet_loss_fraction;
  UpdateNetworkMetrics(metrics);
}

void AudioNetworkAdaptorImpl::SetUplinkRecoverablePacketLossFraction(
    float uplink_recoverable_packet_loss_fraction) {
  last_metrics_.uplink_recoverable_packet_loss_fraction = uplink_recoverable_packet_loss_fraction;
  DumpNetworkMetrics();
  NetworkMetrics metrics;
  metrics.uplink_recoverable_packet_loss_fraction = uplink_recoverable_packet_loss_fraction;
  UpdateNetworkMetrics(metrics);
}

void AudioNetworkAdaptorImpl::SetRtt(int rtt_ms) {
  last_metrics_.rtt_ms = rtt_ms;
  DumpNetworkMetrics();
  NetworkMetrics metrics;
  metrics.rtt_ms = rtt_ms;
  UpdateNetworkMetrics(metrics);
}

void AudioNetworkAdaptorImpl::SetTargetAudioBitrate(int target_audio_bitrate_bps) {
  last_metrics_.target_audio_bitrate_bps = target_audio_bitrate_bps;
  DumpNetworkMetrics();
  NetworkMetrics metrics;
  metrics.target_audio_bitrate_bps = target_audio_bitrate_bps;
  UpdateNetworkMetrics(metrics);
}

void AudioNetworkAdaptorImpl::SetOverhead(size_t overhead_bytes_per_packet) {
  last_metrics_.overhead_bytes_per_packet = overhead_bytes_per_packet;
  DumpNetworkMetrics();
  NetworkMetrics metrics;
  metrics.overhead_bytes_per_packet = overhead_bytes_per_packet;
  UpdateNetworkMetrics(metrics);
}

AudioEncoderRuntimeConfig AudioNetworkAdaptorImpl::GetEncoderRuntimeConfig() {
  AudioEncoderRuntimeConfig config;
  if (controller_manager_) {
    // Later controllers may overwrite fields that earlier ones filled; with no manager the
    // configuration stays empty.
    for (Controller* controller : controller_manager_->GetSortedControllers(last_metrics_)) {
      controller->MakeDecision(&config);
    }
  }
  // prev_config_ is assigned after the comparison, so the next call compares against this
  // configuration.
  if (prev_config_) UpdateStats(config);
  prev_config_ = config;
  if (debug_dump_writer_) {
    debug_dump_writer_->DumpEncoderRuntimeConfig(config, rtc::MonotonicMillis());
  }
  if (event_log_writer_) event_log_writer_->MaybeLogEncoderConfig(config);
  return config;
}

void AudioNetworkAdaptorImpl::UpdateStats(const AudioEncoderRuntimeConfig& config) {
  const AudioEncoderRuntimeConfig& prev = *prev_config_;
  if (Differ(config.bitrate_bps, prev.bitrate_bps)) Increment(&stats_.bitrate_action_counter);
  if (Differ(config.enable_dtx, prev.enable_dtx)) Increment(&stats_.dtx_action_counter);
  if (Differ(config.enable_fec, prev.enable_fec)) Increment(&stats_.fec_action_counter);
  // Frame length counts only when both values are set: 20 then 60 bumps the increase counter,
  // while 60 then 60 and unset then 20 change nothing.
  if (config.frame_length_ms && prev.frame_length_ms) {
    if (*config.frame_length_ms > *prev.frame_length_ms) {
      Increment(&stats_.frame_length_increase_counter);
    } else if (*config.frame_length_ms < *prev.frame_length_ms) {
      Increment(&stats_.frame_length_decrease_counter);
    }
  }
  if (Differ(config.num_channels, prev.num_channels)) Increment(&stats_.channel_action_counter);
  // An empty fraction leaves the last reported value in stats_.
  if (config.uplink_packet_loss_fraction) {
    stats_.uplink_packet_loss_fraction = *config.uplink_packet_loss_fraction;
  }
}

void AudioNetworkAdaptorImpl::StartDebugDump(FILE* file_handle) {
  // Replaces any existing writer, including one passed to the constructor, which is destroyed
  // here.
  debug_dump_writer_ = std::make_unique<DebugDumpWriterImpl>(file_handle);
}

// After this, every dump call is skipped by the null checks.
void AudioNetworkAdaptorImpl::StopDebugDump() { debug_dump_writer_.reset(); }

ANAStats AudioNetworkAdaptorImpl::GetStats() const { return stats_; }

void AudioNetworkAdaptorImpl::DumpNetworkMetrics() {
  if (debug_dump_writer_) {
    debug_dump_writer_->DumpNetworkMetrics(last_metrics_, rtc::MonotonicMillis());
  }
}

void AudioNetworkAdaptorImpl::UpdateNetworkMetrics(const NetworkMetrics& network_metrics) {
  if (!controller_manager_) return;
  // Measurements go to every controller from GetControllers, whereas decisions use the sorted
  // list.
  for (Controller* controller : controller_manager_->GetControllers()) {
    controller->UpdateNetworkMetrics(network_metrics);
  }
}

DebugDumpWriterImpl::DebugDumpWriterImpl(FILE* /*file_handle*/) {}

DebugDumpWriterImpl::~DebugDumpWriterImpl() {
  if (dump_file_ != nullptr) fclose(dump_file_);
}

void DebugDumpWriterImpl::DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& /*config*/,
                                                   int64_t /*timestamp_ms*/) {}

void DebugDumpWriterImpl::DumpNetworkMetrics(const NetworkMetrics& /*metrics*/,
                                             int64_t /*timestamp_ms*/) {}

}  // namespace vrtc
