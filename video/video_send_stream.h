// vrtc::internal::VideoSendStream: the video send stream the call makes for
// each outgoing video stream. It owns the send statistics proxy, the video
// stream encoder and the send-stream core (VideoSendStreamImpl); the core
// lives on the transport controller's worker queue ("rtp_send_controller"),
// this thin front on the thread that created it. Start, construction and
// StopPermanentlyAndGetRtpStates wait for the worker queue; Stop and layer
// updates are posted.
//
//   vrtc::internal::VideoSendStream stream(clock, /*num_cpu_cores=*/4, process_thread,
//       task_queue_factory, rtt_stats, transport, allocator, send_delay_stats,
//       event_log, std::move(config), std::move(encoder_config), {}, {},
//       std::move(fec_controller));
//   stream.SetSource(&camera, vrtc::DegradationPreference::BALANCED);
//   stream.Start();
//   ...
//   stream.StopPermanentlyAndGetRtpStates(&rtp_states, &payload_states);
#ifndef VIDEO_VIDEO_SEND_STREAM_H_
#define VIDEO_VIDEO_SEND_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "api/fec_controller.h"
#include "api/task_queue/task_queue_factory.h"
#include "call/send_delay_stats.h"
#include "call/video_send_stream.h"
#include "rtc_base/event.h"
#include "rtc_base/task_queue.h"
#include "video/send_statistics_proxy.h"
#include "video/video_stream_encoder_interface.h"

class VexoGlobalConfig;

namespace vrtc {

class BitrateAllocatorInterface;
class Clock;
class ProcessThread;
class RtcEventLog;
class RtcpRttStats;
class RtpTransportControllerSendInterface;

namespace internal {

class VideoSendStreamImpl;

class VideoSendStream : public vrtc::VideoSendStream {
 public:
  // `fec_controller` null: the stream sends without protection.
  // `global_config` null reads VexoGlobalConfig::GetInstance().
  VideoSendStream(Clock* clock, int num_cpu_cores, ProcessThread* module_process_thread,
                  TaskQueueFactory* task_queue_factory, RtcpRttStats* call_stats,
                  RtpTransportControllerSendInterface* transport,
                  BitrateAllocatorInterface* bitrate_allocator, SendDelayStats* send_delay_stats,
                  RtcEventLog* event_log, vrtc::VideoSendStream::Config config,
                  VideoEncoderConfig encoder_config,
                  const std::map<uint32_t, RtpState>& suspended_ssrcs,
                  const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
                  std::unique_ptr<FecController> fec_controller,
                  const VexoGlobalConfig* global_config = nullptr);
  // Stops the encoder and, when StopPermanentlyAndGetRtpStates did not run,
  // destroys the core on the worker queue after the tasks posted before;
  // the encoder is destroyed last, as those tasks may still call it.
  ~VideoSendStream() override;
  VideoSendStream(const VideoSendStream&) = delete;
  VideoSendStream& operator=(const VideoSendStream&) = delete;

  void UpdateActiveSimulcastLayers(std::vector<bool> active_layers) override;
  void SetActiveSimulcastLayersCallback(std::function<void(std::vector<bool>)> callback) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) override;
  void Start() override;
  void Stop() override;
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                 const DegradationPreference& degradation_preference) override;
  void ReconfigureVideoEncoder(VideoEncoderConfig config) override;
  Stats GetStats() override;
  RtpVideoSenderInterface* GetRtpVideoSender() override;

  // On the call's packet-delivery thread.
  void DeliverRtcp(const uint8_t* packet, size_t length);
  void StopPermanentlyAndGetRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                                      std::map<uint32_t, RtpPayloadState>* payload_states);
  // The room's user count; the quality control of the encoder reads it.
  void SetUserCount(uint64_t user_count);

  // The payload an encoded frame may fill in one packet: the packet size
  // less the RTP header, the extensions a video packet may carry and what
  // FEC and RTX add.
  static size_t MaxDataPayloadLength(const vrtc::VideoSendStream::Config& config);
  // Whether the core hears of every per-layer allocation of the encoder:
  // screen content always, real-time video with the layer indicator
  // extension or the target-bitrate RTCP trial.
  static bool ObservesBitrateAllocation(VideoEncoderConfig::ContentType content_type,
                                        const VexoGlobalConfig& global_config);

  VideoStreamEncoderInterface* encoder_for_testing() { return video_stream_encoder_.get(); }
  VideoSendStreamImpl* core_for_testing() { return send_stream_.get(); }

 private:
  // Runs `task` on the worker queue and waits for it.
  void RunOnWorkerQueueAndWait(std::function<void()> task);

  rtc::TaskQueue* const worker_queue_;
  rtc::Event thread_sync_event_;
  SendStatisticsProxy stats_proxy_;
  SendDelayStats* const send_delay_stats_;
  vrtc::VideoSendStream::Config config_;
  const VideoEncoderConfig::ContentType content_type_;
  std::unique_ptr<VideoSendStreamImpl> send_stream_;
  std::unique_ptr<VideoStreamEncoderInterface> video_stream_encoder_;
  ProcessThread* const module_process_thread_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // VIDEO_VIDEO_SEND_STREAM_H_
