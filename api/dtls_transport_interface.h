// Reference-counted views of a section's DTLS transport and its ICE
// transport for objects that live outside the network thread (the peer
// connection, senders and receivers, the SCTP transport handle). The views
// outlive the internal transports: once those are gone, they report closed
// and hand out null internals.
//
//   rtc::scoped_refptr<vrtc::DtlsTransportInterface> dtls = ...;
//   vrtc::DtlsTransportInformation info = dtls->Information();
//   if (info.state() == 2) { /* connected */ }
//   rtcmedia::IceTransportInternal* ice = dtls->ice_transport()->internal_ice_transport();
#ifndef API_DTLS_TRANSPORT_INTERFACE_H_
#define API_DTLS_TRANSPORT_INTERFACE_H_

#include <memory>

#include "absl/types/optional.h"
#include "api/dtls_transport_information.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/ssl_certificate.h"

namespace rtc {
class PacketTransportInternal;
}  // namespace rtc

namespace rtcmedia {
class IceTransportInternal;
}  // namespace rtcmedia

namespace vrtc {

// The DTLS state (0 new, 1 connecting, 2 connected, 3 closed, 4 failed), the
// negotiated SSL cipher suite once connected and the remote certificate
// chain. Copies clone the chain.
struct DtlsInfo {
  DtlsInfo();
  DtlsInfo(int state, absl::optional<int> ssl_cipher_suite,
           std::unique_ptr<rtc::SSLCertChain> remote_chain);
  DtlsInfo(const DtlsInfo& other);
  DtlsInfo& operator=(const DtlsInfo& other);
  DtlsInfo(DtlsInfo&&) = default;
  DtlsInfo& operator=(DtlsInfo&&) = default;
  ~DtlsInfo();

  int state = 0;
  absl::optional<int> ssl_cipher_suite;
  std::unique_ptr<rtc::SSLCertChain> remote_ssl_certificates;
};

// Told of every DTLS state change, on the network thread.
class DtlsStateObserver {
 public:
  virtual void OnDtlsInfo(DtlsInfo info) = 0;

 protected:
  virtual ~DtlsStateObserver() = default;
};

class IceTransportInterface : public rtc::RefCountInterface {
 public:
  // Null once the owner has let the ICE transport go.
  virtual rtcmedia::IceTransportInternal* internal_ice_transport() = 0;
};

class DtlsTransportInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<IceTransportInterface> ice_transport() = 0;
  virtual DtlsTransportInformation Information() = 0;
  virtual void RegisterObserver(DtlsStateObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;
  // The rtcmedia transports underneath (null once detached).
  virtual rtcmedia::IceTransportInternal* internal_ice() = 0;
  virtual rtc::PacketTransportInternal* internal_packet_transport() = 0;
};

}  // namespace vrtc

#endif  // API_DTLS_TRANSPORT_INTERFACE_H_
