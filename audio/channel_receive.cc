/*
 * Receives one remote audio stream and plays it out. On the network thread, OnRtpPacket looks up
 * the payload clock rate, updates receive, jitter and recovery statistics, feeds optional taps and
 * dumps, and, once playout has started and the packet is not too late, inserts it into the jitter
 * buffer, asking the RTP/RTCP module to send NACKs after each successful insert. The playout
 * thread pulls frames through GetAudioFrameWithInfo, which tracks content activity, output levels,
 * gain and capture times. RTCP supplies the RTT and remote NTP that those times depend on. Shared
 * state is split across per-topic mutexes and atomics, while fields noted as single-thread are not
 * locked.
 */
#include "audio/channel_receive.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "api/audio/audio_frame.h"
#include "api/call/audio_sink.h"
#include "audio/audio_level.h"
#include "audio/channel_send_interface.h"
#include "audio/recovery_statistics.h"
#include "audio/utility/audio_frame_operations.h"
#include "call/packet_router.h"
#include "media/base/first_frame_callback.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/remote_ntp_time_estimator.h"
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/first_frame_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/timestamp_unwrapper.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace voe {
namespace {

// A packet this far behind the newest played-out one can no longer be used.
constexpr uint16_t kLatePacketWindow = 100;
// A warning is logged on the 1st, 51st, 101st and later late drops, so a steady stream of late
// packets does not flood the log.
constexpr uint64_t kLateWarningEvery = 50;
// Without RTP for longer than this the delay estimate is stale.
constexpr int64_t kStaleRtpMs = 2000;
// Content bits are reported once every this many played-out frames, then reset.
constexpr uint64_t kContentCheckFrames = 1000;
// This bit is set in every report word before it is split into low and high halves.
constexpr int kContentCheckReportBit = 61;
// Passed to the jitter statistics at construction; the window below is the span ComputeStats
// covers.
constexpr int32_t kJitterHoldOffMs = 5000;
constexpr int32_t kJitterWindowMs = 2000;

// Also acts as the module's RTT sink and its reliable-RTCP monitor, both registered in the
// constructor.
class ChannelReceive : public ChannelReceiveInterface,
                       public RtcpRttStats,
                       public ReliableRTCPMonitor {
 public:
  explicit ChannelReceive(ChannelReceiveConfig config);
  ~ChannelReceive() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override;
  void ReceivedRTCPPacket(const uint8_t* data, size_t length) override;
  // The sink gets each played-out frame before gain scaling, under sink_mutex_ so that it can be
  // swapped while audio is playing.
  void SetSink(AudioSinkInterface* sink) override {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    audio_sink_ = sink;
  }
  void SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) override;
  // Until this is called, OnRtpPacket still updates statistics but drops packets before the jitter
  // buffer.
  void StartPlayout() override { playing_.store(true); }
  void RegisterReceiverCongestionControlObjects(PacketRouter* packet_router) override;
  void ResetReceiverCongestionControlObjects() override;
  void StopPlayout() override;
  absl::optional<std::pair<int, SdpAudioFormat>> GetReceiveCodec() const override {
    return jitter_buffer_->LastDecoder();
  }
  void SetRtpPacketTap(RtpPacketSinkInterface* tap) override {
    std::lock_guard<std::mutex> lock(tap_mutex_);
    rtp_packet_tap_ = tap;
  }
  void SetChannelOutputVolumeScaling(float scaling) override {
    std::lock_guard<std::mutex> lock(volume_mutex_);
    output_gain_ = scaling;
  }
  int GetSpeechOutputLevelFullRange() const override {
    std::lock_guard<std::mutex> lock(level_mutex_);
    return output_level_.LevelFullRange();
  }
  double GetTotalOutputEnergy() const override {
    std::lock_guard<std::mutex> lock(level_mutex_);
    return output_level_.TotalEnergy();
  }
  double GetTotalOutputDuration() const override {
    std::lock_guard<std::mutex> lock(level_mutex_);
    return output_level_.TotalDuration();
  }
  int GetOutputLevelDb() override;
  bool IsOutputLevelLow() const override;
  void ProcessNack(bool timed_out) override;
  void UpdateJitterBufferNetworkInfo() override;
  ReceiveStatistics* GetReceiveStatistics() const override { return receive_statistics_.get(); }
  DecodingCallStats GetDecodingCallStatistics() const override {
    return jitter_buffer_->GetDecodingCallStatistics();
  }
  ChannelNetworkStatistics GetNetworkStatistics() const override {
    return jitter_buffer_->GetNetworkStatistics();
  }
  int GetDelayEstimate() const override;
  void SetMinimumPlayoutDelay(int delay_ms) override;
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override {
    return jitter_buffer_->SetBaseMinimumDelayMs(delay_ms);
  }
  int GetBaseMinimumPlayoutDelayMs() const override {
    return jitter_buffer_->GetBaseMinimumDelayMs();
  }
  absl::optional<ChannelSyncInfo> GetSyncInfo() const override;
  bool GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override;
  CallReceiveStatistics GetRTCPStatistics() override;
  ChannelJitterInfo GetJitterInfo() const override;
  void SetNACKStatus(bool enable, int max_packets) override;
  bool ComputeJitterStatistics(ReceiveJitterStats* stats) override;
  // Returns the largest p95 jitter seen since the last take, then starts over from zero.
  uint16_t TakeMaxJitterP95Ms() override {
    std::lock_guard<std::mutex> lock(jitter_mutex_);
    const uint16_t value = max_jitter_p95_ms_;
    max_jitter_p95_ms_ = 0;
    return value;
  }
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override;
  int PreferredSampleRate() const override;
  void SetAssociatedSendChannel(const ChannelSendInterface* channel) override {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    associated_send_channel_ = channel;
  }
  void ResetAudioReceiveObserver() override {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    audio_receive_observer_ = nullptr;
  }
  void SendBurstLossLengthEstimate(const rtcp::BurstLossLengthEstimate& estimate) override;
  void SendRecentRtpQualityStats(const rtcp::RecentRtpQualityStats& stats) override;
  void SetRttForStats(int64_t rtt_ms) override { rtt_for_stats_.store(rtt_ms); }
  int64_t GetRttForStats() const override { return rtt_for_stats_.load(); }
  uint64_t too_late_drop_count() const override {
    std::lock_guard<std::mutex> lock(late_mutex_);
    return too_late_drop_count_;
  }
  // Set from the first CSRC of incoming packets, and only while an observer is attached.
  uint32_t remote_peer_id() const override { return remote_peer_id_.load(); }

  // RtcpRttStats: the module's RTT also feeds the statistics, which nothing
  // else would ever set.
  void OnRttUpdate(int64_t rtt_ms) override {
    last_processed_rtt_.store(rtt_ms);
    if (rtt_ms > 0) rtt_for_stats_.store(rtt_ms);
  }
  int64_t LastProcessedRtt() const override { return last_processed_rtt_.load(); }

  // ReliableRTCPMonitor.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& content) override;
  // Only audio-channel-content messages are requested, matching the type filter in OnReliableRTCP.
  std::vector<uint8_t> ReliableTypes() const override {
    return {static_cast<uint8_t>(rtcp::RTCPReliableType::kAudioChannelContent)};
  }

 private:
  void UpdatePlayoutTimestamp(bool from_rtcp);
  int64_t GetRtt() const;
  bool IsTooLate(uint16_t sequence_number);
  void CheckAudioContent(const AudioFrame& frame);
  void DumpRtp(const RtpPacketReceived& packet);

  Clock* const clock_;
  const uint32_t remote_ssrc_;
  const int64_t creation_time_ms_;
  // These flags are read once from the global config at construction; later config changes do not
  // affect this channel.
  const bool check_audio_data_;
  const bool report_audio_received_data_;
  const bool first_packet_callback_enabled_;
  const bool engine_jitter_buffer_in_use_;
  const bool forward_predictive_nack_;
  const VexoGlobalConfig* const global_config_;
  const std::string dump_base_path_;
  rtcmedia::AudioFirstFrameReceivedCallback* const first_frame_callback_;
  // Dumps need both a non-empty base path and the config switch.
  const bool dump_rtp_;
  const bool dump_pcm_;

  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<ChannelJitterBuffer> jitter_buffer_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  RecoveryStatistics recovery_statistics_;
  // The router the module is registered with; worker thread.
  PacketRouter* packet_router_ = nullptr;

  std::mutex sink_mutex_;
  AudioSinkInterface* audio_sink_ = nullptr;
  std::mutex volume_mutex_;
  float output_gain_ = 1.0f;
  std::atomic<bool> playing_{false};

  mutable std::mutex sync_info_mutex_;
  absl::optional<uint32_t> last_received_rtp_timestamp_;
  absl::optional<int64_t> last_received_rtp_system_time_ms_;

  std::mutex tap_mutex_;
  RtpPacketSinkInterface* rtp_packet_tap_ = nullptr;

  mutable std::mutex level_mutex_;
  AudioLevel output_level_;

  mutable std::mutex low_level_mutex_;
  RmsLevel rms_level_;
  int64_t last_active_level_time_ms_ = 0;
  // These defaults are overwritten from the global config in the constructor.
  int64_t low_level_active_duration_ms_ = 3000;
  int64_t low_level_active_db_level_ = 80;

  mutable std::mutex late_mutex_;
  // The highest first sequence number played out so far; IsTooLate measures arrivals against it.
  bool has_max_output_seq_ = false;
  uint16_t max_output_seq_ = 0;
  uint64_t too_late_drop_count_ = 0;

  mutable std::mutex video_sync_mutex_;
  // The playout RTP timestamp and the wall time it was taken, read for A/V sync; a time of 0 means
  // none has been recorded.
  uint32_t playout_timestamp_rtp_ = 0;
  int playout_delay_ms_ = 0;
  int64_t playout_timestamp_time_ms_ = 0;

  std::mutex ntp_mutex_;
  RemoteNtpTimeEstimator ntp_estimator_;
  // The capture start in NTP ms, or -1 until the estimator gives a positive time.
  int64_t capture_start_ntp_time_ms_ = -1;

  mutable std::mutex observer_mutex_;
  AudioReceiveObserver* audio_receive_observer_ = nullptr;
  const ChannelSendInterface* associated_send_channel_ = nullptr;

  std::mutex first_packet_mutex_;
  bool first_packet_reported_ = false;

  std::atomic<int64_t> rtt_for_stats_{0};
  std::atomic<int64_t> last_processed_rtt_{0};
  std::atomic<uint32_t> remote_peer_id_{0};

  std::mutex jitter_mutex_;
  // Fed by arrivals in OnRtpPacket and cleared by StopPlayout.
  ReceiveJitterStatistics receive_jitter_statistics_{kJitterHoldOffMs};
  uint16_t max_jitter_p95_ms_ = 0;

  std::mutex codec_mutex_;
  // Keyed by RTP payload type; packets whose type is missing are ignored entirely.
  std::map<int8_t, int> payload_type_frequencies_;

  // Playout thread only.
  rtc::TimestampUnwrapper rtp_ts_unwrapper_;
  // The unwrapped RTP timestamp of the first non-zero played frame, or -1 before it.
  int64_t capture_start_rtp_time_stamp_ = -1;
  uint64_t audio_check_frames_ = 0;
  uint64_t audio_check_bits_ = 0;
  int audio_check_active_count_ = 0;
  std::unique_ptr<rtc::PcmDumpFile> pcm_dump_file_;

  // Delivering thread only.
  std::unique_ptr<rtc::DumpFileWrite> rtp_dump_writer_;
  std::string rtp_dump_file_name_;
};

// Every config flag comes from the passed global config, or from the process instance when none is
// given.
ChannelReceive::ChannelReceive(ChannelReceiveConfig config)
    : clock_(config.clock),
      remote_ssrc_(config.remote_ssrc),
      creation_time_ms_(config.clock->NowMs()),
      check_audio_data_(
          (config.global_config ? config.global_config : VexoGlobalConfig::GetInstance())
              ->CheckAudioDataEnable),
      report_audio_received_data_(
          (config.global_config ? config.global_config : VexoGlobalConfig::GetInstance())
              ->ReportAudioReceivedDataEnable),
      first_packet_callback_enabled_(
          (config.global_config ? config.global_config : VexoGlobalConfig::GetInstance())
              ->SupportFirstFrameCallback),
      engine_jitter_buffer_in_use_(
          (config.global_config ? config.global_config : VexoGlobalConfig::GetInstance())
              ->RtcNetEqV1Enable.load()),
      forward_predictive_nack_(
          (config.global_config ? config.global_config : VexoGlobalConfig::GetInstance())
              ->EnableForwardPredictiveNack),
      global_config_(config.global_config ? config.global_config
                                          : VexoGlobalConfig::GetInstance()),
      dump_base_path_(config.dump_base_path),
      first_frame_callback_(config.first_frame_callback),
      dump_rtp_(!dump_base_path_.empty() && global_config_->DumpAudioRtp),
      dump_pcm_(!dump_base_path_.empty() && global_config_->DumpAudioNetEqPCM),
      receive_statistics_(ReceiveStatistics::Create(config.clock)),
      jitter_buffer_(std::move(config.jitter_buffer)),
      ntp_estimator_(config.clock),
      audio_receive_observer_(config.observer) {
  low_level_active_duration_ms_ = global_config_->AudioLowLevelActiveDuration;
  low_level_active_db_level_ = global_config_->AudioLowLevelActiveDbLevel;

  // Starts the jitter buffer from an empty state with no minimum or maximum delay.
  jitter_buffer_->ResetInitialDelay();
  jitter_buffer_->SetMinimumDelay(0);
  jitter_buffer_->SetMaximumDelay(0);
  jitter_buffer_->FlushBuffers();
  receive_statistics_->EnableRetransmitDetection(remote_ssrc_, true);

  RtpRtcp::Configuration module_config;
  module_config.clock = config.clock;
  module_config.audio = true;
  module_config.receiver_only = true;
  module_config.outgoing_transport = config.rtcp_send_transport;
  module_config.receive_statistics = receive_statistics_.get();
  // The module reports RTT updates back to OnRttUpdate, which also fills rtt_for_stats_.
  module_config.rtt_stats = this;
  module_config.local_media_ssrc = config.local_ssrc;
  module_config.jb_size_reporter = config.jb_size_reporter;
  module_config.global_config = global_config_;
  rtp_rtcp_ = RtpRtcp::Create(module_config);
  // The module only receives, with compound RTCP, XR RRTR enabled and the remote SSRC fixed.
  rtp_rtcp_->SetSendingMediaStatus(false);
  rtp_rtcp_->SetRemoteSSRC(remote_ssrc_);
  rtp_rtcp_->SetRtcpXrRrtrStatus(true);
  rtp_rtcp_->RegisterReliableRtcpMonitor(this);
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);
}

ChannelReceive::~ChannelReceive() {
  // Dump writers are released before playout stops.
  if (rtp_dump_writer_) {
    RTC_LOG(LS_INFO) << "del  start DumpFileWrite file:" << rtp_dump_file_name_;
    rtp_dump_writer_.reset();
    RTC_LOG(LS_INFO) << "del DumpFileWrite file:" << rtp_dump_file_name_;
  }
  pcm_dump_file_.reset();
  StopPlayout();
  // The router must not keep a module that is about to go.
  ResetReceiverCongestionControlObjects();
  // Once set, OnRtpPacket never reports a first packet for this channel again.
  std::lock_guard<std::mutex> lock(first_packet_mutex_);
  first_packet_reported_ = true;
}

void ChannelReceive::RegisterReceiverCongestionControlObjects(PacketRouter* packet_router) {
  // Registering twice, or with a null router, fails the check; call Reset before registering
  // again.
  RTC_CHECK(packet_router != nullptr && packet_router_ == nullptr)
      << "packet_router && !packet_router_";
  packet_router->AddReceiveRtpModule(rtp_rtcp_.get(), /*remb_candidate=*/false);
  packet_router_ = packet_router;
}

void ChannelReceive::ResetReceiverCongestionControlObjects() {
  // Without a registered router this does nothing, so the destructor may call it unconditionally.
  if (packet_router_ == nullptr) return;
  packet_router_->RemoveReceiveRtpModule(rtp_rtcp_.get());
  packet_router_ = nullptr;
}

void ChannelReceive::SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    // Entries are added or overwritten, never removed, so payload types from earlier calls still
    // resolve.
    for (const auto& entry : codecs) {
      payload_type_frequencies_[static_cast<int8_t>(entry.first)] = entry.second.clockrate_hz;
    }
  }
  jitter_buffer_->SetCodecs(codecs);
}

// Also clears the jitter statistics and the output level, so a restart begins with fresh values.
void ChannelReceive::StopPlayout() {
  playing_.store(false);
  {
    std::lock_guard<std::mutex> lock(jitter_mutex_);
    receive_jitter_statistics_.Reset();
  }
  std::lock_guard<std::mutex> lock(level_mutex_);
  output_level_.Clear();
}

bool ChannelReceive::IsTooLate(uint16_t sequence_number) {
  std::lock_guard<std::mutex> lock(late_mutex_);
  // Nothing is too late until some frame has been played out.
  if (!has_max_output_seq_) return false;
  // The window wraps with 16-bit arithmetic: with max_output_seq_ at 30, oldest_useful is 65466,
  // so seq 65400 is dropped and counted while seq 65500 or 10 is kept.
  const uint16_t oldest_useful = static_cast<uint16_t>(max_output_seq_ - kLatePacketWindow);
  if (!IsNewerSequenceNumber(oldest_useful, sequence_number)) return false;
  if (too_late_drop_count_ % kLateWarningEvery == 0) {
    RTC_LOG(LS_WARNING) << "ChannelReceive InsertPacket Failed Because Packet:" << sequence_number
                        << " Is Too Latter Max Out Seq:" << max_output_seq_
                        << " cnt:" << too_late_drop_count_ + 1;
  }
  ++too_late_drop_count_;
  return true;
}

void ChannelReceive::OnRtpPacket(const RtpPacketReceived& packet) {
  {
    // Sync info is recorded for every packet, even one whose payload type is unknown.
    std::lock_guard<std::mutex> lock(sync_info_mutex_);
    last_received_rtp_timestamp_ = packet.Timestamp();
    last_received_rtp_system_time_ms_ = clock_->NowMs();
  }
  // Refreshes the playout RTP timestamp and its wall time on each packet.
  UpdatePlayoutTimestamp(false);

  int frequency = 0;
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    auto it = payload_type_frequencies_.find(static_cast<int8_t>(packet.PayloadType()));
    // An unknown payload type stops here: no statistics, NACKs or jitter buffer insert for it.
    if (it == payload_type_frequencies_.end()) return;
    frequency = it->second;
  }

  RtpPacketReceived copy(packet);
  copy.set_payload_type_frequency(frequency);
  // Recovered packets skip the receive statistics; the copy carries the clock rate those
  // statistics need.
  if (!packet.recovered()) receive_statistics_->OnRtpPacket(copy);

  ParsedRtpHeader header;
  copy.GetHeader(&header);
  const std::vector<uint32_t> csrcs = packet.Csrcs();
  if (!csrcs.empty()) {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    if (audio_receive_observer_ != nullptr) {
      // Only the first CSRC counts, and only while an observer is attached; it is passed to the
      // module and to the observer.
      remote_peer_id_.store(csrcs[0]);
      rtp_rtcp_->SetRemotePeerId(csrcs[0]);
      audio_receive_observer_->OnRecvRtpCsrcs(csrcs[0]);
    }
  }

  if (dump_rtp_) DumpRtp(packet);
  {
    std::lock_guard<std::mutex> lock(tap_mutex_);
    if (rtp_packet_tap_ != nullptr) rtp_packet_tap_->OnRtpPacket(packet);
  }
  recovery_statistics_.Update(packet.SequenceNumber(), packet.fec_recovery_marker());
  // Converts RTP ticks to ms: at 48000 Hz the divisor is 48, so timestamp 96000 gives 2000 ms.
  // Rates below 1000 Hz would make the divisor 0, so they are skipped.
  if (packet.arrival_time_ms() > 0 && frequency >= 1000) {
    std::lock_guard<std::mutex> lock(jitter_mutex_);
    receive_jitter_statistics_.OnPacketReceived(
        packet.SequenceNumber(), static_cast<int32_t>(packet.Timestamp() / (frequency / 1000)),
        packet.arrival_time_ms());
  }

  const size_t data_length = packet.payload_size();
  // An empty payload is passed to the jitter buffer as a null pointer with length 0.
  const uint8_t* payload = data_length > 0 ? packet.payload().data() : nullptr;

  {
    std::lock_guard<std::mutex> lock(first_packet_mutex_);
    // The first packet is reported once per channel, under a lock, so concurrent arrivals cannot
    // report it twice.
    if (first_packet_callback_enabled_ && !first_packet_reported_) {
      first_packet_reported_ = true;
      FirstFrameReporter().ReportAudioPacketReceived(packet.Ssrc());
      if (first_frame_callback_ != nullptr) {
        first_frame_callback_->OnAudioFirstPacketReceived(this, packet.Ssrc(),
                                                          clock_->NowMs());
      }
    }
  }

  if (!playing_.load()) return;
  // The late-packet filter applies only when the engine jitter buffer is not in use.
  if (!engine_jitter_buffer_in_use_ && IsTooLate(packet.SequenceNumber())) return;
  // NACKs are checked after every successful insert, using the current RTT.
  if (jitter_buffer_->InsertPacket(header, payload, data_length) == 0) ProcessNack(false);
}

void ChannelReceive::DumpRtp(const RtpPacketReceived& packet) {
  // The writer is created lazily on the first packet and kept until destruction.
  if (!rtp_dump_writer_) {
    rtp_dump_file_name_ = dump_base_path_ + ".rtp";
    RTC_LOG(LS_INFO) << "new DumpFileWrite file:" << rtp_dump_file_name_;
    rtp_dump_writer_ = std::make_unique<rtc::DumpFileWrite>(rtc::DumpFileWrite::kRtp);
    rtp_dump_writer_->SetFilePath(rtp_dump_file_name_);
  }
  // The record keeps at most its capacity of the packet but the packet's own
  // length, so a reader sees that it was cut.
  std::unique_ptr<rtc::DumpRtpPacket> record = rtc::DumpRtpPacket::Make(
      packet.data(), packet.size(), static_cast<uint32_t>(clock_->NowMs() - creation_time_ms_));
  // Clamped to fit 16 bits: a 70000-byte packet records 65535.
  record->packet_length = static_cast<uint16_t>(std::min<size_t>(packet.size(), 0xFFFF));
  rtp_dump_writer_->WriteRtpPacket(std::move(record));
}

void ChannelReceive::ReceivedRTCPPacket(const uint8_t* data, size_t length) {
  // The delay is refreshed before the report is parsed, but an RTCP update leaves the playout RTP
  // timestamp as it was.
  UpdatePlayoutTimestamp(true);
  rtp_rtcp_->IncomingRtcpPacket(data, length);
  const int64_t rtt = GetRtt();
  // Without an RTT the NTP estimator cannot be updated, so the report only reaches the module.
  if (rtt == 0) return;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t arrival_secs = 0;
  uint32_t arrival_frac = 0;
  if (rtp_rtcp_->RemoteNTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp_timestamp) !=
      0) {
    return;
  }
  // The estimator is updated under ntp_mutex_, the lock GetAudioFrameWithInfo holds when it reads
  // estimates.
  std::lock_guard<std::mutex> lock(ntp_mutex_);
  ntp_estimator_.UpdateRtcpTimestamp(rtt, ntp_secs, ntp_frac, rtp_timestamp);
}

int64_t ChannelReceive::GetRtt() const {
  std::vector<RTCPReportBlock> blocks;
  rtp_rtcp_->RemoteRTCPStat(&blocks);
  // With no report blocks from the remote side, the RTT of the associated send channel is used, or
  // 0 without one.
  if (blocks.empty()) {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    return associated_send_channel_ != nullptr ? associated_send_channel_->GetRTT() : 0;
  }
  int64_t rtt = 0;
  int64_t avg = 0;
  int64_t min = 0;
  int64_t max = 0;
  // A failed RTT query gives 0, which callers treat as unknown.
  if (rtp_rtcp_->RTT(remote_ssrc_, &rtt, &avg, &min, &max) != 0) return 0;
  return rtt;
}

void ChannelReceive::UpdatePlayoutTimestamp(bool from_rtcp) {
  const absl::optional<uint32_t> timestamp = jitter_buffer_->PlayoutTimestamp();
  if (!timestamp) return;
  // No device is attached here: its playout delay counts as 0.
  const int delay_ms = 0;
  absl::optional<std::pair<int, SdpAudioFormat>> decoder = jitter_buffer_->LastDecoder();
  // Prefers the last decoder's clock rate and falls back to the last output sample rate when it is
  // 0 or no decoder is known.
  const int rate = decoder && decoder->second.clockrate_hz != 0
                       ? decoder->second.clockrate_hz
                       : jitter_buffer_->LastOutputSampleRate();
  std::lock_guard<std::mutex> lock(video_sync_mutex_);
  // Only RTP arrivals move the timestamp and its wall time; RTCP updates only the delay.
  if (!from_rtcp) {
    playout_timestamp_rtp_ = *timestamp - static_cast<uint32_t>(rate / 1000 * delay_ms);
    playout_timestamp_time_ms_ = clock_->NowMs();
  }
  playout_delay_ms_ = delay_ms;
}

void ChannelReceive::CheckAudioContent(const AudioFrame& frame) {
  // The frame index passed is the count before this frame, running from 0 to 999.
  UpdateVoiceActivityBits(frame.samples_per_channel_, frame.num_channels_, frame.data(),
                          audio_check_frames_, &audio_check_bits_, &audio_check_active_count_);
  // At the 1000th frame the accumulated bits are reported and reset.
  if (++audio_check_frames_ < kContentCheckFrames) return;
  audio_check_bits_ |= uint64_t{1} << kContentCheckReportBit;
  // Both halves are printed as signed 32-bit values, so a low word of 0x80000000 or above appears
  // negative in the text.
  const uint32_t low = static_cast<uint32_t>(audio_check_bits_);
  const uint32_t high = static_cast<uint32_t>(audio_check_bits_ >> 32);
  const std::string text = std::to_string(static_cast<int32_t>(low)) + ";" +
                           std::to_string(static_cast<int32_t>(high));
  const uint32_t peer = remote_peer_id_.load();
  char line[160];
  std::snprintf(line, sizeof(line), "[audio stats]recv 10s ssrc:0x%08x : L0x%08x-H0x%08x(%s)",
                peer, low, high, text.c_str());
  RTC_LOG(LS_INFO) << line;
  // The event's third field is the "low;high" text, and the fourth is the remote peer id.
  if (report_audio_received_data_) {
    std::vector<std::string> fields = {"1004", "200001", text, std::to_string(peer)};
    PostRtcEvent("rtcAudioEvent", 0, fields);
  }
  audio_check_frames_ = 0;
  audio_check_bits_ = 0;
}

// Content check, sequence tracking, sink, levels and gain all run in this order on each frame;
// capture times are set last.
ChannelReceiveInterface::AudioFrameInfo ChannelReceive::GetAudioFrameWithInfo(int sample_rate_hz,
                                                                              AudioFrame* frame) {
  frame->sample_rate_hz_ = sample_rate_hz;
  bool muted = false;
  // On a jitter buffer error the frame goes no further: no sink, level or time update.
  if (jitter_buffer_->GetAudio(sample_rate_hz, frame, &muted) == -1) return kError;

  // The content check sees the frame before a muted frame is reset to silence.
  if (check_audio_data_) CheckAudioContent(*frame);

  if (!frame->packet_infos_.empty()) {
    const absl::optional<uint16_t> first = frame->packet_infos_.begin()->sequence_number();
    std::lock_guard<std::mutex> lock(late_mutex_);
    // The first packet behind the frame moves max_output_seq_ forward only if it is newer; without
    // a sequence number and no prior value, the tracking stays off.
    if (!has_max_output_seq_ || (first && IsNewerSequenceNumber(*first, max_output_seq_))) {
      has_max_output_seq_ = first.has_value();
      max_output_seq_ = first.value_or(0);
    }
  }
  if (muted) frame->Reset();

  // The dump file name carries the frame's rate and channel count, such as base + "48000_2.pcm".
  if (dump_pcm_) {
    if (!pcm_dump_file_) pcm_dump_file_ = std::make_unique<rtc::PcmDumpFile>();
    pcm_dump_file_->WriteFrame(dump_base_path_ + std::to_string(frame->sample_rate_hz_) + "_" +
                                   std::to_string(frame->num_channels_) + ".pcm",
                               *frame);
  }

  {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    if (audio_sink_ != nullptr) {
      AudioSinkInterface::Data data(frame->data(), frame->samples_per_channel_,
                                    frame->sample_rate_hz_, frame->num_channels_,
                                    frame->timestamp_);
      audio_sink_->OnData(data);
    }
  }

  float gain;
  {
    std::lock_guard<std::mutex> lock(volume_mutex_);
    gain = output_gain_;
  }
  // The per-channel scaling is multiplied by the global playout gain, so both apply.
  gain *= global_config_->PlayoutGainFactor.load();

  {
    // Levels are measured before gain scaling, so the statistics show the received level.
    std::lock_guard<std::mutex> lock(level_mutex_);
    output_level_.ComputeLevel(*frame, 0.01);
  }
  {
    const size_t count = frame->samples_per_channel_ * frame->num_channels_;
    std::lock_guard<std::mutex> lock(low_level_mutex_);
    if (count > 0) rms_level_.Analyze(frame->data(), count);
  }
  // Gains within 1% of unity skip scaling.
  if (gain < 0.99f || gain > 1.01f) AudioFrameOps::ScaleSaturated(gain, frame);

  if (capture_start_rtp_time_stamp_ < 0 && frame->timestamp_ != 0) {
    capture_start_rtp_time_stamp_ = rtp_ts_unwrapper_.Unwrap(frame->timestamp_);
  }
  // Capture timing needs a non-zero timestamp. For example, at 48 kHz an unwrapped advance of
  // 96000 ticks since the start gives an elapsed time of 2000 ms.
  if (capture_start_rtp_time_stamp_ >= 0 && frame->timestamp_ != 0) {
    const int rate_khz = std::max(1, frame->sample_rate_hz_ / 1000);
    const int64_t unwrapped = rtp_ts_unwrapper_.Unwrap(frame->timestamp_);
    frame->elapsed_time_ms_ = (unwrapped - capture_start_rtp_time_stamp_) / rate_khz;
    std::lock_guard<std::mutex> lock(ntp_mutex_);
    frame->ntp_time_ms_ = ntp_estimator_.Estimate(frame->timestamp_);
    // The capture start in NTP is updated only when the estimator gives a positive time: NTP minus
    // elapsed.
    if (frame->ntp_time_ms_ > 0) {
      capture_start_ntp_time_ms_ = frame->ntp_time_ms_ - frame->elapsed_time_ms_;
    }
  }
  return muted ? kMuted : kNormal;
}

// RmsLevel gives dB below full scale, so lower is louder. With the default threshold 80, a -60
// dBFS average (60) counts as active, and the method returns -60.
int ChannelReceive::GetOutputLevelDb() {
  std::lock_guard<std::mutex> lock(low_level_mutex_);
  const int level = rms_level_.Average();
  // Activity is stamped only when this method is called, so IsOutputLevelLow depends on regular
  // polling.
  if (level < low_level_active_db_level_) last_active_level_time_ms_ = clock_->NowMs();
  return -level;
}

bool ChannelReceive::IsOutputLevelLow() const {
  std::lock_guard<std::mutex> lock(low_level_mutex_);
  // True once no active level has been seen for longer than the configured duration; with no
  // activity since start, that is once the clock passes the duration.
  return last_active_level_time_ms_ + low_level_active_duration_ms_ < clock_->NowMs();
}

void ChannelReceive::ProcessNack(bool /*timed_out*/) {
  int64_t rtt = 0;
  int64_t avg = 0;
  int64_t min = 0;
  int64_t max = 0;
  // The RTT result is not checked; on failure it stays 0 and the list is built with that.
  rtp_rtcp_->RTT(remote_ssrc_, &rtt, &avg, &min, &max);
  // Both jitter buffers give the plain list whatever the predictive switch
  // says, so the predictive form needs no separate call.
  const std::vector<uint16_t> list = jitter_buffer_->GetNackList(rtt);
  // An empty list sends no RTCP.
  if (!list.empty()) rtp_rtcp_->SendNack(list);
}

void ChannelReceive::UpdateJitterBufferNetworkInfo() {
  const int delay_ms = GetDelayEstimate();
  const ChannelJitterInfo info = GetJitterInfo();
  {
    std::lock_guard<std::mutex> lock(sync_info_mutex_);
    // Stale or missing RTP leaves the jitter buffer's network info untouched.
    if (!last_received_rtp_system_time_ms_ ||
        clock_->NowMs() - *last_received_rtp_system_time_ms_ > kStaleRtpMs) {
      return;
    }
  }
  // Invalid statistics are skipped: negative jitter or loss, an RTT below 1 ms, or a zero delay
  // (which includes the stale case from GetDelayEstimate).
  if (info.jitter < 0 || info.fraction_lost < 0 || info.rtt_ms < 1 || delay_ms == 0) return;
  jitter_buffer_->UpdateNetworkInfo(delay_ms, info.jitter, info.rtt_ms, info.fraction_lost);
}

int ChannelReceive::GetDelayEstimate() const {
  {
    std::lock_guard<std::mutex> lock(sync_info_mutex_);
    // Only a stale arrival returns 0; a channel that has never received RTP still reports the
    // buffer's delay.
    if (last_received_rtp_system_time_ms_ &&
        clock_->NowMs() - *last_received_rtp_system_time_ms_ > kStaleRtpMs) {
      return 0;
    }
  }
  std::lock_guard<std::mutex> lock(video_sync_mutex_);
  return jitter_buffer_->FilteredCurrentDelayMs() + playout_delay_ms_;
}

void ChannelReceive::SetMinimumPlayoutDelay(int delay_ms) {
  // Clamped to the range 0 to kMaxMinimumPlayoutDelayMs, so -5 becomes 0.
  jitter_buffer_->SetMinimumDelay(std::min(std::max(delay_ms, 0), kMaxMinimumPlayoutDelayMs));
}

bool ChannelReceive::GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const {
  std::lock_guard<std::mutex> lock(video_sync_mutex_);
  // False until an RTP arrival has stored a playout timestamp.
  if (playout_timestamp_time_ms_ == 0) return false;
  *rtp_timestamp = playout_timestamp_rtp_;
  *time_ms = playout_timestamp_time_ms_;
  return true;
}

absl::optional<ChannelSyncInfo> ChannelReceive::GetSyncInfo() const {
  ChannelSyncInfo info;
  uint32_t arrival_secs = 0;
  uint32_t arrival_frac = 0;
  // Fails without a remote sender report, or when no RTP has arrived.
  if (rtp_rtcp_->RemoteNTP(&info.capture_time_ntp_secs, &info.capture_time_ntp_frac,
                           &arrival_secs, &arrival_frac, &info.capture_time_source_clock) != 0) {
    return absl::nullopt;
  }
  std::lock_guard<std::mutex> lock(sync_info_mutex_);
  if (!last_received_rtp_timestamp_ || !last_received_rtp_system_time_ms_) return absl::nullopt;
  info.latest_received_capture_timestamp = *last_received_rtp_timestamp_;
  info.latest_receive_time_ms = *last_received_rtp_system_time_ms_;
  return info;
}

CallReceiveStatistics ChannelReceive::GetRTCPStatistics() {
  CallReceiveStatistics stats;
  if (StreamStatistician* statistician = receive_statistics_->GetStatistician(remote_ssrc_)) {
    // Resetting the largest gap here makes max_packet_gap_ms cover the time since the previous
    // call; GetJitterInfo reads without reset.
    const RtpReceiveStats rtp = statistician->GetStats(/*reset_largest_gap=*/true);
    stats.cumulative_lost = rtp.packets_lost;
    stats.jitter_ms = rtp.jitter;
    // RTCP loss is a fraction in 1/256 units: 64 becomes 0.25.
    stats.fraction_lost = rtp.fraction_lost / 256.0f;
    stats.payload_bytes_received = static_cast<int64_t>(rtp.packet_counter.payload_bytes);
    stats.header_and_padding_bytes_received =
        static_cast<int64_t>(rtp.packet_counter.header_bytes + rtp.packet_counter.padding_bytes);
    stats.packets_received = static_cast<int32_t>(rtp.packet_counter.packets);
    stats.last_packet_received_time_ms = rtp.last_packet_received_time_ms;
    stats.time_since_last_packet_ms = rtp.time_since_last_packet_ms;
    stats.max_packet_gap_ms = rtp.largest_arrival_gap_ms;
  }
  stats.rtt_ms = GetRtt();
  stats.too_late_dropped = static_cast<int32_t>(too_late_drop_count());
  {
    std::lock_guard<std::mutex> lock(ntp_mutex_);
    stats.capture_start_ntp_time_ms = capture_start_ntp_time_ms_;
  }
  stats.recovery = recovery_statistics_.Snapshot();
  return stats;
}

ChannelJitterInfo ChannelReceive::GetJitterInfo() const {
  ChannelJitterInfo info;
  // The RTT comes from rtt_for_stats_, which is set by OnRttUpdate or SetRttForStats.
  info.rtt_ms = rtt_for_stats_.load();
  if (StreamStatistician* statistician = receive_statistics_->GetStatistician(remote_ssrc_)) {
    const RtpReceiveStats rtp = statistician->GetStats(/*reset_largest_gap=*/false);
    info.jitter = rtp.jitter;
    info.fraction_lost = rtp.fraction_lost / 256.0f;
  }
  return info;
}

void ChannelReceive::SetNACKStatus(bool enable, int max_packets) {
  if (enable) {
    receive_statistics_->SetMaxReorderingThreshold(max_packets);
    // Negative counts are clamped to 0 for the jitter buffer, but the reordering threshold gets
    // the raw value.
    jitter_buffer_->EnableNack(static_cast<size_t>(std::max(max_packets, 0)));
  } else {
    receive_statistics_->SetMaxReorderingThreshold(kDefaultReorderingThreshold);
    jitter_buffer_->DisableNack();
  }
}

bool ChannelReceive::ComputeJitterStatistics(ReceiveJitterStats* stats) {
  std::lock_guard<std::mutex> lock(jitter_mutex_);
  // With no arrivals recorded, no stats are computed and the maximum is left alone.
  if (receive_jitter_statistics_.NumEntriesForTesting() == 0) return false;
  if (!receive_jitter_statistics_.ComputeStats(kJitterWindowMs, stats, clock_->NowMs())) {
    return false;
  }
  // Keeps the largest p95 until TakeMaxJitterP95Ms clears it.
  max_jitter_p95_ms_ = std::max(max_jitter_p95_ms_, stats->jitter95);
  return true;
}

int ChannelReceive::PreferredSampleRate() const {
  // A missing packet rate counts as 0, so the last output rate wins then.
  return std::max(jitter_buffer_->LastPacketSampleRate().value_or(0),
                  jitter_buffer_->LastOutputSampleRate());
}

// Each message goes out alone in its own combined RTCP packet through the module.
void ChannelReceive::SendBurstLossLengthEstimate(const rtcp::BurstLossLengthEstimate& estimate) {
  auto packet = std::make_unique<rtcp::RemoteBurstLossLengthEstimate>();
  packet->SetEstimate(estimate);
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(packet));
  rtp_rtcp_->SendCombinedRtcpPacket(std::move(packets));
}

void ChannelReceive::SendRecentRtpQualityStats(const rtcp::RecentRtpQualityStats& stats) {
  auto packet = std::make_unique<rtcp::RemoteRecentRtpQualityStats>();
  packet->SetStats(stats);
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(packet));
  rtp_rtcp_->SendCombinedRtcpPacket(std::move(packets));
}

void ChannelReceive::OnReliableRTCP(rtcp::RTCPReliableType type,
                                    const rtc::CopyOnWriteBuffer& content) {
  if (type != rtcp::RTCPReliableType::kAudioChannelContent) return;
  // The content is copied before the lock, and the observer receives the copy.
  std::vector<uint8_t> copy(content.data(), content.data() + content.size());
  std::lock_guard<std::mutex> lock(observer_mutex_);
  if (audio_receive_observer_ != nullptr) audio_receive_observer_->OnRegisterProducerData(copy);
}

}  // namespace

// The only way to build a ChannelReceive outside this file; the config is moved in.
std::unique_ptr<ChannelReceiveInterface> CreateChannelReceive(ChannelReceiveConfig config) {
  return std::make_unique<ChannelReceive>(std::move(config));
}

}  // namespace voe
}  // namespace vrtc
