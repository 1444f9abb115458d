// The configuration store's files and the remote update: the postback file
// (a downloaded document used at the next start while it has not expired),
// the application's configuration text, "share_config.json", and the
// log-configuration service that delivers documents.
#include <fstream>
#include <sstream>
#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

// Loads and stores the configuration store's documents and runs the remote update. At start,
// loadConfigByType takes either the postback file, accepted only with a non-zero integer
// expireTime not yet passed, or the application's text. Both pass through ParseOrNull,
// isValidConfigDocument and installConfigDocument. checkAndUpdateVexoConfig posts a task on
// _configUpdateThread that asks the log-configuration service whether a document waits for this
// device. On an integer 200 with a date, the base64 date is decoded and saved as the postback file
// for the next start, and the service entry is deleted.
constexpr char kPostbackFile[] = "/sdk_config_postback.json";
constexpr char kShareConfigFile[] = "/share_config.json";
// Both paths are appended to the configured prefix; a prefix of "/p" gives
// "/p/v1/getDeviceLogConfig".
constexpr char kQueryPath[] = "/v1/getDeviceLogConfig";
constexpr char kDeletePath[] = "/v1/removeDeviceLogConfig";

// -1 for a byte outside the base64 alphabet.
int Base64Value(unsigned char c) {
  // Maps A–Z to 0–25, a–z to 26–51, digits to 52–61, '+' to 62 and '/' to 63; for example 'b'
  // gives 27.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Text that ReadBoundedJson rejects becomes a null json, which every caller treats like any other
// non-object.
nlohmann::json ParseOrNull(const std::string& text) {
  // Documents come from the configuration service or its cached copy.
  nlohmann::json document;
  if (!vexo::common::ReadBoundedJson(text, &document)) return nlohmann::json();
  return document;
}

}  // namespace

const char kDefaultDevLogConfHost[] = "https://devlog.norvane.example:443";

// name is appended directly, so it must begin with '/', as "/dev_cap.json" does.
std::string SDKConfigManager::configFilePath(const char* name) {
  rtc::RecursiveLockScope lock(&_configLock);
  // Without a directory no file is read or written (the "path" stays empty
  // and fails to open) rather than landing in the file system's root.
  if (_configDir.empty()) return std::string();
  return _configDir + name;
}

// Returns wall-clock seconds, or the testing clock when one is set. The hook is copied under the
// lock and called outside it.
int64_t SDKConfigManager::nowSeconds() {
  std::function<int64_t()> clock;
  {
    rtc::RecursiveLockScope lock(&_configLock);
    clock = _nowSecondsForTesting;
  }
  // Microseconds are divided by 1000000, truncating to whole seconds.
  return clock ? clock() : rtc::WallClockMicros() / 1000000;
}

void SDKConfigManager::setClockForTesting(std::function<int64_t()> nowSeconds) {
  rtc::RecursiveLockScope lock(&_configLock);
  _nowSecondsForTesting = std::move(nowSeconds);
}

// source 1 means the postback file and 2 means the application's text; any other value returns
// false. _configSource records which source was taken.
bool SDKConfigManager::loadConfigByType(int32_t source) {
  // The application's text is fetched before the lock: the SDK globals take
  // their own lock, and they read this store under it.
  std::string text;
  if (source == 2) {
    SdkConfigServices services = getSdkConfigServices();
    if (services.applicationConfigText) text = services.applicationConfigText();
  }
  rtc::RecursiveLockScope lock(&_configLock);
  if (source == 1) {
    // _configSource changes only on success, so a failed postback leaves the earlier source in
    // place.
    const bool loaded = loadLocalConfig(configFilePath(kPostbackFile));
    if (loaded) _configSource = 1;
    return loaded;
  }
  if (source == 2) {
    // Empty text or a missing service returns false and leaves _configSource alone.
    if (text.empty()) return false;
    loadConfigString(text);
    // The application's text counts as the source even when it is unusable.
    _configSource = 2;
    return true;
  }
  return false;
}

// Returns true only when the document was installed. Every failure (no file, empty text, invalid,
// undated, expired or thrown) is logged and returns false.
bool SDKConfigManager::loadLocalConfig(const std::string& path) {
  RTC_LOG(LS_INFO) << "::loadLocalConfig path:" << path;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path;
      return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // Secrets are masked before the file's text reaches the log.
    RTC_LOG(LS_INFO) << "::loadLocalConfig strAll:" << vexo::common::MaskSecrets(text);
    if (text.empty()) return false;
    const nlohmann::json document = ParseOrNull(text);
    if (!isValidConfigDocument(document)) return false;

    auto expire = document.find("expireTime");
    // expireTime must be a JSON integer other than 0; a float, a string or 0 counts as undated.
    // Signed and unsigned integers are each compared in their own type.
    const bool dated = expire != document.end() && expire->is_number_integer() &&
                       (expire->is_number_unsigned() ? expire->get<uint64_t>() != 0
                                                     : expire->get<int64_t>() != 0);
    if (!dated) {
      RTC_LOG(LS_ERROR) << " expireTime == 0";
      return false;
    }
    const int64_t now = nowSeconds();
    // Expired means now is strictly later than expireTime: with expireTime 100, a now of 100 still
    // loads and 101 does not. A negative clock never counts as past an unsigned expireTime.
    const bool expired = expire->is_number_unsigned()
                             ? now >= 0 && static_cast<uint64_t>(now) > expire->get<uint64_t>()
                             : now > expire->get<int64_t>();
    if (expired) {
      RTC_LOG(LS_ERROR) << " currentTime > expireTime";
      return false;
    }
    installConfigDocument(document);
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadLocalConfig exception:" << e.what();
    return false;
  }
}

// Follows the same path as loadLocalConfig but has no expiry check.
bool SDKConfigManager::loadConfigString(const std::string& text) {
  if (text.empty()) return false;
  try {
    const nlohmann::json document = ParseOrNull(text);
    if (!isValidConfigDocument(document)) return false;
    installConfigDocument(document);
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigString exception:" << e.what();
    return false;
  }
}

// Replaces the file with the compact dump. A failure is only logged; the caller gets no result.
void SDKConfigManager::saveConfigFile(const nlohmann::json& document, const std::string& path) {
  RTC_LOG(LS_INFO) << "::saveConfigFile path:" << path;
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path;
      return;
    }
    const std::string text = document.dump();
    RTC_LOG(LS_INFO) << "::saveConfigFile strAll:" << vexo::common::MaskSecrets(text);
    out << text;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " saveConfigFile exception:" << e.what();
  }
}

// Stores the two values as getConfigString returns them at the time of the call. The unit test
// shows this runs before the low-machine downgrade, so the file keeps the un-downgraded
// enable_qzaimanager.
void SDKConfigManager::saveShareConfigToFile() {
  const std::string path = configFilePath(kShareConfigFile);
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      RTC_LOG(LS_ERROR) << " open file fail:" << path;
      return;
    }
    nlohmann::json share = nlohmann::json::object();
    share["enable_qzaimanager"] = getConfigString("enable_qzaimanager");
    share["beauty_effect_params"] = getConfigString("beauty_effect_params");
    const std::string text = share.dump();
    RTC_LOG(LS_INFO) << "::saveShareConfigToFile strAll:" << vexo::common::MaskSecrets(text);
    out << text;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " saveShareConfigToFile exception:" << e.what();
  }
}

void SDKConfigManager::checkAndUpdateVexoConfig() {
  // Without a device id nothing is asked. A missing app id becomes the literal "appid", which is
  // used only in the log.
  const std::string deviceId = getBaseInfo("deviceid");
  std::string appId = getBaseInfo("appid");
  if (appId.empty()) appId = "appid";
  RTC_LOG(LS_INFO) << "checkAndUpdateVexoConfig deviceId:" << deviceId << " appId:" << appId;
  if (deviceId.empty()) return;
  // The HTTP calls run on _configUpdateThread, not the caller's thread. The task captures this, so
  // the store must outlive it.
  _configUpdateThread->PostTask(RTC_FROM_HERE_WITH_FUNCTION("checkAndUpdateVexoConfig"),
                                [this, deviceId] {
                                  queryDevLogConfigNeedUploaded(
                                      deviceId + "-config",
                                      [this, deviceId](const std::string& body) {
                                        handleDevLogConfigAnswer(deviceId, body);
                                      },
                                      [](const std::string&) {});
                                });
}

// An unreadable or non-object body gives waiting false with no error text. For example,
// {"code":404,"error":"x"} gives waiting false with error "x", and
// {"code":200,"result":{"date":"d"}} gives hasResult with date "d" and an empty deviceId.
SDKConfigManager::DevLogConfigAnswer SDKConfigManager::parseDevLogConfigAnswer(
    const std::string& body) {
  DevLogConfigAnswer parsed;
  const nlohmann::json answer = ParseOrNull(body);
  if (!answer.is_object()) return parsed;
  auto code = answer.find("code");
  // Only an integer 200 means a document is waiting (200.0 does not).
  parsed.waiting = code != answer.end() && code->is_number_integer() &&
                   (code->is_number_unsigned() ? code->get<uint64_t>() == 200
                                               : code->get<int64_t>() == 200);
  if (!parsed.waiting) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) parsed.error = error->get<std::string>();
    return parsed;
  }
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return parsed;
  parsed.hasResult = true;
  // A missing or non-string member reads as an empty string.
  auto text_member = [&](const char* name) {
    auto it = result->find(name);
    return it != result->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  parsed.deviceId = text_member("deviceId");
  parsed.date = text_member("date");
  return parsed;
}

void SDKConfigManager::handleDevLogConfigAnswer(const std::string& deviceId,
                                                const std::string& body) {
  const DevLogConfigAnswer answer = parseDevLogConfigAnswer(body);
  if (!answer.waiting) {
    RTC_LOG(LS_INFO) << "checkAndPostBack error:" << answer.error;
    return;
  }
  // A 200 without a result object or without a date does nothing, not even the delete.
  if (!answer.hasResult || answer.date.empty()) return;
  RTC_LOG(LS_INFO) << "checkUpdateSDKConfig return deviceId:" << deviceId
                   << " date:" << answer.date;
  updateSDKConfigFile(answer.date);
  // The entry goes whether or not the document could be stored, so a bad
  // document is not fetched again at every join.
  deleteLogUploadConfig(answer.deviceId, [](const std::string&) {}, [](const std::string&) {});
}

// Calls onSuccess with the body only when a response with a non-empty body arrived; otherwise
// onFailure gets a message. The HTTP status is not checked here, because parseDevLogConfigAnswer
// judges the code inside the body.
void SDKConfigManager::queryDevLogConfigNeedUploaded(
    const std::string& deviceId, const std::function<void(const std::string&)>& onSuccess,
    const std::function<void(const std::string&)>& onFailure) {
  const std::string host = getDevLogConfHost();
  const std::string path = getDevLogConfPathPrefix() + kQueryPath;
  RTC_LOG(LS_INFO) << "query host:" << host << " path:" << path << "?deviceId=" << deviceId;
  // The id travels percent-encoded as a query parameter.
  http::HttpClient client(http::HttpGeneration::kV0, host);
  // The call returns only once the result is known, which blocks this thread for the whole
  // request.
  http::HttpResult result = client.Get(path, {{"deviceId", deviceId}}, {});
  std::string message = "queryDevLogConfigNeedUploaded. ";
  if (!result.has_response) {
    message += "network error";
    if (onFailure) onFailure(message);
  } else if (result.body.empty()) {
    message += "error: response is null";
    if (onFailure) onFailure(message);
  } else {
    message += "finish body:" + result.body;
    if (onSuccess) onSuccess(result.body);
  }
  RTC_LOG(LS_INFO) << message;
}

// Uses the same outcome rules as the query, except that onSuccess receives the log message rather
// than the raw body.
void SDKConfigManager::deleteLogUploadConfig(
    const std::string& deviceId, const std::function<void(const std::string&)>& onSuccess,
    const std::function<void(const std::string&)>& onFailure) {
  const std::string host = getDevLogConfHost();
  const std::string path = getDevLogConfPathPrefix() + kDeletePath;
  RTC_LOG(LS_INFO) << "delete host:" << host << " path:" << path << "?deviceId=" << deviceId;
  http::HttpClient client(http::HttpGeneration::kV0, host);
  http::HttpResult result = client.Delete(path, {{"deviceId", deviceId}}, {});
  std::string message = "deleteLogUploadConfig. ";
  if (!result.has_response) {
    message += "error:network error";
    if (onFailure) onFailure(message);
  } else if (result.body.empty()) {
    message += "error:response is null";
    if (onFailure) onFailure(message);
  } else {
    message += "finish body:" + result.body;
    if (onSuccess) onSuccess(message);
  }
  RTC_LOG(LS_INFO) << message;
}

// Returns false, leaving any existing file unchanged, when the decoded bytes are not a JSON
// object.
bool SDKConfigManager::updateSDKConfigFile(const std::string& encoded) {
  std::string data;
  try {
    data = base64Decode(encoded);
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "updateSDKConfigFile exception:" << e.what();
    // After a throw, data is empty, so the parse below fails and false is returned.
    data.clear();
  }
  RTC_LOG(LS_INFO) << "updateSDKConfigFile data:" << vexo::common::MaskSecrets(data);
  const nlohmann::json document = ParseOrNull(data);
  if (!document.is_object()) {
    RTC_LOG(LS_INFO) << "updateSDKConfigFile isValidConfigJson false";
    return false;
  }
  // Expiry and the "default" layer are checked when the file is loaded.
  saveConfigFile(document, configFilePath(kPostbackFile));
  return true;
}

// Decodes up to the first byte outside the alphabet. Each four characters give three bytes, a tail
// of two gives one byte and a tail of three gives two; a single leftover character is dropped.
std::string SDKConfigManager::base64Decode(const std::string& text) {
  std::string bytes;
  uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    const int value = Base64Value(c);
    if (value < 0) break;  // "=", a line break or any other byte ends the data
    // group holds at most 24 bits before it is reset, so uint32_t cannot overflow.
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<char>((group >> 16) & 0xff));
      bytes.push_back(static_cast<char>((group >> 8) & 0xff));
      bytes.push_back(static_cast<char>(group & 0xff));
      group = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, and shifting right by 4 keeps the top 8. Three characters hold 18
  // bits, and shifts of 10 and 2 give the two bytes.
  if (count == 2) {
    bytes.push_back(static_cast<char>((group >> 4) & 0xff));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>((group >> 10) & 0xff));
    bytes.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  return bytes;
}

std::string SDKConfigManager::getDevLogConfHost() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _devLogConfHost;
}

std::string SDKConfigManager::getDevLogConfPathPrefix() {
  rtc::RecursiveLockScope lock(&_configLock);
  return _devLogConfPathPrefix;
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
