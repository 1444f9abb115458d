// Makes the transport descriptions of offered and answered sections: which
// ICE credentials they carry, the ICE options always advertised, the DTLS
// setup role each side proposes and whether a fingerprint is attached.
//
//   rtcmedia::TransportDescriptionFactory factory;
//   factory.set_certificate(certificate);
//   factory.set_secure(rtcmedia::SEC_ENABLED);
//   rtcmedia::IceCredentialsIterator credentials({});
//   std::unique_ptr<rtcmedia::TransportDescription> offer =
//       factory.CreateOffer(rtcmedia::TransportCreationOptions(), nullptr, &credentials);
//   if (!offer) return Error();  // secure without a certificate
#ifndef P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_
#define P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_

#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "p2p/base/ice_credentials_iterator.h"
#include "p2p/base/transport_description.h"
#include "rtc_base/rtc_certificate.h"
#include "api/scoped_refptr.h"

namespace rtcmedia {

enum SecurityPolicy : int32_t {
  SEC_DISABLED = 0,
  SEC_ENABLED = 1,
  SEC_REQUIRED = 2,
};

struct TransportCreationOptions {
  // Take new ICE credentials even when a current description exists.
  bool restart_ice = false;
  // An answer proposes "passive" instead of "active".
  bool prefer_passive_role = false;
  // Advertise the "renomination" ICE option.
  bool request_renomination = false;
  absl::optional<TransportParameters> transport_parameters;
};

class TransportDescriptionFactory {
 public:
  TransportDescriptionFactory();
  ~TransportDescriptionFactory();

  SecurityPolicy secure() const { return secure_; }
  void set_secure(SecurityPolicy s) { secure_ = s; }
  const rtc::scoped_refptr<rtc::RTCCertificate>& certificate() const { return certificate_; }
  void set_certificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
    certificate_ = certificate;
  }

  // Null when a fingerprint is needed but cannot be made.
  std::unique_ptr<TransportDescription> CreateOffer(
      const TransportCreationOptions& options,
      const TransportDescription* current_description,
      IceCredentialsIterator* ice_credentials) const;

  // Null without an offer, when a fingerprint is needed but cannot be made,
  // or when the offer is insecure while security is required.
  std::unique_ptr<TransportDescription> CreateAnswer(
      const TransportDescription* offer,
      const TransportCreationOptions& options,
      bool require_transport_attributes,
      const TransportDescription* current_description,
      IceCredentialsIterator* ice_credentials) const;

  // Stores the certificate's fingerprint (by the certificate's own digest)
  // and `role` in `description`; false without a certificate.
  bool AttachFingerprint(TransportDescription* description, SetupRole role) const;

 private:
  SecurityPolicy secure_ = SEC_DISABLED;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_TRANSPORT_DESCRIPTION_FACTORY_H_
