// vrtc::internal::AudioSendStream: the call's object for one outgoing audio
// stream. It takes the 10 ms frames the audio transport hands it, measures
// their level and queues them on its send channel, and takes part in bitrate
// allocation: its FEC controller splits each allocation into encoder bitrate
// and Reed-Solomon redundancy, and the stream's allocation limits include the
// protection.
//
//   vrtc::internal::AudioSendStream stream(config, audio_state, std::move(channel),
//                                          allocator, settings);
//   stream.Start();                        // joins the audio state's senders
//   stream.OnBitrateUpdated(update);       // on the allocator's queue
//   vrtc::AudioSendStream::Stats stats = stream.GetStats(true);
//
// With the call's transport controller the stream also sets up its own
// congestion control (transport sequence numbers, bandwidth observer), hands
// the media server's end-to-end feedback to the controller and follows its
// packets' transport feedback.
#ifndef AUDIO_AUDIO_SEND_STREAM_H_
#define AUDIO_AUDIO_SEND_STREAM_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "audio/audio_fec_controller.h"
#include "audio/audio_level.h"
#include "audio/audio_state.h"
#include "audio/channel_send_interface.h"
#include "audio/transport_feedback_packet_loss_tracker.h"
#include "call/audio_send_stream.h"
#include "call/bitrate_allocator.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/numerics/race_checker.h"

namespace rtc {
class QoETrace;
class TaskQueue;
class Thread;
}  // namespace rtc

namespace vrtc {
class PeerNetworkFeedback;
class RtcEventLog;
class RtpTransportControllerSendInterface;
namespace internal {

// The process-wide settings the stream reads once.
struct AudioSendStreamSettings {
  // "audio_allow_max_bitrate" (bps, 0 = no cap).
  uint32_t allow_max_bitrate_bps = 260000;
  // "enable_audio_allocate_bitrate": the allocator drives the bitrate;
  // otherwise the FEC redundancy rate does.
  bool enable_allocate_bitrate = true;
  // "enable_audio_fec_optimize": how much of the protection and the
  // retransmissions the allocation limits include (0..3).
  int fec_optimize_level = 3;
  // "enable_audio_burst_loss_fec".
  bool burst_loss_fec = false;
  // "VRTC-SendSideBwe-WithOverhead" and "VRTC-Audio-LegacyOverhead".
  bool send_side_bwe_with_overhead = false;
  bool legacy_overhead = true;
  // "VRTC-Audio-ABWENoTWCC": allocation without transport feedback.
  bool allocation_without_feedback = false;
  // "VRTC-Audio-SendSideBwe".
  bool send_side_bwe = false;
  // "enable_debug_qoe_trace": the 3-second stream trace.
  bool qoe_trace = false;
  // "VRTC-Audio-AlrProbing" (on unless disabled).
  bool alr_probing = true;
  // "VRTC-Audio-Allocation": overrides of the configured limits and of the
  // priority bitrate and bitrate priority the allocator is given.
  absl::optional<int> allocation_min_bps;
  absl::optional<int> allocation_max_bps;
  int64_t allocation_priority_bps = 0;
  absl::optional<int64_t> allocation_priority_raw_bps;
  absl::optional<double> allocation_rate_priority;

  // Reads "min", "max", "prio_rate", "prio_rate_raw" and "rate_prio" from a
  // "key:value,key:value" trial string; rates take a unit ("64000bps"), kbps
  // without one.
  void ParseAllocationTrial(const std::string& trial);

  static AudioSendStreamSettings FromGlobalConfig();
};

class AudioSendStream final : public vrtc::AudioSendStream,
                              public BitrateAllocatorObserver,
                              public PacketFeedbackObserver,
                              public ReliableRTCPMonitor,
                              public rtc::MessageHandler {
 public:
  static constexpr uint32_t kTimerMessageId = 0;
  static constexpr int kTimerIntervalMs = 1000;
  // What the stream asks the allocator for.
  struct Limits {
    uint32_t min_bps = 0;
    uint32_t max_bps = 0;
    bool operator==(const Limits& other) const {
      return min_bps == other.min_bps && max_bps == other.max_bps;
    }
  };

  AudioSendStream(const vrtc::AudioSendStream::Config& config,
                  rtc::scoped_refptr<internal::AudioState> audio_state,
                  std::unique_ptr<voe::ChannelSendInterface> channel,
                  BitrateAllocatorInterface* bitrate_allocator,
                  const AudioSendStreamSettings& settings,
                  RtpTransportControllerSendInterface* transport = nullptr,
                  const RtpState* suspended_rtp_state = nullptr,
                  RtcEventLog* event_log = nullptr);
  ~AudioSendStream() override;
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  const vrtc::AudioSendStream::Config& GetConfig() const { return config_; }
  void Reconfigure(const vrtc::AudioSendStream::Config& config);
  void Start();
  void Stop();
  bool sending() const { return sending_; }
  // Per-packet overheads: the network route's, and the RTP packets' own.
  void SetTransportOverhead(int transport_overhead_per_packet_bytes);
  void OnOverheadChanged(size_t overhead_bytes_per_packet);
  // From the capture thread, one caller at a time.
  void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) override;
  // Already encoded audio; nothing is sent for an empty buffer or frame.
  void SendEncodedData(const uint8_t* data, size_t length, AudioEncoder::EncodedInfo info);
  bool SendTelephoneEvent(int payload_type, int payload_frequency, int event, int duration_ms);
  void SetMuted(bool muted);
  vrtc::AudioSendStream::Stats GetStats(bool has_remote_tracks);
  vrtc::AudioSendStream::Stats GetStats() { return GetStats(true); }
  VEXOAudioLevel GetAudioLevel();

  // BitrateAllocatorObserver.
  uint32_t OnBitrateUpdated(const AllocatedRateUpdate& update) override;
  void GetCurrentSendBitrate(uint32_t* bitrate_bps) override;
  bool IsPaused() override { return false; }

  // From the channel's FEC sender.
  void OnFecRateChange(float redundancy_rate);

  // PacketFeedbackObserver (transport thread): the stream's own sent
  // packets and every feedback batch turn into the uplink loss figures the
  // channel hands its encoder.
  void OnPacketAdded(uint32_t ssrc, uint16_t transport_sequence_number) override;
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector) override;

  // ReliableRTCPMonitor (RTCP thread): the media server's report on the
  // remote consumers goes to the transport controller's peer feedback.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& content) override;
  std::vector<uint8_t> ReliableTypes() const override;

  // The 1-second timer.
  void OnMessage(rtc::Message* msg) override;

  // The limits for a real FEC parameter and a retransmission bitrate.
  Limits CalculateAllocationLimits(int real_fec_param, uint32_t retransmission_bps);
  // The configuration's min/max with the overhead, for the allocator-free
  // paths.
  std::pair<int, int> GetMinMaxBitrateConstraints() const;
  bool registered_with_allocator() const { return registered_with_allocator_; }
  const Limits& last_limits() const { return last_limits_; }
  // "AudioSend: <ssrc> Rtt:..": reading it clears the trace averages.
  std::string TraceText();

 private:
  void ConfigureStream(const vrtc::AudioSendStream::Config& new_config, bool first_time);
  // False when the factory has no encoder for the format.
  bool SetupSendCodec(const vrtc::AudioSendStream::Config& new_config);
  void UpdateOverheadForEncoder();
  size_t TotalOverheadLocked() const;
  // Comfort noise around the current encoder, or the bare speech encoder
  // when `cng_payload_type` is absent; the encoder itself is kept.
  void WrapOrUnwrapComfortNoise(const absl::optional<int>& cng_payload_type);
  static std::unique_ptr<AudioEncoder> WrapInComfortNoise(std::unique_ptr<AudioEncoder> encoder,
                                                          int cng_payload_type);
  void ConfigureCongestionControl(int transport_seq_num_id, bool first_time);
  void LogStreamConfig(const vrtc::AudioSendStream::Config& new_config) const;
  void ConfigureBitrateObserver();
  void UpdateBitrateObserver(const Limits& limits);
  void RemoveBitrateObserver();
  MediaStreamAllocationConfig AllocationConfig(const Limits& limits) const;
  int64_t PriorityBitrate() const;
  void UpdateFecControllerBitrate();

  struct Accumulator {
    uint64_t count = 0;
    double sum = 0;
    // The average (integer division for integer sums), 0 without samples,
    // then cleared.
    double Take(bool integer);
    void Add(double value) {
      sum += value;
      ++count;
    }
  };

  rtc::RaceChecker audio_capture_race_checker_;
  rtc::Thread* start_thread_ = nullptr;
  const AudioSendStreamSettings settings_;
  vrtc::AudioSendStream::Config config_;
  rtc::scoped_refptr<internal::AudioState> audio_state_;
  std::unique_ptr<voe::ChannelSendInterface> channel_;
  int encoder_sample_rate_hz_ = 48000;
  size_t encoder_num_channels_ = 1;
  bool sending_ = false;
  voe::AudioLevel audio_level_;
  BitrateAllocatorInterface* const bitrate_allocator_;
  RtpTransportControllerSendInterface* const transport_;
  rtc::TaskQueue* const worker_queue_;
  PeerNetworkFeedback* const peer_network_feedback_;
  // The numbering of an earlier stream on the SSRC, continued by the first
  // configuration.
  const absl::optional<RtpState> suspended_rtp_state_;
  RtcEventLog* const event_log_;
  // Written by the worker thread, read by the transport's pacer thread.
  std::atomic<uint32_t> ssrc_;
  std::unique_ptr<AudioFecController> fec_controller_;
  bool registered_with_allocator_ = false;
  int transport_seq_num_id_ = 0;

  std::mutex overhead_mutex_;
  size_t transport_overhead_per_packet_bytes_ = 0;
  size_t rtp_overhead_per_packet_bytes_ = 0;
  // Worker side copies.
  size_t total_packet_overhead_bytes_ = 0;
  // Shortest and longest encoder frame (us), when the encoder tells.
  absl::optional<std::pair<int64_t, int64_t>> frame_length_range_;

  std::unique_ptr<rtc::QoETrace> trace_;
  Accumulator trace_jitter_, trace_rtt_, trace_loss_, trace_level_;
  Accumulator stats_jitter_, stats_rtt_, stats_loss_, stats_level_;
  bool trace_enabled_ = false;

  std::mutex packet_loss_tracker_mutex_;
  TransportFeedbackPacketLossTracker packet_loss_tracker_{15000, 50, 40};

  Limits last_limits_;
  AllocatedRateUpdate last_update_;
  int last_real_fec_param_ = 0;
  int last_fec_level_ = 0;
  bool last_high_loss_ = false;
  uint32_t last_retransmission_bps_ = 0;
};

}  // namespace internal
}  // namespace vrtc

#endif  // AUDIO_AUDIO_SEND_STREAM_H_
