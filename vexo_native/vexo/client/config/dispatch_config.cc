/*
 * Keeps the dispatch service's answer (city code, extranet IP and an access URL built from
 * protocol and domain) both in memory and in a per-environment JSON file. saveConfigFile stamps
 * the answer with the current time plus the validity period, parses it into fields and writes the
 * file; each getter returns its cached field or, when that is empty, reloads the file, which is
 * accepted only while its stamp is in the future. One recursive mutex guards all state, and it
 * must be recursive because locked methods call each other, as in getAccessUrl to loadLocalConfig
 * to parseConfig and NowMicros. The clock can be replaced for tests.
 */
#include "vexo_native/vexo/client/config/dispatch_config.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {
constexpr int64_t kValidityMicros = 86400000000LL;  // 24 hours
}  // namespace

DispatchConfig::DispatchConfig() = default;
DispatchConfig::~DispatchConfig() = default;

void DispatchConfig::setConfigDir(const std::string& dir) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  config_dir_ = dir;
}

// Stamping and expiry checks share this source, so a test clock moves both.
int64_t DispatchConfig::NowMicros() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return clock_ ? clock_() : rtc::WallClockMicros();
}

std::string DispatchConfig::getConfigFilePath() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // For a dir "/tmp" and environment "x" the path is "/tmp/dispatch_config_x.json".
  return config_dir_ + "/dispatch_config_" + vexo::client::signal::GetEnvironmentName() + ".json";
}

// Requires an object with an integer "upTodate" strictly later than now and an object "dispatch";
// a stamp equal to now already counts as expired.
bool DispatchConfig::isValidConfig(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  auto stamp = document.find("upTodate");
  if (stamp == document.end() || !stamp->is_number_integer()) return false;
  if (!(NowMicros() < stamp->get<int64_t>())) return false;
  auto dispatch = document.find("dispatch");
  return dispatch != document.end() && dispatch->is_object();
}

// Tolerant of any input: a missing or non-object "dispatch" parses as an empty object, and each
// field is overwritten only when its key holds a string, so absent keys keep their earlier values.
void DispatchConfig::parseConfig(const nlohmann::json& document) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto stamp = document.is_object() ? document.find("upTodate") : document.end();
  if (stamp != document.end() && stamp->is_number_integer()) up_to_date_ = stamp->get<int64_t>();
  nlohmann::json d = nlohmann::json::object();
  if (document.is_object()) {
    auto dispatch = document.find("dispatch");
    if (dispatch != document.end() && dispatch->is_object()) d = *dispatch;
  }
  auto text = [&d](const char* key, std::string* out) {
    auto it = d.find(key);
    if (it != d.end() && it->is_string()) {
      *out = it->get<std::string>();
      return true;
    }
    return false;
  };
  text("cityCode", &city_code_);
  text("extranetIp", &extranet_ip_);
  std::string protocol, domain;
  text("protocol", &protocol);
  text("domain", &domain);
  access_url_ = protocol + "://" + domain;
}

// Every failure (no file, empty text, unparsable or expired content, an exception) returns false
// and leaves the cached fields untouched.
bool DispatchConfig::loadLocalConfig() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  try {
    std::string path = getConfigFilePath();
    RTC_LOG(LS_INFO) << "DispatchConfig::loadLocalConfig path:" << path;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      RTC_LOG(LS_ERROR) << "DispatchConfig open file fail:" << path;
      return false;
    }
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RTC_LOG(LS_INFO) << "DispatchConfig::loadLocalConfig strAll:" << vexo::common::MaskSecrets(all);
    if (all.empty()) return false;
    // The file holds what the dispatch service answered: read it bounded.
    nlohmann::json document;
    // Unparsable text becomes null json, which isValidConfig rejects.
    if (!vexo::common::ReadBoundedJson(all, &document)) document = nlohmann::json();
    if (!isValidConfig(document)) return false;
    parseConfig(document);
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "DispatchConfig loadLocalConfig exception:" << e.what();
    return false;
  }
}

void DispatchConfig::saveConfigFile(const nlohmann::json& dispatch) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  try {
    int64_t up_to_date = NowMicros() + kValidityMicros;
    nlohmann::json document = {{"dispatch", dispatch}, {"upTodate", up_to_date}};
    // The fields are updated before the file is opened, so they are served in memory even if the
    // write fails.
    parseConfig(document);
    std::string path = getConfigFilePath();
    RTC_LOG(LS_INFO) << "DispatchConfig::saveConfigFile path:" << path
                     << "upTodate: " << rtc::FormatLocalTime(up_to_date);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      RTC_LOG(LS_ERROR) << "DispatchConfig open file fail:" << path;
      return;
    }
    std::string all = document.dump();
    RTC_LOG(LS_INFO) << "DispatchConfig::saveConfigFile strAll:" << vexo::common::MaskSecrets(all);
    out << all;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "DispatchConfig saveConfigFile exception:" << e.what();
  }
}

// A successful reload refreshes all three fields at once; cached values are not checked for expiry
// again once loaded.
std::string DispatchConfig::getAccessUrl() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!access_url_.empty()) return access_url_;
  return loadLocalConfig() ? access_url_ : std::string();
}

std::string DispatchConfig::getCityCode() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!city_code_.empty()) return city_code_;
  return loadLocalConfig() ? city_code_ : std::string();
}

std::string DispatchConfig::getExtranetIp() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!extranet_ip_.empty()) return extranet_ip_;
  return loadLocalConfig() ? extranet_ip_ : std::string();
}

void DispatchConfig::SetWallClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  clock_ = std::move(clock);
}

// Also drops the test clock, so the wall clock is used again.
void DispatchConfig::ResetForTesting() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  config_dir_.clear();
  up_to_date_ = 0;
  access_url_.clear();
  city_code_.clear();
  extranet_ip_.clear();
  clock_ = nullptr;
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
