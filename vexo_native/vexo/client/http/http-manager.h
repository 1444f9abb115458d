// The SDK's client of the vendor's HTTP API: service addresses split into the
// base a client is opened on and the path, signed requests, the dispatch
// query (its answer cached by DispatchConfig), the device-capability query in
// an unsigned (v0) and a signed (v2) class, and the background upload of
// RTP-loss files.
//
//   std::string path;
//   std::string base = splitUrlHostAndPath("https://h:8443/v1/x", path);  // "https://h:8443"
//   bool ok = getDespatchInfo(app_id, user_id, user_room_id, room_id, peer_id,
//                             /*appOnly=*/false, /*cityCode=*/0, /*accessType=*/2);
//   HttpManagerV2().queryDeviceCapability(url, request, [](const DeviceCapabilityResponse& r) {
//     if (r.code == 200) UseH265(r.decoderH265Supported);
//   });
//   HttpManager::upload_rtp_loss_info("rtpInfo_1.txt", text);  // returns at once
//   HttpManagerV2().getVexoAccessSdp("", params, access_body,
//       [](const std::string& answer) { ApplyServerSdp(answer); },
//       [](int32_t code, const std::string& message) { Fail(code, message); },
//       /*useFallbackEndpoint=*/false);
//
// Requests run synchronously on the calling thread and keep no state between
// calls, so any thread may use them. Requests that carry the access token or
// a signature are only sent over https.
#ifndef VEXO_CLIENT_HTTP_HTTP_MANAGER_H_
#define VEXO_CLIENT_HTTP_HTTP_MANAGER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "vexo_native/vexo/client/http/device_capability.h"
#include "vexo_native/vexo/client/http/http_client.h"

namespace vexo {
namespace client {
namespace http {

// Splits `url` with "^(([^:/]+)://)?([^:/]+)(?::(\d+))?(.*)$": an empty
// scheme becomes "https", the port defaults to 80 for "http" and 443 for any
// other scheme. Parts the url does not give keep their values.
void parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port,
              std::string& path);
// base = scheme "://" host ":" port; `path` is written only when parseUrl
// writes it, so callers pass an empty text.
void splitUrlHostAndPath(const std::string& url, std::string& base, std::string& path);
std::string splitUrlHostAndPath(const std::string& url, std::string& path);

// Adds "x-norvane-token", "x-norvane-app" and "Accept-Encoding: gzip".
void addDefaultHeaders(HttpHeaders& headers);

// Adds "functionId", "appid" and "t" (a caller's value wins) and then "sign".
void addSignedParams(std::map<std::string, std::string>& params, const std::string& function_id);

// A copy of `text` in which the values of JSON members whose names look like
// credentials (token, sign, key, secret, password, authorization) read "***".
// Text that is not JSON comes back unchanged. JSON past the bounds of
// vexo::common::ReadBoundedJson is not walked but replaced as a whole by
// "(<size> bytes, nested too deeply, not shown)" (or "too many elements").
std::string RedactCredentials(const std::string& text);

// Asks the dispatch service for the edge access point and hands the answer's
// "result" to DispatchConfig. True when an answer with status 200 was saved.
bool getDespatchInfo(const std::string& appId, const std::string& userId,
                     const std::string& userRoomId, int32_t roomId, int32_t peerId, bool appOnly,
                     int32_t cityCode, int32_t accessType);

// DeviceCapabilityRequest, DeviceCapabilityResponse and DeviceCapabilityCallback
// are in device_capability.h.

// The access-SDP exchange's results: the answer as compact JSON (members in
// key order; "null" for a body that is not JSON), or (code, message): the
// HTTP status or 500 after a request was sent, -1 when none could be made.
using AccessSdpSuccessCallback = std::function<void(const std::string& answer)>;
using AccessSdpErrorCallback = std::function<void(int32_t code, const std::string& message)>;

// The access service's address used for the one retry when the global
// "vexo_access_sdp_url" is empty.
extern const char kDefaultAccessSdpUrl[];

class HttpManager {
 public:
  // POSTs `body` to <service>/v1/getVexoAccessSdp, signed with "functionId"
  // "vexo_api.getVexoAccessSdp", on the fallback access endpoint when
  // `useFallbackEndpoint` is set, else on the HTTP API host; `url` is not
  // used. The generation follows "httplib_version". When the global
  // "vexo_access_sdp_enable" is set a failure is retried once on
  // "vexo_access_sdp_url" with a fresh time and signature, and `onError` sees
  // only the retry's failure. Exactly one callback runs, before the call
  // returns; an unset one is simply not called.
  void getVexoAccessSdp(const std::string& url, const std::map<std::string, std::string>& parameters,
                        const std::string& body, const AccessSdpSuccessCallback& onSuccess,
                        const AccessSdpErrorCallback& onError, bool useFallbackEndpoint);
  // The same call under the name chosen when "rtc_enable_http3" is not 0.
  void getVexoAccessSdpV2(const std::string& url,
                          const std::map<std::string, std::string>& parameters,
                          const std::string& body, const AccessSdpSuccessCallback& onSuccess,
                          const AccessSdpErrorCallback& onError, bool useFallbackEndpoint);
  // One attempt on `serviceUrl`, without retry (`useFallbackEndpoint` unused).
  void postAccessSdp(const std::string& serviceUrl, std::map<std::string, std::string> parameters,
                     const std::string& body, const AccessSdpSuccessCallback& onSuccess,
                     const AccessSdpErrorCallback& onError, bool useFallbackEndpoint);

  // Unsigned, over generation v0. The callback runs before the call returns.
  void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                             const DeviceCapabilityCallback& callback);

  // Queues the upload of one RTP-loss file on "upload_rtp_info_thread" and
  // returns at once. `fileName` may hold only [A-Za-z0-9._-].
  static void upload_rtp_loss_info(const std::string& fileName, const std::string& content);
  // Ends "upload_rtp_info_thread" on shutdown: the job in progress finishes,
  // jobs not yet started are dropped, and the thread is joined before this
  // returns. A later upload starts a new thread. Never call it from a job.
  static void StopRtpLossUploads();
};

// Reads a capability answer (HTTP `status`, `body`) into `response`: the
// service's "code", and the four flags of "result" when both codes are 200. An
// unreadable answer sets code = `status` and message "parse response error: …".
// `prefix` starts every log line. Used by both classes below.
void ReadDeviceCapabilityAnswer(int status, const std::string& body, const std::string& prefix,
                                DeviceCapabilityResponse* response);

// What one access-SDP answer means for the caller.
struct AccessSdpOutcome {
  bool success = false;
  int32_t code = 0;      // on failure
  std::string text;      // the compact answer on success, else the error text
};
// Classifies an answer (HTTP `status`, `body`; `error_name` is the client's
// name of its error code) by the rules of HttpManager (`manager_v2` false) or
// HttpManagerV2 (true).
AccessSdpOutcome ReadAccessSdpAnswer(bool manager_v2, int status, const std::string& body,
                                     const std::string& error_name);
// RedactCredentials, and then vexo::common::MaskSecrets: the values of SDP
// "ice-pwd:" attributes and of "inline:" key parameters read "***", also
// inside JSON strings. What every signalling text goes through before it is
// logged: bodies, answers, notifications and SDP.
std::string RedactAccessAnswer(const std::string& text);

class HttpManagerV2 {
 public:
  // As HttpManager::getVexoAccessSdp over generation v2, with these
  // differences: nothing is sent when a callback is unset; an empty service
  // address fails with (-1, "http host is empty"); the retry is always made;
  // other error statuses are reported as they came.
  void getVexoAccessSdp(const std::string& url, const std::map<std::string, std::string>& parameters,
                        const std::string& body, const AccessSdpSuccessCallback& onSuccess,
                        const AccessSdpErrorCallback& onError, bool useFallbackEndpoint);
  void postAccessSdp(const std::string& serviceUrl,
                     const std::map<std::string, std::string>& parameters, const std::string& body,
                     const AccessSdpSuccessCallback& onSuccess,
                     const AccessSdpErrorCallback& onError, bool useFallbackEndpoint);

  // Signed, over generation v2.
  void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                             const DeviceCapabilityCallback& callback);
};

// Settings of the service addresses. The HTTP API host (no scheme, may carry
// a path) defaults to the SDK globals' getHttpHost(); the upload address to a
// built-in HTTPS address ending in "/vexo-upload/mgmt/upload". Empty returns
// to the default.
void SetHttpApiHostOverride(const std::string& host);
// The fallback access endpoint: GetFallbackAccessHost() until an override is
// set (the empty text included); ClearFallbackAccessHostOverride returns to it.
void SetFallbackAccessHostOverride(const std::string& url);
void ClearFallbackAccessHostOverride();
void SetRtpLossUploadUrl(const std::string& url);
std::string GetRtpLossUploadUrl();

// For tests only: lets signed and token-carrying requests go over http.
void SetAllowInsecureSignedRequestsForTesting(bool allow);
// For tests only: the wall clock (milliseconds) of the "t" parameter of
// signed requests; an empty function restores rtc::WallClockMillis.
void SetSignClockForTesting(std::function<int64_t()> clock);

}  // namespace http
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_HTTP_HTTP_MANAGER_H_
