// VexoEngine::VexoContextImp: the engine context. It owns the device
// information, the log manager, the configuration manager, the context
// wrapper (with the peer-connection factory) and the audio engine wrapper,
// and its initialize prepares the data directories, installs the
// device-information provider and initialises the owned objects in order.
//
//   VexoEngine::VexoContextImp context(VexoEngine::DefaultContextDependencies());
//   context.initialize(&engine_context);       // once, on "sdk_thread"
//   context.getLogManage()->setLogCallback(...);
#ifndef VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTIMP_H_

#include <memory>
#include <string>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"

namespace VexoEngine {

class VDeviceInfoImp;
class VexoAudioEngineImp;
class VexoConfigManageImp;
class VexoLogManageImp;

class VexoContextImp : public IRtcContext {
 public:
  // Makes the device information, log manager, configuration manager,
  // context wrapper and audio engine wrapper, in that order, and registers
  // the log manager as a log sink.
  explicit VexoContextImp(ContextDependencies dependencies);
  // Destroys the audio engine wrapper, context wrapper, device information,
  // configuration manager and log manager, in that order.
  ~VexoContextImp() override;

  // `engineContext` points at the engine's EngineContext (may be null).
  // Always true.
  bool initialize(const void* engineContext) override;
  IDeviceInfo* getDeviceInfo() override;
  IRtcLogManage* getLogManage() override;
  IRtcConfigManage* getConfigManage() override;
  IRtcContextWrapper* getContextWrapper() override;
  IRtcAudioEngine* getAudioEngine() override;

 private:
  // Creates `path` with its parents (mode 0755). An empty or relative path
  // is refused with an error line: it would land at the file-system root or
  // in the process's working directory.
  static void CreateDataDirectory(const std::string& path);

  ContextDependencies deps_;
  // Shared with the process-wide device-information provider and
  // configuration hook, which outlive the engine.
  std::shared_ptr<DeviceFacts> device_facts_;
  std::shared_ptr<ConfigStore> config_store_;
  // Declared in the order they are destroyed last to first.
  std::unique_ptr<VexoLogManageImp> log_manage_;
  std::unique_ptr<VexoConfigManageImp> config_manage_;
  std::unique_ptr<VDeviceInfoImp> device_info_;
  std::unique_ptr<IRtcContextWrapper> context_wrapper_;
  std::unique_ptr<VexoAudioEngineImp> audio_engine_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCONTEXT_VEXOCONTEXTIMP_H_
