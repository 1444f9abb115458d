/*
 * Builds the transport part of an offer or answer in three steps. It first sets the ICE
 * credentials and options, then a DTLS fingerprint and setup role chosen from the security policy
 * and the offer, then the transport parameters. Both creators share SetIceCredentials and
 * AttachFingerprint. When a fingerprint is wanted but cannot be attached, they return null rather
 * than a description without one.
 */
#include "p2p/base/transport_description_factory.h"

#include "rtc_base/logging.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtcmedia {
namespace {

constexpr char kIceOptionTrickle[] = "trickle";
constexpr char kIceOptionRenomination[] = "renomination";

void SetIceCredentials(const TransportCreationOptions& options,
                       const TransportDescription* current_description,
                       IceCredentialsIterator* ice_credentials,
                       TransportDescription* desc) {
  // Fresh credentials come from the iterator on a first negotiation or an ICE restart; otherwise
  // the current ufrag and password carry over unchanged.
  if (!current_description || options.restart_ice) {
    // Only the strings are taken; the pooled renomination flag is not ours.
    IceParameters credentials = ice_credentials->GetIceCredentials();
    desc->username_fragment = credentials.ufrag;
    desc->password = credentials.pwd;
  } else {
    desc->username_fragment = current_description->username_fragment;
    desc->password = current_description->password;
  }
  // Options are appended, so trickle always comes first and renomination, when requested, comes
  // second; options in an offer being answered are not copied.
  desc->AddOption(kIceOptionTrickle);
  if (options.request_renomination) desc->AddOption(kIceOptionRenomination);
}

}  // namespace

TransportDescriptionFactory::TransportDescriptionFactory() = default;
TransportDescriptionFactory::~TransportDescriptionFactory() = default;

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateOffer(
    const TransportCreationOptions& options,
    const TransportDescription* current_description,
    IceCredentialsIterator* ice_credentials) const {
  auto desc = std::make_unique<TransportDescription>();
  SetIceCredentials(options, current_description, ice_credentials, desc.get());
  // With SEC_DISABLED an offer carries no fingerprint and keeps CONNECTIONROLE_NONE; otherwise it
  // offers actpass.
  if (secure_ == SEC_ENABLED || secure_ == SEC_REQUIRED) {
    if (!AttachFingerprint(desc.get(), CONNECTIONROLE_ACTPASS)) return nullptr;
  }
  desc->transport_parameters = options.transport_parameters;
  return desc;
}

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateAnswer(
    const TransportDescription* offer,
    const TransportCreationOptions& options,
    bool require_transport_attributes,
    const TransportDescription* current_description,
    IceCredentialsIterator* ice_credentials) const {
  if (!offer) {
    RTC_LOG(LS_WARNING) << "Failed to create TransportDescription answer because offer is NULL";
    return nullptr;
  }
  auto desc = std::make_unique<TransportDescription>();
  SetIceCredentials(options, current_description, ice_credentials, desc.get());
  // The answer attaches a fingerprint only when the offer carried one and the local policy is not
  // SEC_DISABLED.
  if (offer->fingerprint) {
    if (secure_ == SEC_ENABLED || secure_ == SEC_REQUIRED) {
      SetupRole role =
          options.prefer_passive_role ? CONNECTIONROLE_PASSIVE : CONNECTIONROLE_ACTIVE;
      if (!AttachFingerprint(desc.get(), role)) return nullptr;
    }
  } else if (require_transport_attributes && secure_ == SEC_REQUIRED) {
    RTC_LOG(LS_WARNING) << "Failed to create TransportDescription answer because of "
                           "incompatible security settings";
    return nullptr;
  }
  // Parameters are echoed only when both sides hold the same value; offering p while holding q, or
  // either side being absent, leaves them absent.
  if (TransportParametersEqual(offer->transport_parameters, options.transport_parameters)) {
    desc->transport_parameters = options.transport_parameters;
  }
  return desc;
}

bool TransportDescriptionFactory::AttachFingerprint(TransportDescription* desc,
                                                    SetupRole role) const {
  if (!certificate_) {
    RTC_LOG(LS_ERROR) << "Cannot create identity digest with no certificate";
    return false;
  }
  std::unique_ptr<rtc::SSLFingerprint> fingerprint =
      rtc::SSLFingerprint::CreateFromCertificate(*certificate_);
  if (!fingerprint) return false;
  // The role is written only after a fingerprint exists, so a failed attach leaves the
  // description's role untouched.
  desc->fingerprint = std::move(fingerprint);
  desc->connection_role = role;
  return true;
}

}  // namespace rtcmedia
