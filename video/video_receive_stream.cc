/*
 * Receives one remote video stream by joining RTP/RTCP reception, a frame buffer, playout timing,
 * decoders and rendering for the configured remote SSRC. The constructor builds the receive chain,
 * hooks the RTP receiver to the frame buffer through FrameBufferFeed, and registers modules with
 * the process threads. Start registers decoders, builds the decode and render path, and posts the
 * first decode task to the decode queue. Stop undoes this and waits on the decode queue before it
 * releases the decoders. Playout-delay fields are shared under playout_delay_lock_, and
 * first-frame state is shared under first_frame_lock_ between caller threads and decode-queue
 * tasks.
 */
#include "video/video_receive_stream.h"

#include <set>
#include <string>
#include <utility>

#include "api/task_queue/to_queued_task.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/network_stats_event.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/utility/frame_dumping_decoder.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/one_in_n_counter.h"
#include "rtc_base/system/file_wrapper.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"
#include "video/internal/video_receive_stream_rules.h"

namespace vrtc {
namespace internal {
namespace {

// Protection mode that Start hands to the frame buffer only when FEC is configured and NACK
// history is positive.
constexpr int kNackAndFecProtection = 3;
// Fixed values that CreateDecoderVideoCodec writes into every receive VideoCodec. Start, minimum
// and maximum bitrate all take the same 300 kbps.
constexpr int kDefaultCodecWidth = 320;
constexpr int kDefaultCodecHeight = 180;
constexpr int kDefaultCodecBitrateKbps = 300;
constexpr int kDefaultKeyFrameInterval = 3000;
// Name of the field trial whose value, with each ';' replaced by '/', is the directory for decoder
// input dumps.
constexpr char kDecoderDumpTrial[] = "VRTC-DecoderDataDumpDirectory";

// Stands in for a decoder the factory could not make: the stream still runs
// (RTCP, statistics) and renders nothing.
class NullVideoDecoder : public VideoDecoder {
 public:
  // Reports success even though it logs an error, so the caller goes on as if initialisation
  // worked.
  int32_t InitDecode(const VideoCodec*, int32_t) override {
    RTC_LOG(LS_ERROR) << "Can't initialize NullVideoDecoder.";
    return 0;
  }
  // Returns success without producing an image. No callback is ever registered, so nothing reaches
  // the renderer.
  int32_t Decode(const EncodedImage&, bool, int64_t) override {
    // Called for every frame the peer sends: one line in a hundred.
    if (decode_calls_.Count()) {
      RTC_LOG(LS_ERROR) << "The NullVideoDecoder doesn't support decoding. cnt:"
                        << decode_calls_.count();
    }
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override {
    RTC_LOG(LS_ERROR) << "Can't register decode complete callback on NullVideoDecoder.";
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "NullVideoDecoder"; }

 private:
  // Counts every Decode call. count() supplies the running total for the log line.
  rtc::OneInNCounter decode_calls_{100};
};

// Builds the codec description registered for one configured decoder. The type comes from the
// format name, and the size and bitrates are fixed. VP8, VP9 and H264 get codec-specific defaults,
// and any other type keeps the VideoCodec defaults.
VideoCodec CreateDecoderVideoCodec(const VideoReceiveStream::Decoder& decoder) {
  VideoCodec codec;
  codec.codecType = CodecTypeFromName(decoder.video_format.name);
  // Keeps the low 8 bits of the configured payload type, so a value such as 96 passes through
  // unchanged.
  codec.plType = static_cast<unsigned char>(decoder.payload_type);
  codec.width = kDefaultCodecWidth;
  codec.height = kDefaultCodecHeight;
  codec.startBitrate = codec.minBitrate = codec.maxBitrate = kDefaultCodecBitrateKbps;
  switch (codec.codecType) {
    case kVideoCodecVP8:
      codec.VP8()->complexity = VideoCodecComplexity::kComplexityNormal;
      codec.VP8()->numberOfTemporalLayers = 1;
      codec.VP8()->denoisingOn = true;
      codec.VP8()->automaticResizeOn = false;
      codec.VP8()->frameDroppingOn = true;
      codec.VP8()->keyFrameInterval = kDefaultKeyFrameInterval;
      break;
    case kVideoCodecVP9:
      codec.VP9()->complexity = VideoCodecComplexity::kComplexityNormal;
      codec.VP9()->numberOfTemporalLayers = 1;
      codec.VP9()->denoisingOn = true;
      codec.VP9()->frameDroppingOn = true;
      codec.VP9()->keyFrameInterval = kDefaultKeyFrameInterval;
      codec.VP9()->adaptiveQpMode = true;
      codec.VP9()->automaticResizeOn = true;
      codec.VP9()->numberOfSpatialLayers = 1;
      codec.VP9()->flexibleMode = false;
      codec.VP9()->interLayerPred = InterLayerPredMode::kOn;
      break;
    case kVideoCodecH264:
      *codec.H264() = VideoCodecH264();
      codec.H264()->frameDroppingOn = true;
      break;
    default:
      break;
  }
  return codec;
}

// For example, a trial value "tmp;dumps" and SSRC 1234 give
// "tmp/dumps/vrtc_receive_stream_1234-<monotonic microseconds>.ivf". The time stamp makes names
// from calls at different moments differ.
std::string DecoderDumpPath(const std::string& trial, uint32_t remote_ssrc) {
  std::string directory = trial;
  for (char& c : directory) {
    if (c == ';') c = '/';
  }
  return directory + "/vrtc_receive_stream_" + std::to_string(remote_ssrc) + "-" +
         std::to_string(rtc::MonotonicMicros()) + ".ivf";
}

}  // namespace

// The frame buffer as the RTP side sees it.
class VideoReceiveStream::FrameBufferFeed : public VideoFrameBufferFeed {
 public:
  // Forwards each call unchanged to a frame buffer it does not own. The buffer must stay alive
  // while the RTP receiver can still reach this feed.
  explicit FrameBufferFeed(video_coding::FrameBuffer* buffer) : buffer_(buffer) {}
  int64_t JitterHistogramDelayMs() override { return buffer_->JitterHistogramDelayMs(); }
  void SetPacketLoss(float fraction) override { buffer_->SetPacketLoss(fraction); }
  void UpdateRtt(int64_t rtt_ms) override { buffer_->UpdateRtt(rtt_ms); }
  void OnReceiveJitterStats(const ReceiveJitterStats& stats, int64_t now_ms) override {
    buffer_->OnReceiveJitterStats(stats, now_ms);
  }
  float RenderBlockRatio() const override { return buffer_->RenderBlockRatio(); }
  int TargetVideoDelayMs() const override { return buffer_->TargetVideoDelayMs(); }
  int CurrentVideoDelayMs() const override { return buffer_->CurrentVideoDelayMs(); }
  int64_t LastRttMs() const override { return buffer_->LastRttMs(); }
  float PacketLoss() const override { return buffer_->PacketLoss(); }

 private:
  video_coding::FrameBuffer* const buffer_;
};

// A null global_config or clock falls back to the process-wide instance. The RTP receiver gets
// this stream as its NACK sender, complete-frame callback, CSRC observer and user-request-ack
// observer. It gets no keyframe request sender and no bandwidth feedback observer.
VideoReceiveStream::VideoReceiveStream(const VideoReceiveStreamParams& params,
                                       const VexoGlobalConfig* global_config)
    : global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      task_queue_factory_(params.task_queue_factory),
      receiver_controller_(params.receiver_controller),
      transport_adapter_(params.config->rtcp_send_transport),
      config_(*params.config),
      num_cpu_cores_(params.num_cpu_cores),
      spr_max_cached_frames_(params.spr_max_cached_frames),
      process_thread_(params.module_process_thread),
      sync_process_thread_(params.sync_process_thread),
      call_stats_(params.call_stats),
      clock_(params.clock != nullptr ? params.clock : Clock::SystemInstance()),
      source_tracker_(clock_),
      stats_proxy_(&config_, clock_),
      rtp_receive_statistics_(ReceiveStatistics::Create(clock_)),
      timing_(std::make_unique<VCMTiming>(clock_)),
      video_receiver_(clock_, timing_.get()),
      rtp_video_stream_receiver_(std::make_unique<RtpVideoStreamReceiver>(
          clock_, &transport_adapter_,
          call_stats_ != nullptr ? call_stats_->AsRtcpRttStats() : nullptr, params.packet_router,
          &config_, rtp_receive_statistics_.get(), &stats_proxy_, process_thread_,
          /*nack_sender=*/this, /*keyframe_request_sender=*/nullptr,
          /*complete_frame_callback=*/this, /*csrc_observer=*/this,
          /*user_request_ack_observer=*/this, config_.frame_decryptor, config_.frame_transformer,
          /*bwe_feedback_observer=*/nullptr, global_config_)),
      rtcp_user_module_(process_thread_, clock_, rtp_video_stream_receiver_.get()),
      rtp_stream_sync_(this),
      max_wait_for_keyframe_ms_(global_config_->MaxWaitForKeyframeMs),
      max_wait_for_frame_ms_(global_config_->MaxWaitForFrameMs),
      extreme_speed_(global_config_->VideoReceiveExtremeSpeed),
      quantile_adaption_(global_config_->EnableVideoJtrbufQuantileAdaption),
      smooth_render_time_(global_config_->EnableVcmSmoothRenderTime.load()),
      smooth_render_max_wait_ms_(global_config_->VcmMaxWaitForFrameMs),
      recent_quality_feedback_(global_config_->EnableRecentVideoQualityFeedback),
      report_network_stats_(global_config_->EnableVideoReportNetworkStats),
      network_stats_interval_ms_(
          ClampNetworkStatsIntervalMs(global_config_->VideoReportNetworkStatsIntervalMs)) {
  // A missing factory aborts here, before the decode queue is created from it.
  RTC_CHECK(task_queue_factory_ != nullptr);
  // Periodic RTCP user processing runs on the process thread from now on. The destructor
  // deregisters it.
  if (process_thread_ != nullptr) process_thread_->RegisterModule(&rtcp_user_module_, RTC_FROM_HERE);
  // Every decode-side task (frame buffer stop, recording state, keyframe flags) runs on this
  // high-priority queue.
  decode_queue_ = std::make_unique<rtc::TaskQueue>(
      task_queue_factory_->CreateTaskQueue("DecodingQueue", TaskQueueFactory::Priority::HIGH));

  const uint32_t remote_ssrc = config_.rtp.remote_ssrc;
  // The main block statistic is always created, so PauseOrResume and SetIsScreen use it without a
  // null check. The threshold statistic exists only when a nonzero report threshold is configured.
  render_block_stat_ = std::make_unique<rtc::RenderBlockStat>(
      remote_ssrc, kRenderBlockStatIntervalMs, nullptr, global_config_);
  if (global_config_->VideoBlockReportThreshold != 0) {
    threshold_render_block_stat_ = std::make_unique<rtc::RenderBlockStat>(
        remote_ssrc, global_config_->VideoBlockReportThreshold, nullptr, global_config_);
  }
  RTC_LOG(LS_VERBOSE) << "VideoReceiveStream: " << config_.ToString()
                      << " Mode:" << (extreme_speed_ ? "true" : "false");

  // Extreme-speed mode zeroes all three delays. UpdatePlayoutDelays then returns early, so they
  // stay at zero.
  if (extreme_speed_) {
    timing_->set_min_playout_delay(0);
    timing_->set_max_playout_delay(0);
    timing_->set_render_delay(0);
  } else {
    timing_->set_render_delay(config_.render_delay_ms);
  }

  // Starts with the general NCB jitter-buffer flag. SetIsScreen can later replace it with the
  // screen flag.
  frame_buffer_ = std::make_unique<video_coding::FrameBuffer>(
      clock_, timing_.get(), &stats_proxy_, global_config_->EnableVideoNcbJitbuf.load(),
      global_config_);
  frame_buffer_feed_ = std::make_unique<FrameBufferFeed>(frame_buffer_.get());
  // The RTP receiver sees the buffer only through the narrower feed interface.
  rtp_video_stream_receiver_->SetFrameBuffer(frame_buffer_feed_.get());

  // Sync processing for this stream runs on the sync thread until the destructor deregisters it.
  if (sync_process_thread_ != nullptr) {
    sync_process_thread_->RegisterModule(&rtp_stream_sync_, RTC_FROM_HERE);
  }
  // Without a receiver controller, no demux receivers are created and no packets are routed here
  // by SSRC.
  if (receiver_controller_ != nullptr) {
    media_receiver_ =
        receiver_controller_->CreateReceiver(remote_ssrc, rtp_video_stream_receiver_.get());
    // With an RTX SSRC, retransmissions are unwrapped by RtxReceiveStream and fed to the same RTP
    // receiver. Without one, retransmit detection is turned on for the media SSRC instead.
    if (config_.rtp.rtx_ssrc != 0) {
      rtx_receive_stream_ = std::make_unique<RtxReceiveStream>(
          rtp_video_stream_receiver_.get(), config_.rtp.rtx_associated_payload_types, remote_ssrc,
          /*is_audio=*/false, rtp_receive_statistics_.get());
      rtx_receiver_ =
          receiver_controller_->CreateReceiver(config_.rtp.rtx_ssrc, rtx_receive_stream_.get());
    } else {
      rtp_receive_statistics_->EnableRetransmitDetection(remote_ssrc, true);
    }
  }

  // The trace pulls its text from this stream through the captured pointer. The destructor resets
  // it before the rest of the teardown.
  qoe_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kMedia, [this] { return StatsTraceText(); }, rtc::Thread::Current(),
      global_config_->EnableDebugQoeTrace);

  // The lock is needed because decode-queue tasks read and write the same first-frame fields.
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  first_frame_callbacks_enabled_ = global_config_->SupportFirstFrameCallback;
  first_frame_callback_ = config_.first_frame_callback;
}

// Stop runs first, so decoding and reception have ended before the modules are removed.
VideoReceiveStream::~VideoReceiveStream() {
  RTC_LOG(LS_VERBOSE) << "~VideoReceiveStream: " << config_.ToString();
  Stop();
  if (sync_process_thread_ != nullptr) {
    // The reset is posted and waited for, so it runs on the sync thread before the module is
    // deregistered there.
    rtc::Event done;
    sync_process_thread_->PostTask(ToQueuedTask([this, &done] {
      rtp_stream_sync_.ResetAudioMinimumPlayoutDelay();
      done.Set();
    }));
    done.Wait(rtc::Event::kForever);
    sync_process_thread_->DeRegisterModule(&rtp_stream_sync_);
  }
  if (process_thread_ != nullptr) process_thread_->DeRegisterModule(&rtcp_user_module_);
  {
    // The callback is dropped and the decoded report is marked as already made. This happens under
    // the lock that the decode-queue tasks also take.
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    first_frame_callback_ = nullptr;
    first_frame_decoded_reported_ = true;
  }
  qoe_trace_.reset();
  // No decode task may outlive the state it touches.
  decode_queue_.reset();
  // The demux receivers go last, after the queue that could still use stream state is gone.
  rtx_receiver_.reset();
  media_receiver_.reset();
}

// Registers one decoder per usable configured entry. An entry without a factory is skipped. A
// repeated payload type is skipped too, so the first entry wins: 96, 96, 98 registers 96 once and
// then 98. The payload-type set is local, so duplicates are detected only within one call.
void VideoReceiveStream::RegisterDecoders() {
  std::set<int> payload_types;
  const std::string dump_trial = FindFieldTrial(kDecoderDumpTrial);
  // An empty value and "Disabled" both mean no dumping; any other value is
  // the directory the dumps go to.
  const bool dump = !dump_trial.empty() && dump_trial != "Disabled";
  for (const Decoder& decoder : config_.decoders) {
    // A configuration built from negotiated SDP can carry entries the stream
    // cannot use; they cost that payload type, not the whole stream.
    if (decoder.decoder_factory == nullptr) {
      RTC_LOG(LS_ERROR) << "Decoder without a factory, skipped: " << decoder.ToString();
      continue;
    }
    if (!payload_types.insert(decoder.payload_type).second) {
      RTC_LOG(LS_ERROR) << "Duplicate payload type (" << decoder.payload_type
                        << ") for different decoders, skipped.";
      continue;
    }
    std::unique_ptr<VideoDecoder> video_decoder =
        decoder.decoder_factory->CreateVideoDecoder(decoder.video_format);
    // A factory that returns null still yields a registered payload type, backed by
    // NullVideoDecoder.
    if (video_decoder == nullptr) video_decoder = std::make_unique<NullVideoDecoder>();
    // When dumping is on, each decoder is wrapped and gets its own output file.
    if (dump) {
      video_decoder = CreateFrameDumpingDecoderWrapper(
          std::move(video_decoder),
          FileWrapper::OpenWriteOnly(DecoderDumpPath(dump_trial, config_.rtp.remote_ssrc)));
    }
    VideoCodec codec = CreateDecoderVideoCodec(decoder);
    const uint8_t payload_type = static_cast<uint8_t>(decoder.payload_type);
    // The external decoder is registered before the codec. If the codec is refused, the decoder is
    // unregistered again, so no payload type points at a decoder that is about to be destroyed.
    video_receiver_.RegisterExternalDecoder(video_decoder.get(), payload_type);
    if (video_receiver_.RegisterReceiveCodec(&codec, num_cpu_cores_, false) != 0) {
      RTC_LOG(LS_ERROR) << "Receive codec refused, skipped: " << decoder.ToString();
      video_receiver_.RegisterExternalDecoder(nullptr, payload_type);
      continue;
    }
    // Payload types listed as raw are handed to the RTP receiver with the raw flag.
    const bool raw = config_.rtp.raw_payload_types.count(decoder.payload_type) != 0;
    rtp_video_stream_receiver_->AddReceiveCodec(codec, decoder.video_format.parameters, raw);
    // Stop uses this list to unregister each decoder. video_decoders_ owns the objects until then.
    registered_payload_types_.push_back(decoder.payload_type);
    video_decoders_.push_back(std::move(video_decoder));
  }
}

// A second Start while running returns at once.
void VideoReceiveStream::Start() {
  if (decoder_running_) return;
  // A ulpfec payload type of -1 means no ULPFEC, so FEC counts only if that is set or flexfec
  // protects the stream.
  const bool protected_by_fec =
      config_.rtp.protected_by_flexfec || config_.rtp.ulpfec_payload_type != -1;
  frame_buffer_->Start();
  if (protected_by_fec && config_.rtp.nack.rtp_history_ms > 0) {
    frame_buffer_->SetProtectionMode(kNackAndFecProtection);
  }
  transport_adapter_.Enable();

  // Decoded frames go straight to this stream, or, with prerenderer smoothing, through
  // IncomingVideoStream, which forwards them to this stream. A positive frame cache also gets its
  // own pre-render block statistic.
  rtc::VideoSinkInterface<VideoFrame>* renderer = this;
  if (config_.enable_prerenderer_smoothing) {
    if (spr_max_cached_frames_ > 0) {
      pre_render_block_stat_ = std::make_shared<rtc::RenderBlockStat>(
          config_.rtp.remote_ssrc, global_config_->SprBlockThresholdMs, nullptr, global_config_);
      incoming_video_stream_ = std::make_unique<IncomingVideoStream>(
          task_queue_factory_, config_.render_delay_ms, spr_max_cached_frames_,
          pre_render_block_stat_, this, nullptr, global_config_);
    } else {
      incoming_video_stream_ =
          std::make_unique<IncomingVideoStream>(task_queue_factory_, config_.render_delay_ms, this);
    }
    renderer = incoming_video_stream_.get();
  }
  // Decoders must exist before the stream decoder and before the first decode task can ask for a
  // frame.
  RegisterDecoders();
  video_stream_decoder_ =
      std::make_unique<VideoStreamDecoder>(&video_receiver_, &stats_proxy_, renderer);
  if (call_stats_ != nullptr) {
    call_stats_->RegisterStatsObserver(this);
    call_stats_->SetTransportRecvLossObserver(rtp_video_stream_receiver_.get());
  }
  // decoder_stopped_ is written only by decode-queue tasks, here and in Stop.
  decode_queue_->PostTask(ToQueuedTask([this] {
    decoder_stopped_ = false;
    StartNextDecode();
  }));
  decoder_running_ = true;
  decoder_running_for_stats_ = true;
  // Packets are accepted only after the decode path is in place.
  rtp_video_stream_receiver_->StartReceive();
  PostPeriodicMessages();
}

// Safe to call when not started: the destructor always calls it. The block that joins the decode
// queue runs only if Start had run.
void VideoReceiveStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    first_frame_callback_ = nullptr;
  }
  // The exchange lets only one caller take the thread pointer. That caller clears this stream's
  // pending messages.
  if (rtc::Thread* thread = message_thread_.exchange(nullptr)) thread->Clear(this);
  rtp_video_stream_receiver_->StopReceive();
  // Reception has already stopped, so the unique-frame count passed to the statistics is final.
  stats_proxy_.OnUniqueFramesCounted(
      rtp_video_stream_receiver_->packet_buffer()->GetUniqueFramesSeen());
  // Stops the frame buffer on the decode queue and marks both first-frame reports as made, so none
  // fires after Stop.
  decode_queue_->PostTask(ToQueuedTask([this] {
    {
      std::lock_guard<std::mutex> lock(first_frame_lock_);
      first_frame_pre_decode_reported_ = true;
      first_frame_decoded_reported_ = true;
    }
    frame_buffer_->Stop();
  }));
  if (call_stats_ != nullptr) {
    call_stats_->DeregisterStatsObserver(this);
    call_stats_->ClearTransportRecvLossObserver(rtp_video_stream_receiver_.get());
  }
  if (decoder_running_) {
    rtc::Event stopped;
    // The decode queue runs tasks in posted order. When this marker runs, the frame-buffer stop
    // above has finished, and unregistering decoders afterwards cannot race a decode task.
    decode_queue_->PostTask(ToQueuedTask([this, &stopped] {
      decoder_stopped_ = true;
      stopped.Set();
    }));
    stopped.Wait(rtc::Event::kForever);
    decoder_running_ = false;
    decoder_running_for_stats_ = false;
    for (int payload_type : registered_payload_types_) {
      video_receiver_.RegisterExternalDecoder(nullptr, static_cast<uint8_t>(payload_type));
    }
    registered_payload_types_.clear();
    StreamStatistician* statistician =
        rtp_receive_statistics_->GetStatistician(config_.rtp.remote_ssrc);
    // Histograms are recorded only if statistics exist for the media SSRC. RTX counters are passed
    // only when an RTX statistician exists.
    if (statistician != nullptr) {
      StreamDataCounters rtx_counters;
      StreamStatistician* rtx_statistician =
          config_.rtp.rtx_ssrc != 0 ? rtp_receive_statistics_->GetStatistician(config_.rtp.rtx_ssrc)
                                    : nullptr;
      if (rtx_statistician != nullptr) rtx_counters = rtx_statistician->GetReceiveStreamDataCounters();
      stats_proxy_.UpdateHistograms(statistician->GetFractionLostInPercent(),
                                    statistician->GetReceiveStreamDataCounters(),
                                    rtx_statistician != nullptr ? &rtx_counters : nullptr);
    }
  }
  // The stream decoder and smoothing stage go first, since they can still reach the decoders
  // cleared below.
  video_stream_decoder_.reset();
  incoming_video_stream_.reset();
  // Released only after deregistration: the decoder database held them.
  video_decoders_.clear();
  transport_adapter_.Disable();
}

void VideoReceiveStream::SignalNetworkState(NetworkState state) {
  // Any state other than kNetworkUp counts as down.
  rtp_video_stream_receiver_->SignalNetworkState(state == kNetworkUp);
}

bool VideoReceiveStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  return rtp_video_stream_receiver_->DeliverRtcp(packet, length);
}

void VideoReceiveStream::AddSecondarySink(RtpPacketSinkInterface* sink) {
  rtp_video_stream_receiver_->AddSecondarySink(sink);
}

void VideoReceiveStream::RemoveSecondarySink(const RtpPacketSinkInterface* sink) {
  rtp_video_stream_receiver_->RemoveSecondarySink(sink);
}

// Converts each tracked source into the public RtpSource form. The type is CSRC or SSRC according
// to the tracker's flag.
std::vector<RtpSource> VideoReceiveStream::GetSources() const {
  std::vector<RtpSource> sources;
  for (const VideoSourceTracking::Source& tracked : source_tracker_.GetSources()) {
    RtpSource source;
    source.timestamp_ms = tracked.timestamp_ms;
    source.source_id = tracked.source_id;
    source.source_type =
        tracked.is_csrc ? RtpSource::SourceType::kCsrc : RtpSource::SourceType::kSsrc;
    source.audio_level = tracked.audio_level;
    source.rtp_timestamp = tracked.rtp_timestamp;
    sources.push_back(source);
  }
  return sources;
}

bool VideoReceiveStream::SetBaseMinimumPlayoutDelayMs(int delay_ms) {
  // Values above the maximum are rejected, and the stored value is left unchanged.
  if (delay_ms > kMaxBaseMinimumPlayoutDelayMs) return false;
  std::lock_guard<std::mutex> lock(playout_delay_lock_);
  base_minimum_playout_delay_ms_ = delay_ms;
  UpdatePlayoutDelays();
  return true;
}

int VideoReceiveStream::GetBaseMinimumPlayoutDelayMs() const {
  std::lock_guard<std::mutex> lock(playout_delay_lock_);
  return base_minimum_playout_delay_ms_;
}

// Callers hold playout_delay_lock_. The minimum is the largest of the frame, base and syncable
// minimums, so frame -1, base 0 and syncable 120 sets 120. A result below zero leaves the minimum
// untouched. The maximum is set only from a nonnegative frame maximum.
void VideoReceiveStream::UpdatePlayoutDelays() {
  if (extreme_speed_) return;
  const int minimum_delay_ms =
      std::max({frame_minimum_playout_delay_ms_, base_minimum_playout_delay_ms_,
                syncable_minimum_playout_delay_ms_});
  if (minimum_delay_ms >= 0) timing_->set_min_playout_delay(minimum_delay_ms);
  if (frame_maximum_playout_delay_ms_ >= 0) {
    timing_->set_max_playout_delay(frame_maximum_playout_delay_ms_);
  }
}

void VideoReceiveStream::RequestKeyFrame() { rtp_video_stream_receiver_->RequestKeyFrame(); }

// The request time is kept for the recording state returned by SetAndGetRecordingState.
void VideoReceiveStream::RequestKeyFrameAt(int64_t now_ms) {
  rtp_video_stream_receiver_->RequestKeyFrame();
  last_keyframe_request_ms_ = now_ms;
}

void VideoReceiveStream::ChangeLayer(int layer) {
  RTC_LOG(LS_INFO) << "ChangeLayer ssrc " << config_.rtp.remote_ssrc << " layer:" << layer;
  rtcp_user_module_.ChangeConsumerLayer(layer);
}

void VideoReceiveStream::PauseOrResume(bool pause) {
  RTC_LOG(LS_INFO) << "VideoConsumerPauseOrResume " << pause << " SSRC:" << config_.rtp.remote_ssrc;
  // Every block statistic that exists is paused or resumed together. The packet buffer's quality
  // counter is read and reset, and the count is discarded.
  render_block_stat_->SetPaused(pause);
  if (pre_render_block_stat_) pre_render_block_stat_->SetPaused(pause);
  if (threshold_render_block_stat_) threshold_render_block_stat_->SetPaused(pause);
  rtp_video_stream_receiver_->packet_buffer()->GetAndResetQualityCounter();
}

// Switches the block threshold, the jitter-buffer NCB flag and the timing to screen-content
// settings.
void VideoReceiveStream::SetIsScreen() {
  render_block_stat_->SetBlockThreshold();
  if (pre_render_block_stat_) pre_render_block_stat_->SetBlockThreshold();
  is_screen_ = true;
  frame_buffer_->SetNcbEnabled(global_config_->EnableScreenNcbJitbuf.load());
  timing_->SetScreenContent(true);
  RTC_LOG(LS_INFO) << "Set Video Recevice Stream Is Screen  " << config_.rtp.remote_ssrc;
}

void VideoReceiveStream::SetFrameDecryptor(
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) {
  rtp_video_stream_receiver_->SetFrameDecryptor(std::move(frame_decryptor));
}

void VideoReceiveStream::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) {
  rtp_video_stream_receiver_->SetDepacketizerToDecoderFrameTransformer(
      std::move(frame_transformer));
}

void VideoReceiveStream::SetFrameDecodedObserver(
    rtc::scoped_refptr<DecoderStatsFeedback> observer) {
  // The lock is needed because the observer can be replaced from another thread.
  std::lock_guard<std::mutex> lock(observer_lock_);
  frame_decoded_observer_ = std::move(observer);
}

void VideoReceiveStream::GenerateKeyFrame() {
  // Runs on the decode queue, so the keyframe fields are written only there. The caller does not
  // wait.
  decode_queue_->PostTask(ToQueuedTask([this] {
    RequestKeyFrameAt(clock_->NowMs());
    keyframe_generation_requested_ = true;
  }));
}

// Swaps in the new recording callback and keyframe state on the decode queue and returns the
// previous values. The caller blocks until the task has run, which keeps the captured locals
// valid. Calling it from the decode queue itself would never return.
VideoReceiveStream::RecordingState VideoReceiveStream::SetAndGetRecordingState(
    RecordingState state, bool generate_key_frame) {
  RecordingState old_state;
  rtc::Event done;
  decode_queue_->PostTask(ToQueuedTask([this, &state, &old_state, generate_key_frame, &done] {
    old_state.callback = std::move(recording_callback_);
    old_state.keyframe_needed = keyframe_generation_requested_;
    old_state.last_keyframe_request_ms = last_keyframe_request_ms_;
    recording_callback_ = std::move(state.callback);
    if (generate_key_frame) {
      RequestKeyFrameAt(clock_->NowMs());
      keyframe_generation_requested_ = true;
    } else {
      // Without a new request, the flags come from the given state. A missing request time becomes
      // 0.
      keyframe_generation_requested_ = state.keyframe_needed;
      last_keyframe_request_ms_ = state.last_keyframe_request_ms.value_or(0);
    }
    done.Set();
  }));
  done.Wait(rtc::Event::kForever);
  return old_state;
}

bool VideoReceiveStream::GetSyncStats(AVSyncPairStats* stats) {
  return rtp_stream_sync_.GetAVSyncStats(stats);
}

// Zero means no CSRC peer has been seen yet. Otherwise a peer counts as recent while less than
// kInactiveAfterMs has passed since the last sighting.
bool VideoReceiveStream::HasRecentPeer() const {
  const int64_t last = last_peer_time_ms_.load();
  return last != 0 &&
         clock_->NowMs() - last < video_receive_stream_internal::kInactiveAfterMs;
}

// These flags feed SendNack, AdaptiveSubscriptionState and MasManagementStatus.
void VideoReceiveStream::SetAdaptiveSubscriptionFlags(bool enabled, bool muted,
                                                      bool layer_lowered, bool limited) {
  subscription_enabled_ = enabled;
  subscription_muted_ = muted;
  subscription_layer_lowered_ = layer_lowered;
  subscription_limited_ = limited;
}

void VideoReceiveStream::SendNack(const std::vector<uint16_t>& sequence_numbers,
                                  bool /*buffering_allowed*/) {
  // A muted subscription sends no NACKs. The buffering flag is ignored.
  if (subscription_muted_) return;
  rtp_video_stream_receiver_->rtp_rtcp()->SendNack(sequence_numbers);
}

// The frame buffer is tuned with the maximum RTT. The average is stored under stats_lock_ for
// RttMs.
void VideoReceiveStream::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  frame_buffer_->UpdateRtt(max_rtt_ms);
  stats_proxy_.OnRttUpdate(avg_rtt_ms, max_rtt_ms);
  std::lock_guard<std::mutex> lock(stats_lock_);
  avg_rtt_ms_ = avg_rtt_ms;
  max_rtt_ms_ = max_rtt_ms;
}

uint32_t VideoReceiveStream::id() const { return config_.rtp.remote_ssrc; }

// Returns nothing when the RTP receiver has no sync info yet. Otherwise it adds the timing's
// target delay and this stream's SSRC.
absl::optional<Syncable::Info> VideoReceiveStream::GetInfo() const {
  absl::optional<Syncable::Info> info = rtp_video_stream_receiver_->GetSyncInfo();
  if (!info) return absl::nullopt;
  info->current_delay_ms = timing_->TargetVideoDelay();
  info->ssrc = config_.rtp.remote_ssrc;
  return info;
}

// The delay requested by audio/video sync is one of the three inputs to UpdatePlayoutDelays.
// Delays of 500 ms and above are logged at info level.
void VideoReceiveStream::SetMinimumPlayoutDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(playout_delay_lock_);
  syncable_minimum_playout_delay_ms_ = delay_ms;
  if (delay_ms < 500) {
    RTC_LOG(LS_VERBOSE) << "SetMinimumPlayoutDelay " << delay_ms << " peer " << remote_peer_id_.load();
  } else {
    RTC_LOG(LS_INFO) << "SetMinimumPlayoutDelay " << delay_ms << " peer " << remote_peer_id_.load();
  }
  UpdatePlayoutDelays();
}

void VideoReceiveStream::OnCsrcPeer(uint32_t peer_id) {
  last_peer_time_ms_ = clock_->NowMs();
  // The exchange stores the new peer and logs only when the peer differs from the previous one.
  if (remote_peer_id_.exchange(peer_id) != peer_id) {
    RTC_LOG(LS_WARNING) << "[AVSync] Recv Video From Peer " << peer_id;
  }
}

uint32_t VideoReceiveStream::GetPeerId() const { return remote_peer_id_; }

void VideoReceiveStream::OnUserRequestAck(int /*error*/, uint16_t acked_sequence_number,
                                          int /*source*/) {
  RTC_LOG(LS_INFO) << "OnRtcpUserRequestAck " << config_.rtp.remote_ssrc
                   << " seq: " << acked_sequence_number;
  // The acked sequence number is passed as both the first and the last number.
  rtcp_user_module_.OnRtcpUserRequestAck(config_.rtp.remote_ssrc, acked_sequence_number,
                                         acked_sequence_number);
}

// Unlike MasManagementStatus, this uses the actual decoder running state.
int VideoReceiveStream::AdaptiveSubscriptionState() const {
  return video_receive_stream_internal::AdaptiveSubscriptionState(
      decoder_running_for_stats_, subscription_muted_, subscription_layer_lowered_,
      subscription_limited_);
}

bool VideoReceiveStream::IsReceiving() const {
  // The stream counts as receiving only if a packet arrived less than kInactiveAfterMs ago. It
  // does not count before the first packet.
  const absl::optional<int64_t> last_packet_ms =
      rtp_video_stream_receiver_->packet_buffer()->LastReceivedPacketMs();
  return last_packet_ms &&
         clock_->NowMs() - *last_packet_ms < video_receive_stream_internal::kInactiveAfterMs;
}

int32_t VideoReceiveStream::MasManagementStatus() const {
  // A disabled subscription reports 0. Otherwise the stream is treated as running whatever the
  // decoder state.
  if (!subscription_enabled_) return 0;
  return video_receive_stream_internal::AdaptiveSubscriptionState(
      /*running=*/true, subscription_muted_, subscription_layer_lowered_, subscription_limited_);
}

MASReceivingBitrate VideoReceiveStream::ReceivingBitrate(bool maximum, int64_t window_ms) const {
  MASReceivingBitrate bitrate;
  // The RED ratio is filled through the pointer by the same call that returns the bitrate.
  bitrate.bps = GetReceivedBitrate(window_ms, &bitrate.red_ratio, maximum);
  return bitrate;
}

int64_t VideoReceiveStream::RttMs() const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  return avg_rtt_ms_;
}

}  // namespace internal
}  // namespace vrtc
