/*
 * Sends local tracks to a media server by negotiating one sendonly m-line per track on the peer
 * connection, with the server's answer generated locally from remoteSdp. Send adds a transceiver,
 * applies a local offer, builds the sending RTP parameters from the offer's m-line at the slot
 * remoteSdp hands out, and applies the generated answer. On a failure UndoFailedSend puts a
 * rejected section in the answer, so both descriptions keep the same m-lines. mapMidTransceiver
 * records each negotiated mid, the per-track methods find transceivers by localId through
 * FindTransceiver, and transportReady, set on the first Send, lets RestartIce renegotiate.
 */
#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "rtc_base/logging.h"
#include "sdp_engine/parser.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/handler.h"
#include "vexo_native/deps/libsfuclient/src/internal/handler_internal.h"
#include "vexo_native/deps/libsfuclient/src/sdp/media_section.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Handler"

namespace sfuclient {

using json = nlohmann::json;
using vrtc::RtpTransceiverDirection;
using SdpType = PeerConnection::SdpType;

namespace {

// The answer to an m-line the local offer carries but the media server never
// accepted (a Send that failed after the offer was applied): rejected, so
// that both sides keep the same m-lines and the next Send may reuse it.
class RejectedAnswerSection : public Sdp::MediaSection {
 public:
  // Builds an answer m-line that echoes the offer's type, protocol and payloads, with empty rtp
  // and fmtp lists and an empty codec list passed to the base; the type falls back to kind when
  // the offer has none, and Close() runs once every field is set.
  RejectedAnswerSection(const json& iceParameters, const json& offerMediaObject, const std::string& mid,
                        const std::string& kind)
      : MediaSection(iceParameters, json::array()) {
    mediaObject["mid"] = mid;
    mediaObject["type"] = offerMediaObject.value("type", kind);
    mediaObject["protocol"] = offerMediaObject.value("protocol", std::string("UDP/TLS/RTP/SAVPF"));
    mediaObject["payloads"] = offerMediaObject.value("payloads", std::string("0"));
    mediaObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
    mediaObject["rtp"] = json::array();
    mediaObject["fmtp"] = json::array();
    Close();
  }
  // A no-op, so a DTLS role applied to every section leaves this rejected one unchanged.
  void SetDtlsRole(const std::string&) override {}
};

// Lowercases byte by byte through unsigned char, so bytes above 0x7F never reach tolower as
// negative values; "video/VP8" becomes "video/vp8", which lets Send compare codec names without
// regard to case.
std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Writes into an existing entry, keeping keys it does not set, such as those taken from the offer
// when one encoding is given; a non-object becomes an empty object first. active and
// networkPriority are always written, rid only when non-empty, and the optional fields only when
// they hold a value.
void fillJsonRtpEncodingParameters(json& jsonEncoding, const vrtc::RtpEncodingParameters& encoding) {
  SFU_TRACE();
  if (!jsonEncoding.is_object()) jsonEncoding = json::object();
  jsonEncoding["active"] = encoding.active;
  if (!encoding.rid.empty()) jsonEncoding["rid"] = encoding.rid;
  if (encoding.max_bitrate_bps) jsonEncoding["maxBitrate"] = *encoding.max_bitrate_bps;
  if (encoding.max_framerate) jsonEncoding["maxFramerate"] = *encoding.max_framerate;
  if (encoding.scale_resolution_down_by) jsonEncoding["scaleResolutionDownBy"] = *encoding.scale_resolution_down_by;
  jsonEncoding["networkPriority"] = encoding.network_priority;
  if (encoding.num_temporal_layers) jsonEncoding["numTemporalLayers"] = *encoding.num_temporal_layers;
}

SendHandler::SendHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                         const json& sctpParameters, const PeerConnection::Options* peerConnectionOptions,
                         const json& extendedRtpCapabilities)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters,
              peerConnectionOptions),
      extendedRtpCapabilities(extendedRtpCapabilities) {
  SFU_TRACE();
  SFU_DEBUG("calling sendingRtpParametersByKind():\n%s", this->extendedRtpCapabilities.dump().c_str());
}

SendHandler::SendHandler(Handler::PrivateListener* privateListener,
                         const PeerConnection::Options* peerConnectionOptions, const json& extendedRtpCapabilities)
    : Handler(privateListener, peerConnectionOptions), extendedRtpCapabilities(extendedRtpCapabilities) {
  SFU_TRACE();
  SFU_DEBUG("calling sendingRtpParametersByKind():\n%s", this->extendedRtpCapabilities.dump().c_str());
  // This overload creates remoteSdp itself; Send and the other methods dereference it without a
  // check.
  remoteSdp = std::make_unique<Sdp::RemoteSdp>();
}

// Returns an empty outcome for a null track or a transceiver that cannot be created; any exception
// thrown after the transceiver exists is rethrown once that transceiver is wound back.
SendHandler::SendOutcome SendHandler::Send(vrtc::MediaStreamTrackInterface* track,
                                           std::vector<vrtc::RtpEncodingParameters>* encodings,
                                           const json* codecOptions) {
  SFU_TRACE();
  if (!track) {
    SFU_REFUSE_NAMED(__func__, "SfuClientTypeError", "missing track");
    return {};
  }
  const std::string kind = track->kind();
  SFU_DEBUG("[kind:%s, track->id():%s]", kind.c_str(), track->id().c_str());

  const size_t encodingCount = encodings ? encodings->size() : 0;
  // With two or more encodings each is renamed "r0", "r1", and so on in the caller's own vector,
  // replacing any rid it had; three encodings become r0, r1 and r2. A single encoding keeps its
  // rid.
  if (encodingCount >= 2) {
    for (size_t i = 0; i < encodingCount; ++i) (*encodings)[i].rid = "r" + std::to_string(i);
  }

  // The codec preference and the sending parameters come first: a JSON
  // error in them must not leave a transceiver behind.
  std::string preferredVideoCodec;
  // A preferCodec of "VP8" becomes "video/VP8" and applies to video only; get<std::string> throws
  // for a non-string value before any transceiver is created.
  if (codecOptions && codecOptions->is_object() && codecOptions->contains("preferCodec"))
    preferredVideoCodec = "video/" + codecOptions->at("preferCodec").get<std::string>();

  json sendingByKind = {
      {"audio", ortc::getSendingRtpParameters("audio", extendedRtpCapabilities, "")},
      {"video", ortc::getSendingRtpParameters("video", extendedRtpCapabilities, preferredVideoCodec)}};
  json sendingRemoteByKind = {
      {"audio", ortc::getSendingRemoteRtpParameters("audio", extendedRtpCapabilities, "")},
      {"video", ortc::getSendingRemoteRtpParameters("video", extendedRtpCapabilities, preferredVideoCodec)}};
  // at() throws for a kind other than "audio" or "video", still before the transceiver exists.
  json& sendingRtpParameters = sendingByKind.at(kind);
  const json& sendingRemoteRtpParameters = sendingRemoteByKind.at(kind);

  // Taken before the offer: slot.idx later picks this track's m-line out of the applied local
  // description, and slot.reuseMid is handed to remoteSdp and, on failure, to UndoFailedSend.
  const Sdp::RemoteSdp::MediaSectionSlot slot = remoteSdp->GetNextMediaSectionIdx();

  vrtc::RtpTransceiverInit init;
  // Only caller-given encodings are passed; with none the transceiver keeps its default encodings,
  // which the offer then reports.
  if (encodingCount > 0) init.send_encodings = *encodings;
  rtc::scoped_refptr<vrtc::RtpTransceiverInterface> added =
      pc->AddTransceiver(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>(track), init);
  if (!added) {
    SFU_REFUSE_NAMED(__func__, "SfuClientError", "error creating transceiver");
    return {};
  }
  // The peer connection keeps the transceiver alive.
  vrtc::RtpTransceiverInterface* transceiver = added.get();
  // Set before CreateOffer so that the offered m-line is sendonly.
  transceiver->SetDirection(RtpTransceiverDirection::kSendOnly);

  std::string localId;
  try {
    const std::string offer = pc->CreateOffer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    json localSdpObject = sdpengine::parse(offer);
    SFU_DEBUG("calling sendingRtpParameters():\n%s", sendingRtpParameters.dump().c_str());
    SFU_DEBUG("calling localSdpObject():\n%s", localSdpObject.dump().c_str());
    // Transport setup runs on the first Send only, with DTLS role "server" and a copy of the offer
    // object; a false result leaves transportReady unset, so the next Send tries again.
    if (!transportReady) {
      json copy = localSdpObject;
      transportReady = SetupTransport("server", copy);
    }
    SFU_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
    pc->SetLocalDescription(SdpType::OFFER, offer);
    // The mid exists only once the offer is applied; value() throws when none was assigned, and
    // the catch below treats that like any other failure.
    localId = transceiver->mid().value();
    sendingRtpParameters["mid"] = localId;
  } catch (const std::exception& error) {
    // No answer has been applied yet, so the transceiver only needs detaching and stopping.
    transceiver->SetDirection(RtpTransceiverDirection::kInactive);
    transceiver->sender()->SetTrack(nullptr);
    // Never negotiated: stopped, it takes no m-line in later offers, which
    // would otherwise sit where the remote SDP puts the next track.
    transceiver->Stop();
    SFU_DEBUG("Error():%s", error.what());
    throw;
  }

  json offerMediaObject;
  try {
    // Parses the applied local description rather than the offer string, and at() throws if
    // slot.idx lies beyond its m-lines.
    json localSdpObject = sdpengine::parse(pc->GetLocalDescription());
    offerMediaObject = localSdpObject.at("media").at(slot.idx);
    sendingRtpParameters["rtcp"]["cname"] = Sdp::Utils::getCname(offerMediaObject);

    // Zero encodings take the offer's list as is; one merges the caller's fields into the offer's
    // first entry, creating an entry if the list is empty; two or more are built from the caller's
    // encodings alone.
    if (encodingCount == 0) {
      sendingRtpParameters["encodings"] = Sdp::Utils::getRtpEncodings(offerMediaObject);
    } else if (encodingCount == 1) {
      json list = Sdp::Utils::getRtpEncodings(offerMediaObject);
      if (list.empty()) list.push_back(json::object());
      fillJsonRtpEncodingParameters(list[0], (*encodings)[0]);
      sendingRtpParameters["encodings"] = list;
    } else {
      json list = json::array();
      for (const vrtc::RtpEncodingParameters& encoding : *encodings) {
        json entry;
        fillJsonRtpEncodingParameters(entry, encoding);
        list.push_back(entry);
      }
      sendingRtpParameters["encodings"] = list;
    }
    RTC_LOG(LS_INFO) << "[Debug SDP] RtpEncoding:" << sendingRtpParameters["encodings"].dump();

    // Only the first codec decides, compared in lower case.
    const std::string mimeType = AsciiLower(sendingRtpParameters.at("codecs").at(0).at("mimeType").get<std::string>());
    // Simulcast on VP8 or H264 gets S1T3 on every encoding; two encodings with "video/H264" both
    // become S1T3, while a single encoding or another codec is left alone.
    if (sendingRtpParameters["encodings"].size() > 1 && (mimeType == "video/vp8" || mimeType == "video/h264")) {
      for (json& encoding : sendingRtpParameters["encodings"]) encoding["scalabilityMode"] = "S1T3";
    }

    remoteSdp->Send(offerMediaObject, slot.reuseMid, sendingRtpParameters, sendingRemoteRtpParameters,
                    codecOptions);

    // FEC entries are added only without simulcast; a failure is logged and does not fail the
    // Send.
    if (encodingCount <= 1) {
      try {
        Sdp::Utils::fillFecEncodings(sendingRtpParameters);
      } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "[Debug SDP] Failed Post Process RtpEncodings:" << sendingRtpParameters.dump();
      }
    }
    RTC_LOG(LS_INFO) << "[Debug SDP] RtpEncoding:" << sendingRtpParameters["encodings"].dump();

    const std::string answer = remoteSdp->GetSdp();
    SFU_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
    pc->SetRemoteDescription(SdpType::ANSWER, answer, true);
  } catch (const std::exception& error) {
    SFU_DEBUG("Error():%s", error.what());
    // localId is set here, since the first stage succeeded; offerMediaObject is still null when
    // the m-line lookup threw, which UndoFailedSend checks for.
    UndoFailedSend(transceiver, localId, slot, offerMediaObject);
    throw;
  }

  // Recorded only after the answer is applied, so a failed Send leaves no map entry.
  mapMidTransceiver[localId] = added;
  return {localId, transceiver->sender(), sendingRtpParameters};
}

void SendHandler::UndoFailedSend(vrtc::RtpTransceiverInterface* transceiver, const std::string& localId,
                                 const Sdp::RemoteSdp::MediaSectionSlot& slot, const json& offerMediaObject) {
  transceiver->SetDirection(RtpTransceiverDirection::kInactive);
  transceiver->sender()->SetTrack(nullptr);
  pc->RemoveTrack(transceiver->sender().get());
  const json& media = remoteSdp->GetSessionObject().value("media", json::array());
  // A section counts as added only when slot.idx is in range and carries localId; with slot.idx 2
  // and two remote m-lines it was never added.
  const bool sectionAdded = slot.idx < media.size() && media[slot.idx].value("mid", "") == localId;
  if (sectionAdded) {
    remoteSdp->CloseMediaSection(localId);
  } else {
    // Empty credentials are kept only when no remote m-line has both iceUfrag and icePwd;
    // otherwise the first such m-line supplies them.
    json ice = {{"usernameFragment", ""}, {"password", ""}};
    for (const json& m : media) {
      if (m.contains("iceUfrag") && m.contains("icePwd")) {
        ice = {{"usernameFragment", m["iceUfrag"]}, {"password", m["icePwd"]}};
        break;
      }
    }
    // "video" is used when the offer m-line is missing or has no type.
    const std::string kind = offerMediaObject.is_object() ? offerMediaObject.value("type", "") : "";
    auto* section = new RejectedAnswerSection(ice, offerMediaObject.is_object() ? offerMediaObject : json::object(),
                                              localId, kind.empty() ? "video" : kind);
    if (!slot.reuseMid.empty())
      remoteSdp->ReplaceMediaSection(section, slot.reuseMid);
    else
      remoteSdp->AddMediaSection(section);
  }
  // Apply the answer with the section rejected, so the peer connection frees
  // the m-line too; a refusal here leaves the original error to the caller.
  try {
    pc->SetRemoteDescription(SdpType::ANSWER, remoteSdp->GetSdp(), true);
  } catch (const std::exception& error) {
    SFU_ERROR("throwing SfuClientError: %s", error.what());
  }
}

// Detaches the track, closes its remote section under the transceiver's mid (or localId when it
// has none) and renegotiates; the map entry is erased last, so a throwing step leaves it in place.
void SendHandler::StopSending(const std::string& localId) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s]", localId.c_str());
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return;
  transceiver->sender()->SetTrack(nullptr);
  pc->RemoveTrack(transceiver->sender().get());
  remoteSdp->CloseMediaSection(transceiver->mid().value_or(localId));

  const std::string offer = pc->CreateOffer(vrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  SFU_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
  pc->SetLocalDescription(SdpType::OFFER, offer);
  const std::string answer = remoteSdp->GetSdp();
  SFU_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
  pc->SetRemoteDescription(SdpType::ANSWER, answer, true);
  mapMidTransceiver.erase(localId);
}

// Swaps the sender's track, null included, without renegotiating.
void SendHandler::ReplaceTrack(const std::string& localId, vrtc::MediaStreamTrackInterface* track) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s, track->id():%s]", localId.c_str(), track ? track->id().c_str() : "nullptr");
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return;
  transceiver->sender()->SetTrack(track);
}

// A layer from 1 to 3 activates that many of the first three encodings; 2 over three encodings
// gives active true, true, false. Other values leave the flags as they are, yet the parameters are
// still set.
void SendHandler::SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s, spatialLayer:%u]", localId.c_str(), static_cast<unsigned>(spatialLayer));
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return;
  auto sender = transceiver->sender();
  vrtc::RtpParameters parameters = sender->GetParameters();
  if (spatialLayer >= 1 && spatialLayer <= 3) {
    for (size_t i = 0; i < parameters.encodings.size() && i < 3; ++i)
      parameters.encodings[i].active = i < spatialLayer;
  }
  vrtc::RTCError result = sender->SetParameters(parameters);
  if (!result.ok()) SFU_REFUSE_NAMED(__func__, "SfuClientError", result.message());
}

// Does nothing when every encoding already has this count; [3, 3] with 3 is skipped, while [3,
// unset] has both set to 3.
void SendHandler::UpdateTemporalLayersNumber(const std::string& localId, int temporalLayers) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s, temporal_layers:%d]", localId.c_str(), temporalLayers);
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return;
  auto sender = transceiver->sender();
  vrtc::RtpParameters parameters = sender->GetParameters();
  if (parameters.encodings.empty()) {
    SFU_ERROR("encodings is empty");
    return;
  }
  const bool allSame = std::all_of(parameters.encodings.begin(), parameters.encodings.end(),
                                   [&](const vrtc::RtpEncodingParameters& encoding) {
                                     return encoding.num_temporal_layers &&
                                            *encoding.num_temporal_layers == temporalLayers;
                                   });
  if (allSame) {
    SFU_ERROR("temporal_layers is same as current field: %d]", temporalLayers);
    return;
  }
  for (vrtc::RtpEncodingParameters& encoding : parameters.encodings) encoding.num_temporal_layers = temporalLayers;
  vrtc::RTCError result = sender->SetParameters(parameters);
  if (!result.ok()) SFU_REFUSE_NAMED(__func__, "SfuClientError", result.message());
}

// A null JSON value stands for an unknown localId.
json SendHandler::GetSenderStats(const std::string& localId) {
  SFU_TRACE();
  SFU_DEBUG("[localId:%s]", localId.c_str());
  vrtc::RtpTransceiverInterface* transceiver = FindTransceiver(localId, __func__);
  if (!transceiver) return json();
  return pc->GetStats(transceiver->sender());
}

// The new ICE parameters always go into remoteSdp; renegotiation with an ICE-restart offer waits
// until the transport is set up.
void SendHandler::RestartIce(const json& iceParameters) {
  SFU_TRACE();
  remoteSdp->UpdateIceParameters(iceParameters);
  if (!transportReady) return;
  vrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.ice_restart = true;
  const std::string offer = pc->CreateOffer(options);
  SFU_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
  pc->SetLocalDescription(SdpType::OFFER, offer);
  const std::string answer = remoteSdp->GetSdp();
  SFU_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
  pc->SetRemoteDescription(SdpType::ANSWER, answer, true);
}

void SendHandler::NotifyRoomUserChange(uint64_t userCount) {
  SFU_TRACE();
  if (pc) pc->NotifyRoomUserChange(userCount);
}

}  // namespace sfuclient
