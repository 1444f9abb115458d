#include "pc/peer_connection_factory.h"

#include <utility>

#include "api/peer_connection_factory_proxy.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Parts of the layer this build does not have yet; each maker that needs
// one says so once per call.
void LogMissing(const char* operation, const char* what) {
  RTC_LOG(LS_ERROR) << "PeerConnectionFactory::" << operation << ": no " << what << " in this build";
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
  if (!network_thread_) {
    own_network_thread_ = rtc::Thread::CreateWithSocketServer();
    own_network_thread_->SetName("pc_network_thread", nullptr);
    own_network_thread_->Start();
    network_thread_ = own_network_thread_.get();
  }
  if (!worker_thread_) {
    own_worker_thread_ = rtc::Thread::Create();
    own_worker_thread_->SetName("pc_worker_thread", nullptr);
    own_worker_thread_->Start();
    worker_thread_ = own_worker_thread_.get();
  }
  if (!signaling_thread_) {
    signaling_thread_ = rtc::Thread::Current();
    if (!signaling_thread_) {
      signaling_thread_ = rtc::ThreadManager::Instance()->WrapCurrentThread();
      signaling_thread_wrapped_ = true;
    }
  }
  signaling_thread_->AddDeadLockMonitor();
  worker_thread_->AddDeadLockMonitor();
  network_thread_->AddDeadLockMonitor();

  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  if (config->EnableThreadTopN) {
    for (rtc::Thread* thread : {signaling_thread_, worker_thread_, network_thread_}) {
      thread->EnableTopN(static_cast<int>(config->ThreadTopNNumber), config->ThreadTopNDispatchThreshold);
    }
  }
  mas_enabled_ = config->EnableMas.load();
}

PeerConnectionFactory::~PeerConnectionFactory() {
  socket_factory_.reset();
  network_manager_.reset();
  if (signaling_thread_wrapped_) rtc::ThreadManager::Instance()->UnwrapCurrentThread();
  media_transport_source_.reset();
  network_controller_source_.reset();
  network_state_predictor_source_.reset();
  fec_controller_source_.reset();
  event_log_source_.reset();
  call_factory_.reset();
  media_engine_.reset();
  task_queues_.reset();
  // Deleting a thread stops and joins it.
  own_worker_thread_.reset();
  own_network_thread_.reset();
}

bool PeerConnectionFactory::Initialize() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  rtc::InitRandom(static_cast<int>(static_cast<uint32_t>(rtc::MonotonicMillis())));
  network_manager_ = std::make_unique<rtc::BasicNetworkManager>();
  if (!network_manager_) return false;
  socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_thread_);
  if (!socket_factory_) return false;
  // The channel manager that would take the media engine over and
  // initialise it on the worker thread is not part of this build: the
  // engine stays with the factory, which is what a factory without one does.
  return true;
}

void PeerConnectionFactory::SetOptions(const Options& options) { options_ = options; }

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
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
  PeerConnectionDependencies dependencies(observer);
  dependencies.allocator = std::move(allocator);
  dependencies.cert_generator = std::move(cert_generator);
  return CreatePeerConnection(configuration, std::move(dependencies));
}

RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> PeerConnectionFactory::CreatePeerConnectionOrError(
    const PeerConnectionInterface::RTCConfiguration& /*configuration*/, PeerConnectionDependencies dependencies) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  if (!dependencies.cert_generator) {
    dependencies.cert_generator = std::make_unique<rtc::RTCCertificateGenerator>(signaling_thread_, network_thread_);
  }
  if (!dependencies.allocator) {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                    "CreatePeerConnection: no default port allocator in this build; pass one in the dependencies");
  }
  rtcmedia::PortAllocator* allocator = dependencies.allocator.get();
  const int ignore_mask = options_.network_ignore_mask;
  network_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"),
                                [allocator, ignore_mask] { allocator->SetNetworkIgnoreMask(ignore_mask); });

  std::unique_ptr<RtcEventLog> event_log = worker_thread_->Invoke<std::unique_ptr<RtcEventLog>>(
      RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"), [this]() -> std::unique_ptr<RtcEventLog> {
        if (!event_log_source_) return std::make_unique<RtcEventLogNull>();
        const auto encoding = FindFieldTrial("VRTC-RtcEventLogNewFormat").rfind("Enabled", 0) == 0
                                  ? RtcEventLog::EncodingType::NewFormat
                                  : RtcEventLog::EncodingType::Legacy;
        return event_log_source_->CreateRtcEventLog(encoding);
      });
  // The event log belongs to the worker thread, as the connection's would.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("CreatePeerConnection"),
                               [&event_log] { event_log.reset(); });
  // The allocator and the other components are released with `dependencies`,
  // here on the signaling thread; the allocator is told nothing else.
  return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  "CreatePeerConnection: this build has no peer-connection implementation");
}

RtpCapabilities PeerConnectionFactory::GetRtpSenderCapabilities(rtcmedia::MediaType kind) const {
  if (kind != rtcmedia::MEDIA_TYPE_DATA) LogMissing("GetRtpSenderCapabilities", "channel manager");
  return RtpCapabilities();
}

RtpCapabilities PeerConnectionFactory::GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const {
  if (kind != rtcmedia::MEDIA_TYPE_DATA) LogMissing("GetRtpReceiverCapabilities", "channel manager");
  return RtpCapabilities();
}

rtc::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(const std::string&) {
  LogMissing("CreateLocalMediaStream", "media stream implementation");
  return nullptr;
}

rtc::scoped_refptr<AudioSourceInterface> PeerConnectionFactory::CreateAudioSource(const rtcmedia::AudioOptions&) {
  LogMissing("CreateAudioSource", "local audio source implementation");
  return nullptr;
}

rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(const std::string&,
                                                                                VideoTrackSourceInterface*) {
  LogMissing("CreateVideoTrack", "video track implementation");
  return nullptr;
}

rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(const std::string&,
                                                                                AudioSourceInterface*) {
  LogMissing("CreateAudioTrack", "audio track implementation");
  return nullptr;
}

rtc::scoped_refptr<AVSyncControllerInterface> PeerConnectionFactory::CreateAVSync() {
  LogMissing("CreateAVSync", "AV-sync controller");
  return nullptr;
}

rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> PeerConnectionFactory::CreateMASManager() {
  LogMissing("CreateMASManager", "multi-stream adaptive subscription manager");
  return nullptr;
}

bool PeerConnectionFactory::StartAecDump(FILE* file, int64_t /*max_size_bytes*/) {
  // The recording would go to the voice engine through the channel manager;
  // without one nothing records, and the file handed over is closed unwritten.
  if (file) fclose(file);
  LogMissing("StartAecDump", "channel manager");
  return false;
}

void PeerConnectionFactory::StopAecDump() {}

AudioProcessing* PeerConnectionFactory::GetAudioProcessing() const { return nullptr; }
AudioDeviceModule* PeerConnectionFactory::GetAudioDeviceModule() const { return nullptr; }

// Without a multi-stream manager there is nobody to tell; the calls still
// check their thread as they would with one.
void PeerConnectionFactory::SetMASObserver(MultiStreamAdaptiveSubObserver*) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnUserPreferredLayersChanged(uint32_t, MultiStreamInfo) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnUserPauseRemoteStream(uint32_t) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnUserResumeRemoteStream(uint32_t) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnVideoSsrc2StreamIdNotify(uint32_t, MultiStreamInfo, bool) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnUpdateViewPriority(const std::string&, int) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}
void PeerConnectionFactory::OnNotifyPeerPriority(uint32_t, int, int) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
}

int64_t PeerConnectionFactory::GetWorkerThreadDispathcTime() {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  return worker_thread_->GetPublishedMaxDelayMs();
}

int64_t PeerConnectionFactory::GetNetworkThreadDispathcTime() {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  return network_thread_->GetPublishedMaxDelayMs();
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies) {
  rtc::scoped_refptr<PeerConnectionFactory> factory(
      new rtc::RefCountedObject<PeerConnectionFactory>(std::move(dependencies)));
  MethodCall0<PeerConnectionFactory, bool> initialize(factory.get(), &PeerConnectionFactory::Initialize);
  const bool ok = initialize.Marshal(RTC_FROM_HERE_WITH_FUNCTION("CreateModularPeerConnectionFactory"),
                                     factory->signaling_thread());
  if (!ok) return nullptr;
  return PeerConnectionFactoryProxy::Create(factory->signaling_thread(), factory.get());
}

}  // namespace vrtc
