#include "vexo_native/vexo/client/http/http-manager.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/regex.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/api/TokenUtils.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace http {
namespace {

// Sent as the "appid" parameter of every signed request, so it is covered by the signature.
constexpr char kSignAppId[] = "Effmakb";
// The reserved ".example" domain keeps an unconfigured build from reaching
// anybody's real service.
constexpr char kDefaultRtpLossUploadUrl[] =
    "https://upload.norvane.example/vexo-upload/mgmt/upload";

// Process-wide overrides read by the getters below; every field is read and written only under
// lock. It is allocated once and never freed, so it stays usable while other statics are torn
// down.
struct Settings {
  std::mutex lock;
  std::string http_api_host;
  // This is a separate flag so that an override to the empty string still counts:
  // FallbackAccessHost then returns "" instead of the signal layer's host.
  bool fallback_access_host_set = false;
  std::string fallback_access_host;
  std::function<int64_t()> sign_clock;
  std::string upload_url;
  bool allow_insecure_signed = false;
};
Settings& GetSettings() {
  static Settings* const settings = new Settings();
  return *settings;
}

// An empty override means none, and the signal layer's host is fetched after the lock is released.
std::string HttpApiHost() {
  {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    if (!GetSettings().http_api_host.empty()) return GetSettings().http_api_host;
  }
  return vexo::client::signal::getHttpHost();
}

std::string FallbackAccessHost() {
  {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    if (GetSettings().fallback_access_host_set) return GetSettings().fallback_access_host;
  }
  return vexo::client::signal::GetFallbackAccessHost();
}

// Copies the clock under the lock and calls it outside, so a test clock that itself calls a setter
// does not block on the non-recursive mutex.
int64_t SignClockMillis() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(GetSettings().lock);
    clock = GetSettings().sign_clock;
  }
  return clock ? clock() : rtc::WallClockMillis();
}

// Credentials travel only inside TLS.
bool SchemeAllowsCredentials(const std::string& base) {
  if (base.compare(0, 8, "https://") == 0) return true;
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  return GetSettings().allow_insecure_signed;
}

HttpParams ToQuery(const std::map<std::string, std::string>& params) {
  return HttpParams(params.begin(), params.end());
}

// Masks scalar values under credential-like keys with "***". An object or array under such a key
// is walked instead, so its own credential-like members are masked one by one.
void RedactJson(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (vexo::common::LooksLikeCredentialName(it.key()) && !it->is_structured()) {
        *it = "***";
      } else {
        RedactJson(*it);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) RedactJson(item);
  }
}

// nlohmann::json keeps object keys sorted, so the body lists the fields alphabetically; for
// example, cpuCores comes before cpuFrequency.
std::string DeviceCapabilityBody(const DeviceCapabilityRequest& request) {
  nlohmann::json body = {{"cpuModel", request.cpuModel},
                         {"osType", request.osType},
                         {"osVersion", request.osVersion},
                         {"deviceModel", request.deviceModel},
                         {"cpuFrequency", request.cpuFrequency},
                         {"cpuCores", request.cpuCores},
                         {"memorySize", request.memorySize}};
  return body.dump();
}

}  // namespace

// Fills response from an answer that did arrive. Flags are read only when both the HTTP status and
// the body's "code" are 200; for example, status 200 with code 403 yields code 403, an empty
// message and all flags false. Any read failure, a missing "result" or flag, or a non-bool flag
// resets code to the HTTP status and sets message. Flags read before such a failure keep their
// values.
void ReadDeviceCapabilityAnswer(int status, const std::string& body, const std::string& prefix,
                                DeviceCapabilityResponse* response) {
  RTC_LOG(LS_INFO) << prefix << "queryDeviceCapability, res->body: " << RedactCredentials(body);
  try {
    nlohmann::json answer;
    vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
    if (!vexo::common::ReadBoundedJson(body, &answer, &error)) {
      throw std::runtime_error(vexo::common::JsonReadErrorText(error));
    }
    // The library would read true as 1 and 200.7 as 200.
    if (!vexo::common::ReadInt32Member(answer, "code", &response->code)) {
      throw std::runtime_error("\"code\" is not a 32-bit integer");
    }
    if (status == 200 && response->code == 200) {
      const nlohmann::json& flags = answer.at("result");
      response->encoderH265Supported = flags.at("encoderH265Supported").get<bool>();
      response->decoderH265Supported = flags.at("decoderH265Supported").get<bool>();
      response->hardwareAecSupported = flags.at("hardwareAecSupported").get<bool>();
      response->superResolutionSupported = flags.at("superResolutionSupported").get<bool>();
    }
  } catch (const std::exception& e) {
    // For example, status 502 with an HTML body fails ReadBoundedJson, giving code 502 and "parse
    // response error: " followed by the reader's text.
    response->code = status;
    response->message = std::string("parse response error: ") + e.what();
    RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability parse error: " << e.what();
  }
}

namespace {

// Calls callback (when set) exactly once on every path, synchronously, before returning.
void QueryDeviceCapability(HttpGeneration generation, bool sign, const std::string& prefix,
                           const std::string& url, const DeviceCapabilityRequest& request,
                           const DeviceCapabilityCallback& callback) {
  RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability url:" << url;
  std::string base, path;
  splitUrlHostAndPath(url, base, path);
  DeviceCapabilityResponse response;
  // Only signed queries check for an empty host or path; an unsigned one is posted as split.
  if (sign && (base.empty() || path.empty())) {
    RTC_LOG(LS_ERROR) << prefix
                      << "queryDeviceCapability parseUrl failed, host or path is empty, url:"
                      << url;
    response.code = -1;
    response.message = "invalid url: host or path is empty";
    if (callback) callback(response);
    return;
  }
  std::string body = DeviceCapabilityBody(request);
  RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability body:" << body;

  std::map<std::string, std::string> params;
  // A signed query is refused before anything is sent when the base is not https, and this is
  // reported as code -1.
  if (sign) {
    if (!SchemeAllowsCredentials(base)) {
      RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability refused: signed requests need https";
      response.code = -1;
      response.message = "invalid url: signed requests need https";
      if (callback) callback(response);
      return;
    }
    addSignedParams(params, "vexo_api.describeSdkCapability");
  }
  // The POST carries the signed parameters (none when unsigned) as its query string and the JSON
  // as its body.
  HttpClient client(generation, base);
  HttpResult result = client.Post(path, ToQuery(params), {}, body, "application/json");
  if (result.has_response) {
    ReadDeviceCapabilityAnswer(result.status, result.body, prefix, &response);
  } else {
    response.code = -1;
    response.message = "network error: " + result.error_name;
    RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability network error: " << response.message;
  }
  if (callback) callback(response);
}

// fileName becomes one path segment after "/", so only letters, digits, '.', '_' and '-' pass. "."
// and ".." consist of allowed characters, so they are refused by name; "a/../b" fails on '/'.
bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The upload thread and the lock its creation and removal take. Never
// destroyed: a thread still owned at process exit would be joined while the
// other statics its job uses are torn down; StopRtpLossUploads is the orderly end.
struct UploadThread {
  std::mutex lock;
  std::unique_ptr<rtc::Thread> thread;
  // Set when the thread is being stopped: its queued jobs end unsent.
  std::shared_ptr<std::atomic<bool>> stopping;
};

UploadThread& GetUploadThread() {
  static UploadThread* const upload = new UploadThread();
  return *upload;
}

// Runs on the upload thread and posts to the upload path plus "/" plus fileName, with compression
// on and no query parameters or headers. The URL is read when the job runs, so a later
// SetRtpLossUploadUrl affects jobs still queued. The outcome is only logged, and a failed upload
// is not retried.
void UploadRtpLossInfo(const std::string& fileName, const std::string& content) {
  std::string url = GetRtpLossUploadUrl();
  std::string base, path;
  splitUrlHostAndPath(url, base, path);
  RTC_LOG(LS_INFO) << "upload_rtp_loss_info url:" << url << " host:" << base << " path:" << path
                   << " fileName:" << fileName;
  HttpClient client(HttpGeneration::kV0, base);
  client.set_compress(true);
  HttpResult result =
      client.Post(path + "/" + fileName, {}, {}, content, "application/octet-stream");
  if (result.has_response) {
    if (!result.body.empty()) {
      RTC_LOG(LS_INFO) << "upload_rtp_loss_info finish body:" << RedactCredentials(result.body);
    } else {
      RTC_LOG(LS_INFO) << "upload_rtp_loss_info error:" << "response is null";
    }
  } else {
    RTC_LOG(LS_INFO) << "upload_rtp_loss_info error:" << "network error:" << result.error_name;
  }
}

}  // namespace

void parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port,
              std::string& path) {
  static const rtc::Regex kUrl(R"(^(([^:/]+)://)?([^:/]+)(?::(\d+))?(.*)$)");
  try {
    rtc::RegexMatch match;
    if (kUrl.Search(url, &match)) {
      scheme = std::string(match.Group(2));
      host = std::string(match.Group(3));
      std::string port_text(match.Group(4));
      path = std::string(match.Group(5));
      if (scheme.empty()) scheme = "https";
      if (!port_text.empty()) {
        // std::stoi throws for a port beyond int range. The catch below logs it, port keeps the
        // caller's value, and scheme, host and path are already set.
        port = std::stoi(port_text);
      } else {
        port = scheme == "http" ? 80 : 443;
      }
    } else {
      // No match happens, for example, with an empty url or one starting with ':' or '/'. A
      // non-empty scheme or host passed in by the caller is kept; otherwise host becomes the whole
      // url.
      if (scheme.empty()) scheme = "https";
      if (host.empty()) host = url;
      port = scheme == "http" ? 80 : 443;
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "exception: " << e.what();
  }
  RTC_LOG(LS_ERROR) << "parseUrl url:" << url << " scheme:" << scheme << " host:" << host
                    << " nport:" << port << " path:" << path;
}

void splitUrlHostAndPath(const std::string& url, std::string& base, std::string& path) {
  std::string scheme, host;
  int port = 443;
  parseUrl(url, scheme, host, port, path);
  base = scheme + "://" + host + ":" + std::to_string(port);
}

std::string splitUrlHostAndPath(const std::string& url, std::string& path) {
  std::string base;
  splitUrlHostAndPath(url, base, path);
  return base;
}

// Uses emplace, so headers already in the map keep their values.
void addDefaultHeaders(HttpHeaders& headers) {
  headers.emplace(vexo::client::signal::GetTokenHeaderName(), vexo::client::signal::GetAppToken());
  headers.emplace(vexo::client::signal::GetAppIdHeaderName(), vexo::client::signal::GetAppId());
  headers.emplace("Accept-Encoding", "gzip");
}

// emplace leaves caller-supplied keys untouched, so a functionId, appid or t already present is
// kept and signed. The signature covers every parameter present before "sign" is added. t is the
// millisecond clock, which SetSignClockForTesting can replace.
void addSignedParams(std::map<std::string, std::string>& params, const std::string& function_id) {
  params.emplace("functionId", function_id);
  params.emplace("appid", kSignAppId);
  params.emplace("t", std::to_string(SignClockMillis()));
  std::map<std::string, std::string> copy = params;
  params.emplace("sign",
                 vexo::client::api::calcSign(copy, vexo::client::signal::GetApiSignKey()));
}

// Returns text unchanged when it is not JSON or is a JSON scalar. JSON that breaks the reader's
// bounds is replaced by a size note. Objects and arrays come back masked and re-serialized
// compactly.
std::string RedactCredentials(const std::string& text) {
  // The walk below and the library's dump recurse once per level: a server's
  // megabytes of brackets would exhaust the stack, so such text is not shown.
  nlohmann::json value;
  vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
  if (!vexo::common::ReadBoundedJson(text, &value, &error)) {
    if (error == vexo::common::JsonReadError::kNotJson) return text;
    return "(" + std::to_string(text.size()) + " bytes, " + vexo::common::JsonReadErrorText(error) +
           ", not shown)";
  }
  if (!value.is_structured()) return text;
  RedactJson(value);
  return value.dump();
}

// Looks up edge-access info with a signed GET and stores the answer's "result" (JSON null when
// absent) through DispatchConfig. Returns true only when the status is 200 and the body parses to
// a JSON object. A refusal, a network failure, an empty body, another status or a non-object
// answer is only logged.
bool getDespatchInfo(const std::string& appId, const std::string& userId,
                     const std::string& userRoomId, int32_t roomId, int32_t peerId, bool appOnly,
                     int32_t cityCode, int32_t accessType) {
  std::string url = HttpApiHost();
  std::string base, path;
  splitUrlHostAndPath(url, base, path);
  RTC_LOG(LS_INFO) << "getDespatchInfo strUrl = " << url;
  RTC_LOG(LS_INFO) << "getDespatchInfo parseUrl host = " << base << " path = " << path;
  std::string request_path = path + "/v1/describeEdgeAccessInfo";

  std::map<std::string, std::string> params;
  params.emplace("appId", appId);
  // appOnly sends just appId, plus cityCode when it is non-zero, and leaves out the room and peer
  // fields.
  if (!appOnly) {
    params.emplace("roomId", std::to_string(roomId));
    params.emplace("userId", userId);
    params.emplace("userRoomId", userRoomId);
    params.emplace("peerId", std::to_string(peerId));
    params.emplace("accessType", std::to_string(accessType));
  }
  if (cityCode != 0) params.emplace("cityCode", std::to_string(cityCode));

  bool saved = false;
  if (!SchemeAllowsCredentials(base)) {
    RTC_LOG(LS_ERROR) << "getDespatchInfo refused: signed requests need https, host = " << base;
  } else {
    addSignedParams(params, "vexo_api.describeEdgeAccessInfo");
    // The HTTP generation comes from the "httplib_version" config value, read on each call.
    HttpGeneration generation = HttpGenerationFromConfig(GetConfigValue("httplib_version"));
    HttpClient client(generation, base);
    HttpResult result = client.Get(request_path, ToQuery(params), {});
    if (!result.has_response) {
      RTC_LOG(LS_ERROR) << "getDespatchInfo network error res == null, err:" << result.error_name;
    } else if (result.body.empty()) {
      RTC_LOG(LS_ERROR) << "getDespatchInfo response is null";
    } else {
      RTC_LOG(LS_ERROR) << "getDespatchInfo body = " << RedactCredentials(result.body);
      if (result.status == 200) {
        nlohmann::json answer;
        vexo::common::ReadBoundedJson(result.body, &answer);
        if (answer.is_object()) {
          auto it = answer.find("result");
          vexo::client::config_manager::DispatchConfig::instance().saveConfigFile(
              it != answer.end() ? *it : nlohmann::json());
          saved = true;
        } else {
          RTC_LOG(LS_ERROR) << "getDespatchInfo parse error: the answer is not a JSON object";
        }
      }
    }
  }
  RTC_LOG(LS_ERROR) << "getDespatchInfo end";
  return saved;
}

// Unsigned, with the v0 client and no log prefix.
void HttpManager::queryDeviceCapability(const std::string& url,
                                        const DeviceCapabilityRequest& request,
                                        const DeviceCapabilityCallback& callback) {
  QueryDeviceCapability(HttpGeneration::kV0, /*sign=*/false, "", url, request, callback);
}

// Signed, with the v2 client: an empty host or path, or a non-https base, ends in code -1 without
// a request.
void HttpManagerV2::queryDeviceCapability(const std::string& url,
                                          const DeviceCapabilityRequest& request,
                                          const DeviceCapabilityCallback& callback) {
  QueryDeviceCapability(HttpGeneration::kV2, /*sign=*/true, "HttpManagerV2 ", url, request,
                        callback);
}

// Returns at once; the upload runs later on the single upload thread, which runs jobs one at a
// time, with fileName and content copied into the job.
void HttpManager::upload_rtp_loss_info(const std::string& fileName, const std::string& content) {
  if (!IsSafeFileName(fileName)) {
    RTC_LOG(LS_ERROR) << "upload_rtp_loss_info error:invalid file name (only [A-Za-z0-9._-]): "
                      << fileName;
    return;
  }
  // Made by the first upload (again after StopRtpLossUploads). Posting under
  // the lock keeps a concurrent stop from freeing the thread in between.
  UploadThread& upload = GetUploadThread();
  std::lock_guard<std::mutex> lock(upload.lock);
  if (!upload.thread) {
    upload.thread = rtc::Thread::Create();
    upload.thread->SetName("upload_rtp_info_thread", nullptr);
    upload.thread->Start();
    // Each new thread gets a fresh flag, so jobs left over from a stopped thread still see their
    // own flag set.
    upload.stopping = std::make_shared<std::atomic<bool>>(false);
  }
  upload.thread->PostTask(RTC_FROM_HERE_WITH_FUNCTION("upload_rtp_loss_info"),
                          [fileName, content, stopping = upload.stopping] {
                            // Checked when the job starts, so a job already sending when the stop
                            // comes still finishes.
                            if (stopping->load()) {
                              RTC_LOG(LS_INFO) << "upload_rtp_loss_info dropped at shutdown: " << fileName;
                              return;
                            }
                            UploadRtpLossInfo(fileName, content);
                          });
}

// A second call finds no thread and returns at once; the next upload starts a new thread.
void HttpManager::StopRtpLossUploads() {
  std::unique_ptr<rtc::Thread> thread;
  {
    UploadThread& upload = GetUploadThread();
    std::lock_guard<std::mutex> lock(upload.lock);
    // Moving the thread out under the lock makes later uploads create a new thread instead of
    // posting to this one.
    thread = std::move(upload.thread);
    if (upload.stopping) upload.stopping->store(true);
    upload.stopping.reset();
  }
  if (!thread) return;
  RTC_LOG(LS_INFO) << "upload_rtp_loss_info: stopping the upload thread";
  // Outside the lock: the job in progress may wait for its time-outs, and
  // uploads posted meanwhile start a thread of their own.
  thread->Stop();
}

// An empty host clears the override, since HttpApiHost treats empty as unset.
void SetHttpApiHostOverride(const std::string& host) {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().http_api_host = host;
}

// An empty url restores kDefaultRtpLossUploadUrl.
void SetRtpLossUploadUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().upload_url = url;
}

std::string GetRtpLossUploadUrl() {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  return GetSettings().upload_url.empty() ? kDefaultRtpLossUploadUrl : GetSettings().upload_url;
}

void SetFallbackAccessHostOverride(const std::string& url) {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().fallback_access_host_set = true;
  GetSettings().fallback_access_host = url;
}

void ClearFallbackAccessHostOverride() {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().fallback_access_host_set = false;
  GetSettings().fallback_access_host.clear();
}

// An empty function restores the wall clock.
void SetSignClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().sign_clock = std::move(clock);
}

void SetAllowInsecureSignedRequestsForTesting(bool allow) {
  std::lock_guard<std::mutex> lock(GetSettings().lock);
  GetSettings().allow_insecure_signed = allow;
}

// ---------------------------------------------------------------------------
// The access-SDP exchange.

const char kDefaultAccessSdpUrl[] = "https://access.norvane.example";

namespace {

// Appended to the service URL's own path; for example, a base path "/api" gives
// "/api/v1/getVexoAccessSdp".
constexpr char kAccessSdpPath[] = "/v1/getVexoAccessSdp";
constexpr char kAccessSdpFunctionId[] = "vexo_api.getVexoAccessSdp";
constexpr int kAccessSdpConnectTimeoutS = 15;

// Target of the single retry: the configured VexoAccessSdpUrl, or kDefaultAccessSdpUrl when that
// is empty.
std::string RetryAccessUrl() {
  std::string url = VexoGlobalConfig::GetInstance()->VexoAccessSdpUrl;
  return url.empty() ? std::string(kDefaultAccessSdpUrl) : url;
}

// One attempt, shared by both classes. A refusal before anything was sent
// comes back as (-1, "exception:" …); `log_prefix` starts the class's log
// lines.
AccessSdpOutcome PostAccessSdpOnce(bool manager_v2, HttpGeneration generation,
                                   const std::string& serviceUrl,
                                   std::map<std::string, std::string> parameters,
                                   const std::string& body) {
  // parameters is taken by value so that signing edits only this attempt's copy; a retry starts
  // again from the caller's map and gets a fresh t and sign.
  const char* const log_prefix = manager_v2 ? "HttpManagerV2 getVexoAccessSdp" : "postAccessSdp";
  AccessSdpOutcome outcome;
  try {
    std::string base, path;
    splitUrlHostAndPath(serviceUrl, base, path);
    RTC_LOG(LS_ERROR) << "postAccessSdp host:" << base;
    // The https refusal is thrown so that it leaves through the catch below as code -1.
    if (!SchemeAllowsCredentials(base)) {
      throw std::runtime_error("signed requests need https: " + base);
    }
    addSignedParams(parameters, kAccessSdpFunctionId);
    HttpClient client(generation, base);
    client.set_connection_timeout(kAccessSdpConnectTimeoutS);
    HttpHeaders headers;
    addDefaultHeaders(headers);
    HttpResult result =
        client.Post(path + kAccessSdpPath, ToQuery(parameters), headers, body, "application/json");
    // A network failure goes through ReadAccessSdpAnswer as status -1, which gives code 500 rather
    // than the -1 of a refusal.
    if (!result.has_response) {
      return ReadAccessSdpAnswer(manager_v2, -1, "", result.error_name);
    }
    // Response headers are logged only for the non-v0 clients, and only with EnableHttplibDebug
    // set.
    if (generation != HttpGeneration::kV0 && VexoGlobalConfig::GetInstance()->EnableHttplibDebug) {
      for (const auto& header : result.headers) {
        RTC_LOG(LS_INFO) << "stage:response " << header.first << ": " << header.second;
      }
    }
    const std::string logged_body = RedactAccessAnswer(result.body);
    if (manager_v2) {
      RTC_LOG(LS_INFO) << "HttpManagerV2 getVexoAccessSdp, url:" << serviceUrl
                       << " body: " << logged_body;
    } else {
      RTC_LOG(LS_INFO) << "use http lib " << GetHttpGenerationTraits(generation).name
                       << ", url:" << serviceUrl << " body: " << logged_body;
    }
    outcome = ReadAccessSdpAnswer(manager_v2, result.status, result.body, result.error_name);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << log_prefix << " exception:" << e.what();
    outcome.success = false;
    outcome.code = -1;
    outcome.text = std::string("exception:") + e.what();
  }
  return outcome;
}

// Calls exactly one of the callbacks (when set), outside any try block so
// that a callback's own failure is not taken for the request's.
void Deliver(const AccessSdpOutcome& outcome, const AccessSdpSuccessCallback& onSuccess,
             const AccessSdpErrorCallback& onError) {
  if (outcome.success) {
    if (onSuccess) onSuccess(outcome.text);
  } else if (onError) {
    onError(outcome.code, outcome.text);
  }
}

}  // namespace

// Code starts at 500 and stays there for missing or empty answers. Status 200 counts as success
// whatever the body, and a body that does not read gives the text "null". Otherwise, an object
// with an "error" object holding a string "status" yields the HTTP status and that error object;
// for example, 403 with {"error":{"status":"DENIED"}} gives (403, that object). Any other answer
// gives 500 for HttpManager and the HTTP status for HttpManagerV2, so 503 gives 500 or 503
// respectively.
AccessSdpOutcome ReadAccessSdpAnswer(bool manager_v2, int status, const std::string& body,
                                     const std::string& error_name) {
  AccessSdpOutcome outcome;
  outcome.code = 500;
  if (status < 0) {  // no answer
    outcome.text = (manager_v2 ? "network error, err:" : "network error res == null, err:") +
                   error_name;
    return outcome;
  }
  if (body.empty()) {
    outcome.text =
        (manager_v2 ? "empty response body, err:" : "error null response:") + error_name;
    return outcome;
  }
  // A body that is not JSON, or not within the bounds, counts as JSON null.
  nlohmann::json answer;
  if (!vexo::common::ReadBoundedJson(body, &answer)) answer = nullptr;
  if (status == 200) {
    outcome.success = true;
    outcome.code = 0;
    outcome.text = answer.dump();
    return outcome;
  }
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
      auto error_status = error->find("status");
      if (error_status != error->end() && error_status->is_string()) {
        outcome.code = status;
        outcome.text = error->dump();
        return outcome;
      }
    }
  }
  outcome.code = manager_v2 ? status : 500;
  outcome.text = "error response:" + error_name;
  return outcome;
}

// MaskSecrets runs on text that is already credential-masked, or on the size note for an answer
// beyond the bounds.
std::string RedactAccessAnswer(const std::string& text) {
  return vexo::common::MaskSecrets(RedactCredentials(text));
}

// url is ignored; the service is the fallback access host or the API host. With
// VexoAccessSdpEnable, the first failure triggers one retry against RetryAccessUrl with the
// original onError, so there are at most two attempts and onError sees only the second failure.
// Without it, onError gets the first failure.
void HttpManager::getVexoAccessSdp(const std::string& url,
                                   const std::map<std::string, std::string>& parameters,
                                   const std::string& body,
                                   const AccessSdpSuccessCallback& onSuccess,
                                   const AccessSdpErrorCallback& onError,
                                   bool useFallbackEndpoint) {
  (void)url;
  const std::string service = useFallbackEndpoint ? FallbackAccessHost() : HttpApiHost();
  // Capturing by reference holds because postAccessSdp delivers synchronously, before this method
  // returns.
  AccessSdpErrorCallback retry = [&](int32_t code, const std::string& message) {
    RTC_LOG(LS_INFO) << "access failed,code: " << code << "errMsg:" << message;
    postAccessSdp(RetryAccessUrl(), parameters, body, onSuccess, onError, useFallbackEndpoint);
  };
  const bool retry_enabled = VexoGlobalConfig::GetInstance()->VexoAccessSdpEnable;
  postAccessSdp(service, parameters, body, onSuccess, retry_enabled ? retry : onError,
                useFallbackEndpoint);
}

// Forwards to HttpManager::getVexoAccessSdp unchanged, so it takes the HttpManager path and error
// codes, not HttpManagerV2's.
void HttpManager::getVexoAccessSdpV2(const std::string& url,
                                     const std::map<std::string, std::string>& parameters,
                                     const std::string& body,
                                     const AccessSdpSuccessCallback& onSuccess,
                                     const AccessSdpErrorCallback& onError,
                                     bool useFallbackEndpoint) {
  getVexoAccessSdp(url, parameters, body, onSuccess, onError, useFallbackEndpoint);
}

void HttpManager::postAccessSdp(const std::string& serviceUrl,
                                std::map<std::string, std::string> parameters,
                                const std::string& body, const AccessSdpSuccessCallback& onSuccess,
                                const AccessSdpErrorCallback& onError, bool useFallbackEndpoint) {
  (void)useFallbackEndpoint;
  const HttpGeneration generation = HttpGenerationFromConfig(GetConfigValue("httplib_version"));
  Deliver(PostAccessSdpOnce(/*manager_v2=*/false, generation, serviceUrl, std::move(parameters),
                            body),
          onSuccess, onError);
}

// Returns without calling anything when either callback is unset, and reports an empty service
// host as (-1, "http host is empty"). The retry is installed whatever VexoAccessSdpEnable says and
// posts through a new HttpManagerV2 with the original onError, so there are at most two attempts.
void HttpManagerV2::getVexoAccessSdp(const std::string& url,
                                     const std::map<std::string, std::string>& parameters,
                                     const std::string& body,
                                     const AccessSdpSuccessCallback& onSuccess,
                                     const AccessSdpErrorCallback& onError,
                                     bool useFallbackEndpoint) {
  (void)url;
  if (!onSuccess || !onError) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 getVexoAccessSdp: response or error callback is null";
    return;
  }
  const std::string service = useFallbackEndpoint ? FallbackAccessHost() : HttpApiHost();
  if (service.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 getVexoAccessSdp: http host is empty";
    onError(-1, "http host is empty");
    return;
  }
  // Owns its copies, so it stays valid wherever the error callback goes.
  AccessSdpErrorCallback retry = [parameters, body, onSuccess, onError, useFallbackEndpoint](
                                     int32_t code, const std::string& message) {
    RTC_LOG(LS_INFO) << "HttpManagerV2 access failed, code:" << code << " errMsg:" << message;
    HttpManagerV2().postAccessSdp(RetryAccessUrl(), parameters, body, onSuccess, onError, useFallbackEndpoint);
  };
  postAccessSdp(service, parameters, body, onSuccess, retry, useFallbackEndpoint);
}

// Rejects an empty host before the shared attempt; since parseUrl falls back to the whole url as
// host, an empty serviceUrl gives an empty host. Requests here always use the v2 client and are
// always signed.
void HttpManagerV2::postAccessSdp(const std::string& serviceUrl,
                                  const std::map<std::string, std::string>& parameters,
                                  const std::string& body,
                                  const AccessSdpSuccessCallback& onSuccess,
                                  const AccessSdpErrorCallback& onError,
                                  bool useFallbackEndpoint) {
  (void)useFallbackEndpoint;
  std::string scheme, host, path;
  int port = 443;
  parseUrl(serviceUrl, scheme, host, port, path);
  if (host.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 getVexoAccessSdp: invalid url, host is empty, url:"
                      << serviceUrl;
    if (onError) onError(-1, "invalid url, host is empty");
    return;
  }
  Deliver(PostAccessSdpOnce(/*manager_v2=*/true, HttpGeneration::kV2, serviceUrl, parameters,
                            body),
          onSuccess, onError);
}

}  // namespace http
}  // namespace client
}  // namespace vexo
