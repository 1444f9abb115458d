// The signal client: drives one data-channel signalling connection for the
// signal manager and translates between the two. Connection reports become
// states (SignalStats) and error triples, a request becomes one emit whose
// answer is decoded into a success text or an error code, and a blocking
// request waits for its answer on the calling thread.
//
//   SignalClientUdp client(&adapter_observer, factory, /*gm=*/false);
//   client.RegisterStatsListener([](SignalStats state, const std::string& code) { ... });
//   client.RegisterResponse("/client", "VEXO:Client:UserJoinRoom");
//   client.Connect(url, query, "", "2.6.1", "android");
//   client.Request("VEXO:Signal:Produce", body,
//                  [](const std::string& data) { /* "SignalThread" */ },
//                  [](const std::string& method, int32_t code, const std::string& msg) { ... });
//   client.RequestSync("VEXO:Signal:LeaveRoom", body, on_ok, on_error);  // blocks
//
// Threads: listeners, notification handlers and the callbacks of Request run
// on the connection's "SignalThread" (a request on a closed channel and the
// reports of a failing Connect arrive on the caller's thread instead); the
// callbacks of RequestSync run on the calling thread before it returns.
// Blocking requests on one client must not overlap. Interrupt may be called
// from any thread.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/event.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"
#include "vexo_native/vexo/client/signal/signal_answer.h"
#include "vexo_native/vexo/client/signal/signal_client_interface.h"

namespace vexo {
namespace client {
namespace signal {

class SignalClient {
 public:
  using ResponseListener = std::function<void(const std::string& event_name, const std::string& data)>;
  using StatsListener = std::function<void(SignalStats state, const std::string& text)>;
  using ErrorListener = std::function<void(const std::string& name, int32_t code, const std::string& message)>;
  using SuccessCallback = std::function<void(const std::string& data)>;
  using ErrorCallback = ErrorListener;

  SignalClient();
  virtual ~SignalClient();
  SignalClient(const SignalClient&) = delete;
  SignalClient& operator=(const SignalClient&) = delete;

  virtual void Connect(const std::string& url, const std::map<std::string, std::string>& query,
                       const std::string& bind_address, const std::string& sdk_version,
                       const std::string& device_type) = 0;
  virtual void DisConnect() = 0;
  virtual void RegisterResponseListener(ResponseListener listener) = 0;
  virtual void Request(const std::string& method, const std::string& data, SuccessCallback on_success,
                       ErrorCallback on_error) = 0;
  virtual void RequestSync(const std::string& method, const std::string& data, SuccessCallback on_success,
                           ErrorCallback on_error) = 0;
  virtual void RegisterStatsListener(StatsListener listener) = 0;
  virtual void RegisterErrorListener(ErrorListener listener) = 0;
  virtual void RegisterResponse(const std::string& name_space, const std::string& event_name) = 0;
  virtual void Clear() = 0;
  virtual void SetTimeout(int64_t timeout_ms) = 0;
  virtual bool IsConnected() = 0;
  virtual int32_t CheckNetworkInfo(const std::vector<NetworkPathRecord>& paths, float threshold) = 0;
  virtual void SetOnline(bool online) = 0;

  // Releases a caller blocked in RequestSync, which then fails with -1505.
  // Without a blocked caller the event stays set until the next RequestSync
  // clears it before sending.
  void Interrupt() { wake_up_->Set(); }

 protected:
  // Shared with the handlers of blocking requests, which may outlive a wait.
  const std::shared_ptr<rtc::Event> wake_up_;
};

class SignalClientUdp : public SignalClient {
 public:
  // How much longer than the request time-out a blocking request waits for
  // the connection's own time-out answer before it gives up with -1505.
  static constexpr int64_t kSyncWaitMarginMs = 5000;

  SignalClientUdp(PeerConnectionAdpterObserver* observer,
                  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security);
  // The connection reads `environment` instead of the process-wide services.
  SignalClientUdp(PeerConnectionAdpterObserver* observer,
                  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security,
                  SignalUdpClientImpl::Environment environment);
  ~SignalClientUdp() override;

  void Connect(const std::string& url, const std::map<std::string, std::string>& query,
               const std::string& bind_address, const std::string& sdk_version,
               const std::string& device_type) override;
  void DisConnect() override;
  void RegisterResponseListener(ResponseListener listener) override;
  void Request(const std::string& method, const std::string& data, SuccessCallback on_success,
               ErrorCallback on_error) override;
  void RequestSync(const std::string& method, const std::string& data, SuccessCallback on_success,
                   ErrorCallback on_error) override;
  void RegisterStatsListener(StatsListener listener) override;
  void RegisterErrorListener(ErrorListener listener) override;
  void RegisterResponse(const std::string& name_space, const std::string& event_name) override;
  void Clear() override;
  void SetTimeout(int64_t timeout_ms) override;
  bool IsConnected() override;
  int32_t CheckNetworkInfo(const std::vector<NetworkPathRecord>& paths, float threshold) override;
  void SetOnline(bool online) override;

  // For tests.
  void set_sync_wait_margin_ms(int64_t margin_ms) { sync_wait_margin_ms_ = margin_ms; }
  int64_t timeout_ms() const { return timeout_ms_; }
  SignalUdpClientImpl* connection_for_testing() { return connection_impl_; }

 private:
  void Init();
  void NotifyResponse(const std::string& name, const std::string& data);
  void NotifyStats(SignalStats state, const std::string& text);

  rtc::RecursiveLock lock_;
  ResponseListener response_listener_;
  StatsListener stats_listener_;
  ErrorListener error_listener_;
  std::unique_ptr<SignalClientInterface> connection_;
  SignalUdpClientImpl* connection_impl_ = nullptr;
  // The request time-out last handed to the connection (its own initial one
  // until Connect sets 30000).
  std::atomic<int64_t> timeout_ms_{5000};
  std::atomic<int64_t> sync_wait_margin_ms_{kSyncWaitMarginMs};
};

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_H_
