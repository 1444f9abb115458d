/*
 * Keeps the SDK's configuration: base facts set by the host, a JSON document, and the layers
 * loadConfig builds from it in a fixed order of default, filters, AB filter, AB tests and device
 * capability. init fixes the device's AB bucket, tries the document sources, loads the layers and
 * then prepares the developer-log address through an optional splitter installed with
 * setSdkConfigServices. getConfigString answers from the filters layer, then the AB results, then
 * the default layer, then the catalogue default, logging which one it reached. Manager state sits
 * behind the recursive _configLock, while the services live in a process-wide slot with their own
 * mutex.
 */
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

#include <time.h>

#include <stdio.h>

#include <exception>
#include <mutex>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "vexo_native/vexo/client/config/internal/city_hash_v1.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

// Process-wide holder for the installed services; its mutex guards both setting and reading them.
struct ServicesSlot {
  std::mutex lock;
  SdkConfigServices services;
};
ServicesSlot& Services() {
  // Allocated once and never deleted, so the slot stays valid through static destruction.
  static ServicesSlot* const slot = new ServicesSlot();
  return *slot;
}

}  // namespace

// Replaces the whole set of services at once, moving it in under the lock.
void setSdkConfigServices(SdkConfigServices services) {
  std::lock_guard<std::mutex> lock(Services().lock);
  Services().services = std::move(services);
}

// Returns a copy, so callers run the hooks after the lock is released.
SdkConfigServices getSdkConfigServices() {
  std::lock_guard<std::mutex> lock(Services().lock);
  return Services().services;
}

// Seeds the AB draw from the clock and starts the thread that remote updates run on.
SDKConfigManager::SDKConfigManager() {
  seedAbRandom();
  _configUpdateThread = rtc::Thread::Create();
  _configUpdateThread->SetName("config_update_thread", nullptr);
  // A thread that cannot start leaves the store usable; only the remote
  // update then has nowhere to run.
  _configUpdateThread->Start();
}

// The stop flag is set under _capabilityThreadsMutex before the wake-up, so a woken thread reading
// it under that mutex finds it set. The capability threads are joined, and only then is the update
// thread stopped.
SDKConfigManager::~SDKConfigManager() {
  {
    std::lock_guard<std::mutex> lock(_capabilityThreadsMutex);
    _stopping = true;
  }
  _capabilityWake.notify_all();
  joinCapabilityThreadsForTesting();
  if (_configUpdateThread) _configUpdateThread->Stop();
}

std::unique_ptr<SDKConfigManager> SDKConfigManager::CreateForTesting() {
  return std::unique_ptr<SDKConfigManager>(new SDKConfigManager());
}

// time() has one-second resolution, so managers created within the same second draw the same
// sequence.
void SDKConfigManager::seedAbRandom() {
  _abRandom.seed(static_cast<std::mt19937::result_type>(time(nullptr)));
}

void SDKConfigManager::init(const std::string& configDir) {
  RTC_LOG(LS_INFO) << "::init configDir:" << configDir;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    _configDir = configDir;
  }
  const std::string deviceId = getBaseInfo("deviceid");
  const std::string sdkVer = getBaseInfo("sdkver");
  // Without a deviceid the bucket keeps whatever value it already had.
  if (!deviceId.empty()) {
    // The bucket must not change between starts, releases or platforms: a
    // fixed hash of the device and SDK version, never a container's hash.
    const std::string text = deviceId + sdkVer;
    const uint64_t hash = internal::CityHash64V1(text.data(), text.size());
    rtc::RecursiveLockScope lock(&_configLock);
    // The remainder mod 101 gives buckets 0 to 100.
    _random_value = static_cast<int32_t>(hash % 101);
  }
  // A valid, unexpired postback file wins over the application's text.
  if (!loadConfigByType(1)) loadConfigByType(2);
  // The layers are built only after the document sources have been tried.
  loadConfig();
  saveShareConfigToFile();
  initMachinePerIdenty();
  // Read through getConfigString, so a filters or AB value overrides the default layer's address.
  const std::string devLogConfUrl = getConfigString("dev_log_conf_url");
  if (!devLogConfUrl.empty()) {
    SdkConfigServices services = getSdkConfigServices();
    // The splitter is optional; without it the stored host and path stay as they were.
    if (services.splitUrlHostAndPath) {
      std::string base, path;
      services.splitUrlHostAndPath(devLogConfUrl, base, path);
      // The lock is taken only to store the two parts; the splitter runs without it.
      rtc::RecursiveLockScope lock(&_configLock);
      _devLogConfHost = base;
      _devLogConfPathPrefix = path;
    } else {
      RTC_LOG(LS_ERROR) << "dev_log_conf_url not used: no address splitter installed";
    }
  }
}

void SDKConfigManager::setBaseInfo(const std::string& key, const std::string& value) {
  RTC_LOG(LS_INFO) << "::setBaseInfo key:" << key << " value:" << value;
  // An empty key is dropped, and a repeated key overwrites the earlier value.
  if (key.empty()) return;
  rtc::RecursiveLockScope lock(&_configLock);
  _baseInfoMap[key] = value;
}

std::string SDKConfigManager::getBaseInfo(const std::string& key) {
  // An empty key returns empty text without taking the lock; a missing key also returns empty
  // text.
  if (key.empty()) return std::string();
  rtc::RecursiveLockScope lock(&_configLock);
  auto it = _baseInfoMap.find(key);
  return it == _baseInfoMap.end() ? std::string() : it->second;
}

// Each layer is consulted only while the value so far is empty, so an empty string in a higher
// layer counts as no value and falls through. cfrom records the last layer tried: 0 filters, 1 AB
// results, 2 default layer, 3 catalogue. 3 is also logged when nothing supplied a value.
std::string SDKConfigManager::getConfigString(const std::string& key) {
  std::string value;
  int cfrom = 0;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    auto it = _filterMap.find(key);
    if (it != _filterMap.end()) value = it->second;
  }
  if (value.empty()) {
    cfrom = 1;
    rtc::RecursiveLockScope lock(&_configLock);
    auto it = _abTestResults.find(key);
    // AB results are stored as flags and come back as "true" or "false".
    if (it != _abTestResults.end()) value = it->second ? "true" : "false";
  }
  if (value.empty()) {
    cfrom = 2;
    rtc::RecursiveLockScope lock(&_configLock);
    auto it = _defaultMap.find(key);
    if (it != _defaultMap.end()) value = it->second;
  }
  if (value.empty()) {
    cfrom = 3;
    rtc::RecursiveLockScope lock(&_configLock);
    const ConfigDefaultEntry* entry = findConfigDefault(key);
    if (entry != nullptr) value = entry->defaultValue;
  }
  RTC_LOG(LS_INFO) << "getConfigString key:" << key << " value:" << value << " cfrom:" << cfrom;
  return value;
}

// An empty answer returns the default without parsing. stoll reads a leading base-10 integer and
// ignores what follows, so "12ms" gives 12 and "0.5" gives 0. Text with no leading number, or a
// number outside the 64-bit range, throws, and the default is returned.
int64_t SDKConfigManager::getConfigInt(const std::string& key, int64_t defaultValue) {
  const std::string text = getConfigString(key);
  if (text.empty()) return defaultValue;
  try {
    return static_cast<int64_t>(std::stoll(text, nullptr, 10));
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "get config err:" << e.what();
    return defaultValue;
  }
}

std::string SDKConfigManager::getConfigDir() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _configDir;
}

// Rebuilds the layers, then logs and reports the result.
void SDKConfigManager::reloadConfig() {
  loadConfig();
  printConfigInfo();
}

void SDKConfigManager::loadConfig() {
  // clock() counts processor time used by the process, not wall time.
  const clock_t start = clock();
  loadConfigByDefaut();
  loadConfigByFilter();
  loadABFilter();
  loadConfigByABTest();
  loadDeviceCapability();
  // Ticks become milliseconds: 5000 ticks at a CLOCKS_PER_SEC of 1000000 give 5 ms.
  const double spentMs = static_cast<double>(clock() - start) * 1000.0 / CLOCKS_PER_SEC;
  rtc::RecursiveLockScope lock(&_configLock);
  _fLoadTimeMs = spentMs;
}

// Logs every map under the lock, catching stream errors, then reports after leaving that scope;
// reportConfigInfo takes the lock itself.
void SDKConfigManager::printConfigInfo() {
  {
    rtc::RecursiveLockScope lock(&_configLock);
    try {
      RTC_LOG(LS_INFO) << "printConfigInfo _configDir:" << _configDir;
      for (const auto& [key, value] : _baseInfoMap) {
        RTC_LOG(LS_INFO) << "::printConfigInfo _baseInfoMap key:" << key << " value:" << value;
      }
      RTC_LOG(LS_INFO) << "printConfigInfo _configCurVer:" << _configCurVer;
      RTC_LOG(LS_INFO) << "printConfigInfo _random_value:" << _random_value;
      RTC_LOG(LS_INFO) << "printConfigInfo _configSource:" << _configSource;
      if (_machinePerfIdentyConfig) _machinePerfIdentyConfig->printConfigInfo();
      RTC_LOG(LS_INFO) << "_fLoadTimeMs:" << _fLoadTimeMs;
      for (const auto& [key, value] : _defaultMap) {
        RTC_LOG(LS_INFO) << "_defaultMap:" << key << "=" << value;
      }
      for (const auto& [key, value] : _filterMap) {
        RTC_LOG(LS_INFO) << "_filterMap:" << key << "=" << value;
      }
      for (const auto& [key, value] : _errorMap) {
        RTC_LOG(LS_INFO) << "_errorMap:" << key << "=" << value;
      }
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << " printConfigInfo exception:" << e.what();
    }
  }
  reportConfigInfo();
}

void SDKConfigManager::reportConfigInfo() {
  std::vector<std::string> device;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    // The device line is built once per manager, and only after the performance config exists.
    if (_machinePerfIdentyConfig && !_deviceInfoReported) {
      char score[32];
      // %f prints six decimals, so a score of 3.5 is sent as "3.500000".
      snprintf(score, sizeof(score), "%f",
               static_cast<double>(_machinePerfIdentyConfig->getDeviceScore()));
      std::string info;
      for (const char* key : {"cpuability", "memcapacity", "devicemodel", "cpubrandstring",
                              "disableGPU"}) {
        info += _machinePerfIdentyConfig->getBaseInfo(key) + "|";
      }
      // The five facts, each followed by "|", end with 1 or 0 for the low-machine downgrade,
      // giving for example "a|b|c|d|e|0".
      info += _lowMachineDowngraded ? "1" : "0";
      RTC_LOG(LS_INFO) << "DeviceInfo Log " << info;
      device = {"1004", "deviceScore", score, info};
      _deviceInfoReported = true;
    }
  }
  if (!device.empty()) PostRtcEvent("profileEvent", 0, device);

  std::vector<std::string> fields;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    fields = {"1004", "sdkConfig", std::to_string(_configSource)};
    if (_jsonConfig.is_object()) {
      // Replacing bad UTF-8 keeps the report from throwing on a foreign text.
      std::string text = _jsonConfig.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      RTC_LOG(LS_INFO) << "printConfigInfo _jsonConfig:" << vexo::common::MaskSecrets(text);
      // The report's fields travel comma-separated.
      for (char& c : text) {
        if (c == ',') c = ';';
      }
      fields.push_back(std::move(text));
    } else {
      RTC_LOG(LS_INFO) << "printConfigInfo _jsonConfig is not object";
      fields.push_back(std::string());
    }
  }
  // Posted without the lock: the event hook runs the reporter's code.
  PostRtcEvent("profileEvent", 0, fields);
}

// Returns a copy taken under the lock.
std::vector<AbTestState> SDKConfigManager::getAbTestStates() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _abTestStates;
}

// Only stores the document; loadConfig must run before lookups see it.
void SDKConfigManager::installConfigDocument(const nlohmann::json& document) {
  rtc::RecursiveLockScope lock(&_configLock);
  _jsonConfig = document;
  if (document.is_object()) {
    auto version = document.find("configVer");
    // A configVer that is absent or not a string leaves the earlier version in place.
    if (version != document.end() && version->is_string()) {
      _configCurVer = version->get<std::string>();
    }
  }
}

void SDKConfigManager::setConfigSource(int32_t source) {
  rtc::RecursiveLockScope lock(&_configLock);
  _configSource = source;
}

std::string SDKConfigManager::getConfigVersion() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _configCurVer;
}

int32_t SDKConfigManager::getConfigSource() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _configSource;
}

int32_t SDKConfigManager::getAbBucket() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _random_value;
}

// Runs the catalogue change under _configLock, the same lock getConfigString holds while reading
// the catalogue.
void SDKConfigManager::replaceConfigDefault(const std::string& key, ConfigValueType type,
                                            const std::string& defaultValue) {
  rtc::RecursiveLockScope lock(&_configLock);
  config_manager::replaceConfigDefault(key, type, defaultValue);
}

// Static, so it needs no manager. A document that is not an object, or whose "default" is missing
// or not an object, is refused.
bool SDKConfigManager::isValidConfigDocument(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  auto layer = document.find("default");
  return layer != document.end() && layer->is_object();
}

// Afterwards the global config value hook answers every key through the singleton's
// getConfigString.
void installSdkConfigValueHook() {
  SetConfigValueHook(
      [](const std::string& key) { return SDKConfigManager::instance().getConfigString(key); });
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
