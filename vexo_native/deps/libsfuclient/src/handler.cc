/*
 * Implements the parts of Handler shared by every handler kind. These are the static capability
 * queries, building the peer connection with the handler itself as its listener, teardown, stats
 * and event-log access, and handing local DTLS and SRTP parameters to the transport. It also looks
 * up transceivers by local id and forwards peer-connection events to the transport's
 * PrivateListener. Subclasses call SetupTransport once they have a local description, and they
 * rely on FindTransceiver for their per-track operations.
 */
#include "vexo_native/deps/libsfuclient/src/handler.h"

#include "rtc_base/logging.h"
#include "sdp_engine/parser.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/src/internal/handler_internal.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"
#include "vexo_native/vexo/common/log_redaction.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Handler"

namespace sfuclient {

using json = nlohmann::json;

namespace {

// Built when the library is loaded; only read afterwards.
const json kSctpNumStreams = {{"OS", 1024u}, {"MIS", 1024u}};

// The listener of the throw-away peer connection: its events only log.
class BareListener : public PeerConnection::PrivateListener {};

}  // namespace

namespace handler_internal {

// Null, {} and [] count as empty. An empty string, 0 or false does not, since only null, objects
// and arrays are tested.
bool IsEmptyJson(const json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace handler_internal

json Handler::GetNativeRtpCapabilities(const PeerConnection::Options* peerConnectionOptions) {
  SFU_TRACE();
  auto listener = std::make_unique<BareListener>();
  auto pc = std::make_unique<PeerConnection>(listener.get(), peerConnectionOptions);
  pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
  pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
  const std::string offer = pc->CreateOffer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  RTC_LOG(LS_INFO) << "[Debug SDP] got native RTP capabilities offer: " << vexo::common::MaskSecrets(offer);
  json caps = Sdp::Utils::extractRtpCapabilities(sdpengine::parse(offer));
  // The peer connection goes first: it was given a raw pointer to the listener, which must outlive
  // it.
  pc.reset();
  listener.reset();
  return caps;
}

json Handler::GetNativeSctpCapabilities() {
  SFU_TRACE();
  return {{"numStreams", kSctpNumStreams}};
}

// Full form: the remote SDP is built at once from the server's parameters. The RemoteSdp
// constructor takes the SCTP parameters before the SRTP parameters, the reverse of this
// constructor's order.
Handler::Handler(PrivateListener* privateListener, const json& iceParameters, const json& iceCandidates,
                 const json& dtlsParameters, const json& srtpParameters, const json& sctpParameters,
                 const PeerConnection::Options* peerConnectionOptions)
    : privateListener(privateListener) {
  SFU_TRACE();
  // The handler registers itself as the peer connection's listener, so the On* events below arrive
  // here.
  pc = std::make_unique<PeerConnection>(this, peerConnectionOptions);
  remoteSdp = std::make_unique<Sdp::RemoteSdp>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                               srtpParameters);
}

// Short form: remoteSdp stays null until a subclass supplies it.
Handler::Handler(PrivateListener* privateListener, const PeerConnection::Options* peerConnectionOptions)
    : privateListener(privateListener) {
  SFU_TRACE();
  pc = std::make_unique<PeerConnection>(this, peerConnectionOptions);
}

Handler::~Handler() {
  // The peer connection first: its threads may still deliver events here.
  pc.reset();
  mapMidTransceiver.clear();
  remoteSdp.reset();
}

void Handler::Close() {
  SFU_TRACE();
  pc->Close();
}

json Handler::GetTransportStats() {
  SFU_TRACE();
  return pc->GetStats();
}

rtc::scoped_refptr<const vrtc::RTCStatsReport> Handler::GetTransportStatsEx() {
  SFU_TRACE();
  return pc->GetStatsEx();
}

void Handler::StartRtcEventLog(const std::string& filePath) {
  SFU_TRACE();
  if (pc) pc->StartRtcEventLog(filePath);
}

// The base version only traces; the parameters are ignored.
void Handler::RestartIce(const json& /*iceParameters*/) { SFU_TRACE(); }

bool Handler::SetupTransport(const std::string& localDtlsRole, json& localSdpObject) {
  SFU_TRACE();
  // An empty localSdpObject is replaced by the parsed current local description, and the caller
  // sees that through the reference.
  if (handler_internal::IsEmptyJson(localSdpObject)) localSdpObject = sdpengine::parse(pc->GetLocalDescription());
  json dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  json srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  // The role is set only when DTLS parameters were found. The remote side gets the opposite role:
  // "client" gives the remote "server", and any other value gives "client".
  if (!handler_internal::IsEmptyJson(dtlsParameters)) {
    dtlsParameters["role"] = localDtlsRole;
    if (remoteSdp) remoteSdp->UpdateDtlsRole(localDtlsRole == "client" ? "server" : "client");
  }
  // Both parameter objects are passed by reference, so the listener may change them. Its return
  // value becomes the caller's transport-ready flag.
  return privateListener->OnConnect(dtlsParameters, srtpParameters);
}

// The returned pointer is borrowed from the map's counted reference and stays valid while the
// entry remains in mapMidTransceiver.
vrtc::RtpTransceiverInterface* Handler::FindTransceiver(const std::string& localId, const char* operation) {
  auto it = mapMidTransceiver.find(localId);
  if (it == mapMidTransceiver.end()) {
    SFU_REFUSE_NAMED(operation, "SfuClientError", "associated RtpTransceiver not found");
    return nullptr;
  }
  return it->second.get();
}

void Handler::OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState newState) {
  SFU_TRACE();
  // Each event is passed straight on with no change to the handler's own state.
  privateListener->OnConnectionStateChange(newState);
}

void Handler::OnSelectAdapterChange(const rtc::AdapterInfo& adapterInfo) {
  SFU_TRACE();
  // The transport's listener takes AdapterInfo by value, so this call copies it.
  privateListener->OnSelectAdapterChange(adapterInfo);
}

void Handler::OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& networkInfos) {
  SFU_TRACE();
  privateListener->OnAdapterInfo(networkInfos);
}

void Handler::OnMediaNetWorkChange(bool available) {
  SFU_TRACE();
  privateListener->OnMediaNetWorkChange(available);
}

}  // namespace sfuclient
