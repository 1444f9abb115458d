/*
 * Implements the call object that creates, owns and destroys audio, video and FEC send and receive
 * streams. It wires each stream to the shared send transport controller, to the bitrate allocator
 * through a queued wrapper on the transport's worker queue, to optional call statistics, to the
 * receive-side congestion controller, and to optional AV sync and MAS managers. Streams come from
 * a table of factory functions, so any kind whose factory is absent yields nullptr. Each create
 * and destroy pair keeps the owning map, the SSRC index and the per-SSRC receive RTP records in
 * step under the send or receive read-write lock. Most pairs end by recomputing the aggregate
 * network state handed to the transport controller.
 */
#include "call/call.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "api/rtc_event_log/rtc_event_log.h"
#include "call/flexfec_receive_stream_impl.h"
#include "call/internal/call_impl.h"
#include "call/rtp_transport_controller_send.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/video_coding/fec_controller_rs.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/cpu_info.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// The build records no branch; the library's name stands in for it.
constexpr char kBuildBranchText[] = "norvane-rtc";

// Narrows a 64-bit configuration value with a plain static_cast to the 16-bit
// smart-perception-render counters.
int16_t CutTo16Bits(int64_t value) { return static_cast<int16_t>(value); }

// The audio receive record carries SSRCs and header extensions but no codec list.
std::unique_ptr<rtclog::StreamConfig> AudioReceiveEventConfig(
    const vrtc::AudioReceiveStream::Config& config) {
  auto event_config = std::make_unique<rtclog::StreamConfig>();
  event_config->local_ssrc = config.rtp.local_ssrc;
  event_config->remote_ssrc = config.rtp.remote_ssrc;
  for (const RtpExtension& extension : config.rtp.extensions) {
    event_config->rtp_extensions.push_back({extension.uri, extension.id});
  }
  return event_config;
}

// Builds the record for one SSRC index. The RTX SSRC is filled in only when the RTX list reaches
// that index, and a single codec entry pairs the payload type with its RTX type.
std::unique_ptr<rtclog::StreamConfig> VideoSendEventConfig(const VideoSendStream::Config& config,
                                                           size_t ssrc_index) {
  auto event_config = std::make_unique<rtclog::StreamConfig>();
  event_config->local_ssrc = config.rtp.ssrcs[ssrc_index];
  if (ssrc_index < config.rtp.rtx.ssrcs.size()) {
    event_config->rtx_ssrc = config.rtp.rtx.ssrcs[ssrc_index];
  }
  event_config->rtcp_mode = config.rtp.rtcp_mode;
  for (const RtpExtension& extension : config.rtp.extensions) {
    event_config->rtp_extensions.push_back({extension.uri, extension.id});
  }
  event_config->codecs.push_back(
      {config.rtp.payload_name, config.rtp.payload_type, config.rtp.rtx.payload_type});
  return event_config;
}

std::unique_ptr<rtclog::StreamConfig> VideoReceiveEventConfig(const VideoReceiveStream::Config& config) {
  auto event_config = std::make_unique<rtclog::StreamConfig>();
  event_config->remote_ssrc = config.rtp.remote_ssrc;
  event_config->local_ssrc = config.rtp.local_ssrc;
  event_config->rtx_ssrc = config.rtp.rtx_ssrc;
  event_config->rtcp_mode = config.rtp.rtcp_mode;
  for (const RtpExtension& extension : config.rtp.extensions) {
    event_config->rtp_extensions.push_back({extension.uri, extension.id});
  }
  // The map is keyed by RTX payload type with the media type as value, so it is scanned for a
  // matching value. The first match wins, and 0 means no RTX.
  for (const VideoReceiveStream::Decoder& decoder : config.decoders) {
    // The RTX payload type whose associated payload type is the decoder's.
    int rtx_payload_type = 0;
    for (const auto& rtx : config.rtp.rtx_associated_payload_types) {
      if (rtx.second == decoder.payload_type) {
        rtx_payload_type = rtx.first;
        break;
      }
    }
    event_config->codecs.push_back({decoder.video_format.name, decoder.payload_type, rtx_payload_type});
  }
  return event_config;
}

}  // namespace

void Call::DeliverRtcpPacket(rtc::CopyOnWriteBuffer packet, int64_t arrival_time_us) {
  // Delivered as MediaType::ANY so the receiver itself routes the packet by content. The arrival
  // time is in microseconds.
  Receiver()->DeliverPacket(MediaType::ANY, std::move(packet), arrival_time_us);
}

void Call::SetAdapterType(int adapter_type) {
  // Does nothing when the call has no send transport controller.
  if (RtpTransportControllerSendInterface* transport = GetTransportControllerSend()) {
    transport->OnAdapterType(adapter_type);
  }
}

Call* Call::Create(const CallConfig& config) {
  // Only the clock is supplied as a dependency; the constructor fills the others with defaults.
  // The caller owns the returned call.
  Clock* clock = Clock::SystemInstance();
  std::unique_ptr<ProcessThread> module_process_thread = ProcessThread::Create("ModuleProcessThread");
  std::unique_ptr<ProcessThread> pacer_thread = ProcessThread::Create("PacerThread");
  // The pacer thread goes to the transport controller and the module thread to the call. A
  // predictor factory of another type becomes nullptr through the dynamic_cast.
  auto transport_send = std::make_unique<RtpTransportControllerSend>(
      clock, config.event_log,
      dynamic_cast<NetworkStatePredictorFactory*>(config.network_state_predictor_factory),
      config.network_controller_factory, config.bitrate_config, std::move(pacer_thread),
      config.task_queue_factory);
  internal::Call::Dependencies dependencies;
  dependencies.clock = clock;
  return new internal::Call(config, std::move(dependencies), std::move(transport_send),
                            std::move(module_process_thread));
}

namespace internal {

Call::ReceiveRtpConfig::ReceiveRtpConfig(const std::vector<RtpExtension>& rtp_extensions,
                                         bool send_side_bwe)
    : extensions(rtp_extensions), use_send_side_bwe(send_side_bwe) {}

// Send-side estimation needs transport-cc and either version of the transport sequence number
// extension; without transport-cc the extensions are not inspected.
bool Call::UseSendSideBwe(bool transport_cc, const std::vector<RtpExtension>& extensions) {
  if (!transport_cc) return false;
  for (const RtpExtension& extension : extensions) {
    if (extension.uri == RtpExtension::kTransportSequenceNumberUri ||
        extension.uri == RtpExtension::kTransportSequenceNumberV2Uri) {
      return true;
    }
  }
  return false;
}

// The V2 extension turns periodic feedback off; any other set of extensions, including none, keeps
// it on.
bool Call::SendPeriodicFeedback(const std::vector<RtpExtension>& extensions) {
  for (const RtpExtension& extension : extensions) {
    if (extension.uri == RtpExtension::kTransportSequenceNumberV2Uri) return false;
  }
  return true;
}

// Each null dependency falls back to a process-wide default. receive_side_cc_ reads the packet
// router from the transport_send parameter before transport_send_ moves it; this holds only while
// members initialize in declaration order with receive_side_cc_ first.
Call::Call(const CallConfig& config, Dependencies dependencies,
           std::unique_ptr<RtpTransportControllerSendInterface> transport_send,
           std::unique_ptr<ProcessThread> module_process_thread)
    : clock_(dependencies.clock != nullptr ? dependencies.clock : Clock::SystemInstance()),
      task_queue_factory_(config.task_queue_factory),
      global_config_(dependencies.global_config != nullptr ? dependencies.global_config
                                                           : VexoGlobalConfig::GetInstance()),
      find_field_trial_(dependencies.find_field_trial != nullptr ? dependencies.find_field_trial
                                                                 : &FindFieldTrial),
      factories_(config.stream_factories != nullptr ? config.stream_factories : &DefaultCallStreamFactories()),
      num_cpu_cores_(CpuInfo::NumberOfCores()),
      module_process_thread_(std::move(module_process_thread)),
      bitrate_allocator_(this, global_config_, clock_),
      config_(config),
      receive_lock_(dependencies.receive_lock != nullptr ? std::move(dependencies.receive_lock)
                                                         : std::unique_ptr<RWLockWrapper>(
                                                               RWLockWrapper::Create())),
      send_lock_(dependencies.send_lock != nullptr
                     ? std::move(dependencies.send_lock)
                     : std::unique_ptr<RWLockWrapper>(RWLockWrapper::Create())),
      event_log_(config.event_log),
      received_bytes_per_second_counter_(clock_, nullptr, true),
      received_audio_bytes_per_second_counter_(clock_, nullptr, true),
      received_video_bytes_per_second_counter_(clock_, nullptr, true),
      received_rtcp_bytes_per_second_counter_(clock_, nullptr, true),
      estimated_send_bitrate_kbps_counter_(clock_, nullptr, true),
      pacer_bitrate_kbps_counter_(clock_, nullptr, true),
      receive_side_cc_(clock_, transport_send->packet_router()),
      video_send_delay_stats_(clock_),
      audio_send_delay_stats_(clock_),
      start_ms_(clock_->NowMs()),
      transport_send_(std::move(transport_send)),
      transport_send_ptr_(transport_send_.get()) {
  RTC_CHECK(receive_lock_ != nullptr && send_lock_ != nullptr);
  // Streams receive this wrapper rather than the allocator itself, so their calls are queued onto
  // the transport's worker queue.
  stream_bitrate_allocator_ =
      std::make_unique<QueuedBitrateAllocator>(&bitrate_allocator_, transport_send_ptr_->GetWorkerQueue());
  // Call statistics are optional. Every later use checks for null and passes nullptr round-trip
  // statistics when they are absent.
  if (factories_->call_stats) call_stats_ = factories_->call_stats(clock_, module_process_thread_.get());
  if (call_stats_) {
    // The transport controller goes before the statistics in the destructor.
    transport_send_ptr_->SetRtpSendLossRateObserver(call_stats_->AsRtpSendLossRateObserver());
  } else {
    RTC_LOG(LS_INFO) << "Call made without call statistics: no round-trip hub, no transport-wide loss";
  }
  // The calculator exists only when the trial text starts with "Enabled", and its settings are
  // parsed from that same text.
  if (FieldTrialEnabled("VRTC-Bwe-ReceiveTimeFix")) {
    receive_time_calculator_ = std::make_unique<ReceiveTimeCalculator>(
        ReceiveTimeCalculatorConfig::FromTrialText(find_field_trial_("VRTC-Bwe-ReceiveTimeFix")));
  }

  RTC_LOG(LS_INFO) << "Vrtc Git Version:" << kBuildBranchText;

  av_sync_controller_ = config.av_sync;
  mas_manager_ = config.mas_manager;
  ProcessThread* av_sync_thread =
      av_sync_controller_ ? av_sync_controller_->GetProcessThread() : nullptr;
  // AV sync work runs on the controller's own thread when it has one, otherwise on the module
  // process thread.
  sync_process_thread_ = av_sync_thread != nullptr ? av_sync_thread : module_process_thread_.get();

  // These registrations are undone in the destructor after the module thread has stopped.
  if (call_stats_) call_stats_->RegisterStatsObserver(&receive_side_cc_);
  module_process_thread_->RegisterModule(receive_side_cc_.GetRemoteBitrateEstimator(true),
                                         RTC_FROM_HERE);
  if (call_stats_) module_process_thread_->RegisterModule(call_stats_.get(), RTC_FROM_HERE);
  module_process_thread_->RegisterModule(&receive_side_cc_, RTC_FROM_HERE);

  class LogPointers : public QueuedTask {
   public:
    LogPointers(const void* call, const void* av_sync) : call_(call), av_sync_(av_sync) {}
    bool Run() override {
      RTC_LOG(LS_INFO) << "Call:" << call_ << " AVSyncController:" << av_sync_;
      return true;
    }

   private:
    const void* const call_;
    const void* const av_sync_;
  };
  // Posted before the thread starts, so the log line appears once EnsureStarted starts the module
  // thread.
  module_process_thread_->PostTask(std::make_unique<LogPointers>(this, av_sync_controller_.get()));

  ptp_time_ext_enabled_ = global_config_->EnablePtpTimeRtpExt;
  // The budget of video receive streams that may use smart-perception-render, and the frames each
  // caches, are read only when the feature is on.
  if (global_config_->EnableSmartPerceptionRender.load()) {
    spr_streams_left_ = CutTo16Bits(global_config_->MaxEnableSprStream);
    spr_max_cached_frames_ = CutTo16Bits(global_config_->SprMaxCachedFrames);
  }
}

Call::~Call() {
  // Every stream must have been destroyed through this call before it goes away.
  RTC_CHECK(audio_send_ssrcs_.empty()) << "audio_send_ssrcs_.empty()";
  RTC_CHECK(video_send_ssrcs_.empty()) << "video_send_ssrcs_.empty()";
  RTC_CHECK(video_send_streams_.empty()) << "video_send_streams_.empty()";
  RTC_CHECK(audio_receive_streams_.empty()) << "audio_receive_streams_.empty()";
  RTC_CHECK(video_receive_streams_.empty()) << "video_receive_streams_.empty()";

  if (mas_manager_) mas_manager_->UnregisterReceiveSideCongestionController(&receive_side_cc_);

  // The thread stops before its modules are deregistered, so none of them runs while being
  // removed.
  module_process_thread_->Stop();
  module_process_thread_->DeRegisterModule(receive_side_cc_.GetRemoteBitrateEstimator(true));
  module_process_thread_->DeRegisterModule(&receive_side_cc_);
  if (call_stats_) {
    module_process_thread_->DeRegisterModule(call_stats_.get());
    call_stats_->DeregisterStatsObserver(&receive_side_cc_);
  }

  // Histograms are recorded while the counters they read are still alive.
  UpdateHistograms();

  av_sync_controller_ = nullptr;
  mas_manager_ = nullptr;
  // The transport controller goes first (its task queue calls back into the
  // call); the members below it in the class follow in reverse order.
  transport_send_.reset();
}

bool Call::FieldTrialEnabled(const char* name) const {
  // rfind from position 0 is a prefix test: "Enabled-x" counts, "Disabled" does not.
  return find_field_trial_(name).rfind("Enabled", 0) == 0;
}

size_t Call::receive_rtp_config_count() const {
  // Returns a count or a copy taken under the read lock, so callers never hold references into the
  // map.
  ReadLockScoped lock(*receive_lock_);
  return receive_rtp_config_.size();
}

absl::optional<Call::ReceiveRtpConfig> Call::receive_rtp_config(uint32_t ssrc) const {
  ReadLockScoped lock(*receive_lock_);
  auto it = receive_rtp_config_.find(ssrc);
  if (it == receive_rtp_config_.end()) return absl::nullopt;
  return it->second;
}

void Call::EnsureStarted() {
  // Only the first call registers the call for target-rate updates and starts the module thread;
  // later calls return at once.
  if (started_) return;
  started_ = true;
  transport_send_ptr_->RegisterTargetTransferRateObserver(this);
  module_process_thread_->Start();
}

void Call::UpdateAggregateNetworkState() {
  bool have_audio = false;
  bool have_video = false;
  {
    ReadLockScoped lock(*send_lock_);
    if (!audio_send_ssrcs_.empty()) have_audio = true;
    if (!video_send_ssrcs_.empty()) have_video = true;
  }
  {
    ReadLockScoped lock(*receive_lock_);
    if (!audio_receive_streams_.empty()) have_audio = true;
    if (!video_receive_streams_.empty()) have_video = true;
  }
  // The network counts as up when some media kind with streams has its state up. For example, with
  // only audio streams, a video state of up and an audio state of down give down.
  const bool aggregate_up = (have_video && video_network_state_.load() == kNetworkUp) ||
                            (have_audio && audio_network_state_.load() == kNetworkUp);
  RTC_LOG(LS_SENSITIVE) << "UpdateAggregateNetworkState: aggregate_state="
                        << (aggregate_up ? "up" : "down");
  aggregate_network_up_ = aggregate_up;
  transport_send_ptr_->OnNetworkAvailability(aggregate_up);
}

vrtc::AudioSendStream* Call::CreateAudioSendStream(const vrtc::AudioSendStream::Config& config) {
  TRACE_EVENT0("vrtc", "Call::CreateAudioSendStream");
  EnsureStarted();
  const uint32_t ssrc = config.rtp.ssrc;
  // A state saved when an earlier stream on this SSRC was destroyed lets the new one continue from
  // it.
  auto suspended = suspended_audio_send_ssrcs_.find(ssrc);
  audio_send_delay_stats_.AddSsrcs({ssrc});

  AudioSendChannelParams params;
  params.clock = clock_;
  params.config = &config;
  params.task_queue_factory = task_queue_factory_;
  params.module_process_thread = module_process_thread_.get();
  params.transport = transport_send_ptr_;
  params.event_log = event_log_;
  params.rtt_stats = call_stats_ ? call_stats_->AsRtcpRttStats() : nullptr;
  params.send_delay_stats = &audio_send_delay_stats_;
  params.suspended_rtp_state =
      suspended != suspended_audio_send_ssrcs_.end() ? &suspended->second : nullptr;
  std::unique_ptr<voe::ChannelSendInterface> channel;
  if (factories_->audio_send_channel) channel = factories_->audio_send_channel(params);
  // On failure only the delay-statistics SSRC added above is undone; nothing else has been
  // registered yet.
  if (!channel) {
    RTC_LOG(LS_ERROR) << "Call::CreateAudioSendStream: no send channel for ssrc " << ssrc;
    audio_send_delay_stats_.RemoveSsrc(ssrc);
    return nullptr;
  }
  voe::ChannelSendInterface* channel_ptr = channel.get();
  auto stream = std::make_unique<internal::AudioSendStream>(
      config, rtc::scoped_refptr<internal::AudioState>(
                  static_cast<internal::AudioState*>(config_.audio_state.get())),
      std::move(channel), stream_bitrate_allocator_.get(), AudioSendStreamSettings::FromGlobalConfig(),
      transport_send_ptr_, params.suspended_rtp_state, event_log_);
  internal::AudioSendStream* stream_ptr = stream.get();
  {
    WriteLockScoped lock(*send_lock_);
    // A second stream on the same SSRC overwrites this index entry. DestroyAudioSendStream checks
    // for that case.
    audio_send_ssrcs_[ssrc] = stream_ptr;
    owned_audio_send_streams_[stream_ptr] = AudioSendStreamEntry{std::move(stream), channel_ptr};
  }
  {
    ReadLockScoped lock(*receive_lock_);
    // Receive streams whose local SSRC equals this send SSRC are tied to the new channel,
    // mirroring the lookup in CreateAudioReceiveStream.
    for (internal::AudioReceiveStream* receive_stream : audio_receive_streams_) {
      if (receive_stream->config().rtp.local_ssrc == ssrc) {
        receive_stream->SetAssociatedSendChannel(channel_ptr);
      }
    }
  }
  UpdateAggregateNetworkState();
  return stream_ptr;
}

void Call::DestroyAudioSendStream(vrtc::AudioSendStream* send_stream) {
  TRACE_EVENT0("vrtc", "Call::DestroyAudioSendStream");
  RTC_CHECK(send_stream != nullptr);
  AudioSendStreamEntry entry;
  uint32_t ssrc = 0;
  {
    WriteLockScoped lock(*send_lock_);
    auto it = owned_audio_send_streams_.find(send_stream);
    RTC_CHECK(it != owned_audio_send_streams_.end()) << "send_stream_impl != nullptr";
    entry = std::move(it->second);
    owned_audio_send_streams_.erase(it);
    ssrc = entry.stream->GetConfig().rtp.ssrc;
    // A newer stream on the same SSRC replaced this one in the map; the map
    // then stays with the newer stream.
    auto by_ssrc = audio_send_ssrcs_.find(ssrc);
    if (by_ssrc != audio_send_ssrcs_.end() && by_ssrc->second == entry.stream.get()) {
      audio_send_ssrcs_.erase(by_ssrc);
      audio_send_delay_stats_.RemoveSsrc(ssrc);
    }
  }
  // The channel belongs to the stream that was given it, so its RTP state is read, and receive
  // streams are detached from it, before the stream is reset last.
  if (RtpRtcp* rtp_rtcp = entry.channel->GetRtpRtcp()) {
    suspended_audio_send_ssrcs_[ssrc] = rtp_rtcp->GetRtpState();
  }
  {
    ReadLockScoped lock(*receive_lock_);
    for (internal::AudioReceiveStream* receive_stream : audio_receive_streams_) {
      if (receive_stream->config().rtp.local_ssrc == ssrc) {
        receive_stream->SetAssociatedSendChannel(nullptr);
      }
    }
  }
  UpdateAggregateNetworkState();
  entry.stream.reset();
}

vrtc::AudioReceiveStream* Call::CreateAudioReceiveStream(
    const vrtc::AudioReceiveStream::Config& config) {
  TRACE_EVENT0("vrtc", "Call::CreateAudioReceiveStream");
  // Audio changes the periodic-feedback mode only when this setting is on; video receive streams
  // always change it.
  if (global_config_->AudioRecvTransportSeq) {
    receive_side_cc_.SetSendPeriodicFeedback(SendPeriodicFeedback(config.rtp.extensions));
  }
  EnsureStarted();
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<RtcEventAudioReceiveStreamConfig>(AudioReceiveEventConfig(config)));
  }

  internal::AudioReceiveStream::Environment environment;
  environment.clock = clock_;
  environment.recovered_packet_receiver = &audio_recovered_adapter_;
  environment.receiver_controller = &audio_receiver_controller_;
  environment.packet_router = transport_send_ptr_->packet_router();
  environment.audio_state = rtc::scoped_refptr<internal::AudioState>(
      static_cast<internal::AudioState*>(config_.audio_state.get()));
  environment.monitor = this;
  environment.global_config = global_config_;
  if (factories_->audio_jitter_buffer) environment.jitter_buffer = factories_->audio_jitter_buffer(config);
  auto stream = std::make_unique<internal::AudioReceiveStream>(std::move(environment), config);
  internal::AudioReceiveStream* stream_ptr = stream.get();

  const bool send_side_bwe = UseSendSideBwe(config.rtp.transport_cc, config.rtp.extensions);
  {
    WriteLockScoped lock(*receive_lock_);
    // emplace leaves an existing record for that SSRC in place, so the first stream to claim an
    // SSRC keeps its record.
    receive_rtp_config_.emplace(config.rtp.remote_ssrc,
                                ReceiveRtpConfig(config.rtp.extensions, send_side_bwe));
    if (config.rtp.fec_ssrc != 0) {
      receive_rtp_config_.emplace(config.rtp.fec_ssrc,
                                  ReceiveRtpConfig(config.rtp.extensions, send_side_bwe));
    }
    if (config.rtp.rtx_ssrc != 0) {
      receive_rtp_config_.emplace(config.rtp.rtx_ssrc,
                                  ReceiveRtpConfig(config.rtp.extensions, send_side_bwe));
    }
    audio_receive_streams_.insert(stream_ptr);
    owned_audio_receive_streams_[stream_ptr] = std::move(stream);
  }
  {
    ReadLockScoped lock(*send_lock_);
    // Links the new receive stream to a send stream already using its local SSRC; the owning map
    // is read under the same send lock.
    auto it = audio_send_ssrcs_.find(config.rtp.local_ssrc);
    if (it != audio_send_ssrcs_.end()) {
      stream_ptr->SetAssociatedSendChannel(owned_audio_send_streams_.at(it->second).channel);
    }
  }
  UpdateAggregateNetworkState();

  if (av_sync_controller_) {
    av_sync_controller_->AddAudioStream(stream_ptr);
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnAddAudioReceiveStream:"
                     << " Audio Stream:" << static_cast<const void*>(stream_ptr);
  }
  if (mas_manager_) mas_manager_->AddAudioStream(stream_ptr, &receive_side_cc_);
  return stream_ptr;
}

void Call::DestroyAudioReceiveStream(vrtc::AudioReceiveStream* receive_stream) {
  TRACE_EVENT0("vrtc", "Call::DestroyAudioReceiveStream");
  RTC_CHECK(receive_stream != nullptr);
  std::unique_ptr<internal::AudioReceiveStream> stream;
  {
    WriteLockScoped lock(*receive_lock_);
    auto it = owned_audio_receive_streams_.find(receive_stream);
    RTC_CHECK(it != owned_audio_receive_streams_.end()) << "audio receive stream of this call";
    stream = std::move(it->second);
    owned_audio_receive_streams_.erase(it);
    const vrtc::AudioReceiveStream::Config& config = stream->config();
    // The estimator is chosen with the same send-side test used at creation, so the SSRC is
    // removed from the estimator that tracked it.
    receive_side_cc_
        .GetRemoteBitrateEstimator(UseSendSideBwe(config.rtp.transport_cc, config.rtp.extensions))
        ->RemoveStream(config.rtp.remote_ssrc);
    audio_receive_streams_.erase(stream.get());
    receive_rtp_config_.erase(config.rtp.remote_ssrc);
    if (config.rtp.fec_ssrc != 0) receive_rtp_config_.erase(config.rtp.fec_ssrc);
    if (config.rtp.rtx_ssrc != 0) receive_rtp_config_.erase(config.rtp.rtx_ssrc);
  }
  if (av_sync_controller_) {
    av_sync_controller_->RemoveAudioStream(stream.get());
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRemoveAudioReceiveStream:"
                     << " Audio Stream:" << static_cast<const void*>(stream.get());
  }
  if (mas_manager_) mas_manager_->RemoveAudioStream(stream.get());
  UpdateAggregateNetworkState();
  stream.reset();
}

std::unique_ptr<FecController> Call::ChooseFecController(const VideoSendStream::Config& config) {
  if (config_.fec_controller_factory != nullptr) {
    RTC_LOG(LS_INFO) << "External FEC Controller will be used.";
  }
  // Reed-Solomon style FEC in the stream configuration takes precedence over the external factory.
  // After that comes the external factory, then the default factory; the result may be null.
  if (config.rtp.RSfec.IsCompleteAndEnabled() || config.rtp.rqfec.IsCompleteAndEnabled()) {
    return std::make_unique<FecControllerRS>(clock_, nullptr);
  }
  std::unique_ptr<FecController> controller;
  if (config_.fec_controller_factory != nullptr) {
    controller = config_.fec_controller_factory->CreateFecController();
  }
  if (!controller && factories_->default_fec_controller) {
    controller = factories_->default_fec_controller(clock_);
  }
  return controller;
}

VideoSendStream* Call::CreateVideoSendStream(VideoSendStream::Config config,
                                             VideoEncoderConfig encoder_config) {
  std::unique_ptr<FecController> controller = ChooseFecController(config);
  return CreateVideoSendStream(std::move(config), std::move(encoder_config), std::move(controller));
}

VideoSendStream* Call::CreateVideoSendStream(VideoSendStream::Config config,
                                             VideoEncoderConfig encoder_config,
                                             std::unique_ptr<FecController> fec_controller) {
  TRACE_EVENT0("vrtc", "Call::CreateVideoSendStream");
  EnsureStarted();
  // Fails before touching any state other than EnsureStarted.
  if (!factories_->video_send_stream) {
    RTC_LOG(LS_ERROR) << "Call::CreateVideoSendStream: video send streams are not available";
    return nullptr;
  }
  video_send_delay_stats_.AddSsrcs(config.rtp.ssrcs);
  if (event_log_ != nullptr) {
    // One event-log record per send SSRC, each with its matching RTX SSRC.
    for (size_t i = 0; i < config.rtp.ssrcs.size(); ++i) {
      event_log_->Log(std::make_unique<RtcEventVideoSendStreamConfig>(VideoSendEventConfig(config, i)));
    }
  }
  RTC_LOG(LS_INFO) << "[RSFEC] VideoSendStream Config:" << config.rtp.ToString();

  // The parameters point at locals, so they are valid only during the factory call. The FEC
  // controller is passed as a pointer to its owner, so the factory can take it.
  VideoSendStreamParams params;
  params.clock = clock_;
  params.num_cpu_cores = num_cpu_cores_;
  params.module_process_thread = module_process_thread_.get();
  params.task_queue_factory = task_queue_factory_;
  params.call_stats = call_stats_.get();
  params.transport = transport_send_ptr_;
  params.bitrate_allocator = stream_bitrate_allocator_.get();
  params.send_delay_stats = &video_send_delay_stats_;
  params.event_log = event_log_;
  params.config = &config;
  params.encoder_config = &encoder_config;
  params.suspended_ssrcs = &suspended_video_send_ssrcs_;
  params.suspended_payload_states = &suspended_video_payload_states_;
  params.fec_controller = &fec_controller;
  std::unique_ptr<CallVideoSendStream> stream = factories_->video_send_stream(params);
  if (!stream) {
    for (uint32_t ssrc : config.rtp.ssrcs) video_send_delay_stats_.RemoveSsrc(ssrc);
    return nullptr;
  }
  CallVideoSendStream* stream_ptr = stream.get();
  {
    WriteLockScoped lock(*send_lock_);
    for (uint32_t ssrc : config.rtp.ssrcs) video_send_ssrcs_[ssrc] = stream_ptr;
    // A new stream starts with the current user count, read while the send lock is held.
    stream_ptr->SetUserCount(user_count_.load());
    video_send_streams_.insert(stream_ptr);
    owned_video_send_streams_[stream_ptr] = std::move(stream);
  }
  UpdateAggregateNetworkState();
  return stream_ptr;
}

void Call::DestroyVideoSendStream(VideoSendStream* send_stream) {
  TRACE_EVENT0("vrtc", "Call::DestroyVideoSendStream");
  RTC_CHECK(send_stream != nullptr);
  std::unique_ptr<CallVideoSendStream> stream;
  {
    WriteLockScoped lock(*send_lock_);
    auto it = owned_video_send_streams_.find(send_stream);
    RTC_CHECK(it != owned_video_send_streams_.end()) << "send_stream_impl != nullptr";
    stream = std::move(it->second);
    owned_video_send_streams_.erase(it);
  }
  // Stop runs outside the lock, between removal from the owning map and removal from the SSRC
  // index.
  stream->Stop();
  {
    WriteLockScoped lock(*send_lock_);
    for (auto it = video_send_ssrcs_.begin(); it != video_send_ssrcs_.end();) {
      if (it->second == stream.get()) {
        video_send_delay_stats_.RemoveSsrc(it->first);
        it = video_send_ssrcs_.erase(it);
      } else {
        ++it;
      }
    }
    video_send_streams_.erase(stream.get());
  }
  std::map<uint32_t, RtpState> rtp_states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  // Saved states feed the suspended maps handed to later video send streams, so a stream created
  // again on these SSRCs continues from them.
  stream->StopPermanentlyAndGetRtpStates(&rtp_states, &payload_states);
  for (const auto& state : rtp_states) suspended_video_send_ssrcs_[state.first] = state.second;
  for (const auto& state : payload_states) suspended_video_payload_states_[state.first] = state.second;
  UpdateAggregateNetworkState();
  stream.reset();
}

VideoReceiveStream* Call::CreateVideoReceiveStream(VideoReceiveStream::Config config) {
  TRACE_EVENT0("vrtc", "Call::CreateVideoReceiveStream");
  receive_side_cc_.SetSendPeriodicFeedback(SendPeriodicFeedback(config.rtp.extensions));
  EnsureStarted();
  if (!factories_->video_receive_stream) {
    RTC_LOG(LS_ERROR) << "Call::CreateVideoReceiveStream: video receive streams are not available";
    return nullptr;
  }
  // The cache size offered to the factory is nonzero only while the smart-perception-render budget
  // lasts.
  const int cache_frames = spr_streams_left_ > 0 ? spr_max_cached_frames_ : 0;

  VideoReceiveStreamParams params;
  params.task_queue_factory = task_queue_factory_;
  params.receiver_controller = &video_receiver_controller_;
  params.num_cpu_cores = num_cpu_cores_;
  params.spr_max_cached_frames = cache_frames;
  params.packet_router = transport_send_ptr_->packet_router();
  params.config = &config;
  params.module_process_thread = module_process_thread_.get();
  params.sync_process_thread = sync_process_thread_;
  params.call_stats = call_stats_.get();
  params.clock = clock_;
  params.receive_side_cc = &receive_side_cc_;
  params.source_bitrate_observer = multi_stream_source_br_observer_;
  std::unique_ptr<CallVideoReceiveStream> stream = factories_->video_receive_stream(params);
  if (!stream) return nullptr;
  CallVideoReceiveStream* stream_ptr = stream.get();

  const bool send_side_bwe = UseSendSideBwe(config.rtp.transport_cc, config.rtp.extensions);
  {
    WriteLockScoped lock(*receive_lock_);
    if (config.rtp.rtx_ssrc != 0) {
      receive_rtp_config_.emplace(config.rtp.rtx_ssrc,
                                  ReceiveRtpConfig(config.rtp.extensions, send_side_bwe));
    }
    // When the SSRC already has a record, emplace returns that record, and the flags below are set
    // on it.
    auto inserted = receive_rtp_config_.emplace(
        config.rtp.remote_ssrc, ReceiveRtpConfig(config.rtp.extensions, send_side_bwe));
    // Each stream created while the budget is nonzero uses up one slot. DestroyVideoReceiveStream
    // gives it back only when the record is flagged.
    if (spr_streams_left_ != 0) {
      --spr_streams_left_;
      inserted.first->second.spr_enabled = true;
      inserted.first->second.spr_cached_frames = spr_max_cached_frames_;
      RTC_LOG(LS_INFO) << "[SPR_ALLOC] ssrc: " << config.rtp.remote_ssrc
                       << " create smart-perception-render with max_cache_frames_cnt = "
                       << cache_frames << ", left: " << spr_streams_left_
                       << " streams avaliable to enable spr";
    }
    video_receive_streams_.insert(stream_ptr);
    owned_video_receive_streams_[stream_ptr] = std::move(stream);
  }
  if (av_sync_controller_) {
    av_sync_controller_->AddVideoStream(stream_ptr);
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnAddVideoReceiveStream:"
                     << " Video Stream:" << static_cast<const void*>(stream_ptr);
  }
  if (mas_manager_) mas_manager_->OnAddVideoReceiveStream(stream_ptr, &receive_side_cc_);
  // A new stream starts with the current video network state rather than waiting for the next
  // change.
  stream_ptr->SignalNetworkState(video_network_state_.load());
  UpdateAggregateNetworkState();
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<RtcEventVideoReceiveStreamConfig>(VideoReceiveEventConfig(config)));
  }
  return stream_ptr;
}

void Call::DestroyVideoReceiveStream(VideoReceiveStream* receive_stream) {
  TRACE_EVENT0("vrtc", "Call::DestroyVideoReceiveStream");
  RTC_CHECK(receive_stream != nullptr);
  std::unique_ptr<CallVideoReceiveStream> stream;
  {
    WriteLockScoped lock(*receive_lock_);
    auto it = owned_video_receive_streams_.find(receive_stream);
    RTC_CHECK(it != owned_video_receive_streams_.end()) << "video receive stream of this call";
    stream = std::move(it->second);
    owned_video_receive_streams_.erase(it);
    const VideoReceiveStream::Config& config = stream->GetConfig();
    auto record = receive_rtp_config_.find(config.rtp.remote_ssrc);
    if (record != receive_rtp_config_.end() && record->second.spr_enabled) {
      ++spr_streams_left_;
      RTC_LOG(LS_INFO) << "[SPR_ALLOC] ssrc: " << config.rtp.remote_ssrc
                       << " realease smart-perception-render with max_cache_frames_cnt = "
                       << spr_max_cached_frames_ << ", left: " << spr_streams_left_
                       << " streams avaliable to enable spr";
    }
    receive_rtp_config_.erase(config.rtp.remote_ssrc);
    if (config.rtp.rtx_ssrc != 0) receive_rtp_config_.erase(config.rtp.rtx_ssrc);
    video_receive_streams_.erase(stream.get());
  }
  if (av_sync_controller_) {
    av_sync_controller_->RemoveVideoStream(stream.get());
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRemoveVideoReceiveStream:"
                     << " Video Stream:" << static_cast<const void*>(stream.get());
  }
  if (mas_manager_) mas_manager_->OnRemoveVideoReceiveStream(stream.get());
  const VideoReceiveStream::Config& config = stream->GetConfig();
  // Removed from the remote estimator outside the lock, after AV sync and MAS have released the
  // stream.
  receive_side_cc_
      .GetRemoteBitrateEstimator(UseSendSideBwe(config.rtp.transport_cc, config.rtp.extensions))
      ->RemoveStream(config.rtp.remote_ssrc);
  UpdateAggregateNetworkState();
  stream.reset();
}

// The caller must free the raw stream through the matching destroy method. The whole creation runs
// under the receive write lock.
template <typename StreamType, typename ImplType>
StreamType* Call::CreateFecStream(const char* trace_name, const FlexfecReceiveStream::Config& config) {
  TRACE_EVENT0("vrtc", trace_name);
  WriteLockScoped lock(*receive_lock_);
  auto stream = new ImplType(clock_, &video_receiver_controller_, config, &video_recovered_adapter_,
                             call_stats_ ? call_stats_->AsRtcpRttStats() : nullptr,
                             module_process_thread_.get());
  // A FEC stream's record replaces an earlier one on its SSRC.
  receive_rtp_config_.erase(config.remote_ssrc);
  receive_rtp_config_.emplace(
      config.remote_ssrc,
      ReceiveRtpConfig(config.rtp_header_extensions,
                       UseSendSideBwe(config.transport_cc, config.rtp_header_extensions)));
  return stream;
}

void Call::DestroyFecStream(const char* trace_name, FlexfecReceiveStream* stream) {
  TRACE_EVENT0("vrtc", trace_name);
  RTC_CHECK(stream != nullptr);
  {
    WriteLockScoped lock(*receive_lock_);
    const FlexfecReceiveStream::Config& config = stream->GetConfig();
    receive_rtp_config_.erase(config.remote_ssrc);
    receive_side_cc_
        .GetRemoteBitrateEstimator(UseSendSideBwe(config.transport_cc, config.rtp_header_extensions))
        ->RemoveStream(config.remote_ssrc);
  }
  // Deleted only after its record and estimator entry are gone, outside the lock.
  delete stream;
}

FlexfecReceiveStream* Call::CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return CreateFecStream<FlexfecReceiveStream, FlexfecReceiveStreamImpl>(
      "Call::CreateFlexfecReceiveStream", config);
}

void Call::DestroyFlexfecReceiveStream(FlexfecReceiveStream* receive_stream) {
  DestroyFecStream("Call::DestroyFlexfecReceiveStream", receive_stream);
}

RSfecReceiveStream* Call::CreateRSfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return CreateFecStream<RSfecReceiveStream, RSfecReceiveStreamImpl>(
      "Call::CreateRSfecReceiveStream", config);
}

void Call::DestroyRSfecReceiveStream(RSfecReceiveStream* receive_stream) {
  DestroyFecStream("Call::DestroyRSfecReceiveStream", receive_stream);
}

RQfecReceiveStream* Call::CreateRQfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return CreateFecStream<RQfecReceiveStream, RQfecReceiveStreamImpl>(
      "Call::CreateRQfecReceiveStream", config);
}

void Call::DestroyRQfecReceiveStream(RQfecReceiveStream* receive_stream) {
  DestroyFecStream("Call::DestroyRQfecReceiveStream", receive_stream);
}

void Call::OnRecvRtpPacketFromPeer(uint32_t peer_id, AudioReceiveStream* stream) {
  // Forwards which peer a packet came from to AV sync; without a controller it is only logged.
  if (av_sync_controller_) {
    av_sync_controller_->UpdateAudioStreamPeer(peer_id, stream);
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRecvRtpPacketFromPeer:" << peer_id
                     << " Audio Stream:" << static_cast<const void*>(stream);
  }
}

void Call::OnRecvRtpPacketFromPeer(uint32_t peer_id, VideoReceiveStream* stream) {
  if (av_sync_controller_) {
    av_sync_controller_->UpdateVideoStreamPeer(peer_id, stream);
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Not Controller OnRecvRtpPacketFromPeer:" << peer_id
                     << " Video Stream:" << static_cast<const void*>(stream);
  }
}

void Call::SignalChannelNetworkState(MediaType media, NetworkState state) {
  // Other media types change neither state but still recompute the aggregate.
  if (media == MediaType::VIDEO) video_network_state_ = state;
  if (media == MediaType::AUDIO) audio_network_state_ = state;
  UpdateAggregateNetworkState();
  ReadLockScoped lock(*receive_lock_);
  // Only video receive streams are told, and only about the video state.
  for (CallVideoReceiveStream* stream : video_receive_streams_) {
    stream->SignalNetworkState(video_network_state_.load());
  }
}

void Call::OnAudioTransportOverheadChanged(int transport_overhead_per_packet) {
  ReadLockScoped lock(*send_lock_);
  // Applied to every audio send stream in the SSRC index under the send read lock.
  for (const auto& entry : audio_send_ssrcs_) {
    entry.second->SetTransportOverhead(transport_overhead_per_packet);
  }
}

void Call::SetMediaNetworkObserver(MediaNetworkObserver* observer) {
  // Goes to the allocator directly, not through the queued wrapper.
  bitrate_allocator_.SetMediaNetworkObserver(observer);
}

void Call::SetClientBitratePreferences(const BitrateSettings& preferences) {
  transport_send_ptr_->SetClientBitratePreferences(preferences);
}

void Call::SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* observer) {
  // Only video receive streams created after this call are given the observer.
  multi_stream_source_br_observer_ = observer;
}

}  // namespace internal
}  // namespace vrtc
