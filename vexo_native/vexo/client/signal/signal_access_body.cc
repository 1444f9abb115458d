/*
 * Builds the JSON body that a data-channel signalling connection posts when it connects. The body
 * holds the offer's DTLS or SRTP parameters, the capability flags, and two embedded JSON texts
 * built from the global configuration: one for the worker, which includes the A/B list, and one
 * for the peer. The A/B list is made from the per-test states in the order of
 * ABTestManager::ABTestName. The finished body is logged only after it has passed through the
 * access-answer redaction.
 */
#include "vexo_native/vexo/client/signal/signal_access_body.h"

#include "rtc_base/logging.h"
#include "rtc_base/vexo_ab_test.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"
#include "vexo_native/vexo/client/http/http-manager.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"

namespace vexo {
namespace client {
namespace signal {

using nlohmann::json;

const json& SctpStreamCounts() {
  // Allocated once and never destroyed, so the reference stays valid even while static objects are
  // being destroyed.
  static const json* const counts = new json({{"OS", 1024u}, {"MIS", 1024u}});
  return *counts;
}

json BuildAbTestList(const std::vector<config_manager::AbTestState>& states) {
  const std::vector<std::string>& names = ABTestManager::ABTestName;
  // The states are matched to names by position, so a list of any other length gives null rather
  // than wrong pairings.
  if (states.size() < 5 || states.size() != names.size()) return nullptr;
  json list = json::array();
  // The first four tests are settled for every device and never reported.
  for (size_t i = 4; i < states.size(); ++i) {
    // The element name counts from 2: position 4 gives "ab_test2", and with 20 names the last
    // position, 19, gives "ab_test17".
    list.push_back({{"ab_element", "ab_test" + std::to_string(i - 2)},
                    {"ab_name", names[i]},
                    {"in_ab", states[i].inAb},
                    {"hit_ab", states[i].hitAb}});
  }
  return list;
}

json BuildSignalAccessBody(const SignalAccessBodyInputs& inputs, const VexoGlobalConfig& global,
                           const std::vector<config_manager::AbTestState>& ab_states) {
  json body = json::object();
  // qzSctp is the inverse of the disabled flag: 1 unless it is disabled.
  body["sctpCapabilities"] = {{"numStreams", SctpStreamCounts()}, {"qzSctp", inputs.qz_sctp_disabled ? 0 : 1}};
  body["sdkVersion"] = inputs.sdk_version;
  body["deviceType"] = inputs.device_type;
  body["dcSignalBrotli"] = inputs.brotli_enabled ? 1 : 0;
  body["enableMultiIce"] = global.EnableIceMrc ? 1 : 0;
  if (inputs.direct_srtp) {
    body["srtpParameters"] = sfuclient::Sdp::Utils::extractSrtpParameters(inputs.offer);
  } else {
    body["dtlsParameters"] = sfuclient::Sdp::Utils::extractDtlsParameters(inputs.offer);
  }

  // The strategy is reported only when clearing is switched on. For example, with clearing off, a
  // strategy of 7 is still reported as "0".
  const bool clear_pacer_queue = global.EnableWorkerClearPacerQue.load();
  const int32_t clear_strategy = global.WokerClearQueStrategy;

  json ab_list = BuildAbTestList(ab_states);
  RTC_LOG(LS_INFO) << "[ABTest] " << CompactJson(ab_list);

  json worker = {
      {"peerPriority", std::to_string(global.PeerPriority)},
      {"downgradeIndication", std::to_string(global.DowngradeIndication)},
      {"downgradeCapability", std::to_string(global.DowngradeCapability)},
      {"clearPacerQueue", clear_pacer_queue ? std::to_string(clear_strategy) : std::string("0")},
      {"enableMuteVideoStream", global.EnableWorkerMuteVideo.load() ? "1" : "0"},
      {"enableMuteScreenStream", global.EnableWorkerMuteScreen.load() ? "1" : "0"},
      {"enableSmartFec", global.EnableSmartFec != 0 ? "1" : "0"},
      {"ab_test", ab_list},
  };
  // The member is absent, not "", when end-to-end allocation is off.
  if (global.EnableE2eBitrateAllocate) worker["clientSupportE2EFeedBackVersion"] = "v0";
  // Stored as text, so the receiving side gets a string holding compact JSON, not a nested object.
  body["c2wData"] = CompactJson(worker);

  json peer = {{"peerPriority", std::to_string(global.PeerPriority)},
               {"downgradeIndication", std::to_string(global.DowngradeIndication)}};
  body["c2pData"] = CompactJson(peer);

  // Redacted, because in direct-SRTP mode the body carries the offer's master keys.
  RTC_LOG(LS_INFO) << "connect body " << http::RedactAccessAnswer(CompactJson(body));
  return body;
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
