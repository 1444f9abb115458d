/*
 * Keeps device-information texts in a key-ordered map and turns the "deviceScore" entry into a
 * 32-bit score. The score keeps its default until initDeviceScore reads a usable number, so
 * setBaseInfo has to run first.
 */
#include "vexo_native/vexo/client/config/machine_perf_identy_config.h"

#include <errno.h>
#include <stdlib.h>

#include <exception>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace config_manager {

void MachinePerfIdentyConfig::setBaseInfo(const std::string& key, const std::string& value) {
  RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::setBaseInfo key:" << key << " value:" << value;
  // The pair is logged before this check, so rejected pairs still appear in the log; a repeated
  // key overwrites the earlier value.
  if (key.empty() || value.empty()) return;
  _baseInfoMap[key] = value;
}

std::string MachinePerfIdentyConfig::getBaseInfo(const std::string& key) const {
  if (key.empty()) return std::string();
  auto it = _baseInfoMap.find(key);
  return it == _baseInfoMap.end() ? std::string() : it->second;
}

void MachinePerfIdentyConfig::initDeviceScore() {
  const std::string text = getBaseInfo("deviceScore");
  if (text.empty()) {
    RTC_LOG(LS_ERROR) << "getConfigString(\"device_score\") is empty.";
    return;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno only on failure, so it is cleared first; a stale ERANGE would otherwise
  // reject a good number.
  errno = 0;
  const long long value = strtoll(begin, &end, 10);
  // end == begin means no digit was read. Trailing text is ignored, so "45abc" gives 45, while
  // 3000000000 keeps the old score.
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return;
  _device_score = static_cast<int32_t>(value);
}

void MachinePerfIdentyConfig::printConfigInfo() const {
  try {
    for (const auto& [key, value] : _baseInfoMap) {
      RTC_LOG(LS_INFO) << "MachinePerfIdentyConfig::printConfigInfo _baseInfoMap key:" << key
                       << " value:" << value;
    }
    RTC_LOG(LS_INFO) << "printConfigInfo _device_score:" << _device_score;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "MachinePerfIdentyConfig printConfigInfo exception:" << e.what();
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
