/*
 * Decides whether a new offer/answer is needed by checking, in order, a pending ICE restart, the
 * absence of a current local description, SCTP data channels without a data section, and then each
 * transceiver against its sections in the current local and remote descriptions. The first rule
 * that fires returns true; only when none fires is the answer false.
 */
#include "pc/negotiation_needed.h"

#include <algorithm>

#include "pc/rtp_transceiver_direction.h"

namespace vrtc {
namespace {

const rtcmedia::ContentInfo* SectionByMid(const rtcmedia::SessionDescription* description,
                                          const absl::optional<std::string>& mid) {
  // A missing description or a transceiver with no mid yields no section, so such a transceiver is
  // treated as never negotiated.
  if (description == nullptr || !mid) return nullptr;
  return description->FindSection(*mid);
}

// Callers pass a non-null section; a section lacking a media description reads as inactive.
RtpTransceiverDirection SectionDirection(const rtcmedia::ContentInfo* section) {
  const rtcmedia::MediaContentDescription* media = section->media_description();
  return media != nullptr ? media->GetDirection() : RtpTransceiverDirection::kInactive;
}

// The MSIDs of the section differ from the sender's stream ids.
bool StreamIdsDiffer(const rtcmedia::ContentInfo* local_section, std::vector<std::string> sender_stream_ids) {
  // Stream ids of every stream in the section are pooled and compared with the sender's as
  // multisets, order ignored: section {"b","a"} against sender {"a","b"} sort to equal lists,
  // while {"a","a"} against {"a"} differ at the size check. The sender's ids arrive by copy
  // because they are sorted here.
  std::vector<std::string> section_stream_ids;
  for (const rtcmedia::StreamParams& stream : local_section->media_description()->GetStreams()) {
    section_stream_ids.insert(section_stream_ids.end(), stream.stream_ids.begin(), stream.stream_ids.end());
  }
  if (section_stream_ids.size() != sender_stream_ids.size()) return true;
  std::sort(section_stream_ids.begin(), section_stream_ids.end());
  std::sort(sender_stream_ids.begin(), sender_stream_ids.end());
  return section_stream_ids != sender_stream_ids;
}

bool TransceiverNeedsNegotiation(const NegotiationState& state, const NegotiationState::Transceiver& transceiver) {
  const rtcmedia::ContentInfo* local_section = SectionByMid(state.current_local, transceiver.mid);
  const rtcmedia::ContentInfo* remote_section = SectionByMid(state.current_remote, transceiver.mid);
  // A stopped transceiver needs negotiation only while its local section is still accepted and the
  // remote side has not rejected it either; with no local section it needs none.
  if (transceiver.stopped) {
    return local_section != nullptr && !local_section->rejected &&
           (remote_section == nullptr || !remote_section->rejected);
  }
  if (local_section == nullptr || local_section->media_description() == nullptr) return true;
  // A sending transceiver also needs its local section to carry at least one stream whose ids
  // match its own.
  if (DirectionHasSend(transceiver.direction)) {
    if (local_section->media_description()->GetStreams().empty()) return true;
    if (StreamIdsDiffer(local_section, transceiver.sender_stream_ids)) return true;
  }
  const RtpTransceiverDirection local_direction = SectionDirection(local_section);
  // As offerer, the exchange is settled when the transceiver's direction equals the one offered or
  // the reverse of the one answered; e.g. offered sendrecv, answered recvonly, transceiver now
  // sendonly: sendonly is the reverse of recvonly, so nothing is needed.
  if (state.current_local_is_offer) {
    if (state.current_remote == nullptr || remote_section == nullptr) return true;
    return transceiver.direction != local_direction &&
           transceiver.direction != ReverseDirection(SectionDirection(remote_section));
  }
  // As answerer, the offer is read from the pending remote description when there is one; an offer
  // with no section for this mid counts as inactive, and what the answer could now say is compared
  // with the direction the local answer carries.
  if (state.remote == nullptr) return true;
  const rtcmedia::ContentInfo* offered = SectionByMid(state.remote, transceiver.mid);
  const RtpTransceiverDirection offered_direction =
      offered != nullptr ? SectionDirection(offered) : RtpTransceiverDirection::kInactive;
  return IntersectDirections(ReverseDirection(offered_direction), transceiver.direction) != local_direction;
}

}  // namespace

RtpTransceiverDirection ReverseDirection(RtpTransceiverDirection direction) {
  switch (direction) {
    case RtpTransceiverDirection::kSendOnly: return RtpTransceiverDirection::kRecvOnly;
    case RtpTransceiverDirection::kRecvOnly: return RtpTransceiverDirection::kSendOnly;
    default: return direction;
  }
}

bool DirectionHasSend(RtpTransceiverDirection direction) {
  return direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kSendOnly;
}

bool DirectionHasRecv(RtpTransceiverDirection direction) {
  return direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kRecvOnly;
}

bool IsNegotiationNeeded(const NegotiationState& state) {
  // The restart check comes first, so it holds even before anything has been negotiated.
  if (state.ice_credentials_to_replace) return true;
  if (state.current_local == nullptr) return true;
  if (state.has_sctp_data_channels && rtcmedia::FirstDataSection(state.current_local->contents()) == nullptr) {
    return true;
  }
  // With no transceivers and no earlier rule firing, the result is false.
  for (const NegotiationState::Transceiver& transceiver : state.transceivers) {
    if (TransceiverNeedsNegotiation(state, transceiver)) return true;
  }
  return false;
}

}  // namespace vrtc
