// The Opus encoder's audio network adaptor: it collects the network metrics
// reported to the encoder, hands them to the controllers of a controller
// manager and asks those controllers, in the manager's order, for an
// encoder runtime configuration. It counts how often each setting changes,
// records decisions to an event log when one is given, and can carry a
// debug dump writer.
//
// No controller or controller manager exists in this library: the builder
// of a manager from a configuration string (ControllerManagerFromConfig)
// yields none, so the encoder never runs an adaptor and reports that it
// could not enable one. The adaptor is the frame those pieces plug into.
//
//   AudioNetworkAdaptorImpl::Config config;
//   config.event_log = event_log;  // may be null
//   AudioNetworkAdaptorImpl adaptor(config, std::move(manager), nullptr);
//   adaptor.SetUplinkBandwidth(64000);
//   AudioEncoderRuntimeConfig decision = adaptor.GetEncoderRuntimeConfig();
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/rtc_event_log/rtc_event.h"
#include "api/rtc_event_log/rtc_event_log.h"

namespace vrtc {
namespace ovelo {

struct AudioEncoderRuntimeConfig {
  AudioEncoderRuntimeConfig();
  AudioEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& other);
  ~AudioEncoderRuntimeConfig();
  AudioEncoderRuntimeConfig& operator=(const AudioEncoderRuntimeConfig& other);
  bool operator==(const AudioEncoderRuntimeConfig& other) const;

  absl::optional<int> bitrate_bps;
  absl::optional<int> frame_length_ms;
  absl::optional<float> uplink_packet_loss_fraction;
  absl::optional<bool> enable_fec;
  absl::optional<bool> enable_dtx;
  absl::optional<size_t> num_channels;
  bool last_fl_change_increase = false;
};

class Controller {
 public:
  struct NetworkMetrics {
    NetworkMetrics();
    ~NetworkMetrics();
    absl::optional<int> uplink_bandwidth_bps;
    absl::optional<float> uplink_packet_loss_fraction;
    absl::optional<int> target_audio_bitrate_bps;
    absl::optional<int> rtt_ms;
    absl::optional<size_t> overhead_bytes_per_packet;
  };

  virtual ~Controller() = default;
  virtual void UpdateNetworkMetrics(const NetworkMetrics& network_metrics) = 0;
  virtual void MakeDecision(AudioEncoderRuntimeConfig* config) = 0;
};

class ControllerManager {
 public:
  virtual ~ControllerManager() = default;
  // The controllers in the order they decide for these metrics.
  virtual std::vector<Controller*> GetSortedControllers(
      const Controller::NetworkMetrics& metrics) = 0;
  virtual std::vector<Controller*> GetControllers() const = 0;
};

// The manager a configuration string describes; none exists in this
// library, so the answer is always null.
std::unique_ptr<ControllerManager> ControllerManagerFromConfig(const std::string& config_string);

class DebugDumpWriter {
 public:
  virtual ~DebugDumpWriter() = default;
  virtual void DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& config,
                                        int64_t timestamp) = 0;
  virtual void DumpNetworkMetrics(const Controller::NetworkMetrics& metrics,
                                  int64_t timestamp) = 0;
};

// The debug dump has no file format in this library: it records nothing.
class DebugDumpWriterImpl final : public DebugDumpWriter {
 public:
  explicit DebugDumpWriterImpl(FILE* file_handle);
  void DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& config,
                                int64_t timestamp) override;
  void DumpNetworkMetrics(const Controller::NetworkMetrics& metrics, int64_t timestamp) override;
};

class RtcEventAudioNetworkAdaptation final : public RtcEvent {
 public:
  explicit RtcEventAudioNetworkAdaptation(std::unique_ptr<AudioEncoderRuntimeConfig> config);
  ~RtcEventAudioNetworkAdaptation() override;
  Type GetType() const override;
  bool IsConfigEvent() const { return false; }
  uint32_t GroupKey() const { return 0; }
  const AudioEncoderRuntimeConfig& config() const { return *config_; }

 private:
  const std::unique_ptr<const AudioEncoderRuntimeConfig> config_;
};

// Logs a decision only when it differs enough from the last one logged.
class EventLogWriter {
 public:
  EventLogWriter(RtcEventLog* event_log, int min_bitrate_change_bps,
                 float min_bitrate_change_fraction, float min_packet_loss_change_fraction);
  ~EventLogWriter();
  void MaybeLogEncoderConfig(const AudioEncoderRuntimeConfig& config);

 private:
  void LogEncoderConfig(const AudioEncoderRuntimeConfig& config);

  RtcEventLog* const event_log_;
  const int min_bitrate_change_bps_;
  const float min_bitrate_change_fraction_;
  const float min_packet_loss_change_fraction_;
  AudioEncoderRuntimeConfig last_logged_config_;
};

class AudioNetworkAdaptor {
 public:
  virtual ~AudioNetworkAdaptor() = default;
  virtual void SetUplinkBandwidth(int uplink_bandwidth_bps) = 0;
  virtual void SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) = 0;
  virtual void SetRtt(int rtt_ms) = 0;
  virtual void SetTargetAudioBitrate(int target_audio_bitrate_bps) = 0;
  virtual void SetOverhead(size_t overhead_bytes_per_packet) = 0;
  virtual AudioEncoderRuntimeConfig GetEncoderRuntimeConfig() = 0;
  virtual void StartDebugDump(FILE* file_handle) = 0;
  virtual void StopDebugDump() = 0;
  virtual ANAStats GetStats() const = 0;
};

class AudioNetworkAdaptorImpl final : public AudioNetworkAdaptor {
 public:
  struct Config {
    RtcEventLog* event_log = nullptr;
  };

  // `controller_manager` must be present.
  AudioNetworkAdaptorImpl(const Config& config,
                          std::unique_ptr<ControllerManager> controller_manager,
                          std::unique_ptr<DebugDumpWriter> debug_dump_writer);
  ~AudioNetworkAdaptorImpl() override;

  void SetUplinkBandwidth(int uplink_bandwidth_bps) override;
  void SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void SetRtt(int rtt_ms) override;
  void SetTargetAudioBitrate(int target_audio_bitrate_bps) override;
  void SetOverhead(size_t overhead_bytes_per_packet) override;
  AudioEncoderRuntimeConfig GetEncoderRuntimeConfig() override;
  void StartDebugDump(FILE* file_handle) override;
  void StopDebugDump() override;
  ANAStats GetStats() const override;

 private:
  void DumpNetworkMetrics();
  void UpdateNetworkMetrics(const Controller::NetworkMetrics& network_metrics);

  const Config config_;
  const std::unique_ptr<ControllerManager> controller_manager_;
  std::unique_ptr<DebugDumpWriter> debug_dump_writer_;
  const std::unique_ptr<EventLogWriter> event_log_writer_;
  Controller::NetworkMetrics last_metrics_;
  absl::optional<AudioEncoderRuntimeConfig> prev_config_;
  ANAStats stats_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_H_
