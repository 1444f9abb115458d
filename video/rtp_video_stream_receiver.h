// The RTP front end of one video receive stream: RTP packets of the remote
// SSRC in, complete reference-resolved encoded frames out. It parses each
// payload, reads the header extensions, repairs H.264/H.265 parameter sets,
// feeds NACK, loss notification and receive statistics, assembles frames in
// the packet buffer and orders them through the reference finder (after
// frame decryption or a frame transformer when the stream has one). It owns
// the stream's receive-only RTP/RTCP module, through which every receiver
// RTCP message leaves, and takes the RTCP that arrives for the stream.
//
//   vrtc::RtpVideoStreamReceiver receiver(
//       clock, &transport_adapter, call_stats, packet_router, &config,
//       receive_statistics.get(), &stats_proxy, process_thread,
//       /*nack_sender=*/this, /*keyframe_request_sender=*/nullptr,
//       /*complete_frame_callback=*/this, /*csrc_observer=*/this,
//       /*user_request_ack_observer=*/this, config.frame_decryptor,
//       config.frame_transformer, /*bwe_feedback_observer=*/nullptr);
//   receiver.AddReceiveCodec(codec, codec_params, /*raw_payload=*/false);
//   receiver.SetFrameBuffer(&frame_buffer_feed);
//   receiver.StartReceive();
//   receiver.OnRtpPacket(packet);          // -> this->OnCompleteFrame(frame)
//   receiver.DeliverRtcp(data, size);
#ifndef VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
#define VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/video_codec_type.h"
#include "call/receive_jitter_statistics.h"
#include "call/rtp_packet_sink_interface.h"
#include "call/syncable.h"
#include "call/video_receive_stream.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/remote_ntp_time_estimator.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "modules/video_coding/h264_sps_pps_tracker.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"
#include "modules/video_coding/include/feedback_senders.h"
#include "modules/video_coding/loss_notification_controller.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/recent_rtp_quality_counter.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "modules/video_coding/utility/rtp_file_writer.h"
#include "rtc_base/one_in_n_counter.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "video/buffered_frame_decryptor.h"
#include "video/frame_buffer_feed.h"
#include "video/rtcp_user_request_sender.h"
#include "video/rtp_video_stream_receiver_frame_transformer_delegate.h"

class VexoGlobalConfig;

namespace vrtc {

class Clock;
class PacketRouter;
class ProcessThread;
class ReceiveStatisticsProxy;
class Transport;

class RtpVideoStreamReceiver : public LossNotificationSender,
                               public RecoveredPacketReceiver,
                               public RtcpUserRequestSender,
                               public RtpPacketSinkInterface,
                               public RTCPJBSizeInterface,
                               public TransportRecvLossObserver,
                               public KeyFrameRequestSender,
                               public video_coding::OnAssembledFrameCallback,
                               public video_coding::OnCompleteFrameCallback,
                               public OnDecryptedFrameCallback,
                               public OnDecryptionStatusChangeCallback,
                               public RtpVideoFrameReceiver {
 public:
  static constexpr size_t kPacketBufferStartSize = 512;
  static constexpr size_t kPacketBufferDefaultMaxSize = 2048;
  static constexpr int32_t kJitterHoldOffMs = 5000;
  static constexpr int32_t kJitterWindowMs = 2000;
  static constexpr int64_t kRtcpFeedIntervalMs = 500;
  static constexpr int64_t kPacketLogIntervalMs = 10000;
  // FEC histograms need at least this much of a stream.
  static constexpr int64_t kMinFecHistogramRunMs = 10000;
  // As many frames as the frame buffer keeps (FrameBuffer::kMaxFramesBuffered).
  static constexpr size_t kMaxFramesAwaitingDecode = 800;

  // Everything is borrowed; `config` must outlive the receiver. May be
  // null: `rtt_stats`, `packet_router`, `process_thread` (nothing is
  // registered), `keyframe_request_sender` (the module sends a PLI),
  // `csrc_observer`, `user_request_ack_observer`, `bwe_feedback_observer`,
  // `global_config` (the process-wide one is read).
  RtpVideoStreamReceiver(Clock* clock, Transport* transport, RtcpRttStats* rtt_stats,
                         PacketRouter* packet_router, const VideoReceiveStream::Config* config,
                         ReceiveStatistics* rtp_receive_statistics,
                         ReceiveStatisticsProxy* receive_stats_proxy,
                         ProcessThread* process_thread, NackSender* nack_sender,
                         KeyFrameRequestSender* keyframe_request_sender,
                         video_coding::OnCompleteFrameCallback* complete_frame_callback,
                         VideoCSrcObserver* csrc_observer,
                         UserRequestAckObserver* user_request_ack_observer,
                         rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor,
                         rtc::scoped_refptr<FrameTransformerInterface> frame_transformer,
                         SendSideBweFeedbackObserver* bwe_feedback_observer,
                         const VexoGlobalConfig* global_config = nullptr);
  ~RtpVideoStreamReceiver() override;
  RtpVideoStreamReceiver(const RtpVideoStreamReceiver&) = delete;
  RtpVideoStreamReceiver& operator=(const RtpVideoStreamReceiver&) = delete;

  // The packet buffer's maximum size for the text of the field trial
  // "VRTC-PacketBufferMaxSize": a power of two of at least 1, else 2048
  // (with a warning unless the text is empty).
  static size_t PacketBufferMaxSizeFromTrial(const std::string& trial);

  // Existing entries for the payload type are kept.
  void AddReceiveCodec(const VideoCodec& codec,
                       const std::map<std::string, std::string>& codec_params, bool raw_payload);
  void StartReceive();
  // Also resets the receive jitter window.
  void StopReceive();

  // --- RTCP side ---
  // False, parsing nothing, while not receiving.
  bool DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length);
  // Empty before the first sender report and before the first packet; the
  // current delay and the stream's own fields are left to the stream.
  absl::optional<Syncable::Info> GetSyncInfo() const;
  bool UpdateRecentJitterStats(ReceiveJitterStats* stats);
  RecentRtpQualityCounter::Snapshot GetRecentRtpQualityStats();
  // The recent maximum 95th-percentile jitter, reset to 0 by the read.
  int32_t TakeRecentMaxJitterMs();
  // ULPFEC packets that came inside RED on the media SSRC since the start.
  // Any thread.
  int64_t UlpfecPacketsReceived() const;

  void FrameContinuous(int64_t picture_id);
  void FrameDecoded(int64_t picture_id);
  // Complete frames whose last sequence number is remembered until they
  // decode; at most kMaxFramesAwaitingDecode.
  size_t FramesAwaitingDecode();
  // RTCP follows the configured mode while the network is up, off while down.
  void SignalNetworkState(bool network_up);

  void AddSecondarySink(RtpPacketSinkInterface* sink);
  void RemoveSecondarySink(const RtpPacketSinkInterface* sink);

  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor);
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer);

  // Set once by the stream after it has built its frame buffer.
  void SetFrameBuffer(VideoFrameBufferFeed* frame_buffer);
  video_coding::PacketBuffer* packet_buffer() { return &packet_buffer_; }
  RtpRtcp* rtp_rtcp() { return rtp_rtcp_.get(); }
  bool frames_decryptable() const { return frames_decryptable_.load(); }

  // Where the RTP dump goes (default: the dump directory); for tests.
  void SetRtpDumpPathMakerForTesting(VideoRtpCapture::PathMaker make_path);

  // LossNotificationSender: forwarded to the module.
  void SendLossNotification(uint16_t last_decoded_seq_num, uint16_t last_received_seq_num,
                            bool decodability_flag, bool buffering_allowed) override;
  // RtpPacketSinkInterface.
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  // TransportRecvLossObserver: forwarded to the module.
  void OnTransportRecvLoss(uint32_t value) override;
  // RecoveredPacketReceiver: a packet restored by the ULPFEC receiver or a
  // FEC receive stream.
  void OnRecoveredPacket(const uint8_t* packet, size_t packet_length) override;
  // KeyFrameRequestSender: the given sender, else a PLI from the module.
  void RequestKeyFrame() override;
  void OnAssembledFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) override;
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override;
  void OnDecryptedFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) override;
  void OnDecryptionStatusChange(FrameDecryptionStatus status) override;
  // RtcpUserRequestSender. Layer -1 goes out as 0xFFFFFFFF.
  void SendUserRequestLayer(int32_t layer, uint16_t sequence_number) override;
  void SendUserPauseOrResume(bool flag, uint16_t sequence_number) override;
  void SendRemoteRecentRtpQualityStats(uint64_t value) override;
  // RTCPJBSizeInterface.
  void GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms, uint32_t* peer_id) override;
  // RtpVideoFrameReceiver: a frame back from the frame transformer.
  void ManageFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) override;

 private:
  // Batches key-frame requests, NACKs and loss notifications into one
  // compound RTCP send.
  class RtcpFeedbackBuffer : public KeyFrameRequestSender,
                             public NackSender,
                             public LossNotificationSender {
   public:
    RtcpFeedbackBuffer(KeyFrameRequestSender* key_frame_request_sender, NackSender* nack_sender,
                       LossNotificationSender* loss_notification_sender);
    ~RtcpFeedbackBuffer() override = default;

    void RequestKeyFrame() override;
    void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override;
    void SendLossNotification(uint16_t last_decoded_seq_num, uint16_t last_received_seq_num,
                              bool decodability_flag, bool buffering_allowed) override;
    void SendBufferedRtcpFeedback();

   private:
    struct LossNotificationState {
      uint16_t last_decoded_seq_num = 0;
      uint16_t last_received_seq_num = 0;
      bool decodability_flag = false;
    };
    void SendBufferedRtcpFeedbackLocked(bool* request_key_frame, std::vector<uint16_t>* nacks,
                                        absl::optional<LossNotificationState>* loss_state);
    void Send(bool request_key_frame, std::vector<uint16_t> nacks,
              absl::optional<LossNotificationState> loss_state);

    KeyFrameRequestSender* const key_frame_request_sender_;
    NackSender* const nack_sender_;
    LossNotificationSender* const loss_notification_sender_;
    rtc::RecursiveLock lock_;
    bool request_key_frame_ = false;
    std::vector<uint16_t> nack_sequence_numbers_;
    absl::optional<LossNotificationState> lntf_state_;
  };

  void ReceivePacket(const RtpPacketReceived& packet);
  void NotifyReceiverOfEmptyPacket(uint16_t seq_num);
  // Hands the numbers the NACK module gave up to the packet buffer.
  void ForwardGivenUpPackets();
  void InsertSpsPpsIntoTracker(uint8_t payload_type);
  void WriteRtpDump(const RtpPacketReceived& packet);
  void ReportFirstPacket(uint32_t ssrc, bool key_frame);
  void UpdateFecHistograms();

  Clock* const clock_;
  const VideoReceiveStream::Config& config_;
  const VexoGlobalConfig* const global_config_;
  PacketRouter* const packet_router_;
  ProcessThread* const process_thread_;

  RemoteNtpTimeEstimator ntp_estimator_;
  RtpHeaderExtensionMap rtp_header_extensions_;
  ReceiveStatistics* const rtp_receive_statistics_;
  std::unique_ptr<UlpfecReceiver> ulpfec_receiver_;

  std::atomic<bool> receiving_{false};
  int64_t last_packet_log_ms_ = -1;
  int64_t last_rtcp_feed_ntp_ms_ = 0;

  std::unique_ptr<RtpRtcp> rtp_rtcp_;

  VideoCSrcObserver* const csrc_observer_;
  video_coding::OnCompleteFrameCallback* const complete_frame_callback_;
  KeyFrameRequestSender* const keyframe_request_sender_;

  RtcpFeedbackBuffer rtcp_feedback_buffer_;
  std::unique_ptr<LossNotificationController> loss_notification_controller_;
  std::unique_ptr<NackModule> nack_module_;
  video_coding::PacketBuffer packet_buffer_;
  std::atomic<VideoFrameBufferFeed*> frame_buffer_{nullptr};

  // Packet thread and StopReceive; UpdateRecentJitterStats reads it.
  mutable std::mutex jitter_lock_;
  ReceiveJitterStatistics receive_jitter_statistics_;

  rtc::RecursiveLock reference_finder_lock_;
  std::unique_ptr<video_coding::RtpFrameReferenceFinder> reference_finder_;
  absl::optional<VideoCodecType> current_codec_;
  uint32_t last_assembled_frame_rtp_timestamp_ = 0;

  std::mutex last_seq_num_lock_;
  std::map<int64_t, uint16_t> last_seq_num_for_pic_id_;

  H264SpsPpsTracker h264_tracker_;
  H265VpsSpsPpsTracker h265_tracker_;
  std::map<uint8_t, absl::optional<VideoCodecType>> payload_type_map_;
  std::map<uint8_t, std::unique_ptr<RtpDepacketizer>> depacketizers_;
  // Packets the depacketizer refused: a peer can send them at packet rate,
  // so one in 100 is logged (the depacketizer limits its own lines).
  rtc::OneInNCounter unparsed_payloads_{100};
  std::map<uint8_t, std::map<std::string, std::string>> pt_codec_params_;
  int16_t last_payload_type_ = -1;
  bool has_received_frame_ = false;

  // Recursive: an FEC sink may recover a packet while it is being handed a
  // packet, and the call delivers the recovered one straight back here,
  // where it reaches the sinks again on the same thread.
  std::recursive_mutex secondary_sinks_lock_;
  std::vector<RtpPacketSinkInterface*> secondary_sinks_;

  mutable std::mutex rtp_sources_lock_;
  absl::optional<uint32_t> last_received_rtp_timestamp_;
  absl::optional<int64_t> last_received_rtp_system_time_ms_;

  const int64_t creation_time_ms_;
  VideoRtpCapture::PathMaker rtp_dump_path_maker_;
  std::unique_ptr<VideoRtpCapture> rtp_dump_;

  std::unique_ptr<BufferedFrameDecryptor> buffered_frame_decryptor_;
  std::atomic<bool> frames_decryptable_{false};
  absl::optional<ColorSpace> last_color_space_;
  std::atomic<int64_t> last_completed_picture_id_{0};
  int32_t last_layer_id_ = -1;
  int32_t last_simulcast_idx_ = -1;

  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> frame_transformer_delegate_;
  std::atomic<int64_t> jitter_buffer_quantile_ms_{0};

  std::mutex first_frame_lock_;
  bool first_frame_callback_enabled_ = false;
  bool first_packet_reported_ = false;
  bool first_key_packet_reported_ = false;
  bool first_key_frame_assembled_reported_ = false;

  std::atomic<int32_t> recent_max_jitter_ms_{0};
};

}  // namespace vrtc

#endif  // VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
