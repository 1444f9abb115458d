// vrtc::internal::VideoReceiveStream: the call's video receive stream for one
// remote SSRC. It owns the RTP front end (RtpVideoStreamReceiver), the frame
// buffer and the decoders with their "DecodingQueue" task queue, the
// optional pre-render queue, the lip-sync module and the RTCP user module
// for layer changes. Complete frames go from the RTP side into the frame
// buffer; the decode loop takes them out on the decoding queue, decodes them
// and hands the pictures (through the pre-render queue when smoothing is on)
// to the configured renderer.
//
//   vrtc::VideoReceiveStreamParams params;   // from the call
//   params.config = &config;                 // decoders with their factories
//   auto stream = std::make_unique<vrtc::internal::VideoReceiveStream>(params);
//   stream->Start();
//   controller.OnRtpPacket(packet);          // RTP of config.rtp.remote_ssrc
//   vrtc::VideoReceiveStream::Stats stats = stream->GetStats(/*periodic=*/false);
//   stream->Stop();
//
// Construction, Start, Stop, destruction and the control operations run on
// the owning worker thread; frames arrive on the packet thread; decoding
// runs on "DecodingQueue"; rendered frames arrive on the decoder's output
// thread or the pre-render queue.
#ifndef VIDEO_VIDEO_RECEIVE_STREAM_H_
#define VIDEO_VIDEO_RECEIVE_STREAM_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/e2e_delay_info.h"
#include "api/rtp_receiver_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_decoder.h"
#include "call/av_sync_streams.h"
#include "call/call_stream_factories.h"
#include "call/mas_streams.h"
#include "call/receive_jitter_statistics.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "call/rtx_receive_stream.h"
#include "call/syncable.h"
#include "call/video_receive_stream.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/include/feedback_senders.h"
#include "modules/video_coding/incoming_video_stream.h"
#include "modules/video_coding/timing.h"
#include "modules/video_coding/video_receiver2.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/render_block_stat.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"
#include "video/frame_buffer_feed.h"
#include "video/internal/video_source_tracking.h"
#include "video/receive_statistics_proxy.h"
#include "video/rtcp_user_module.h"
#include "video/rtp_streams_synchronizer.h"
#include "video/rtp_video_stream_receiver.h"
#include "video/transport_adapter.h"
#include "video/video_stream_decoder.h"

class VexoGlobalConfig;

namespace rtc {
class QoETrace;
class Thread;
}  // namespace rtc

namespace vrtc {

class RQfecReceiveStream;
class RSfecReceiveStream;

namespace internal {

class VideoReceiveStream : public CallVideoReceiveStream,
                           public rtc::VideoSinkInterface<VideoFrame>,
                           public NackSender,
                           public video_coding::OnCompleteFrameCallback,
                           public Syncable,
                           public CallStatsObserver,
                           public rtc::MessageHandler,
                           public VideoCSrcObserver,
                           public UserRequestAckObserver,
                           public AVSyncVideoStream,
                           public MASVideoStream {
 public:
  // Refused above this (SetBaseMinimumPlayoutDelayMs).
  static constexpr int kMaxBaseMinimumPlayoutDelayMs = 3000;
  static constexpr int kRenderBlockStatIntervalMs = 600;
  // The periodic messages Start posts on its thread and Stop removes.
  enum : uint32_t {
    // Every 1000 ms: interval averages of the statistics.
    kMsgSampleAverages = 10,
    // Every 1000 ms: the render-block share to the sender.
    kMsgRecentQualityFeedback = 11,
    // Every 2000 ms: the worst jitter record, raised as "netStats" once per
    // network statistics interval.
    kMsgNetworkStats = 12,
  };

  // `global_config` null: the process-wide configuration.
  explicit VideoReceiveStream(const VideoReceiveStreamParams& params,
                              const VexoGlobalConfig* global_config = nullptr);
  ~VideoReceiveStream() override;
  VideoReceiveStream(const VideoReceiveStream&) = delete;
  VideoReceiveStream& operator=(const VideoReceiveStream&) = delete;

  // --- The stream's operations (vrtc::VideoReceiveStream) ---
  void Start() override;
  void Stop() override;
  Stats GetStats(bool periodic) override;
  void AddSecondarySink(RtpPacketSinkInterface* sink) override;
  void RemoveSecondarySink(const RtpPacketSinkInterface* sink) override;
  void SetRSfecReceiveStream(RSfecReceiveStream* stream) override { rs_fec_stream_ = stream; }
  void SetRQfecReceiveStream(RQfecReceiveStream* stream) override { rq_fec_stream_ = stream; }
  std::vector<RtpSource> GetSources() const override;
  // False above kMaxBaseMinimumPlayoutDelayMs.
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override;
  int GetBaseMinimumPlayoutDelayMs() const override;
  void RequestKeyFrame() override;
  void ChangeLayer(int layer) override;
  void PauseOrResume(bool pause) override;
  void SetIsScreen() override;
  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) override;
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) override;
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) override;
  void GenerateKeyFrame() override;
  // Waits for the decoding queue, which owns the recording.
  RecordingState SetAndGetRecordingState(RecordingState state, bool generate_key_frame) override;
  bool GetSyncStats(AVSyncPairStats* stats) override;
  bool HasRecentPeer() const override;
  // At most 3000 ms old (not cleared by reading).
  absl::optional<E2eDelayInfo> GetE2EDelay() const override;
  void SetStatsLabel(const std::string& label) override;
  // Total received bitrate over `window_ms`; `red_ratio` gets the share of
  // FEC and RTX against media (at most 6).
  uint32_t GetReceivedBitrate(int64_t window_ms, double* red_ratio, bool use_max) const;

  // Written by the multi-stream subscription manager.
  void SetAdaptiveSubscriptionFlags(bool enabled, bool muted, bool layer_lowered, bool limited);
  bool is_screen() const { return is_screen_.load(); }

  // CallVideoReceiveStream.
  const Config& GetConfig() const override { return config_; }
  void SignalNetworkState(NetworkState state) override;
  bool DeliverRtcp(const uint8_t* packet, size_t length) override;

  // rtc::VideoSinkInterface: a decoded (or pre-render-queued) picture.
  void OnFrame(const VideoFrame& video_frame) override;
  // NackSender: nothing while the subscription has muted the stream.
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override;
  // OnCompleteFrameCallback: from the RTP side, on the packet thread.
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override;
  // CallStatsObserver.
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  // rtc::MessageHandler: the periodic messages, on the thread that started
  // the stream.
  void OnMessage(rtc::Message* msg) override;
  // Syncable.
  uint32_t id() const override;
  absl::optional<Syncable::Info> GetInfo() const override;
  void SetMinimumPlayoutDelay(int delay_ms) override;
  // VideoCSrcObserver.
  void OnCsrcPeer(uint32_t peer_id) override;
  uint32_t GetPeerId() const override;
  // UserRequestAckObserver.
  void OnUserRequestAck(int error, uint16_t acked_sequence_number, int source) override;

  // AVSyncVideoStream. Receiving: a packet within the last 5000 ms.
  bool IsNeedSync() const override { return config_.is_need_sync; }
  AVSyncSynchronizer* GetSynchronizer() override { return &rtp_stream_sync_; }
  bool IsReceiving() const override;
  uint32_t RemoteSsrc() const override { return config_.rtp.remote_ssrc; }

  // MASVideoStream: the subscription manager's view.
  bool IsScreenShare() const override { return is_screen_.load(); }
  int32_t view_priority() const override { return view_priority_.load(); }
  void set_view_priority(int32_t priority) override { view_priority_ = priority; }
  void set_peer_priority(int32_t priority) override { peer_priority_ = priority; }
  void set_downgrade_indication(int32_t indication) override { downgrade_indication_ = indication; }
  void set_mas_managed(bool managed) override { subscription_enabled_ = managed; }
  void set_mas_muted(bool muted) override { subscription_muted_ = muted; }
  void set_mas_degraded(bool degraded) override { subscription_layer_lowered_ = degraded; }
  void set_mas_perf_limited(bool limited) override { subscription_limited_ = limited; }
  int32_t MasManagementStatus() const override;
  MASReceivingBitrate ReceivingBitrate(bool maximum, int64_t window_ms) const override;
  float BlockRatio() const override;
  int64_t RttMs() const override;

  // For tests.
  RtpVideoStreamReceiver* rtp_video_stream_receiver() { return rtp_video_stream_receiver_.get(); }
  size_t frames_buffered() const { return frame_buffer_->frames_buffered(); }
  const VCMTiming& timing() const { return *timing_; }
  int AdaptiveSubscriptionState() const;

 private:
  class FrameBufferFeed;

  void UpdatePlayoutDelays();  // playout_delay_lock_ held
  void RegisterDecoders();
  void StartNextDecode();
  void HandleEncodedFrame(std::unique_ptr<video_coding::EncodedFrame> frame);
  void HandleFrameBufferTimeout();
  void RequestKeyFrameAt(int64_t now_ms);
  bool KeyFramePacketRecently(int64_t now_ms);
  void RecordE2eDelay(const video_coding::EncodedFrame& frame, int64_t decode_start_ms,
                      int64_t jitter_buffer_ms);
  // "VideoReceive Stats:" and the statistics text, read without resetting
  // anything; the periodic media trace's line.
  std::string StatsTraceText();
  // The standard render block statistic's blocked share (%), read without
  // reset: 0 before a block is counted, none before any time has elapsed.
  absl::optional<float> RenderBlockShare() const;
  void PostPeriodicMessages();
  void SendRecentQualityFeedback();
  void UpdateNetworkStats();

  const VexoGlobalConfig* const global_config_;
  TaskQueueFactory* const task_queue_factory_;
  RtpStreamReceiverControllerInterface* const receiver_controller_;
  TransportAdapter transport_adapter_;
  const Config config_;
  const int num_cpu_cores_;
  const int spr_max_cached_frames_;
  ProcessThread* const process_thread_;
  ProcessThread* const sync_process_thread_;
  CallStatsInterface* const call_stats_;
  Clock* const clock_;

  std::string stats_label_;
  bool decoder_running_ = false;
  bool decoder_stopped_ = true;  // decoding queue

  VideoSourceTracking source_tracker_;
  ReceiveStatisticsProxy stats_proxy_;
  std::unique_ptr<ReceiveStatistics> rtp_receive_statistics_;
  std::unique_ptr<VCMTiming> timing_;
  VideoReceiver2 video_receiver_;
  std::unique_ptr<IncomingVideoStream> incoming_video_stream_;
  // The pre-render queue's figures of the last periodic read.
  RenderStats smooth_render_stats_;
  std::unique_ptr<RtpVideoStreamReceiver> rtp_video_stream_receiver_;
  RtcpUserModule rtcp_user_module_;
  std::unique_ptr<VideoStreamDecoder> video_stream_decoder_;
  RtpStreamsSynchronizer rtp_stream_sync_;
  std::vector<std::unique_ptr<VideoDecoder>> video_decoders_;
  std::vector<int> registered_payload_types_;
  std::unique_ptr<video_coding::FrameBuffer> frame_buffer_;
  std::unique_ptr<FrameBufferFeed> frame_buffer_feed_;
  std::unique_ptr<RtpStreamReceiverInterface> media_receiver_;
  std::unique_ptr<RtxReceiveStream> rtx_receive_stream_;
  std::unique_ptr<RtpStreamReceiverInterface> rtx_receiver_;
  std::atomic<RSfecReceiveStream*> rs_fec_stream_{nullptr};
  std::atomic<RQfecReceiveStream*> rq_fec_stream_{nullptr};

  // Decoding queue.
  bool keyframe_required_ = true;
  bool frame_decoded_ = false;
  int64_t last_keyframe_request_ms_ = 0;
  std::atomic<int64_t> last_complete_frame_time_ms_{0};
  const int64_t max_wait_for_keyframe_ms_;
  const int64_t max_wait_for_frame_ms_;

  mutable std::mutex playout_delay_lock_;
  int frame_minimum_playout_delay_ms_ = -1;
  int base_minimum_playout_delay_ms_ = -1;
  int syncable_minimum_playout_delay_ms_ = -1;
  int frame_maximum_playout_delay_ms_ = -1;

  // Decoding queue.
  bool keyframe_generation_requested_ = false;
  std::function<void(const RecordableEncodedFrame&)> recording_callback_;
  bool first_frame_rendered_ = false;
  std::mutex observer_lock_;
  rtc::scoped_refptr<DecoderStatsFeedback> frame_decoded_observer_;

  std::unique_ptr<rtc::RenderBlockStat> render_block_stat_;
  std::unique_ptr<rtc::RenderBlockStat> threshold_render_block_stat_;
  std::shared_ptr<rtc::RenderBlockStat> pre_render_block_stat_;

  std::atomic<int64_t> last_peer_time_ms_{0};
  std::atomic<uint32_t> remote_peer_id_{0};
  std::atomic<bool> is_screen_{false};
  std::atomic<int32_t> view_priority_{0};
  std::atomic<int32_t> peer_priority_{3};
  std::atomic<int32_t> downgrade_indication_{3};

  mutable std::mutex stats_lock_;
  int64_t render_delay_sum_ms_ = 0;
  int64_t render_delay_count_ = 0;
  int64_t avg_rtt_ms_ = 0;
  int64_t max_rtt_ms_ = 0;
  absl::optional<E2eDelayInfo> e2e_delay_;
  int64_t e2e_update_time_ms_ = 0;

  const bool extreme_speed_;
  const bool quantile_adaption_;
  const bool smooth_render_time_;
  const int64_t smooth_render_max_wait_ms_;

  std::mutex first_frame_lock_;
  bool first_frame_callbacks_enabled_ = false;
  bool first_frame_pre_decode_reported_ = false;
  bool first_frame_decoded_reported_ = false;
  rtcmedia::VideoFirstFrameReceivedCallback* first_frame_callback_ = nullptr;

  std::atomic<bool> subscription_enabled_{false};
  std::atomic<bool> subscription_muted_{false};
  std::atomic<bool> subscription_layer_lowered_{false};
  std::atomic<bool> subscription_limited_{false};
  std::atomic<bool> decoder_running_for_stats_{false};

  int last_frame_width_ = 0;
  int last_frame_height_ = 0;

  // The periodic messages: the thread Start ran on, and the network
  // statistics of the running period (that thread only).
  std::atomic<rtc::Thread*> message_thread_{nullptr};
  const bool recent_quality_feedback_;
  const bool report_network_stats_;
  const int network_stats_interval_ms_;
  ReceiveJitterStats worst_jitter_record_;
  int max_half_rtt_ms_ = 0;
  absl::optional<int64_t> last_network_stats_ms_;

  // Destroyed first among the decoding state: no decode task runs after it.
  std::unique_ptr<rtc::TaskQueue> decode_queue_;
  // On the constructing thread; gone before the decoding queue.
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // VIDEO_VIDEO_RECEIVE_STREAM_H_
