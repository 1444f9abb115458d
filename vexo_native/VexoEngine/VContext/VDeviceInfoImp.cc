/*
 * Answers device-information queries from a DeviceFacts object that is read afresh on every call.
 * A single process-wide device-id override, guarded by a mutex, is consulted before the platform's
 * unique id by both VDeviceInfoImp and DeviceInfoProviderValue. LeadingInt32 turns the CPU
 * frequency and CPU name texts into integers. The provider maps fixed, case-sensitive keys to
 * facts or to derived values, and hands any other key to the configuration store.
 */
#include "vexo_native/VexoEngine/VContext/VDeviceInfoImp.h"

#include <ctype.h>
#include <stdlib.h>

#include <limits>
#include <mutex>

#include "jni/device_utils.h"

namespace VexoEngine {
namespace {

// Never destroyed, so the override stays readable while other statics are being torn down.
std::mutex& OverrideMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::string& OverrideText() {
  static std::string* text = new std::string();
  return *text;
}

}  // namespace

// Returns a copy, so callers use the id without holding the lock.
std::string DeviceIdOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return OverrideText();
}

int32_t LeadingInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A sign followed by a blank, as in "- 4", finds no digit here and gives 0.
  if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return 0;
  int64_t value = 0;
  // Stopping once the value passes 2147483648 keeps the int64 from overflowing on long digit runs
  // such as twenty nines.
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // One past the magnitude of the smallest int32 is already out of range.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  // "2147483648" survives the loop because it equals max+1, but it is rejected here. "-2147483648"
  // passes because the negation makes it exactly INT32_MIN.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

std::string VDeviceInfoImp::getDeviceType() { return facts_->DeviceType(); }
std::string VDeviceInfoImp::getSdkVersion() { return facts_->SdkVersion(); }

std::string VDeviceInfoImp::getDeviceId() {
  std::string id = DeviceIdOverride();
  // An empty override counts as unset.
  return id.empty() ? facts_->UniqueDeviceId() : id;
}

void VDeviceInfoImp::setDeviceId(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverrideText() = deviceId;
}

std::string VDeviceInfoImp::getDeviceModel() { return facts_->DeviceMode(); }
std::string VDeviceInfoImp::getOsVersion() { return facts_->OsVersion(); }
std::string VDeviceInfoImp::getDataDirectory() { return facts_->DataDirectory(); }
int32_t VDeviceInfoImp::getCpuUtilization() { return LeadingInt32(facts_->CpuMaxFreq()); }
int32_t VDeviceInfoImp::getCpuSystem() { return LeadingInt32(facts_->CpuName()); }

std::string DeviceInfoProviderValue(const std::string& key, DeviceFacts* facts,
                                    ConfigStore* config) {
  if (key == "deviceType") return facts->DeviceType();
  if (key == "deviceId") {
    std::string id = DeviceIdOverride();
    return id.empty() ? facts->UniqueDeviceId() : id;
  }
  if (key == "deviceModel") return facts->DeviceMode();
  if (key == "osType") return facts->OsType();
  if (key == "osVersion") return facts->OsVersion();
  if (key == "sdkType") return facts->SdkType();
  if (key == "sdkVersion") return facts->SdkVersion();
  if (key == "cpuUtilization") return facts->CpuMaxFreq();
  if (key == "cpuCoreCount") return facts->CpuCoreCount();
  if (key == "cpuSystem" || key == "cpuModelInfo") return facts->CpuName();
  if (key == "memMB") return vexo::android::GetProcessMemoryMB();
  if (key == "totalMemMB") return facts->TotalMemory();
  if (key == "cpuability") {
    return vexo::android::internal::CpuAbilityFromTexts(facts->CpuMaxFreq(),
                                                        facts->CpuCoreCount());
  }
  if (key == "memcapacity") {
    return vexo::android::internal::MemoryCapacityFromText(facts->TotalMemory());
  }
  if (key == "cpubrandstring") return vexo::android::internal::CpuBrandFromName(facts->CpuName());
  // "netType" is always empty and never reaches the configuration store.
  if (key == "netType") return "";
  // A null store yields an empty answer for any key not handled above.
  return config ? config->GetBaseInfo(key) : std::string();
}

}  // namespace VexoEngine
