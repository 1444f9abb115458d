#include "vexo_native/vexo/client/config/sdk_config_defaults.h"

#include <errno.h>
#include <stdlib.h>

namespace vexo {
namespace client {
namespace config_manager {

namespace {

struct CatalogueRow {
  ConfigValueType type;
  const char* key;
  const char* defaultValue;
};

constexpr CatalogueRow kCatalogue[] = {
#define SDK_CONFIG_DEFAULT(type, key, default_value) {type, key, default_value},
#include "vexo_native/vexo/client/config/internal/sdk_config_defaults_table.inc"
#undef SDK_CONFIG_DEFAULT
};

ConfigDefaultsMap* BuildCatalogue() {
  auto* map = new ConfigDefaultsMap();
  map->max_load_factor(1.0f);
  map->reserve(sizeof(kCatalogue) / sizeof(kCatalogue[0]));
  // emplace keeps an entry that is already there: the first listing of a key
  // wins.
  for (const CatalogueRow& row : kCatalogue) {
    map->emplace(row.key, ConfigDefaultEntry{row.type, row.defaultValue});
  }
  return map;
}

// Built at load so that no lookup on another thread ever builds it; the
// function-local static also serves static initialisers of other files that
// run earlier.
const bool kCatalogueBuiltAtLoad = (sdkConfigDefaults(), true);

}  // namespace

ConfigDefaultsMap& sdkConfigDefaults() {
  // Never destroyed: readers on other threads may outlive static destruction.
  static ConfigDefaultsMap* const catalogue = BuildCatalogue();
  (void)kCatalogueBuiltAtLoad;
  return *catalogue;
}

const ConfigDefaultEntry* findConfigDefault(const std::string& key) {
  const ConfigDefaultsMap& catalogue = sdkConfigDefaults();
  auto it = catalogue.find(key);
  return it == catalogue.end() ? nullptr : &it->second;
}

void replaceConfigDefault(const std::string& key, ConfigValueType type,
                          const std::string& defaultValue) {
  sdkConfigDefaults()[key] = ConfigDefaultEntry{type, defaultValue};
}

bool isConfigValueValid(int32_t type, const std::string& text) {
  switch (type) {
    case kSwitch:
      return text == "0" || text == "1";
    case kBool:
      return text == "true" || text == "false";
    case kInt: {
      if (text.empty()) return false;
      const char* begin = text.c_str();
      char* end = nullptr;
      errno = 0;
      strtoll(begin, &end, 10);
      return end != begin && errno != ERANGE;
    }
    case kFloat: {
      if (text.empty()) return false;
      const char* begin = text.c_str();
      char* end = nullptr;
      errno = 0;
      strtof(begin, &end);
      return end != begin && errno != ERANGE;
    }
    default:
      return true;
  }
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
