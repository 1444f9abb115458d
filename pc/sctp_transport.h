// vrtc::SctpTransport: the reference-counted SCTP transport object of a data
// section. It owns the rtcmedia::SctpTransportInternal, follows its state
// (new, connecting with a DTLS transport, connected once the association is
// up, closed) and tells one observer about every change. Built on the network
// thread; the information may be read from any thread. Attaching, starting
// and closing may be called from any thread: the internal transport is driven
// and destroyed on the network thread, which the caller waits for.
//
//   auto sctp = rtc::make_ref_counted<vrtc::SctpTransport>(std::move(internal));
//   sctp->AttachDtlsTransport(dtls);  // -> connecting
//   sctp->Start(5000, 5000, 262144);
//   sctp->SetObserver(&watcher); // OnStateChange(kConnected) later
#ifndef PC_SCTP_TRANSPORT_H_
#define PC_SCTP_TRANSPORT_H_

#include <functional>
#include <memory>
#include <mutex>

#include "api/sctp_transport_interface.h"
#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class Thread;
}

namespace vrtc {

class SctpTransport : public SctpTransportInterface, public sigslot::has_slots<> {
 public:
  explicit SctpTransport(std::unique_ptr<rtcmedia::SctpTransportInternal> internal);

  // SctpTransportInterface.
  rtc::scoped_refptr<DtlsTransportInterface> GetDtlsTransport() const override;
  SctpTransportInformation GetInformation() const override;
  void SetObserver(SctpTransportObserverInterface* observer) override;
  void ClearObserver() override;

  // Attaches (or, with null, detaches) the transport below; a new transport
  // moves the state from new to connecting.
  void AttachDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> transport);
  // Pushes the parameters down; a refusal closes the transport.
  void Start(int local_port, int remote_port, int max_message_size);
  // Drops the DTLS reference and destroys the internal transport.
  void Close();

  // The internal transport, for the data-channel transport; null once
  // cleared. Network thread.
  rtcmedia::SctpTransportInternal* internal() { return internal_.get(); }

 protected:
  ~SctpTransport() override;

 private:
  // Runs `work` on the owner thread, waiting for it from any other.
  void RunOnOwnerThread(const std::function<void()>& work);
  void OnAssociationUp();
  void UpdateState(SctpTransportState state);

  rtc::Thread* const owner_thread_;
  mutable std::mutex mutex_;
  SctpTransportInformation info_;
  std::unique_ptr<rtcmedia::SctpTransportInternal> internal_;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport_;
  SctpTransportObserverInterface* observer_ = nullptr;
};

}  // namespace vrtc

#endif  // PC_SCTP_TRANSPORT_H_
