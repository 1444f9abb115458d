/*
 * Wraps a video encoder and a core (VideoSendStreamImpl) that lives on the transport's worker
 * queue, and passes control calls to one or the other. The constructor builds the encoder first,
 * creates the core on the worker queue and waits for it, hooks up the process thread and the
 * bitrate allocation observer, and only then configures the encoder. Start and every teardown path
 * block on the worker queue, while Stop and layer updates are only posted to it. Teardown keeps a
 * fixed order: stop the encoder, deregister the process thread, stop and destroy the core on its
 * queue, then destroy the encoder.
 */
#include "video/video_send_stream.h"

#include <sstream>
#include <string>
#include <utility>

#include "call/rtp_transport_controller_send_interface.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "video/video_send_stream_impl.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace internal {
namespace {

// The fixed RTP header, without CSRCs or extensions.
constexpr size_t kRtpHeaderSize = 12;
// What a FlexFEC packet adds besides its extensions: its own RTP header and
// the FlexFEC header.
constexpr size_t kFlexfecOverhead = 32;
// The RED and ULPFEC headers of a protected packet.
constexpr size_t kUlpfecOverhead = 18;
// Counted whenever RED is configured, even when ULPFEC is not.
constexpr size_t kRedOverhead = 1;
// The original sequence number an RTX packet carries.
constexpr size_t kRtxOverhead = 2;

// A sender without a FEC controller of its own protects nothing: NACK is the
// only repair.
class NoProtectionFecController : public FecController {
 public:
  void OnGetPadding() override {}
};

}  // namespace

// Subtracts every per-packet overhead the config can add from max_packet_size. For example, with
// max_packet_size 1200, no extensions, and ULPFEC, RED and RTX all enabled, the overhead is 12 +
// 18 + 1 + 2 = 33, so the result is 1167. With FlexFEC and RTX instead, it is 12 + 32 + 2 = 46, so
// the result is 1154.
size_t VideoSendStream::MaxDataPayloadLength(const vrtc::VideoSendStream::Config& config) {
  size_t header_size = kRtpHeaderSize;
  size_t fec_extensions_size = 0;
  // Without extensions, fec_extensions_size stays 0, so the FEC branches below add only their
  // fixed overhead.
  if (!config.rtp.extensions.empty()) {
    RtpHeaderExtensionMap extensions_map(config.rtp.extensions);
    header_size += HeaderExtensionBlockSize(RTPSender::VideoExtensionSizes(), extensions_map);
    // Computed here but only added below if a FEC scheme is enabled.
    fec_extensions_size = HeaderExtensionBlockSize(RTPSender::FecExtensionSizes(), extensions_map);
  }
  // A negative payload type means that scheme is off.
  if (config.rtp.flexfec.payload_type >= 0) {
    // FlexFEC replaces ULPFEC and RED.
    header_size += fec_extensions_size + kFlexfecOverhead;
  } else {
    if (config.rtp.ulpfec.ulpfec_payload_type >= 0) {
      header_size += fec_extensions_size + kUlpfecOverhead;
    }
    if (config.rtp.ulpfec.red_payload_type >= 0) header_size += kRedOverhead;
  }
  if (config.rtp.rtx.payload_type >= 0) header_size += kRtxOverhead;
  // Returns 0 rather than wrapping around when the overhead is as large as or larger than the
  // packet.
  return config.rtp.max_packet_size > header_size ? config.rtp.max_packet_size - header_size : 0;
}

bool VideoSendStream::ObservesBitrateAllocation(VideoEncoderConfig::ContentType content_type,
                                                const VexoGlobalConfig& global_config) {
  // The layer indicator extension and screen content report their target
  // bitrate per layer, so the core must hear of every allocation.
  return content_type == VideoEncoderConfig::ContentType::kScreen ||
         IsFieldTrialEnabled("VRTC-Target-Bitrate-Rtcp") ||
         (content_type == VideoEncoderConfig::ContentType::kRealtimeVideo &&
          global_config.EnableVideoLayerIndicatorExtension);
}

VideoSendStream::VideoSendStream(
    Clock* clock, int num_cpu_cores, ProcessThread* module_process_thread,
    TaskQueueFactory* task_queue_factory, RtcpRttStats* call_stats,
    RtpTransportControllerSendInterface* transport, BitrateAllocatorInterface* bitrate_allocator,
    SendDelayStats* send_delay_stats, RtcEventLog* event_log,
    vrtc::VideoSendStream::Config config, VideoEncoderConfig encoder_config,
    const std::map<uint32_t, RtpState>& suspended_ssrcs,
    const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
    std::unique_ptr<FecController> fec_controller, const VexoGlobalConfig* global_config)
    : worker_queue_(transport->GetWorkerQueue()),
      stats_proxy_(clock, config, encoder_config.content_type),
      send_delay_stats_(send_delay_stats),
      config_(std::move(config)),
      content_type_(encoder_config.content_type),
      module_process_thread_(module_process_thread) {
  // Falls back to the process-wide instance, and the encoder and the core both receive this same
  // pointer.
  const VexoGlobalConfig* global =
      global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance();
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(config_.rtp.lntf.enabled));
  settings.experiment_cpu_load_estimator = config_.encoder_settings.experiment_cpu_load_estimator;
  settings.encoder_factory = config_.encoder_settings.encoder_factory;
  settings.bitrate_allocator_factory = config_.encoder_settings.bitrate_allocator_factory;
  settings.global_config = global;
  // The encoder is built before the core because the core is given a raw pointer to it.
  video_stream_encoder_ = BuildVideoStreamEncoder(&config_, clock, task_queue_factory,
                                                  num_cpu_cores, &stats_proxy_, settings);
  // Makes sure the core always receives a controller.
  if (!fec_controller) fec_controller = std::make_unique<NoProtectionFecController>();

  // Capturing by reference works here because the call blocks until the core has been constructed
  // on the worker queue.
  RunOnWorkerQueueAndWait([&] {
    send_stream_ = std::make_unique<VideoSendStreamImpl>(
        clock, &stats_proxy_, worker_queue_, call_stats, transport, bitrate_allocator,
        send_delay_stats, video_stream_encoder_.get(), event_log, &config_,
        encoder_config.max_bitrate_bps, encoder_config.bitrate_priority, suspended_ssrcs,
        suspended_payload_states, encoder_config.content_type, std::move(fec_controller),
        global);
  });
  // The process thread is optional, and the same check guards deregistration in both teardown
  // paths.
  if (module_process_thread_ != nullptr) {
    send_stream_->rtp_video_sender()->RegisterProcessThread(module_process_thread_);
  }
  if (ObservesBitrateAllocation(content_type_, *global)) {
    video_stream_encoder_->SetBitrateAllocationObserver(send_stream_.get());
  }
  // The first encoder configuration happens only after the core and the allocation observer are in
  // place.
  ReconfigureVideoEncoder(encoder_config);
}

VideoSendStream::~VideoSendStream() {
  if (video_stream_encoder_) {
    RTC_LOG(LS_INFO) << "VideoSendStream::~VideoSendStream this:" << static_cast<void*>(this)
                     << " encoder:" << static_cast<void*>(video_stream_encoder_.get());
    // No frame reaches the core after this.
    video_stream_encoder_->Stop();
  }
  if (send_stream_) {
    // Posted Stop and layer tasks hold the core and call the encoder: the
    // core goes after them, on the queue it lives on, while the (stopped)
    // encoder still exists.
    if (module_process_thread_ != nullptr) {
      send_stream_->rtp_video_sender()->DeRegisterProcessThread();
    }
    RunOnWorkerQueueAndWait([this] {
      send_stream_->Stop();
      send_stream_.reset();
    });
  }
  // The encoder is destroyed last, after the core, which held a raw pointer to it, is gone.
  video_stream_encoder_.reset();
}

// The task is captured by reference, which depends on the unbounded wait below keeping it alive
// until the posted lambda has run it.
void VideoSendStream::RunOnWorkerQueueAndWait(std::function<void()> task) {
  worker_queue_->PostTask([this, &task] {
    task();
    thread_sync_event_.Set();
  });
  thread_sync_event_.Wait(rtc::Event::kForever);
}

void VideoSendStream::UpdateActiveSimulcastLayers(std::vector<bool> active_layers) {
  // Builds a log string such as {1, 0, 1} for three layers where the middle one is off.
  std::string flags = "{";
  for (size_t i = 0; i < active_layers.size(); ++i) {
    if (i > 0) flags += ", ";
    flags += active_layers[i] ? "1" : "0";
  }
  flags += "}";
  RTC_LOG(LS_INFO) << "VideoSendStream::UpdateActiveSimulcastLayers " << flags;
  VideoSendStreamImpl* core = send_stream_.get();
  // After StopPermanentlyAndGetRtpStates the core is gone, so later layer updates do nothing.
  if (core == nullptr) return;  // stopped for good
  worker_queue_->PostTask([core, active_layers = std::move(active_layers)] {
    core->UpdateActiveSimulcastLayers(active_layers);
  });
}

void VideoSendStream::SetActiveSimulcastLayersCallback(
    std::function<void(std::vector<bool>)> callback) {
  // Writes the core's field directly from the calling thread, not through the worker queue, and
  // does nothing once the core is gone.
  if (send_stream_) send_stream_->active_layers_callback_ = std::move(callback);
}

void VideoSendStream::SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) {
  if (video_stream_encoder_) video_stream_encoder_->SetSceneChangeObserver(std::move(observer));
}

void VideoSendStream::SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) {
  if (video_stream_encoder_) video_stream_encoder_->SetEncoderStatsObserver(std::move(observer));
}

void VideoSendStream::Start() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Start";
  // Blocks until the core has started, whereas Stop below only posts its work.
  RunOnWorkerQueueAndWait([this] { send_stream_->Start(); });
}

void VideoSendStream::Stop() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Stop";
  VideoSendStreamImpl* core = send_stream_.get();
  if (core == nullptr) return;
  worker_queue_->PostTask([core] { core->Stop(); });
}

void VideoSendStream::SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                                const DegradationPreference& degradation_preference) {
  video_stream_encoder_->SetSource(source, degradation_preference);
}

void VideoSendStream::ReconfigureVideoEncoder(VideoEncoderConfig config) {
  // The payload limit always comes from the stream's RTP config, not from the encoder config
  // passed in.
  video_stream_encoder_->ConfigureEncoder(std::move(config), MaxDataPayloadLength(config_));
}

vrtc::VideoSendStream::Stats VideoSendStream::GetStats() {
  // Adds the per-SSRC send delay to each substream's stats. Because GetAndResetStats clears its
  // data, each call reports only the delay measured since the previous call, and substreams
  // without data keep their existing fields.
  Stats stats = stats_proxy_.GetStats();
  if (send_delay_stats_ != nullptr) {
    for (auto& substream : stats.substreams) {
      AggregatedStats delay;
      if (!send_delay_stats_->GetAndResetStats(substream.first, &delay)) continue;
      StreamStats& entry = substream.second;
      entry.send_delay_min_ms = delay.min;
      entry.send_delay_max_ms = delay.max;
      entry.send_delay_avg_ms = delay.average;
      entry.send_delay_samples = static_cast<int32_t>(delay.num_samples);
      // Logs only substreams whose average send delay is 20 ms or more.
      if (delay.average >= 20) {
        RTC_LOG(LS_INFO) << "[SendDelayStats] video min:" << delay.min << ", max:" << delay.max
                         << ", avg:" << delay.average << ", samples:" << delay.num_samples
                         << ", size:" << entry.width << "*" << entry.height
                         << ", ssrc:" << substream.first;
      }
    }
  }
  RTC_LOG(LS_INFO) << "[FRAME_ENCODE] " << stats.ToString(rtc::WallClockMillis());
  return stats;
}

RtpVideoSenderInterface* VideoSendStream::GetRtpVideoSender() {
  // Returns null once the core has been destroyed.
  return send_stream_ ? send_stream_->rtp_video_sender() : nullptr;
}

void VideoSendStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  send_stream_->DeliverRtcp(packet, length);
}

// Stops the encoder, then, on the worker queue, stops the core, copies its RTP and payload states
// out, and destroys it. The output maps have the same shapes that the constructor takes as
// suspended_ssrcs and suspended_payload_states.
void VideoSendStream::StopPermanentlyAndGetRtpStates(
    std::map<uint32_t, RtpState>* rtp_states,
    std::map<uint32_t, RtpPayloadState>* payload_states) {
  RTC_LOG(LS_INFO) << "VideoSendStream::StopPermanentlyAndGetRtpStates";
  // The encoder is stopped even when the core is already gone.
  video_stream_encoder_->Stop();
  if (!send_stream_) return;
  if (module_process_thread_ != nullptr) {
    send_stream_->rtp_video_sender()->DeRegisterProcessThread();
  }
  RunOnWorkerQueueAndWait([&] {
    send_stream_->Stop();
    *rtp_states = send_stream_->GetRtpStates();
    *payload_states = send_stream_->GetRtpPayloadStates();
    RTC_LOG(LS_INFO) << "VideoSendStream::StopPermanentlyAndGetRtpStates send_stream_ reset";
    send_stream_.reset();
  });
}

void VideoSendStream::SetUserCount(uint64_t user_count) {
  if (video_stream_encoder_) {
    // Narrows the 64-bit count to unsigned long.
    video_stream_encoder_->NotifyRoomUserChange(static_cast<unsigned long>(user_count));
  }
}

}  // namespace internal
}  // namespace vrtc
