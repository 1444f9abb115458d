// The catalogue of SDK configuration keys: each key's value type and built-in
// default text, and the check that a text fits a type.
//
// The catalogue is the last source of every configuration lookup and the type
// registry of downloaded values: a layer takes a value only for a catalogued
// key and only when the text passes isConfigValueValid for the key's type.
//
//   const ConfigDefaultEntry* entry = findConfigDefault("sctp_init_rtx_max_num");
//   if (entry != nullptr && isConfigValueValid(entry->type, " 12")) { ... }
//
// Keys are exact byte strings (case-sensitive, no trimming). The table is
// data, generated into internal/sdk_config_defaults_table.inc by
// tools/generate_sdk_config_defaults.py. It is built when the library is
// loaded; afterwards only replaceConfigDefault changes it, and every access
// is made under the configuration manager's lock.
#ifndef VEXO_CLIENT_CONFIG_SDK_CONFIG_DEFAULTS_H_
#define VEXO_CLIENT_CONFIG_SDK_CONFIG_DEFAULTS_H_

#include <stdint.h>

#include <string>
#include <unordered_map>

namespace vexo {
namespace client {
namespace config_manager {

enum ConfigValueType : int32_t {
  kSwitch = 0,  // "0" or "1"
  kBool = 1,    // "true" or "false"
  kInt = 2,     // a decimal integer
  kFloat = 3,   // a floating-point number
  kString = 4,  // free text
};

struct ConfigDefaultEntry {
  ConfigValueType type;
  std::string defaultValue;
};

using ConfigDefaultsMap = std::unordered_map<std::string, ConfigDefaultEntry>;

// The process-wide catalogue (584 keys). Callers hold the configuration
// manager's lock while they use it.
ConfigDefaultsMap& sdkConfigDefaults();

// The key's entry, or null for a key outside the catalogue.
const ConfigDefaultEntry* findConfigDefault(const std::string& key);

// Stores the entry for `key`, inserting the key when it is absent. Used to
// lower defaults on low-performing devices.
void replaceConfigDefault(const std::string& key, ConfigValueType type,
                          const std::string& defaultValue);

// Whether `text` is a valid value of `type`:
//   kSwitch  exactly "0" or "1";
//   kBool    exactly "true" or "false";
//   kInt     read as strtol reads base 10 (leading blanks, a sign, digits,
//            anything after ignored): at least one digit, fits 64 signed bits;
//   kFloat   read as strtof reads it: a number was read, no range error;
//   kString  and any other type value: always.
// No side effects; safe on any thread.
bool isConfigValueValid(int32_t type, const std::string& text);

}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_SDK_CONFIG_DEFAULTS_H_
