// vrtc::DtlsTransport: the reference-counted view of one section's DTLS
// transport for objects off the network thread. It owns the internal
// transport, caches its state, SSL cipher suite and remote certificate chain
// under a lock, and tells one observer of every state change. After Detach
// it reports closed and hands out no internals.
//
//   rtc::scoped_refptr<vrtc::DtlsTransport> handle(
//       new rtc::RefCountedObject<vrtc::DtlsTransport>(std::move(internal_dtls)));
//   handle->RegisterObserver(&observer);        // OnDtlsInfo on the network thread
//   vrtc::DtlsTransportInformation info = handle->Information();   // any thread
//   handle->Detach();                           // when the section goes away
#ifndef PC_DTLS_TRANSPORT_H_
#define PC_DTLS_TRANSPORT_H_

#include <memory>

#include "api/dtls_transport_interface.h"
#include "p2p/base/crypto_transport.h"
#include "p2p/base/dtls_transport_internal.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

class DtlsTransport : public DtlsTransportInterface, public sigslot::has_slots<> {
 public:
  explicit DtlsTransport(std::unique_ptr<rtcmedia::DtlsTransportInternal> internal);

  // vrtc::DtlsTransportInterface.
  rtc::scoped_refptr<IceTransportInterface> ice_transport() override;
  DtlsTransportInformation Information() override;
  void RegisterObserver(DtlsStateObserver* observer) override;
  void UnregisterObserver() override;
  rtcmedia::IceTransportInternal* internal_ice() override;
  rtc::PacketTransportInternal* internal_packet_transport() override;

  // A copy of the cached information, the chain cloned; any thread.
  DtlsInfo GetInformation();
  rtc::Thread* owner_thread() const { return owner_thread_; }
  // Null after Detach; any thread.
  rtcmedia::DtlsTransportInternal* internal_transport();
  const rtcmedia::DtlsTransportInternal* internal_transport() const;

  // Lets go of the internal transport: the handle reports closed (telling
  // the observer when that is news), its ICE handle points to nothing, and
  // the internal transport is destroyed. Network thread.
  void Detach();

 protected:
  ~DtlsTransport() override;

 private:
  void OnInternalDtlsState(rtcmedia::DtlsTransportInternal* transport,
                           rtcmedia::DtlsTransportState state);
  void UpdateInformation();

  DtlsStateObserver* observer_ = nullptr;
  rtc::Thread* const owner_thread_;
  mutable rtc::RecursiveLock lock_;
  DtlsInfo info_;
  std::unique_ptr<rtcmedia::DtlsTransportInternal> internal_dtls_transport_;
  const rtc::scoped_refptr<IceTransportWithPointer> ice_transport_;
};

}  // namespace vrtc

#endif  // PC_DTLS_TRANSPORT_H_
