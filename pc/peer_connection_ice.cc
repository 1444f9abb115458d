// The ICE half of the peer connection: remote candidates, ICE restarts, the
// link from media sections to transports, and the signalling-state change
// with its notifications.
#include <string>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "pc/channel.h"
#include "pc/data_channel.h"
#include "pc/peer_connection.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Values of "VRTC.PeerConnection.AddIceCandidate".
enum AddIceCandidateResult {
  kAddIceCandidateSuccess = 0,
  kAddIceCandidateFailClosed = 1,
  kAddIceCandidateFailNoRemoteDescription = 2,
  kAddIceCandidateFailNullCandidate = 3,
  kAddIceCandidateFailNotValid = 4,
  kAddIceCandidateFailNotReady = 5,
  kAddIceCandidateFailInAddition = 6,
  kAddIceCandidateFailNotUsable = 7,
  // Passed to the histogram as its boundary, so every recorded result must be smaller; a new
  // result belongs before this entry.
  kAddIceCandidateMax = 8,
};

// Nothing is recorded when GetEnumerationHistogram returns null.
void NoteAddIceCandidateResult(int result) {
  if (MetricsHistogram* histogram = GetEnumerationHistogram("VRTC.PeerConnection.AddIceCandidate",
                                                            kAddIceCandidateMax)) {
    histogram->Add(result);
  }
}

// Maps a state to a name by its position, so kNames must follow the enum order: state value 5
// gives "kClosed". Any value outside 0..5 gives an empty string instead of reading past the table.
const char* SignalingStateName(PeerConnectionInterface::SignalingState state) {
  static const char* const kNames[] = {"kStable",          "kHaveLocalOffer", "kHavePrAnswer",
                                       "kHaveRemoteOffer", "kHaveRemotePrAnswer", "kClosed"};
  const int index = static_cast<int>(state);
  return index >= 0 && index < 6 ? kNames[index] : "";
}

// sdp_mline_index wins over sdp_mid: a candidate with index 0 and mid "x" is matched by position
// alone, and the mid is never compared. With two media sections, index 3 fails with "Media line
// index (3) out of range (number of mlines: 2)." The returned pointer points into the
// description's content list, so it is only usable while that description stays in place.
RTCErrorOr<const rtcmedia::ContentInfo*> FindContentForCandidate(const SessionDescriptionInterface* description,
                                                                 const IceCandidateInterface* candidate) {
  const rtcmedia::ContentInfos& contents = description->description()->contents();
  if (candidate->sdp_mline_index() >= 0) {
    const size_t index = static_cast<size_t>(candidate->sdp_mline_index());
    if (index < contents.size()) return &contents[index];
    return RTCError(RTCErrorType::INVALID_RANGE, "Media line index (" + std::to_string(index) +
                                                     ") out of range (number of mlines: " +
                                                     std::to_string(contents.size()) + ").");
  }
  if (!candidate->sdp_mid().empty()) {
    for (const rtcmedia::ContentInfo& content : contents) {
      if (content.name == candidate->sdp_mid()) return &content;
    }
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Mid " + candidate->sdp_mid() + " specified but no media section with that mid found.");
  }
  return RTCError(RTCErrorType::INVALID_PARAMETER, "Neither sdp_mline_index nor sdp_mid specified.");
}

}  // namespace

const char* PeerConnectionSignalingStateName(PeerConnectionInterface::SignalingState state) {
  return SignalingStateName(state);
}

// Checks run in a fixed order, and each failure records its own histogram value. A null candidate
// on a connection without a remote description is therefore counted as "no remote description",
// not as "null candidate". After Close, every call stops at the first check.
bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  TRACE_EVENT0("vrtc", "PeerConnection::AddIceCandidate");
  if (IsClosed()) {
    RTC_LOG(LS_ERROR) << "AddIceCandidate: PeerConnection is closed.";
    NoteAddIceCandidateResult(kAddIceCandidateFailClosed);
    return false;
  }
  if (!remote_description()) {
    RTC_LOG(LS_ERROR) << "AddIceCandidate: ICE candidates can't be added without any remote session description.";
    NoteAddIceCandidateResult(kAddIceCandidateFailNoRemoteDescription);
    return false;
  }
  if (!candidate) {
    RTC_LOG(LS_ERROR) << "AddIceCandidate: Candidate is null.";
    NoteAddIceCandidateResult(kAddIceCandidateFailNullCandidate);
    return false;
  }
  bool valid = false;
  // A null description makes the helper fall back to remote_description(). "ready" false with
  // "valid" true means the media section was found but has no transport name yet.
  const bool ready = ReadyToUseRemoteCandidate(candidate, nullptr, &valid);
  if (!valid) {
    NoteAddIceCandidateResult(kAddIceCandidateFailNotValid);
    return false;
  }
  // The candidate is stored in the description before readiness is checked. A candidate that is
  // not ready is kept there and still reported as accepted below.
  if (!mutable_remote_description()->InsertCandidate(candidate)) {
    RTC_LOG(LS_ERROR) << "AddIceCandidate: Candidate cannot be used.";
    NoteAddIceCandidateResult(kAddIceCandidateFailInAddition);
    return false;
  }
  // Returns true because the candidate was stored, even though it was not handed to the transport.
  if (!ready) {
    RTC_LOG(LS_INFO) << "AddIceCandidate: Not ready to use candidate.";
    NoteAddIceCandidateResult(kAddIceCandidateFailNotReady);
    return true;
  }
  // UseCandidate returns false only when the media section cannot be found again. A
  // transport-controller error is logged there and still leads to the success path here.
  if (!UseCandidate(candidate)) {
    NoteAddIceCandidateResult(kAddIceCandidateFailNotUsable);
    return false;
  }
  NoteUsageEvent(0x100);
  NoteAddIceCandidateResult(kAddIceCandidateSuccess);
  return true;
}

// "valid" is set to true first and stays true when there is no description at all. So false, false
// means "no description", and false with valid false means "bad mid or index". Readiness is
// decided by GetTransportName returning a non-empty name.
bool PeerConnection::ReadyToUseRemoteCandidate(const IceCandidateInterface* candidate,
                                               const SessionDescriptionInterface* remote, bool* valid) {
  *valid = true;
  const SessionDescriptionInterface* description = remote ? remote : remote_description();
  if (!description) return false;
  RTCErrorOr<const rtcmedia::ContentInfo*> content = FindContentForCandidate(description, candidate);
  if (!content.ok()) {
    RTC_LOG(LS_ERROR) << "ReadyToUseRemoteCandidate: Invalid candidate. " << content.error().message();
    *valid = false;
    return false;
  }
  return !GetTransportName(content.value()->name).empty();
}

bool PeerConnection::UseCandidate(const IceCandidateInterface* candidate) {
  RTCErrorOr<const rtcmedia::ContentInfo*> content = FindContentForCandidate(remote_description(), candidate);
  if (!content.ok()) {
    RTC_LOG(LS_ERROR) << "UseCandidate: Invalid candidate. " << content.error().message();
    return false;
  }
  // The transport controller is addressed by the media section's name (its mid), not by its index.
  RTCError error = transport_controller_->AddRemoteCandidates(content.value()->name, {candidate->candidate()});
  if (error.ok()) {
    const rtc::SocketAddress& address = candidate->candidate().address();
    NoteUsageEvent(0x20000);
    if (rtc::IPIsPrivate(address.ipaddr())) NoteUsageEvent(0x1000);
    if (address.IsUnresolvedIP()) NoteUsageEvent(0x4000);
    if (address.family() == AF_INET6) NoteUsageEvent(0x10000);
    // The ICE state moves to checking only from new or disconnected. Any other state, such as
    // connected, is left unchanged by a new remote candidate.
    if (ice_connection_state_ == kIceConnectionNew || ice_connection_state_ == kIceConnectionDisconnected) {
      SetIceConnectionState(kIceConnectionChecking);
    }
  } else {
    RTC_LOG(LS_WARNING) << error.message();
  }
  return true;
}

// Refuses only when closed, when there is no remote description, or when the list is empty. A
// count mismatch and a transport-controller error are both just logged, so the result is true even
// when nothing was removed.
bool PeerConnection::RemoveIceCandidates(const std::vector<rtcmedia::Candidate>& candidates) {
  TRACE_EVENT0("vrtc", "PeerConnection::RemoveIceCandidates");
  if (IsClosed()) {
    RTC_LOG(LS_ERROR) << "RemoveIceCandidates: PeerConnection is closed.";
    return false;
  }
  if (!remote_description()) {
    RTC_LOG(LS_ERROR)
        << "RemoveIceCandidates: ICE candidates can't be removed without any remote session description.";
    return false;
  }
  if (candidates.empty()) {
    RTC_LOG(LS_ERROR) << "RemoveIceCandidates: candidates are empty.";
    return false;
  }
  const size_t removed = mutable_remote_description()->DropCandidates(candidates);
  if (removed != candidates.size()) {
    RTC_LOG(LS_ERROR) << "RemoveIceCandidates: Failed to remove candidates. Requested " << candidates.size()
                      << " but only " << removed << " are removed.";
  }
  // All requested candidates go to the transport controller, including those the description did
  // not hold.
  RTCError error = transport_controller_->RemoveRemoteCandidates(candidates);
  if (!error.ok()) {
    RTC_LOG(LS_ERROR) << "RemoveIceCandidates: Error when removing remote candidates: " << error.message();
  }
  return true;
}

// Must run on the signalling thread. The set is rebuilt from scratch on each call from the
// ufrag/password pairs of the current and pending local descriptions. Either description may be
// absent, and then it is skipped. Renegotiation is then requested so the next offer can replace
// those credentials.
void PeerConnection::RestartIce() {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  ice_credentials_to_replace_.clear();
  for (const SessionDescriptionInterface* description :
       {current_local_description(), pending_local_description()}) {
    if (!description) continue;
    for (const rtcmedia::TransportInfo& info : description->description()->transport_infos()) {
      ice_credentials_to_replace_.emplace(info.description.username_fragment, info.description.password);
    }
  }
  UpdateNegotiationNeeded();
}

// A pending description takes precedence over the current one. The mutable versions below choose
// the same way, so InsertCandidate and DropCandidates edit the pending description while one
// exists.
const SessionDescriptionInterface* PeerConnection::local_description() const {
  return pending_local_description_ ? pending_local_description_.get() : current_local_description_.get();
}
const SessionDescriptionInterface* PeerConnection::remote_description() const {
  return pending_remote_description_ ? pending_remote_description_.get() : current_remote_description_.get();
}
const SessionDescriptionInterface* PeerConnection::current_local_description() const {
  return current_local_description_.get();
}
const SessionDescriptionInterface* PeerConnection::current_remote_description() const {
  return current_remote_description_.get();
}
const SessionDescriptionInterface* PeerConnection::pending_local_description() const {
  return pending_local_description_.get();
}
const SessionDescriptionInterface* PeerConnection::pending_remote_description() const {
  return pending_remote_description_.get();
}
SessionDescriptionInterface* PeerConnection::mutable_local_description() {
  return pending_local_description_ ? pending_local_description_.get() : current_local_description_.get();
}
SessionDescriptionInterface* PeerConnection::mutable_remote_description() {
  return pending_remote_description_ ? pending_remote_description_.get() : current_remote_description_.get();
}

// After Close the transport controller is gone: the lookups that need it
// answer "none" instead of reaching for it.
rtc::scoped_refptr<DtlsTransportInterface> PeerConnection::LookupDtlsTransportByMid(const std::string& mid) {
  if (!transport_controller_) return nullptr;
  return transport_controller_->DtlsTransportApiForMid(mid);
}

// Null when no media section carries SCTP or after Close.
rtc::scoped_refptr<SctpTransportInterface> PeerConnection::GetSctpTransport() const {
  absl::optional<std::string> mid = sctp_content_mid();
  if (!mid || !transport_controller_) return nullptr;
  return transport_controller_->SctpTransportForMid(*mid);
}

// False after Close, and false while is_caller_ has no value yet.
bool PeerConnection::was_initial_offerer() const { return transport_controller_ && is_caller_ && *is_caller_; }

// nullopt when there is no SCTP mid, no transport controller, or no DTLS transport for that mid.
absl::optional<std::string> PeerConnection::data_transport_name() const {
  absl::optional<std::string> mid = sctp_content_mid();
  if (!mid || !transport_controller_) return absl::nullopt;
  rtcmedia::DtlsTransportInternal* dtls = transport_controller_->DtlsTransportForMid(*mid);
  if (!dtls) return absl::nullopt;
  return dtls->transport_name();
}

// Returns false without writing when the out pointer is null or the controller is gone. Otherwise
// it writes the controller's answer and reports whether that answer is non-null.
bool PeerConnection::GetLocalCertificate(const std::string& transport_name,
                                         rtc::scoped_refptr<rtc::RTCCertificate>* certificate) {
  if (!certificate || !transport_controller_) return false;
  *certificate = transport_controller_->GetLocalCertificate(transport_name);
  return *certificate != nullptr;
}

std::unique_ptr<rtc::SSLCertChain> PeerConnection::GetRemoteSSLCertChain(const std::string& transport_name) {
  return transport_controller_ ? transport_controller_->GetRemoteSSLCertChain(transport_name) : nullptr;
}

// Reads only the local pending_ice_restarts_ set. ContentNeedsIceRestart instead asks the
// transport controller, so the two can disagree.
bool PeerConnection::IsIceRestartPending(const std::string& content_name) const {
  return pending_ice_restarts_.count(content_name) != 0;
}

bool PeerConnection::ContentNeedsIceRestart(const std::string& content_name) const {
  return transport_controller_ && transport_controller_->IsIceRestartNeeded(content_name);
}

bool PeerConnection::IsIceRestartNeeded(const std::string& mid) const { return ContentNeedsIceRestart(mid); }

// Writes *role only when true is returned. Missing descriptions are logged here, while
// GetSslRoleForMid below refuses the same cases silently.
bool PeerConnection::QuerySslRole(const std::string& content_name, rtc::SSLRole* role) {
  if (!local_description() || !remote_description()) {
    RTC_LOG(LS_INFO) << "Local and Remote descriptions must be applied to get the SSL Role of the session.";
    return false;
  }
  if (!transport_controller_) return false;
  absl::optional<rtc::SSLRole> dtls_role = transport_controller_->GetDtlsRole(content_name);
  if (!dtls_role) return false;
  *role = *dtls_role;
  return true;
}

bool PeerConnection::GetSslRoleForMid(const std::string& mid, rtc::SSLRole* role) const {
  if (!local_description() || !remote_description() || !transport_controller_) return false;
  absl::optional<rtc::SSLRole> dtls_role = transport_controller_->GetDtlsRole(mid);
  if (!dtls_role) return false;
  *role = *dtls_role;
  return true;
}

// Transceiver channels are searched first, then the RTP data channel. The first channel whose
// content name matches is returned.
rtcmedia::ChannelInterface* PeerConnection::GetChannel(const std::string& content_name) const {
  for (const auto& transceiver : transceivers_) {
    rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
    if (channel && channel->GetContentName() == content_name) return channel;
  }
  rtcmedia::RtpDataChannel* rtp_data = rtp_data_channel();
  if (rtp_data && rtp_data->GetContentName() == content_name) return rtp_data;
  return nullptr;
}

// An empty result means "no transport yet". ReadyToUseRemoteCandidate treats that as not ready.
// The SCTP section is named through its DTLS transport, and it also yields empty when that
// transport is missing.
std::string PeerConnection::GetTransportName(const std::string& content_name) const {
  if (rtcmedia::ChannelInterface* channel = GetChannel(content_name)) return channel->GetTransportName();
  absl::optional<std::string> sctp_mid = sctp_content_mid();
  if (sctp_mid && *sctp_mid == content_name) return data_transport_name().value_or("");
  return "";
}

RtpTransportInternal* PeerConnection::GetRtpTransport(const std::string& mid) const {
  return transport_controller_ ? transport_controller_->RtpTransportForMid(mid) : nullptr;
}

// Media transport turns the requirement off. Otherwise SRTP is required when DTLS is on, or when
// the offer/answer factory demands secure media.
bool PeerConnection::SrtpRequired() const {
  if (use_media_transport_) return false;
  return dtls_enabled_ ||
         (offer_answer_factory_ && offer_answer_factory_->offer_answer_factory()->secure() == rtcmedia::SEC_REQUIRED);
}

// Runs on the network thread, and its result comes only from the channel's SetRtpTransport. A
// data-channel transport is swapped only when one is already set, the mid is the SCTP mid, and the
// new pointer differs. The old sink is detached first so it gets no further callbacks.
bool PeerConnection::OnTransportChanged(const std::string& mid, RtpTransportInternal* rtp_transport,
                                        rtc::scoped_refptr<DtlsTransport>, MediaTransportInterface*,
                                        DataChannelTransportInterface* data_channel_transport) {
  RTC_DCHECK(network_thread()->IsCurrent());
  bool result = true;
  if (rtcmedia::ChannelInterface* channel = GetChannel(mid)) result = channel->SetRtpTransport(rtp_transport);
  if (configuration_.use_media_transport) RTC_LOG(LS_ERROR) << "Media transport isn't supported.";
  if (data_channel_transport_ && sctp_mid_ && mid == *sctp_mid_ &&
      data_channel_transport != data_channel_transport_) {
    data_channel_transport_->SetSink(nullptr);
    data_channel_transport_ = data_channel_transport;
    if (data_channel_transport_) {
      data_channel_transport_->SetSink(this);
      // Channels reopen on the bundled transport.
      data_channel_transport_invoker_->AsyncInvoke<void>(
          rtc::Location("OnTransportChanged", "../../pc/peer_connection.cc:7576"), signaling_thread(), [this] {
            for (const auto& channel : sctp_data_channels_) channel->OnTransportChannelCreated();
          });
    }
  }
  return result;
}

// A repeated state is ignored, which is why a second Close notifies nobody. On close, observers
// hear the ICE, connection and gathering changes first, with gathering only when it was not
// already complete. The signalling change always comes last. The standardized ICE state is set
// without a notice of its own.
void PeerConnection::ChangeSignalingState(SignalingState new_state) {
  if (signaling_state_ == new_state) return;
  RTC_LOG(LS_VERBOSE) << "Session: " << session_id_ << " Old state: " << SignalingStateName(signaling_state_)
                      << " New state: " << SignalingStateName(new_state);
  signaling_state_ = new_state;
  if (new_state == kClosed) {
    ice_connection_state_ = kIceConnectionClosed;
    Observer()->OnIceConnectionChange(ice_connection_state_);
    standardized_ice_connection_state_ = kIceConnectionClosed;
    connection_state_ = PeerConnectionState::kClosed;
    Observer()->OnConnectionChange(connection_state_);
    if (ice_gathering_state_ != kIceGatheringComplete) {
      ice_gathering_state_ = kIceGatheringComplete;
      Observer()->OnIceGatheringChange(ice_gathering_state_);
    }
  }
  Observer()->OnSignalingChange(signaling_state_);
}

}  // namespace vrtc
