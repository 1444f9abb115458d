// Connects the configuration store to the SDK layers above it: the
// application's configuration text and the device information of the SDK
// globals, the HTTP manager's address splitting and device-capability query.
// The engine calls it once at start, before SDKConfigManager::init.
//
//   vexo::client::config_manager::installSdkConfigServices();
//   SDKConfigManager::instance().init(config_dir);
#ifndef VEXO_CLIENT_CONFIG_SDK_CONFIG_SERVICES_H_
#define VEXO_CLIENT_CONFIG_SDK_CONFIG_SERVICES_H_

namespace vexo {
namespace client {
namespace config_manager {

void installSdkConfigServices();

}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_SDK_CONFIG_SERVICES_H_
