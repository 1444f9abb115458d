#include "pc/sctp_transport_factory.h"

#include "media/sctp/qzsctp_transport.h"
#include "pc/jsep_transport_controller.h"
#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

class SctpTransportFactory : public SctpTransportInternalFactory {
 public:
  explicit SctpTransportFactory(rtc::Thread* network_thread) : network_thread_(network_thread) {}

  // The two switches are the negotiated section's; the system has one SCTP
  // implementation, which reads its own settings.
  std::unique_ptr<SctpTransportInternal> CreateSctpTransport(rtc::PacketTransportInternal* transport,
                                                             bool /*use_qzsctp*/, bool /*optimize_sctp*/) override {
    RTC_DCHECK(network_thread_->IsCurrent());
    return std::make_unique<QzSctpTransport>(network_thread_, transport);
  }

 private:
  rtc::Thread* const network_thread_;
};

}  // namespace

std::unique_ptr<SctpTransportInternalFactory> CreateSctpTransportFactory(rtc::Thread* network_thread) {
  return std::make_unique<SctpTransportFactory>(network_thread);
}

}  // namespace rtcmedia
