// VexoEngine::VDeviceInfoImp: the device information of the engine context,
// read from the platform's device facts on every call, and the
// device-information provider that answers GetDeviceInfoValue for the
// configuration, report and room clients.
//
//   VexoEngine::VDeviceInfoImp info(&facts);
//   info.setDeviceId("abc");               // process-wide override
//   info.getDeviceId();                    // "abc"
//   VexoEngine::DeviceInfoProviderValue("cpuability", &facts, &store);   // "8.000000"
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VDEVICEINFOIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VDEVICEINFOIMP_H_

#include <stdint.h>

#include <string>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"

namespace VexoEngine {

class VDeviceInfoImp : public IDeviceInfo {
 public:
  // `facts` is borrowed and must outlive this object.
  explicit VDeviceInfoImp(DeviceFacts* facts) : facts_(facts) {}

  std::string getDeviceType() override;
  std::string getSdkVersion() override;
  // The override when it is not empty, else the platform's unique id.
  std::string getDeviceId() override;
  // Replaces the process-wide override; "" clears it.
  void setDeviceId(const std::string& deviceId) override;
  std::string getDeviceModel() override;
  // DeviceUtils.getOsVersion, the same text the provider answers for
  // "osVersion".
  std::string getOsVersion() override;
  std::string getDataDirectory() override;
  // Leading integer of the CPU maximum-frequency text.
  int32_t getCpuUtilization() override;
  // Leading integer of the CPU name text.
  int32_t getCpuSystem() override;

 private:
  DeviceFacts* const facts_;
};

// The process-wide device-id override shared by every VDeviceInfoImp and the
// provider.
std::string DeviceIdOverride();

// The decimal integer at the start of `text` (leading blanks, an optional
// sign, digits up to the first non-digit); 0 without one or out of 32-bit
// range.
int32_t LeadingInt32(const std::string& text);

// The provider's answer for `key` (exact, case-sensitive keys); keys it does
// not know come from the configuration store's base information.
std::string DeviceInfoProviderValue(const std::string& key, DeviceFacts* facts,
                                    ConfigStore* config);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VDEVICEINFOIMP_H_
