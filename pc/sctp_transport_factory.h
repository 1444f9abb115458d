// The SCTP transport factory a peer connection hands its transport
// controller: it always makes the system's own SCTP variant, bound to the
// network thread. Only forward declarations here, so that the factory's
// callers, which see the media channels' data types, need not also see the
// SCTP transport's.
//
//   std::unique_ptr<rtcmedia::SctpTransportInternalFactory> sctp =
//       rtcmedia::CreateSctpTransportFactory(network_thread);
//   settings.sctp_factory = sctp.get();
//   // On the network thread, for each section that carries SCTP:
//   auto transport = sctp->CreateSctpTransport(dtls_transport, true, true);
#ifndef PC_SCTP_TRANSPORT_FACTORY_H_
#define PC_SCTP_TRANSPORT_FACTORY_H_

#include <memory>

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class SctpTransportInternalFactory;

// Its transports are made and used on `network_thread`.
std::unique_ptr<SctpTransportInternalFactory> CreateSctpTransportFactory(rtc::Thread* network_thread);

}  // namespace rtcmedia

#endif  // PC_SCTP_TRANSPORT_FACTORY_H_
