// The signalling front of the room client. It owns at most one signal client
// (a new one for every Connect), adds a "requestId" to every request body,
// hands every request callback, notification and connection report over to
// the room client's thread, keeps the notification handlers across clients,
// releases a blocked request when the connection fails, keeps a network
// status, and disposes of old clients on its own "GarbageThread".
//
//   SignalManagerNew manager(room_thread, &room_invoker);
//   manager.RegisterResponse("VEXO:Client:UserJoinRoom", [](const std::string& data) { ... });
//   manager.RegisterStatsListener([](SignalStats state, const std::string& code) { ... });
//   int32_t mode = 1;
//   manager.Connect(mode, url, query, "", "2.6.1", "android", &observer, factory, false);
//   manager.Request("VEXO:Signal:JoinRoom", body, on_joined, on_error);  // answers on room_thread
//   manager.RequestSync("VEXO:Signal:LeaveRoom", BuildRoomPeerBody(7, 9), on_left, on_error);
//   manager.DisConnect(/*async=*/false, /*disconnect=*/true);
//
// Threads: construct, connect, disconnect, request and destroy on the room
// client's thread, which also receives every callback of Request, every
// handler and both listeners (all posted through the room client's invoker).
// The callbacks of RequestSync run inside the call. InterruptSyncRequest may
// be called from any thread.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_MANAGER_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_MANAGER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"
#include "vexo_native/vexo/client/signal/signal_client.h"
#include "vexo_native/vexo/client/signal/signal_client_interface.h"

class VexoGlobalConfig;

namespace vexo {
namespace client {
namespace config_manager {
class SDKConfigManager;
}  // namespace config_manager

namespace signal {

// What a registered handler receives: the message's data as JSON text.
class response {
 public:
  explicit response(std::string data) : data_(std::move(data)) {}
  const std::string& text() const { return data_; }

 private:
  std::string data_;
};

class SignalManagerNew {
 public:
  using TextHandler = std::function<void(const std::string& data)>;
  using StatsListener = SignalClient::StatsListener;
  using ErrorListener = SignalClient::ErrorListener;
  using SuccessCallback = SignalClient::SuccessCallback;
  using ErrorCallback = SignalClient::ErrorCallback;
  using ClientFactory = std::function<std::unique_ptr<SignalClient>(
      PeerConnectionAdpterObserver* observer, rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory,
      bool gm_security)>;

  // What the manager reads from outside; tests replace parts of it.
  struct Environment {
    // Empty: a SignalClientUdp on the process-wide services.
    ClientFactory make_client;
    // Null: SDKConfigManager::instance() and VexoGlobalConfig::GetInstance().
    config_manager::SDKConfigManager* config = nullptr;
    const VexoGlobalConfig* global = nullptr;
  };

  static constexpr float kNetworkScoreThreshold = 3000.0f;
  // The client's request time-out after a leave request.
  static constexpr int64_t kTimeoutAfterLeaveMs = 10000;

  // `callback_thread` and `invoker` belong to the room client and must
  // outlive the manager.
  SignalManagerNew(rtc::Thread* callback_thread, rtc::AsyncInvoker* invoker);
  SignalManagerNew(rtc::Thread* callback_thread, rtc::AsyncInvoker* invoker, Environment environment);
  ~SignalManagerNew();
  SignalManagerNew(const SignalManagerNew&) = delete;
  SignalManagerNew& operator=(const SignalManagerNew&) = delete;

  // Stores `handler` under `event_name`, replacing an earlier one. Handlers
  // reach a client at the next Connect.
  void RegisterResponse(const std::string& event_name, TextHandler handler);
  void RegisterStatsListener(StatsListener listener);
  void RegisterErrorListener(ErrorListener listener);

  // Disposes of an existing client (async when `mode` is 0), then makes a new
  // one, registers every handler with it and connects it.
  void Connect(int32_t& mode, const std::string& url, const std::map<std::string, std::string>& query,
               const std::string& bind_address, const std::string& sdk_version, const std::string& device_type,
               PeerConnectionAdpterObserver* observer,
               rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security);
  // Silences the client, then disconnects (when `disconnect`) and deletes it,
  // on "GarbageThread" when `async`, else before returning.
  void DisConnect(bool async, bool disconnect);

  // Either callback may be empty. A body that is not a JSON object (or null)
  // fails with -1500 "invalid request body" and is not sent.
  void Request(const std::string& method, const std::string& data, SuccessCallback on_success,
               ErrorCallback on_error);
  void RequestSync(const std::string& method, const std::string& data, SuccessCallback on_success,
                   ErrorCallback on_error);
  void InterruptSyncRequest();

  void NetworkStat(int32_t status);
  int32_t GetNetworkStat();
  // 2 while the countdown from "ignore_network_info_times" runs or without a
  // client; otherwise the client's verdict, which becomes the network status.
  int32_t CheckNetworkInfo(const std::vector<NetworkPathRecord>& paths);
  void SetOnline(bool online);

  // For tests.
  rtc::Thread* garbage_thread_for_testing() { return garbage_thread_.get(); }
  SignalClient* client_for_testing() { return client_.get(); }

 private:
  void InitSignalClient();
  void OnResponse(const std::string& name, const std::string& data);
  void OnStats(SignalStats state, const std::string& text);
  void OnError(const std::string& name, int32_t code, const std::string& message);
  void RunOnThread(std::function<void()> task);
  // Posts to the callback thread without referring to the manager; a task
  // that runs after the manager is gone does nothing.
  std::function<void(std::function<void()>)> Poster();
  // The body as sent: the data with a "requestId"; false (logged) when the
  // data cannot be sent.
  bool PrepareBody(const std::string& method, const std::string& data, std::string* body);
  config_manager::SDKConfigManager& Config();
  bool InterruptEnabled() const;

  std::map<std::string, std::function<void(const response&)>> registry_;
  StatsListener stats_listener_;
  ErrorListener error_listener_;
  // Replaced on the room client's thread; read under client_mutex_ by
  // InterruptSyncRequest from any thread.
  std::unique_ptr<SignalClient> client_;
  std::mutex client_mutex_;
  const std::string namespace_ = "/client";
  rtc::AsyncInvoker* const invoker_;
  std::unique_ptr<rtc::AsyncInvoker> own_invoker_;
  rtc::Thread* const callback_thread_;
  std::unique_ptr<rtc::Thread> garbage_thread_;
  std::mutex lock_;
  int32_t network_status_ = 0;
  const float threshold_ = kNetworkScoreThreshold;
  int32_t network_info_countdown_ = 0;
  int32_t leave_room_timeout_ms_ = 500;

  Environment environment_;
  // Posted work checks this on the room client's thread, so a task that
  // arrives after the manager is gone does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_MANAGER_H_
