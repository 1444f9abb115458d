/*
 * Implements the adaptor's pieces: equality of runtime configs, a manager builder that yields no
 * manager, a debug dump writer that records nothing, the event that carries a decision into an RTC
 * event log, a writer that logs only decisions differing enough from the last logged one, and the
 * adaptor itself. Each Set call stores one metric in a running snapshot, dumps that snapshot, then
 * sends every controller a metrics struct holding only that one field. GetEncoderRuntimeConfig
 * lets the controllers, ordered by the manager for the snapshot, fill one fresh config in turn. It
 * then counts changes from the previous decision and passes the result to the dump and the log.
 */
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

// A bitrate change is logged when it reaches the smaller of 5000 bps and 25% of the last logged
// bitrate. A loss change is logged when it reaches 50% of the last logged loss. With 32000 bps
// last logged the threshold is min(5000, 8000) = 5000; with 12000 bps it is min(5000, 3000) =
// 3000.
constexpr int kEventLogMinBitrateChangeBps = 5000;
constexpr float kEventLogMinBitrateChangeFraction = 0.25f;
constexpr float kEventLogMinPacketLossChangeFraction = 0.5f;

// Treats an unset counter as 0, so the first change sets it to 1, and a counter that never changes
// stays unset rather than 0.
void Increment(absl::optional<uint32_t>* counter) {
  *counter = counter->value_or(0) + 1;
}

}  // namespace

AudioEncoderRuntimeConfig::AudioEncoderRuntimeConfig() = default;
AudioEncoderRuntimeConfig::AudioEncoderRuntimeConfig(const AudioEncoderRuntimeConfig&) = default;
AudioEncoderRuntimeConfig::~AudioEncoderRuntimeConfig() = default;
AudioEncoderRuntimeConfig& AudioEncoderRuntimeConfig::operator=(
    const AudioEncoderRuntimeConfig&) = default;

// Compares every optional setting, where unset equals only unset; last_fl_change_increase takes no
// part.
bool AudioEncoderRuntimeConfig::operator==(const AudioEncoderRuntimeConfig& other) const {
  return bitrate_bps == other.bitrate_bps && frame_length_ms == other.frame_length_ms &&
         uplink_packet_loss_fraction == other.uplink_packet_loss_fraction &&
         enable_fec == other.enable_fec && enable_dtx == other.enable_dtx &&
         num_channels == other.num_channels;
}

Controller::NetworkMetrics::NetworkMetrics() = default;
Controller::NetworkMetrics::~NetworkMetrics() = default;

// Ignores the string and returns null for every input.
std::unique_ptr<ControllerManager> ControllerManagerFromConfig(
    const std::string& /*config_string*/) {
  return nullptr;
}

// Keeps nothing of the handle, so a null handle is accepted, and both dump calls do nothing.
DebugDumpWriterImpl::DebugDumpWriterImpl(FILE* /*file_handle*/) {}

void DebugDumpWriterImpl::DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& /*config*/,
                                                   int64_t /*timestamp*/) {}

void DebugDumpWriterImpl::DumpNetworkMetrics(const Controller::NetworkMetrics& /*metrics*/,
                                             int64_t /*timestamp*/) {}

// Takes ownership of the decision, which must be non-null; config() dereferences it with no
// further check.
RtcEventAudioNetworkAdaptation::RtcEventAudioNetworkAdaptation(
    std::unique_ptr<AudioEncoderRuntimeConfig> config)
    : config_(std::move(config)) {
  RTC_DCHECK(config_);
}

RtcEventAudioNetworkAdaptation::~RtcEventAudioNetworkAdaptation() = default;

RtcEvent::Type RtcEventAudioNetworkAdaptation::GetType() const {
  return Type::AudioNetworkAdaptation;
}

// The event log is not owned and must outlive the writer. last_logged_config_ starts with every
// setting unset, so the first decision that carries any setting is logged.
EventLogWriter::EventLogWriter(RtcEventLog* event_log, int min_bitrate_change_bps,
                               float min_bitrate_change_fraction,
                               float min_packet_loss_change_fraction)
    : event_log_(event_log),
      min_bitrate_change_bps_(min_bitrate_change_bps),
      min_bitrate_change_fraction_(min_bitrate_change_fraction),
      min_packet_loss_change_fraction_(min_packet_loss_change_fraction) {
  RTC_DCHECK(event_log_);
}

EventLogWriter::~EventLogWriter() = default;

// Any change in channels, DTX, FEC or frame length is logged at once, including a change from set
// to unset. Bitrate and loss are checked only when the new decision carries them, and an unset
// last value always logs. The comparison is with the last logged decision, not the last one seen,
// so small steps add up: from 32000 logged, 29000 is 3000 off and skipped, then 26000 is 6000 off
// and logged.
void EventLogWriter::MaybeLogEncoderConfig(const AudioEncoderRuntimeConfig& config) {
  if (last_logged_config_.num_channels != config.num_channels ||
      last_logged_config_.enable_dtx != config.enable_dtx ||
      last_logged_config_.enable_fec != config.enable_fec ||
      last_logged_config_.frame_length_ms != config.frame_length_ms) {
    return LogEncoderConfig(config);
  }
  if (config.bitrate_bps) {
    if (!last_logged_config_.bitrate_bps) return LogEncoderConfig(config);
    const int last = *last_logged_config_.bitrate_bps;
    // The fraction product is truncated to int: a last bitrate of 19999 gives 4999.75, which
    // becomes 4999, just under the 5000 cap.
    const int threshold = std::min(
        min_bitrate_change_bps_, static_cast<int>(last * min_bitrate_change_fraction_));
    if (std::abs(last - *config.bitrate_bps) >= threshold) return LogEncoderConfig(config);
  }
  if (config.uplink_packet_loss_fraction) {
    if (!last_logged_config_.uplink_packet_loss_fraction) return LogEncoderConfig(config);
    const float last = *last_logged_config_.uplink_packet_loss_fraction;
    // The loss threshold is relative: from 0.1 logged, 0.16 differs by 0.06 >= 0.05 and is logged,
    // while 0.14 differs by 0.04 and is not.
    if (std::fabs(last - *config.uplink_packet_loss_fraction) >=
        min_packet_loss_change_fraction_ * last) {
      return LogEncoderConfig(config);
    }
  }
}

// Copies the decision into an event owned by the log, then makes it the reference for later
// threshold checks.
void EventLogWriter::LogEncoderConfig(const AudioEncoderRuntimeConfig& config) {
  event_log_->Log(std::make_unique<RtcEventAudioNetworkAdaptation>(
      std::make_unique<AudioEncoderRuntimeConfig>(config)));
  last_logged_config_ = config;
}

// An event log writer exists only when an event log is configured. The manager check is a hard
// check that also fires in release builds, so a null manager must never reach this constructor.
AudioNetworkAdaptorImpl::AudioNetworkAdaptorImpl(
    const Config& config, std::unique_ptr<ControllerManager> controller_manager,
    std::unique_ptr<DebugDumpWriter> debug_dump_writer)
    : config_(config),
      controller_manager_(std::move(controller_manager)),
      debug_dump_writer_(std::move(debug_dump_writer)),
      event_log_writer_(config.event_log
                            ? new EventLogWriter(config.event_log, kEventLogMinBitrateChangeBps,
                                                 kEventLogMinBitrateChangeFraction,
                                                 kEventLogMinPacketLossChangeFraction)
                            : nullptr) {
  RTC_CHECK(controller_manager_);
}

AudioNetworkAdaptorImpl::~AudioNetworkAdaptorImpl() = default;

// The dump runs before forwarding, so it records the snapshot including this value. Controllers
// receive a struct with only the bandwidth set, so each update tells them about one metric. The
// other Set methods follow the same pattern.
void AudioNetworkAdaptorImpl::SetUplinkBandwidth(int uplink_bandwidth_bps) {
  last_metrics_.uplink_bandwidth_bps = uplink_bandwidth_bps;
  DumpNetworkMetrics();
  Controller::NetworkMetrics network_metrics;
  network_metrics.uplink_bandwidth_bps = uplink_bandwidth_bps;
  UpdateNetworkMetrics(network_metrics);
}

void AudioNetworkAdaptorImpl::SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) {
  last_metrics_.uplink_packet_loss_fraction = uplink_packet_loss_fraction;
  DumpNetworkMetrics();
  Controller::NetworkMetrics network_metrics;
  network_metrics.uplink_packet_loss_fraction = uplink_packet_loss_fraction;
  UpdateNetworkMetrics(network_metrics);
}

void AudioNetworkAdaptorImpl::SetRtt(int rtt_ms) {
  last_metrics_.rtt_ms = rtt_ms;
  DumpNetworkMetrics();
  Controller::NetworkMetrics network_metrics;
  network_metrics.rtt_ms = rtt_ms;
  UpdateNetworkMetrics(network_metrics);
}

void AudioNetworkAdaptorImpl::SetTargetAudioBitrate(int target_audio_bitrate_bps) {
  last_metrics_.target_audio_bitrate_bps = target_audio_bitrate_bps;
  DumpNetworkMetrics();
  Controller::NetworkMetrics network_metrics;
  network_metrics.target_audio_bitrate_bps = target_audio_bitrate_bps;
  UpdateNetworkMetrics(network_metrics);
}

void AudioNetworkAdaptorImpl::SetOverhead(size_t overhead_bytes_per_packet) {
  last_metrics_.overhead_bytes_per_packet = overhead_bytes_per_packet;
  DumpNetworkMetrics();
  Controller::NetworkMetrics network_metrics;
  network_metrics.overhead_bytes_per_packet = overhead_bytes_per_packet;
  UpdateNetworkMetrics(network_metrics);
}

// Every controller writes into the same config in the manager's order, so a later controller can
// overwrite what an earlier one set. The order comes from last_metrics_, the accumulated snapshot.
AudioEncoderRuntimeConfig AudioNetworkAdaptorImpl::GetEncoderRuntimeConfig() {
  AudioEncoderRuntimeConfig config;
  for (Controller* controller : controller_manager_->GetSortedControllers(last_metrics_))
    controller->MakeDecision(&config);

  // Nothing is counted on the first decision, since there is nothing to compare it with. A
  // bitrate, DTX, FEC or channel change from set to unset also counts as an action.
  if (prev_config_) {
    if (config.bitrate_bps != prev_config_->bitrate_bps)
      Increment(&stats_.bitrate_action_counter);
    if (config.enable_dtx != prev_config_->enable_dtx) Increment(&stats_.dtx_action_counter);
    if (config.enable_fec != prev_config_->enable_fec) Increment(&stats_.fec_action_counter);
    // Frame length counts only when both decisions carry one, split into increases and decreases:
    // 20 to 60 ms counts as an increase.
    if (config.frame_length_ms && prev_config_->frame_length_ms) {
      if (*config.frame_length_ms > *prev_config_->frame_length_ms) {
        Increment(&stats_.frame_length_increase_counter);
      } else if (*config.frame_length_ms < *prev_config_->frame_length_ms) {
        Increment(&stats_.frame_length_decrease_counter);
      }
    }
    if (config.num_channels != prev_config_->num_channels)
      Increment(&stats_.channel_action_counter);
    // Keeps the latest loss fraction that a decision carried; a decision without one leaves the
    // previous value.
    if (config.uplink_packet_loss_fraction)
      stats_.uplink_packet_loss_fraction = *config.uplink_packet_loss_fraction;
  }
  // Stored before the dump and log steps, so the next call compares against this decision even
  // when neither writer exists.
  prev_config_ = config;

  if (debug_dump_writer_)
    debug_dump_writer_->DumpEncoderRuntimeConfig(config, rtc::ovelo::TimeMillis());
  if (event_log_writer_) event_log_writer_->MaybeLogEncoderConfig(config);
  return config;
}

// Replaces any current writer, including one passed to the constructor.
void AudioNetworkAdaptorImpl::StartDebugDump(FILE* file_handle) {
  debug_dump_writer_ = std::make_unique<DebugDumpWriterImpl>(file_handle);
}

void AudioNetworkAdaptorImpl::StopDebugDump() {
  debug_dump_writer_.reset();
}

// Returns a copy; counters that were never incremented stay unset.
ANAStats AudioNetworkAdaptorImpl::GetStats() const {
  return stats_;
}

void AudioNetworkAdaptorImpl::DumpNetworkMetrics() {
  if (debug_dump_writer_)
    debug_dump_writer_->DumpNetworkMetrics(last_metrics_, rtc::ovelo::TimeMillis());
}

// Every controller the manager holds gets the update, in the unsorted order GetControllers
// returns.
void AudioNetworkAdaptorImpl::UpdateNetworkMetrics(
    const Controller::NetworkMetrics& network_metrics) {
  for (Controller* controller : controller_manager_->GetControllers())
    controller->UpdateNetworkMetrics(network_metrics);
}

}  // namespace ovelo
}  // namespace vrtc
