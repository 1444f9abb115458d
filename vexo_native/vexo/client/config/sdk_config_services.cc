/*
 * Fills an SdkConfigServices record with lambdas that forward to the signal layer's configuration
 * text and device information, and to the HTTP manager's URL splitting and device-capability
 * query. It then hands the record to setSdkConfigServices, so the configuration store reaches
 * those layers only through these functions.
 */
#include "vexo_native/vexo/client/config/sdk_config_services.h"

#include <string>
#include <utility>

#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace vexo {
namespace client {
namespace config_manager {

void installSdkConfigServices() {
  SdkConfigServices services;
  services.applicationConfigText = [] { return vexo::client::signal::getSDKConfigString(); };
  services.deviceInfoValue = [](const std::string& key) {
    return vexo::client::signal::GetDeviceInfoValue(key);
  };
  services.splitUrlHostAndPath = [](const std::string& url, std::string& base, std::string& path) {
    http::splitUrlHostAndPath(url, base, path);
  };
  services.queryDeviceCapability = [](bool useV2, const std::string& url,
                                      const http::DeviceCapabilityRequest& request,
                                      const http::DeviceCapabilityCallback& callback) {
    // useV2 selects the signed, https-only HttpManagerV2 query, and otherwise the unsigned
    // HttpManager one; each call builds a temporary manager.
    if (useV2) {
      http::HttpManagerV2().queryDeviceCapability(url, request, callback);
    } else {
      http::HttpManager().queryDeviceCapability(url, request, callback);
    }
  };
  setSdkConfigServices(std::move(services));
}

}  // namespace config_manager
}  // namespace client
}  // namespace vexo
