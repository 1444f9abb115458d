/*
 * Wraps a vrtc peer connection and turns its callback-driven operations into blocking calls. The
 * constructor uses a factory from Options or starts its own three threads and builds one, then
 * creates a Unified Plan peer connection whose listener only logs. Creating offers and answers,
 * setting descriptions and fetching statistics each hand a ref-counted observer holding a promise
 * to the peer connection. The caller then waits on that observer's future, bounded by a
 * process-wide timeout. These calls are refused on the signaling thread, where observer callbacks
 * run, and callback bodies run under Guarded so exceptions are logged instead of escaping.
 */
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"

#include <atomic>
#include <exception>
#include <utility>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/rtc_event_log_output_file.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/location.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
// Read by SFU_VERBOSE and Guarded below, so lines from the listener and the observers are tagged
// PeerConnection too.
#define SFU_CLASS "PeerConnection"

// Writes at LS_INFO with a [VERBOSE] tag only when DebugEnabled() is true. The arguments sit
// inside the if, so calls such as NameOrEmpty(...) are not evaluated when it is off.
#define SFU_VERBOSE(format, ...)                                                           \
  do {                                                                                     \
    if (::sfuclient::logger_internal::DebugEnabled())                                      \
      ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_INFO,              \
                                          "[VERBOSE] %s::%s() | " format, SFU_CLASS,       \
                                          __func__, ##__VA_ARGS__);                        \
  } while (0)

namespace sfuclient {
namespace {

// Shared by every PeerConnection in the process. It is atomic because SetBlockingWaitTimeout and
// Wait may run on different threads.
std::atomic<int64_t> g_wait_timeout_ms{30000};
// Statistics texts that failed to parse, over the life of the process.
std::atomic<uint64_t> g_stats_failures{0};
// Only the first five parse failures are posted as events; later ones are only logged.
constexpr uint64_t kStatsFailureEventLimit = 5;

// Returns a function-local static empty string for an unknown value, so the reference outlives the
// call either way and its c_str() can go into a log line. For example, 7 in
// IceConnectionStateNames gives "".
const std::string& NameOrEmpty(const std::map<int32_t, std::string>& names, int32_t value) {
  static const std::string kEmpty;
  auto it = names.find(value);
  return it == names.end() ? kEmpty : it->second;
}

// Keeps an exception thrown inside an observer callback on the signaling
// thread from unwinding into the peer connection.
template <typename F>
void Guarded(const char* where, F&& body) {
  // A std::exception is logged with its what(), anything else as an unknown exception, and neither
  // is rethrown. The where argument is the caller's __func__, for example OnSuccess.
  try {
    body();
  } catch (const std::exception& error) {
    ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR, "[ERROR] %s::%s() | %s",
                                        SFU_CLASS, where, error.what());
  } catch (...) {
    ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,
                                        "[ERROR] %s::%s() | unknown exception", SFU_CLASS, where);
  }
}

}  // namespace

// SdpTypeNames supplies the type text CreateSessionDescription expects. The three state tables are
// keyed by the integer value of the state enum passed to the listener.
const std::map<PeerConnection::SdpType, std::string> PeerConnection::SdpTypeNames = {
    {SdpType::OFFER, "offer"}, {SdpType::PRANSWER, "pranswer"}, {SdpType::ANSWER, "answer"}};
const std::map<int32_t, std::string> PeerConnection::IceConnectionStateNames = {
    {0, "new"}, {1, "checking"}, {2, "connected"}, {3, "completed"}, {4, "failed"}, {5, "disconnected"}, {6, "closed"}};
const std::map<int32_t, std::string> PeerConnection::IceGatheringStateNames = {
    {0, "new"}, {1, "gathering"}, {2, "complete"}};
const std::map<int32_t, std::string> PeerConnection::SignalingStateNames = {
    {0, "stable"},         {1, "have-local-offer"},     {2, "have-local-pranswer"},
    {3, "have-remote-offer"}, {4, "have-remote-pranswer"}, {5, "closed"}};

const std::string& PeerConnection::GetIceConnectionStateName(int32_t state) {
  return NameOrEmpty(IceConnectionStateNames, state);
}

// Affects every later Wait on any instance; a Wait already running keeps the limit it read at its
// start.
void PeerConnection::SetBlockingWaitTimeout(std::chrono::milliseconds timeout) {
  g_wait_timeout_ms = timeout.count();
}

std::chrono::milliseconds PeerConnection::BlockingWaitTimeout() {
  return std::chrono::milliseconds(g_wait_timeout_ms.load());
}

// ---------------------------------------------------------------- listener

void PeerConnection::PrivateListener::OnSignalingChange(vrtc::PeerConnectionInterface::SignalingState new_state) {
  // Each PrivateListener handler in this section only writes log lines; none changes state or
  // passes the event on.
  SFU_TRACE();
  SFU_VERBOSE("[newState:%s]", NameOrEmpty(SignalingStateNames, new_state).c_str());
}
void PeerConnection::PrivateListener::OnAddStream(rtc::scoped_refptr<vrtc::MediaStreamInterface>) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnRemoveStream(rtc::scoped_refptr<vrtc::MediaStreamInterface>) {
  SFU_TRACE();
}
void PeerConnection::PrivateListener::OnDataChannel(rtc::scoped_refptr<vrtc::DataChannelInterface>) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnRenegotiationNeeded() { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnIceConnectionChange(
    vrtc::PeerConnectionInterface::IceConnectionState new_state) {
  SFU_TRACE();
  SFU_DEBUG("[newState:%s]", GetIceConnectionStateName(new_state).c_str());
}
void PeerConnection::PrivateListener::OnIceGatheringChange(vrtc::PeerConnectionInterface::IceGatheringState new_state) {
  SFU_TRACE();
  SFU_VERBOSE("[newState:%s]", NameOrEmpty(IceGatheringStateNames, new_state).c_str());
}
void PeerConnection::PrivateListener::OnIceCandidate(const vrtc::IceCandidateInterface* candidate) {
  SFU_TRACE();
  std::string text;
  // A null candidate leaves text empty and logs "[candidate:]".
  if (candidate) candidate->ToString(&text);
  SFU_DEBUG("[candidate:%s]", text.c_str());
}
void PeerConnection::PrivateListener::OnMediaNetWorkChange(bool) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnSelectAdapterChange(const rtc::AdapterInfo&) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnAdapterInfo(const std::vector<rtc::NetWorkInfo>&) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnIceCandidatesRemoved(const std::vector<rtcmedia::Candidate>&) {
  SFU_TRACE();
}
void PeerConnection::PrivateListener::OnIceConnectionReceivingChange(bool) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnAddTrack(rtc::scoped_refptr<vrtc::RtpReceiverInterface>,
                                                 const std::vector<rtc::scoped_refptr<vrtc::MediaStreamInterface>>&) {
  SFU_TRACE();
}
void PeerConnection::PrivateListener::OnTrack(rtc::scoped_refptr<vrtc::RtpTransceiverInterface>) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnRemoveTrack(rtc::scoped_refptr<vrtc::RtpReceiverInterface>) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnInterestingUsage(int) { SFU_TRACE(); }
void PeerConnection::PrivateListener::OnRtpReceiveTimeOut() { SFU_TRACE(); }

// ---------------------------------------------------------------- observers

std::future<void> PeerConnection::SetSessionDescriptionObserver::GetFuture() {
  SFU_TRACE();
  // A std::promise hands out its future once, so each observer serves one operation and a second
  // GetFuture throws std::future_error.
  return promise_.get_future();
}

// Used by OnFailure, and by the wrapper itself when a description fails to parse before the
// observer reaches the peer connection. The message becomes an SfuClientError that future.get()
// rethrows.
void PeerConnection::SetSessionDescriptionObserver::Reject(const std::string& message) {
  SFU_TRACE();
  promise_.set_exception(std::make_exception_ptr(SfuClientError(message)));
}

void PeerConnection::SetSessionDescriptionObserver::OnSuccess() {
  SFU_TRACE();
  // set_value on an already satisfied promise throws std::future_error; Guarded logs it instead of
  // letting it reach the peer connection.
  Guarded(__func__, [&] { promise_.set_value(); });
}

void PeerConnection::SetSessionDescriptionObserver::OnFailure(vrtc::RTCError error) {
  SFU_TRACE();
  SFU_WARN("webtc::SetSessionDescriptionObserver failure [%s:%s]", vrtc::ToString(error.type()), error.message());
  Guarded(__func__, [&] { Reject(error.message()); });
}

std::future<std::string> PeerConnection::CreateSessionDescriptionObserver::GetFuture() {
  SFU_TRACE();
  return promise_.get_future();
}

void PeerConnection::CreateSessionDescriptionObserver::Reject(const std::string& message) {
  SFU_TRACE();
  promise_.set_exception(std::make_exception_ptr(SfuClientError(message)));
}

void PeerConnection::CreateSessionDescriptionObserver::OnSuccess(vrtc::SessionDescriptionInterface* desc) {
  SFU_TRACE();
  // The callback hands the description over.
  std::unique_ptr<vrtc::SessionDescriptionInterface> owned(desc);
  // owned deletes the description when OnSuccess returns, even if set_value throws. A null
  // description resolves the future with an empty string, not an error.
  Guarded(__func__, [&] {
    std::string sdp;
    if (owned) owned->ToString(&sdp);
    promise_.set_value(sdp);
  });
}

void PeerConnection::CreateSessionDescriptionObserver::OnFailure(vrtc::RTCError error) {
  SFU_TRACE();
  SFU_WARN("webtc::CreateSessionDescriptionObserver failure [%s:%s]", vrtc::ToString(error.type()),
           error.message());
  Guarded(__func__, [&] { Reject(error.message()); });
}

std::future<nlohmann::json> PeerConnection::RTCStatsCollectorCallback::GetFuture() {
  SFU_TRACE();
  // The mode fixed at construction decides which promise OnStatsDelivered fulfils, so in object
  // mode the JSON promise is never set. In JSON mode the report is never passed on unparsed.
  if (!use_json_) SFU_WARN("PeerConnection::RTCStatsCollectorCallback::GetFuture Error Use Json = false");
  return json_promise_.get_future();
}

std::future<rtc::scoped_refptr<const vrtc::RTCStatsReport>>
PeerConnection::RTCStatsCollectorCallback::GetObjFuture() {
  SFU_TRACE();
  if (use_json_) SFU_WARN("PeerConnection::RTCStatsCollectorCallback::GetObjFuture Error Use Json = true");
  return report_promise_.get_future();
}

void PeerConnection::RTCStatsCollectorCallback::OnStatsDelivered(
    const rtc::scoped_refptr<const vrtc::RTCStatsReport>& report) {
  SFU_TRACE();
  Guarded(__func__, [&] {
    if (!use_json_) {
      report_promise_.set_value(report);
      return;
    }
    // A null report, empty text or text that fails to parse all resolve the future with an empty
    // array rather than an exception. A parse failure shows only in the error log and, for the
    // first few, in a posted event.
    std::string text = report ? report->ToJson() : std::string();
    nlohmann::json result = nlohmann::json::array();
    if (!text.empty()) {
      try {
        result = nlohmann::json::parse(text);
      } catch (const std::exception& error) {
        result = nlohmann::json::array();
        std::string what = error.what();
        ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR, "OnStatsDelivered err:%s json:%s",
                                            what.c_str(), text.c_str());
        // fetch_add returns the count before this failure, so failures 0 to 4 of the whole process
        // post an rtcError event.
        if (g_stats_failures.fetch_add(1) < kStatsFailureEventLimit) {
          for (char& c : what) {
            if (c == ',') c = ';';
          }
          std::vector<std::string> fields = {"3100100", "OnStatsDelivered err", what, "1004"};
          ::PostRtcEvent("rtcError", 0, fields);
        }
      }
    }
    json_promise_.set_value(std::move(result));
  });
}

// ---------------------------------------------------------------- wrapper

PeerConnection::PeerConnection(PrivateListener* listener, const Options* options) {
  // With null options the default configuration is used and own threads are started. A factory in
  // options is shared instead, no thread is created, and the thread members stay empty. If a
  // thread fails to start, SfuClientInvalidStateError is thrown and the threads already built are
  // destroyed with their unique_ptr members.
  SFU_TRACE_NAMED("PeerConnection");
  vrtc::PeerConnectionInterface::RTCConfiguration config;
  if (options) config = options->config;
  if (options && options->factory) {
    peerConnectionFactory = options->factory;
  } else {
    networkThread = rtc::Thread::CreateWithSocketServer();
    signalingThread = rtc::Thread::Create();
    workerThread = rtc::Thread::Create();
    networkThread->SetName("network_thread", nullptr);
    signalingThread->SetName("signaling_thread", nullptr);
    workerThread->SetName("worker_thread", nullptr);
    if (!networkThread->Start() || !signalingThread->Start() || !workerThread->Start()) {
      SFU_ERROR("throwing SfuClientInvalidStateError: thread start errored");
      throw SfuClientInvalidStateError("thread start errored");
    }
    // The platform's default device, the built-in codec factories (the
    // software decoders for received video), the default mixer and
    // processing.
    peerConnectionFactory = vrtc::CreatePeerConnectionFactory(
        networkThread.get(), workerThread.get(), signalingThread.get(), nullptr,
        vrtc::CreateBuiltinAudioEncoderFactory().get(), vrtc::CreateBuiltinAudioDecoderFactory().get(),
        vrtc::CreateBuiltinVideoEncoderFactory().release(), vrtc::CreateBuiltinVideoDecoderFactory().release(),
        nullptr, nullptr);
  }
  // Set after copying options->config, so Unified Plan applies whatever the caller configured.
  config.sdp_semantics = vrtc::PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  // A null factory leaves pc null. Later calls then return empty results, do nothing, or throw
  // from RefuseOnSignalingThread or CreateDataChannel.
  if (peerConnectionFactory) {
    pc = peerConnectionFactory->CreatePeerConnection(config, nullptr, nullptr, listener);
  }
}

PeerConnection::~PeerConnection() {
  // The peer connection and factory references are dropped while their threads still run. The
  // threads are then reset, worker first and network last.
  pc = nullptr;
  peerConnectionFactory = nullptr;
  // unique_ptr stops and joins each thread.
  workerThread.reset();
  signalingThread.reset();
  networkThread.reset();
}

// Called first by every blocking operation. Observer callbacks arrive on the signaling thread, so
// a wait there would stall the thread that has to answer. The thread check comes before the
// missing-pc check, and each throws an SfuClientError naming the operation.
void PeerConnection::RefuseOnSignalingThread(const char* operation) const {
  rtc::Thread* signaling = pc ? pc->signaling_thread() : nullptr;
  if (signaling && signaling->IsCurrent()) {
    std::string message = std::string("PeerConnection::") + operation +
                          "() called on the signaling thread, where it would wait for ever";
    SFU_ERROR("throwing SfuClientError: %s", message.c_str());
    throw SfuClientError(message);
  }
  if (!pc) {
    std::string message = std::string("PeerConnection::") + operation + "() without a peer connection";
    SFU_ERROR("throwing SfuClientError: %s", message.c_str());
    throw SfuClientError(message);
  }
}

template <typename T>
T PeerConnection::Wait(std::future<T>& future, const char* operation) const {
  // Read once per call, so a later SetBlockingWaitTimeout does not change this wait.
  std::chrono::milliseconds timeout = BlockingWaitTimeout();
  // With the default limit the error reads "PeerConnection::CreateOffer() got no answer from the
  // peer connection within 30000 ms".
  if (future.wait_for(timeout) != std::future_status::ready) {
    std::string message = std::string("PeerConnection::") + operation + "() got no answer from the peer connection within " +
                          std::to_string(timeout.count()) + " ms";
    SFU_ERROR("throwing SfuClientError: %s", message.c_str());
    throw SfuClientError(message);
  }
  try {
    // get() returns the value or rethrows what the observer stored; exceptions other than
    // SfuClientError pass through unchanged.
    return future.get();
  } catch (const SfuClientError& error) {
    // The stored exception belongs to the promise, which the peer
    // connection's thread may destroy once this call has returned: raise an
    // own copy, made while the caller still holds the observer.
    throw SfuClientError(std::string(error.what()));
  }
}

// Only closes; pc stays set, so later calls still reach the closed connection.
void PeerConnection::Close() {
  SFU_TRACE();
  if (pc) pc->Close();
}

// True only in the connected and completed ICE states. Every other state, and a missing pc, gives
// false.
bool PeerConnection::IsConnected() const {
  if (!pc) return false;
  auto state = pc->ice_connection_state();
  return state == vrtc::PeerConnectionInterface::kIceConnectionConnected ||
         state == vrtc::PeerConnectionInterface::kIceConnectionCompleted;
}

void PeerConnection::SetDefalutSctpTypeAsQzSctp() {
  SFU_TRACE();
  if (pc) pc->set_defalut_sctp_type(true);
}

// The local scoped_refptr keeps the observer and its promise alive until Wait returns. The result
// is the offer's SDP text, empty if the callback delivered no description.
std::string PeerConnection::CreateOffer(const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<CreateSessionDescriptionObserver>());
  std::future<std::string> future = observer->GetFuture();
  pc->CreateOffer(observer.get(), options);
  return Wait(future, __func__);
}

std::string PeerConnection::CreateAnswer(const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<CreateSessionDescriptionObserver>());
  std::future<std::string> future = observer->GetFuture();
  pc->CreateAnswer(observer.get(), options);
  return Wait(future, __func__);
}

void PeerConnection::SetLocalDescription(SdpType type, const std::string& sdp) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<SetSessionDescriptionObserver>());
  // at() throws std::out_of_range for a type missing from SdpTypeNames, before the peer connection
  // is touched.
  const std::string& type_text = SdpTypeNames.at(type);
  std::future<void> future = observer->GetFuture();
  vrtc::SdpParseError error;
  vrtc::SessionDescriptionInterface* desc = vrtc::CreateSessionDescription(type_text, sdp, &error);
  // On a parse failure the observer is rejected locally, and future.get() at once rethrows the
  // parse description as SfuClientError, with no wait.
  if (!desc) {
    SFU_WARN("vrtc::CreateSessionDescription failed [%s]: %s", error.line.c_str(), error.description.c_str());
    observer->Reject(error.description);
    future.get();
    return;
  }
  pc->SetLocalDescription(observer.get(), desc);
  Wait(future, __func__);
}

void PeerConnection::SetRemoteDescription(SdpType type, const std::string& sdp, bool syncEnabled) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<SetSessionDescriptionObserver>());
  const std::string& type_text = SdpTypeNames.at(type);
  std::future<void> future = observer->GetFuture();
  vrtc::SdpParseError error;
  vrtc::SessionDescriptionInterface* desc = vrtc::CreateSessionDescription(type_text, sdp, &error);
  if (!desc) {
    SFU_WARN("vrtc::CreateSessionDescription failed [%s]: %s", error.line.c_str(), error.description.c_str());
    observer->Reject(error.description);
    future.get();
    return;
  }
  desc->set_sync_enabled(syncEnabled);
  pc->SetRemoteDescription(observer.get(), desc);
  Wait(future, __func__);
}

std::string PeerConnection::GetLocalDescription() {
  SFU_TRACE();
  try {
    // Not refused on the signaling thread; there the serialisation simply runs inline.
    if (!pc) return "";
    // The description belongs to the signalling thread, which adds gathered
    // candidates to it: serialise it there, not on the caller's thread.
    auto serialize = [this] {
      const vrtc::SessionDescriptionInterface* desc = pc->local_description();
      std::string sdp;
      if (desc) desc->ToString(&sdp);
      return sdp;
    };
    rtc::Thread* signaling = pc->signaling_thread();
    // Invoke blocks until the lambda has run on the signaling thread, with no timeout. The inline
    // path also covers a pc without a signaling thread.
    if (!signaling || signaling->IsCurrent()) return serialize();
    return signaling->Invoke<std::string>(RTC_FROM_HERE, serialize);
  } catch (const std::exception& error) {
    // Any std::exception, from serialisation or Invoke, ends as an empty string.
    SFU_WARN("vrtc::GetLocalDescription failed [%s]", error.what());
    return "";
  }
}

std::vector<rtc::scoped_refptr<vrtc::RtpTransceiverInterface>> PeerConnection::GetTransceivers() const {
  SFU_TRACE();
  if (!pc) return {};
  return pc->GetTransceivers();
}

rtc::scoped_refptr<vrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(rtcmedia::MediaType type) {
  SFU_TRACE();
  if (!pc) return nullptr;
  auto result = pc->AddTransceiver(type);
  // The RTCError is dropped; callers see only null.
  if (!result.ok()) return nullptr;
  return result.value();
}

rtc::scoped_refptr<vrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track, vrtc::RtpTransceiverInit init) {
  SFU_TRACE();
  // init is a copy, so adding stream id "0" leaves the caller's value untouched. An id "0" already
  // present is added again.
  init.stream_ids.emplace_back("0");
  if (!pc) return nullptr;
  auto result = pc->AddTransceiver(track, init);
  if (!result.ok()) return nullptr;
  return result.value();
}

bool PeerConnection::RemoveTrack(vrtc::RtpSenderInterface* sender) {
  SFU_TRACE();
  return pc && pc->RemoveTrack(sender);
}

nlohmann::json PeerConnection::GetStats() {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  // true selects JSON mode: the result is the parsed report, or an empty array.
  rtc::scoped_refptr<RTCStatsCollectorCallback> callback(new rtc::RefCountedObject<RTCStatsCollectorCallback>(true));
  std::future<nlohmann::json> future = callback->GetFuture();
  pc->GetStats(callback.get());
  return Wait(future, __func__);
}

nlohmann::json PeerConnection::GetStats(rtc::scoped_refptr<vrtc::RtpSenderInterface> selector) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<RTCStatsCollectorCallback> callback(new rtc::RefCountedObject<RTCStatsCollectorCallback>(true));
  std::future<nlohmann::json> future = callback->GetFuture();
  pc->GetStats(selector, callback);
  return Wait(future, __func__);
}

nlohmann::json PeerConnection::GetStats(rtc::scoped_refptr<vrtc::RtpReceiverInterface> selector) {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  rtc::scoped_refptr<RTCStatsCollectorCallback> callback(new rtc::RefCountedObject<RTCStatsCollectorCallback>(true));
  std::future<nlohmann::json> future = callback->GetFuture();
  pc->GetStats(selector, callback);
  return Wait(future, __func__);
}

rtc::scoped_refptr<const vrtc::RTCStatsReport> PeerConnection::GetStatsEx() {
  SFU_TRACE();
  RefuseOnSignalingThread(__func__);
  // false selects object mode, so the report comes back unparsed and possibly null.
  rtc::scoped_refptr<RTCStatsCollectorCallback> callback(new rtc::RefCountedObject<RTCStatsCollectorCallback>(false));
  auto future = callback->GetObjFuture();
  pc->GetStats(callback.get());
  return Wait(future, __func__);
}

rtc::scoped_refptr<vrtc::DataChannelInterface> PeerConnection::CreateDataChannel(const std::string& label,
                                                                                 const vrtc::DataChannelInit* config) {
  SFU_TRACE();
  // Throws both when there is no pc and when the peer connection returns no channel.
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel = pc ? pc->CreateDataChannel(label, config) : nullptr;
  if (!channel) {
    SFU_ERROR("throwing SfuClientError: Failed creating data channel");
    throw SfuClientError("Failed creating data channel");
  }
  SFU_DEBUG("Success creating data channel");
  return channel;
}

void PeerConnection::StartRtcEventLog(const std::string& file_path) {
  // No-op without a pc; the start result is not checked.
  if (!pc) return;
  pc->StartRtcEventLog(std::make_unique<vrtc::RtcEventLogOutputFile>(file_path), 0);
}

void PeerConnection::NotifyRoomUserChange(uint64_t user_count) {
  if (pc) pc->NotifyRoomUserChange(user_count);
}

}  // namespace sfuclient
