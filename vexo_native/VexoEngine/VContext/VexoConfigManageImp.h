// VexoEngine::VexoConfigManageImp: the engine context's configuration
// manager. Its initialize hands the device facts to the process-wide SDK
// configuration store, initialises the store and the dispatch cache in the
// application's data directory, and makes every configuration lookup of the
// media stack (GetConfigValue) answer from the store.
//
//   VexoEngine::VexoConfigManageImp config(&context, store);
//   config.initialize();                            // on "sdk_thread", once
//   int32_t on = config.getConfigInt("event_report_enable", 1);
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONFIGMANAGEIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONFIGMANAGEIMP_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"

namespace VexoEngine {

class VexoConfigManageImp : public IRtcConfigManage {
 public:
  // `context` is borrowed (the context that owns this manager). The store is
  // shared with the process-wide configuration hook, which outlives the
  // engine.
  VexoConfigManageImp(IRtcContext* context, std::shared_ptr<ConfigStore> store);

  // "sdkver", "deviceid", "devicemodel" and "osver" into the store's base
  // information, then the store's init and the dispatch cache directory (the
  // data directory), the configuration hook, and thread-id and time prefixes
  // on log lines. Always true.
  bool initialize() override;
  std::string getConfigString(const std::string& key) override;
  // The store's integer, saturated to 32 bits.
  int32_t getConfigInt(const std::string& key, int32_t defaultValue) override;

 private:
  IRtcContext* const context_;
  const std::shared_ptr<ConfigStore> store_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONFIGMANAGEIMP_H_
