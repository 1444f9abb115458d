/*
 * Defines the constructors and copying of DtlsTransportInformation. Copy construction and copy
 * assignment give each copy its own certificate chain through Clone, or null when the source has
 * none. Moves keep the defaulted forms and transfer the pointer.
 */
#include "api/dtls_transport_information.h"

#include <utility>

namespace vrtc {

DtlsTransportInformation::DtlsTransportInformation() = default;

// Only the state is set; extra stays 0 and the chain stays null.
DtlsTransportInformation::DtlsTransportInformation(int32_t state) : state_(state) {}

DtlsTransportInformation::DtlsTransportInformation(
    int32_t state, int64_t extra, std::unique_ptr<rtc::SSLCertChain> remote_ssl_certificates)
    : state_(state), extra_(extra), remote_ssl_certificates_(std::move(remote_ssl_certificates)) {}

DtlsTransportInformation::DtlsTransportInformation(const DtlsTransportInformation& other)
    : state_(other.state_),
      extra_(other.extra_),
      remote_ssl_certificates_(other.remote_ssl_certificates_
                                   ? other.remote_ssl_certificates_->Clone()
                                   : nullptr) {}

DtlsTransportInformation& DtlsTransportInformation::operator=(
    const DtlsTransportInformation& other) {
  // Self-assignment returns early, which avoids cloning the chain onto itself.
  if (this != &other) {
    state_ = other.state_;
    extra_ = other.extra_;
    remote_ssl_certificates_ =
        other.remote_ssl_certificates_ ? other.remote_ssl_certificates_->Clone() : nullptr;
  }
  return *this;
}

DtlsTransportInformation::~DtlsTransportInformation() = default;

}  // namespace vrtc
