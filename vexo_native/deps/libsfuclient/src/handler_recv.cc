/*
 * Implements RecvHandler, the receive side, where the server's parameters become a remote offer
 * and the local peer connection answers. The remote SDP comes from the full constructor or later
 * from SetRemoteParameters, and until then HasRemoteSdp refuses every operation that needs it.
 * Receive and ReceiveDataChannel add a section to the remote SDP and negotiate offer and answer;
 * on the first success they hand local DTLS and SRTP parameters to the transport through
 * SetupTransport. A failed negotiation withdraws its section again. Local ids and SCTP stream ids
 * are handed out so that no live consumer or open channel is given one twice.
 */
#include <stdint.h>

#include <exception>
#include <set>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/writer.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/handler.h"
#include "vexo_native/deps/libsfuclient/src/internal/handler_internal.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"
#include "vexo_native/vexo/common/bounded_json.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Handler"

namespace sfuclient {

using json = nlohmann::json;
using SdpType = PeerConnection::SdpType;
using handler_internal::MonotonicMs;

namespace {

// Stream ids run 0..1023, matching the 1024 streams that GetNativeSctpCapabilities advertises.
constexpr uint32_t kSctpStreamCount = 1024;

// True when `object` has no member `name`, or has it as an integer within
// [low, high]. The JSON library would read true as 1, truncate 96.7 to 96
// and wrap 300 into a byte.
bool IntegerInRangeOrAbsent(const json& object, const char* name, int64_t low, int64_t high) {
  // A non-object, such as a null encoding, counts as absent and passes; any presence check is left
  // to the caller.
  if (!object.is_object() || !object.contains(name)) return true;
  int64_t value = 0;
  // For example, payloadType 128 reads fine but fails the 0..127 bound. A member that
  // ReadIntegerMember refuses fails whatever its value.
  return vexo::common::ReadIntegerMember(object, name, &value) && value >= low && value <= high;
}

// What is wrong with the numbers of a consumer's RTP parameters that the
// offer section is built from, or "" when nothing is.
std::string ServerNumbersProblem(const json& rtpParameters) {
  // Checks run in order and the first problem found is returned. Missing codecs or encodings
  // default to empty arrays and pass.
  if (!rtpParameters.is_object()) return "rtpParameters is not an object";
  const json codecs = rtpParameters.value("codecs", json::array());
  if (!codecs.is_array()) return "codecs is not an array";
  for (const json& codec : codecs) {
    // payloadType is required. channels and clockRate may be absent, but a clockRate of 0 is
    // refused by its lower bound of 1.
    if (!codec.is_object() || !codec.contains("payloadType") || !IntegerInRangeOrAbsent(codec, "payloadType", 0, 127))
      return "codec payloadType is not an integer in 0..127";
    if (!IntegerInRangeOrAbsent(codec, "channels", 1, 255)) return "codec channels is not an integer in 1..255";
    if (!IntegerInRangeOrAbsent(codec, "clockRate", 1, UINT32_MAX)) return "codec clockRate is not a positive integer";
  }
  const json encodings = rtpParameters.value("encodings", json::array());
  if (!encodings.is_array()) return "encodings is not an array";
  for (const json& encoding : encodings) {
    // An encoding that is not an object passes both checks: IntegerInRangeOrAbsent treats it as
    // absent, and the companion check tests is_object first.
    if (!IntegerInRangeOrAbsent(encoding, "ssrc", 0, UINT32_MAX)) return "encoding ssrc is not a 32-bit integer";
    for (const char* companion : {"rtx", "fec"}) {
      if (encoding.is_object() && encoding.contains(companion) &&
          !IntegerInRangeOrAbsent(encoding[companion], "ssrc", 0, UINT32_MAX))
        return std::string("encoding ") + companion + " ssrc is not a 32-bit integer";
    }
  }
  return std::string();
}

}  // namespace

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                         const json& sctpParameters, const PeerConnection::Options* peerConnectionOptions)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters,
              peerConnectionOptions) {
  SFU_TRACE();
}

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener,
                         const PeerConnection::Options* peerConnectionOptions)
    : Handler(privateListener, peerConnectionOptions) {
  SFU_TRACE();
}

// The offer of one added audio transceiver supplies the local DTLS and SRTP parameters. The offer
// is only parsed, never set as a description, and OnConnect is not called. Because transportReady
// is set here, later Receive and data-channel negotiations skip SetupTransport.
bool RecvHandler::SetupTransportV2(const std::string& localDtlsRole, json& dtlsParameters, json& srtpParameters) {
  SFU_TRACE();
  pc->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
  const std::string offer = pc->CreateOffer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  SFU_DEBUG("CreateOffer:%s\n", offer.c_str());
  const int64_t start = MonotonicMs();
  json localSdpObject = sdpengine::parse(offer);
  SFU_DEBUG("parse dtls cost %lld\n", static_cast<long long>(MonotonicMs() - start));
  dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  if (!handler_internal::IsEmptyJson(dtlsParameters)) dtlsParameters["role"] = localDtlsRole;
  SFU_DEBUG("calling recv dtls :\t%s \t srtp:\t %s", dtlsParameters.dump().c_str(), srtpParameters.dump().c_str());
  transportReady = true;
  return true;
}

void RecvHandler::SetRemoteParameters(const json& iceParameters, const json& iceCandidates,
                                      const json& dtlsParameters, const json& srtpParameters,
                                      const json& sctpParameters) {
  SFU_TRACE();
  if (sctpParameters.is_object() && sctpParameters.contains("qzSctp")) {
    const json& qzSctp = sctpParameters["qzSctp"];
    // A bool counts as 0 or 1; other types raise the JSON library's error.
    const int64_t value = qzSctp.is_boolean() ? (qzSctp.get<bool>() ? 1 : 0) : qzSctp.get<int64_t>();
    // Only a value of 1 (or true) switches the peer connection's default SCTP type; any other
    // integer leaves it alone.
    if (value == 1) pc->SetDefalutSctpTypeAsQzSctp();
  }
  // Any earlier remote SDP is replaced. The remote side is the DTLS server because this side
  // answers and takes the client role in Receive and NegotiateDataChannelSection.
  remoteSdp = std::make_unique<Sdp::RemoteSdp>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                               srtpParameters);
  remoteSdp->UpdateDtlsRole("server");
}

bool RecvHandler::HasRemoteSdp(const char* operation) {
  if (remoteSdp) return true;
  SFU_REFUSE_NAMED(operation, "SfuClientInvalidStateError", "remote parameters not set");
  return false;
}

std::set<std::string> RecvHandler::MidsInUse() const {
  std::set<std::string> inUse;
  for (const auto& entry : mapMidTransceiver) inUse.insert(entry.first);
  // A section with port 0 is treated as closed, so its mid may be taken again. A section without a
  // port counts as open, and one without a mid adds the empty string.
  for (const json& m : remoteSdp->GetSessionObject().value("media", json::array()))
    if (m.value("port", 1) != 0) inUse.insert(m.value("mid", ""));
  return inUse;
}

std::string RecvHandler::NextLocalId() {
  // A consumer never takes an id a live one has.
  const std::set<std::string> inUse = MidsInUse();
  // The counter only moves forward and skips ids in use. For example, with "0" and "1" in use and
  // the counter at 0, the call returns "2" and leaves the counter at 3.
  for (;;) {
    std::string candidate = std::to_string(nextLocalId++);
    if (inUse.count(candidate) == 0) return candidate;
  }
}

uint32_t RecvHandler::NextSctpStreamId() {
  // Searches round-robin from the shared cursor nextSendSctpStreamId and tries each of the 1024
  // ids at most once. An id is free when it has no entry, a null channel or a closed channel, and
  // its stale entry is erased before the id is returned. For example, with the cursor at 1023 and
  // that id held open, 0 is tried next.
  for (uint32_t tried = 0; tried < kSctpStreamCount; ++tried) {
    const uint32_t candidate = nextSendSctpStreamId;
    nextSendSctpStreamId = (nextSendSctpStreamId + 1) % kSctpStreamCount;
    auto it = channelsByStreamId.find(candidate);
    if (it == channelsByStreamId.end() || !it->second ||
        it->second->state() == vrtc::DataChannelInterface::kClosed) {
      channelsByStreamId.erase(candidate);
      return candidate;
    }
  }
  throw SfuClientError("no free SCTP stream id: all 1024 are held by open data channels");
}

RecvHandler::ReceiveOutcome RecvHandler::Receive(const std::string& id, const std::string& kind,
                                                 const json& rtpParameters, bool syncEnabled) {
  SFU_TRACE();
  SFU_DEBUG("[id:%s, kind:%s]", id.c_str(), kind.c_str());
  // The remote-SDP and number checks come before any slot, id or section is taken, so a refused
  // call changes nothing.
  if (!HasRemoteSdp(__func__)) return {};
  const std::string numbersProblem = ServerNumbersProblem(rtpParameters);
  if (!numbersProblem.empty()) {
    SFU_REFUSE_NAMED(__func__, "SfuClientTypeError", numbersProblem.c_str());
    return {};
  }
  const Sdp::RemoteSdp::MediaSectionSlot slot = remoteSdp->GetNextMediaSectionIdx();

  std::string localId;
  // A non-empty string mid from the server becomes the local id. Otherwise a fresh numeric id is
  // generated that no live consumer or open section holds.
  if (rtpParameters.contains("mid") && rtpParameters["mid"].is_string() &&
      !rtpParameters["mid"].get<std::string>().empty()) {
    localId = rtpParameters["mid"].get<std::string>();
    // Checked before anything changes: once added, the second section with
    // this mid could only be disabled, never removed.
    if (MidsInUse().count(localId) != 0) {
      SFU_REFUSE_NAMED(__func__, "SfuClientError", ("mid already in use: " + localId).c_str());
      return {};
    }
  } else {
    localId = NextLocalId();
  }
  // at() throws when rtcp or its cname is missing, before the remote SDP is touched, so nothing
  // needs undoing.
  const std::string cname = rtpParameters.at("rtcp").at("cname").get<std::string>();

  // From here on the remote SDP holds the new section, and any throw before SetLocalDescription
  // completes closes it again in the catch below.
  remoteSdp->Receive(localId, kind, slot.reuseMid, rtpParameters, cname, id);

  try {
    const std::string offer = remoteSdp->GetSdp();
    SFU_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
    int64_t start = MonotonicMs();
    pc->SetRemoteDescription(SdpType::OFFER, offer, syncEnabled);
    SFU_DEBUG("SetRemoteDescription cost %lld\n", static_cast<long long>(MonotonicMs() - start));

    std::string answer = pc->CreateAnswer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    start = MonotonicMs();
    json localSdpObject = sdpengine::parse(answer);
    SFU_DEBUG("parse cost %lld\n", static_cast<long long>(MonotonicMs() - start));
    // Only the answer section whose mid equals localId gets the server's codec parameters, and the
    // rewritten text is what becomes the local description.
    for (json& answerMediaObject : localSdpObject.at("media")) {
      if (answerMediaObject.value("mid", "") == localId) {
        Sdp::Utils::applyCodecParameters(rtpParameters, answerMediaObject);
        break;
      }
    }
    answer = sdpengine::write(localSdpObject);

    // The first successful negotiation hands the answer's DTLS and SRTP parameters to the
    // transport before the answer is applied. The transport's result decides whether later calls
    // do this again.
    if (!transportReady) {
      json copy = localSdpObject;
      transportReady = SetupTransport("client", copy);
    }
    SFU_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
    start = MonotonicMs();
    pc->SetLocalDescription(SdpType::ANSWER, answer);
    SFU_DEBUG("SetLocalDescription cost %lld\n", static_cast<long long>(MonotonicMs() - start));
  } catch (const std::exception&) {
    // The server's section is withdrawn: its index is free for the next
    // consumer and no later call sees a section the peer connection lacks.
    remoteSdp->CloseMediaSection(localId);
    throw;
  }

  // The transceiver is found by mid after the answer is applied. Storing it in mapMidTransceiver
  // makes localId usable by StopReceiving and GetReceiverStats.
  const auto transceivers = pc->GetTransceivers();
  SFU_DEBUG("vrtc transceivers : %lu %lu", static_cast<unsigned long>(transceivers.size()),
            static_cast<unsigned long>(mapMidTransceiver.size()));
  for (const auto& transceiver : transceivers) {
    if (transceiver->mid() && *transceiver->mid() == localId) {
      mapMidTransceiver[localId] = transceiver;
      auto receiver = transceiver->receiver();
      return {localId, receiver, receiver->track()};
    }
  }
  // Reached when no transceiver carries localId; the section stays in the remote SDP and the
  // applied negotiation stands.
  SFU_REFUSE_NAMED(__func__, "SfuClientError", "new RTCRtpTransceiver not found");
  return {};
}

RecvHandler::DataChannelOutcome RecvHandler::ReceiveDataChannel(const std::string& label,
                                                                vrtc::DataChannelInit& dataChannelInit) {
  SFU_TRACE();
  if (!HasRemoteSdp(__func__)) return {};
  // The stream id may throw SfuClientError before anything else changes.
  const uint32_t streamId = NextSctpStreamId();
  // The caller's init is modified. With negotiated set and a fixed id, both sides use the stream
  // id directly with no in-band open.
  dataChannelInit.negotiated = true;
  dataChannelInit.id = static_cast<int32_t>(streamId);

  json sctpStreamParameters = {{"streamId", streamId}, {"ordered", dataChannelInit.ordered}};
  // Validation runs before the channel exists, so a throw here leaves no channel behind.
  ortc::validateSctpStreamParameters(sctpStreamParameters);

  rtc::scoped_refptr<vrtc::DataChannelInterface> dataChannel = pc->CreateDataChannel(label, &dataChannelInit);
  // Recorded at once so that NextSctpStreamId skips this id while the channel is open; a null
  // channel leaves the id free.
  channelsByStreamId[streamId] = dataChannel;

  // Only the first channel negotiates the shared section. The flag is set only after success, so a
  // failed attempt makes the next call negotiate again.
  if (!hasDataChannelMediaSection) {
    try {
      NegotiateDataChannelSection();
    } catch (const std::exception&) {
      // The caller never sees this channel: its stream id is free again.
      if (dataChannel) dataChannel->Close();
      channelsByStreamId.erase(streamId);
      throw;
    }
    hasDataChannelMediaSection = true;
  }
  // The local id is the decimal stream id.
  return {std::to_string(streamId), dataChannel, sctpStreamParameters};
}

void RecvHandler::NegotiateDataChannelSection() {
  // The remote SDP gains the data-channel section, then offer and answer are exchanged as in
  // Receive, including the first-time SetupTransport.
  remoteSdp->AddReceiveDataChannelSection();
  try {
    std::string offer = remoteSdp->GetSdp();
    // With EnableQzsctp set, the offer's application section gets its SCTP options rewritten
    // before it is applied.
    if (VexoGlobalConfig::GetInstance()->EnableQzsctp) {
      json offerObject = sdpengine::parse(offer);
      Sdp::Utils::setApplicationSctpOptions(offerObject, true, false);
      offer = sdpengine::write(offerObject);
    }
    SFU_DEBUG("calling pc->setRemoteDescription() [offer:%s]", offer.c_str());
    pc->SetRemoteDescription(SdpType::OFFER, offer, true);
    const std::string answer = pc->CreateAnswer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    if (!transportReady) {
      json localSdpObject = sdpengine::parse(answer);
      transportReady = SetupTransport("client", localSdpObject);
    }
    SFU_DEBUG("calling pc->setLocalDescription() [answer: %s]", answer.c_str());
    pc->SetLocalDescription(SdpType::ANSWER, answer);
  } catch (const std::exception&) {
    // Left in place, the section would come back beside the retry's own
    // and every later offer would carry the "datachannel" mid twice.
    remoteSdp->RemoveLastMediaSection(Sdp::RemoteSdp::kDataChannelMid);
    throw;
  }
}

void RecvHandler::StopReceiving(const std::string& localId) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s]", localId.c_str());
  if (!HasRemoteSdp(__func__)) return;
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return;
  // The transceiver's negotiated mid names the section to close; localId is used only when the
  // transceiver has no mid.
  const std::string mid = transceiver->mid().value_or(localId);
  SFU_DEBUG("disabling mid:%s", mid.c_str());
  remoteSdp->CloseMediaSection(mid);
  const std::string offer = remoteSdp->GetSdp();
  SFU_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
  pc->SetRemoteDescription(SdpType::OFFER, offer, true);
  const std::string answer = pc->CreateAnswer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  SFU_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
  pc->SetLocalDescription(SdpType::ANSWER, answer);
  // The entry is erased last, so a throw during renegotiation leaves the transceiver findable.
  mapMidTransceiver.erase(localId);
}

json RecvHandler::GetReceiverStats(const std::string& localId) {
  SFU_TRACE();
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  // An unknown local id gives null json after the error line.
  if (!transceiver) return json();
  return pc->GetStats(transceiver->receiver());
}

void RecvHandler::RestartIce(const json& iceParameters) {
  SFU_TRACE();
  if (!HasRemoteSdp(__func__)) return;
  remoteSdp->UpdateIceParameters(iceParameters);
  // The new ICE parameters are always stored. Before the transport is ready no renegotiation
  // happens, and the next offer built by Receive carries them.
  if (!transportReady) return;
  const std::string offer = remoteSdp->GetSdp();
  SFU_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
  pc->SetRemoteDescription(SdpType::OFFER, offer, true);
  const std::string answer = pc->CreateAnswer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  SFU_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
  pc->SetLocalDescription(SdpType::ANSWER, answer);
}

}  // namespace sfuclient
