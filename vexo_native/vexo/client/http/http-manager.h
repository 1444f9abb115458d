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
// Text that is not JSON comes back unchanged.
std::string RedactCredentials(const std::string& text);

// Asks the dispatch service for the edge access point and hands the answer's
// "result" to DispatchConfig. True when an answer with status 200 was saved.
bool getDespatchInfo(const std::string& appId, const std::string& userId,
                     const std::string& userRoomId, int32_t roomId, int32_t peerId, bool appOnly,
                     int32_t cityCode, int32_t accessType);

struct DeviceCapabilityRequest {
  std::string cpuModel;
  std::string osType;
  std::string osVersion;
  std::string deviceModel;
  double cpuFrequency = 0;
  int32_t cpuCores = 0;
  double memorySize = 0;
};

struct DeviceCapabilityResponse {
  int32_t code = 0;  // the service's code, the HTTP status, or -1 without an answer
  std::string message;
  bool encoderH265Supported = false;
  bool decoderH265Supported = false;
  bool hardwareAecSupported = false;
  bool superResolutionSupported = false;
};

using DeviceCapabilityCallback = std::function<void(const DeviceCapabilityResponse&)>;

class HttpManager {
 public:
  // Unsigned, over generation v0. The callback runs before the call returns.
  void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                             const DeviceCapabilityCallback& callback);

  // Queues the upload of one RTP-loss file on "upload_rtp_info_thread" and
  // returns at once. `fileName` may hold only [A-Za-z0-9._-].
  static void upload_rtp_loss_info(const std::string& fileName, const std::string& content);
};

// Reads a capability answer (HTTP `status`, `body`) into `response`: the
// service's "code", and the four flags of "result" when both codes are 200. An
// unreadable answer sets code = `status` and message "parse response error: …".
// `prefix` starts every log line. Used by both classes below.
void ReadDeviceCapabilityAnswer(int status, const std::string& body, const std::string& prefix,
                                DeviceCapabilityResponse* response);

class HttpManagerV2 {
 public:
  // Signed, over generation v2.
  void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                             const DeviceCapabilityCallback& callback);
};

// Settings of the service addresses. The HTTP API host (no scheme, may carry
// a path) defaults to the SDK globals' getHttpHost(); the upload address to a
// built-in HTTPS address ending in "/vexo-upload/mgmt/upload". Empty returns
// to the default.
void SetHttpApiHostOverride(const std::string& host);
void SetRtpLossUploadUrl(const std::string& url);
std::string GetRtpLossUploadUrl();

// For tests only: lets signed and token-carrying requests go over http.
void SetAllowInsecureSignedRequestsForTesting(bool allow);

}  // namespace http
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_HTTP_HTTP_MANAGER_H_
