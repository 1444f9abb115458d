/*
 * Builds the compact JSON request bodies for signalling requests and the small texts handed to the
 * application with stream events. Each builder assembles an nlohmann::json value and serialises it
 * through CompactJson. Two file-local helpers decide what counts as empty and strip spaces from
 * names. BuildJoinRoomBody is the only builder that depends on more than its arguments. Its short
 * form passes the VexoGlobalConfig and SDKConfigManager singletons to the long form. The long form
 * reads two switches and writes back into the caller's sctpCapabilities, recordFileName and
 * liveStreamName.
 */
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"

#include <algorithm>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

// Null, {} and [] count as empty; numbers, strings, booleans and non-empty containers do not, so
// DTLS is chosen over SRTP only when the DTLS value carries something.
bool IsEmptyValue(const json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

std::string WithoutSpaces(const std::string& text) {
  std::string out = text;
  // Erase-remove drops only the ASCII space character, leaving tabs and newlines; "   " becomes
  // "", and the member is then omitted.
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

}  // namespace

std::string BuildJoinRoomBody(const json& device, int32_t controlVersion, std::string& recordFileName,
                              std::string& liveStreamName, const json& rtpCapabilities, json& sctpCapabilities,
                              const json& appData, const json& sdkCapabilities, const json& dtlsParameters,
                              const json& srtpParameters) {
  // Passes the process-wide singletons to the overload below, which does all the work.
  return BuildJoinRoomBody(*VexoGlobalConfig::GetInstance(), config_manager::SDKConfigManager::instance(), device,
                           controlVersion, recordFileName, liveStreamName, rtpCapabilities, sctpCapabilities,
                           appData, sdkCapabilities, dtlsParameters, srtpParameters);
}

std::string BuildJoinRoomBody(const VexoGlobalConfig& global, config_manager::SDKConfigManager& config,
                              const json& device, int32_t controlVersion, std::string& recordFileName,
                              std::string& liveStreamName, const json& rtpCapabilities, json& sctpCapabilities,
                              const json& appData, const json& sdkCapabilities, const json& dtlsParameters,
                              const json& srtpParameters) {
  // Both switches are read before anything is built, so one join sees one
  // configuration.
  const bool send_qz = global.EnableQzsctp && config.getConfigString("enable_send_transport_qzsctp") == "true";
  const bool recv_qz = global.EnableQzsctp && config.getConfigString("enable_recv_transport_qzsctp") == "true";

  // The caller's capabilities may be null; the member is then written into a
  // fresh object, as the JSON library does for null.
  sctpCapabilities["qzSctp"] = send_qz ? 1 : 0;
  // The top-level sctpCapabilities is copied here while it holds the send switch; the later write
  // of the receive value does not change this copy, which is how one body carries both.
  json body = {{"device", device},
               {"controlVersion", controlVersion},
               {"rtpCapabilities", rtpCapabilities},
               {"sctpCapabilities", sctpCapabilities},
               {"sdkCapabilities", sdkCapabilities}};
  // The cleaned names are written back, so the caller sees them without spaces even when the
  // member is left out.
  recordFileName = WithoutSpaces(recordFileName);
  if (!recordFileName.empty()) body["recordFileName"] = recordFileName;
  liveStreamName = WithoutSpaces(liveStreamName);
  if (!liveStreamName.empty()) body["liveStreamName"] = liveStreamName;

  // From here on the caller's object holds the receive switch; it is copied into
  // createRecvTransportInfo below and keeps that value after return. Example: send on and receive
  // off give top-level qzSctp 1 and inner qzSctp 0.
  sctpCapabilities["qzSctp"] = recv_qz ? 1 : 0;
  // DTLS wins when both are given; when neither is non-empty, the body has no
  // createRecvTransportInfo and no createSendTransport.
  if (!IsEmptyValue(dtlsParameters)) {
    body["createRecvTransportInfo"] = {{"dtlsParameters", dtlsParameters}, {"sctpCapabilities", sctpCapabilities}};
    body["createSendTransport"] = 1;
  } else if (!IsEmptyValue(srtpParameters)) {
    body["createRecvTransportInfo"] = {{"srtpParameters", srtpParameters}, {"sctpCapabilities", sctpCapabilities}};
    body["createSendTransport"] = 1;
  }
  // Only an object is sent; null, arrays, strings and numbers leave appData out.
  if (appData.is_object()) body["appData"] = appData;
  return CompactJson(body);
}

std::string getConnectTransport(const std::string& transportId, const json& dtlsParameters,
                                const json& srtpParameters) {
  json body = {{"transportId", transportId}};
  // Same DTLS-then-SRTP choice as in the join body; transportId is present in every case.
  if (!IsEmptyValue(dtlsParameters)) {
    body["dtlsParameters"] = dtlsParameters;
  } else if (!IsEmptyValue(srtpParameters)) {
    body["srtpParameters"] = srtpParameters;
  } else {
    RTC_LOG(LS_INFO) << "getConnectTransport Error dtlsParameters and srtpParameters is empty";
  }
  return CompactJson(body);
}

std::string getCreateVrtcTransport(bool forceTcp, const json& sctpCapabilities, bool producing,
                                   const json& dtlsParameters) {
  json body = {{"forceTcp", forceTcp}, {"producing", producing}, {"consuming", !producing}};
  // Only the consuming transport carries SCTP capabilities, and they are copied even when null,
  // giving "sctpCapabilities":null.
  if (!producing) body["sctpCapabilities"] = sctpCapabilities;
  // An empty object is still sent as {}; only non-object values such as null or arrays are
  // dropped.
  if (dtlsParameters.is_object()) body["dtlsParameters"] = dtlsParameters;
  std::string text = CompactJson(body);
  // Only the logged copy goes through MaskSecrets; the returned text is the unmasked body.
  RTC_LOG(LS_INFO) << "getCreateVrtcTransport: " << common::MaskSecrets(text);
  return text;
}

std::string BuildProduceBody(const std::string& transportId, const std::string& kind, int64_t deviceType,
                             const std::string& resolution, const std::string& streamName,
                             const json& rtpParameters, int64_t highPriority, const std::string& customStreamType,
                             const json& appData) {
  // rtpParameters and appData are copied as given, so a null argument appears as null in the body.
  json body = {{"transportId", transportId}, {"kind", kind},           {"deviceType", deviceType},
               {"resolution", resolution},   {"streamName", streamName}, {"rtpParameters", rtpParameters},
               {"appData", appData}};
  // Zero leaves the member out; any other value is clamped, so -5 becomes 1, 250 becomes 100 and
  // 37 stays 37.
  if (highPriority != 0) body["highPriority"] = std::min<int64_t>(std::max<int64_t>(highPriority, 1), 100);
  if (!customStreamType.empty()) body["customStreamType"] = customStreamType;
  return CompactJson(body);
}

std::string BuildProduceDataBody(const std::string& transportId, const std::string& label,
                                 const std::string& protocol, const json& sctpStreamParameters, const json& appData) {
  return CompactJson({{"transportId", transportId},
                      {"label", label},
                      {"protocol", protocol},
                      {"sctpStreamParameters", sctpStreamParameters},
                      {"appData", appData}});
}

std::string BuildRoomPeerBody(int32_t roomId, int32_t peerId) {
  // Ids go out as decimal strings, so -7 becomes "-7" rather than a JSON number.
  return CompactJson({{"roomId", std::to_string(roomId)}, {"peerId", std::to_string(peerId)}});
}

std::string BuildProducerIdBody(const std::string& producerId) { return CompactJson({{"producerId", producerId}}); }

std::string BuildConsumerIdBody(const std::string& consumerId) { return CompactJson({{"consumerId", consumerId}}); }

std::string BuildRoomOptionsBody(int32_t roomId, int32_t audioFec, int32_t audioRtx, int32_t audioTcc) {
  // Only bit 0 counts: 1 and 3 give "1", and 2 gives "0".
  auto bit = [](int32_t flag) { return std::string((flag & 1) != 0 ? "1" : "0"); };
  return CompactJson({{"roomId", std::to_string(roomId)},
                      {"audioFec", bit(audioFec)},
                      {"audioRtx", bit(audioRtx)},
                      {"audioTcc", bit(audioTcc)}});
}

std::string BuildCustomSignalToRoomBody(const std::string& eventName, const std::string& data) {
  // The event data is sent as the string member appData.data; it is not parsed as JSON.
  return CompactJson({{"eventName", eventName}, {"appData", {{"data", data}}}});
}

std::string BuildCustomSignalToPeerBody(int32_t targetPeerId, const std::string& eventName,
                                        const std::string& data) {
  // The target peer id is also sent as a decimal string.
  return CompactJson(
      {{"eventName", eventName}, {"appData", {{"data", data}}}, {"targetPeerId", std::to_string(targetPeerId)}});
}

std::string BuildSubscribeStreamBody(const std::string& peerId, const std::string& streamId,
                                     const std::string& kind) {
  return CompactJson({{"peerId", peerId}, {"streamId", streamId}, {"kind", kind}});
}

std::string BuildStreamErrorBody(const std::string& errorMsg, const std::string& streams,
                                 const std::string& fromPeer) {
  // The single stream id goes into a one-element array.
  json body = {{"errorMsg", errorMsg}, {"streams", json::array({streams})}};
  // An empty fromPeer counts as absent, so the two-argument overload gives the same text as
  // passing "".
  if (!fromPeer.empty()) body["fromPeer"] = fromPeer;
  return CompactJson(body);
}

std::string BuildStreamErrorBody(const std::string& errorMsg, const std::string& streams) {
  return BuildStreamErrorBody(errorMsg, streams, std::string());
}

std::string BuildStreamInfosBody(const std::string& streamId, const std::string& streamName) {
  // For "room.peer7.cam" the pieces are room, peer7 and cam, so peerId is peer7; an id with no dot
  // gives one piece and an empty peerId.
  std::vector<std::string> pieces = SplitString(streamId, ".");
  const std::string peer_id = pieces.size() >= 2 ? pieces[1] : std::string();
  // kind is always "video" here, whatever the caller passes to the three-argument overload.
  json info = {{"kind", "video"}, {"peerId", peer_id}, {"streamId", streamId}, {"streamName", streamName}};
  return CompactJson({{"streamInfos", json::array({info})}});
}

std::string BuildStreamInfosBody(const std::string& /*kind*/, const std::string& streamId,
                                 const std::string& streamName) {
  // The kind argument is ignored.
  return BuildStreamInfosBody(streamId, streamName);
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
