// The reference-counted face of a section's DTLS transport (or of the crypto
// transport of an SDES section, which looks the same to its users): its
// information, and on the network thread the packet transport under it.
//
//   rtc::scoped_refptr<vrtc::DtlsTransportInterface> dtls = ...;
//   sctp_transport->AttachDtlsTransport(dtls);   // uses dtls->packet_transport()
#ifndef API_DTLS_TRANSPORT_INTERFACE_H_
#define API_DTLS_TRANSPORT_INTERFACE_H_

#include "api/dtls_transport_information.h"
#include "rtc_base/ref_count.h"

namespace rtc {
class PacketTransportInternal;
}

namespace vrtc {

class DtlsTransportInterface : public rtc::RefCountInterface {
 public:
  virtual DtlsTransportInformation Information() = 0;
  // The transport that carries packets; used on the network thread only.
  // Null once the transport was cleared.
  virtual rtc::PacketTransportInternal* packet_transport() = 0;

 protected:
  ~DtlsTransportInterface() override = default;
};

}  // namespace vrtc

#endif  // API_DTLS_TRANSPORT_INTERFACE_H_
