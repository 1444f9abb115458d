// The handlers that drive a transport's peer connection. A send transport owns
// a SendHandler (the local peer connection offers, the remote SDP answers for
// the media server), a receive transport a RecvHandler (the remote SDP offers,
// the local peer connection answers) and a stream transport a StreamHandler
// (the server's complete offer arrives as text). The base class holds the
// peer connection, the remote SDP, the transceivers by local id and the link
// back to the owning transport.
//
//   class Transport : public sfuclient::Handler::PrivateListener { ... };
//   sfuclient::SendHandler handler(&transport, ice, candidates, dtls, srtp, sctp,
//                                  &pc_options, extended_caps);
//   json codec_options = json::object();
//   auto sent = handler.Send(track, nullptr, &codec_options);   // OnConnect once
//   handler.StopSending(sent.localId);
//
// Handlers have no lock: every operation runs on the caller's thread and waits
// on the peer-connection wrapper's blocking calls. A precondition that fails
// (unknown local id, missing track) writes its "[ERROR] ... | throwing ..."
// line and the operation returns an empty result; a peer connection that
// refuses a description raises SfuClientError.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_HANDLER_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_HANDLER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"
#include "nlohmann/json.hpp"
#include "p2p/base/adapter_info.h"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"

namespace sfuclient {

class Handler : public PeerConnection::PrivateListener {
 public:
  // How a handler reaches its transport.
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    // The local DTLS and SRTP parameters; the result is the transport-ready
    // flag.
    virtual bool OnConnect(nlohmann::json& dtlsParameters, nlohmann::json& srtpParameters) = 0;
    virtual void OnConnectionStateChange(vrtc::PeerConnectionInterface::IceConnectionState state) = 0;
    virtual void OnSelectAdapterChange(rtc::AdapterInfo adapterInfo) = 0;
    virtual void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& networkInfos) = 0;
    virtual void OnMediaNetWorkChange(bool available) = 0;
  };

  // The RTP capabilities of this client's media stack, read from the offer of
  // a throw-away peer connection with one audio and one video transceiver.
  static nlohmann::json GetNativeRtpCapabilities(const PeerConnection::Options* peerConnectionOptions);
  // {"numStreams": {"OS": 1024, "MIS": 1024}}.
  static nlohmann::json GetNativeSctpCapabilities();

  ~Handler() override;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  void Close();
  nlohmann::json GetTransportStats();
  rtc::scoped_refptr<const vrtc::RTCStatsReport> GetTransportStatsEx();
  void StartRtcEventLog(const std::string& filePath);
  virtual void RestartIce(const nlohmann::json& iceParameters);
  // Hands the local DTLS and SRTP parameters (read from `localSdpObject`, or
  // from the current local description when it is empty) to the transport
  // and returns the transport's answer. The remote SDP takes the other role.
  bool SetupTransport(const std::string& localDtlsRole, nlohmann::json& localSdpObject);

  bool IsTransportReady() const { return transportReady; }
  // The remote SDP, or null before a short-form receive handler gets its
  // server parameters (and always for a stream handler).
  Sdp::RemoteSdp* GetRemoteSdp() const { return remoteSdp.get(); }

  // Peer-connection events passed on to the transport.
  void OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState newState) override;
  void OnSelectAdapterChange(const rtc::AdapterInfo& adapterInfo) override;
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& networkInfos) override;
  void OnMediaNetWorkChange(bool available) override;

 protected:
  Handler(PrivateListener* privateListener, const nlohmann::json& iceParameters,
          const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
          const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
          const PeerConnection::Options* peerConnectionOptions);
  Handler(PrivateListener* privateListener, const PeerConnection::Options* peerConnectionOptions);

  // The transceiver stored under `localId`, or null after the error line.
  vrtc::RtpTransceiverInterface* FindTransceiver(const std::string& localId, const char* operation);

  PrivateListener* privateListener;
  std::unique_ptr<Sdp::RemoteSdp> remoteSdp;
  bool transportReady = false;
  // Counted references: a transceiver stays valid for the handler even after
  // the peer connection is closed.
  std::unordered_map<std::string, rtc::scoped_refptr<vrtc::RtpTransceiverInterface>> mapMidTransceiver;
  // Declared last so that it is destroyed first.
  std::unique_ptr<PeerConnection> pc;
  bool hasDataChannelMediaSection = false;
  uint32_t nextSendSctpStreamId = 0;
};

// Writes the members of `encoding` that the media server reads into
// `jsonEncoding` ("active", "rid", "maxBitrate", "maxFramerate",
// "scaleResolutionDownBy", "networkPriority", "numTemporalLayers"); other
// members stay.
void fillJsonRtpEncodingParameters(nlohmann::json& jsonEncoding, const vrtc::RtpEncodingParameters& encoding);

class SendHandler : public Handler {
 public:
  struct SendOutcome {
    std::string localId;
    rtc::scoped_refptr<vrtc::RtpSenderInterface> rtpSender;
    nlohmann::json rtpParameters;
  };

  SendHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* peerConnectionOptions,
              const nlohmann::json& extendedRtpCapabilities);
  SendHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* peerConnectionOptions,
              const nlohmann::json& extendedRtpCapabilities);

  // Publishes `track`; two or more `encodings` mean simulcast. An empty
  // outcome (empty local id) when there is no track or no transceiver.
  SendOutcome Send(vrtc::MediaStreamTrackInterface* track, std::vector<vrtc::RtpEncodingParameters>* encodings,
                   const nlohmann::json* codecOptions);
  void StopSending(const std::string& localId);
  void ReplaceTrack(const std::string& localId, vrtc::MediaStreamTrackInterface* track);
  void SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer);
  void UpdateTemporalLayersNumber(const std::string& localId, int temporalLayers);
  // Null for an unknown local id.
  nlohmann::json GetSenderStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;
  void NotifyRoomUserChange(uint64_t userCount);

 private:
  // Keeps the remote SDP's m-lines in step with the applied local offer
  // after a Send failed past the offer step.
  void UndoFailedSend(vrtc::RtpTransceiverInterface* transceiver, const std::string& localId,
                      const Sdp::RemoteSdp::MediaSectionSlot& slot, const nlohmann::json& offerMediaObject);

  nlohmann::json extendedRtpCapabilities;
};

class RecvHandler : public Handler {
 public:
  struct ReceiveOutcome {
    std::string localId;
    rtc::scoped_refptr<vrtc::RtpReceiverInterface> rtpReceiver;
    rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track;
  };
  struct DataChannelOutcome {
    std::string localId;
    rtc::scoped_refptr<vrtc::DataChannelInterface> dataChannel;
    nlohmann::json sctpStreamParameters;
  };

  RecvHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* peerConnectionOptions);
  RecvHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* peerConnectionOptions);

  // Makes the local DTLS and SRTP parameters before any server transport
  // exists and marks the transport ready; always true.
  bool SetupTransportV2(const std::string& localDtlsRole, nlohmann::json& dtlsParameters,
                        nlohmann::json& srtpParameters);
  void SetRemoteParameters(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                           const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                           const nlohmann::json& sctpParameters);
  // A server "mid" that a live consumer or section already holds is refused
  // (error line, empty outcome) before the remote SDP changes: two open
  // sections with one mid would fail every later negotiation.
  ReceiveOutcome Receive(const std::string& id, const std::string& kind, const nlohmann::json& rtpParameters,
                         bool syncEnabled);
  // Raises SfuClientError when every SCTP stream id is held by an open
  // channel or the peer connection gives no channel. A failed first
  // negotiation takes its section out of the remote SDP again and closes the
  // channel, so a retry negotiates afresh.
  DataChannelOutcome ReceiveDataChannel(const std::string& label, vrtc::DataChannelInit& dataChannelInit);
  void StopReceiving(const std::string& localId);
  nlohmann::json GetReceiverStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;

 private:
  // Logs the error line and returns false when the remote parameters have
  // not arrived yet.
  bool HasRemoteSdp(const char* operation);
  // Ids of table entries and of the remote SDP's open sections.
  std::set<std::string> MidsInUse() const;
  std::string NextLocalId();
  uint32_t NextSctpStreamId();
  // Adds the data-channel section and negotiates it; on failure the section
  // is removed again and the exception propagates.
  void NegotiateDataChannelSection();

  uint32_t nextLocalId = 0;
  // Channels by stream id, to skip ids of channels still open.
  std::map<uint32_t, rtc::scoped_refptr<vrtc::DataChannelInterface>> channelsByStreamId;
};

class StreamHandler : public Handler {
 public:
  using ReceiveOutcome = RecvHandler::ReceiveOutcome;

  StreamHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* peerConnectionOptions);

  bool SetupTransport(const std::string& localDtlsRole, nlohmann::json& dtlsParameters,
                      nlohmann::json& srtpParameters, nlohmann::json& localSdpObject);
  ReceiveOutcome Receive(const std::string& id, const std::string& kind, const std::string& remoteSdp,
                         bool syncEnabled);
  nlohmann::json GetReceiverStats(const std::string& localId);
  bool IsConnected() const;
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_HANDLER_H_
