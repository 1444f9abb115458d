// libFuzzer entry point for the readers of server answers here: the
// capability answer, the access-SDP answer, the credential redaction of
// logged bodies, the dispatch answer and address splitting. Built in the fuzzing configuration
// (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/vexo_native/vexo/client/http/http_answers_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "nlohmann/json.hpp"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/http/http-manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  vexo::client::http::DeviceCapabilityResponse response;
  vexo::client::http::ReadDeviceCapabilityAnswer(200, input, "", &response);
  vexo::client::http::RedactCredentials(input);
  vexo::client::http::RedactAccessAnswer(input);
  for (bool manager_v2 : {false, true}) {
    for (int status : {200, 403}) {
      vexo::client::http::ReadAccessSdpAnswer(manager_v2, status, input, "Success");
    }
  }
  const nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
  if (!document.is_discarded()) {
    auto& dispatch = vexo::client::config_manager::DispatchConfig::instance();
    dispatch.isValidConfig(document);
    dispatch.parseConfig(document);
  }
  std::string scheme, host, path;
  int port = 443;
  vexo::client::http::parseUrl(input, scheme, host, port, path);
  return 0;
}
