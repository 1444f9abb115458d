/*
 * Defines the constructors and copying of DtlsInfo. A copy, whether by constructor or assignment,
 * clones the remote certificate chain so it owns a chain independent of the source, and a null
 * chain stays null. The three-argument constructor takes ownership of the chain it is given.
 */
#include "api/dtls_transport_interface.h"

#include <utility>

namespace vrtc {

DtlsInfo::DtlsInfo() = default;

DtlsInfo::DtlsInfo(int state, absl::optional<int> ssl_cipher_suite,
                   std::unique_ptr<rtc::SSLCertChain> remote_chain)
    : state(state),
      ssl_cipher_suite(ssl_cipher_suite),
      remote_ssl_certificates(std::move(remote_chain)) {}

DtlsInfo::DtlsInfo(const DtlsInfo& other)
    : state(other.state),
      ssl_cipher_suite(other.ssl_cipher_suite),
      remote_ssl_certificates(other.remote_ssl_certificates
                                  ? other.remote_ssl_certificates->Clone()
                                  : nullptr) {}

DtlsInfo& DtlsInfo::operator=(const DtlsInfo& other) {
  // Self-assignment leaves the object as it is, without cloning its own chain.
  if (this != &other) {
    state = other.state;
    ssl_cipher_suite = other.ssl_cipher_suite;
    remote_ssl_certificates =
        other.remote_ssl_certificates ? other.remote_ssl_certificates->Clone() : nullptr;
  }
  return *this;
}

DtlsInfo::~DtlsInfo() = default;

}  // namespace vrtc
