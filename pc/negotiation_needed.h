// Whether a Unified Plan peer connection needs a new offer/answer exchange:
// the rules applied to the descriptions in force and the transceivers, kept
// apart from the connection so they can be judged on plain data.
//
//   vrtc::NegotiationState state;
//   state.current_local = current_local->description();
//   state.current_local_is_offer = true;
//   state.transceivers.push_back({"0", /*stopped=*/false, vrtc::RtpTransceiverDirection::kSendRecv, {"s"}});
//   if (vrtc::IsNegotiationNeeded(state)) observer->OnRenegotiationNeeded();
//
// A predicate: it reads, never changes, what it is given.
#ifndef PC_NEGOTIATION_NEEDED_H_
#define PC_NEGOTIATION_NEEDED_H_

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_transceiver_init.h"
#include "pc/session_description.h"

namespace vrtc {

// The reverse of a direction as the other side sees it: send-only and
// receive-only swap, the other two stay.
RtpTransceiverDirection ReverseDirection(RtpTransceiverDirection direction);
bool DirectionHasSend(RtpTransceiverDirection direction);
bool DirectionHasRecv(RtpTransceiverDirection direction);

struct NegotiationState {
  struct Transceiver {
    absl::optional<std::string> mid;
    bool stopped = false;
    RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
    std::vector<std::string> sender_stream_ids;
  };

  // An ICE restart waits for the next offer.
  bool ice_credentials_to_replace = false;
  // Null when none.
  const rtcmedia::SessionDescription* current_local = nullptr;
  bool current_local_is_offer = false;
  const rtcmedia::SessionDescription* current_remote = nullptr;
  // The pending remote description, else the current one; null when none.
  const rtcmedia::SessionDescription* remote = nullptr;
  // SCTP-kind data channels exist.
  bool has_sctp_data_channels = false;
  std::vector<Transceiver> transceivers;
};

bool IsNegotiationNeeded(const NegotiationState& state);

}  // namespace vrtc

#endif  // PC_NEGOTIATION_NEEDED_H_
