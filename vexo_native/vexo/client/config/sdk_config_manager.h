// The SDK configuration store: every configuration key of the SDK answered as
// text from, in order, the "filters" layer, the A/B layer, the "default"
// layer of the loaded configuration document and the built-in catalogue
// (sdk_config_defaults.h); plus the base information (device, application and
// room facts) that the layers' conditions are matched against.
//
//   installSdkConfigServices();           // sdk_config_services.h: globals, HTTP
//   SDKConfigManager& config = SDKConfigManager::instance();
//   config.setBaseInfo("deviceid", device_id);
//   config.setBaseInfo("sdkver", "2.6.1");
//   config.init(config_dir);
//   installSdkConfigValueHook();          // GetConfigValue() now answers from here
//   int64_t ms = config.getConfigInt("signal_leave_room_timeout", 500);
//   config.reloadConfig();                // at every room join
//   config.checkAndUpdateVexoConfig();    // a waiting document, for the next start
//   bool h265 = config.getDevCapability("decoder_h265");
//
// Values are texts everywhere; every reader converts them itself. Switches
// answer "0"/"1" and flags "true"/"false" exactly as the catalogue types them.
// Every lookup logs "getConfigString key:<key> value:<value> cfrom:<n>" at info
// severity (n: 0 filters, 1 A/B, 2 default layer, 3 catalogue).
//
// Thread safety: every operation may be called from any thread. One recursive
// lock guards the base information, the document, the layers and the A/B
// states; a lookup takes it once per source, so a lookup racing a rebuild may
// combine sources from before and after it.
#ifndef VEXO_CLIENT_CONFIG_SDK_CONFIG_MANAGER_H_
#define VEXO_CLIENT_CONFIG_SDK_CONFIG_MANAGER_H_

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/thread.h"
#include "vexo_native/vexo/client/config/machine_perf_identy_config.h"
#include "vexo_native/vexo/client/config/sdk_config_defaults.h"
#include "vexo_native/vexo/client/http/device_capability.h"
#include "vexo_native/vexo/common/singleton.h"

namespace vexo {
namespace client {
namespace config_manager {

// One A/B test as the configuration document gives it, with this device's draw.
struct AbTestItem {
  bool state = false;        // the value this device uses after the draw
  bool configValue = false;  // the value under test
  int32_t random = -1;       // the draw, 1 to 100; -1 before the first draw
  int32_t percent = 0;       // size of the test group and of the control group
  bool inAbTest = false;     // in the test group or in the control group
};

// This device's part in one test of ABTestManager::ABTestName, sent to the
// servers as "in_ab" and "hit_ab".
struct AbTestState {
  bool inAb = false;   // takes part in the test
  bool hitAb = false;  // the value the A/B decision gives
};

// What the store asks of the SDK layers above it: the SDK globals and the HTTP
// manager read the store themselves, so they hand these in rather than being
// linked from here. installSdkConfigServices() (sdk_config_services.h) sets
// the real ones at engine start; a missing member means "nothing there" (no
// application text, empty device information, no capability query, no
// "dev_log_conf_url" override).
struct SdkConfigServices {
  // The application's configuration text (getSDKConfigString).
  std::function<std::string()> applicationConfigText;
  // A device-information value (GetDeviceInfoValue).
  std::function<std::string(const std::string& key)> deviceInfoValue;
  // Splits a service address into base (scheme://host:port) and path.
  std::function<void(const std::string& url, std::string& base, std::string& path)>
      splitUrlHostAndPath;
  // Runs the capability query of HttpManagerV2 (`useV2`) or HttpManager,
  // calling back on the calling thread before it returns.
  std::function<void(bool useV2, const std::string& url,
                     const http::DeviceCapabilityRequest& request,
                     const http::DeviceCapabilityCallback& callback)>
      queryDeviceCapability;
};
// Replaces the process-wide services (all managers share them).
void setSdkConfigServices(SdkConfigServices services);
SdkConfigServices getSdkConfigServices();

// The built-in address of the log-configuration service.
extern const char kDefaultDevLogConfHost[];

class SDKConfigManager : public vexo::common::singleton<SDKConfigManager> {
 public:
  ~SDKConfigManager() override;

  // A separate manager built exactly as the instance is, for tests; it shares
  // the process-wide catalogue, hooks and A/B manager with the instance.
  static std::unique_ptr<SDKConfigManager> CreateForTesting();

  // Called once by the engine after "sdkver", "deviceid", "devicemodel" and
  // "osver" are stored: keeps `configDir`, computes the device bucket from
  // "deviceid" and "sdkver", loads the document (the unexpired postback file,
  // else the application's text), builds the layers, writes
  // "share_config.json", identifies the machine and takes the
  // log-configuration service from "dev_log_conf_url".
  void init(const std::string& configDir);

  // --- Configuration files and the remote update.
  // Source 1: the postback file; source 2: the application's text (true for
  // any non-empty text, even one that does not parse). Sets _configSource.
  bool loadConfigByType(int32_t source);
  // Loads, checks ("default" object, unexpired "expireTime") and installs a
  // cached document.
  bool loadLocalConfig(const std::string& path);
  // Parses, checks and installs a configuration text (no expiry test).
  bool loadConfigString(const std::string& text);
  // Writes `document` compactly to `path`; failures are logged.
  void saveConfigFile(const nlohmann::json& document, const std::string& path);
  // Writes "share_config.json": "beauty_effect_params" and
  // "enable_qzaimanager" as getConfigString answers them.
  void saveShareConfigToFile();
  // Posts a remote update to "config_update_thread" and returns at once:
  // GET the waiting document for "<deviceid>-config", store it as the
  // postback file (used from the next start), then DELETE the entry.
  void checkAndUpdateVexoConfig();
  // Blocking calls of the log-configuration service; the device id travels
  // percent-encoded. The query hands the body to `onSuccess`; the delete
  // hands its whole log message.
  void queryDevLogConfigNeedUploaded(const std::string& deviceId,
                                     const std::function<void(const std::string&)>& onSuccess,
                                     const std::function<void(const std::string&)>& onFailure);
  void deleteLogUploadConfig(const std::string& deviceId,
                             const std::function<void(const std::string&)>& onSuccess,
                             const std::function<void(const std::string&)>& onFailure);
  // What an answer of the log-configuration query says: `waiting` only for
  // an integer "code" 200; then "result"'s "deviceId" and "date" when it is
  // an object; otherwise the "error" text.
  struct DevLogConfigAnswer {
    bool waiting = false;
    std::string error;
    bool hasResult = false;
    std::string deviceId;
    std::string date;
  };
  static DevLogConfigAnswer parseDevLogConfigAnswer(const std::string& body);
  // Decodes a downloaded base64 document and stores it as the postback file
  // when it is a JSON object.
  bool updateSDKConfigFile(const std::string& encoded);
  // Standard base64; stops at "=" or at the first character outside the
  // alphabet.
  static std::string base64Decode(const std::string& text);
  // The log-configuration service as init set it.
  std::string getDevLogConfHost();
  std::string getDevLogConfPathPrefix();

  // --- Device capability and machine-performance identification.
  // Makes the machine-performance record once (score, "dscore", low-machine
  // downgrade) and, when "device_capability_url" is set, starts the
  // capability query on a thread of its own after kCapabilityQueryDelayMs.
  void initMachinePerIdenty();
  // Reads "dev_cap.json" into the capability flags.
  void loadDeviceCapability();
  // Writes the capability flags to "dev_cap.json" (four-space indentation).
  void saveDeviceCapability();
  // "encoder_h265", "decoder_h265", "hardware_aec", "super_resolution";
  // false for any other key.
  bool getDevCapability(const std::string& key);
  // The record, or null before initMachinePerIdenty made it.
  MachinePerfIdentyConfig* machinePerfIdentyConfig();
  bool lowMachineDowngraded();

  static constexpr int64_t kCapabilityQueryDelayMs = 2000;
  // For tests: the wall clock in whole seconds used by the expiry test, and
  // the wait before the capability query (called on the query's thread with
  // kCapabilityQueryDelayMs; returning false ends the thread without a
  // query). Empty functions restore the real ones.
  void setClockForTesting(std::function<int64_t()> nowSeconds);
  void setCapabilityDelayForTesting(std::function<bool(int64_t delayMs)> delay);
  // For tests: how the capability thread is made (a starter that throws
  // stands for a system that cannot make threads).
  void setThreadStarterForTesting(std::function<std::thread(std::function<void()>)> starter);
  // Waits until every capability thread started so far has ended.
  void joinCapabilityThreadsForTesting();

  // Stores a base-information fact; an empty key is logged and ignored.
  void setBaseInfo(const std::string& key, const std::string& value);
  // The stored fact, or "" for an empty or unknown key.
  std::string getBaseInfo(const std::string& key);

  // The key's value; "" for a key that no source knows. Never fails.
  std::string getConfigString(const std::string& key);
  // The key's value read as a base-10 64-bit integer the way strtol reads it
  // (leading blanks, a sign, digits, the rest ignored). An empty value gives
  // `defaultValue` silently; an unreadable one gives it with the info line
  // "get config err:<reason>".
  int64_t getConfigInt(const std::string& key, int64_t defaultValue);

  std::string getConfigDir();

  // loadConfig() then printConfigInfo(); the room client calls it at every join.
  void reloadConfig();
  // Rebuilds the "default", "filters" and A/B layers from the loaded document,
  // then re-reads "dev_cap.json".
  void loadConfig();
  // Logs the manager's state, then reportConfigInfo().
  void printConfigInfo();
  // Posts the "profileEvent" configuration report through the event hook.
  void reportConfigInfo();

  // One entry per name of ABTestManager::ABTestName, in list order; empty
  // until the first build of the layers.
  std::vector<AbTestState> getAbTestStates();

  // Installs `document` as the configuration document the layers are built
  // from (the file loaders' last step); a string "configVer" becomes the
  // current version. Takes effect at the next loadConfig().
  void installConfigDocument(const nlohmann::json& document);
  // Which source produced the document: 0 none, 1 the cached file, 2 the
  // application's text.
  void setConfigSource(int32_t source);
  // What the room client reports with a join: the document's version, the
  // source number above and the device's A/B bucket (0 to 100).
  std::string getConfigVersion();
  int32_t getConfigSource();
  int32_t getAbBucket();

  // Replaces a catalogue default under the lock (low-performing devices).
  void replaceConfigDefault(const std::string& key, ConfigValueType type,
                            const std::string& defaultValue);

  // The layer builders, each under the lock for its whole run; loadConfig()
  // calls them in this order. A failure inside one is logged and ends that
  // builder with what it had stored.
  void loadConfigByDefaut();
  void loadConfigByFilter();
  void loadABFilter();
  void loadConfigByABTest();

  // Whether some condition set of the array `conditions` holds for this
  // device. Throws std::invalid_argument / std::out_of_range when a
  // percentage or room id is not a number (the filters builder catches it).
  bool matchFilterList(const nlohmann::json& conditions);
  // Whether the base value `baseValue` of `name` satisfies `item`: version
  // rules (">1.2", "<1.2", "1.2") for "sdkver", score rules for "dscore",
  // exact equality otherwise.
  bool isMatchConfigItem(const std::string& name, const std::string& baseValue,
                         const std::string& item);
  // An object whose member "default" is an object.
  static bool isValidConfigDocument(const nlohmann::json& document);

 private:
  friend class vexo::common::singleton<SDKConfigManager>;
  SDKConfigManager();

  // Admits one member of a "default" or "filters" object into `layer`, or
  // records it in `_errorMap` under `prefix` + key.
  void admitLayerValue(std::map<std::string, std::string>* layer, const std::string& prefix,
                       const std::string& key, const nlohmann::json& value);
  bool matchCondition(const std::string& name, const nlohmann::json& value);
  void seedAbRandom();
  // Answers the remote update's query on "config_update_thread".
  void handleDevLogConfigAnswer(const std::string& deviceId, const std::string& body);
  // The capability query thread's body.
  void runCapabilityQuery(const std::string& url);
  // The default capability wait: interruptible by the destructor.
  bool waitCapabilityDelay(int64_t delayMs);
  int64_t nowSeconds();
  // Files need a configuration directory; "" + "/name" would be the root's.
  std::string configFilePath(const char* name);

  struct DevCapability {
    bool encoderH265Supported = false;
    bool decoderH265Supported = false;
    bool hardwareAecSupported = false;
    bool superResolutionSupported = false;
  };

  std::string _configDir;
  std::map<std::string, std::string> _baseInfoMap;
  std::map<std::string, std::string> _defaultMap;
  std::map<std::string, std::string> _filterMap;
  std::map<std::string, std::string> _errorMap;
  std::map<std::string, AbTestItem> _abTestMap;
  std::map<std::string, bool> _abTestResults;
  nlohmann::json _jsonConfig;
  std::string _configCurVer;
  rtc::RecursiveLock _configLock;
  int32_t _random_value = 0;
  std::vector<AbTestState> _abTestStates;
  int32_t _configSource = 0;
  double _fLoadTimeMs = 0;
  // The A/B draw's own generator, reseeded with the current second at every
  // draw; the C library's shared one is left to its other users.
  std::mt19937 _abRandom;
  std::unique_ptr<rtc::Thread> _configUpdateThread;
  bool _deviceInfoReported = false;
  bool _lowMachineDowngraded = false;
  std::unique_ptr<MachinePerfIdentyConfig> _machinePerfIdentyConfig;
  std::string _devLogConfHost = kDefaultDevLogConfHost;
  std::string _devLogConfPathPrefix;
  DevCapability _devCapability;
  rtc::RecursiveLock _capabilityLock;

  // Test seams, under _configLock.
  std::function<int64_t()> _nowSecondsForTesting;
  std::function<bool(int64_t)> _capabilityDelayForTesting;
  std::function<std::thread(std::function<void()>)> _threadStarterForTesting;
  // The capability threads: the store is a process-wide singleton, so they
  // run free, but a store that is destroyed (tests) wakes and joins them.
  std::mutex _capabilityThreadsMutex;
  std::condition_variable _capabilityWake;
  bool _stopping = false;
  std::vector<std::thread> _capabilityThreads;
};

// Makes GetConfigValue() (rtc_base/process_hooks.h) answer every key with
// SDKConfigManager::instance().getConfigString(key), log line included.
void installSdkConfigValueHook();

}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_SDK_CONFIG_MANAGER_H_
