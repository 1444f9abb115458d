// The configuration store's view of the device: the machine-performance
// record with its low-machine downgrade, and the media capabilities asked
// from the capability service and cached in "dev_cap.json".
#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

// Builds a machine-performance record from device-info values, publishes its score as the base
// info "dscore", and lowers three built-in defaults when the downgrade switch is on and the score
// is at most kLowMachineScore. It then starts a thread that waits a delay and sends device facts
// to the capability service. On a code-200 answer the thread stores four flags and writes them to
// dev_cap.json, which loadDeviceCapability reads back at a later start. _configLock guards the
// record, the downgrade flag and the testing hooks; _capabilityThreadsMutex guards the thread list
// and _stopping.
constexpr char kDevCapFile[] = "/dev_cap.json";
// The bound is inclusive: a score of 50 downgrades and 51 does not.
constexpr int32_t kLowMachineScore = 50;

// Decimal text as a number; empty or unreadable text gives 0.
double ToDouble(const std::string& text) { return text.empty() ? 0 : strtod(text.c_str(), nullptr); }
// Parses base 10 with strtoll, which skips leading whitespace, reads a sign and stops at the first
// non-digit, so " -3" gives -3 and "45abc" gives 45. Empty text, text with no digits, or a value
// outside int32 (for example 99999999999) gives 0.
int32_t ToInt32(const std::string& text) {
  if (text.empty()) return 0;
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

// The method has two independent halves. The record is built only on the first call, because later
// calls find it and skip. A capability thread is started on every call whose configuration holds
// device_capability_url.
void SDKConfigManager::initMachinePerIdenty() {
  // Only the check runs under _configLock; the device-info lookups and config reads below run with
  // the lock released.
  bool have_record;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    have_record = _machinePerfIdentyConfig != nullptr;
  }
  if (getConfigString("machine_per_identy_config_enable") == "true" && !have_record) {
    SdkConfigServices services = getSdkConfigServices();
    // If no deviceInfoValue service is installed, every key reads as an empty string instead of
    // failing.
    auto info = [&services](const char* key) {
      return services.deviceInfoValue ? services.deviceInfoValue(key) : std::string();
    };
    auto record = std::make_unique<MachinePerfIdentyConfig>();
    record->setBaseInfo("deviceScore", info("deviceScore"));
    record->setBaseInfo("cpuability", info("cpuability"));
    record->setBaseInfo("memcapacity", info("memcapacity"));
    // The value is asked for as "deviceModel" but stored under the base-info key "devicemodel".
    record->setBaseInfo("devicemodel", info("deviceModel"));
    record->setBaseInfo("cpubrandstring", info("cpubrandstring"));
    record->initDeviceScore();
    // The score is read before the record moves into the shared member, so this read needs no
    // lock.
    const int32_t score = record->getDeviceScore();
    {
      rtc::RecursiveLockScope lock(&_configLock);
      // The store now owns the record; machinePerfIdentyConfig() hands out a raw pointer into it.
      _machinePerfIdentyConfig = std::move(record);
    }
    // dscore is published whether or not a downgrade follows, so a score of 51 still sets "51".
    setBaseInfo("dscore", std::to_string(score));
    // Example: with the switch "true", a score of 50 downgrades. A score of 51, or the switch
    // "false", leaves the defaults alone.
    if (getConfigString("low_machine_downgrade_enable") == "true" && score <= kLowMachineScore) {
      // Only the built-in defaults move: a layer's value for these keys wins.
      rtc::RecursiveLockScope lock(&_configLock);
      // The flag is set while the same lock is held as for the three default changes, so a reader
      // that takes _configLock sees either all four changes or none.
      _lowMachineDowngraded = true;
      replaceConfigDefault("enable_qzaimanager", kBool, "false");
      replaceConfigDefault("max_smooth_desktop_frame_fps", kInt, "10");
      replaceConfigDefault("max_desktop_frame_fps", kInt, "2");
    }
  }

  // Without a URL no thread starts. This is decided apart from the record half above.
  const std::string url = getConfigString("device_capability_url");
  if (url.empty()) return;
  std::function<std::thread(std::function<void()>)> starter;
  {
    // The starter hook is copied under _configLock and called outside it. When no hook is set, a
    // plain std::thread runs the query.
    rtc::RecursiveLockScope lock(&_configLock);
    starter = _threadStarterForTesting;
  }
  std::lock_guard<std::mutex> lock(_capabilityThreadsMutex);
  // _stopping is read under the mutex that guards the thread list, so once it is set no thread is
  // added.
  if (_stopping) return;
  try {
    // The lambda holds url by value and the store by pointer, so the store must stay alive until
    // the thread ends.
    std::function<void()> body = [this, url] { runCapabilityQuery(url); };
    // The argument is built before push_back, so a throwing starter or a failing std::thread
    // constructor leaves the list unchanged.
    _capabilityThreads.push_back(starter ? starter(std::move(body)) : std::thread(std::move(body)));
  } catch (const std::exception& e) {
    // Initialisation goes on; only the capability answer is missing.
    RTC_LOG(LS_ERROR) << "initMachinePerIdenty thread constructor failed: " << e.what();
  }
}

// Returns true when the full delay passed with _stopping unset. Returns false when _stopping ends
// the wait, because wait_for returns the predicate's value and that value is negated here. The
// predicate form also absorbs spurious wakeups.
bool SDKConfigManager::waitCapabilityDelay(int64_t delayMs) {
  std::unique_lock<std::mutex> lock(_capabilityThreadsMutex);
  return !_capabilityWake.wait_for(lock, std::chrono::milliseconds(delayMs),
                                   [this] { return _stopping; });
}

void SDKConfigManager::runCapabilityQuery(const std::string& url) {
  std::function<bool(int64_t)> delay;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    delay = _capabilityDelayForTesting;
  }
  // The delay hook is copied under _configLock and called unlocked. The unit tests expect a delay
  // of 2000 ms to be asked for.
  const bool go = delay ? delay(kCapabilityQueryDelayMs) : waitCapabilityDelay(kCapabilityQueryDelayMs);
  // A false answer means the wait was cut short, so nothing is sent.
  if (!go) return;

  SdkConfigServices services = getSdkConfigServices();
  auto info = [&services](const char* key) {
    return services.deviceInfoValue ? services.deviceInfoValue(key) : std::string();
  };
  http::DeviceCapabilityRequest request;
  request.cpuModel = info("cpuModel");
  request.osType = info("osType");
  request.osVersion = info("osVersion");
  request.deviceModel = info("deviceModel");
  // Empty or unreadable numbers become 0. An empty memorySize is sent as 0.0 in the request body.
  request.cpuFrequency = ToDouble(info("cpuFrequency"));
  request.cpuCores = ToInt32(info("cpuCores"));
  request.memorySize = ToDouble(info("memorySize"));
  RTC_LOG(LS_INFO) << "osType:" << request.osType << " deviceModel:" << request.deviceModel;
  // Both osType and deviceModel are required. The log line above is written first, so a skipped
  // query still shows in the log.
  if (request.osType.empty() || request.deviceModel.empty()) return;
  if (!services.queryDeviceCapability) {
    RTC_LOG(LS_ERROR) << "device capability query: no HTTP manager installed";
    return;
  }
  // Selects the request form. The unit tests see functionId and sign query parameters only when
  // this is true.
  const bool useV2 = getConfigString("vexo_http_manage_v2") == "true";
  services.queryDeviceCapability(useV2, url, request,
                                 [this](const http::DeviceCapabilityResponse& answer) {
                                   // Any code other than 200 leaves both the flags and the cache
                                   // file unchanged.
                                   if (answer.code != 200) return;
                                   {
                                     // The four flags are copied under _capabilityLock so
                                     // getDevCapability never sees a half-updated set. The lock is
                                     // released before saving, and the save takes it again.
                                     rtc::RecursiveLockScope lock(&_capabilityLock);
                                     _devCapability.encoderH265Supported =
                                         answer.encoderH265Supported;
                                     _devCapability.decoderH265Supported =
                                         answer.decoderH265Supported;
                                     _devCapability.hardwareAecSupported =
                                         answer.hardwareAecSupported;
                                     _devCapability.superResolutionSupported =
                                         answer.superResolutionSupported;
                                   }
                                   saveDeviceCapability();
                                 });
}

// Reads dev_cap.json into the flags. Only members that are present and boolean change a flag; the
// others keep their current values. A missing file logs a warning and changes nothing.
void SDKConfigManager::loadDeviceCapability() {
  const std::string path = configFilePath(kDevCapFile);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    RTC_LOG(LS_WARNING) << "loadDeviceCapability failed to open file: " << path;
    return;
  }
  try {
    std::stringstream content;
    content << in.rdbuf();
    nlohmann::json document;
    vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
    if (!vexo::common::ReadBoundedJson(content.str(), &document, &error)) {
      // Turning the read failure into an exception lets the single catch below log it; no flag has
      // changed at this point.
      throw std::runtime_error(vexo::common::JsonReadErrorText(error));
    }
    {
      rtc::RecursiveLockScope lock(&_capabilityLock);
      // A non-object document such as "[true]" changes nothing, and success is still logged.
      if (document.is_object()) {
        // Flags are visited in this fixed order, and a non-boolean member stops the loop with
        // earlier flags already written. For example,
        // {"encoderH265Supported":false,"decoderH265Supported":"no"} clears the encoder flag and
        // then throws.
        const std::pair<const char*, bool*> flags[] = {
            {"encoderH265Supported", &_devCapability.encoderH265Supported},
            {"decoderH265Supported", &_devCapability.decoderH265Supported},
            {"hardwareAecSupported", &_devCapability.hardwareAecSupported},
            {"superResolutionSupported", &_devCapability.superResolutionSupported},
        };
        for (const auto& [name, flag] : flags) {
          auto it = document.find(name);
          if (it != document.end()) *flag = it->get<bool>();  // throws unless a boolean
        }
      }
    }
    RTC_LOG(LS_INFO) << "loadDeviceCapability success: " << path;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "loadDeviceCapability exception: " << e.what();
  }
}

// Rewrites the file as a 4-space-indented object. nlohmann::json's default object keeps keys
// sorted, so decoderH265Supported comes before encoderH265Supported.
void SDKConfigManager::saveDeviceCapability() {
  const std::string path = configFilePath(kDevCapFile);
  // Holding the lock across the write keeps two saves from interleaving in the file.
  rtc::RecursiveLockScope lock(&_capabilityLock);
  try {
    nlohmann::json flags = nlohmann::json::object();
    flags["encoderH265Supported"] = _devCapability.encoderH265Supported;
    flags["decoderH265Supported"] = _devCapability.decoderH265Supported;
    flags["hardwareAecSupported"] = _devCapability.hardwareAecSupported;
    flags["superResolutionSupported"] = _devCapability.superResolutionSupported;
    // An empty path from configFilePath fails to open here and is logged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      RTC_LOG(LS_ERROR) << "saveDeviceCapability failed to open file: " << path;
      return;
    }
    out << flags.dump(4);
    RTC_LOG(LS_INFO) << "saveDeviceCapability success: " << path;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "saveDeviceCapability exception: " << e.what();
  }
}

// Keys are exact and case-sensitive. Any other key, including "" or "Encoder_h265", reads as
// false.
bool SDKConfigManager::getDevCapability(const std::string& key) {
  rtc::RecursiveLockScope lock(&_capabilityLock);
  if (key == "encoder_h265") return _devCapability.encoderH265Supported;
  if (key == "decoder_h265") return _devCapability.decoderH265Supported;
  if (key == "hardware_aec") return _devCapability.hardwareAecSupported;
  if (key == "super_resolution") return _devCapability.superResolutionSupported;
  return false;
}

// Returns null until initMachinePerIdenty has built the record.
MachinePerfIdentyConfig* SDKConfigManager::machinePerfIdentyConfig() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _machinePerfIdentyConfig.get();
}

bool SDKConfigManager::lowMachineDowngraded() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _lowMachineDowngraded;
}

// Read by runCapabilityQuery when the thread starts, so set it before init for the first thread to
// use it.
void SDKConfigManager::setCapabilityDelayForTesting(std::function<bool(int64_t delayMs)> delay) {
  rtc::RecursiveLockScope lock(&_configLock);
  _capabilityDelayForTesting = std::move(delay);
}

// Read once per initMachinePerIdenty call; a starter that throws is logged there.
void SDKConfigManager::setThreadStarterForTesting(
    std::function<std::thread(std::function<void()>)> starter) {
  rtc::RecursiveLockScope lock(&_configLock);
  _threadStarterForTesting = std::move(starter);
}

// Swaps the list out under the mutex and joins outside it, so a thread that takes
// _capabilityThreadsMutex (as waitCapabilityDelay does) can finish. Threads added after the swap
// are not joined.
void SDKConfigManager::joinCapabilityThreadsForTesting() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(_capabilityThreadsMutex);
    threads.swap(_capabilityThreads);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
