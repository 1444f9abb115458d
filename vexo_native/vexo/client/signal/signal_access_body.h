// The JSON document that a data-channel signalling connection posts to the
// access service when it connects: its SCTP capabilities, SDK version and
// device type, the DTLS fingerprints of its local offer (or, in direct-SRTP
// mode, the offer's SDES crypto lines), the payload compression it uses, and
// the worker and peer settings with the A/B list as embedded JSON texts.
//
//   SignalAccessBodyInputs in;
//   in.offer = sdpengine::parse(offer_sdp);
//   in.sdk_version = "2.6.1";
//   in.device_type = "android";
//   in.qz_sctp_disabled = config.disableQzSctp;
//   in.brotli_enabled = true;
//   nlohmann::json body = BuildSignalAccessBody(
//       in, *VexoGlobalConfig::GetInstance(), SDKConfigManager::instance().getAbTestStates());
//   std::string text = body.dump();   // members in ascending key order
//
// The direct-SRTP body carries the offer's SRTP master keys: log it only
// through http::RedactAccessAnswer (as the builder's own log line does).
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_ACCESS_BODY_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_ACCESS_BODY_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

namespace vexo {
namespace client {
namespace signal {

struct SignalAccessBodyInputs {
  // The local offer as sdpengine::parse gives it.
  nlohmann::json offer;
  std::string sdk_version;
  std::string device_type;
  // The connection's peer-connection configuration member `disable_qz_sctp`.
  bool qz_sctp_disabled = true;
  bool brotli_enabled = false;
  // SDES crypto lines instead of DTLS parameters.
  bool direct_srtp = false;
};

// The stream counts offered for SCTP: {"MIS":1024,"OS":1024}.
const nlohmann::json& SctpStreamCounts();

// The A/B list: one element per state from position 4 on, when there are at
// least 5 states and as many as ABTestManager::ABTestName has names; else
// JSON null.
nlohmann::json BuildAbTestList(const std::vector<config_manager::AbTestState>& states);

// The whole body. Reads the global settings from `global`. The SFU layer's
// parameter extraction may throw for a malformed offer; the caller handles it.
nlohmann::json BuildSignalAccessBody(const SignalAccessBodyInputs& inputs, const VexoGlobalConfig& global,
                                     const std::vector<config_manager::AbTestState>& ab_states);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_ACCESS_BODY_H_
