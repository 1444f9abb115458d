// The client end of the signalling channel to the media service: a peer
// connection of its own on the room's factory, carrying one pre-negotiated
// data channel "VEXO_SIGNAL" (stream id 0), brought up by posting the local
// offer's DTLS parameters (or SDES crypto lines) to the access service and
// applying the service's SDP as the remote offer. Over the channel it sends
// requests as JSON envelopes (compressed with brotli or gzip at or above
// "dc_signal_plain_threshold"), pairs acknowledgements with their callbacks,
// times requests out, delivers server events once the client is online,
// returns echo probes, and reports the request round trips every 10 seconds
// as an "rtcSignal" event.
//
//   SignalUdpClientImpl connection(&adapter_observer, factory, /*gm_security=*/false);
//   connection.RegisterOpenListener([](uint32_t) { /* on "SignalThread" */ });
//   connection.RegisterFailListener([](uint32_t code) { /* 0 lost, 1 access failed */ });
//   connection.RegisterCloseListener([](const int32_t&) { /* server asked to leave */ });
//   connection.RegisterErrorListener([](const std::string&, const int32_t&, const std::string& msg) {});
//   connection.RegisterResponse("VEXO:Client:Connect", [](const std::string& data) {});
//   connection.connect(url, params, "2.6.1", "android");   // blocks for the access request
//   connection.emit("VEXO:Signal:GetRtpCapabilities", "{}", [](std::string answer) {});
//   connection.set_online(true);
//   connection.disconnect();
//
// Threads: construction, connect and disconnect on the owner's thread (never
// two of them at once); emit from any thread; listeners, handlers and request
// callbacks run on "SignalThread" (an emit on a closed channel answers on the
// caller's thread, and access failures inside connect). Callbacks run without
// the connection's lock, so they may call emit. Destroy the connection on any
// thread but "SignalThread". The peer-connection factory must outlive it.
#ifndef VEXO_CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_
#define VEXO_CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/signal_client_interface.h"
#include "vexo_native/vexo/client/signal/signal_timer.h"

namespace vexo {
namespace client {
namespace signal {

// The access-SDP request as the connection calls it: the entry point's name
// ("HttpManagerV2::getVexoAccessSdp", "getVexoAccessSdpV2" or
// "getVexoAccessSdp"), then the request's own arguments. It runs
// synchronously and calls exactly one of the callbacks before returning.
using AccessSdpSuccess = std::function<void(const std::string& answer)>;
using AccessSdpError = std::function<void(int32_t code, const std::string& text)>;
using AccessSdpRequest = std::function<void(
    const std::string& entry_point, const std::string& url, const std::map<std::string, std::string>& parameters,
    const std::string& body, AccessSdpSuccess on_success, AccessSdpError on_error, bool fallback_endpoint)>;

// The HTTP manager's access-SDP entry points, chosen by name.
void CallAccessSdpEntryPoint(const std::string& entry_point, const std::string& url,
                             const std::map<std::string, std::string>& parameters, const std::string& body,
                             AccessSdpSuccess on_success, AccessSdpError on_error, bool fallback_endpoint);

class SignalUdpClientImpl : public SignalClientInterface,
                            public sfuclient::PeerConnection::PrivateListener,
                            public rtc::MessageHandler,
                            public vrtc::DataChannelObserver {
 public:
  // What the connection reads from outside; tests replace parts of it.
  struct Environment {
    // Null: VexoGlobalConfig::GetInstance().
    const VexoGlobalConfig* global = nullptr;
    // Null: SDKConfigManager::instance().
    config_manager::SDKConfigManager* config = nullptr;
    // Empty: CallAccessSdpEntryPoint.
    AccessSdpRequest access_request;
    // Empty: the HTTP client's name resolution. Numeric addresses, resolver order.
    std::function<std::vector<std::string>(const std::string& host)> resolve_host;
    // Empty: rtc::MonotonicMillis.
    std::function<int64_t()> monotonic_ms;
    int32_t stats_period_ms = 10000;
  };

  // Events waiting for set_online beyond this many are dropped (error log).
  static constexpr size_t kMaxPendingEvents = 1024;

  SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                      rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security);
  SignalUdpClientImpl(PeerConnectionAdpterObserver* observer,
                      rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security,
                      Environment environment);
  ~SignalUdpClientImpl() override;
  SignalUdpClientImpl(const SignalUdpClientImpl&) = delete;
  SignalUdpClientImpl& operator=(const SignalUdpClientImpl&) = delete;

  // SignalClientInterface.
  void RegisterOpenListener(CodeListener listener) override;
  void RegisterFailListener(CodeListener listener) override;
  void RegisterCloseListener(CloseListener listener) override;
  void ClearListeners() override;
  void connect(const std::string& url, const std::map<std::string, std::string>& parameters,
               const std::string& sdk_version, const std::string& device_type) override;
  void disconnect() override;
  bool IsConnected() override;
  void RegisterErrorListener(ErrorListener listener) override;
  void SetTimeout(int64_t timeout_ms) override;
  void RegisterResponse(const std::string& event_name, ResponseHandler handler) override;
  const std::string& GetSid() override { return sid; }
  void SetBindIp(const std::string& ip) override;
  std::string GetReservedText() override { return reservedText; }
  int32_t CheckNetworkInfo(const std::vector<NetworkPathRecord>& records, float threshold) override;
  void emit(const std::string& event_name, const std::string& event_data, EmitCallback callback) override;
  void set_online(bool online) override;

  // vrtc::DataChannelObserver.
  void OnStateChange() override;
  void OnMessage(const vrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t /*amount*/) override {}

  // sfuclient::PeerConnection::PrivateListener.
  void OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnSelectAdapterChange(const rtc::AdapterInfo& info) override;
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& info) override;

  // rtc::MessageHandler: the statistics report (message id 0).
  void OnMessage(rtc::Message* msg) override;

  // Called by a request's timer.
  void OnMessageTimeout(const std::string& request_id);

  // For tests: the configuration handed to every peer connection made here.
  const vrtc::PeerConnectionInterface::RTCConfiguration& peer_connection_config() const {
    return peerConnectionOptions.config;
  }
  rtc::Thread* signal_thread_for_testing() const { return signalThread.get(); }

 private:
  using Pending = std::pair<std::string, std::string>;

  void OnAccessSdpResponse(const std::string& answer, const std::string& entry_point,
                           const vrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  void OnAccessSdpError(int32_t code, const std::string& text, int64_t http3, const std::string& entry_point,
                        const std::string& url);
  void OnCloseByServer(const std::string& data);
  void HandleStateChange();
  void HandleReceived(const rtc::CopyOnWriteBuffer& data, bool binary);
  void HandleTimeout(const std::string& request_id);
  void HandleGoOnline();
  void ReportStatistics();
  // Reports a connect that cannot go on (no peer connection, offer or
  // answer) as an unusable access answer.
  void ReportUnusableAnswer(const std::string& entry_point, const std::string& why);
  int64_t NowMs() const;
  CodeListener CopyFailListener();

  // --- Fields, in the order the class declares them.
  rtc::scoped_refptr<vrtc::DataChannelInterface> dataChannel;
  std::unordered_map<std::string, EmitCallback> responseCallbacks;
  std::unordered_map<std::string, std::unique_ptr<Timer>> requestTimers;
  std::unordered_map<std::string, int64_t> requestSentAt;
  std::vector<std::pair<int32_t, int64_t>> rttSamples;
  sfuclient::PeerConnection::Options peerConnectionOptions;
  std::unique_ptr<sfuclient::PeerConnection> peerConnection;
  std::string connectData;
  std::string sid;
  std::string reservedText;
  // Guarded by listenerMutex: the owner may clear them while "SignalThread"
  // calls them.
  CodeListener openListener;
  CodeListener failListener;
  CloseListener closeListener;
  ErrorListener errorListener;
  std::map<std::string, ResponseHandler> eventListeners;
  std::deque<Pending> pendingEvents;
  std::atomic<int64_t> requestTimeoutMs{5000};
  std::mutex lock;
  std::unique_ptr<rtc::Thread> signalThread;
  std::atomic<bool> channelOpen{false};
  bool online = false;
  const bool gmSecurity;
  // Set by the access answer, read by the statistics report.
  std::atomic<bool> qzSctpInUse{false};
  std::atomic<bool> optimizeSctpInUse{false};
  const bool brotliEnabled;
  const bool directSrtp;
  const bool srtpAesGcm;
  const bool httpManagerV2;
  PeerConnectionAdpterObserver* const adapterObserver;

  // Not in the field table: what tests replace, and the listeners' guard.
  Environment environment_;
  std::mutex listenerMutex;
};

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_UDP_IMPL_H_
