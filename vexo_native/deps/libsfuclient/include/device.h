// The entry object of the SFU client layer: one per room connection. It
// loads the media server's router RTP capabilities, tells whether audio and
// video can be published, and creates the send, receive and stream
// transports. Loading also sets three process-wide media settings: the
// field trials (generic frame descriptors and the video FEC schemes the
// options switch on), the audio FEC and RTX switches (off when the router
// lacks them) and the SDP parser mode.
//
//   sfuclient::Initialize();
//   sfuclient::Device device;
//   sfuclient::Device::SetAudioFecRtxSwitches(true, true);
//   device.Load(routerRtpCapabilities, options, /*useRegexSdpParser=*/true);
//   if (device.CanProduce("audio")) {
//     std::unique_ptr<sfuclient::SendTransport> send(device.CreateSendTransport(
//         &listener, id, ice, candidates, dtls, srtp, sctp, &options, json::object()));
//   }
//
// Operations on an unloaded device, and creators given app data that is not
// a JSON object, write their "[ERROR] Device::<op>() | throwing ..." line
// to the RTC log and give an empty value (null JSON, false, no transport).
// The stream transport creator only warns and still creates the transport.
// Load itself reports broken capabilities through the negotiation functions
// and raises what they raise.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_DEVICE_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_DEVICE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "nlohmann/json.hpp"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"
#include "vexo_native/deps/libsfuclient/include/transport.h"

namespace sfuclient {

// "3.0.8".
std::string Version();
// Start-up of the layer: the TLS library, and the random generator seeded
// with the monotonic clock. The room client calls it before any device.
void Initialize();

class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool IsLoaded() const;
  const nlohmann::json& GetRtpCapabilities() const;
  const nlohmann::json& GetSctpCapabilities() const;
  void Load(nlohmann::json routerRtpCapabilities, const PeerConnection::Options& peerConnectionOptions,
            bool useRegexSdpParser);
  static void SetAudioFecRtxSwitches(bool audioFec, bool audioRtx);
  bool CanProduce(const std::string& kind);

  // New transports, owned by the caller; null when refused.
  SendTransport* CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                                     const nlohmann::json& sctpParameters,
                                     const PeerConnection::Options* peerConnectionOptions,
                                     const nlohmann::json& appData);
  RecvTransport* CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                                     const nlohmann::json& sctpParameters,
                                     const PeerConnection::Options* peerConnectionOptions,
                                     const nlohmann::json& appData);
  SendTransport* CreateSendTransportV2(SendTransport::Listener* listener,
                                       const PeerConnection::Options* peerConnectionOptions,
                                       const nlohmann::json& appData);
  RecvTransport* CreateRecvTransportV2(Transport::Listener* listener,
                                       const PeerConnection::Options* peerConnectionOptions,
                                       const nlohmann::json& appData);
  std::shared_ptr<StreamTransport> CreateStreamTransport(const std::string& transportId,
                                                         Transport::Listener* listener,
                                                         const PeerConnection::Options* peerConnectionOptions,
                                                         const nlohmann::json& appData);

  // What Load read and built; the room client logs the FEC bits.
  uint16_t GetLocalFecBits() const { return localFecBits; }
  uint16_t GetRemoteVideoFecBits() const { return remoteVideoFecBits; }
  bool RemoteSupportsAudioFec() const { return remoteAudioFec; }
  bool RemoteSupportsAudioRtx() const { return remoteAudioRtx; }
  // The field-trial text Load installed (every load appends its texts).
  const std::string& GetFieldTrials() const { return fieldTrials; }
  const nlohmann::json& GetExtendedRtpCapabilities() const { return extendedRtpCapabilities; }

 private:
  // Logs and returns false for an unloaded device or app data that is not
  // an object.
  bool CheckCreation(const char* operation, const nlohmann::json& appData) const;

  bool loaded = false;
  nlohmann::json extendedRtpCapabilities;
  nlohmann::json recvRtpCapabilities;
  std::map<std::string, bool> canProduceByKind;
  nlohmann::json sctpCapabilities;
  std::string fieldTrials;
  uint16_t localFecBits = 0;
  uint16_t remoteVideoFecBits = 0;
  bool remoteAudioFec = false;
  bool remoteAudioRtx = false;
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_DEVICE_H_
