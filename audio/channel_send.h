// vrtc::voe::ChannelSend: the engine of one outgoing audio stream between
// captured 10 ms frames and the network. Frames are encoded on the channel's
// own "AudioEncoder" queue by the audio coding module; each payload comes
// back through SendData, is optionally encrypted and packetized by the RTP
// audio sender, and leaves through the packet-sender proxy to the pacer. The
// channel owns the stream's RTP/RTCP module and feeds RTCP loss and RTT back
// to the encoder and the retransmission limiter, and carries the audio FEC
// hooks (FEC sender, burst-loss reports, FEC controller).
//
//   std::unique_ptr<vrtc::voe::ChannelSendInterface> channel = vrtc::voe::CreateChannelSend(
//       clock, task_queue_factory, process_thread, vrtc::MediaTransportConfig(),
//       /*overhead_observer=*/stream, transport, rtt_stats, /*event_log=*/nullptr,
//       /*frame_encryptor=*/nullptr, vrtc::CryptoOptions(), /*feedback_monitor=*/stream,
//       send_delay_stats, /*extmap_allow_mixed=*/false, /*rtcp_report_interval_ms=*/5000,
//       ssrc, /*rtx_ssrc=*/0, /*fec_ssrc=*/0);
//   channel->SetEncoder(111, std::move(opus));
//   channel->StartSend(-1);
//   channel->ProcessAndEncodeAudio(std::move(frame));   // capture thread
//
// Threads: the capture thread calls ProcessAndEncodeAudio and SetInputMute;
// the encoder queue runs the encoding and SendData; RTCP arrives on the
// module process or network thread; everything else is the worker thread.
// The media-transport path is not built: this tree's media transport has no
// audio-frame operations, so the RTP path is always taken.
#ifndef AUDIO_CHANNEL_SEND_H_
#define AUDIO_CHANNEL_SEND_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/crypto/crypto_options.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/transport/media_transport_config.h"
#include "audio/channel_send_interface.h"
#include "audio/internal/channel_rtp_audio_sender.h"
#include "audio/internal/channel_send_observers.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/audio_fec_observers.h"

class VexoGlobalConfig;

namespace rtc {
class TaskQueue;
}  // namespace rtc

namespace vrtc {

class AudioFECSender;
class Clock;
class PacketRouter;
class ProcessThread;
class RateLimiter;
class RtcEventLog;
class SendDelayStats;
class Transport;

namespace voe {

class ChannelSend : public ChannelSendInterface,
                    public AudioPacketizationCallback,
                    public SendSideDelayObserver,
                    public TargetTransferRateObserver {
 public:
  // Everything CreateChannelSend takes, plus what tests substitute.
  struct Dependencies {
    Clock* clock = nullptr;  // the retransmission limiter's clock
    TaskQueueFactory* task_queue_factory = nullptr;
    ProcessThread* module_process_thread = nullptr;  // may be null (tests)
    MediaTransportConfig media_transport_config;
    OverheadObserver* overhead_observer = nullptr;
    Transport* rtp_transport = nullptr;
    RtcpRttStats* rtcp_rtt_stats = nullptr;
    RtcEventLog* rtc_event_log = nullptr;
    rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor;
    CryptoOptions crypto_options;
    FecRedundantRateMonitor* feedback_monitor = nullptr;
    SendDelayStats* send_delay_stats = nullptr;
    bool extmap_allow_mixed = false;
    int rtcp_report_interval_ms = 0;
    uint32_t ssrc = 0;
    uint32_t rtx_ssrc = 0;  // 0: none
    uint32_t fec_ssrc = 0;  // 0: none
    // Null: the process-wide configuration.
    const VexoGlobalConfig* global_config = nullptr;
    // Required; CreateChannelSend makes one with AudioCodingModule::Create.
    std::unique_ptr<AudioCodingModule> audio_coding;
    // Null: the process real-time clock (the RTP/RTCP module's clock).
    Clock* rtp_clock = nullptr;
  };

  // The FEC payload type of the audio FEC sender.
  static constexpr int kAudioFecPayloadType = 107;
  static constexpr size_t kMaxCnameLength = 255;

  explicit ChannelSend(Dependencies dependencies);
  ~ChannelSend() override;
  ChannelSend(const ChannelSend&) = delete;
  ChannelSend& operator=(const ChannelSend&) = delete;

  // ChannelSendInterface.
  void SetEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder) override;
  void CallEncoder(std::function<void(AudioEncoder*)> function) override;
  void ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) override;
  void StartSend(int initial_bitrate_bps) override;
  void StopSend() override;
  void SetInputMute(bool muted) override;
  void ProcessAndEncodeAudio(std::unique_ptr<AudioFrame> audio_frame) override;
  void SendEncodedData(const uint8_t* data, size_t length,
                       const AudioEncoder::EncodedInfo& info) override;
  void SetSendTelephoneEventPayloadType(int payload_type, int payload_frequency) override;
  bool SendTelephoneEventOutband(int event, int duration_ms) override;
  void OnBitrateAllocation(const AllocatedRateUpdate& update) override;
  int GetBitrate() const override;
  int GetMediaSentBitrate() const override;
  int GetFecSentBitrate() const override;
  int GetRetransmissionSentBitrate() const override;
  int GetTotalSentBitrate() const override;
  int GetSendLevel() const override { return GetLastAudioLevel(); }
  int64_t GetRTT() const override;
  std::vector<RTCPReportBlock> GetRemoteRTCPReportBlocks() const override;
  int GetSendSideDelayMs() const override;
  bool GetSendDelayStats(int* samples, int* min_ms, int* max_ms, int* avg_ms) override;
  void SetAudioFecLevel(int level) override;
  // Piece of the stream's FEC work: marks the FEC packets the RTP audio
  // sender builds as allowed to be retransmitted.
  void SetFecHighLoss(bool high_loss) override;
  void SetAudioFecController(IAudioFecControllerInterface* controller) override;
  RtpRtcp* GetRtpRtcp() const override { return rtp_rtcp_.get(); }
  void SetSendAudioLevelIndicationStatus(bool enable, int id) override;
  void ReceivedRTCPPacket(const uint8_t* data, size_t length) override;
  CallSendStatistics GetRTCPStatistics() const override;
  ANAStats GetANAStatistics() const override;
  void SetRid(const std::string& rid, int extension_id, int repaired_extension_id) override;
  void SetMid(const std::string& mid, int extension_id) override;
  void SetRTCP_CNAME(const std::string& c_name) override;
  void SetExtmapAllowMixed(bool extmap_allow_mixed) override;
  void EnableSendTransportSequenceNumber(int id) override;
  void RegisterSenderCongestionControlObjects(RtpTransportControllerSendInterface* transport,
                                              RtcpBandwidthObserver* bandwidth_observer) override;
  void ResetSenderCongestionControlObjects() override;
  void RegisterCngPayloadType(int payload_type, int payload_frequency) override;
  void OnFecBurstLossLength(const rtcp::BurstLossLengthEstimate& estimate) override;
  void OnTwccBasedUplinkPacketLossRate(float packet_loss_rate) override;
  void OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate) override;
  int GetLastAudioLevel() const override;
  void SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) override;

  // The remaining operations of the channel.
  void SetAudioFecAllowRetransmission(bool allow);
  // The peer's recent RTP quality reports carry nothing the sender uses.
  void OnRemoteRecentRtpQuality(const rtcp::RecentRtpQualityStats& /*stats*/) {}
  void OnReceivedRtt(int64_t rtt_ms);
  void SetSendRtpHeaderExtension(bool enable, const std::string& uri, int id);
  bool use_twcc_plr_for_ana() const { return use_twcc_plr_for_ana_; }
  // The retransmission limiter's window, following the RTT.
  int64_t retransmission_window_ms() const { return retransmission_window_ms_.load(); }
  bool audio_allocate_bitrate() const { return audio_allocate_bitrate_; }

  // AudioPacketizationCallback (encoder queue).
  int32_t SendData(AudioFrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload_data, size_t payload_size) override;
  // SendSideDelayObserver.
  void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint64_t total_delay_ms,
                            uint32_t ssrc) override;
  // TargetTransferRateObserver.
  void OnTargetTransferRate(TargetTransferRate rate) override;

 private:
  class BurstLossObserver;
  class RecentQualityObserver;

  void OnReceiverReportLossRate(float loss_rate);
  void EncodeOnQueue(std::unique_ptr<AudioFrame> frame);

  const CryptoOptions crypto_options_;
  SendDelayStats* const send_delay_stats_;
  ProcessThread* const module_process_thread_;
  const bool use_twcc_plr_for_ana_;
  bool audio_allocate_bitrate_ = false;

  mutable std::mutex send_side_delay_mutex_;
  int average_send_delay_ms_ = 0;
  mutable std::mutex input_mute_mutex_;
  bool input_mute_ = false;
  // Encoder queue only.
  bool previous_frame_muted_ = false;
  std::atomic<bool> include_audio_level_indication_{false};
  bool sending_ = false;

  std::unique_ptr<RateLimiter> retransmission_rate_limiter_;
  std::atomic<int64_t> retransmission_window_ms_;
  std::unique_ptr<VoERtcpObserver> rtcp_observer_;
  std::unique_ptr<BurstLossObserver> burst_loss_observer_;
  std::unique_ptr<RecentQualityObserver> recent_quality_observer_;
  std::unique_ptr<TransportFeedbackProxy> feedback_observer_proxy_;
  std::unique_ptr<RtpPacketSenderProxy> rtp_packet_pacer_proxy_;
  std::unique_ptr<AudioCodingModule> audio_coding_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  // Owned by the RTP audio sender; kept for the burst-loss reports.
  AudioFECSender* audio_fec_sender_ = nullptr;
  std::unique_ptr<ChannelRtpAudioSender> rtp_sender_audio_;
  PacketRouter* packet_router_ = nullptr;

  // Encoder queue only.
  RmsLevel rms_level_;
  uint32_t timestamp_ = 0;
  bool encoder_queue_is_active_ = false;
  rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor_;

  mutable std::mutex audio_level_mutex_;
  int last_audio_level_ = 0;
  mutable std::mutex bitrate_mutex_;
  int configured_bitrate_bps_ = 0;
  std::mutex fec_controller_mutex_;
  IAudioFecControllerInterface* audio_fec_controller_ = nullptr;

  // Last: destroyed first, so that no task runs on a half-destroyed channel.
  std::unique_ptr<rtc::TaskQueue> encoder_queue_;
};

// `rtx_ssrc` and `fec_ssrc` 0 mean none.
std::unique_ptr<ChannelSendInterface> CreateChannelSend(
    Clock* clock, TaskQueueFactory* task_queue_factory, ProcessThread* module_process_thread,
    const MediaTransportConfig& media_transport_config, OverheadObserver* overhead_observer,
    Transport* rtp_transport, RtcpRttStats* rtcp_rtt_stats, RtcEventLog* rtc_event_log,
    rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor,
    const CryptoOptions& crypto_options, FecRedundantRateMonitor* feedback_monitor,
    SendDelayStats* send_delay_stats, bool extmap_allow_mixed, int rtcp_report_interval_ms,
    uint32_t ssrc, uint32_t rtx_ssrc, uint32_t fec_ssrc);

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_CHANNEL_SEND_H_
