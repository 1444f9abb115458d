// vrtc::JsepTransportController: turns every applied session description
// into transports. Each negotiated section (by MID) gets, on the network
// thread, one rtcmedia::JsepTransport; BUNDLE groups share the transport of
// their tag section as they form, grow, shrink and are rejected, and the
// owner hears of every change of the transport serving a MID through
// Observer::OnTransportChanged. It also holds what all ICE and DTLS
// transports share (certificate, ICE configuration, role and tie-breaker),
// checks and routes remote candidates, and aggregates the states of all
// transports into the session's ICE, connection and gathering states.
//
//   vrtc::JsepTransportController::Settings settings;
//   settings.observer = &owner;
//   settings.rtcp_packet_handler = [&](const rtc::CopyOnWriteBuffer& p, int64_t t) { Rtcp(p, t); };
//   settings.sctp_factory = &sctp_factory;
//   vrtc::JsepTransportController controller(signaling, network, allocator, nullptr, settings);
//   controller.SignalAggregateConnectionState.connect(&owner, &Owner::OnConnectionState);
//   controller.SetLocalCertificate(certificate);
//   vrtc::RTCError error = controller.SetLocalDescription(vrtc::SdpType::kOffer, offer);
//   error = controller.SetRemoteDescription(vrtc::SdpType::kAnswer, answer, false);
//   controller.MaybeStartGathering();
//
// Public operations run on the network thread (a caller elsewhere blocks
// until they have); its signals reach the signalling thread in order.
#ifndef PC_JSEP_TRANSPORT_CONTROLLER_H_
#define PC_JSEP_TRANSPORT_CONTROLLER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "api/crypto/crypto_options.h"
#include "api/jsep.h"
#include "api/media_transport_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/transport/media_transport_config.h"
#include "pc/jsep_transport.h"
#include "pc/session_description.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class PortAllocator;

// The session's ICE connection state in its legacy form.
enum IceConnectionState : int32_t {
  kIceConnectionConnecting = 0,
  kIceConnectionFailed = 1,
  kIceConnectionConnected = 2,
  kIceConnectionCompleted = 3,
};

// Makes the SCTP transport of a section over the packet transport below it
// (the DTLS transport, or an SDES section's crypto transport).
class SctpTransportInternalFactory {
 public:
  virtual ~SctpTransportInternalFactory() = default;
  virtual std::unique_ptr<SctpTransportInternal> CreateSctpTransport(
      rtc::PacketTransportInternal* transport, bool use_qzsctp, bool optimize_sctp) = 0;
};

// Replaces the built-in ICE and DTLS transport classes (tests, fuzzing).
class TransportFactoryInterface {
 public:
  virtual ~TransportFactoryInterface() = default;
  virtual std::unique_ptr<IceTransportInternal> CreateIceTransport(const std::string& name,
                                                                   int component) = 0;
  virtual std::unique_ptr<DtlsTransportInternal> CreateDtlsTransport(
      IceTransportInternal* ice, const vrtc::CryptoOptions& crypto_options) = 0;
};

}  // namespace rtcmedia

namespace vrtc {

class AsyncResolverFactory;
class RtcEventLog;

class JsepTransportController : public sigslot::has_slots<> {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // The transports now serving `mid` (all null when none does). False
    // makes binding a BUNDLE member section fail.
    virtual bool OnTransportChanged(const std::string& mid, RtpTransportInternal* rtp_transport,
                                    rtc::scoped_refptr<DtlsTransport> dtls_transport,
                                    MediaTransportInterface* media_transport,
                                    DataChannelTransportInterface* data_channel_transport) = 0;
  };

  struct Settings {
    Settings();
    Settings(const Settings&);
    Settings& operator=(const Settings&);
    ~Settings();

    bool reassess_ice_role_on_restart = true;
    rtc::SSLProtocolVersion max_ssl_version = rtc::SSL_PROTOCOL_DTLS_12;
    CryptoOptions crypto_options;
    PeerConnectionInterface::BundlePolicy bundle_policy =
        PeerConnectionInterface::kBundlePolicyBalanced;
    PeerConnectionInterface::RtcpMuxPolicy rtcp_mux_policy =
        PeerConnectionInterface::kRtcpMuxPolicyRequire;
    bool encryption_disabled = false;
    // The SRTP transports refuse external authentication; the peer
    // connection leaves this off.
    bool external_srtp_auth = false;
    // Not owned; null for the built-in ICE and DTLS classes.
    rtcmedia::TransportFactoryInterface* transport_factory = nullptr;
    Observer* observer = nullptr;
    // Every RTCP packet any RTP transport reads, with its arrival time in µs
    // (-1 when unknown). Required.
    std::function<void(const rtc::CopyOnWriteBuffer&, int64_t)> rtcp_packet_handler;
    bool reset_srtp_params = false;
    RtcEventLog* event_log = nullptr;
    // Passed unchanged to every built-in ICE transport.
    int ice_transport_kind = 0;
    // Not owned; with one, every new transport gets an SCTP transport.
    rtcmedia::SctpTransportInternalFactory* sctp_factory = nullptr;

    // The media and datagram transport extension; off in production, where
    // no factory exists.
    bool media_transport_for_media = false;
    bool media_transport_for_data = false;
    bool datagram_transport_for_media = false;
    bool datagram_transport_for_data = false;
    bool datagram_transport_for_data_receive_only = false;
    // Not owned.
    MediaTransportFactory* media_transport_factory = nullptr;
  };

  // Constructed on the signalling thread; the threads, the allocator and the
  // resolver factory are borrowed.
  JsepTransportController(rtc::Thread* signaling_thread, rtc::Thread* network_thread,
                          rtcmedia::PortAllocator* port_allocator,
                          AsyncResolverFactory* async_resolver_factory, Settings settings);
  ~JsepTransportController() override;
  JsepTransportController(const JsepTransportController&) = delete;
  JsepTransportController& operator=(const JsepTransportController&) = delete;

  // Legacy ICE connection state (rtcmedia::IceConnectionState).
  sigslot::signal<rtcmedia::IceConnectionState> SignalAggregateIceState;
  sigslot::signal<PeerConnectionInterface::PeerConnectionState> SignalAggregateConnectionState;
  sigslot::signal<PeerConnectionInterface::IceConnectionState> SignalAggregateStandardIceState;
  sigslot::signal<rtcmedia::IceGatheringState> SignalAggregateGatheringState;
  sigslot::signal<const std::string&, const std::vector<rtcmedia::Candidate>&>
      SignalGatheredCandidates;
  sigslot::signal<const rtcmedia::IceCandidateErrorEvent&> SignalGatheringError;
  sigslot::signal<const rtc::AdapterInfo&> SignalConnectionAdapterChanged;
  sigslot::signal<const std::vector<rtc::NetWorkInfo>&> SignalNetworkAdapterInfo;
  sigslot::signal<const std::vector<rtcmedia::Candidate>&> SignalRemovedCandidates;
  sigslot::signal<const rtcmedia::CandidatePairChangeEvent&> SignalSelectedPairChanged;
  // The SSL handshake error; raised on the network thread.
  sigslot::signal<int> SignalDtlsHandshakeFailure;

  // Written by the peer connection: the "qz-sctp" flag of an SCTP transport
  // made for a section without an SCTP description.
  void set_defalut_sctp_type(bool qzsctp) { default_sctp_is_qzsctp_ = qzsctp; }

  // `description` is borrowed and must outlive its replacement.
  RTCError SetLocalDescription(SdpType type, const rtcmedia::SessionDescription* description);
  RTCError SetRemoteDescription(SdpType type, const rtcmedia::SessionDescription* description,
                                bool transport_flag);
  void SetIceConfig(const rtcmedia::IceConfig& config);
  absl::optional<rtc::SSLRole> GetDtlsRole(const std::string& mid) const;
  // False when one is set already or `certificate` is empty.
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate(
      const std::string& transport_name) const;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(
      const std::string& transport_name) const;
  void MaybeStartGathering();
  RTCError AddRemoteCandidates(const std::string& transport_name,
                               const std::vector<rtcmedia::Candidate>& candidates);
  RTCError RemoveRemoteCandidates(const std::vector<rtcmedia::Candidate>& candidates);
  bool GetStats(const std::string& transport_name, rtcmedia::TransportStats* stats);
  void SetActiveResetSrtpParams(bool active_reset_srtp_params);
  void RollbackTransportForMid(const std::string& mid);

  // The media and datagram transport extension.
  absl::optional<rtcmedia::TransportSettingEntry> GetMediaTransportOffer();
  absl::optional<rtcmedia::TransportParameters> GetDatagramTransportOffer(const std::string& mid);
  MediaTransportConfig MediaTransportConfigForMid(const std::string& mid) const;

  // Network-thread accessors; empty or false for an unknown MID or name.
  RtpTransportInternal* RtpTransportForMid(const std::string& mid) const;
  rtcmedia::DtlsTransportInternal* DtlsTransportForMid(const std::string& mid) const;
  rtc::scoped_refptr<DtlsTransport> DtlsTransportApiForMid(const std::string& mid) const;
  rtc::scoped_refptr<SctpTransport> SctpTransportForMid(const std::string& mid) const;
  DataChannelTransportInterface* DataChannelTransportForMid(const std::string& mid) const;
  rtcmedia::JsepTransport* JsepTransportForMid(const std::string& mid) const;
  bool IsIceRestartNeeded(const std::string& transport_name) const;
  void MarkAllForIceRestart();
  // The transports and their names, for tests and statistics.
  std::vector<std::string> transport_names() const;
  const absl::optional<rtcmedia::SectionGroup>& bundle_group() const { return bundle_group_; }
  rtcmedia::IceRole ice_role() const { return ice_role_; }

 private:
  RTCError ApplySessionDescription_n(bool local, SdpType type,
                                     const rtcmedia::SessionDescription* description);
  RTCError ApplySessionDescriptionSteps_n(bool local, SdpType type,
                                          const rtcmedia::SessionDescription* description);
  RTCError ValidateBundleGroup_n(bool local, SdpType type,
                                 const rtcmedia::SessionDescription* description);
  RTCError MergeBundleAttributes_n(const rtcmedia::SessionDescription* description,
                                   std::vector<int>* merged_ids,
                                   absl::optional<std::string>* media_alt,
                                   absl::optional<std::string>* data_alt) const;
  RTCError CreateTransportsForContent_n(bool local, const rtcmedia::ContentInfo& content,
                                        const rtcmedia::SessionDescription* description);
  void DropRejectedContent_n(const rtcmedia::ContentInfo& content);
  void SetBundleGroup_n(const rtcmedia::SectionGroup* group);
  void RemoveFromBundleGroup_n(const std::string& mid);
  bool IsBundled(const std::string& mid) const;
  bool IsBundleTag(const std::string& mid) const;
  std::vector<int> EncryptedHeaderExtensionIds(const rtcmedia::ContentInfo& content) const;
  int AbsSendTimeExtensionId(const rtcmedia::ContentInfo& content) const;
  rtcmedia::IceRole ChooseIceRole(rtcmedia::JsepTransport* transport,
                                  const rtcmedia::TransportInfo& transport_info, SdpType type,
                                  bool local) const;
  void ApplyIceRole_n(rtcmedia::IceRole role);

  bool BindTransportToMid_n(const std::string& mid, rtcmedia::JsepTransport* transport);
  void UnbindTransportFromMid_n(const std::string& mid);
  void DestroyTransportIfUnused_n(const std::string& name);
  void DestroyAllTransports_n();
  rtcmedia::JsepTransport* TransportByName(const std::string& name) const;

  std::unique_ptr<rtcmedia::IceTransportInternal> NewIceTransport(const std::string& name,
                                                                  int component);
  std::unique_ptr<rtcmedia::DtlsTransportInternal> NewDtlsTransport(
      rtcmedia::IceTransportInternal* ice);
  std::vector<rtcmedia::DtlsTransportInternal*> AllDtlsTransports_n() const;

  // The media and datagram transport extension (jsep_transport_controller_media.cc).
  std::unique_ptr<MediaTransportInterface> MaybeCreateMediaTransport_n(
      bool local, const rtcmedia::SessionDescription* description,
      rtcmedia::IceTransportInternal* ice);
  std::unique_ptr<DatagramTransportInterface> MaybeCreateDatagramTransport_n(
      bool local, const rtcmedia::ContentInfo& content,
      const rtcmedia::SessionDescription* description, rtcmedia::IceTransportInternal* ice);

  // Transport events and aggregate states (jsep_transport_controller_states.cc).
  void OnTransportWritabilityChanged_n(rtc::PacketTransportInternal* transport);
  void OnTransportReceivingState_n(rtc::PacketTransportInternal* transport);
  void OnTransportGatheringState_n(rtcmedia::IceTransportInternal* transport);
  void OnTransportCandidateGathered_n(rtcmedia::IceTransportInternal* transport,
                                      const rtcmedia::Candidate& candidate);
  void OnTransportCandidateError_n(rtcmedia::IceTransportInternal* transport,
                                   const rtcmedia::IceCandidateErrorEvent& event);
  void OnTransportCandidatesRemoved_n(rtcmedia::IceTransportInternal* transport,
                                      const rtcmedia::Candidates& candidates);
  void OnTransportCandidatePairChanged_n(const rtcmedia::CandidatePairChangeEvent& event);
  void OnIceRoleConflict_n(rtcmedia::IceTransportInternal* transport);
  void OnIceTransportStateChanged_n(rtcmedia::IceTransportInternal* transport);
  void OnSelectConnectionAdapterChange(const rtc::AdapterInfo& info);
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& infos);
  void OnDtlsHandshakeError(int error);
  void OnTransportRtcpPacket_n(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  void OnDataChannelTransportReady_n(rtcmedia::JsepTransport* transport,
                                     DataChannelTransportInterface* data_channel_transport);
  void UpdateAggregateStates_n();

  bool default_sctp_is_qzsctp_ = false;
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const network_thread_;
  rtcmedia::PortAllocator* const port_allocator_;
  AsyncResolverFactory* const async_resolver_factory_;

  std::map<std::string, std::unique_ptr<rtcmedia::JsepTransport>> jsep_transports_by_name_;
  std::map<std::string, rtcmedia::JsepTransport*> mid_to_transport_;

  rtcmedia::IceConnectionState ice_connection_state_ = rtcmedia::kIceConnectionConnecting;
  PeerConnectionInterface::IceConnectionState standardized_ice_connection_state_ =
      PeerConnectionInterface::kIceConnectionNew;
  PeerConnectionInterface::PeerConnectionState combined_connection_state_ =
      PeerConnectionInterface::PeerConnectionState::kNew;
  rtcmedia::IceGatheringState ice_gathering_state_ = rtcmedia::kIceGatheringNew;

  Settings settings_;

  std::unique_ptr<MediaTransportInterface> offer_media_transport_;
  absl::optional<rtcmedia::TransportSettingEntry> media_transport_offer_settings_;
  std::unique_ptr<DatagramTransportInterface> offer_datagram_transport_;
  bool media_transport_activated_ = false;

  const rtcmedia::SessionDescription* local_desc_ = nullptr;
  const rtcmedia::SessionDescription* remote_desc_ = nullptr;
  absl::optional<bool> initial_offerer_;
  absl::optional<rtcmedia::SectionGroup> bundle_group_;
  // The MIDs of bundle_group_, for look-ups that stay cheap when a peer
  // sends thousands of sections.
  std::set<std::string> bundle_mids_;
  rtcmedia::IceConfig ice_config_;
  rtcmedia::IceRole ice_role_ = rtcmedia::ICEROLE_CONTROLLING;
  uint64_t ice_tiebreaker_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  // While a description is applied, state updates wait for its end: each
  // is a pass over every transport, and a peer's description may create
  // thousands.
  bool applying_description_ = false;
  bool aggregates_dirty_ = false;
  rtc::AsyncInvoker invoker_;
};

}  // namespace vrtc

#endif  // PC_JSEP_TRANSPORT_CONTROLLER_H_
