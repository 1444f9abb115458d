// vrtc::AudioNetworkAdaptor: collects the network measurements an audio
// encoder is told about (uplink bandwidth and loss, round-trip time, target
// bit rate, per-packet overhead), hands each to a set of decision makers
// (controllers) and merges their decisions into one encoder runtime
// configuration when the encoder asks.
//
//   std::unique_ptr<vrtc::AudioNetworkAdaptor> adaptor = ...;
//   adaptor->SetUplinkPacketLossFraction(0.05f);
//   vrtc::AudioEncoderRuntimeConfig config = adaptor->GetEncoderRuntimeConfig();
//   if (config.bitrate_bps) encoder.SetBitrate(*config.bitrate_bps);
//
// Only the fields a configuration holds are applied; an empty one leaves the
// encoder as it is.
#ifndef MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_
#define MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_encoder.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"

namespace vrtc {

// One measurement per field; a record handed to controllers holds only the
// new one.
struct NetworkMetrics {
  absl::optional<int> uplink_bandwidth_bps;
  absl::optional<float> uplink_packet_loss_fraction;
  absl::optional<float> uplink_recoverable_packet_loss_fraction;
  absl::optional<int> target_audio_bitrate_bps;
  absl::optional<int> rtt_ms;
  absl::optional<size_t> overhead_bytes_per_packet;
};

// A decision maker for some fields of the runtime configuration.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void UpdateNetworkMetrics(const NetworkMetrics& network_metrics) = 0;
  // Fills in the fields it decides; may overwrite earlier controllers'.
  virtual void MakeDecision(AudioEncoderRuntimeConfig* config) = 0;
};

class ControllerManager {
 public:
  virtual ~ControllerManager() = default;
  // The controllers in the order their decisions are made for `metrics`.
  virtual std::vector<Controller*> GetSortedControllers(const NetworkMetrics& metrics) = 0;
  virtual std::vector<Controller*> GetControllers() const = 0;
};

// Writes the adaptor's inputs and outputs for offline analysis.
class DebugDumpWriter {
 public:
  virtual ~DebugDumpWriter() = default;
  virtual void DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& config,
                                        int64_t timestamp_ms) = 0;
  virtual void DumpNetworkMetrics(const NetworkMetrics& metrics, int64_t timestamp_ms) = 0;
};

class AudioNetworkAdaptor {
 public:
  virtual ~AudioNetworkAdaptor() = default;
  virtual void SetUplinkBandwidth(int uplink_bandwidth_bps) = 0;
  virtual void SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) = 0;
  virtual void SetUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction) = 0;
  virtual void SetRtt(int rtt_ms) = 0;
  virtual void SetTargetAudioBitrate(int target_audio_bitrate_bps) = 0;
  virtual void SetOverhead(size_t overhead_bytes_per_packet) = 0;
  virtual AudioEncoderRuntimeConfig GetEncoderRuntimeConfig() = 0;
  virtual void StartDebugDump(FILE* file_handle) = 0;
  virtual void StopDebugDump() = 0;
  virtual ANAStats GetStats() const = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_
