// libFuzzer entry point for what the configuration store reads from servers
// and from its cache files: the log-configuration service's answer, the
// base64 document it carries, configuration documents and "dev_cap.json".
// Built in the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus
// folder:
//   build-fuzz/vexo_native/vexo/client/config/sdk_config_answers_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

using vexo::client::config_manager::SDKConfigManager;

namespace {

// One store for the whole run, its files in a directory of its own.
SDKConfigManager* Store() {
  static SDKConfigManager* const store = [] {
    const char* tmpdir = getenv("TMPDIR");
    std::string dir = std::string(tmpdir ? tmpdir : "/tmp") + "/sdk_config_fuzz_XXXXXX";
    char* made = mkdtemp(dir.data());
    auto* manager = SDKConfigManager::CreateForTesting().release();
    manager->init(made ? made : "");
    return manager;
  }();
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  Store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  SDKConfigManager* store = Store();
  const SDKConfigManager::DevLogConfigAnswer answer =
      SDKConfigManager::parseDevLogConfigAnswer(input);
  const std::string decoded =
      SDKConfigManager::base64Decode(answer.date.empty() ? input : answer.date);
  store->loadConfigString(decoded);
  store->loadConfigString(input);
  store->loadConfig();
  {
    std::ofstream out(store->getConfigDir() + "/dev_cap.json", std::ios::binary | std::ios::trunc);
    out << input;
  }
  store->loadDeviceCapability();
  {
    std::ofstream out(store->getConfigDir() + "/sdk_config_postback.json",
                      std::ios::binary | std::ios::trunc);
    out << input;
  }
  store->loadConfigByType(1);
  return 0;
}
