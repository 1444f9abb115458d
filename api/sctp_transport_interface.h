// The reference-counted SCTP transport of a peer connection's data section:
// its state, the DTLS transport under it, the negotiated limits, and one
// observer told about state changes.
//
//   class Watcher : public vrtc::SctpTransportObserverInterface {
//     void OnStateChange(vrtc::SctpTransportInformation info) override {
//       if (info.state() == vrtc::SctpTransportState::kConnected) Ready();
//     }
//   };
//   transport->SetObserver(&watcher);
#ifndef API_SCTP_TRANSPORT_INTERFACE_H_
#define API_SCTP_TRANSPORT_INTERFACE_H_

#include <stdint.h>

#include <utility>

#include "absl/types/optional.h"
#include "api/dtls_transport_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

enum class SctpTransportState : int32_t { kNew = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };

class SctpTransportInformation {
 public:
  SctpTransportInformation() = default;
  explicit SctpTransportInformation(SctpTransportState state) : state_(state) {}
  SctpTransportInformation(SctpTransportState state,
                           rtc::scoped_refptr<DtlsTransportInterface> dtls_transport,
                           absl::optional<double> max_message_size,
                           absl::optional<int> max_channels)
      : state_(state), dtls_transport_(std::move(dtls_transport)),
        max_message_size_(max_message_size), max_channels_(max_channels) {}

  SctpTransportState state() const { return state_; }
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const { return dtls_transport_; }
  absl::optional<double> MaxMessageSize() const { return max_message_size_; }
  absl::optional<int> MaxChannels() const { return max_channels_; }

 private:
  SctpTransportState state_ = SctpTransportState::kNew;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport_;
  absl::optional<double> max_message_size_;
  absl::optional<int> max_channels_;
};

class SctpTransportObserverInterface {
 public:
  // Called outside the transport's lock, once per change.
  virtual void OnStateChange(SctpTransportInformation info) = 0;

 protected:
  virtual ~SctpTransportObserverInterface() = default;
};

class SctpTransportInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<DtlsTransportInterface> GetDtlsTransport() const = 0;
  virtual SctpTransportInformation GetInformation() const = 0;
  virtual void SetObserver(SctpTransportObserverInterface* observer) = 0;
  virtual void ClearObserver() = 0;

 protected:
  ~SctpTransportInterface() override = default;
};

}  // namespace vrtc

#endif  // API_SCTP_TRANSPORT_INTERFACE_H_
