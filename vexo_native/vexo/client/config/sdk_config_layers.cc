// The override layers of SDKConfigManager: the "default" layer, the "filters"
// layer with its condition language, and the A/B layer with its draw.
#include <stdio.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <random>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/vexo_ab_test.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"

namespace vexo {
namespace client {
namespace config_manager {

namespace {

using nlohmann::json;

// These prefixes mark which layer rejected a key in _errorMap. For example,
// "[default]-sctp_rto_min" holds the rejected JSON text.
constexpr char kDefaultPrefix[] = "[default]-";
constexpr char kFiltersPrefix[] = "[filters]-";
constexpr char kAbTestPrefix[] = "[abTest]-";

// The text a layer holds for a JSON value: strings as they are, integers in
// decimal, other numbers narrowed to float and written as "%f" does; flags,
// null, objects and arrays give "" (and so fail every type but kString).
std::string LayerValueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Unsigned is tested before signed because an unsigned JSON number also counts as an integer.
  // That keeps 18446744073709551615 intact instead of reading it as int64.
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_float()) {
    char text[64];
    // The value goes through float before printing. For example, 2000.0 becomes "2000.000000" and
    // 0.1 becomes "0.100000".
    snprintf(text, sizeof(text), "%f", static_cast<double>(static_cast<float>(value.get<double>())));
    return text;
  }
  return std::string();
}

// Compact one-line JSON. Invalid UTF-8 is replaced instead of throwing.
std::string CompactText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads the first element of a percentage condition as a 32-bit number.
// False when it is not a non-empty string (the condition then does not hold);
// a text without digits throws, which ends the filters layer's build.
bool ReadPercentLimit(const json& value, int* limit) {
  if (value.empty() || !value[0].is_string()) return false;
  const std::string& text = value[0].get_ref<const std::string&>();
  if (text.empty()) return false;
  *limit = std::stoi(text, nullptr, 10);
  return true;
}

// Saturates instead of wrapping. For example, 5000000000 gives INT32_MAX.
int32_t ClampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// Keys missing from the defaults catalogue are dropped without a trace. Valid text is stored in
// the layer, and invalid values go to _errorMap under prefix plus key. Because operator[]
// overwrites, a later value for the same key wins.
void SDKConfigManager::admitLayerValue(std::map<std::string, std::string>* layer,
                                       const std::string& prefix, const std::string& key,
                                       const json& value) {
  const ConfigDefaultEntry* entry = findConfigDefault(key);
  if (entry == nullptr) return;
  std::string text = LayerValueText(value);
  if (isConfigValueValid(entry->type, text)) {
    (*layer)[key] = std::move(text);
  } else {
    _errorMap[prefix + key] = CompactText(value);
  }
}

void SDKConfigManager::loadConfigByDefaut() {
  rtc::RecursiveLockScope lock(&_configLock);
  try {
    // Clearing first means an absent or malformed layer leaves an empty map, not the previous
    // load's values. On an exception, the values admitted before it stay.
    _defaultMap.clear();
    if (!_jsonConfig.is_object()) return;
    auto layer = _jsonConfig.find("default");
    if (layer == _jsonConfig.end() || !layer->is_object()) return;
    for (auto it = layer->begin(); it != layer->end(); ++it) {
      admitLayerValue(&_defaultMap, kDefaultPrefix, it.key(), it.value());
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByDefaut exception:" << e.what();
  }
}

// An entry applies when its white list matches, or when it has a black list that does not match.
// An entry with neither list never applies. Later applying entries overwrite earlier ones key by
// key.
void SDKConfigManager::loadConfigByFilter() {
  rtc::RecursiveLockScope lock(&_configLock);
  try {
    _filterMap.clear();
    if (!_jsonConfig.is_object()) return;
    auto filters = _jsonConfig.find("filters");
    if (filters == _jsonConfig.end() || !filters->is_array()) return;
    for (const json& entry : *filters) {
      if (!entry.is_object()) continue;
      auto config = entry.find("config");
      if (config == entry.end() || !config->is_object()) continue;
      auto whiteList = entry.find("filter_white");
      const bool white = whiteList != entry.end() && whiteList->is_array() &&
                         matchFilterList(*whiteList);
      bool applies = white;
      auto blackList = entry.find("filter_black");
      if (blackList != entry.end() && blackList->is_array()) {
        // A white match applies even when the black list also matches.
        applies = white || !matchFilterList(*blackList);
      }
      if (!applies) continue;
      for (auto it = config->begin(); it != config->end(); ++it) {
        admitLayerValue(&_filterMap, kFiltersPrefix, it.key(), it.value());
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByFilter exception:" << e.what();
  }
}

// The sets are ORed and the conditions within a set are ANDed. An empty object holds trivially and
// so matches. Elements that are not objects are skipped.
bool SDKConfigManager::matchFilterList(const json& conditions) {
  if (!conditions.is_array()) return false;
  for (const json& set : conditions) {
    if (!set.is_object()) continue;
    bool holds = true;
    // Stops at the first condition that fails.
    for (auto it = set.begin(); it != set.end() && holds; ++it) {
      holds = matchCondition(it.key(), it.value());
    }
    if (holds) return true;
  }
  return false;
}

bool SDKConfigManager::matchCondition(const std::string& name, const json& value) {
  if (!value.is_array()) return false;
  if (name == "percent") {
    int limit = 0;
    if (!ReadPercentLimit(value, &limit)) return false;
    rtc::RecursiveLockScope lock(&_configLock);
    // With limit 30, a _random_value from 1 to 30 matches. A value of 0 or below never matches.
    return _random_value > 0 && _random_value <= limit;
  }
  if (name == "userroomid_percent" || name == "roomid_percent") {
    int limit = 0;
    if (!ReadPercentLimit(value, &limit)) return false;
    const std::string id = getBaseInfo(name == "roomid_percent" ? "roomid" : "userRoomId");
    if (id.empty()) return false;
    // Truncating remainder: a negative id gives a negative remainder.
    return std::stoll(id, nullptr, 10) % 100 < limit;
  }
  const std::string baseValue = getBaseInfo(name);
  // Any other condition name needs a non-empty base-info value of that name.
  if (baseValue.empty()) return false;
  for (const json& element : value) {
    if (!element.is_string()) continue;
    const std::string& item = element.get_ref<const std::string&>();
    // The plain equality also lets an sdkver item equal to the untrimmed version text match.
    if (isMatchConfigItem(name, baseValue, item) || (!item.empty() && item == baseValue)) {
      return true;
    }
  }
  return false;
}

// Only "sdkver" and "dscore" get ordered comparisons, and every other name needs exact equality.
// Every "v" and "-SNAPSHOT" is removed from the version, so "v5.2.1-SNAPSHOT" becomes "5.2.1".
// After that, ">5.2.0" needs the comparison to return 1 and "<" needs -1. Any other result fails.
bool SDKConfigManager::isMatchConfigItem(const std::string& name, const std::string& baseValue,
                                         const std::string& item) {
  if (item.empty()) return false;
  try {
    const bool isVersion = name == "sdkver";
    if (!isVersion && name != "dscore") return baseValue == item;
    std::string a = baseValue;
    if (isVersion) {
      a = signal::StringReplaceAll(signal::StringReplaceAll(a, "v", ""), "-SNAPSHOT", "");
      RTC_LOG(LS_INFO) << " sdkver0:" << a << " sdkver1:" << item;
    } else {
      RTC_LOG(LS_INFO) << " score0:" << a << " score1:" << item;
    }
    if (a.empty()) return false;
    if (a == item) return true;
    // An item without a leading '>' or '<' must equal the value exactly, which was already tested
    // above.
    if (item[0] != '>' && item[0] != '<') return false;
    const std::string bound = item.substr(1);
    const int order =
        isVersion ? signal::CompareVersion(a, bound) : signal::CompareIntText(a, bound);
    return item[0] == '>' ? order == 1 : order == -1;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " isMatchConfigItem exception:" << e.what();
    return false;
  }
}

void SDKConfigManager::loadABFilter() {
  rtc::RecursiveLockScope lock(&_configLock);
  try {
    _abTestMap.clear();
    if (!_jsonConfig.is_object()) return;
    auto tests = _jsonConfig.find("abTest");
    if (tests == _jsonConfig.end() || !tests->is_array()) return;
    for (const json& entry : *tests) {
      if (!entry.is_object()) continue;
      auto percent = entry.find("percent");
      // Percent must be a JSON integer other than -1. Other negatives pass, and such an entry
      // falls into the "out" branch of the draw. Large values are clamped to the int32 range.
      if (percent == entry.end() || !percent->is_number_integer() ||
          (!percent->is_number_unsigned() && percent->get<int64_t>() == -1)) {
        RTC_LOG(LS_ERROR) << " loadABFilter Error:" << CompactText(entry);
        continue;
      }
      const int32_t percentValue =
          percent->is_number_unsigned()
              ? static_cast<int32_t>(std::min<uint64_t>(percent->get<uint64_t>(), INT32_MAX))
              : ClampToInt32(percent->get<int64_t>());
      auto filter = entry.find("filter");
      if (filter != entry.end() && filter->is_object()) {
        auto deviceType = filter->find("device_type");
        if (deviceType != filter->end() && deviceType->is_array()) {
          bool android = false;
          for (const json& type : *deviceType) {
            if (type.is_string() && type.get_ref<const std::string&>() == "android") android = true;
          }
          // When a device_type list is present it must name "android", or the entry is skipped.
          if (!android) {
            RTC_LOG(LS_ERROR) << " Match Error:" << CompactText(entry) << " Device:"
                              << "android";
            continue;
          }
        }
        auto version = filter->find("sdkver");
        if (version != filter->end() && version->is_string() &&
            !version->get_ref<const std::string&>().empty() &&
            !isMatchConfigItem("sdkver", getBaseInfo("sdkver"),
                               version->get_ref<const std::string&>())) {
          RTC_LOG(LS_ERROR) << " loadABFilter Failed: UnMatch AbFilter:" << CompactText(*filter);
          continue;
        }
      }
      auto config = entry.find("config");
      if (config == entry.end() || !config->is_object()) continue;
      for (auto it = config->begin(); it != config->end(); ++it) {
        // Each test value must be an integer. Non-zero sets configValue, and state starts as its
        // opposite until the draw.
        if (!it.value().is_number_integer()) {
          _errorMap[kAbTestPrefix + it.key()] = CompactText(it.value());
          continue;
        }
        const bool nonZero = it.value().is_number_unsigned() ? it.value().get<uint64_t>() != 0
                                                             : it.value().get<int64_t>() != 0;
        AbTestItem item;
        item.state = !nonZero;
        item.configValue = nonZero;
        item.random = -1;
        item.percent = percentValue;
        item.inAbTest = false;
        // The first entry that names a test wins.
        _abTestMap.emplace(it.key(), item);
      }
    }
    // No draw has run yet, so every test logs "OutABTest" here.
    for (const auto& [name, item] : _abTestMap) {
      RTC_LOG(LS_INFO) << " ABFilter:" << name << " "
                       << (item.inAbTest ? "InABTest" : "OutABTest") << " Percent:" << item.percent
                       << " Value" << (item.configValue ? 1 : 0);
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByABTest exception:" << e.what();
  }
}

// Works on the _abTestMap and _filterMap that loadABFilter and loadConfigByFilter last built. Each
// test draws u from 0 to 99 and records random as u + 1. With percent 20, u 0–19 is the test group
// with the value, 20–39 is the control group, and 40–99 is outside the test with the opposite
// value.
void SDKConfigManager::loadConfigByABTest() {
  rtc::RecursiveLockScope lock(&_configLock);
  try {
    seedAbRandom();
    std::uniform_int_distribution<int32_t> draw(0, 99);
    for (auto& [name, item] : _abTestMap) {
      const int32_t u = draw(_abRandom);
      item.random = u + 1;
      const int32_t p = item.percent;
      // From 51 up, a control range of p draws past p would not fit inside 0–99.
      if (p >= 51) {
        // Everybody gets the value under test; nobody is in the test.
        item.state = item.configValue;
        item.inAbTest = false;
      } else if (u < p) {
        item.state = item.configValue;
        item.inAbTest = true;
      } else if (static_cast<int64_t>(u) < 2 * static_cast<int64_t>(p)) {
        item.state = !item.configValue;  // the control group
        item.inAbTest = true;
      } else {
        item.state = !item.configValue;
        item.inAbTest = false;
      }
    }

    std::map<std::string, bool> results;
    std::vector<AbTestState> states;
    std::string line;
    // Walks ABTestName in its order, so states has one entry per name in that order. A name
    // without a test is absent from results.
    for (const std::string& name : ABTestManager::ABTestName) {
      std::string piece;
      AbTestState state;
      auto item = _abTestMap.find(name);
      if (item == _abTestMap.end()) {
        piece = " AbTest Not Config";
      } else {
        piece = " Percent:" + std::to_string(item->second.percent) +
                " Random:" + std::to_string(item->second.random);
        state = AbTestState{item->second.inAbTest, item->second.state};
      }
      // A filter value for the name overrules the test for this device.
      auto filtered = _filterMap.find(name);
      // A non-empty filter value forces {false, false}. The name still goes into results, as
      // false, when it has a test.
      if (filtered != _filterMap.end() && !filtered->second.empty()) {
        state = AbTestState{false, false};
        piece += " Match Filter";
      }
      if (item != _abTestMap.end()) results[name] = state.hitAb;
      line += " Key:" + name + piece + " Value:" + (state.inAb ? "1" : "0") +
              (state.hitAb ? "1" : "0");
      states.push_back(state);
    }
    RTC_LOG(LS_INFO) << "[ABTest]:" << line;
    _abTestResults = results;
    // The same results are kept locally and passed to ABTestManager.
    ABTestManager::GetInstance().SetABTests(results);
    _abTestStates = std::move(states);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " loadConfigByABTest exception:" << e.what();
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
