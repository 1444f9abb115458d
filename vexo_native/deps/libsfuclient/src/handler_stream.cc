/*
 * Receives media on a single recvonly video transceiver that the answer gives mid "0".
 * SetupTransport adds that transceiver and reads the DTLS and SRTP parameters from a local offer
 * that it never applies. Receive then applies the server's offer, answers it and records the
 * transceiver found under mid "0" in mapMidTransceiver, from which GetReceiverStats later reads
 * it.
 */
#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "sdp_engine/parser.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/src/handler.h"
#include "vexo_native/deps/libsfuclient/src/internal/handler_internal.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Handler"

namespace sfuclient {

using json = nlohmann::json;
using SdpType = PeerConnection::SdpType;
using handler_internal::MonotonicMs;

namespace {

// Every received stream lives on the one recvonly video transceiver.
const char kStreamMid[] = "0";

}  // namespace

StreamHandler::StreamHandler(Handler::PrivateListener* privateListener,
                             const PeerConnection::Options* peerConnectionOptions)
    : Handler(privateListener, peerConnectionOptions) {
  SFU_TRACE();
}

// Returns false, leaving dtlsParameters and srtpParameters untouched, when the offer cannot be
// created or parsed, after posting an rtcEvent with the error and the offer. localSdpObject
// receives the parsed offer, and the role is set only on non-empty DTLS parameters.
bool StreamHandler::SetupTransport(const std::string& localDtlsRole, json& dtlsParameters, json& srtpParameters,
                                   json& localSdpObject) {
  SFU_TRACE();
  rtc::scoped_refptr<vrtc::RtpTransceiverInterface> transceiver = pc->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
  // A null transceiver is skipped and the offer is still attempted.
  if (transceiver) transceiver->SetDirection(vrtc::RtpTransceiverDirection::kRecvOnly);
  // An offer that cannot be made is reported like one that does not parse:
  // the transport keeps its empty parameters instead of failing to exist.
  std::string offer;
  try {
    offer = pc->CreateOffer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    SFU_DEBUG("Stream Handler Offer:%s\n", offer.c_str());
    const int64_t start = MonotonicMs();
    localSdpObject = sdpengine::parse(offer);
    if (logger_internal::DebugEnabled()) {
      RTC_LOG(LS_SENSITIVE) << "[VERBOSE] Handler::SetupTransport() | parse dtls cost " << (MonotonicMs() - start)
                            << " Local:" << localSdpObject.dump();
    }
  } catch (const std::exception& error) {
    // Removing every whitespace byte, line breaks included, puts the SDP in one field; offer is
    // still empty when CreateOffer itself threw.
    std::string stripped = offer;
    stripped.erase(std::remove_if(stripped.begin(), stripped.end(),
                                  [](unsigned char c) { return std::isspace(c) != 0; }),
                   stripped.end());
    std::vector<std::string> fields = {"100028", error.what(), stripped, "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
    return false;
  }
  dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  if (!handler_internal::IsEmptyJson(dtlsParameters)) dtlsParameters["role"] = localDtlsRole;
  SFU_DEBUG("calling streamHandler dtls :\t%s \t srtp:\t %s", dtlsParameters.dump().c_str(),
            srtpParameters.dump().c_str());
  return true;
}

// Applies the remote offer and answers it, then returns the receiver and its track from the
// transceiver with mid "0", replacing any earlier map entry; an empty outcome means no such
// transceiver exists.
StreamHandler::ReceiveOutcome StreamHandler::Receive(const std::string& id, const std::string& kind,
                                                     const std::string& remoteSdp, bool syncEnabled) {
  SFU_TRACE();
  SFU_DEBUG("[id:%s, kind:%s]", id.c_str(), kind.c_str());
  SFU_DEBUG("calling pc->setRemoteDescription():\n%s", remoteSdp.c_str());
  pc->SetRemoteDescription(SdpType::OFFER, remoteSdp, syncEnabled);
  const std::string answer = pc->CreateAnswer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  pc->SetLocalDescription(SdpType::ANSWER, answer);
  for (const auto& transceiver : pc->GetTransceivers()) {
    if (transceiver->mid() && *transceiver->mid() == kStreamMid) {
      mapMidTransceiver[kStreamMid] = transceiver;
      auto receiver = transceiver->receiver();
      return {kStreamMid, receiver, receiver->track()};
    }
  }
  RTC_LOG(LS_ERROR) << "new RTCRtpTransceiver not found";
  return {};
}

json StreamHandler::GetReceiverStats(const std::string& localId) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s]", localId.c_str());
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return json();
  return pc->GetStats(transceiver->receiver());
}

bool StreamHandler::IsConnected() const { return pc->IsConnected(); }

}  // namespace sfuclient
