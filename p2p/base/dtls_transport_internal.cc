/*
 * Implements the event-log state mapping declared in the header and gives the abstract DTLS
 * interface its defaulted constructor and destructor.
 */
#include "p2p/base/dtls_transport_internal.h"

namespace rtcmedia {

int ConvertDtlsTransportStateForEventLog(int state) {
  return state >= DTLS_TRANSPORT_CONNECTING && state <= DTLS_TRANSPORT_FAILED ? state : 0;
}

DtlsTransportInternal::DtlsTransportInternal() = default;
DtlsTransportInternal::~DtlsTransportInternal() = default;

}  // namespace rtcmedia
