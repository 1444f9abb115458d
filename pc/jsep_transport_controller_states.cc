// The controller's transport events and the session-wide aggregate states.
// Everything here runs on the network thread; what the signalling thread
// receives is posted, as copies, in the order it happened.

#include <vector>

#include "p2p/base/port.h"
#include "pc/jsep_transport_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {

// Writability, receiving, gathering and ICE state changes all end in UpdateAggregateStates_n,
// which rescans every transport rather than adjusting for the one that changed.
void JsepTransportController::OnTransportWritabilityChanged_n(
    rtc::PacketTransportInternal* transport) {
  // Only the log uses the transport passed in; the aggregate pass reads writability from every
  // DTLS transport again.
  RTC_LOG(LS_INFO) << " Transport " << transport->transport_name() << " writability changed to "
                   << transport->writable() << ".";
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportReceivingState_n(
    rtc::PacketTransportInternal* /*transport*/) {
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportGatheringState_n(
    rtcmedia::IceTransportInternal* /*transport*/) {
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportCandidateGathered_n(
    rtcmedia::IceTransportInternal* transport, const rtcmedia::Candidate& candidate) {
  // Peer-reflexive candidates are learnt from the peer's checks; they are
  // never signalled.
  if (candidate.type() == rtcmedia::PRFLX_PORT_TYPE) return;
  // The name and a one-element vector are captured by value, so the post carries its own copies
  // and the signalling thread never reads the transport or the caller's candidate; each gathered
  // candidate is posted on its own.
  const std::string name = transport->transport_name();
  std::vector<rtcmedia::Candidate> candidates{candidate};
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnTransportCandidateGathered_n"),
                             signaling_thread_, [this, name, candidates] {
                               SignalGatheredCandidates(name, candidates);
                             });
}

void JsepTransportController::OnTransportCandidateError_n(
    rtcmedia::IceTransportInternal* /*transport*/, const rtcmedia::IceCandidateErrorEvent& event) {
  // The event is captured by value, so a copy travels with the post and the network thread does
  // not wait for it to be handled.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnTransportCandidateError_n"),
                             signaling_thread_, [this, event] { SignalGatheringError(event); });
}

void JsepTransportController::OnTransportCandidatesRemoved_n(
    rtcmedia::IceTransportInternal* /*transport*/, const rtcmedia::Candidates& candidates) {
  // The candidate list is copied into the post whole, so one removal event reaches the signalling
  // thread as one call.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnTransportCandidatesRemoved_n"),
                             signaling_thread_,
                             [this, candidates] { SignalRemovedCandidates(candidates); });
}

void JsepTransportController::OnTransportCandidatePairChanged_n(
    const rtcmedia::CandidatePairChangeEvent& event) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnTransportCandidatePairChanged_n"),
                             signaling_thread_, [this, event] { SignalSelectedPairChanged(event); });
}

// Has no _n suffix but follows the same pattern: a copy of the adapter info is posted to the
// signalling thread.
void JsepTransportController::OnSelectConnectionAdapterChange(const rtc::AdapterInfo& info) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnSelectConnectionAdapterChange"),
                             signaling_thread_,
                             [this, info] { SignalConnectionAdapterChanged(info); });
}

void JsepTransportController::OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& infos) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnAdapterInfo"), signaling_thread_,
                             [this, infos] { SignalNetworkAdapterInfo(infos); });
}

// Not posted: slots run synchronously on the thread that reports the failure, so they have run
// before this returns, which both test files check.
void JsepTransportController::OnDtlsHandshakeError(int error) {
  SignalDtlsHandshakeFailure(error);
}

void JsepTransportController::OnIceRoleConflict_n(rtcmedia::IceTransportInternal* /*transport*/) {
  // Any role other than controlling, including one not yet set, maps to controlling; e.g.
  // controlling becomes controlled and controlled becomes controlling.
  const rtcmedia::IceRole reversed = ice_role_ == rtcmedia::ICEROLE_CONTROLLING
                                         ? rtcmedia::ICEROLE_CONTROLLED
                                         : rtcmedia::ICEROLE_CONTROLLING;
  RTC_LOG(LS_INFO) << "Got role conflict; switching to "
                   << (reversed == rtcmedia::ICEROLE_CONTROLLING ? "controlling" : "controlled")
                   << " role.";
  // The new role is derived from ice_role_, not from the transport that reported the conflict.
  ApplyIceRole_n(reversed);
}

void JsepTransportController::OnIceTransportStateChanged_n(
    rtcmedia::IceTransportInternal* transport) {
  RTC_LOG(LS_INFO) << transport->transport_name() << " Transport " << transport->component()
                   << " state changed. Check if state is complete.";
  UpdateAggregateStates_n();
}

void JsepTransportController::OnTransportRtcpPacket_n(rtc::CopyOnWriteBuffer* packet,
                                                      int64_t packet_time_us) {
  // Runs synchronously on the network thread, with no post; nothing happens without a handler, and
  // packet must be non-null because it is dereferenced.
  if (settings_.rtcp_packet_handler) settings_.rtcp_packet_handler(*packet, packet_time_us);
}

void JsepTransportController::OnDataChannelTransportReady_n(
    rtcmedia::JsepTransport* transport, DataChannelTransportInterface* data_channel_transport) {
  if (settings_.observer == nullptr) return;
  // Scans every MID because several bundled MIDs can share one transport, and each of them is
  // reported separately; the observer's return value is ignored.
  for (const auto& entry : mid_to_transport_) {
    if (entry.second != transport) continue;
    settings_.observer->OnTransportChanged(entry.first, transport->active_rtp_transport(),
                                           transport->rtp_dtls_transport_api(),
                                           transport->media_transport(), data_channel_transport);
  }
}

void JsepTransportController::UpdateAggregateStates_n() {
  // While applying_description_ is set the pass is skipped and aggregates_dirty_ only records that
  // one is owed; any later call with the flag clear recomputes everything and resets it.
  if (applying_description_) {
    aggregates_dirty_ = true;
    return;
  }
  aggregates_dirty_ = false;
  using PC = PeerConnectionInterface;
  // Each DTLS transport carries the ICE transport read below, so both layers are counted once per
  // DTLS transport.
  const std::vector<rtcmedia::DtlsTransportInternal*> dtls_transports = AllDtlsTransports_n();
  const int total = static_cast<int>(dtls_transports.size());

  bool any_failed = false;
  // The all_ flags start true only when there is at least one transport, so an empty controller is
  // never connected, completed or done gathering; e.g. total 0 gives legacy Connecting, standard
  // New and combined New.
  bool all_connected = total > 0;
  bool all_completed = total > 0;
  bool any_gathering = false;
  bool all_done_gathering = total > 0;
  // Tallies indexed by the enum's integer value, read back below as new, connecting, connected,
  // closed, failed for DTLS and new, checking, connected, completed, failed, disconnected, closed
  // for ICE; values outside either array are dropped.
  int dtls_counts[5] = {0, 0, 0, 0, 0};
  int ice_counts[7] = {0, 0, 0, 0, 0, 0, 0};
  for (rtcmedia::DtlsTransportInternal* dtls : dtls_transports) {
    const rtcmedia::IceTransportInternal* ice = dtls->ice_transport();
    any_failed = any_failed || ice->GetState() == rtcmedia::IceTransportState::STATE_FAILED;
    all_connected = all_connected && dtls->writable();
    // Legacy completed needs all four at once: writable DTLS, ICE completed, the controlling role
    // and finished gathering, so a controlled side stops at Connected.
    all_completed = all_completed && dtls->writable() &&
                    ice->GetState() == rtcmedia::IceTransportState::STATE_COMPLETED &&
                    ice->GetIceRole() == rtcmedia::ICEROLE_CONTROLLING &&
                    ice->gathering_state() == rtcmedia::kIceGatheringComplete;
    // Turns true once any transport has left the new gathering state, including one that has
    // already finished.
    any_gathering = any_gathering || ice->gathering_state() != rtcmedia::kIceGatheringNew;
    all_done_gathering =
        all_done_gathering && ice->gathering_state() == rtcmedia::kIceGatheringComplete;
    const int dtls_state = static_cast<int>(dtls->dtls_state());
    if (dtls_state >= 0 && dtls_state < 5) ++dtls_counts[dtls_state];
    const int ice_state = static_cast<int>(ice->GetIceTransportState());
    if (ice_state >= 0 && ice_state < 7) ++ice_counts[ice_state];
  }

  // Media and datagram transports count only when the settings enable them: a closed one fails the
  // legacy state, and one that is not writable holds back the legacy state and the all_completed
  // shortcut, but the per-state counts and the combined state ignore them.
  if (settings_.media_transport_for_media || settings_.datagram_transport_for_media) {
    for (const auto& entry : jsep_transports_by_name_) {
      if (entry.second->media_transport() == nullptr) continue;
      const MediaTransportState state = entry.second->media_transport_state();
      if (state == MediaTransportState::kClosed) any_failed = true;
      if (state != MediaTransportState::kWritable) {
        all_connected = false;
        all_completed = false;
      }
    }
  }

  // Precedence is failed, completed, connected, else connecting; e.g. two writable transports with
  // one controlled give all_connected true and all_completed false, so Connected.
  rtcmedia::IceConnectionState legacy = rtcmedia::kIceConnectionConnecting;
  if (any_failed) {
    legacy = rtcmedia::kIceConnectionFailed;
  } else if (all_completed) {
    legacy = rtcmedia::kIceConnectionCompleted;
  } else if (all_connected) {
    legacy = rtcmedia::kIceConnectionConnected;
  }
  // Each aggregate is posted only when it differs from the stored value, so repeating an unchanged
  // state posts nothing.
  if (legacy != ice_connection_state_) {
    ice_connection_state_ = legacy;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("UpdateAggregateStates_n"),
                               signaling_thread_,
                               [this, legacy] { SignalAggregateIceState(legacy); });
  }

  const int ice_new = ice_counts[0], ice_checking = ice_counts[1], ice_connected = ice_counts[2],
            ice_completed = ice_counts[3], ice_failed = ice_counts[4],
            ice_disconnected = ice_counts[5], ice_closed = ice_counts[6];
  // Precedence is failed, disconnected, new, checking, completed, connected. E.g. connected 1,
  // completed 1, total 2 with all_completed false passes none of the first five tests and matches
  // 1 + 1 + 0 == 2, giving Connected; if no branch matches, New is kept.
  PC::IceConnectionState standard = PC::kIceConnectionNew;
  if (ice_failed > 0) {
    standard = PC::kIceConnectionFailed;
  } else if (ice_disconnected > 0) {
    standard = PC::kIceConnectionDisconnected;
  } else if (ice_new + ice_closed == total) {
    standard = PC::kIceConnectionNew;
  } else if (ice_new + ice_checking > 0) {
    standard = PC::kIceConnectionChecking;
  } else if (ice_completed + ice_closed == total || all_completed) {
    standard = PC::kIceConnectionCompleted;
  } else if (ice_connected + ice_completed + ice_closed == total) {
    standard = PC::kIceConnectionConnected;
  }
  if (standard != standardized_ice_connection_state_) {
    // E.g. a single transport going straight from checking to completed posts Connected first and
    // then Completed, in that order.
    if (standard == PC::kIceConnectionCompleted &&
        standardized_ice_connection_state_ == PC::kIceConnectionChecking) {
      // Nobody skips connected on the way to completed.
      invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("UpdateAggregateStates_n"),
                                 signaling_thread_, [this] {
                                   SignalAggregateStandardIceState(PC::kIceConnectionConnected);
                                 });
    }
    standardized_ice_connection_state_ = standard;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("UpdateAggregateStates_n"),
                               signaling_thread_,
                               [this, standard] { SignalAggregateStandardIceState(standard); });
  }

  const int dtls_new = dtls_counts[0], dtls_connecting = dtls_counts[1],
            dtls_connected = dtls_counts[2], dtls_closed = dtls_counts[3],
            dtls_failed = dtls_counts[4];
  // Every transport is counted twice, once for ICE and once for DTLS, so sums are compared with 2
  // * total; e.g. one transport with ICE completed and DTLS connected sums 1 + 1 == 2 and is
  // Connected.
  const int both = 2 * total;
  PC::PeerConnectionState combined = PC::PeerConnectionState::kNew;
  // A failure in either layer fails the combined state even when the other layer is fine, while
  // disconnection comes from ICE alone; if no branch matches, New is kept.
  if (ice_failed + dtls_failed > 0) {
    combined = PC::PeerConnectionState::kFailed;
  } else if (ice_disconnected > 0) {
    combined = PC::PeerConnectionState::kDisconnected;
  } else if (ice_new + dtls_new + ice_closed + dtls_closed == both) {
    combined = PC::PeerConnectionState::kNew;
  } else if (ice_new + dtls_new + ice_checking + dtls_connecting > 0) {
    combined = PC::PeerConnectionState::kConnecting;
  } else if (ice_connected + ice_completed + ice_closed + dtls_connected + dtls_closed == both) {
    combined = PC::PeerConnectionState::kConnected;
  }
  if (combined != combined_connection_state_) {
    combined_connection_state_ = combined;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("UpdateAggregateStates_n"),
                               signaling_thread_,
                               [this, combined] { SignalAggregateConnectionState(combined); });
  }

  rtcmedia::IceGatheringState gathering = rtcmedia::kIceGatheringNew;
  // Complete needs every transport finished and at least one transport; Gathering needs any
  // transport started; otherwise New.
  if (all_done_gathering) {
    gathering = rtcmedia::kIceGatheringComplete;
  } else if (any_gathering) {
    gathering = rtcmedia::kIceGatheringGathering;
  }
  if (gathering != ice_gathering_state_) {
    ice_gathering_state_ = gathering;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("UpdateAggregateStates_n"),
                               signaling_thread_,
                               [this, gathering] { SignalAggregateGatheringState(gathering); });
  }
}

}  // namespace vrtc
