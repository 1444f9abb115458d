// Process-wide values of the SDK's service clients: the environment ("gray"
// or "normal") and the built-in endpoints it selects, the application id and
// access token of signed requests and the key that signs them, the
// application's SDK configuration text, the device-information provider and
// the dump-file path. The shared text, time and file helpers are in
// signal-sdp-utils.h.
//
//   SetEnvironment(1);                            // the engine's setEnv(true)
//   std::string host = GetSignalServerHost();     // the gray signalling host
//   SetAppId(join_app_id);
//   headers.emplace(GetAppIdHeaderName(), GetAppId());
//   std::string path = GetDumpFilePath("audio.pcm");
//
// Everything is a free function over process-wide state and safe on any
// thread: the environment is one atomic value, every text is read and written
// under one recursive lock and handed out as a copy. The default application
// id and token and the signing key are settings of the build (CMake cache
// variables NORVANE_DEFAULT_APP_ID, NORVANE_DEFAULT_APP_TOKEN and
// NORVANE_API_SIGN_KEY) whose built-in values are non-secret placeholders;
// all three can be replaced at run time (SetAppId, SetAppToken,
// SetApiSignKey), so a release needs no rebuild to carry its own key and a
// leaked key can be rotated. None of them is ever logged.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_SDP_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_SDP_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"

namespace vexo {
namespace client {
namespace signal {

constexpr int32_t kEnvironmentGray = 1;
constexpr int32_t kEnvironmentNormal = 2;  // the initial environment

// Stores the environment (1 gray, 2 normal).
void SetEnvironment(int32_t environment);
int32_t GetEnvironment();
// "gray" for 1, "normal" for 2.
std::string GetEnvironmentName();

// The signalling base URL: the gray host in environment 1; otherwise the
// configuration key "rtc_signal_server_host" when set, else the normal host.
std::string GetSignalServerHost();
// The HTTP API host, without scheme: the gray one carries the path
// "/vexo_interiorapi".
std::string getHttpHost();
// The fallback access endpoint (HTTPS, port 8443) and the data-gather URL
// (path "/v1/peer/sdk").
std::string GetFallbackAccessHost();
std::string GetDataGatherUrl();
// The key of the request signature: 32 lower-case hexadecimal characters,
// the build's NORVANE_API_SIGN_KEY until SetApiSignKey replaces it.
std::string GetApiSignKey();
// Replaces the signing key for every later signed request. A key that is not
// 32 lower-case hexadecimal characters is refused (false; the key in use
// stays). The key itself is never logged.
bool SetApiSignKey(const std::string& key);

// The application's SDK configuration text (logged by length only).
void setSDKConfigString(const std::string& text);
std::string getSDKConfigString();

// Stays "": nothing sets an overseas host.
std::string GetOverseasHost();
// The value stored for `key` ("" for every key; the lookup adds the key).
std::string GetSdkGlobalValue(const std::string& key);

// Replace the stored text only when the new one differs.
void SetAppId(const std::string& appId);
void SetAppToken(const std::string& token);
std::string GetAppId();
std::string GetAppToken();
// "x-norvane-app" and "x-norvane-token".
std::string GetAppIdHeaderName();
std::string GetTokenHeaderName();

// The provider answers GetDeviceInfoValue; without one, the configuration
// manager's base information answers.
void SetDeviceInfoProvider(std::function<std::string(const std::string&)> provider);
std::string GetDeviceInfoValue(const std::string& key);

// The application data directory that dump files go under; the Java bridge
// installs the platform's answer at start-up. Without one it is "".
void SetDataDirectoryProvider(std::function<std::string()> provider);
// The provider's answer, or "" without one.
std::string GetDataDirectory();
// <data directory>/dump_data/dump_<local time as YYYY-MM-DD-hh-mm-ss-mmm>_
// <random 32-bit id>_<suffix>. Creates nothing.
std::string GetDumpFilePath(const std::string& suffix);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_SDP_H_
