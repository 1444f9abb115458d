/*
 * Implements the handle declared in pc/dtls_transport.h around an owned internal DTLS transport.
 * The constructor subscribes to the internal transport's SignalDtlsState and fills the cached
 * DtlsInfo. Each state signal refreshes that cache under the lock and then hands the observer a
 * copy. Detach moves the internal transport out under the lock, empties the ICE wrapper and
 * recomputes the cache, which then reads closed. It notifies the observer only if the previous
 * state was not already closed, and it destroys the internal transport after releasing the lock.
 */
#include "pc/dtls_transport.h"

#include <utility>

#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {

// ice_transport_ reads internal_dtls_transport_ during initialisation. This works only because the
// header declares internal_dtls_transport_ before ice_transport_, so the transport has already
// been moved in. owner_thread_ records the thread that constructs the handle.
DtlsTransport::DtlsTransport(std::unique_ptr<rtcmedia::DtlsTransportInternal> internal)
    : owner_thread_(rtc::Thread::Current()),
      internal_dtls_transport_(std::move(internal)),
      ice_transport_(new rtc::RefCountedObject<IceTransportWithPointer>(
          internal_dtls_transport_->ice_transport())) {
  // The handle subscribes before the first UpdateInformation, so state changes from then on
  // refresh the cache.
  internal_dtls_transport_->SignalDtlsState.connect(this, &DtlsTransport::OnInternalDtlsState);
  UpdateInformation();
}

DtlsTransport::~DtlsTransport() = default;

rtc::scoped_refptr<IceTransportInterface> DtlsTransport::ice_transport() {
  return ice_transport_;
}

DtlsTransportInformation DtlsTransport::Information() {
  rtc::RecursiveLockScope scope(&lock_);
  // A missing cipher suite becomes 0, and the chain is cloned so the caller owns its own copy.
  return DtlsTransportInformation(
      info_.state, info_.ssl_cipher_suite.value_or(0),
      info_.remote_ssl_certificates ? info_.remote_ssl_certificates->Clone() : nullptr);
}

DtlsInfo DtlsTransport::GetInformation() {
  rtc::RecursiveLockScope scope(&lock_);
  return info_;
}

void DtlsTransport::RegisterObserver(DtlsStateObserver* observer) {
  // A single slot: registering again replaces the previous observer.
  observer_ = observer;
}

void DtlsTransport::UnregisterObserver() {
  observer_ = nullptr;
}

rtcmedia::IceTransportInternal* DtlsTransport::internal_ice() {
  return ice_transport_->internal_ice_transport();
}

rtc::PacketTransportInternal* DtlsTransport::internal_packet_transport() {
  return internal_transport();
}

rtcmedia::DtlsTransportInternal* DtlsTransport::internal_transport() {
  rtc::RecursiveLockScope scope(&lock_);
  return internal_dtls_transport_.get();
}

const rtcmedia::DtlsTransportInternal* DtlsTransport::internal_transport() const {
  rtc::RecursiveLockScope scope(&lock_);
  return internal_dtls_transport_.get();
}

void DtlsTransport::Detach() {
  const rtcmedia::DtlsTransportState previous =
      internal_dtls_transport_ ? internal_dtls_transport_->dtls_state()
                               : rtcmedia::DTLS_TRANSPORT_CLOSED;
  std::unique_ptr<rtcmedia::DtlsTransportInternal> detached;
  {
    rtc::RecursiveLockScope scope(&lock_);
    detached = std::move(internal_dtls_transport_);
    ice_transport_->Detach();
    UpdateInformation();
  }
  // Notifies only when the state becomes closed here. A second Detach finds no internal transport,
  // reads the previous state as closed and stays silent.
  if (previous != rtcmedia::DTLS_TRANSPORT_CLOSED && observer_ != nullptr)
    observer_->OnDtlsInfo(GetInformation());
  // The internal transport is destroyed after the lock is released and after the observer has been
  // told.
  detached.reset();
}

void DtlsTransport::OnInternalDtlsState(rtcmedia::DtlsTransportInternal* /*transport*/,
                                        rtcmedia::DtlsTransportState /*state*/) {
  UpdateInformation();
  if (observer_ != nullptr) observer_->OnDtlsInfo(GetInformation());
}

void DtlsTransport::UpdateInformation() {
  rtc::RecursiveLockScope scope(&lock_);
  if (!internal_dtls_transport_) {
    info_ = DtlsInfo(rtcmedia::DTLS_TRANSPORT_CLOSED, absl::nullopt, nullptr);
    return;
  }
  const int state = internal_dtls_transport_->dtls_state();
  // The cipher and chain are read only when connected; the cipher stays empty if GetSslCipherSuite
  // fails.
  if (state == rtcmedia::DTLS_TRANSPORT_CONNECTED) {
    int suite = 0;
    absl::optional<int> cipher;
    if (internal_dtls_transport_->GetSslCipherSuite(&suite)) cipher = suite;
    info_ = DtlsInfo(state, cipher, internal_dtls_transport_->GetRemoteSSLCertChain());
  } else {
    info_ = DtlsInfo(state, absl::nullopt, nullptr);
  }
}

}  // namespace vrtc
