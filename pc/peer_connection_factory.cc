/*
 * Owns or borrows the network, worker and signaling threads, builds the shared network manager,
 * socket factory and channel manager once in Initialize, and then makes peer connections, tracks,
 * streams and one Call per connection from them. CreateModularPeerConnectionFactory constructs the
 * object, runs Initialize on the signaling thread and hands out a proxy bound to that thread, or
 * nullptr when Initialize fails. Each connection gets its own event log and Call, both built on
 * the worker thread. The AV sync controller and MAS manager are made lazily, once per factory, and
 * shared by every later Call. Peer priorities are written on the signaling thread and copied into
 * MultiStreamInfo before it reaches the MAS manager on the worker thread.
 */
#include "pc/peer_connection_factory.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "api/media_stream_proxy.h"
#include "api/media_stream_track_proxy.h"
#include "api/peer_connection_factory_proxy.h"
#include "api/peer_connection_proxy.h"
#include "api/units/data_rate.h"
#include "call/av_sync_controller.h"
#include "call/multi_stream_adaptive_sub_manager.h"
#include "media/base/rtp_data_engine.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/audio_track.h"
#include "pc/local_audio_source.h"
#include "pc/media_stream.h"
#include "pc/peer_connection.h"
#include "pc/rtp_capabilities.h"
#include "pc/video_track.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Maps plus and minus infinity to int32 max and min and clamps finite rates, so 3,000,000,000 bps
// becomes 2147483647 while 300000 bps passes through unchanged.
int32_t SaturatedBps(DataRate rate) {
  if (rate.IsPlusInfinity()) return std::numeric_limits<int32_t>::max();
  if (rate.IsMinusInfinity()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(rate.bps(), std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max()));
}

void CheckSignalingThread(rtc::Thread* signaling_thread) {
  // RTC_CHECK stays active in release builds, so calling an MAS entry point off the signaling
  // thread aborts the process instead of going on.
  RTC_CHECK(signaling_thread->IsCurrent()) << "signaling_thread_->IsCurrent()";
}

}  // namespace

PeerConnectionFactory::PeerConnectionFactory(PeerConnectionFactoryDependencies dependencies)
    : network_thread_(dependencies.network_thread),
      worker_thread_(dependencies.worker_thread),
      signaling_thread_(dependencies.signaling_thread),
      task_queues_(std::move(dependencies.task_queues)),
      media_engine_(std::move(dependencies.media_engine)),
      call_factory_(std::move(dependencies.call_factory)),
      event_log_source_(std::move(dependencies.event_log_source)),
      fec_controller_source_(std::move(dependencies.fec_controller_source)),
      network_state_predictor_source_(std::move(dependencies.network_state_predictor_source)),
      network_controller_source_(std::move(dependencies.network_controller_source)),
      media_transport_source_(std::move(dependencies.media_transport_source)) {
  // With no network thread supplied, the factory makes one with a socket server;
  // own_network_thread_ holds ownership while network_thread_ only points at it.
  if (!network_thread_) {
    own_network_thread_ = rtc::Thread::CreateWithSocketServer();
    own_network_thread_->SetName("pc_network_thread", nullptr);
    own_network_thread_->Start();
    network_thread_ = own_network_thread_.get();
  }
  // The worker thread needs no socket server, so a plain thread is made and owned the same way.
  if (!worker_thread_) {
    own_worker_thread_ = rtc::Thread::Create();
    own_worker_thread_->SetName("pc_worker_thread", nullptr);
    own_worker_thread_->Start();
    worker_thread_ = own_worker_thread_.get();
  }
  // With no signaling thread supplied, the constructing thread becomes it; a thread with no
  // rtc::Thread yet is wrapped, and the flag tells the destructor to unwrap it.
  if (!signaling_thread_) {
    signaling_thread_ = rtc::Thread::Current();
    if (!signaling_thread_) {
      signaling_thread_ = rtc::ThreadManager::Instance()->WrapCurrentThread();
      signaling_thread_wrapped_ = true;
    }
  }
  // All three threads get deadlock monitors, whether they were supplied or made here.
  signaling_thread_->AddDeadLockMonitor();
  worker_thread_->AddDeadLockMonitor();
  network_thread_->AddDeadLockMonitor();

  // The global config is read once; mas_enabled_ keeps its value for the factory's life, even if
  // EnableMas changes later.
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // Every thread gets the same TopN count and dispatch threshold.
  if (config->EnableThreadTopN) {
    for (rtc::Thread* thread : {signaling_thread_, worker_thread_, network_thread_}) {
      thread->EnableTopN(static_cast<int>(config->ThreadTopNNumber), config->ThreadTopNDispatchThreshold);
    }
  }
  mas_enabled_ = config->EnableMas.load();
}

PeerConnectionFactory::~PeerConnectionFactory() {
  // The channel manager stops the media engine on the worker thread, which
  // must still run.
  channel_manager_.reset();
  socket_factory_.reset();
  network_manager_.reset();
  // Unwraps only a thread the constructor wrapped; a thread supplied by the caller is left as it
  // was.
  if (signaling_thread_wrapped_) rtc::ThreadManager::Instance()->UnwrapCurrentThread();
  media_transport_source_.reset();
  network_controller_source_.reset();
  network_state_predictor_source_.reset();
  fec_controller_source_.reset();
  event_log_source_.reset();
  call_factory_.reset();
  peer_priorities_.clear();
  // Initialize has already moved the engine into the channel manager, so this reset destroys an
  // engine only when Initialize never ran.
  media_engine_.reset();
  task_queues_.reset();
  // Deleting a thread stops and joins it.
  own_worker_thread_.reset();
  // The network thread is joined after the worker thread.
  own_network_thread_.reset();
  // These release only the factory's own references to the shared controller and manager.
  mas_manager_ = nullptr;
  av_sync_ = nullptr;
}

bool PeerConnectionFactory::Initialize() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Seeds the random generator from the monotonic clock before anything that needs random values
  // is created.
  rtc::InitRandom(static_cast<int>(static_cast<uint32_t>(rtc::MonotonicMillis())));
  network_manager_ = std::make_unique<rtc::BasicNetworkManager>();
  if (!network_manager_) return false;
  socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_thread_);
  if (!socket_factory_) return false;
  // The media engine moves into the channel manager here; from now on media_engine_ is empty.
  channel_manager_ = std::make_unique<rtcmedia::ChannelManager>(
      std::move(media_engine_), std::make_unique<rtcmedia::RtpDataEngine>(), worker_thread_, network_thread_);
  // Video RTX is enabled before Init.
  channel_manager_->EnableVideoRtx(true);
  // The factory's success is whatever the channel manager's Init reports.
  return channel_manager_->Init();
}

// Only network_ignore_mask is read from these options, and only when a later peer connection is
// created; allocators that already exist keep their mask.
void PeerConnectionFactory::SetOptions(const Options& options) { options_ = options; }

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  // Turns the error form into nullptr plus an error log, for callers that do not take RTCErrorOr.
  RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> result =
      CreatePeerConnectionOrError(configuration, std::move(dependencies));
  if (!result.ok()) {
    RTC_LOG(LS_ERROR) << "CreatePeerConnection failed: " << result.error().message();
    return nullptr;
  }
  return result.MoveValue();
}

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<rtcmedia::PortAllocator> allocator,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, PeerConnectionObserver* observer) {
  // Packs the loose arguments into dependencies, so both overloads share one creation path.
  PeerConnectionDependencies dependencies(observer);
  dependencies.allocator = std::move(allocator);
  dependencies.cert_generator = std::move(cert_generator);
  return CreatePeerConnection(configuration, std::move(dependencies));
}

RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> PeerConnectionFactory::CreatePeerConnectionOrError(
    const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // A caller's certificate generator or allocator is used as given; only missing ones are made
  // here.
  if (!dependencies.cert_generator) {
    dependencies.cert_generator = std::make_unique<rtc::RTCCertificateGenerator>(signaling_thread_, network_thread_);
  }
  if (!dependencies.allocator) {
    // A socket factory supplied in the dependencies takes precedence over the factory's shared
    // one.
    rtc::PacketSocketFactory* packet_socket_factory =
        dependencies.socket_factory ? dependencies.socket_factory.get() : socket_factory_.get();
    // The allocator is built on the network thread, and it shares the factory's network manager
    // with every other connection.
    dependencies.allocator = network_thread_->Invoke<std::unique_ptr<rtcmedia::PortAllocator>>(
        RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"), [&]() -> std::unique_ptr<rtcmedia::PortAllocator> {
          return std::make_unique<rtcmedia::BasicPortAllocator>(network_manager_.get(), packet_socket_factory,
                                                                configuration.turn_customizer);
        });
  }
  rtcmedia::PortAllocator* allocator = dependencies.allocator.get();
  // The mask is copied into a local so the network-thread lambda captures a plain value.
  const int ignore_mask = options_.network_ignore_mask;
  network_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"),
                                [allocator, ignore_mask] { allocator->SetNetworkIgnoreMask(ignore_mask); });

  std::unique_ptr<RtcEventLog> event_log = worker_thread_->Invoke<std::unique_ptr<RtcEventLog>>(
      RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"), [this]() -> std::unique_ptr<RtcEventLog> {
        if (!event_log_source_) return std::make_unique<RtcEventLogNull>();
        // rfind with position 0 is a prefix test, so a trial value of "Enabled" or "Enabled,Foo"
        // selects the new format and anything else selects the legacy one.
        const auto encoding = FindFieldTrial("VRTC-RtcEventLogNewFormat").rfind("Enabled", 0) == 0
                                  ? RtcEventLog::EncodingType::NewFormat
                                  : RtcEventLog::EncodingType::Legacy;
        return event_log_source_->CreateRtcEventLog(encoding);
      });
  // The Call receives a raw pointer to the event log before the log moves into the PeerConnection,
  // which then owns it; this Call may be null, as CreateCall shows.
  std::unique_ptr<Call> call = worker_thread_->Invoke<std::unique_ptr<Call>>(
      RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"), [this, &event_log] { return CreateCall(event_log.get()); });
  rtc::scoped_refptr<PeerConnection> connection(
      new rtc::RefCountedObject<PeerConnection>(this, std::move(event_log), std::move(call)));
  // On failure the only reference to the half-built connection is dropped on return.
  if (!connection->Initialize(configuration, std::move(dependencies))) {
    return RTCError(RTCErrorType::INTERNAL_ERROR, "Failed to initialize PeerConnection");
  }
  // Callers receive a proxy that marshals each call onto the signaling thread.
  return rtc::scoped_refptr<PeerConnectionInterface>(PeerConnectionProxy::Create(signaling_thread_, connection.get()));
}

std::unique_ptr<Call> PeerConnectionFactory::CreateCall(RtcEventLog* event_log) {
  RTC_DCHECK(worker_thread_->IsCurrent());
  // Without a channel manager, media engine or call factory, there is no Call, and the connection
  // is built with a null one.
  if (!channel_manager_ || !channel_manager_->media_engine() || !call_factory_) return nullptr;
  CallConfig config(event_log);
  // Audio state is set only when the engine has a voice part.
  if (rtcmedia::VoiceEngineInterface* voice = channel_manager_->media_engine()->voice()) {
    config.audio_state = voice->GetAudioState();
  }
  // Bitrates come from the trial string, and its defaults apply when the trial is absent (see
  // CallBitratesFromTrial).
  config.bitrate_config = CallBitratesFromTrial(FindFieldTrial("VRTC-PcFactoryDefaultBitrates"));
  config.fec_controller_factory = fec_controller_source_.get();
  config.task_queue_factory = task_queues_.get();
  config.network_state_predictor_factory = network_state_predictor_source_.get();
  // Every Call from this factory gets the same AV sync controller.
  config.av_sync = CreateAVSync();
  if (mas_enabled_) config.mas_manager = CreateMASManager();
  // The same "Enabled" prefix test decides whether the injected network controller factory is
  // used.
  if (FindFieldTrial("VRTC-Bwe-InjectedCongestionController").rfind("Enabled", 0) == 0) {
    RTC_LOG(LS_INFO) << "Using injected network controller factory";
    config.network_controller_factory = network_controller_source_.get();
  } else {
    RTC_LOG(LS_INFO) << "Using default network controller factory";
  }
  std::unique_ptr<Call> call(call_factory_->CreateCall(config));
  // Only a Call that was made and given a manager is wired to it, both as receive-side congestion
  // controller and as bitrate observer.
  if (call && config.mas_manager) {
    config.mas_manager->RegisterReceiveSideCongestionController(call->GetReceiveSideCongestionController());
    call->SetMultiStreamSourceBrObserver(config.mas_manager.get());
  }
  return call;
}

// Audio uses the send codec list, video returns the same capabilities as
// GetRtpReceiverCapabilities, data is empty, and any other value aborts.
RtpCapabilities PeerConnectionFactory::GetRtpSenderCapabilities(rtcmedia::MediaType kind) const {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  switch (kind) {
    case rtcmedia::MEDIA_TYPE_AUDIO: {
      std::vector<rtcmedia::AudioCodec> codecs;
      std::vector<RtpHeaderExtensionCapability> extensions;
      channel_manager_->GetSupportedAudioSendCodecList(&codecs);
      channel_manager_->GetSupportedAudioHeaderExtensions(&extensions);
      return BuildRtpCapabilities(codecs, extensions);
    }
    case rtcmedia::MEDIA_TYPE_VIDEO:
      return GetRtpReceiverCapabilities(kind);
    case rtcmedia::MEDIA_TYPE_DATA:
      return RtpCapabilities();
  }
  RTC_CHECK(false) << "Unknown media type " << static_cast<int>(kind);
  return RtpCapabilities();
}

// Audio uses the receive codec list, while video uses one supported codec list and one set of
// header extensions.
RtpCapabilities PeerConnectionFactory::GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  switch (kind) {
    case rtcmedia::MEDIA_TYPE_AUDIO: {
      std::vector<rtcmedia::AudioCodec> codecs;
      std::vector<RtpHeaderExtensionCapability> extensions;
      channel_manager_->GetSupportedAudioRecvCodecList(&codecs);
      channel_manager_->GetSupportedAudioHeaderExtensions(&extensions);
      return BuildRtpCapabilities(codecs, extensions);
    }
    case rtcmedia::MEDIA_TYPE_VIDEO: {
      std::vector<rtcmedia::VideoCodec> codecs;
      std::vector<RtpHeaderExtensionCapability> extensions;
      channel_manager_->GetSupportedVideoCodecList(&codecs);
      channel_manager_->GetSupportedVideoHeaderExtensions(&extensions);
      return BuildRtpCapabilities(codecs, extensions);
    }
    case rtcmedia::MEDIA_TYPE_DATA:
      return RtpCapabilities();
  }
  RTC_CHECK(false) << "Unknown media type " << static_cast<int>(kind);
  return RtpCapabilities();
}

rtc::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(const std::string& stream_id) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // The stream is wrapped in a proxy tied to the signaling thread.
  return MediaStreamProxy::Create(signaling_thread_, MediaStream::Create(stream_id).get());
}

rtc::scoped_refptr<AudioSourceInterface> PeerConnectionFactory::CreateAudioSource(
    const rtcmedia::AudioOptions& options) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // The audio source is returned without a proxy.
  return LocalAudioSource::Create(&options);
}

rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(const std::string& track_id,
                                                                                VideoTrackSourceInterface* source) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // The track is bound to the worker thread, and its proxy routes calls to the signaling or worker
  // thread.
  rtc::scoped_refptr<VideoTrackInterface> track =
      VideoTrack::Create(track_id, rtc::scoped_refptr<VideoTrackSourceInterface>(source), worker_thread_);
  return VideoTrackProxy::Create(signaling_thread_, worker_thread_, track.get());
}

rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(const std::string& track_id,
                                                                                AudioSourceInterface* source) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  rtc::scoped_refptr<AudioTrackInterface> track =
      AudioTrack::Create(track_id, rtc::scoped_refptr<AudioSourceInterface>(source));
  // Audio tracks get a proxy tied only to the signaling thread.
  return AudioTrackProxy::Create(signaling_thread_, track.get());
}

rtc::scoped_refptr<AVSyncControllerInterface> PeerConnectionFactory::CreateAVSync() {
  // Creates the controller on first call and returns the same object afterwards; CreateCall calls
  // it on the worker thread.
  if (!av_sync_) av_sync_ = NewAVSyncController(worker_thread_);
  return av_sync_;
}

rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> PeerConnectionFactory::CreateMASManager() {
  // Same lazy pattern; CreateCall and SetMASObserver both reach it on the worker thread.
  if (!mas_manager_) mas_manager_ = NewMASManager(worker_thread_, signaling_thread_);
  return mas_manager_;
}

rtc::scoped_refptr<AVSyncControllerInterface> PeerConnectionFactory::NewAVSyncController(
    rtc::Thread* worker_thread) {
  return new rtc::RefCountedObject<AVSyncController>(worker_thread);
}

rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> PeerConnectionFactory::NewMASManager(
    rtc::Thread* worker_thread, rtc::Thread* signaling_thread) {
  // The manager is made on the worker thread it then runs on; the proxy
  // asks for it on the signaling thread.
  return worker_thread->Invoke<rtc::scoped_refptr<MultiStreamAdaptiveSubInterface>>(
      RTC_FROM_HERE_WITH_FUNCTION("NewMASManager"), [worker_thread, signaling_thread] {
        // Built on the worker thread with both threads passed in; the Invoke blocks until it
        // exists.
        return rtc::scoped_refptr<MultiStreamAdaptiveSubInterface>(
            new rtc::RefCountedObject<MultiStreamAdaptiveSubManager>(worker_thread, signaling_thread));
      });
}

bool PeerConnectionFactory::StartAecDump(FILE* file, int64_t /*max_size_bytes*/) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // The recording always goes to a file of its own under the data
  // directory; a file handed in is taken over, so it is closed here rather
  // than leaked.
  if (file) fclose(file);
  // The caller's max_size_bytes is ignored, and this fixed size caps the dump instead.
  constexpr int64_t kAecDumpMaxSizeBytes = 16777215;
  const std::string path = rtc::PcmDump::MakeNamedFilePath("audio.aecdump");
  // "wb+" truncates a dump left from an earlier run.
  FILE* dump = fopen(path.c_str(), "wb+");
  if (!dump) {
    RTC_LOG(LS_ERROR) << "StartAecDump: cannot open " << path;
    return false;
  }
  // The voice engine takes the file over and closes it when it refuses.
  return channel_manager_->StartAecDump(dump, kAecDumpMaxSizeBytes);
}

void PeerConnectionFactory::StopAecDump() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Forwards to the channel manager, which holds the voice engine.
  channel_manager_->StopAecDump();
}

// Borrowed pointers: the voice engine keeps its references for as long as
// the factory lives. A factory made without a media engine has neither.
AudioProcessing* PeerConnectionFactory::GetAudioProcessing() const {
  // Runs on the worker thread and blocks the caller until the pointer is read.
  return worker_thread_->Invoke<AudioProcessing*>(
      RTC_FROM_HERE_WITH_FUNCTION("GetAudioProcessing"), [this]() -> AudioProcessing* {
        rtcmedia::MediaEngineInterface* engine = media_engine();
        if (!engine || !engine->voice()) return nullptr;
        return engine->voice()->GetAudioProcessing().get();
      });
}

AudioDeviceModule* PeerConnectionFactory::GetAudioDeviceModule() const {
  // Same worker-thread lookup as GetAudioProcessing, and null without a voice engine.
  return worker_thread_->Invoke<AudioDeviceModule*>(
      RTC_FROM_HERE_WITH_FUNCTION("GetAudioDeviceModule"), [this]() -> AudioDeviceModule* {
        rtcmedia::MediaEngineInterface* engine = media_engine();
        if (!engine || !engine->voice()) return nullptr;
        return engine->voice()->GetAudioDeviceModule().get();
      });
}

void PeerConnectionFactory::StampPeerPriority(MultiStreamInfo* info) const {
  // A peer with no stored entry leaves info as it was. For example, after OnNotifyPeerPriority(7,
  // 2, 1), info for peer 7 gets priority 2 and downgrade indication 1.
  auto it = peer_priorities_.find(info->peer_id);
  if (it == peer_priorities_.end()) return;
  info->peer_priority = it->second.peer_priority;
  info->downgrade_indication = it->second.downgrade_indication;
}

// The manager answers on the worker thread; the hops below wait for it, so
// `peer_priorities_` is never read while the signaling thread writes it.
void PeerConnectionFactory::SetMASObserver(MultiStreamAdaptiveSubObserver* observer) {
  CheckSignalingThread(signaling_thread_);
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetMASObserver"), [this, observer] {
    // Unlike the other MAS entry points, this ignores mas_enabled_ and creates the manager on
    // first use; Calls created with MAS enabled later get this same manager.
    rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager = CreateMASManager();
    if (manager) manager->SetObserver(observer);
  });
}

void PeerConnectionFactory::OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) {
  CheckSignalingThread(signaling_thread_);
  // With MAS off, nothing is forwarded and the manager is never touched.
  if (!mas_enabled_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserPreferredLayersChanged"), [this, ssrc, info] {
    // The manager is null until a MAS-enabled Call or SetMASObserver creates it.
    if (!mas_manager_) return;
    MultiStreamInfo stamped = info;
    // Stamping runs on the worker thread while the blocked signaling thread cannot change the map.
    StampPeerPriority(&stamped);
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserPreferredLayersChanged | ssrc: " << ssrc
                     << ", stream_id: " << stamped.stream_id << ", peer_id: " << stamped.peer_id
                     << ", subModel: " << stamped.sub_model << ", multi_stream_type: " << stamped.multi_stream_type;
    mas_manager_->OnUserPreferredLayersChanged(ssrc, stamped);
  });
}

void PeerConnectionFactory::OnUserPauseRemoteStream(uint32_t ssrc) {
  CheckSignalingThread(signaling_thread_);
  // Same gating as OnUserPreferredLayersChanged, and pause carries only the ssrc.
  if (!mas_enabled_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserPauseRemoteStream"), [this, ssrc] {
    if (!mas_manager_) return;
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserPauseRemoteStream | ssrc: " << ssrc;
    mas_manager_->OnUserPauseRemoteStream(ssrc);
  });
}

void PeerConnectionFactory::OnUserResumeRemoteStream(uint32_t ssrc) {
  CheckSignalingThread(signaling_thread_);
  // Resume mirrors pause, with the same gating and the same blocking hop.
  if (!mas_enabled_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserResumeRemoteStream"), [this, ssrc] {
    if (!mas_manager_) return;
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserResumeRemoteStream | ssrc: " << ssrc;
    mas_manager_->OnUserResumeRemoteStream(ssrc);
  });
}

void PeerConnectionFactory::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) {
  CheckSignalingThread(signaling_thread_);
  if (!mas_enabled_) return;
  // Here stamping happens on the signaling thread, before the hop, and the lambda carries its own
  // copy of info.
  StampPeerPriority(&info);
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnVideoSsrc2StreamIdNotify"), [this, ssrc, info, is_rtl] {
    if (!mas_manager_) return;
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnVideoSsrc2StreamIdNotify | ssrc: " << ssrc << ", peer_id: " << info.peer_id
                     << ", peer_periority: " << info.peer_priority
                     << ", downgrade_indication_: " << info.downgrade_indication << ", stream_id: " << info.stream_id
                     << ", subModel: " << info.sub_model << ", multi_stream_type: " << info.multi_stream_type;
    mas_manager_->OnVideoSsrc2StreamIdNotify(ssrc, info, is_rtl);
  });
}

void PeerConnectionFactory::OnUpdateViewPriority(const std::string& stream_id, int view_priority) {
  CheckSignalingThread(signaling_thread_);
  // The manager is checked on the signaling thread; capturing stream_id by reference is fine
  // because Invoke returns only after the lambda has run.
  if (!mas_enabled_ || !mas_manager_) return;
  RTC_LOG(LS_INFO) << "[MAS_CALL] OnUpdateViewPriority | stream_id: " << stream_id
                   << ", view_priority: " << view_priority;
  // The manager keeps its state on the worker thread and checks for it.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUpdateViewPriority"), [this, &stream_id, view_priority] {
    mas_manager_->OnUpdateViewPriority(stream_id, view_priority);
  });
}

void PeerConnectionFactory::OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) {
  CheckSignalingThread(signaling_thread_);
  // Peer id 0 is rejected, so it never has an entry.
  if (peer_id == 0) {
    RTC_LOG(LS_INFO) << "[MAS] empty peer_id!";
    return;
  }
  // A negative downgrade indication removes the peer, for example (7, 2, -1) erases peer 7;
  // removing an unknown peer is a no-op.
  if (downgrade_indication < 0) {
    if (peer_priorities_.erase(peer_id) > 0) RTC_LOG(LS_INFO) << "[MAS] remove peer_priority: " << peer_id;
    return;
  }
  // Any value of 0 or more inserts the peer or overwrites its entry, so the latest notification
  // wins.
  PeerPriority& entry = peer_priorities_[peer_id];
  entry.peer_priority = peer_priority;
  entry.downgrade_indication = downgrade_indication;
  RTC_LOG(LS_INFO) << "[MAS] add remote peer_priority | remote peer_id:" << peer_id
                   << ", remote peer_priority: " << peer_priority
                   << ", remote downgrade_indication: " << downgrade_indication;
}

int64_t PeerConnectionFactory::GetWorkerThreadDispathcTime() {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // Returns the worker thread's published maximum dispatch delay, in milliseconds, as the thread
  // reports it.
  return worker_thread_->GetPublishedMaxDelayMs();
}

int64_t PeerConnectionFactory::GetNetworkThreadDispathcTime() {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // The same figure for the network thread.
  return network_thread_->GetPublishedMaxDelayMs();
}

BitrateConstraints CallBitratesFromTrial(const std::string& trial_value) {
  FieldTrialParameter<DataRate> min_bandwidth("min", DataRate::BitsPerSec(30000));
  FieldTrialParameter<DataRate> start_bandwidth("start", DataRate::BitsPerSec(300000));
  FieldTrialParameter<DataRate> max_bandwidth("max", DataRate::BitsPerSec(2000000));
  // Only keys named in the trial override their defaults. For example, "min:50kbps,max:1500kbps"
  // gives min 50000, start 300000 and max 1500000 bps.
  ParseFieldTrialParameters({&min_bandwidth, &start_bandwidth, &max_bandwidth}, trial_value);
  BitrateConstraints bitrates;
  bitrates.min_bitrate_bps = SaturatedBps(min_bandwidth.Get());
  bitrates.start_bitrate_bps = SaturatedBps(start_bandwidth.Get());
  bitrates.max_bitrate_bps = SaturatedBps(max_bandwidth.Get());
  return bitrates;
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies) {
  rtc::scoped_refptr<PeerConnectionFactory> factory(
      new rtc::RefCountedObject<PeerConnectionFactory>(std::move(dependencies)));
  // Initialize is marshalled onto the signaling thread, and the caller blocks until it returns.
  MethodCall0<PeerConnectionFactory, bool> initialize(factory.get(), &PeerConnectionFactory::Initialize);
  const bool ok = initialize.Marshal(RTC_FROM_HERE_WITH_FUNCTION("CreateModularPeerConnectionFactory"),
                                     factory->signaling_thread());
  // On failure the factory is released here, together with any threads it created.
  if (!ok) return nullptr;
  // Callers never hold the raw factory, only a proxy bound to its signaling thread.
  return PeerConnectionFactoryProxy::Create(factory->signaling_thread(), factory.get());
}

}  // namespace vrtc
