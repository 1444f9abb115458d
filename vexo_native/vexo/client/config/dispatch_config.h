// The cached answer of the dispatch service: the edge access point's URL, the
// city code and the device's external IP address as the service saw it. A new
// answer is written to "<dir>/dispatch_config_<environment>.json" with a
// validity of 24 hours, so a later start can use it without asking again.
//
//   DispatchConfig::instance().setConfigDir(app_data_dir);
//   DispatchConfig::instance().saveConfigFile(answer["result"]);
//   std::string url = DispatchConfig::instance().getAccessUrl();  // "https://edge…"
//
// Every value is read and written under one recursive lock; the getters may
// read the cache file (once per call while their value is empty).
#ifndef VEXO_CLIENT_CONFIG_DISPATCH_CONFIG_H_
#define VEXO_CLIENT_CONFIG_DISPATCH_CONFIG_H_

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/common/singleton.h"

namespace vexo {
namespace client {
namespace config_manager {

class DispatchConfig : public vexo::common::singleton<DispatchConfig> {
 public:
  virtual ~DispatchConfig();

  void setConfigDir(const std::string& dir);
  // Stamps the answer valid for 24 hours, applies it and writes the file.
  void saveConfigFile(const nlohmann::json& dispatch);
  // Reads and applies the cache file; false when absent, unreadable or expired.
  bool loadLocalConfig();

  std::string getAccessUrl();
  std::string getCityCode();
  std::string getExtranetIp();

  std::string getConfigFilePath();
  bool isValidConfig(const nlohmann::json& document);
  void parseConfig(const nlohmann::json& document);

  // For tests: the wall clock in microseconds since the epoch (the system's
  // when empty), and a return to the freshly constructed state.
  void SetWallClockForTesting(std::function<int64_t()> clock);
  void ResetForTesting();

 private:
  friend class vexo::common::singleton<DispatchConfig>;
  DispatchConfig();
  int64_t NowMicros();

  std::recursive_mutex lock_;
  std::string config_dir_;
  int64_t up_to_date_ = 0;
  std::string access_url_;
  std::string city_code_;
  std::string extranet_ip_;
  std::function<int64_t()> clock_;
};

}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_DISPATCH_CONFIG_H_
