/*
 * Builds and runs the send-stream core. The constructor reads pacing defaults from a field trial,
 * wires the encoder feedback and statistics proxy into a new RTP video sender, sets pacing and the
 * start bitrate, and registers itself as the encoder's sink. Start and Stop flip the sender's
 * active flag; only a real change registers with or leaves the bitrate allocator, starts or stops
 * a repeating encoder-activity check, and asks for a key frame or zeroes the encoder's rates. The
 * check compares the activity_ flag that OnEncodedImage sets with timed_out_. It drops the stream
 * from the allocator when the encoder goes silent and adds it back when frames resume. Work
 * arriving on other threads moves to the worker queue behind the alive_ flag, which the destructor
 * clears before destroying the sender.
 */
#include "video/video_send_stream_impl.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "api/rtp_parameters.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "call/send_delay_stats.h"
#include "rtc_base/experiments/alr_experiment.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"
#include "video/send_statistics_proxy.h"

namespace vrtc {
namespace internal {
namespace {

// Picks the screenshare probing trial for kScreen and the strict pacing and probing trial for
// every other content type; the result is empty when that trial yields no settings.
absl::optional<AlrExperimentSettings> GetAlrSettings(VideoEncoderConfig::ContentType content_type) {
  return AlrExperimentSettings::ParseFromTrial(
      content_type == VideoEncoderConfig::ContentType::kScreen
          ? AlrExperimentSettings::kScreenshareProbingBweExperimentName
          : AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
}

// Returns a pointer into `extensions`, so it is valid only while that vector lives; the first
// transport-wide sequence number extension wins, and nullptr means none was negotiated.
const RtpExtension* FindTransportCcExtension(const std::vector<RtpExtension>& extensions) {
  for (const RtpExtension& extension : extensions) {
    if (extension.uri == RtpExtension::kTransportSequenceNumberUri) return &extension;
  }
  return nullptr;
}

}  // namespace

// Initialisers run in declaration order, and global_config_ is declared before every field that
// reads it (the enable_* flags, encoder_feedback_). A non-positive initial maximum falls back to
// kDefaultMaxBitrateBps (10 Mbps). has_alr_probing_ starts true when the config asks for periodic
// probing or the content type's ALR trial is set; the body may narrow it.
VideoSendStreamImpl::VideoSendStreamImpl(
    Clock* clock, SendStatisticsProxy* stats_proxy, rtc::TaskQueue* worker_queue,
    RtcpRttStats* call_stats, RtpTransportControllerSendInterface* transport,
    BitrateAllocatorInterface* bitrate_allocator, SendDelayStats* send_delay_stats,
    VideoStreamEncoderInterface* video_stream_encoder, RtcEventLog* event_log,
    const VideoSendStream::Config* config, int initial_encoder_max_bitrate,
    double initial_encoder_bitrate_priority, std::map<uint32_t, RtpState> suspended_ssrcs,
    std::map<uint32_t, RtpPayloadState> suspended_payload_states,
    VideoEncoderConfig::ContentType content_type, std::unique_ptr<FecController> fec_controller,
    const VexoGlobalConfig* global_config)
    : clock_(clock),
      global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      has_alr_probing_(config->periodic_alr_bandwidth_probing ||
                       GetAlrSettings(content_type).has_value()),
      stats_proxy_(stats_proxy),
      config_(config),
      worker_queue_(worker_queue),
      transport_(transport),
      bitrate_allocator_(bitrate_allocator),
      video_stream_encoder_(video_stream_encoder),
      encoder_max_bitrate_bps_(initial_encoder_max_bitrate > 0
                                   ? static_cast<uint32_t>(initial_encoder_max_bitrate)
                                   : kDefaultMaxBitrateBps),
      encoder_bitrate_priority_(initial_encoder_bitrate_priority),
      enable_video_pacing_stats_feedback_(global_config_->EnableVideoPacingStatsFeedback),
      enable_limit_redundancy_(global_config_->EnableLimitRedundancy),
      content_type_(content_type),
      encoder_feedback_(clock, config->rtp.ssrcs, video_stream_encoder, global_config_),
      video_pause_observer_(config->video_pause_observer),
      alive_(std::make_shared<bool>(true)) {
  // The "VRTC-Video-Pacing" trial may override the member defaults (factor 2.5, max_delay 2000 ms)
  // through the keys "factor" and "max_delay"; when the trial is absent, Get() returns those
  // defaults unchanged.
  FieldTrialParameter<double> pacing_factor("factor", pacing_factor_default_);
  FieldTrialParameter<TimeDelta> max_delay("max_delay",
                                           TimeDelta::Millis(pacing_max_delay_ms_default_));
  ParseFieldTrialParameters({&pacing_factor, &max_delay}, FindFieldTrial("VRTC-Video-Pacing"));
  pacing_factor_default_ = pacing_factor.Get();
  pacing_max_delay_ms_default_ = max_delay.Get().ms();

  // The saved RTP and payload states of earlier streams are moved in, so the caller's maps are
  // empty afterwards.
  RtpVideoSenderConfig sender_config;
  sender_config.clock = clock;
  sender_config.suspended_ssrcs = std::move(suspended_ssrcs);
  sender_config.payload_states = std::move(suspended_payload_states);
  sender_config.rtp_config = config->rtp;
  sender_config.rtcp_report_interval_ms = config->rtcp_report_interval_ms;
  sender_config.send_transport = config->send_transport;
  // encoder_feedback_ takes key-frame, loss-notification and css requests, stats_proxy_ takes most
  // statistics, and send_delay_stats takes sent-packet notices; all of them must outlive the
  // sender.
  RtpSenderObservers& observers = sender_config.observers;
  observers.rtcp_rtt_stats = call_stats;
  observers.intra_frame_callback = &encoder_feedback_;
  observers.rtcp_loss_notification_observer = &encoder_feedback_;
  observers.css_request_observer = &encoder_feedback_;
  observers.rtcp_stats = stats_proxy_;
  observers.report_block_data_observer = stats_proxy_;
  observers.rtp_stats = stats_proxy_;
  observers.bitrate_observer = stats_proxy_;
  observers.frame_count_observer = stats_proxy_;
  observers.rtcp_type_observer = stats_proxy_;
  observers.send_delay_observer = stats_proxy_;
  observers.send_packet_observer = send_delay_stats;
  observers.send_redundancy_observer = stats_proxy_;
  sender_config.event_log = event_log;
  sender_config.fec_controller = std::move(fec_controller);
  sender_config.frame_encryptor = config->frame_encryptor.get();
  sender_config.crypto_options = config->crypto_options;
  sender_config.frame_transformer = config->frame_transformer;
  // The object's address is the stream key; RequestStreamProbe sends the same key, so the
  // transport can match probe requests to this sender.
  sender_config.stream_key = reinterpret_cast<uintptr_t>(this);
  sender_config.global_config = global_config_;
  // The transport owns the sender; the destructor hands it back through DestroyRtpVideoSender.
  rtp_video_sender_ = transport_->CreateRtpVideoSender(std::move(sender_config));

  video_stream_encoder_->SetFecControllerOverride(rtp_video_sender_);
  // Only with this flag on does the encoder report layouts to OnVideoStreamLayout.
  if (global_config_->EnableNotifyVideoProfile) {
    video_stream_encoder_->SetVideoProfileListener(this);
  }
  RTC_LOG(LS_INFO) << "VideoSendStreamInternal: " << config_->ToString()
                   << " ContentType:" << static_cast<int>(content_type_);

  // encoder_feedback_ was built before the sender existed, so it learns the pointer only now; the
  // destructor clears it again.
  encoder_feedback_.SetRtpVideoSender(rtp_video_sender_);
  if (global_config_->EnableVideoLayerIndicatorExtension) {
    rtp_video_sender_->SetVideoSpatialLayerIndicatorCallback(this);
  }

  // Both ALR trials at once leave it unclear which one applies: neither is
  // used then.
  if (!AlrExperimentSettings::MaxOneFieldTrialEnabled()) {
    // With both trials set, only the config's own periodic-probing flag counts.
    RTC_LOG(LS_ERROR) << "Both ALR field trials are set; periodic ALR probing is left off.";
    has_alr_probing_ = config->periodic_alr_bandwidth_probing;
  }
  // Runs after has_alr_probing_ is settled. ConfigurePacing may switch ALR probing off through the
  // rate-control settings, so the next line must follow it to re-enable probing when the config
  // asks.
  ConfigurePacing();
  if (config_->periodic_alr_bandwidth_probing) transport_->EnablePeriodicAlrProbing(true);

  // The encoder gets its first rate from the allocator before any OnBitrateUpdated arrives.
  video_stream_encoder_->SetStartBitrate(bitrate_allocator_->GetStartBitrate(this));

  // Rotation is applied only when the value is exactly "1"; any other value leaves it off.
  const bool rotation_applied = GetConfigValue("rtc_rotation_support") == "1";
  RTC_LOG(LS_INFO) << "open rotation_applied " << rotation_applied;
  // The sink is set last, so encoded frames reach this object only once the sender and pacing
  // exist.
  video_stream_encoder_->SetSink(this, rotation_applied);
}

// Pacing is changed only when transport-wide feedback is negotiated; otherwise the transport's
// pacing is untouched and has_packet_feedback_ stays false. An empty per-content string falls back
// to the ALR trial or the rate-control settings; a non-empty one must parse as "factor,limit_ms".
void VideoSendStreamImpl::ConfigurePacing() {
  if (FindTransportCcExtension(config_->rtp.extensions) == nullptr) return;
  has_packet_feedback_ = true;
  // kRealtimeVideo reads VideoPacingConfig; every other content type, screen included, reads
  // ScreenPacingConfig.
  const std::string& pacing = content_type_ == VideoEncoderConfig::ContentType::kRealtimeVideo
                                  ? global_config_->VideoPacingConfig
                                  : global_config_->ScreenPacingConfig;
  // The same conflict rule as in the constructor: with both ALR trials set, neither trial's
  // settings are used.
  const bool both_alr_trials = !AlrExperimentSettings::MaxOneFieldTrialEnabled();
  if (pacing.empty()) {
    absl::optional<AlrExperimentSettings> alr =
        both_alr_trials ? absl::nullopt : GetAlrSettings(content_type_);
    // The ALR trial supplies both the pacing factor and the paced-queue time limit, and ALR
    // probing is always switched on.
    if (alr) {
      transport_->EnablePeriodicAlrProbing(true);
      transport_->SetPacingFactor(alr->pacing_factor);
      configured_pacing_factor_ = alr->pacing_factor;
      transport_->SetQueueTimeLimit(static_cast<int>(alr->max_paced_queue_time));
    } else {
      // Without ALR settings, probing follows the rate-control flag, the factor is the
      // rate-control one or pacing_factor_default_, and the queue limit is
      // pacing_max_delay_ms_default_ (2.5 and 2000 ms unless the trial changed them).
      RateControlSettings rate_control = RateControlSettings::ParseFromFieldTrials();
      transport_->EnablePeriodicAlrProbing(rate_control.UseAlrProbing());
      const float factor =
          static_cast<float>(rate_control.GetPacingFactor().value_or(pacing_factor_default_));
      transport_->SetPacingFactor(factor);
      configured_pacing_factor_ = factor;
      transport_->SetQueueTimeLimit(static_cast<int>(pacing_max_delay_ms_default_));
    }
    return;
  }
  // The configured text must hold both a factor and a queue limit; the SDK's
  // usual "2.0" gives only the factor and leaves the controller's pacing.
  float factor = 0.0f;
  long limit_ms = 0;
  // For example, "1.5,400" sets factor 1.5, a 400 ms queue limit and ALR probing on. Text with
  // fewer than two fields leaves the transport as it was and configured_pacing_factor_ empty.
  if (sscanf(pacing.c_str(), "%f,%ld", &factor, &limit_ms) == 2) {
    transport_->EnablePeriodicAlrProbing(true);
    transport_->SetPacingFactor(factor);
    configured_pacing_factor_ = factor;
    transport_->SetQueueTimeLimit(static_cast<int>(limit_ms));
    RTC_LOG(LS_ERROR) << "Pacing Config Set: " << factor << " " << limit_ms;
  } else {
    RTC_LOG(LS_ERROR) << "Pacing Config Failed: " << pacing;
  }
}

// Order matters here. Stopping the task first prevents any further CheckEncoderActivity call.
// Clearing *alive_ makes tasks already posted from other threads do nothing. Detaching
// encoder_feedback_ before the sender is destroyed leaves it no dangling pointer.
VideoSendStreamImpl::~VideoSendStreamImpl() {
  RTC_LOG(LS_INFO) << "~VideoSendStreamInternal: " << config_->ToString();
  check_encoder_activity_task_.Stop();
  *alive_ = false;
  encoder_feedback_.SetRtpVideoSender(nullptr);
  transport_->DestroyRtpVideoSender(rtp_video_sender_);
  rtp_video_sender_ = nullptr;
}

// On the worker queue, the task runs synchronously before this returns. Elsewhere it runs later
// and is dropped if the object is gone by then: lock() fails after destruction, and *alive is
// false once the destructor has begun.
void VideoSendStreamImpl::RunOnWorkerQueue(std::function<void()> task) {
  if (worker_queue_->IsCurrent()) {
    task();
    return;
  }
  std::weak_ptr<bool> weak = alive_;
  worker_queue_->PostTask([weak, task = std::move(task)] {
    std::shared_ptr<bool> alive = weak.lock();
    if (alive && *alive) task();
  });
}

// The key is the same address given as sender_config.stream_key in the constructor.
void VideoSendStreamImpl::RequestStreamProbe(int64_t bitrate_bps, int64_t interval_ms) {
  StreamProbeRequest request;
  request.stream_key = reinterpret_cast<uintptr_t>(this);
  request.bitrate_bps = bitrate_bps;
  request.restart_interval_ms = interval_ms;
  transport_->RequestStreamProbe(request);
}

// Calling Start twice is harmless: a sender that is already active returns early, so the allocator
// and the activity task are not set up again.
void VideoSendStreamImpl::Start() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Start";
  if (rtp_video_sender_->IsActive()) return;
  TRACE_EVENT0("vrtc", "VideoSendStream::Start");
  rtp_video_sender_->SetActive(true);
  StartupVideoSendStream();
}

// The observer is always removed, even when the stream is already inactive; only the rest waits
// for an actual transition.
void VideoSendStreamImpl::Stop() {
  RTC_LOG(LS_INFO) << "VideoSendStream::Stop";
  bitrate_allocator_->RemoveObserver(this);
  if (!rtp_video_sender_->IsActive()) return;
  TRACE_EVENT0("vrtc", "VideoSendStream::Stop");
  rtp_video_sender_->SetActive(false);
  StopVideoSendStream();
}

// Resets activity tracking, so the first check comes kEncoderActivityPeriodMs (2 s) after start
// and judges only frames seen since then. The key frame gives receivers a decodable start.
void VideoSendStreamImpl::StartupVideoSendStream() {
  RequestStreamProbe(0, 0);
  bitrate_allocator_->AddObserver(this, GetAllocationConfig());
  activity_.store(false);
  timed_out_ = false;
  check_encoder_activity_task_ = RepeatingTaskHandle::DelayedStart(
      worker_queue_->Get(), TimeDelta::Millis(kEncoderActivityPeriodMs),
      [this] { return CheckEncoderActivity(); });
  video_stream_encoder_->SendKeyFrame();
}

// Zero rates and a media share of 1.0 tell the encoder and statistics that nothing is being sent;
// the probe request, observer removal and task stop mirror StartupVideoSendStream.
void VideoSendStreamImpl::StopVideoSendStream() {
  RequestStreamProbe(0, 0);
  bitrate_allocator_->RemoveObserver(this);
  check_encoder_activity_task_.Stop();
  video_stream_encoder_->OnBitrateUpdated(DataRate::Zero(), DataRate::Zero(), DataRate::Zero(), 0,
                                          0, false, {}, {}, -1, 0, 0);
  stats_proxy_->OnSetEncoderTargetRate(0, 0, -1, -1, 1.0);
}

// Runs every 2 s. The first silent period leaves the allocator (when a rate was set and the stream
// is not paused), and may request a probe. Later silent periods skip that branch because
// timed_out_ is set. For example, a maximum of 2,000,000 bps and a StreamPauseProbeInterval of 5
// give a probe at 3,000,000 bps every 5000 ms. Frames after a timeout re-register the stream once.
TimeDelta VideoSendStreamImpl::CheckEncoderActivity() {
  const bool activity = activity_.load(std::memory_order_acquire);
  if (!activity && !timed_out_) {
    const bool paused = IsVideoPaused();
    if (encoder_target_rate_bps_ != 0 && !paused) {
      RTC_LOG(LS_INFO) << "SignalEncoderTimedOut, Encoder timed out.";
      bitrate_allocator_->RemoveObserver(this);
    }
    const bool weak_network = bitrate_allocator_->IsNetworkUnavailable();
    if (paused && weak_network) {
      const int64_t bitrate_bps = static_cast<int64_t>(encoder_max_bitrate_bps_ * 1.5f);
      const int64_t interval_ms = global_config_->StreamPauseProbeInterval * 1000;
      RequestStreamProbe(bitrate_bps, interval_ms);
      RTC_LOG(LS_INFO) << "Probe ,EncoderTimedOut Signal Probe Task:" << bitrate_bps
                       << " Interval:" << interval_ms;
    } else {
      RTC_LOG(LS_INFO) << "Probe ,EncoderTimedOut But NoSignal Probe Task:"
                       << (paused ? "Stream Pause" : "Stream No Pause")
                       << (weak_network ? " NetWork Weak" : " NetWork NoWeak");
    }
  }
  // Padding stays off from the timeout until OnEncodedImage sees the next frame.
  if (!activity) {
    timed_out_ = true;
    disable_padding_ = true;
  } else if (timed_out_) {
    SignalEncoderActive();
    timed_out_ = false;
  }
  // Clears the flag, so the next period counts only frames that arrive after this check.
  activity_.store(false, std::memory_order_release);
  return TimeDelta::Millis(kEncoderActivityPeriodMs);
}

// Does nothing while the sender is inactive. GetAllocationConfig now reports padding according to
// disable_padding_.
void VideoSendStreamImpl::SignalEncoderActive() {
  if (!rtp_video_sender_->IsActive()) return;
  RTC_LOG(LS_INFO) << "SignalEncoderActive, Encoder is active.";
  RequestStreamProbe(0, 0);
  bitrate_allocator_->AddObserver(this, GetAllocationConfig());
}

// Without an observer, the stream never counts as paused.
bool VideoSendStreamImpl::IsVideoPaused() {
  return video_pause_observer_ != nullptr && video_pause_observer_->IsPaused();
}

// With no sender, *bitrate_bps keeps the caller's value.
void VideoSendStreamImpl::GetCurrentSendBitrate(uint32_t* bitrate_bps) {
  if (rtp_video_sender_ != nullptr) *bitrate_bps = rtp_video_sender_->GetOverheadSumBps();
}

// Video quality control keeps one layer on: the last when VqcEncoderUseMax is set, otherwise the
// first; for example, [false, false, true] with the flag off becomes [true, false, true]. The
// adjusted vector goes to the sender and the front's callback. Startup or stop runs only when the
// sender's active state actually changes.
void VideoSendStreamImpl::UpdateActiveSimulcastLayers(std::vector<bool> active_layers) {
  RTC_LOG(LS_INFO) << "VideoSendStream::UpdateActiveSimulcastLayers";
  const bool previously_active = rtp_video_sender_->IsActive();
  if (global_config_->EnableVideoQualityControl && !active_layers.empty()) {
    // The quality controller needs one layer that never goes away.
    const size_t index = global_config_->VqcEncoderUseMax ? active_layers.size() - 1 : 0;
    if (!active_layers[index]) {
      active_layers[index] = true;
      RTC_LOG(LS_INFO) << "[VQC]VideoSendStream::UpdateActiveSimulcastLayers set_index: " << index
                       << " Set true";
    }
  }
  rtp_video_sender_->SetActiveModules(active_layers);
  if (active_layers_callback_) active_layers_callback_(active_layers);
  const bool now_active = rtp_video_sender_->IsActive();
  if (!previously_active && now_active) {
    StartupVideoSendStream();
  } else if (previously_active && !now_active) {
    StopVideoSendStream();
  }
}

std::map<uint32_t, RtpState> VideoSendStreamImpl::GetRtpStates() const {
  return rtp_video_sender_->GetRtpStates();
}

std::map<uint32_t, RtpPayloadState> VideoSendStreamImpl::GetRtpPayloadStates() const {
  return rtp_video_sender_->GetRtpPayloadStates();
}

// Callable on any thread. activity_ is set first, so the activity check sees this frame.
// disable_padding_ starts true, so the very first frame also triggers SignalEncoderActive, as does
// the first frame after a timeout. Both lambdas capture only `this`; RunOnWorkerQueue guards them
// with alive_.
EncodedImageCallback::Result VideoSendStreamImpl::OnEncodedImage(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RTPFragmentationHeader* fragmentation) {
  activity_.store(true);
  RunOnWorkerQueue([this] {
    if (disable_padding_) {
      disable_padding_ = false;
      SignalEncoderActive();
    }
  });
  // Media transports in this tree carry no video frames: the RTP path sends.
  Result result = rtp_video_sender_->OnEncodedImage(encoded_image, codec_specific_info,
                                                     fragmentation);
  // Each frame retries an allocation held back by the throttle; OnBitrateAllocationUpdated holds
  // it again if it is still within 500 ms of the last one sent.
  RunOnWorkerQueue([this] {
    if (video_bitrate_allocation_context_ &&
        video_bitrate_allocation_context_->throttled_allocation) {
      OnBitrateAllocationUpdated(*video_bitrate_allocation_context_->throttled_allocation);
    }
  });
  return result;
}

// RTCP goes to the sender on the caller's thread. The pacing-stats read is posted to the worker
// queue and clamped to 0..65535 to fit the 16-bit field; for example, 70000 becomes 65535 and -5
// becomes 0.
void VideoSendStreamImpl::DeliverRtcp(const uint8_t* packet, size_t length) {
  rtp_video_sender_->DeliverRtcp(packet, length);
  if (!enable_video_pacing_stats_feedback_) return;
  std::weak_ptr<bool> weak = alive_;
  worker_queue_->PostTask([this, weak] {
    std::shared_ptr<bool> alive = weak.lock();
    if (!alive || !*alive) return;
    const int64_t pacing_ms = std::min<int64_t>(transport_->GetPacingStatsFeedback(), 65535);
    rtp_video_sender_->SetPacingStats(static_cast<uint16_t>(std::max<int64_t>(pacing_ms, 0)));
  });
}

// The layout is copied into the task, so the caller's vector may change after this returns.
void VideoSendStreamImpl::OnVideoStreamLayout(const std::vector<VideoStream>& layout) {
  std::weak_ptr<bool> weak = alive_;
  worker_queue_->PostTask([this, weak, layout] {
    std::shared_ptr<bool> alive = weak.lock();
    if (alive && *alive) rtp_video_sender_->OnVideoStreamLayout(layout);
  });
}

// No queue hop: this calls the sender on the caller's thread.
void VideoSendStreamImpl::OnSimulcastStreamsConfigured(const std::vector<SimulcastStream>& streams) {
  rtp_video_sender_->SetSimulcastStreams(streams);
}

// Every indication requests a key frame; layer_index and ssrc are only logged.
void VideoSendStreamImpl::OnSpatialLayerIndicator(int layer_index, uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "[VideoLayerIndication] OnFastSPLayerSwitchingKeyFrameRequest called from layer: "
                   << layer_index << " | ssrc: " << ssrc;
  video_stream_encoder_->SendKeyFrame();
}

}  // namespace internal
}  // namespace vrtc
