/*
 * Runs the configuration manager over a shared configuration store. initialize copies four device
 * facts into the store, points the store and its dispatch cache at the data directory, and
 * installs the process-wide lookup hook; the getters read from the same store. initialize
 * dereferences the context's device information without a check, so the context must have built it
 * before calling this.
 */
#include "vexo_native/VexoEngine/VContext/VexoConfigManageImp.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace VexoEngine {

VexoConfigManageImp::VexoConfigManageImp(IRtcContext* context, std::shared_ptr<ConfigStore> store)
    : context_(context), store_(std::move(store)) {}

bool VexoConfigManageImp::initialize() {
  IDeviceInfo* device = context_->getDeviceInfo();
  const std::string sdk_version = device->getSdkVersion();
  const std::string device_id = device->getDeviceId();
  const std::string device_model = device->getDeviceModel();
  const std::string os_version = device->getOsVersion();
  store_->SetBaseInfo("sdkver", sdk_version);
  store_->SetBaseInfo("deviceid", device_id);
  store_->SetBaseInfo("devicemodel", device_model);
  store_->SetBaseInfo("osver", os_version);

  // Read once and used for both the store's init and the dispatch directory, so both get the same
  // path.
  const std::string data_directory = device->getDataDirectory();
  store_->Init(data_directory);
  store_->SetDispatchConfigDir(data_directory);

  // The hook holds the store itself, not this manager: the media stack may
  // look keys up after the engine (and this manager) are gone.
  std::shared_ptr<ConfigStore> store = store_;
  SetConfigValueHook([store](const std::string& key) { return store->GetConfigString(key); });

  rtc::SetLogThreadIds(true);
  rtc::SetLogTimestamps(true);
  return true;
}

std::string VexoConfigManageImp::getConfigString(const std::string& key) {
  return store_->GetConfigString(key);
}

// Clamps instead of truncating: e.g. a stored 3,000,000,000 becomes 2,147,483,647 and
// −3,000,000,000 becomes −2,147,483,648.
int32_t VexoConfigManageImp::getConfigInt(const std::string& key, int32_t defaultValue) {
  const int64_t value = store_->GetConfigInt(key, defaultValue);
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
      std::numeric_limits<int32_t>::max()));
}

}  // namespace VexoEngine
