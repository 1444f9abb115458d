// The JSON bodies of the signalling requests the room client sends, and three
// texts it hands to the application with stream events. Every builder returns
// compact JSON: no white space, members in ascending byte order of their
// names, non-ASCII characters as raw UTF-8 (invalid UTF-8 becomes U+FFFD
// rather than failing the request).
//
//   std::string body = BuildProduceBody(transport_id, "video", 1, "720p", "cam",
//                                       rtp_parameters, 0, "", nlohmann::json::object());
//   manager.Request(kSignalProduce, body, on_produced, on_error);
//
// The builders keep no state and may run on any thread; BuildJoinRoomBody
// reads two SDK settings at every call and changes some of its arguments.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_REQUEST_BODIES_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_REQUEST_BODIES_H_

#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

class VexoGlobalConfig;

namespace vexo {
namespace client {
namespace config_manager {
class SDKConfigManager;
}  // namespace config_manager

namespace signal {

// Body of "VEXO:Signal:JoinRoom". Spaces are removed from `recordFileName`
// and `liveStreamName` in place; `sctpCapabilities` keeps the receive
// transport's "qzSctp" (1 or 0) afterwards. The send and receive switches are
// on when the global "enable_qzsctp" support is set and the SDK settings
// "enable_send_transport_qzsctp" / "enable_recv_transport_qzsctp" are exactly
// "true".
std::string BuildJoinRoomBody(const nlohmann::json& device, int32_t controlVersion, std::string& recordFileName,
                              std::string& liveStreamName, const nlohmann::json& rtpCapabilities,
                              nlohmann::json& sctpCapabilities, const nlohmann::json& appData,
                              const nlohmann::json& sdkCapabilities, const nlohmann::json& dtlsParameters,
                              const nlohmann::json& srtpParameters);
// As above, reading the settings from `global` and `config` (tests).
std::string BuildJoinRoomBody(const VexoGlobalConfig& global, config_manager::SDKConfigManager& config,
                              const nlohmann::json& device, int32_t controlVersion, std::string& recordFileName,
                              std::string& liveStreamName, const nlohmann::json& rtpCapabilities,
                              nlohmann::json& sctpCapabilities, const nlohmann::json& appData,
                              const nlohmann::json& sdkCapabilities, const nlohmann::json& dtlsParameters,
                              const nlohmann::json& srtpParameters);

// Body of "VEXO:Signal:ConnectVrtcTransport": "transportId" and the DTLS
// parameters, else the SRTP parameters (never both).
std::string getConnectTransport(const std::string& transportId, const nlohmann::json& dtlsParameters,
                                const nlohmann::json& srtpParameters);

// Body of "VEXO:Signal:CreateVrtcTransport".
std::string getCreateVrtcTransport(bool forceTcp, const nlohmann::json& sctpCapabilities, bool producing,
                                   const nlohmann::json& dtlsParameters);

// Body of "VEXO:Signal:Produce"; a nonzero highPriority is limited to 1..100.
std::string BuildProduceBody(const std::string& transportId, const std::string& kind, int64_t deviceType,
                             const std::string& resolution, const std::string& streamName,
                             const nlohmann::json& rtpParameters, int64_t highPriority,
                             const std::string& customStreamType, const nlohmann::json& appData);

// Body of "VEXO:Signal:DataProduce".
std::string BuildProduceDataBody(const std::string& transportId, const std::string& label,
                                 const std::string& protocol, const nlohmann::json& sctpStreamParameters,
                                 const nlohmann::json& appData);

// Body of "VEXO:Signal:LeaveRoom": both ids as decimal texts.
std::string BuildRoomPeerBody(int32_t roomId, int32_t peerId);
// Body of "VEXO:Signal:CloseProduce".
std::string BuildProducerIdBody(const std::string& producerId);
// Body of "VEXO:Signal:PauseConsumer" and "VEXO:Signal:ResumeConsumer".
std::string BuildConsumerIdBody(const std::string& consumerId);
// Body of "VEXO:Signal:GetChannelConsumers"; each flag's lowest bit as "1"/"0".
std::string BuildRoomOptionsBody(int32_t roomId, int32_t audioFec, int32_t audioRtx, int32_t audioTcc);
// Bodies of "VEXO:Signal:CustomSignalToRoom" and "VEXO:Signal:CustomSignalToPeer".
std::string BuildCustomSignalToRoomBody(const std::string& eventName, const std::string& data);
std::string BuildCustomSignalToPeerBody(int32_t targetPeerId, const std::string& eventName,
                                        const std::string& data);

// Texts handed to the application with stream events.
std::string BuildSubscribeStreamBody(const std::string& peerId, const std::string& streamId,
                                     const std::string& kind);
std::string BuildStreamErrorBody(const std::string& errorMsg, const std::string& streams,
                                 const std::string& fromPeer);
std::string BuildStreamErrorBody(const std::string& errorMsg, const std::string& streams);
// "peerId" is the second "."-separated piece of the stream id ("" without one).
std::string BuildStreamInfosBody(const std::string& streamId, const std::string& streamName);
std::string BuildStreamInfosBody(const std::string& kind, const std::string& streamId,
                                 const std::string& streamName);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_REQUEST_BODIES_H_
