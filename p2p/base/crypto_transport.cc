/*
 * Puts a crypto session between an ICE transport and whatever reads this packet transport.
 * Outgoing data is protected into working_buffer_ and handed to ICE, and incoming ICE packets that
 * carry the crypto marker are unprotected into the same buffer and re-signalled. The constructor
 * subscribes to the ICE transport's signals, mirroring its writable and receiving flags and
 * forwarding sent-packet and route-change events. SetCryptoParamters keys each direction and, once
 * both are keyed, raises writability itself. Information returns a fixed value, and observers are
 * ignored.
 */
#include "p2p/base/crypto_transport.h"

#include <string.h>

#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

IceTransportWithPointer::IceTransportWithPointer(rtcmedia::IceTransportInternal* internal)
    : internal_(internal) {}

IceTransportWithPointer::~IceTransportWithPointer() = default;

rtcmedia::IceTransportInternal* IceTransportWithPointer::internal_ice_transport() {
  return internal_;
}

// After this call, internal_ice_transport() returns null, so holders of the reference-counted
// handle no longer reach the ICE transport.
void IceTransportWithPointer::Detach() {
  internal_ = nullptr;
}

}  // namespace vrtc

namespace rtcmedia {

CryptoTransport::CryptoTransport(IceTransportInternal* ice_transport)
    : ice_transport_(ice_transport),
      ice_transport_handle_(
          new rtc::RefCountedObject<vrtc::IceTransportWithPointer>(ice_transport)),
      crypto_session_(CreateCryptoSession()),
      working_buffer_(kCryptoPacketBufferSize) {
  // Copied once here, so ToString and transport_name() keep this value.
  transport_name_ = ice_transport_->transport_name();
  ice_transport_->SignalWritableState.connect(this, &CryptoTransport::OnWritableState);
  ice_transport_->SignalReadPacket.connect(this, &CryptoTransport::OnReadPacket);
  ice_transport_->SignalSentPacket.connect(this, &CryptoTransport::OnSentPacket);
  ice_transport_->SignalReadyToSend.connect(this, &CryptoTransport::OnReadyToSend);
  ice_transport_->SignalReceivingState.connect(this, &CryptoTransport::OnReceivingState);
  ice_transport_->SignalNetworkRouteChanged.connect(this,
                                                    &CryptoTransport::OnNetworkRouteChanged);
}

CryptoTransport::~CryptoTransport() = default;

bool CryptoTransport::SetCryptoParamters(bool is_send, int crypto_suite, const uint8_t* key,
                                         size_t key_len) {
  // Compared against the last parameters applied to this direction. A stored key starts empty and
  // a match needs a non-empty, non-null key, so the first call always creates a session. Applying
  // the same suite and 30-byte key twice keeps the session, while changing one key byte replaces
  // it.
  AppliedKey& applied = is_send ? applied_send_ : applied_recv_;
  const bool same = applied.crypto_suite == crypto_suite && applied.key.size() == key_len &&
                    key_len > 0 && key != nullptr &&
                    memcmp(applied.key.data(), key, key_len) == 0;
  if (same) {
    // A brand-new session would restart the SRTP index under the same key.
    RTC_LOG(LS_INFO) << ToString() << " SetCryptoParamters " << (is_send ? "send" : "recv")
                     << " unchanged; keeping the session";
  } else if (crypto_session_->CreateCryptoSessionImpl(is_send, crypto_suite, key, key_len)) {
    applied.crypto_suite = crypto_suite;
    applied.key.SetData(key, key_len);
  } else {
    // On failure the applied parameters stay unchanged, matching the crypto session, which also
    // keeps its previous session.
    RTC_LOG(LS_ERROR) << "SetCryptoParamters " << (is_send ? "send" : "recv") << " With "
                      << crypto_suite;
    return false;
  }
  // Readiness is signalled here only on a transition to writable. If writable_ is already true
  // from the ICE transport, nothing is signalled.
  if (crypto_session_->IsReady() && !writable_) {
    writable_ = true;
    SignalReadyToSend(this);
    SignalWritableState(this);
    RTC_LOG(LS_ERROR) << "CryptoTransport: " << ToString() << " Ready";
  }
  return true;
}

int CryptoTransport::SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                                int flags) {
  if (!crypto_session_ || ice_transport_ == nullptr) {
    RTC_LOG(LS_ERROR) << ToString() << " SendPacket Without Session:"
                      << static_cast<const void*>(crypto_session_.get())
                      << " Or Transport:" << static_cast<const void*>(ice_transport_);
    return -11;
  }
  size_t out_len = 0;
  // The protected packet overwrites working_buffer_, which the receive path also uses.
  if (!crypto_session_->ProtectData(reinterpret_cast<const uint8_t*>(data), len,
                                    working_buffer_.data(), &out_len)) {
    RTC_LOG(LS_ERROR) << ToString() << " SendPacket ProtectData Failed, size=" << len;
    return -10;
  }
  // The ICE channel refuses packets with flags, and the protected packet
  // needs no further marking below it.
  (void)flags;
  // Returns ICE's result for the protected packet, which is longer than len by the header and the
  // tag.
  return ice_transport_->SendPacket(reinterpret_cast<const char*>(working_buffer_.data()),
                                    out_len, options, 0);
}

int CryptoTransport::SetOption(rtc::Socket::Option option, int value) {
  return ice_transport_->SetOption(option, value);
}

bool CryptoTransport::GetOption(rtc::Socket::Option option, int* value) {
  return ice_transport_->GetOption(option, value);
}

int CryptoTransport::GetError() {
  return ice_transport_->GetError();
}

absl::optional<rtc::NetworkRoute> CryptoTransport::network_route() const {
  // Always empty, even though route changes from ICE are forwarded.
  return absl::nullopt;
}

rtc::scoped_refptr<vrtc::IceTransportInterface> CryptoTransport::ice_transport() {
  return ice_transport_handle_;
}

vrtc::DtlsTransportInformation CryptoTransport::Information() {
  return vrtc::DtlsTransportInformation(2);
}

void CryptoTransport::RegisterObserver(vrtc::DtlsStateObserver* /*observer*/) {}

void CryptoTransport::UnregisterObserver() {}

std::string CryptoTransport::ToString() const {
  std::ostringstream out;
  out << "CryptoTransport:" << static_cast<const void*>(this) << ":" << transport_name_ << "["
      << (receiving_ ? "R" : "_") << (writable_ ? "W" : "_") << "]";
  return out.str();
}

void CryptoTransport::OnWritableState(rtc::PacketTransportInternal* /*transport*/) {
  // Mirrors ICE writability. ReadyToSend fires only on becoming writable, and WritableState fires
  // on every change.
  const bool ice_writable = ice_transport_->writable();
  if (ice_writable != writable_) {
    writable_ = ice_writable;
    if (writable_) {
      RTC_LOG(LS_INFO) << ToString() << " OnWritableState writable";
      SignalReadyToSend(this);
    }
    SignalWritableState(this);
  }
}

void CryptoTransport::OnReadPacket(rtc::PacketTransportInternal* /*transport*/, const char* data,
                                   size_t len, const int64_t& packet_time_us, int /*flags*/) {
  // Packets without the crypto marker are dropped silently, as are those that fail to unprotect.
  if (!IsCryptoPacket(data, len)) return;
  size_t out_len = 0;
  if (!crypto_session_->UnProtectData(reinterpret_cast<const uint8_t*>(data), len,
                                      working_buffer_.data(), &out_len)) {
    RTC_LOG(LS_ERROR) << ToString() << " OnReadPacket UnProtectData Failed";
    return;
  }
  // The payload lives in working_buffer_, so receivers must copy it before this transport sends or
  // receives again.
  SignalReadPacket(this, reinterpret_cast<const char*>(working_buffer_.data()), out_len,
                   packet_time_us, 0);
}

void CryptoTransport::OnSentPacket(rtc::PacketTransportInternal* /*transport*/,
                                   const rtc::SentPacket& sent_packet) {
  SignalSentPacket(this, sent_packet);
}

void CryptoTransport::OnReadyToSend(rtc::PacketTransportInternal* /*transport*/) {
  // Passed on only while this transport counts itself writable.
  if (writable_) SignalReadyToSend(this);
}

void CryptoTransport::OnReceivingState(rtc::PacketTransportInternal* /*transport*/) {
  if (ice_transport_->receiving() != receiving_) {
    receiving_ = ice_transport_->receiving();
    SignalReceivingState(this);
  }
}

void CryptoTransport::OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> route) {
  SignalNetworkRouteChanged(route);
}

}  // namespace rtcmedia
