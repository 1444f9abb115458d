// The device-capability query's record and answer, shared by the HTTP
// manager that sends the query and the configuration store that fills the
// record and keeps the answer (which sits below the HTTP manager).
//
//   DeviceCapabilityRequest request;
//   request.osType = "android";
//   request.cpuCores = 8;
//   DeviceCapabilityCallback done = [](const DeviceCapabilityResponse& r) {
//     if (r.code == 200) Use(r.encoderH265Supported);
//   };
#ifndef VEXO_CLIENT_HTTP_DEVICE_CAPABILITY_H_
#define VEXO_CLIENT_HTTP_DEVICE_CAPABILITY_H_

#include <stdint.h>

#include <functional>
#include <string>

namespace vexo {
namespace client {
namespace http {

struct DeviceCapabilityRequest {
  std::string cpuModel;
  std::string osType;
  std::string osVersion;
  std::string deviceModel;
  double cpuFrequency = 0;
  int32_t cpuCores = 0;
  double memorySize = 0;
};

struct DeviceCapabilityResponse {
  int32_t code = 0;  // the service's code, the HTTP status, or -1 without an answer
  std::string message;
  bool encoderH265Supported = false;
  bool decoderH265Supported = false;
  bool hardwareAecSupported = false;
  bool superResolutionSupported = false;
};

using DeviceCapabilityCallback = std::function<void(const DeviceCapabilityResponse&)>;

}  // namespace http
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_HTTP_DEVICE_CAPABILITY_H_
