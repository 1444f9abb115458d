/*
 * Runs signalling requests over the UDP connection implementation and fans its events out to three
 * replaceable listeners (response, stats and error), all guarded by one recursive lock. Connect
 * registers the connection's listeners and sets a 30 s timeout before it opens the connection.
 * Request hands each answer to exactly one callback. RequestSync blocks the calling thread on a
 * shared event until the answer arrives or the timeout plus a margin runs out. The destructor
 * tears the connection down before it clears the listeners, so no handler that captured this
 * client runs afterwards.
 */
#include "vexo_native/vexo/client/signal/signal_client.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

// What a blocking request and its answer share. The answer may come after
// the waiter gave up (interrupted or out of time); it then changes nothing.
struct SyncWaiter {
  std::mutex mutex;
  // Once set, a late answer leaves the waiter's outcome untouched and does not signal the event.
  bool done = false;      // the waiter has taken its outcome
  bool success = false;   // a "status" of 1 arrived
  // Stays at this value when no answer arrives in time.
  int32_t status = kSignalErrorNoAnswer;
  std::string result;
};

}  // namespace

// An auto-reset event that starts unset. It is shared with the answer handlers so that they can
// outlive the wait.
SignalClient::SignalClient() : wake_up_(std::make_shared<rtc::Event>(false, false)) {}

SignalClient::~SignalClient() = default;

SignalClientUdp::SignalClientUdp(PeerConnectionAdpterObserver* observer,
                                 rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security)
    : SignalClientUdp(observer, std::move(factory), gm_security, SignalUdpClientImpl::Environment()) {}

SignalClientUdp::SignalClientUdp(PeerConnectionAdpterObserver* observer,
                                 rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool gm_security,
                                 SignalUdpClientImpl::Environment environment) {
  auto impl = std::make_unique<SignalUdpClientImpl>(observer, std::move(factory), gm_security, std::move(environment));
  // A non-owning pointer to the concrete connection, kept alongside the owning interface pointer.
  connection_impl_ = impl.get();
  connection_ = std::move(impl);
}

SignalClientUdp::~SignalClientUdp() {
  // The connection's teardown stops "SignalThread", so no handler of this
  // client runs once it is gone.
  std::unique_ptr<SignalClientInterface> connection = std::move(connection_);
  // The connection is destroyed first; only then are the listeners cleared.
  connection.reset();
  connection_impl_ = nullptr;
  rtc::RecursiveLockScope scope(&lock_);
  error_listener_ = nullptr;
  stats_listener_ = nullptr;
  response_listener_ = nullptr;
}

void SignalClientUdp::Connect(const std::string& url, const std::map<std::string, std::string>& query,
                              const std::string& bind_address, const std::string& sdk_version,
                              const std::string& device_type) {
  // Listeners are registered again on every connect, and the timeout goes back to 30 s, replacing
  // any value set earlier.
  Init();
  if (!bind_address.empty()) connection_->SetBindIp(bind_address);
  connection_->connect(url, query, sdk_version, device_type);
}

void SignalClientUdp::NotifyStats(SignalStats state, const std::string& text) {
  rtc::RecursiveLockScope scope(&lock_);
  if (stats_listener_) stats_listener_(state, text);
}

void SignalClientUdp::Init() {
  connection_->RegisterOpenListener([this](uint32_t code) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Open: " << code;
    NotifyStats(kSignalOpen, std::to_string(code));
  });
  connection_->RegisterCloseListener([this](const int32_t& code) {
    rtc::RecursiveLockScope scope(&lock_);
    RTC_LOG(LS_INFO) << "SignalClient::Close: " << code;
    // Close code 3 is reported as closed by the server; every other code as a plain close.
    NotifyStats(code == 3 ? kSignalClosedByServer : kSignalClosed, std::to_string(code));
  });
  connection_->RegisterFailListener([this](uint32_t code) {
    rtc::RecursiveLockScope scope(&lock_);
    RTC_LOG(LS_INFO) << "SignalClientSio::Fail: " << code;
    NotifyStats(kSignalFailed, std::to_string(code));
  });
  connection_->RegisterErrorListener([this](const std::string& name, const int32_t& code, const std::string& msg) {
    rtc::RecursiveLockScope scope(&lock_);
    if (error_listener_) error_listener_(name, code, msg);
  });
  SetTimeout(30000);
}

void SignalClientUdp::DisConnect() {
  connection_->disconnect();
  RTC_LOG(LS_INFO) << "SignalClientUdp::DisConnect ";
}

void SignalClientUdp::RegisterResponseListener(ResponseListener listener) {
  rtc::RecursiveLockScope scope(&lock_);
  response_listener_ = std::move(listener);
}

void SignalClientUdp::RegisterStatsListener(StatsListener listener) {
  rtc::RecursiveLockScope scope(&lock_);
  stats_listener_ = std::move(listener);
}

void SignalClientUdp::RegisterErrorListener(ErrorListener listener) {
  rtc::RecursiveLockScope scope(&lock_);
  error_listener_ = std::move(listener);
}

void SignalClientUdp::NotifyResponse(const std::string& name, const std::string& data) {
  rtc::RecursiveLockScope scope(&lock_);
  if (response_listener_) response_listener_(name, data);
}

void SignalClientUdp::Request(const std::string& method, const std::string& data, SuccessCallback on_success,
                              ErrorCallback on_error) {
  // The method name is captured so that the callbacks and the response listener can name the
  // request.
  auto handler = [this, method, on_success = std::move(on_success),
                  on_error = std::move(on_error)](std::string response) {
    RTC_LOG(LS_INFO) << "SignalClientUdp::Request request : " << method;
    const SignalAnswer answer = ParseSignalAnswer(response);
    // A message that is not text is passed on as "".
    const std::string message = answer.msg_is_text ? answer.msg : std::string();
    if (!answer.has_status) {
      // Exactly one outcome, even for an answer that cannot be read.
      RTC_LOG(LS_ERROR) << "SignalClientUdp::Request unreadable answer to " << method;
      if (on_error) on_error(method, kSignalErrorGeneral, message);
      return;
    }
    if (answer.status == 1) {
      // On success, the request's own callback runs before the shared response listener sees the
      // same data under the method name.
      if (on_success) on_success(answer.data);
      NotifyResponse(method, answer.data);
      return;
    }
    // Failure statuses are mapped. For example, status 3 reaches on_error as -1502.
    if (on_error) on_error(method, SignalErrorCodeForStatus(answer.status), message);
  };
  connection_->emit(method, data, std::move(handler));
}

void SignalClientUdp::RequestSync(const std::string& method, const std::string& data, SuccessCallback on_success,
                                  ErrorCallback on_error) {
  {
    // A copy is parsed only to refuse, before anything is sent, a body that is not a JSON object
    // or null, and to log the body with secrets masked.
    json copy = json::parse(data, nullptr, false);
    if (copy.is_discarded() || !(copy.is_object() || copy.is_null())) {
      RTC_LOG(LS_ERROR) << "SignalClientSio::RequestSync refused " << method
                        << ": the body is not a JSON object";
      if (on_error) on_error(method, kSignalErrorGeneral, "invalid request body");
      return;
    }
    if (copy.is_null() || !copy.contains("requestId")) copy["requestId"] = rtc::CreateRandomUuid();
    RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync request: " << method
                     << " body: " << common::MaskSecrets(CompactJson(copy));
  }

  auto waiter = std::make_shared<SyncWaiter>();
  std::shared_ptr<rtc::Event> wake_up = wake_up_;
  // Clears any leftover signal, so the wait below ends only on this request's answer.
  wake_up->Reset();
  connection_->emit(method, data, [method, waiter, wake_up](std::string response) {
    RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync response: " << method << " " << common::MaskSecrets(response);
    const SignalAnswer answer = ParseSignalAnswer(response);
    std::lock_guard<std::mutex> guard(waiter->mutex);
    // done is checked under the same lock that the waiter takes to set it, so a handler either
    // runs before the waiter gives up or changes nothing.
    if (waiter->done) return;  // the waiter gave up; a later request must not be woken
    if (answer.has_status) {
      if (answer.status == 1) {
        waiter->success = true;
        waiter->status = 0;
        if (answer.has_data) waiter->result = answer.data;
      } else {
        waiter->status = answer.status;
        if (answer.has_msg) waiter->result = answer.msg;
      }
    }
    // Set under the waiter's lock: the waiter marks itself done under the
    // same lock before it returns, so this cannot wake a later request.
    wake_up->Set();
  });

  const int64_t limit = timeout_ms_.load() + sync_wait_margin_ms_.load();
  // Clamped to the range from 0 to INT32_MAX; for example, a 30000 ms timeout plus the margin, in
  // milliseconds.
  const int wait_ms = static_cast<int>(std::min<int64_t>(std::max<int64_t>(limit, 0), INT32_MAX));
  if (!wake_up->WaitWithWarning(wait_ms, 3000)) {
    RTC_LOG(LS_ERROR) << "SignalClientSio::RequestSync " << method << " got no answer within " << wait_ms << " ms";
  }
  bool success;
  int32_t status;
  std::string result;
  {
    std::lock_guard<std::mutex> guard(waiter->mutex);
    // Marked done before the outcome is read, so an answer that arrives after this point is
    // ignored.
    waiter->done = true;
    success = waiter->success;
    status = waiter->status;
    result = waiter->result;
  }
  // The callbacks run on the calling thread, outside every lock. A failure carries the raw status
  // (or -1505 when no answer came) and the message, which may be JSON text.
  if (success) {
    if (on_success) on_success(result);
  } else if (on_error) {
    on_error(method, status, result);
  }
}

void SignalClientUdp::RegisterResponse(const std::string& /*name_space*/, const std::string& event_name) {
  RTC_LOG(LS_INFO) << "SignalClientSio::__RegisterSocketEvent: " << event_name;
  connection_->RegisterResponse(event_name, [this, event_name](const std::string& data) {
    // Audio-volume events are passed on without a log line.
    if (event_name != kClientAudioVolumes) RTC_LOG(LS_INFO) << "SignalClientSio::On " << event_name;
    NotifyResponse(event_name, data);
  });
}

void SignalClientUdp::Clear() {
  rtc::RecursiveLockScope scope(&lock_);
  RTC_LOG(LS_INFO) << "SignalClientUdp::Clear listener";
  response_listener_ = nullptr;
  stats_listener_ = nullptr;
  error_listener_ = nullptr;
}

void SignalClientUdp::SetTimeout(int64_t timeout_ms) {
  // Stored for RequestSync's wait limit and forwarded to the connection.
  timeout_ms_ = timeout_ms;
  connection_->SetTimeout(timeout_ms);
}

bool SignalClientUdp::IsConnected() { return connection_->IsConnected(); }

int32_t SignalClientUdp::CheckNetworkInfo(const std::vector<NetworkPathRecord>& paths, float threshold) {
  return connection_->CheckNetworkInfo(paths, threshold);
}

void SignalClientUdp::SetOnline(bool online) { connection_->set_online(online); }

}  // namespace signal
}  // namespace client
}  // namespace vexo
