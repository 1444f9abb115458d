/*
 * Holds process-wide SDK settings: the environment switch, built-in and configured hosts, app
 * credentials, the signing key, a free-form config text and two callbacks for device details and
 * the data directory. The environment sits in an atomic. The other mutable values live in one heap
 * object built at load and guarded by a single recursive lock, and their accessors copy values in
 * or out under that lock. Callbacks are copied out under the lock and run after it is released.
 * The three build-time macros must be defined or compilation stops.
 */
#include "vexo_native/vexo/client/signal/signal-sdp.h"

#include <atomic>
#include <map>
#include <utility>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

#ifndef NORVANE_DEFAULT_APP_ID
#error "NORVANE_DEFAULT_APP_ID is set by the build"
#endif
#ifndef NORVANE_DEFAULT_APP_TOKEN
#error "NORVANE_DEFAULT_APP_TOKEN is set by the build"
#endif
#ifndef NORVANE_API_SIGN_KEY
#error "NORVANE_API_SIGN_KEY is set by the build"
#endif

namespace vexo {
namespace client {
namespace signal {

namespace {

// Any value other than kEnvironmentGray is treated as the normal environment by the getters below.
std::atomic<int32_t> s_env_{kEnvironmentNormal};

// The texts of this module and their lock, alive from load to exit (never
// destroyed, so late users on other threads still find them).
struct GlobalValues {
  // Recursive, so a thread already holding it can lock it again without deadlock.
  rtc::RecursiveLock lock;
  std::string sdkConfigText;
  std::string overseasHost;
  std::map<std::string, std::string> valueMap;
  std::string appId = NORVANE_DEFAULT_APP_ID;
  std::string appToken = NORVANE_DEFAULT_APP_TOKEN;
  std::string apiSignKey = NORVANE_API_SIGN_KEY;
  std::function<std::string(const std::string&)> deviceInfoProvider;
  std::function<std::string()> dataDirectoryProvider;
};

GlobalValues& Globals() {
  // Function-local static initialisation runs once even when several threads call first at the
  // same time.
  static GlobalValues* const values = new GlobalValues();
  return *values;
}

// Built at load, like every other value of the module.
const bool kGlobalsBuiltAtLoad = (Globals(), true);

// Built-in endpoints. The reserved ".example" domain keeps an unconfigured
// build from reaching anybody's real service.
const std::string& GraySignalHost() {
  static const std::string* const host = new std::string("https://gray-signal.norvane.example");
  return *host;
}
const std::string& NormalSignalHost() {
  static const std::string* const host = new std::string("https://signal.norvane.example");
  return *host;
}
const std::string& GrayHttpHost() {
  static const std::string* const host =
      new std::string("gray-signal.norvane.example/vexo_interiorapi");
  return *host;
}
const std::string& NormalHttpHost() {
  static const std::string* const host = new std::string("api.norvane.example");
  return *host;
}

}  // namespace

// Stores any integer without checking it; only kEnvironmentGray changes what the host getters
// return.
void SetEnvironment(int32_t environment) {
  (void)kGlobalsBuiltAtLoad;
  s_env_.store(environment);
}

int32_t GetEnvironment() { return s_env_.load(); }

std::string GetEnvironmentName() {
  return s_env_.load() == kEnvironmentGray ? "gray" : "normal";
}

std::string GetSignalServerHost() {
  if (s_env_.load() == kEnvironmentGray) return GraySignalHost();
  // Outside gray, a non-empty "rtc_signal_server_host" from the config manager overrides the
  // built-in host, and an empty one falls back to it.
  std::string configured =
      config_manager::SDKConfigManager::instance().getConfigString("rtc_signal_server_host");
  return configured.empty() ? NormalSignalHost() : configured;
}

std::string getHttpHost() {
  const int32_t environment = s_env_.load();
  if (environment == kEnvironmentGray) return GrayHttpHost();
  // Logged on every non-gray call, with the raw environment value.
  RTC_LOG(LS_INFO) << " s_env_: " << environment;
  return NormalHttpHost();
}

std::string GetFallbackAccessHost() {
  static const std::string* const host =
      new std::string("https://access-fallback.norvane.example:8443");
  return *host;
}

std::string GetDataGatherUrl() {
  static const std::string* const url =
      new std::string("https://gather.norvane.example/v1/peer/sdk");
  return *url;
}

std::string GetApiSignKey() {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  return globals.apiSignKey;
}

bool SetApiSignKey(const std::string& key) {
  // The key must be exactly 32 characters from 0-9 and a-f; an upper-case letter or a 31-character
  // key is refused and the stored key is kept. The loop carries the size test along, so a wrong
  // length fails whatever the characters are.
  bool well_formed = key.size() == 32;
  for (char c : key) well_formed = well_formed && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!well_formed) {
    // Only the length is logged, not the refused text.
    RTC_LOG(LS_ERROR) << "SetApiSignKey refused: not 32 lower-case hexadecimal characters (length "
                      << key.size() << ")";
    return false;
  }
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  globals.apiSignKey = key;
  RTC_LOG(LS_INFO) << "SetApiSignKey: the signing key was replaced";
  return true;
}

void setSDKConfigString(const std::string& text) {
  // The text may carry tokens: only its length is logged.
  RTC_LOG(LS_INFO) << " setSDKConfigString len:" << text.size();
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  globals.sdkConfigText = text;
}

std::string getSDKConfigString() {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  return globals.sdkConfigText;
}

std::string GetOverseasHost() {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  return globals.overseasHost;
}

std::string GetSdkGlobalValue(const std::string& key) {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  // operator[] inserts an empty entry for a missing key and returns "", so lookups of unknown keys
  // grow the map.
  return globals.valueMap[key];
}

void SetAppId(const std::string& appId) {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  if (globals.appId != appId) globals.appId = appId;
}

void SetAppToken(const std::string& token) {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  if (globals.appToken != token) globals.appToken = token;
}

std::string GetAppId() {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  return globals.appId;
}

std::string GetAppToken() {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  return globals.appToken;
}

std::string GetAppIdHeaderName() { return "x-norvane-app"; }

std::string GetTokenHeaderName() { return "x-norvane-token"; }

// Passing an empty function restores the config-manager fallback in GetDeviceInfoValue.
void SetDeviceInfoProvider(std::function<std::string(const std::string&)> provider) {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  globals.deviceInfoProvider = std::move(provider);
}

std::string GetDeviceInfoValue(const std::string& key) {
  std::function<std::string(const std::string&)> provider;
  {
    GlobalValues& globals = Globals();
    rtc::RecursiveLockScope lock(&globals.lock);
    // The callback is copied under the lock and run after release, so a slow provider does not
    // hold other threads out of the globals, and a concurrent Set does not replace it mid-call.
    provider = globals.deviceInfoProvider;
  }
  if (provider) return provider(key);
  // Without a callback, the config manager's base info answers.
  return config_manager::SDKConfigManager::instance().getBaseInfo(key);
}

void SetDataDirectoryProvider(std::function<std::string()> provider) {
  GlobalValues& globals = Globals();
  rtc::RecursiveLockScope lock(&globals.lock);
  globals.dataDirectoryProvider = std::move(provider);
}

std::string GetDataDirectory() {
  std::function<std::string()> provider;
  {
    GlobalValues& globals = Globals();
    rtc::RecursiveLockScope lock(&globals.lock);
    provider = globals.dataDirectoryProvider;
  }
  return provider ? provider() : std::string();
}

std::string GetDumpFilePath(const std::string& suffix) {
  std::function<std::string()> provider;
  {
    GlobalValues& globals = Globals();
    rtc::RecursiveLockScope lock(&globals.lock);
    provider = globals.dataDirectoryProvider;
  }
  // Without a data directory the path starts at "/dump_data", and no directory is created here.
  // For example, directory "/d" and suffix "mic.pcm" give
  // "/d/dump_data/dump_<stamp>_<id>_mic.pcm".
  std::string path = provider ? provider() : std::string();
  path += "/dump_data/dump_";
  // "2024-05-06 07:08:09.123" becomes "2024-05-06-07-08-09-123".
  std::string stamp = rtc::FormatLocalTime(rtc::WallClockMicros());
  for (char& c : stamp) {
    if (c == ' ' || c == ':' || c == '.') c = '-';
  }
  path += stamp;
  // A random id separates dumps made within the same millisecond stamp.
  path += "_" + std::to_string(rtc::CreateRandomId());
  path += "_" + suffix;
  return path;
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
