/*
 * Stands in for a DTLS transport by forwarding state queries and socket options to the ICE
 * transport and answering each DTLS query with a fixed value. The constructor subscribes to four
 * ICE signals, and the handlers re-emit them with this transport as the source. Writable and
 * ready-to-send are gated on a cached writable flag.
 */
#include "p2p/base/no_op_dtls_transport.h"

namespace rtcmedia {

// The crypto options argument is ignored in favor of NoGcm. ice_transport is dereferenced at once,
// so it must not be null.
NoOpDtlsTransport::NoOpDtlsTransport(IceTransportInternal* ice_transport,
                                     const vrtc::CryptoOptions& /*crypto_options*/)
    : crypto_options_(vrtc::CryptoOptions::NoGcm()), ice_transport_(ice_transport) {
  ice_transport_->SignalWritableState.connect(this, &NoOpDtlsTransport::OnWritableState);
  ice_transport_->SignalReadyToSend.connect(this, &NoOpDtlsTransport::OnReadyToSend);
  ice_transport_->SignalReceivingState.connect(this, &NoOpDtlsTransport::OnReceivingState);
  ice_transport_->SignalNetworkRouteChanged.connect(this,
                                                    &NoOpDtlsTransport::OnNetworkRouteChanged);
}

NoOpDtlsTransport::~NoOpDtlsTransport() = default;

const std::string& NoOpDtlsTransport::transport_name() const {
  return ice_transport_->transport_name();
}
bool NoOpDtlsTransport::writable() const { return ice_transport_->writable(); }
bool NoOpDtlsTransport::receiving() const { return ice_transport_->receiving(); }

// Drops the data and returns 0, as if nothing was sent.
int NoOpDtlsTransport::SendPacket(const char* /*data*/, size_t /*len*/,
                                  const rtc::PacketOptions& /*options*/, int /*flags*/) {
  return 0;
}

// Options go down to the ICE transport, but GetOption never reads them back and always returns
// false.
int NoOpDtlsTransport::SetOption(rtc::Socket::Option option, int value) {
  return ice_transport_->SetOption(option, value);
}
bool NoOpDtlsTransport::GetOption(rtc::Socket::Option /*option*/, int* /*value*/) {
  return false;
}
int NoOpDtlsTransport::GetError() { return ice_transport_->GetError(); }
// Always empty, even though route changes from the ICE transport are passed on through the signal.
absl::optional<rtc::NetworkRoute> NoOpDtlsTransport::network_route() const {
  return absl::optional<rtc::NetworkRoute>();
}

const vrtc::CryptoOptions& NoOpDtlsTransport::crypto_options() const { return crypto_options_; }
DtlsTransportState NoOpDtlsTransport::dtls_state() const { return DTLS_TRANSPORT_CONNECTED; }
int NoOpDtlsTransport::component() const { return -1; }
bool NoOpDtlsTransport::IsDtlsActive() const { return true; }
bool NoOpDtlsTransport::GetDtlsRole(rtc::SSLRole* /*role*/) const { return false; }
bool NoOpDtlsTransport::SetDtlsRole(rtc::SSLRole /*role*/) { return false; }
bool NoOpDtlsTransport::GetSrtpCryptoSuite(int* /*cipher*/) { return false; }
bool NoOpDtlsTransport::GetSslCipherSuite(int* /*cipher*/) { return false; }
rtc::scoped_refptr<rtc::RTCCertificate> NoOpDtlsTransport::GetLocalCertificate() const {
  return nullptr;
}
bool NoOpDtlsTransport::SetLocalCertificate(
    const rtc::scoped_refptr<rtc::RTCCertificate>& /*certificate*/) {
  return false;
}
std::unique_ptr<rtc::SSLCertChain> NoOpDtlsTransport::GetRemoteSSLCertChain() const {
  return nullptr;
}
bool NoOpDtlsTransport::ExportKeyingMaterial(const std::string& /*label*/,
                                             const uint8_t* /*context*/, size_t /*context_len*/,
                                             bool /*use_context*/, uint8_t* /*result*/,
                                             size_t /*result_len*/) {
  return false;
}
// Accepts any fingerprint without looking at it, as the protocol version setter does too. The
// certificate, role, cipher and keying methods above all return false or null.
bool NoOpDtlsTransport::SetRemoteFingerprint(const std::string& /*digest_alg*/,
                                             const uint8_t* /*digest*/, size_t /*digest_len*/) {
  return true;
}
bool NoOpDtlsTransport::SetSslMaxProtocolVersion(rtc::SSLProtocolVersion /*version*/) {
  return true;
}
IceTransportInternal* NoOpDtlsTransport::ice_transport() { return ice_transport_; }

// Caches the ICE writable state and re-emits only while writable, so a change to unwritable
// updates the cache without a signal. OnReadyToSend reads the cached value.
void NoOpDtlsTransport::OnWritableState(rtc::PacketTransportInternal* /*transport*/) {
  is_writable_ = ice_transport_->writable();
  if (is_writable_) SignalWritableState(this);
}

// is_writable_ starts false, so ready-to-send signals that come before the first writable signal
// are dropped.
void NoOpDtlsTransport::OnReadyToSend(rtc::PacketTransportInternal* /*transport*/) {
  if (is_writable_) SignalReadyToSend(this);
}

void NoOpDtlsTransport::OnReceivingState(rtc::PacketTransportInternal* /*transport*/) {
  SignalReceivingState(this);
}

void NoOpDtlsTransport::OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route) {
  SignalNetworkRouteChanged(network_route);
}

}  // namespace rtcmedia
