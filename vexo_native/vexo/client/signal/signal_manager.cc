/*
 * Runs the room client's signalling through one replaceable signal client. Connect builds a client
 * from the Environment factory and wires its listeners back into OnResponse, OnStats and OnError.
 * Those methods post to the room thread through Poster, which checks the alive_ token, so work
 * queued after destruction is dropped. Request bodies go through PrepareBody before being sent.
 * DisConnect moves the client out under client_mutex_ and deletes it either inline or on
 * GarbageThread. CheckNetworkInfo returns 2 for the first "ignore_network_info_times" calls after
 * each connect before asking the client.
 */
#include "vexo_native/vexo/client/signal/signal_manager.h"

#include <stdint.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

// Narrows a configured int64 to the int32 fields. For example, 5000000000 becomes INT32_MAX and
// -5000000000 becomes INT32_MIN.
int32_t ClampToInt32(int64_t value) {
  if (value < INT32_MIN) return INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Disconnects (when asked) and deletes a client that no longer reports to
// the manager.
void DisposeOfClient(std::unique_ptr<SignalClient> client, bool disconnect) {
  // When disconnect is false, the client is only deleted and its DisConnect is never called.
  if (disconnect) {
    RTC_LOG(LS_INFO) << "SignalManager::DisConnect client disconnect start";
    client->DisConnect();
    RTC_LOG(LS_INFO) << "SignalManager::DisConnect client disconnect end";
  }
  client.reset();
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect client delete";
}

}  // namespace

// The default Environment uses a SignalClientUdp and the process-wide config and global
// singletons.
SignalManagerNew::SignalManagerNew(rtc::Thread* callback_thread, rtc::AsyncInvoker* invoker)
    : SignalManagerNew(callback_thread, invoker, Environment()) {}

SignalManagerNew::SignalManagerNew(rtc::Thread* callback_thread, rtc::AsyncInvoker* invoker, Environment environment)
    : invoker_(invoker),
      own_invoker_(std::make_unique<rtc::AsyncInvoker>()),
      callback_thread_(callback_thread),
      environment_(std::move(environment)) {
  // This value is read again by InitSignalClient, so each Connect restarts the countdown.
  network_info_countdown_ = ClampToInt32(Config().getConfigInt("ignore_network_info_times", 0));
  leave_room_timeout_ms_ = ClampToInt32(Config().getConfigInt("signal_leave_room_timeout", 500));
  // GarbageThread runs only the asynchronous disposals posted by DisConnect through own_invoker_.
  garbage_thread_ = rtc::Thread::Create();
  garbage_thread_->SetName("GarbageThread", nullptr);
  garbage_thread_->Start();
}

SignalManagerNew::~SignalManagerNew() {
  // Dropping the token first makes any task that Poster has already queued on the room thread do
  // nothing from now on.
  alive_.reset();
  // A disposal that is running finishes; one still queued is discarded with
  // its task, which deletes the client it carries.
  garbage_thread_->Stop();
  // This is reset only after GarbageThread has stopped, so no disposal task is still running
  // through it.
  own_invoker_.reset();
  garbage_thread_.reset();
  std::unique_ptr<SignalClient> client;
  {
    // The client is taken out under the mutex so that InterruptSyncRequest on another thread sees
    // either the old client or null.
    std::lock_guard<std::mutex> guard(client_mutex_);
    client = std::move(client_);
  }
  if (client) {
    client->Clear();  // nothing of it may reach a manager that is going away
    client.reset();
  }
}

config_manager::SDKConfigManager& SignalManagerNew::Config() {
  // A test-supplied config is used when one is set.
  return environment_.config ? *environment_.config : config_manager::SDKConfigManager::instance();
}

bool SignalManagerNew::InterruptEnabled() const {
  const VexoGlobalConfig* global = environment_.global ? environment_.global : VexoGlobalConfig::GetInstance();
  // The switch is read on every call, so changing it takes effect at once.
  return global->InterruptSyncRequestOnDisconnectEx;
}

void SignalManagerNew::RegisterResponse(const std::string& event_name, TextHandler handler) {
  // The stored wrapper tolerates an empty handler. Storing under an existing name replaces the
  // earlier handler.
  registry_[event_name] = [handler](const response& message) {
    if (handler) handler(message.text());
  };
}

void SignalManagerNew::RegisterStatsListener(StatsListener listener) { stats_listener_ = std::move(listener); }

void SignalManagerNew::RegisterErrorListener(ErrorListener listener) { error_listener_ = std::move(listener); }

void SignalManagerNew::Connect(int32_t& mode, const std::string& url, const std::map<std::string, std::string>& query,
                               const std::string& bind_address, const std::string& sdk_version,
                               const std::string& device_type, PeerConnectionAdpterObserver* observer,
                               rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security) {
  // Recording the trace has no effect on the connect.
  rtc::LastTraceRegistry::Record("join-room", 104, "Connect", __FILE__, __LINE__);
  RTC_LOG(LS_INFO) << "SignalManager::Connect " << mode << " " << url << " bind Ip:" << bind_address;
  const int32_t status = GetNetworkStat();
  // The old status is only logged here. The DisConnect below resets it to 0.
  if (status != 0) RTC_LOG(LS_ERROR) << "SignalClient::Connect Error: last network status error " << status;
  if (client_) {
    RTC_LOG(LS_ERROR) << "SignalClient::Connect warning: last client exist";
    // Mode 0 hands the old client to GarbageThread. Any other mode disconnects and deletes it
    // before the new one is made.
    DisConnect(mode == 0, true);
  }
  std::unique_ptr<SignalClient> client =
      environment_.make_client ? environment_.make_client(observer, std::move(factory), gm_security)
                               : std::make_unique<SignalClientUdp>(observer, std::move(factory), gm_security);
  {
    // The lock makes the swap atomic for an InterruptSyncRequest running on another thread.
    std::lock_guard<std::mutex> guard(client_mutex_);
    client_ = std::move(client);
  }
  // Listeners and handlers are registered before Connect so that no early report from the client
  // is lost.
  InitSignalClient();
  client_->Connect(url, query, bind_address, sdk_version, device_type);
}

void SignalManagerNew::InitSignalClient() {
  network_info_countdown_ = ClampToInt32(Config().getConfigInt("ignore_network_info_times", 0));
  // The lambdas capture this directly. The destructor and DisConnect call Clear on the client,
  // which must stop these calls before the manager is gone.
  client_->RegisterResponseListener(
      [this](const std::string& name, const std::string& data) { OnResponse(name, data); });
  client_->RegisterStatsListener([this](SignalStats state, const std::string& text) { OnStats(state, text); });
  client_->RegisterErrorListener(
      [this](const std::string& name, int32_t code, const std::string& message) { OnError(name, code, message); });
  RTC_LOG(LS_ERROR) << "SignalManager RegisterResponse : " << static_cast<const void*>(this) << " "
                    << registry_.size();
  // Every name is registered under the "/client" namespace, including names added since the
  // previous connect.
  for (const auto& entry : registry_) client_->RegisterResponse(namespace_, entry.first);
}

void SignalManagerNew::DisConnect(bool async, bool disconnect) {
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect call " << (async ? 1 : 0) << " disconnect: " << (disconnect ? 1 : 0);
  // Without a client, only the call itself is logged.
  if (!client_) return;
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect start";
  std::unique_ptr<SignalClient> client;
  {
    std::lock_guard<std::mutex> guard(client_mutex_);
    client = std::move(client_);
  }
  // Clear runs before the status reset and disposal, so the old client can no longer report to the
  // manager.
  client->Clear();
  // Resetting the status to 0 is what makes a later GetNetworkStat read 0 after a reconnect.
  NetworkStat(0);
  if (async) {
    // The task owns the client: if the manager goes before the task runs, the
    // discarded task still deletes it.
    auto holder = std::make_shared<std::unique_ptr<SignalClient>>(std::move(client));
    // The task goes through own_invoker_, not the room client's invoker, and runs on
    // GarbageThread.
    own_invoker_->AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("DisConnect"), garbage_thread_.get(),
                                    [holder, disconnect] { DisposeOfClient(std::move(*holder), disconnect); });
  } else {
    DisposeOfClient(std::move(client), disconnect);
  }
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect end";
}

bool SignalManagerNew::PrepareBody(const std::string& method, const std::string& data, std::string* body) {
  try {
    // Parse errors are thrown as json::exception and caught below.
    json value = json::parse(data);
    // A literal null becomes {}, so "null" is sent as {"requestId":"<uuid>"}.
    if (value.is_null()) value = json::object();
    if (!value.is_object()) {
      RTC_LOG(LS_ERROR) << "SignalManager: the body of " << method << " is not a JSON object";
      return false;
    }
    auto id = value.find("requestId");
    if (id == value.end()) {
      // A missing id gets a fresh UUID. A text id such as "mine" is kept as it is.
      value["requestId"] = rtc::CreateRandomUuid();
    } else if (!id->is_string()) {
      // The connection pairs answers by a text id; another type would leave
      // the request unpaired.
      RTC_LOG(LS_WARNING) << "SignalManager: " << method << " has a requestId that is not text; a new one is used";
      *id = rtc::CreateRandomUuid();
    }
    *body = value.dump();  // strict: invalid UTF-8 is refused, not altered
    return true;
  } catch (const json::exception& error) {
    RTC_LOG(LS_ERROR) << "SignalManager: the body of " << method << " cannot be sent: " << error.what();
    return false;
  }
}

void SignalManagerNew::Request(const std::string& method, const std::string& data, SuccessCallback on_success,
                               ErrorCallback on_error) {
  // Without a client, neither callback is ever called.
  if (!client_) {
    RTC_LOG(LS_ERROR) << "SignalManager::Request failed: " << method << " " << common::MaskSecrets(data);
    return;
  }
  RTC_LOG(LS_INFO) << "SignalManager::Request start " << method << " " << common::MaskSecrets(data);
  std::string body;
  if (!PrepareBody(method, data, &body)) {
    if (on_error) {
      // The failure is posted rather than called, so it reaches the caller on the room thread like
      // any answer.
      RunOnThread([on_error, method] { on_error(method, kSignalErrorGeneral, "invalid request body"); });
    }
    return;
  }
  // The wrappers may be called by a client that has already been handed to
  // "GarbageThread"; they hold what they post with, not the manager.
  std::function<void(std::function<void()>)> post = Poster();
  SuccessCallback success;
  if (on_success) {
    // The answer text is copied into the posted task, because the reference it arrives by may not
    // outlive the call.
    success = [post, on_success, method](const std::string& text) {
      RTC_LOG(LS_INFO) << "SignalManager::Request " << method << " Success";
      post([on_success, text] { on_success(text); });
    };
  }
  ErrorCallback failure;
  if (on_error) {
    failure = [post, on_error](const std::string& name, int32_t code, const std::string& message) {
      RTC_LOG(LS_INFO) << "SignalManager::Request " << name << " Error";
      post([on_error, name, code, message] { on_error(name, code, message); });
    };
  }
  // An empty success or failure stays empty, so the client has nothing to call for it.
  client_->Request(method, body, std::move(success), std::move(failure));
}

void SignalManagerNew::RequestSync(const std::string& method, const std::string& data, SuccessCallback on_success,
                                   ErrorCallback on_error) {
  RTC_LOG(LS_INFO) << "SignalManager::RequestSync " << method << common::MaskSecrets(data);
  if (!client_) {
    RTC_LOG(LS_ERROR) << "SignalManager::RequestSync failed: " << method;
    return;
  }
  std::string body;
  if (!PrepareBody(method, data, &body)) {
    // A body that cannot be sent fails synchronously on the caller's thread, like every
    // RequestSync callback.
    if (on_error) on_error(method, kSignalErrorGeneral, "invalid request body");
    return;
  }
  if (method == kSignalLeaveRoom) {
    // A leave request on a client that is not connected returns without sending and calls neither
    // callback.
    if (!client_->IsConnected()) return;
    // The leave request runs under the configured time-out (500 ms by default), and afterwards the
    // client's time-out is set to 10000 ms whatever it was before.
    client_->SetTimeout(leave_room_timeout_ms_);
    client_->RequestSync(method, body, std::move(on_success), std::move(on_error));
    client_->SetTimeout(kTimeoutAfterLeaveMs);
    return;
  }
  client_->RequestSync(method, body, std::move(on_success), std::move(on_error));
}

void SignalManagerNew::InterruptSyncRequest() {
  if (!InterruptEnabled()) return;
  // The lock keeps DisConnect and the destructor from deleting the client while Interrupt runs on
  // it.
  std::lock_guard<std::mutex> guard(client_mutex_);
  if (!client_) return;
  RTC_LOG(LS_INFO) << "SignalManager::InterruptSyncRequest";
  client_->Interrupt();
}

void SignalManagerNew::NetworkStat(int32_t status) {
  std::lock_guard<std::mutex> guard(lock_);
  // Setting the same status again does nothing and logs nothing.
  if (status == network_status_) return;
  RTC_LOG(LS_INFO) << "SignalManager::NetworkStat From " << network_status_ << " to " << status;
  network_status_ = status;
}

int32_t SignalManagerNew::GetNetworkStat() {
  std::lock_guard<std::mutex> guard(lock_);
  return network_status_;
}

int32_t SignalManagerNew::CheckNetworkInfo(const std::vector<NetworkPathRecord>& paths) {
  const int32_t countdown = network_info_countdown_;
  // The countdown stops decreasing at INT32_MIN, so it cannot overflow. Starting from 3, calls see
  // 3, 2 and 1 and return 2, and the fourth call sees 0.
  if (countdown > INT32_MIN) network_info_countdown_ = countdown - 1;
  // During the countdown, the network status is left as it is.
  if (countdown > 0) return 2;
  if (!client_) return 2;
  const int32_t status = client_->CheckNetworkInfo(paths, threshold_);
  // The client's verdict becomes the stored status, and a change of status is logged.
  NetworkStat(status);
  return status;
}

void SignalManagerNew::SetOnline(bool online) {
  if (client_) client_->SetOnline(online);
}

std::function<void(std::function<void()>)> SignalManagerNew::Poster() {
  std::weak_ptr<bool> alive = alive_;
  rtc::AsyncInvoker* invoker = invoker_;
  rtc::Thread* thread = callback_thread_;
  return [alive, invoker, thread](std::function<void()> task) {
    invoker->AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("__RunOnThread"), thread,
                               [alive, task = std::move(task)] {
                                 // The check runs on the callback thread. Once the destructor has
                                 // reset alive_, lock() yields null and the task is dropped.
                                 if (alive.lock()) task();
                               });
  };
}

void SignalManagerNew::RunOnThread(std::function<void()> task) { Poster()(std::move(task)); }

void SignalManagerNew::OnResponse(const std::string& name, const std::string& data) {
  // The registry is read only on the room thread, where it is also written.
  RunOnThread([this, name, data] {
    auto it = registry_.find(name);
    if (it == registry_.end()) {
      RTC_LOG(LS_ERROR) << "SignalManager::OnResponse failed: unRegister" << name << " "
                        << static_cast<const void*>(this) << ":" << registry_.size();
      return;
    }
    // The handler is copied before it is called, so a handler that re-registers its own name does
    // not destroy the function that is running.
    std::function<void(const response&)> handler = it->second;
    // Every name except the audio-volume notification is logged, with its data masked.
    if (name != kClientAudioVolumes) RTC_LOG(LS_ERROR) << "SignalManager::OnResponse success: " << name << " " << common::MaskSecrets(data);
    handler(response(data));
  });
}

void SignalManagerNew::OnStats(SignalStats state, const std::string& text) {
  // Release a blocked request before anything is posted, so the caller
  // learns of the failure before the state listener does.
  if (state == kSignalFailed) InterruptSyncRequest();
  // The text is copied into the task because the caller's string may not outlive the call.
  RunOnThread([this, state, text] {
    if (stats_listener_) {
      RTC_LOG(LS_ERROR) << "SignalManager::OnStats success: " << state << " " << common::MaskSecrets(text);
      stats_listener_(state, text);
    } else {
      RTC_LOG(LS_ERROR) << "SignalManager::OnStats failed: " << state << " " << common::MaskSecrets(text);
    }
  });
}

void SignalManagerNew::OnError(const std::string& name, int32_t code, const std::string& message) {
  // Like the stats report, the error is posted only, and is dropped once the manager is gone.
  RunOnThread([this, name, code, message] {
    if (error_listener_) {
      RTC_LOG(LS_ERROR) << "SignalManager OnError success: " << name << " " << code << " " << common::MaskSecrets(message);
      error_listener_(name, code, message);
    } else {
      RTC_LOG(LS_ERROR) << "SignalManager OnError failed: " << name << " " << code << " " << common::MaskSecrets(message);
    }
  });
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
