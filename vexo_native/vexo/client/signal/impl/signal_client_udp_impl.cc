/*
 * Carries signaling requests and events over an SCTP data channel of a peer connection, set up
 * through an HTTP access exchange. connect creates an offer and a negotiated channel and posts an
 * access body; the answer's SDP is applied, and once the channel opens, the open listener and then
 * the connect-event handler receive the stored connect data. emit sends requests, compressed above
 * a size threshold, each with a timer; acks, time-outs and events are handled on the client's own
 * SignalThread, where an ack or a time-out resolves a request once and adds a round-trip sample
 * for the periodic statistics report. `lock` guards connection state and maps, `listenerMutex` the
 * four listeners; callbacks are copied out and called without either lock held.
 */
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"

#include <stdint.h>

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/crypto/crypto_options.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/regex.h"
#include "rtc_base/time_utils.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/writer.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/signal/signal_access_body.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

constexpr char kTraceKey[] = "join-room";
constexpr char kConnectEvent[] = "VEXO:Client:Connect";
constexpr char kLeaveByServerEvent[] = "VEXO:Client:LeaveRoomByServer";
// Stored as connectData and handed to the connect-event handler whenever an access answer cannot
// be used, so the owner sees connectResult false instead of never hearing back.
constexpr char kUnusableConnectData[] = "{\"connectResult\":false}";

// Records under the "join-room" key with this file and line; the codes are passed through as
// given.
void Trace(int32_t code, const std::string& message) {
  rtc::LastTraceRegistry::Record(kTraceKey, code, message, __FILE__, __LINE__);
}

// The environment's objects win; the process-wide instances are used only when the environment
// leaves the pointer null. ConfigOf follows the same rule.
const VexoGlobalConfig& GlobalOf(const SignalUdpClientImpl::Environment& environment) {
  return environment.global != nullptr ? *environment.global : *VexoGlobalConfig::GetInstance();
}

config_manager::SDKConfigManager& ConfigOf(const SignalUdpClientImpl::Environment& environment) {
  return environment.config != nullptr ? *environment.config : config_manager::SDKConfigManager::instance();
}

// Only the exact string "true" sets a flag; "1" or "TRUE" give false.
bool ConfigFlag(const SignalUdpClientImpl::Environment& environment, const char* key) {
  return ConfigOf(environment).getConfigString(key) == "true";
}

// The member `key` of `object` when it is an object, else null.
const json* ObjectMember(const json* object, const char* key) {
  // Null in, a non-object parent or a non-object member all give null, so a chain of calls stops
  // early: for {"result": {"data": "x"}}, data is a string, so the "data" lookup and every lookup
  // after it return null.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it != object->end() && it->is_object() ? &*it : nullptr;
}

// Whether `object` has the member `key` as an integer other than 0.
bool NonZeroInteger(const json* object, const char* key) {
  // Only integers count: 0, 1.0 or "1" all give false, and so does a null object.
  if (object == nullptr) return false;
  auto it = object->find(key);
  return it != object->end() && it->is_number_integer() && *it != 0;
}

// Declared here because its definition sits in the second anonymous namespace at the end of the
// file.
std::vector<std::string> SystemResolve(const std::string& host);

// SDP, bodies, answers and envelopes with ICE passwords, SRTP keys and
// credential members masked. Text nested too deeply for the JSON library's
// recursive walk is not shown at all.
std::string LogSafe(const std::string& text) { return http::RedactAccessAnswer(text); }

}  // namespace

// The entry name is matched exactly; any unknown name falls through to
// HttpManager::getVexoAccessSdp. A new manager object is made for each call.
void CallAccessSdpEntryPoint(const std::string& entry_point, const std::string& url,
                             const std::map<std::string, std::string>& parameters, const std::string& body,
                             AccessSdpSuccess on_success, AccessSdpError on_error, bool fallback_endpoint) {
  if (entry_point == "HttpManagerV2::getVexoAccessSdp") {
    http::HttpManagerV2().getVexoAccessSdp(url, parameters, body, on_success, on_error, fallback_endpoint);
  } else if (entry_point == "getVexoAccessSdpV2") {
    http::HttpManager().getVexoAccessSdpV2(url, parameters, body, on_success, on_error, fallback_endpoint);
  } else {
    http::HttpManager().getVexoAccessSdp(url, parameters, body, on_success, on_error, fallback_endpoint);
  }
}

SignalUdpClientImpl::SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                                         rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory,
                                         bool gm_security)
    : SignalUdpClientImpl(observer, std::move(factory), gm_security, Environment()) {}

// The brotli, direct SRTP, AES-GCM and HTTP manager flags are read once here; later configuration
// changes do not reach this client.
SignalUdpClientImpl::SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                                         rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory,
                                         bool gm_security, Environment environment)
    : gmSecurity(gm_security),
      brotliEnabled(GlobalOf(environment).EnableDcSignalBrotli),
      directSrtp(ConfigFlag(environment, "signal_direct_srtp")),
      srtpAesGcm(GlobalOf(environment).EnableSrtpAesGcm),
      httpManagerV2(ConfigFlag(environment, "vexo_http_manage_v2")),
      adapterObserver(observer),
      environment_(std::move(environment)) {
  peerConnectionOptions.factory = factory.get();

  // Without AES-GCM the NoGcm options are used; the GM security flag is set on either choice.
  vrtc::CryptoOptions crypto = srtpAesGcm ? vrtc::CryptoOptions() : vrtc::CryptoOptions::NoGcm();
  RTC_LOG(LS_INFO) << "[GM_DEBUG] signal_client_udp_impl: enable_srtp_aes_gcm:" << srtpAesGcm
                   << " is_gm:" << gmSecurity;
  crypto.srtp.enable_gm_security = gmSecurity;
  RTC_LOG(LS_INFO) << "[GM_DEBUG] signal_client_udp_impl: after set gm, enable_gm_security="
                   << crypto.srtp.enable_gm_security;
  peerConnectionOptions.config.crypto_options = crypto;
  // The inverse of EnableQzsctp. connect copies it into the access body, and OnAccessSdpResponse
  // uses it to veto a server's qzSctp request.
  peerConnectionOptions.config.disable_qz_sctp = !GlobalOf(environment_).EnableQzsctp;

  signalThread = rtc::Thread::Create();
  signalThread->SetName("SignalThread", nullptr);
  signalThread->Start();
  // The first statistics tick, message id 0. OnMessage(rtc::Message*) posts the next one after
  // each report, so the cycle runs until the destructor clears it.
  signalThread->PostDelayed(RTC_FROM_HERE, environment_.stats_period_ms, this, 0);
}

SignalUdpClientImpl::~SignalUdpClientImpl() {
  // The channel's observer goes first: afterwards no callback can reach this
  // object. The channel is closed with it (as disconnect does; a second
  // close is harmless).
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel;
  std::unique_ptr<sfuclient::PeerConnection> connection;
  {
    // Channel, timers and connection are taken out under the lock but closed after it is released,
    // so callbacks fired during close can take the lock themselves.
    std::lock_guard<std::mutex> guard(lock);
    channel = std::move(dataChannel);
    dataChannel = nullptr;
    requestTimers.clear();
    connection = std::move(peerConnection);
  }
  if (channel) {
    channel->UnregisterObserver();
    channel->Close();
  }
  // Closing stops the peer connection's observer calls before the wrapper
  // (and the object they would reach) goes away.
  if (connection) connection->Close();
  connection.reset();
  // Ends the statistics cycle, then the thread; queued tasks are not run.
  signalThread->Invoke<void>(RTC_FROM_HERE, [this] { signalThread->Clear(this); });
  signalThread->Stop();
}

// ------------------------------------------------------------------ listeners

void SignalUdpClientImpl::RegisterOpenListener(CodeListener listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  openListener = std::move(listener);
}

void SignalUdpClientImpl::RegisterFailListener(CodeListener listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  failListener = std::move(listener);
}

void SignalUdpClientImpl::RegisterCloseListener(CloseListener listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  closeListener = std::move(listener);
}

void SignalUdpClientImpl::RegisterErrorListener(ErrorListener listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  errorListener = std::move(listener);
}

void SignalUdpClientImpl::ClearListeners() {
  std::lock_guard<std::mutex> guard(listenerMutex);
  openListener = nullptr;
  closeListener = nullptr;
  failListener = nullptr;
}

// A copy is returned so the caller runs the listener without listenerMutex held; the listener may
// then register listeners again without a deadlock.
SignalClientInterface::CodeListener SignalUdpClientImpl::CopyFailListener() {
  std::lock_guard<std::mutex> guard(listenerMutex);
  return failListener;
}

// Read by each emit; timers already running keep the time they started with.
void SignalUdpClientImpl::SetTimeout(int64_t timeout_ms) { requestTimeoutMs = timeout_ms; }

void SignalUdpClientImpl::RegisterResponse(const std::string& event_name, ResponseHandler handler) {
  std::lock_guard<std::mutex> guard(lock);
  eventListeners[event_name] = std::move(handler);
}

// The address is ignored.
void SignalUdpClientImpl::SetBindIp(const std::string& /*ip*/) {}

// The first selected record decides: score below threshold gives 1, otherwise 0; later records are
// not looked at. With records {selected false, score 0} and {selected true, score 0.4} and
// threshold 0.5 the result is 1. No selected record gives 2.
int32_t SignalUdpClientImpl::CheckNetworkInfo(const std::vector<NetworkPathRecord>& records, float threshold) {
  for (const NetworkPathRecord& record : records) {
    if (record.selected) return record.score < threshold ? 1 : 0;
  }
  return 2;
}

// The environment's clock is used when set, so the round-trip samples follow it.
int64_t SignalUdpClientImpl::NowMs() const {
  return environment_.monotonic_ms ? environment_.monotonic_ms() : rtc::MonotonicMillis();
}

// ------------------------------------------------------------------ connect

void SignalUdpClientImpl::connect(const std::string& url, const std::map<std::string, std::string>& parameters,
                                  const std::string& sdk_version, const std::string& device_type) {
  RTC_LOG(LS_INFO) << "SignalClientUdp::Connect " << device_type;
  // Registered on every connect, replacing the handler of an earlier connect under the same name.
  RegisterResponse(kLeaveByServerEvent, [this](const std::string& data) { OnCloseByServer(data); });
  // Changes the options shared by every later connection; nothing sets enable_dtls_srtp back to
  // true.
  if (directSrtp) peerConnectionOptions.config.enable_dtls_srtp = false;

  const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  std::string body_text;
  try {
    auto connection = std::make_unique<sfuclient::PeerConnection>(this, &peerConnectionOptions);
    vrtc::DataChannelInit init;
    init.reliable = true;
    init.ordered = true;
    init.protocol = "text";
    // Negotiated with id 0, so no in-band open message is exchanged; both ends use SCTP stream 0
    // under the label VEXO_SIGNAL.
    init.negotiated = true;
    init.id = 0;
    rtc::scoped_refptr<vrtc::DataChannelInterface> channel = connection->CreateDataChannel("VEXO_SIGNAL", &init);

    std::unique_ptr<sfuclient::PeerConnection> previous_connection;
    rtc::scoped_refptr<vrtc::DataChannelInterface> previous_channel;
    {
      // The new connection and channel are published before the old ones are closed, so
      // HandleStateChange of the old channel finds a different dataChannel and returns.
      std::lock_guard<std::mutex> guard(lock);
      previous_connection = std::move(peerConnection);
      previous_channel = std::move(dataChannel);
      peerConnection = std::move(connection);
      dataChannel = channel;
    }
    // A channel of an earlier attempt must not report into this one.
    if (previous_channel) previous_channel->UnregisterObserver();
    if (previous_connection) previous_connection->Close();
    previous_connection.reset();
    // The observer is registered only after the channel is stored in dataChannel, so its first
    // state change passes the identity check in HandleStateChange.
    channel->RegisterObserver(this);

    std::string offer = peerConnection->CreateOffer(options);
    RTC_LOG(LS_INFO) << "Create offer: " << LogSafe(offer);

    SignalAccessBodyInputs inputs;
    inputs.offer = sdpengine::parse(offer);
    inputs.sdk_version = sdk_version;
    inputs.device_type = device_type;
    inputs.qz_sctp_disabled = peerConnectionOptions.config.disable_qz_sctp;
    inputs.brotli_enabled = brotliEnabled;
    inputs.direct_srtp = directSrtp;
    body_text = CompactJson(
        BuildSignalAccessBody(inputs, GlobalOf(environment_), ConfigOf(environment_).getAbTestStates()));
  } catch (const std::exception& error) {
    // Nothing was sent: the owner sees a failed access and starts again.
    RTC_LOG(LS_ERROR) << "SignalClientUdp::Connect failed before the access request: " << error.what();
    // Code 1 here means no request left the client; the same code comes from OnAccessSdpError for
    // non-403 failures.
    if (CodeListener fail = CopyFailListener()) fail(1);
    return;
  }

  // The HTTP manager flag wins over HTTP/3: with httpManagerV2 false and rtc_enable_http3 set to 2
  // the entry is "getVexoAccessSdpV2"; with both 0 it is "getVexoAccessSdp".
  const int64_t http3 = ConfigOf(environment_).getConfigInt("rtc_enable_http3", 0);
  std::string entry_point = httpManagerV2 ? "HttpManagerV2::getVexoAccessSdp"
                            : http3 != 0  ? "getVexoAccessSdpV2"
                                          : "getVexoAccessSdp";
  Trace(105, entry_point);

  // Both callbacks capture this without a reference count and may run after connect returns; the
  // answer options are copied in.
  AccessSdpSuccess on_success = [this, options, entry_point](const std::string& answer) {
    OnAccessSdpResponse(answer, entry_point, options);
  };
  AccessSdpError on_error = [this, http3, entry_point, url](int32_t code, const std::string& text) {
    OnAccessSdpError(code, text, http3, entry_point, url);
  };
  // An injected access_request replaces the HTTP call, letting the answer and error paths run
  // without a network.
  const AccessSdpRequest& request =
      environment_.access_request ? environment_.access_request : AccessSdpRequest(CallAccessSdpEntryPoint);
  try {
    request(entry_point, url, parameters, body_text, on_success, on_error, gmSecurity);
  } catch (const std::exception& error) {
    RTC_LOG(LS_ERROR) << "SignalClientUdp::Connect access request failed: " << error.what();
    // A throw from the request goes down the same path as a failed request; with code -1 that is
    // never 403, so it ends in fail(1).
    on_error(-1, std::string("exception:") + error.what());
  }
}

// connectData is overwritten too, so if the channel still opens later, the connect-event handler
// is given the same unusable text again. The handler runs outside the lock.
void SignalUdpClientImpl::ReportUnusableAnswer(const std::string& entry_point, const std::string& why) {
  ResponseHandler handler;
  {
    std::lock_guard<std::mutex> guard(lock);
    connectData = kUnusableConnectData;
    auto it = eventListeners.find(kConnectEvent);
    if (it != eventListeners.end()) handler = it->second;
  }
  if (handler) handler(kUnusableConnectData);
  Trace(107, entry_point + " callback sdp error:" + LogSafe(why));
}

void SignalUdpClientImpl::OnAccessSdpResponse(const std::string& answer, const std::string& entry_point,
                                              const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  RTC_LOG(LS_INFO) << entry_point << " result:" << LogSafe(answer);
  Trace(106, "SignalUdp:" + entry_point);

  json parsed;
  // Any non-object result of the read makes ObjectMember return null below, so a malformed answer
  // ends in ReportUnusableAnswer.
  common::ReadBoundedJson(answer, &parsed);
  const json* result = ObjectMember(&parsed, "result");
  const json* data = ObjectMember(result, "data");
  const json* stream_parameters = ObjectMember(data, "sctpStreamParameters");

  std::string sdp;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (data != nullptr) {
      auto sid_member = data->find("sid");
      // sid and sdp are taken only when they are strings; any other type leaves sid unchanged and
      // sdp empty.
      if (sid_member != data->end() && sid_member->is_string()) sid = sid_member->get<std::string>();
      auto sdp_member = data->find("sdp");
      if (sdp_member != data->end() && sdp_member->is_string()) sdp = sdp_member->get<std::string>();
    }
    // The whole data object is kept as compact text for the connect-event handler when the channel
    // opens; a missing data object stores "null".
    connectData = data != nullptr ? CompactJson(*data) : "null";
  }
  // Both SCTP flags are read before the usability check, so optimizeSctpInUse changes even for an
  // answer that is then rejected. With {"qzSctp": 1, "optimizeSctp": 0} and qz SCTP not disabled,
  // qzSctpInUse becomes true and statistics report kind "2".
  const bool qz = NonZeroInteger(stream_parameters, "qzSctp");
  optimizeSctpInUse = NonZeroInteger(stream_parameters, "optimizeSctp") && GlobalOf(environment_).EnableSctpRtoFastRecover;

  if (result == nullptr || data == nullptr || sdp.empty()) {
    ReportUnusableAnswer(entry_point, answer);
    return;
  }
  qzSctpInUse = qz && !peerConnectionOptions.config.disable_qz_sctp;
  try {
    json remote = sdpengine::parse(sdp);
    sfuclient::Sdp::Utils::setApplicationSctpOptions(remote, qzSctpInUse, optimizeSctpInUse);
    std::string remote_sdp = sdpengine::write(remote);
    RTC_LOG(LS_INFO) << "calling pc.setRemoteDescription() answer " << LogSafe(remote_sdp);
    if (!peerConnection) throw std::runtime_error("the connection was closed during the access request");
    // The server's SDP is applied as the offer and the local description as the answer, so the
    // client answers what the server sent in its access answer.
    peerConnection->SetRemoteDescription(sfuclient::PeerConnection::SdpType::OFFER, remote_sdp, true);
    std::string local = peerConnection->CreateAnswer(options);
    // Used only for the log line below.
    const bool gcm = peerConnectionOptions.config.crypto_options &&
                     peerConnectionOptions.config.crypto_options->srtp.enable_gcm_crypto_suites;
    RTC_LOG(LS_INFO) << "Create answer: " << LogSafe(local) << "options:" << gcm;
    peerConnection->SetLocalDescription(sfuclient::PeerConnection::SdpType::ANSWER, local);
  } catch (const std::exception& error) {
    // The server's SDP could not be applied: to the owner that is the same as
    // an answer without SDP.
    RTC_LOG(LS_ERROR) << "SignalClientUdp: applying the access answer failed: " << error.what();
    ReportUnusableAnswer(entry_point, answer);
  }
}

void SignalUdpClientImpl::OnAccessSdpError(int32_t code, const std::string& text, int64_t http3,
                                           const std::string& entry_point, const std::string& url) {
  const std::string message = entry_point + " callback error:" + text;
  Trace(108, message);
  // A non-zero HTTP/3 setting posts an "rtcError" row; otherwise an "rtcEvent" row carries the
  // URL's host and its first resolved address.
  if (http3 != 0) {
    std::vector<std::string> fields = {"31001009", message, "", "1004"};
    PostRtcEvent("rtcError", 0, fields);
  } else {
    // Scheme and port are optional; the host ends at a colon, slash or question mark. For
    // "h:8443/x" group 2 is "h". With no match host stays empty, nothing is resolved, and the row
    // carries two empty strings.
    static const rtc::Regex kHost(R"((https?://)?([^:/?]+)(:\d+)?(/|$))");
    std::string host;
    rtc::RegexMatch match;
    if (kHost.Search(url, &match)) host = std::string(match.Group(2));
    std::string address;
    if (!host.empty()) {
      std::vector<std::string> addresses =
          environment_.resolve_host ? environment_.resolve_host(host) : SystemResolve(host);
      if (!addresses.empty()) address = addresses.front();
      RTC_LOG(LS_INFO) << "Resolved hostname " << host << " to " << address;
    }
    std::vector<std::string> fields = {"100018", host, address, "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
  }

  // Failure texts are often plain text rather than a JSON object; then the
  // text itself is the message.
  json failure;
  // Text {"message": "denied"} gives {"msg":"denied"}; plain text "Forbidden" gives
  // {"msg":"Forbidden"}; an object without "message" gives {"msg":null}.
  common::ReadBoundedJson(text, &failure);
  json msg;
  if (failure.is_object()) {
    auto it = failure.find("message");
    if (it != failure.end()) msg = *it;
  } else {
    msg = text;
  }
  const std::string error_text = CompactJson(json{{"msg", msg}});

  // A 403 goes only to the error listener, with an empty first argument and 0; every other code
  // goes only to the fail listener with 1.
  if (code == 403) {
    ErrorListener listener;
    {
      std::lock_guard<std::mutex> guard(listenerMutex);
      listener = errorListener;
    }
    if (listener) listener("", 0, error_text);
  } else if (CodeListener fail = CopyFailListener()) {
    fail(1);
  }
}

void SignalUdpClientImpl::OnCloseByServer(const std::string& data) {
  RTC_LOG(LS_ERROR) << "OnCloseByServer " << LogSafe(data);
  CloseListener listener;
  {
    std::lock_guard<std::mutex> guard(listenerMutex);
    listener = closeListener;
  }
  // The listener is copied under listenerMutex and called after it is released.
  if (listener) listener(kSignalClosedByServer);
}

// ------------------------------------------------------------------ channel and ICE state

void SignalUdpClientImpl::OnStateChange() {
  // Posted so that every state change is handled in order on SignalThread, outside the channel's
  // own callback.
  if (signalThread) signalThread->PostTask(RTC_FROM_HERE, [this] { HandleStateChange(); });
}

void SignalUdpClientImpl::HandleStateChange() {
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel;
  {
    std::lock_guard<std::mutex> guard(lock);
    channel = dataChannel;
  }
  if (!channel) return;  // closed in between
  // The state is read once per task; a later change posts its own task.
  switch (channel->state()) {
    case vrtc::DataChannelInterface::kConnecting:
      Trace(109, "OnStateChange kConnecting");
      break;
    case vrtc::DataChannelInterface::kOpen: {
      Trace(110, "OnStateChange kOpen");
      ResponseHandler connect_handler;
      std::string data;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (dataChannel != channel) return;  // replaced or closed meanwhile
        // Set before the listeners run, so an emit from within the open listener or the connect
        // handler can already send.
        channelOpen = true;
        auto it = eventListeners.find(kConnectEvent);
        if (it != eventListeners.end()) connect_handler = it->second;
        data = connectData;
      }
      CodeListener open;
      {
        std::lock_guard<std::mutex> guard(listenerMutex);
        open = openListener;
      }
      // The open listener runs before the connect-event handler, which receives connectData as it
      // was when the channel opened.
      if (open) open(kSignalOpen);
      if (connect_handler) connect_handler(data);
      break;
    }
    case vrtc::DataChannelInterface::kClosing:
      Trace(109, "OnStateChange kClosing");
      break;
    case vrtc::DataChannelInterface::kClosed: {
      Trace(109, "OnStateChange kClosed");
      {
        std::lock_guard<std::mutex> guard(lock);
        // A closed channel that has been replaced or dropped reports nothing, so only the current
        // channel can fail the connection.
        if (dataChannel != channel) return;
        channelOpen = false;
      }
      if (CodeListener fail = CopyFailListener()) fail(0);
      break;
    }
  }
}

void SignalUdpClientImpl::OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState state) {
  Trace(109, "OnIceConnectionChange " + sfuclient::PeerConnection::GetIceConnectionStateName(state));
  // Only the failed state acts; every other ICE state is just traced.
  if (state != vrtc::PeerConnectionInterface::kIceConnectionFailed || !signalThread) return;
  signalThread->PostTask(RTC_FROM_HERE, [this] {
    channelOpen = false;
    if (CodeListener fail = CopyFailListener()) fail(0);
  });
}

void SignalUdpClientImpl::OnSelectAdapterChange(const rtc::AdapterInfo& info) {
  if (adapterObserver != nullptr) adapterObserver->OnSelectAdapterChange(info);
}

void SignalUdpClientImpl::OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& info) {
  if (adapterObserver != nullptr) adapterObserver->OnAdapterInfo(info);
}

void SignalUdpClientImpl::disconnect() {
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel;
  std::unique_ptr<sfuclient::PeerConnection> connection;
  std::unordered_map<std::string, std::unique_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> guard(lock);
    channel = std::move(dataChannel);
    dataChannel = nullptr;
    // Pending emit callbacks are dropped without being called, so no request callback runs after
    // disconnect.
    responseCallbacks.clear();
    timers.swap(requestTimers);
    connection = std::move(peerConnection);
    channelOpen = false;
  }
  // The timers are destroyed after the lock is released.
  timers.clear();
  if (channel) {
    channel->UnregisterObserver();
    channel->Close();
  }
  if (connection) connection->Close();
}

bool SignalUdpClientImpl::IsConnected() {
  rtc::scoped_refptr<vrtc::DataChannelInterface> channel;
  {
    std::lock_guard<std::mutex> guard(lock);
    channel = dataChannel;
  }
  // All three must hold: a stored channel, the open flag set by HandleStateChange, and the channel
  // itself in state kOpen.
  return channel && channelOpen && channel->state() == vrtc::DataChannelInterface::kOpen;
}

// ------------------------------------------------------------------ messages

void SignalUdpClientImpl::emit(const std::string& event_name, const std::string& event_data,
                               EmitCallback callback) {
  SignalRequest request = BuildSignalRequest(event_name, event_data, rtc::WallClockMillis());
  // Not open: the callback gets the time-out text at once, on the caller's thread, and nothing is
  // sent.
  if (!channelOpen) {
    if (callback) callback(SignalTimeoutText(request.id));
    return;
  }

  // Compression runs before the lock is taken: brotli at its default quality
  // takes tens of milliseconds for a large message, and other senders must
  // not wait for it. The bytes are the same either way.
  const int64_t threshold = ConfigOf(environment_).getConfigInt("dc_signal_plain_threshold", 0);
  // The default threshold 0 compresses every message. With threshold 512 a 511-byte text goes
  // plain and a 512-byte text compressed; a negative threshold becomes a huge unsigned value, so
  // nothing is compressed.
  const bool compress = request.text.size() >= static_cast<uint64_t>(threshold);
  std::string payload;
  if (compress) {
    if (brotliEnabled) {
      RTC_LOG(LS_INFO) << "HttpLib before brotli compress data_length = " << request.text.size();
    } else {
      RTC_LOG(LS_INFO) << "HttpLib before compress data_length = " << request.text.size();
    }
    // A compressor failing part-way sends what it made; the request then
    // ends by time-out.
    CompressSignalPayload(brotliEnabled ? SignalCompression::kBrotli : SignalCompression::kGzip, request.text,
                          &payload);
  }
  // The binary flag of the sent buffer equals `compress`, so plain messages go out as text.
  const std::string& bytes = compress ? payload : request.text;

  {
    std::unique_lock<std::mutex> guard(lock);
    // Checked again under the lock because the channel can close while compression runs.
    if (!channelOpen || !dataChannel) {
      guard.unlock();
      if (callback) callback(SignalTimeoutText(request.id));
      return;
    }
    // The callback and send time are stored before sending, so an ack handled on SignalThread
    // always finds them.
    responseCallbacks[request.id] = std::move(callback);
    requestSentAt[request.id] = NowMs();
    const std::string id = request.id;
    // Clamped to the timer's int32 range: -5 becomes 0, 5000000000 becomes INT32_MAX.
    const int64_t timeout_ms = std::min<int64_t>(std::max<int64_t>(requestTimeoutMs.load(), 0), INT32_MAX);
    auto timer = std::make_unique<Timer>(static_cast<int32_t>(timeout_ms), [this, id] { OnMessageTimeout(id); });
    timer->set_thread(signalThread.get());
    std::unique_ptr<Timer>& slot = requestTimers[request.id];
    slot = std::move(timer);  // an earlier timer of the same id is cancelled
    dataChannel->Send(vrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), compress));
    slot->Start();
  }
  RTC_LOG(LS_INFO) << "send " << LogSafe(request.text);
}

void SignalUdpClientImpl::OnMessage(const vrtc::DataBuffer& buffer) {
  if (!signalThread) return;
  // The posted task keeps this shared buffer, so the bytes outlive the channel's callback.
  rtc::CopyOnWriteBuffer data = buffer.data;  // shares the bytes
  const bool binary = buffer.binary;
  signalThread->PostTask(RTC_FROM_HERE, [this, data, binary] { HandleReceived(data, binary); });
}

void SignalUdpClientImpl::HandleReceived(const rtc::CopyOnWriteBuffer& data, bool binary) {
  // Only binary messages are decoded; text messages are logged and dropped.
  if (!binary) {
    RTC_LOG(LS_INFO) << "Warning! Only accept binary";
    return;
  }
  std::string text;
  // The same codec as for sending is used, with output capped at kMaxSignalPayloadBytes.
  DecodeResult decoded = DecompressSignalPayload(brotliEnabled ? SignalCompression::kBrotli : SignalCompression::kGzip,
                                                 data.data<uint8_t>(), data.size(), kMaxSignalPayloadBytes, &text);
  if (decoded == DecodeResult::kTooLarge) {
    RTC_LOG(LS_ERROR) << "Signal message dropped: it decompresses to more than " << kMaxSignalPayloadBytes
                      << " bytes";
    return;
  }
  // A corrupt payload goes on with what was decoded; it normally fails the parse.
  ReceivedEnvelope envelope;
  if (!ParseSignalEnvelope(text, &envelope)) {
    RTC_LOG(LS_INFO) << "Error!!!! " << LogSafe(text);
    return;
  }

  switch (envelope.msg_type) {
    case kSignalMsgEvent: {
      RTC_LOG(LS_INFO) << "res: " << LogSafe(envelope.compact);
      ResponseHandler handler;
      {
        std::lock_guard<std::mutex> guard(lock);
        // Before set_online(true), events are queued up to kMaxPendingEvents and later ones
        // dropped; acks and echoes are handled at once either way.
        if (!online) {
          if (pendingEvents.size() >= kMaxPendingEvents) {
            RTC_LOG(LS_ERROR) << "Pending event queue full (" << kMaxPendingEvents << "), dropped: "
                              << envelope.event_name;
          } else {
            pendingEvents.emplace_back(envelope.event_name, envelope.event_data);
          }
          return;
        }
        auto it = eventListeners.find(envelope.event_name);
        if (it != eventListeners.end()) handler = it->second;
      }
      if (handler) handler(envelope.event_data);
      break;
    }
    case kSignalMsgAck: {
      RTC_LOG(LS_INFO) << "ack: " << LogSafe(envelope.compact);
      EmitCallback callback;
      std::unique_ptr<Timer> timer;
      {
        std::lock_guard<std::mutex> guard(lock);
        auto sent = requestSentAt.find(envelope.msg_id);
        if (sent != requestSentAt.end()) {
          // First value 0 marks an ack sample and 1 a time-out sample; ReportStatistics adds these
          // up to count time-outs.
          rttSamples.emplace_back(0, NowMs() - sent->second);
          requestSentAt.erase(sent);
        }
        auto pending = responseCallbacks.find(envelope.msg_id);
        if (pending != responseCallbacks.end()) {
          callback = std::move(pending->second);
          responseCallbacks.erase(pending);
        }
        auto t = requestTimers.find(envelope.msg_id);
        if (t != requestTimers.end()) {
          timer = std::move(t->second);
          requestTimers.erase(t);
        }
      }
      // The timer is destroyed outside the lock. Because ack and time-out both erase the request's
      // entries, whichever arrives first runs the callback and the other finds nothing.
      timer.reset();
      if (callback) callback(envelope.event_data);
      break;
    }
    case kSignalMsgEcho: {
      std::lock_guard<std::mutex> guard(lock);
      // The received bytes go back unchanged, still in their compressed form, as a binary message.
      if (dataChannel) dataChannel->Send(vrtc::DataBuffer(data, true));
      break;
    }
    default:
      RTC_LOG(LS_ERROR) << "Unknown message : " << LogSafe(envelope.compact);
      break;
  }
}

void SignalUdpClientImpl::OnMessageTimeout(const std::string& request_id) {
  // Timer callbacks are moved onto SignalThread, so time-outs and acks are handled in one order on
  // one thread.
  if (signalThread) signalThread->PostTask(RTC_FROM_HERE, [this, request_id] { HandleTimeout(request_id); });
}

void SignalUdpClientImpl::HandleTimeout(const std::string& request_id) {
  EmitCallback callback;
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto sent = requestSentAt.find(request_id);
    if (sent != requestSentAt.end()) {
      rttSamples.emplace_back(1, NowMs() - sent->second);
      requestSentAt.erase(sent);
    }
    auto pending = responseCallbacks.find(request_id);
    if (pending != responseCallbacks.end()) {
      callback = std::move(pending->second);
      responseCallbacks.erase(pending);
    }
    auto t = requestTimers.find(request_id);
    if (t != requestTimers.end()) {
      timer = std::move(t->second);
      requestTimers.erase(t);
    }
  }
  timer.reset();
  if (callback) callback(SignalTimeoutText(request_id));
}

void SignalUdpClientImpl::set_online(bool is_online) {
  RTC_LOG(LS_INFO) << "set_online " << is_online;
  // There is no way back from online; false changes nothing.
  if (!is_online || !signalThread) return;
  signalThread->PostTask(RTC_FROM_HERE, [this] { HandleGoOnline(); });
}

// Handlers are copied at the moment of going online, and queued events replay in arrival order
// outside the lock; a handler registered later does not see them. A second call returns at once.
void SignalUdpClientImpl::HandleGoOnline() {
  std::deque<Pending> events;
  std::map<std::string, ResponseHandler> handlers;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (online) return;
    online = true;
    events.swap(pendingEvents);
    handlers = eventListeners;
  }
  for (const Pending& event : events) {
    RTC_LOG(LS_WARNING) << "Pending event: " << event.first << " " << LogSafe(event.second);
    auto it = handlers.find(event.first);
    if (it != handlers.end() && it->second) it->second(event.second);
  }
}

// ------------------------------------------------------------------ statistics

void SignalUdpClientImpl::OnMessage(rtc::Message* msg) {
  // Only message id 0, the statistics tick, is handled; the next tick is posted after each report.
  if (msg == nullptr || msg->message_id != 0) return;
  ReportStatistics();
  signalThread->PostDelayed(RTC_FROM_HERE, environment_.stats_period_ms, this, 0);
}

void SignalUdpClientImpl::ReportStatistics() {
  std::vector<std::pair<int32_t, int64_t>> samples;
  int64_t timeout_setting;
  {
    std::lock_guard<std::mutex> guard(lock);
    samples.swap(rttSamples);
    timeout_setting = requestTimeoutMs;
  }
  // No samples means no event, though the cycle goes on.
  if (samples.empty()) return;

  int64_t count = 0, timeouts = 0, total = 0;
  int64_t minimum = samples.front().second, maximum = samples.front().second;
  for (const auto& sample : samples) {
    ++count;
    timeouts += sample.first;
    total += sample.second;
    if (sample.second < minimum) minimum = sample.second;
    if (sample.second > maximum) maximum = sample.second;
  }
  // Integer division: samples (0, 40), (1, 5000), (0, 60) give count 3, timeouts 1, average 5100 /
  // 3 = 1700, minimum 40, maximum 5000.
  const int64_t average = total / count;
  // qz SCTP wins over optimized SCTP: both in use give kind "2" and the Qzsctp version.
  const char* kind = qzSctpInUse ? "2" : optimizeSctpInUse ? "1" : "0";
  std::string version = qzSctpInUse         ? GlobalOf(environment_).QzsctpVersion
                        : optimizeSctpInUse ? ConfigOf(environment_).getConfigString("sctp_version")
                                            : ConfigOf(environment_).getConfigString("old_sctp_version");
  std::vector<std::string> fields = {"1004",
                                     std::to_string(count),
                                     std::to_string(timeout_setting),
                                     std::to_string(timeouts),
                                     std::to_string(average),
                                     std::to_string(minimum),
                                     std::to_string(maximum),
                                     kind,
                                     version};
  PostRtcEvent("rtcSignal", 0, fields);
  RTC_LOG(LS_INFO) << "[signalStat]: Avg:" << average << "ms MinMax:" << minimum << "-" << maximum
                   << " Num:" << count << " TimeOutNum:" << timeouts << " TimeOutMs:" << timeout_setting;
}

namespace {

std::vector<std::string> SystemResolve(const std::string& host) {
  std::vector<std::string> addresses;
  // The return value is not checked; the caller uses only the first address if there is one.
  http::ResolveHostAddresses(host, &addresses);
  return addresses;
}

}  // namespace

}  // namespace signal
}  // namespace client
}  // namespace vexo
