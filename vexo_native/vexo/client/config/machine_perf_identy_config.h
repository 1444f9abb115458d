// The device's machine-performance record: a few device-information values
// and the device score derived from them. The configuration store makes one
// at initialisation, publishes the score as the base information "dscore"
// (matched by A/B conditions) and lowers some defaults when it is low.
//
//   MachinePerfIdentyConfig record;
//   record.setBaseInfo("deviceScore", "45");
//   record.initDeviceScore();
//   if (record.getDeviceScore() <= 50) LowerDefaults();
//
// Used on the thread that initialises the store; not locked.
#ifndef VEXO_CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_
#define VEXO_CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_

#include <stdint.h>

#include <map>
#include <string>

#include "vexo_native/vexo/common/singleton.h"

namespace vexo {
namespace client {
namespace config_manager {

class MachinePerfIdentyConfig : public vexo::common::singleton<MachinePerfIdentyConfig> {
 public:
  // The store owns its own record rather than the process-wide one.
  MachinePerfIdentyConfig() = default;
  ~MachinePerfIdentyConfig() override = default;

  static constexpr int32_t kDefaultDeviceScore = 70;

  // Logged; stored only when both key and value are non-empty.
  void setBaseInfo(const std::string& key, const std::string& value);
  // "" for an empty or unknown key.
  std::string getBaseInfo(const std::string& key) const;
  // The score becomes the decimal number at the start of "deviceScore"
  // (leading blanks and a sign allowed); no number, or one beyond 32 bits,
  // keeps it; an empty value keeps it with an error line.
  void initDeviceScore();
  int32_t getDeviceScore() const { return _device_score; }
  void printConfigInfo() const;

 private:
  std::map<std::string, std::string> _baseInfoMap;
  int32_t _device_score = kDefaultDeviceScore;
};

}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_MACHINE_PERF_IDENTY_CONFIG_H_
