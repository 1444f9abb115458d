/*
 * Builds and owns the engine context's parts from injected dependencies and wires them together.
 * The constructor moves the device facts and configuration store out of the dependency bundle into
 * shared pointers. It then makes the device information, log manager, configuration manager,
 * context wrapper and audio engine, and the parts that get `this` call back through the getters.
 * initialize creates the data directories, installs the process-wide device-information provider,
 * passes the application context to the media platform, then initialises configuration, logging,
 * the wrapper and the audio engine in that order.
 */
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"

#include <utility>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VContext/VDeviceInfoImp.h"
#include "vexo_native/VexoEngine/VContext/VexoAudioEngineImp.h"
#include "vexo_native/VexoEngine/VContext/VexoConfigManageImp.h"
#include "vexo_native/VexoEngine/VContext/VexoContextWrapperImpl.h"
#include "vexo_native/VexoEngine/VContext/VexoLogManageImp.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace VexoEngine {

ContextDependencies::ContextDependencies() = default;
ContextDependencies::ContextDependencies(ContextDependencies&&) = default;
ContextDependencies& ContextDependencies::operator=(ContextDependencies&&) = default;
ContextDependencies::~ContextDependencies() = default;

FactoryComponents::FactoryComponents() = default;
FactoryComponents::FactoryComponents(FactoryComponents&&) = default;
FactoryComponents::~FactoryComponents() = default;

VexoContextImp::VexoContextImp(ContextDependencies dependencies)
    : deps_(std::move(dependencies)),
      device_facts_(std::move(deps_.device)),
      config_store_(std::move(deps_.config)) {
  device_info_ = std::make_unique<VDeviceInfoImp>(device_facts_.get());
  log_manage_ = std::make_unique<VexoLogManageImp>(this, deps_.reports.get());
  config_manage_ = std::make_unique<VexoConfigManageImp>(this, config_store_);
  context_wrapper_ = CreateContextWrapper(deps_.media.get(), deps_.factory_maker);
  audio_engine_ = std::make_unique<VexoAudioEngineImp>(this);
  // Registered in the constructor, so lines logged before initialize already reach the log
  // manager.
  log_manage_->registerLogSink();
}

// The resets run in a different order than the members are declared: the audio engine and wrapper,
// which reach other parts through this context, go first, and the log manager goes last.
VexoContextImp::~VexoContextImp() {
  audio_engine_.reset();
  context_wrapper_.reset();
  device_info_.reset();
  config_manage_.reset();
  log_manage_.reset();
}

void VexoContextImp::CreateDataDirectory(const std::string& path) {
  // Only the first character is tested: e.g. "" and "relative/data" are refused with an error
  // line, while "/data/app" is created with its parents.
  if (path.empty() || path[0] != '/') {
    RTC_LOG(LS_ERROR) << "VexoContextImp::initialize data directory is not absolute: \"" << path
                      << "\"; nothing created";
    return;
  }
  vexo::client::signal::CreateDirectories(path);
}

bool VexoContextImp::initialize(const void* engineContext) {
  const std::string data_directory = device_info_->getDataDirectory();
  CreateDataDirectory(data_directory);
  // Repeats the absolute-path test because an empty directory plus "/dump_data" would give the
  // absolute "/dump_data" at the root; a relative base gives relative children, which
  // CreateDataDirectory refuses anyway.
  if (!data_directory.empty() && data_directory[0] == '/') {
    CreateDataDirectory(data_directory + "/dump_data");
    CreateDataDirectory(data_directory + "/download");
  }

  // The provider captures copies of the shared pointers, so the facts and store stay alive after
  // this context is destroyed.
  std::shared_ptr<DeviceFacts> facts = device_facts_;
  std::shared_ptr<ConfigStore> store = config_store_;
  vexo::client::signal::SetDeviceInfoProvider([facts, store](const std::string& key) {
    return DeviceInfoProviderValue(key, facts.get(), store.get());
  });

  // The application context is passed on only when there is both a media platform and an engine
  // context; with a null engineContext this is skipped and the rest still runs.
  if (deps_.media && engineContext) {
    deps_.media->SetApplicationContext(static_cast<const EngineContext*>(engineContext)->context);
  }

  // Configuration goes before logging, so the store and configuration hook are in place when the
  // log manager initialises.
  config_manage_->initialize();
  log_manage_->initialize();
  rtc::LastTraceRegistry::SetEnabled(true);
  context_wrapper_->initialize();
  // A failed audio initialisation is only logged; initialize still returns true.
  if (!audio_engine_->initialize(engineContext)) {
    RTC_LOG(LS_ERROR) << "Audio engine initialization failed";
  }
  return true;
}

IDeviceInfo* VexoContextImp::getDeviceInfo() { return device_info_.get(); }
IRtcLogManage* VexoContextImp::getLogManage() { return log_manage_.get(); }
IRtcConfigManage* VexoContextImp::getConfigManage() { return config_manage_.get(); }
IRtcContextWrapper* VexoContextImp::getContextWrapper() { return context_wrapper_.get(); }
IRtcAudioEngine* VexoContextImp::getAudioEngine() { return audio_engine_.get(); }

}  // namespace VexoEngine
