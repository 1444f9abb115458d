/*
 * Owns every transport one negotiated media section uses (ICE, DTLS, the RTP transport variants,
 * SCTP and an optional datagram transport) and applies local and remote description parameters to
 * them. ApplyLocalParams and ApplyRemoteParams check the ICE credentials, negotiate RTCP mux and
 * SDES keys, and push ICE parameters down through the DTLS transports. On an answer they also
 * derive the DTLS role and fingerprint and choose between the datagram and regular transports.
 * Both descriptions must be stored before DTLS, datagram negotiation or remote candidates can go
 * ahead. A recursive lock guards the members the accessors read, and the destructor tears objects
 * down users first.
 */
#include "pc/jsep_transport.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

namespace {

// If both credentials are empty they are accepted. Otherwise the ufrag must be 4 to 256 characters
// and the pwd 22 to 256.
constexpr size_t kIceUfragMinLength = 4;
constexpr size_t kIcePwdMinLength = 22;
constexpr size_t kIceCredentialMaxLength = 256;

vrtc::RTCError InvalidParameter(std::string message) {
  return vrtc::RTCError(vrtc::RTCErrorType::INVALID_PARAMETER, std::move(message));
}

// Renomination is on when the description lists the "renomination" option.
IceParameters IceParametersOf(const TransportDescription& description) {
  return IceParameters(description.username_fragment, description.password,
                       description.HasOption("renomination"));
}

// A changed ufrag or password marks an ICE restart.
bool CredentialsChanged(const TransportDescription& old_description,
                        const TransportDescription& new_description) {
  return old_description.username_fragment != new_description.username_fragment ||
         old_description.password != new_description.password;
}

}  // namespace

JsepTransportParams::JsepTransportParams() = default;
JsepTransportParams::JsepTransportParams(const JsepTransportParams&) = default;
JsepTransportParams& JsepTransportParams::operator=(const JsepTransportParams&) = default;
JsepTransportParams::~JsepTransportParams() = default;

JsepTransport::JsepTransport(
    const std::string& mid, const rtc::scoped_refptr<rtc::RTCCertificate>& local_certificate,
    std::unique_ptr<IceTransportInternal> ice_transport,
    std::unique_ptr<IceTransportInternal> rtcp_ice_transport,
    std::unique_ptr<vrtc::RtpTransport> unencrypted_rtp_transport,
    std::unique_ptr<vrtc::SrtpTransport> sdes_transport,
    rtc::scoped_refptr<CryptoTransport> crypto_transport,
    std::unique_ptr<vrtc::DtlsSrtpTransport> dtls_srtp_transport,
    std::unique_ptr<vrtc::DatagramRtpTransport> datagram_rtp_transport,
    std::unique_ptr<DtlsTransportInternal> rtp_dtls_transport,
    std::unique_ptr<DtlsTransportInternal> rtcp_dtls_transport,
    std::unique_ptr<SctpTransportInternal> sctp_transport,
    std::unique_ptr<vrtc::MediaTransportInterface> media_transport,
    std::unique_ptr<vrtc::DatagramTransportInterface> datagram_transport,
    vrtc::DataChannelTransportInterface* data_channel_transport)
    : mid_(mid),
      network_thread_(rtc::Thread::Current()),
      local_certificate_(local_certificate),
      ice_transport_(std::move(ice_transport)),
      rtcp_ice_transport_(std::move(rtcp_ice_transport)),
      unencrypted_rtp_transport_(std::move(unencrypted_rtp_transport)),
      sdes_transport_(std::move(sdes_transport)),
      crypto_transport_(std::move(crypto_transport)),
      dtls_srtp_transport_(std::move(dtls_srtp_transport)),
      media_transport_(std::move(media_transport)),
      datagram_transport_(std::move(datagram_transport)),
      datagram_rtp_transport_(std::move(datagram_rtp_transport)),
      data_channel_transport_(data_channel_transport) {
  // Each internal DTLS transport is wrapped in a ref-counted handle that may be shared outside;
  // the destructor detaches these handles.
  if (rtp_dtls_transport) {
    rtp_dtls_transport_ =
        new rtc::RefCountedObject<vrtc::DtlsTransport>(std::move(rtp_dtls_transport));
  }
  if (rtcp_dtls_transport) {
    rtcp_dtls_transport_ =
        new rtc::RefCountedObject<vrtc::DtlsTransport>(std::move(rtcp_dtls_transport));
  }
  if (sctp_transport) {
    // The adapter gets the raw pointer before the next line moves ownership into the ref-counted
    // handle.
    sctp_data_channel_transport_ =
        std::make_unique<vrtc::SctpDataChannelTransport>(sctp_transport.get());
    sctp_transport_ = new rtc::RefCountedObject<vrtc::SctpTransport>(std::move(sctp_transport));
    // An SDES section's SCTP goes through the crypto transport, which
    // protects it with SRTP; otherwise it is DTLS application data.
    if (crypto_transport_) {
      sctp_transport_->AttachDtlsTransport(crypto_transport_);
    } else if (rtp_dtls_transport_) {
      sctp_transport_->AttachDtlsTransport(rtp_dtls_transport_);
    }
  }
  // With a datagram transport, the composite holds it plus the first present of DTLS-SRTP, SDES
  // and unencrypted, in that order, until an answer picks one. Without such a partner no composite
  // is made, and the datagram transport alone is active.
  if (datagram_rtp_transport_) {
    vrtc::RtpTransportInternal* other = nullptr;
    if (dtls_srtp_transport_) {
      other = dtls_srtp_transport_.get();
    } else if (sdes_transport_) {
      other = sdes_transport_.get();
    } else if (unencrypted_rtp_transport_) {
      other = unencrypted_rtp_transport_.get();
    }
    if (other != nullptr) {
      composite_rtp_transport_ = std::make_unique<vrtc::CompositeRtpTransport>(
          std::vector<vrtc::RtpTransportInternal*>{datagram_rtp_transport_.get(), other});
    }
  }
  // The destructor clears this callback before anything else, so no state change reaches a
  // half-destroyed object.
  if (media_transport_) media_transport_->SetMediaTransportStateCallback(this);
  // The composite data channel exists only when both the external data channel transport and SCTP
  // are present.
  if (data_channel_transport_ != nullptr && sctp_data_channel_transport_) {
    composite_data_channel_transport_ = std::make_unique<vrtc::CompositeDataChannelTransport>(
        std::vector<vrtc::DataChannelTransportInterface*>{data_channel_transport_,
                                                          sctp_data_channel_transport_.get()});
  }
}

JsepTransport::~JsepTransport() {
  if (media_transport_) media_transport_->SetMediaTransportStateCallback(nullptr);
  if (sctp_transport_) sctp_transport_->Close();
  // Outside holders of the handles now see a closed transport.
  if (rtp_dtls_transport_) rtp_dtls_transport_->Detach();
  if (rtcp_dtls_transport_) rtcp_dtls_transport_->Detach();
  // The rest goes in dependency order: users before what they use, the ICE
  // transports (which the DTLS and crypto transports point at) last.
  composite_data_channel_transport_.reset();
  composite_rtp_transport_.reset();
  datagram_rtp_transport_.reset();
  data_channel_transport_ = nullptr;
  datagram_transport_.reset();
  media_transport_.reset();
  sctp_data_channel_transport_.reset();
  sctp_transport_ = nullptr;
  unencrypted_rtp_transport_.reset();
  sdes_transport_.reset();
  dtls_srtp_transport_.reset();
  crypto_transport_ = nullptr;
  rtp_dtls_transport_ = nullptr;
  rtcp_dtls_transport_ = nullptr;
  rtcp_ice_transport_.reset();
  ice_transport_.reset();
  local_certificate_ = nullptr;
}

// Example: ufrag "abcd" with a 21-character password fails, and with a 22-character password it
// passes.
bool JsepTransport::IceParamsValid(const TransportDescription& description) {
  const std::string& ufrag = description.username_fragment;
  const std::string& pwd = description.password;
  if (ufrag.empty() && pwd.empty()) return true;
  return ufrag.size() >= kIceUfragMinLength && ufrag.size() <= kIceCredentialMaxLength &&
         pwd.size() >= kIcePwdMinLength && pwd.size() <= kIceCredentialMaxLength;
}

vrtc::RTCError JsepTransport::ApplyLocalParams(const JsepTransportParams& params,
                                               vrtc::SdpType type) {
  if (!IceParamsValid(params.transport_description))
    return InvalidParameter("Invalid ice-ufrag or ice-pwd length.");
  // RTCP mux and SDES failures return before local_params_ changes, so the previous local
  // description stays stored.
  if (!NegotiateRtcpMux(params.rtcp_mux, type, CS_LOCAL))
    return InvalidParameter("Failed to setup RTCP mux.");
  {
    rtc::RecursiveLockScope scope(&lock_);
    if (sdes_transport_) {
      if (!NegotiateSdes(params.sdes_cryptos, params.encrypted_ext_ids, type, CS_LOCAL))
        return InvalidParameter("Failed to setup SDES crypto parameters.");
    } else if (dtls_srtp_transport_) {
      dtls_srtp_transport_->SetRecvExtensionIds(params.encrypted_ext_ids);
    }
  }
  // This must be computed before the next statement replaces local_params_. A first local
  // description never counts as a restart.
  const bool ice_restarting =
      local_params_ &&
      CredentialsChanged(local_params_->transport_description, params.transport_description);
  // The description is stored before the DTLS step because NegotiateDtls reads both stored
  // descriptions.
  local_params_ = std::make_unique<JsepTransportParams>(params);

  vrtc::RTCError error;
  const rtc::SSLFingerprint* fingerprint = params.transport_description.fingerprint.get();
  if (fingerprint != nullptr) {
    if (!local_certificate_) {
      error = InvalidParameter("Fingerprint provided but no identity available.");
    } else {
      // The fingerprint is recomputed from the local identity with the same algorithm and must
      // match exactly.
      std::unique_ptr<rtc::SSLFingerprint> computed =
          rtc::SSLFingerprint::Create(fingerprint->algorithm, *local_certificate_->identity());
      if (!computed || *computed != *fingerprint) {
        error = InvalidParameter("Local fingerprint does not match identity. Expected: " +
                                 (computed ? computed->ToString() : std::string()) +
                                 " Got: " + fingerprint->ToString());
      }
    }
  } else {
    // No fingerprint means no DTLS, so the certificate is dropped. A later fingerprint then fails
    // unless SetLocalCertificate supplies a certificate again.
    local_certificate_ = nullptr;
  }
  if (error.ok()) {
    SetIceParameters(params.transport_description, /*remote=*/false);
    // Here only a local answer completes negotiation, so the DTLS and datagram choices use the
    // local type.
    if (type == vrtc::SdpType::kPrAnswer || type == vrtc::SdpType::kAnswer) {
      error = NegotiateDtls(type);
      NegotiateDatagramTransport(type);
    }
  }
  // A fingerprint or DTLS failure removes the just-stored local description.
  if (!error.ok()) {
    local_params_.reset();
    return error;
  }
  rtc::RecursiveLockScope scope(&lock_);
  // The pending restart flag clears only when this description changed the credentials of an
  // earlier one.
  if (needs_ice_restart_ && ice_restarting) {
    needs_ice_restart_ = false;
    RTC_LOG(LS_SENSITIVE) << "needs-ice-restart flag cleared for transport " << mid_;
  }
  return vrtc::RTCError::OK();
}

vrtc::RTCError JsepTransport::ApplyRemoteParams(const JsepTransportParams& params,
                                                vrtc::SdpType type) {
  if (!IceParamsValid(params.transport_description)) {
    // Invalid credentials also discard the earlier remote description, so a later NegotiateDtls
    // returns INVALID_STATE.
    remote_params_.reset();
    return InvalidParameter("Invalid ice-ufrag or ice-pwd length.");
  }
  if (!NegotiateRtcpMux(params.rtcp_mux, type, CS_REMOTE))
    return InvalidParameter("Failed to setup RTCP mux.");
  {
    rtc::RecursiveLockScope scope(&lock_);
    if (sdes_transport_) {
      if (!NegotiateSdes(params.sdes_cryptos, params.encrypted_ext_ids, type, CS_REMOTE))
        return InvalidParameter("Failed to setup SDES crypto parameters.");
      // The remote description supplies the send-side extension ids and the abs-send-time id; the
      // local one supplies the receive ids.
      sdes_transport_->set_abs_send_time_id(params.abs_send_time_ext_id);
    } else if (dtls_srtp_transport_) {
      dtls_srtp_transport_->SetSendExtensionIds(params.encrypted_ext_ids);
      dtls_srtp_transport_->set_abs_send_time_id(params.abs_send_time_ext_id);
    }
  }
  remote_params_ = std::make_unique<JsepTransportParams>(params);
  SetIceParameters(params.transport_description, /*remote=*/true);
  if (type == vrtc::SdpType::kPrAnswer || type == vrtc::SdpType::kAnswer) {
    // The remote side answered, so this side made the offer.
    vrtc::RTCError error = NegotiateDtls(vrtc::SdpType::kOffer);
    // Datagram negotiation runs before the DTLS error is checked, so it happens even when DTLS
    // fails.
    NegotiateDatagramTransport(type);
    if (!error.ok()) {
      remote_params_.reset();
      return error;
    }
  }
  return vrtc::RTCError::OK();
}

void JsepTransport::SetIceParameters(const TransportDescription& description, bool remote) {
  rtc::RecursiveLockScope scope(&lock_);
  const IceParameters ice_params = IceParametersOf(description);
  // ICE is reached through the DTLS transports. A null RTCP handle, as after RTCP mux activation,
  // is skipped.
  for (vrtc::DtlsTransport* handle : {rtp_dtls_transport_.get(), rtcp_dtls_transport_.get()}) {
    DtlsTransportInternal* dtls = handle != nullptr ? handle->internal_transport() : nullptr;
    if (dtls == nullptr || dtls->ice_transport() == nullptr) continue;
    if (remote) {
      dtls->ice_transport()->SetRemoteIceParameters(ice_params);
      // Only the remote side sets the ICE mode.
      dtls->ice_transport()->SetRemoteIceMode(description.ice_mode);
    } else {
      dtls->ice_transport()->SetIceParameters(ice_params);
    }
  }
}

bool JsepTransport::NegotiateRtcpMux(bool enable, vrtc::SdpType type, ContentSource source) {
  bool ok = false;
  // Any type other than offer, provisional answer or answer, such as rollback, fails.
  switch (type) {
    case vrtc::SdpType::kOffer:
      ok = rtcp_mux_negotiator_.TakeOffer(enable, source);
      break;
    case vrtc::SdpType::kPrAnswer:
      ok = rtcp_mux_negotiator_.TakeProvisionalAnswer(enable, source);
      break;
    case vrtc::SdpType::kAnswer:
      ok = rtcp_mux_negotiator_.TakeAnswer(enable, source);
      // A final answer that agrees on mux removes the separate RTCP path before the active
      // transport is told.
      if (ok && rtcp_mux_negotiator_.MuxActive()) ActivateRtcpMux();
      break;
    default:
      break;
  }
  if (!ok) return false;
  vrtc::RtpTransportInternal* rtp = active_rtp_transport_n();
  // Each accepted step tells the active RTP transport the current mux state.
  if (rtp != nullptr) rtp->EnableRtcpMux(rtcp_mux_negotiator_.MuxActive());
  return true;
}

void JsepTransport::ActivateRtcpMux() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    // Only one RTP transport is rewired: unencrypted, else SDES, else DTLS-SRTP, which is rebound
    // to the RTP DTLS transport alone.
    if (unencrypted_rtp_transport_) {
      unencrypted_rtp_transport_->AttachRtcpPacketTransport(nullptr);
    } else if (sdes_transport_) {
      sdes_transport_->AttachRtcpPacketTransport(nullptr);
    } else if (dtls_srtp_transport_) {
      dtls_srtp_transport_->BindDtlsTransports(rtp_dtls_transport(), nullptr);
    }
    if (rtcp_dtls_transport_) {
      // Nobody sends RTCP on its own transport any more.
      rtcp_dtls_transport_->Detach();
      rtcp_dtls_transport_ = nullptr;
    }
  }
  // The signal fires after the lock scope closes.
  SignalMuxActivated();
}

bool JsepTransport::NegotiateSdes(const std::vector<CryptoAttribute>& cryptos,
                                  const std::vector<int>& extension_ids, vrtc::SdpType type,
                                  ContentSource source) {
  rtc::RecursiveLockScope scope(&lock_);
  if (!sdes_negotiator_.ApplyCryptos(cryptos, type, source)) return false;
  // Local descriptions give the receive ids and remote ones the send ids. Both are kept so that an
  // answer can key both directions.
  if (source == CS_LOCAL) {
    recv_extension_ids_ = extension_ids;
  } else {
    send_extension_ids_ = extension_ids;
  }
  // Offers only record cryptos and ids; keys are applied on a provisional or final answer.
  if (type != vrtc::SdpType::kPrAnswer && type != vrtc::SdpType::kAnswer) return true;
  if (sdes_negotiator_.send_cipher_suite() && sdes_negotiator_.recv_cipher_suite()) {
    const int send_suite = *sdes_negotiator_.send_cipher_suite();
    const int recv_suite = *sdes_negotiator_.recv_cipher_suite();
    const auto& send_key = sdes_negotiator_.send_key();
    const auto& recv_key = sdes_negotiator_.recv_key();
    // Used for a direction that has no stored ids yet.
    const std::vector<int> no_ids;
    const bool keyed = sdes_transport_->ApplyRtpKeys(
        send_suite, send_key.data(), static_cast<int>(send_key.size()),
        send_extension_ids_ ? *send_extension_ids_ : no_ids, recv_suite, recv_key.data(),
        static_cast<int>(recv_key.size()), recv_extension_ids_ ? *recv_extension_ids_ : no_ids);
    // Keyed on every answer; the crypto transport keeps its sessions when the
    // suite and key did not change, so no SRTP index repeats under one key.
    if (crypto_transport_) {
      crypto_transport_->SetCryptoParamters(/*is_send=*/true, send_suite, send_key.data(),
                                            send_key.size());
      crypto_transport_->SetCryptoParamters(/*is_send=*/false, recv_suite, recv_key.data(),
                                            recv_key.size());
    }
    return keyed;
  }
  RTC_LOG(LS_INFO) << "No crypto keys are provided for SDES.";
  // Without both suites, a final answer resets the SRTP sessions and a provisional one leaves
  // them.
  if (type == vrtc::SdpType::kAnswer) sdes_transport_->ResetSrtpSessions();
  return true;
}

vrtc::RTCError JsepTransport::NegotiateDtls(vrtc::SdpType local_type) {
  // This runs only on an answer, after both descriptions are stored.
  if (!local_params_ || !remote_params_) {
    return vrtc::RTCError(vrtc::RTCErrorType::INVALID_STATE,
                          "Applying an answer transport description without applying any offer.");
  }
  const TransportDescription& local = local_params_->transport_description;
  const TransportDescription& remote = remote_params_->transport_description;
  absl::optional<rtc::SSLRole> role;
  std::unique_ptr<rtc::SSLFingerprint> remote_fingerprint;
  // If both sides sent fingerprints, DTLS runs and the role comes from the setup attributes.
  // Otherwise DTLS is turned off unless a local answer has a fingerprint. That includes a local
  // offer with a fingerprint that got an answer without one.
  if (local.fingerprint && remote.fingerprint) {
    remote_fingerprint = std::make_unique<rtc::SSLFingerprint>(*remote.fingerprint);
    vrtc::RTCError error =
        DeriveDtlsRole(local_type, local.connection_role, remote.connection_role, &role);
    if (!error.ok()) return error;
  } else if (local.fingerprint && local_type == vrtc::SdpType::kAnswer) {
    // A local fingerprint in an answer to an offer without one is refused.
    return InvalidParameter("Local fingerprint supplied when caller didn't offer DTLS.");
  } else {
    // No DTLS: an empty fingerprint turns it off on the DTLS transport.
    remote_fingerprint = std::make_unique<rtc::SSLFingerprint>("", nullptr, 0);
  }
  // The role stays unset when DTLS is off. The RTCP DTLS transport gets the same parameters only
  // if the RTP one accepted them and the RTCP one still exists.
  vrtc::RTCError error = PushDtlsParams(rtp_dtls_transport(), role, remote_fingerprint.get());
  if (error.ok() && rtcp_dtls_transport() != nullptr)
    error = PushDtlsParams(rtcp_dtls_transport(), role, remote_fingerprint.get());
  return error;
}

vrtc::RTCError JsepTransport::DeriveDtlsRole(vrtc::SdpType local_type, SetupRole local_role,
                                             SetupRole remote_role,
                                             absl::optional<rtc::SSLRole>* role) {
  // For a local offer, the answer's setup value decides. Remote passive makes this side the DTLS
  // client; active or absent makes it the server.
  if (local_type == vrtc::SdpType::kOffer) {
    if (local_role != CONNECTIONROLE_ACTPASS)
      return InvalidParameter("Offerer must use actpass value for setup attribute.");
    if (remote_role != CONNECTIONROLE_NONE && remote_role != CONNECTIONROLE_ACTIVE &&
        remote_role != CONNECTIONROLE_PASSIVE) {
      return InvalidParameter("Answerer must use either active or passive value for setup "
                              "attribute.");
    }
    *role = remote_role == CONNECTIONROLE_PASSIVE ? rtc::SSL_CLIENT : rtc::SSL_SERVER;
    return vrtc::RTCError::OK();
  }
  // For a local answer, the remote offer must say actpass or nothing, or restate the role already
  // in use.
  if (remote_role != CONNECTIONROLE_ACTPASS && remote_role != CONNECTIONROLE_NONE) {
    // A re-offer may state the role already negotiated instead of actpass.
    const absl::optional<rtc::SSLRole> current = CurrentDtlsRole();
    // Example: if this side is currently the client (active), a re-offer saying active would make
    // both sides active and is rejected, while passive keeps the role. With no current role, every
    // other value is rejected.
    const bool keeps_role =
        current && !(*current == rtc::SSL_CLIENT && remote_role == CONNECTIONROLE_ACTIVE) &&
        !(*current == rtc::SSL_SERVER && remote_role == CONNECTIONROLE_PASSIVE);
    if (!keeps_role) {
      return InvalidParameter("Offerer must use actpass value or current negotiated role for "
                              "setup attribute.");
    }
  }
  // This side's answer must pick active (client) or passive (server).
  if (local_role != CONNECTIONROLE_ACTIVE && local_role != CONNECTIONROLE_PASSIVE)
    return InvalidParameter("Answerer must use either active or passive value for setup "
                            "attribute.");
  *role = local_role == CONNECTIONROLE_ACTIVE ? rtc::SSL_CLIENT : rtc::SSL_SERVER;
  return vrtc::RTCError::OK();
}

vrtc::RTCError JsepTransport::PushDtlsParams(DtlsTransportInternal* dtls,
                                             const absl::optional<rtc::SSLRole>& role,
                                             const rtc::SSLFingerprint* remote_fingerprint) {
  // A null transport, such as RTCP after mux, is not an error.
  if (dtls == nullptr) return vrtc::RTCError::OK();
  // The role is left as it is when none was derived, as when DTLS is off.
  if (role && !dtls->SetDtlsRole(*role))
    return InvalidParameter("Failed to set SSL role for the transport.");
  if (!dtls->SetRemoteFingerprint(remote_fingerprint->algorithm,
                                  remote_fingerprint->digest.data(),
                                  remote_fingerprint->digest.size())) {
    return InvalidParameter("Failed to apply remote fingerprint.");
  }
  return vrtc::RTCError::OK();
}

void JsepTransport::NegotiateDatagramTransport(vrtc::SdpType type) {
  rtc::RecursiveLockScope scope(&lock_);
  // This step needs a datagram transport and both descriptions.
  if (!datagram_transport_ || !local_params_ || !remote_params_) return;
  const TransportDescription& local = local_params_->transport_description;
  const TransportDescription& remote = remote_params_->transport_description;
  // The remote side must send transport parameters equal to the local ones. Each kind then uses
  // the datagram transport when both sides name the same alternative protocol and it equals the
  // remote parameters' protocol. With protocol P on both sides and media_protocol_alt P on both,
  // media goes over datagram, while data stays on SCTP unless data_protocol_alt also matches.
  const bool same_parameters =
      remote.transport_parameters &&
      TransportParametersEqual(remote.transport_parameters, local.transport_parameters);
  const std::string remote_protocol =
      remote.transport_parameters ? remote.transport_parameters->protocol : std::string();
  auto uses = [&](const absl::optional<std::string>& remote_alt,
                  const absl::optional<std::string>& local_alt) {
    return same_parameters && remote_alt && *remote_alt == remote_protocol &&
           remote_alt == local_alt;
  };
  const bool use_for_media =
      uses(remote_params_->media_protocol_alt, local_params_->media_protocol_alt);
  const bool use_for_data =
      uses(remote_params_->data_protocol_alt, local_params_->data_protocol_alt);
  RTC_LOG(LS_INFO) << "Negotiating datagram transport, use_datagram_transport_for_media="
                   << (use_for_media ? "true" : "false")
                   << ", use_datagram_transport_for_data=" << (use_for_data ? "true" : "false")
                   << " answer type=" << (type == vrtc::SdpType::kAnswer ? "answer" : "pr_answer");

  // This uses the same precedence as the constructor's composite partner.
  vrtc::RtpTransportInternal* other_rtp = nullptr;
  if (dtls_srtp_transport_) {
    other_rtp = dtls_srtp_transport_.get();
  } else if (sdes_transport_) {
    other_rtp = sdes_transport_.get();
  } else if (unencrypted_rtp_transport_) {
    other_rtp = unencrypted_rtp_transport_.get();
  }
  // Before the final answer only the send choice is switched and both transports are kept.
  if (composite_rtp_transport_) {
    composite_rtp_transport_->ChooseSendTransport(
        use_for_media ? static_cast<vrtc::RtpTransportInternal*>(datagram_rtp_transport_.get())
                      : other_rtp);
  }
  if (composite_data_channel_transport_) {
    composite_data_channel_transport_->ChooseSendTransport(
        use_for_data ? data_channel_transport_
                     : static_cast<vrtc::DataChannelTransportInterface*>(
                           sctp_data_channel_transport_.get()));
  }
  // A provisional answer stops here, so a later answer can still choose differently.
  if (type != vrtc::SdpType::kAnswer) return;

  // The answer is final: the transport that lost goes.
  if (composite_rtp_transport_) {
    if (use_for_media) {
      // When media uses the datagram transport, every regular RTP transport and the crypto
      // transport are released.
      composite_rtp_transport_->DropTransport(other_rtp);
      unencrypted_rtp_transport_.reset();
      sdes_transport_.reset();
      crypto_transport_ = nullptr;
      dtls_srtp_transport_.reset();
    } else {
      composite_rtp_transport_->DropTransport(datagram_rtp_transport_.get());
      datagram_rtp_transport_.reset();
    }
  }
  if (composite_data_channel_transport_) {
    if (use_for_data) {
      composite_data_channel_transport_->DropTransport(sctp_data_channel_transport_.get());
      sctp_data_channel_transport_.reset();
      if (sctp_transport_) sctp_transport_->Close();
      sctp_transport_ = nullptr;
      // Returning here skips nothing, because the remaining blocks act only when data does not use
      // the datagram transport.
      return;
    }
    composite_data_channel_transport_->DropTransport(data_channel_transport_);
    data_channel_transport_ = nullptr;
  } else if (!use_for_data && data_channel_transport_ != nullptr) {
    data_channel_transport_ = nullptr;
    SignalDataChannelTransportChosen(this, nullptr);
  }
  // When the datagram transport is used for neither kind, the datagram RTP transport and the
  // datagram transport itself are released.
  if (!use_for_media && !use_for_data) {
    if (datagram_rtp_transport_) {
      if (composite_rtp_transport_)
        composite_rtp_transport_->DropTransport(datagram_rtp_transport_.get());
      datagram_rtp_transport_.reset();
    }
    datagram_transport_.reset();
  }
}

vrtc::RTCError JsepTransport::AcceptRemoteCandidates(const Candidates& candidates) {
  // Candidates are accepted only once both descriptions are stored.
  if (!local_params_ || !remote_params_) {
    return vrtc::RTCError(vrtc::RTCErrorType::INVALID_STATE,
                          mid_ +
                              " is not ready to use the remote candidate because the local or "
                              "remote description is not set.");
  }
  for (const Candidate& candidate : candidates) {
    // Component 1 is RTP and any other goes to RTCP, which fails once mux has removed it.
    // Candidates earlier in the list stay added when a later one fails.
    DtlsTransportInternal* dtls =
        candidate.component() == 1 ? rtp_dtls_transport() : rtcp_dtls_transport();
    if (dtls == nullptr) {
      return InvalidParameter("Candidate has an unknown component: " + candidate.ToString() +
                              " for mid " + mid_);
    }
    dtls->ice_transport()->AddRemoteCandidate(candidate);
  }
  return vrtc::RTCError::OK();
}

void JsepTransport::MarkForIceRestart() {
  rtc::RecursiveLockScope scope(&lock_);
  // Setting the flag twice logs only once.
  if (needs_ice_restart_) return;
  needs_ice_restart_ = true;
  RTC_LOG(LS_SENSITIVE) << "needs-ice-restart flag set for transport " << mid_;
}

bool JsepTransport::AddChannelStats(DtlsTransportInternal* dtls, int component,
                                    TransportStats* stats) {
  TransportChannelStats channel;
  channel.component = component;
  dtls->GetSrtpCryptoSuite(&channel.srtp_crypto_suite);
  dtls->GetSslCipherSuite(&channel.ssl_cipher_suite);
  channel.dtls_state = dtls->dtls_state();
  // A channel is appended only when ICE stats are available. The DTLS and SRTP fields are read
  // regardless and are lost on failure.
  if (dtls->ice_transport() == nullptr ||
      !dtls->ice_transport()->GetStats(&channel.ice_transport_stats)) {
    return false;
  }
  stats->channel_stats.push_back(std::move(channel));
  return true;
}

bool JsepTransport::CollectStats(TransportStats* stats) {
  rtc::RecursiveLockScope scope(&lock_);
  stats->transport_name = mid_;
  // Earlier channel stats are cleared so the result covers this call only.
  stats->channel_stats.clear();
  bool all_added = true;
  // The call comes before && so the RTCP channel is still collected after an RTP failure.
  if (DtlsTransportInternal* rtp = rtp_dtls_transport())
    all_added = AddChannelStats(rtp, 1, stats) && all_added;
  if (DtlsTransportInternal* rtcp = rtcp_dtls_transport())
    all_added = AddChannelStats(rtcp, 2, stats) && all_added;
  return all_added;
}

void JsepTransport::ApplyResetSrtpParams(bool active_reset_srtp_params) {
  rtc::RecursiveLockScope scope(&lock_);
  // Does nothing for SDES and unencrypted sections.
  if (!dtls_srtp_transport_) return;
  RTC_LOG(LS_INFO) << "Setting active_reset_srtp_params of DtlsSrtpTransport to: "
                   << active_reset_srtp_params;
  dtls_srtp_transport_->active_reset_srtp_params = active_reset_srtp_params;
}

void JsepTransport::SetLocalCertificate(
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  rtc::RecursiveLockScope scope(&lock_);
  local_certificate_ = certificate;
}

vrtc::RtpTransportInternal* JsepTransport::active_rtp_transport_n() const {
  // Takes no lock of its own: NegotiateRtcpMux calls it directly, and active_rtp_transport calls
  // it under the lock. The composite comes first, then datagram, DTLS-SRTP, SDES and unencrypted.
  if (composite_rtp_transport_) return composite_rtp_transport_.get();
  if (datagram_rtp_transport_) return datagram_rtp_transport_.get();
  if (dtls_srtp_transport_) return dtls_srtp_transport_.get();
  if (sdes_transport_) return sdes_transport_.get();
  return unencrypted_rtp_transport_.get();
}

vrtc::RtpTransportInternal* JsepTransport::active_rtp_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return active_rtp_transport_n();
}

DtlsTransportInternal* JsepTransport::rtp_dtls_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  // Returns the internal transport behind the shared handle, or null once the handle has been
  // dropped, as the RTCP one is after RTCP mux.
  return rtp_dtls_transport_ ? rtp_dtls_transport_->internal_transport() : nullptr;
}

DtlsTransportInternal* JsepTransport::rtcp_dtls_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return rtcp_dtls_transport_ ? rtcp_dtls_transport_->internal_transport() : nullptr;
}

rtc::scoped_refptr<vrtc::DtlsTransport> JsepTransport::rtp_dtls_transport_api() const {
  rtc::RecursiveLockScope scope(&lock_);
  return rtp_dtls_transport_;
}

vrtc::DataChannelTransportInterface* JsepTransport::active_data_channel_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  // The composite comes first, then SCTP, then the external transport.
  if (composite_data_channel_transport_) return composite_data_channel_transport_.get();
  if (sctp_data_channel_transport_) return sctp_data_channel_transport_.get();
  return data_channel_transport_;
}

rtc::scoped_refptr<vrtc::SctpTransport> JsepTransport::sctp_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return sctp_transport_;
}

rtc::scoped_refptr<CryptoTransport> JsepTransport::crypto_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return crypto_transport_;
}

vrtc::SrtpTransport* JsepTransport::sdes_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return sdes_transport_.get();
}

vrtc::DtlsSrtpTransport* JsepTransport::dtls_srtp_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return dtls_srtp_transport_.get();
}

vrtc::CompositeRtpTransport* JsepTransport::composite_rtp_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return composite_rtp_transport_.get();
}

vrtc::DatagramRtpTransport* JsepTransport::datagram_rtp_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return datagram_rtp_transport_.get();
}

vrtc::MediaTransportInterface* JsepTransport::media_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return media_transport_.get();
}

vrtc::DatagramTransportInterface* JsepTransport::datagram_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return datagram_transport_.get();
}

vrtc::MediaTransportState JsepTransport::media_transport_state() const {
  rtc::RecursiveLockScope scope(&lock_);
  return media_transport_state_;
}

absl::optional<rtc::SSLRole> JsepTransport::CurrentDtlsRole() const {
  rtc::RecursiveLockScope scope(&lock_);
  DtlsTransportInternal* dtls = rtp_dtls_transport();
  rtc::SSLRole role;
  // Returns nullopt until the RTP DTLS transport has a role, so a re-offer that restates a role is
  // rejected before then.
  if (dtls == nullptr || !dtls->GetDtlsRole(&role)) return absl::nullopt;
  return role;
}

rtc::scoped_refptr<rtc::RTCCertificate> JsepTransport::local_certificate() const {
  rtc::RecursiveLockScope scope(&lock_);
  return local_certificate_;
}

bool JsepTransport::needs_ice_restart() const {
  rtc::RecursiveLockScope scope(&lock_);
  return needs_ice_restart_;
}

void JsepTransport::OnStateChanged(vrtc::MediaTransportState state) {
  {
    // The state is stored under the lock and signalled after the lock is released.
    rtc::RecursiveLockScope scope(&lock_);
    media_transport_state_ = state;
  }
  SignalMediaTransportStateUpdated();
}

}  // namespace rtcmedia
