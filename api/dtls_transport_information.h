// What a DTLS transport reports about itself: its state and the remote
// certificate chain. Copies clone the chain, so a copy handed out under the
// transport's lock stays valid after the lock is released.
//
//   vrtc::DtlsTransportInformation info = transport->Information();
//   if (info.remote_ssl_certificates()) { ... }
#ifndef API_DTLS_TRANSPORT_INFORMATION_H_
#define API_DTLS_TRANSPORT_INFORMATION_H_

#include <stdint.h>

#include <memory>

#include "rtc_base/ssl_certificate.h"

namespace vrtc {

class DtlsTransportInformation {
 public:
  DtlsTransportInformation();
  explicit DtlsTransportInformation(int32_t state);
  DtlsTransportInformation(int32_t state, int64_t extra,
                           std::unique_ptr<rtc::SSLCertChain> remote_ssl_certificates);
  DtlsTransportInformation(const DtlsTransportInformation& other);
  DtlsTransportInformation& operator=(const DtlsTransportInformation& other);
  DtlsTransportInformation(DtlsTransportInformation&&) = default;
  DtlsTransportInformation& operator=(DtlsTransportInformation&&) = default;
  ~DtlsTransportInformation();

  int32_t state() const { return state_; }
  // A further value the transport reports; carried over unchanged.
  int64_t extra() const { return extra_; }
  // Null when the remote side presented no certificate.
  const rtc::SSLCertChain* remote_ssl_certificates() const {
    return remote_ssl_certificates_.get();
  }

 private:
  int32_t state_ = 0;
  int64_t extra_ = 0;
  std::unique_ptr<rtc::SSLCertChain> remote_ssl_certificates_;
};

}  // namespace vrtc

#endif  // API_DTLS_TRANSPORT_INFORMATION_H_
