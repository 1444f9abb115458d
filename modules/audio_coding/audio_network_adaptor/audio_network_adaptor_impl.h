// vrtc::AudioNetworkAdaptorImpl: the audio network adaptor over a controller
// manager, with decision counters, an event-log writer that records
// configurations that changed enough to matter, and an optional debug dump.
//
//   vrtc::AudioNetworkAdaptorImpl::Config config;
//   config.event_log = event_log;
//   vrtc::AudioNetworkAdaptorImpl adaptor(config, /*controller_manager=*/nullptr,
//                                         /*debug_dump_writer=*/nullptr);
//   adaptor.SetRtt(120);
//   vrtc::AudioEncoderRuntimeConfig decision = adaptor.GetEncoderRuntimeConfig();
//
// Without a controller manager every configuration is empty: the encoder
// keeps its own settings. Not thread-safe: the owning encoder serialises the
// calls.
#ifndef MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_IMPL_H_
#define MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_IMPL_H_

#include <memory>

#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"
#include "modules/audio_coding/audio_network_adaptor/event_log_writer.h"

namespace vrtc {

class RtcEventLog;

class AudioNetworkAdaptorImpl final : public AudioNetworkAdaptor {
 public:
  struct Config {
    RtcEventLog* event_log = nullptr;
  };

  AudioNetworkAdaptorImpl(const Config& config,
                          std::unique_ptr<ControllerManager> controller_manager,
                          std::unique_ptr<DebugDumpWriter> debug_dump_writer);
  ~AudioNetworkAdaptorImpl() override;

  AudioNetworkAdaptorImpl(const AudioNetworkAdaptorImpl&) = delete;
  AudioNetworkAdaptorImpl& operator=(const AudioNetworkAdaptorImpl&) = delete;

  void SetUplinkBandwidth(int uplink_bandwidth_bps) override;
  void SetUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void SetUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction) override;
  void SetRtt(int rtt_ms) override;
  void SetTargetAudioBitrate(int target_audio_bitrate_bps) override;
  void SetOverhead(size_t overhead_bytes_per_packet) override;
  AudioEncoderRuntimeConfig GetEncoderRuntimeConfig() override;
  // The dump writer the system builds writes nothing; the file is not kept.
  void StartDebugDump(FILE* file_handle) override;
  void StopDebugDump() override;
  ANAStats GetStats() const override;

 private:
  void DumpNetworkMetrics();
  void UpdateNetworkMetrics(const NetworkMetrics& network_metrics);
  void UpdateStats(const AudioEncoderRuntimeConfig& config);

  const Config config_;
  std::unique_ptr<ControllerManager> controller_manager_;
  std::unique_ptr<DebugDumpWriter> debug_dump_writer_;
  const std::unique_ptr<EventLogWriter> event_log_writer_;
  NetworkMetrics last_metrics_;
  absl::optional<AudioEncoderRuntimeConfig> prev_config_;
  ANAStats stats_;
};

// The debug-dump writer StartDebugDump() installs. Its creation does not keep
// the file it is given, so it has none and writes nothing.
class DebugDumpWriterImpl final : public DebugDumpWriter {
 public:
  explicit DebugDumpWriterImpl(FILE* file_handle);
  ~DebugDumpWriterImpl() override;
  void DumpEncoderRuntimeConfig(const AudioEncoderRuntimeConfig& config,
                                int64_t timestamp_ms) override;
  void DumpNetworkMetrics(const NetworkMetrics& metrics, int64_t timestamp_ms) override;

 private:
  FILE* dump_file_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_AUDIO_NETWORK_ADAPTOR_IMPL_H_
