// rtcmedia::SctpTransportInternal: the data-channel transport of a data
// section, as the SCTP transport wrapper and the data-channel transport see
// it, with the message records that cross it.
//
//   transport->SignalReadyToSend.connect(this, &Sink::OnReadyToSend);
//   transport->Start(5000, 5000, 262144);
//   rtcmedia::SendDataParams params;
//   params.sid = 1;
//   params.type = rtcmedia::DMT_TEXT;
//   rtcmedia::SendDataResult result;
//   if (!transport->SendData(params, payload, &result) && result == rtcmedia::SDR_BLOCK) Retry();
//
// Everything runs on the network thread.
#ifndef MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_
#define MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "media/base/send_data_params.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class PacketTransportInternal;
}

namespace rtcmedia {

// The largest message a data channel may send over the data section.
constexpr int kSctpMaxMessageSize = 0x40000;

// The transport-level message type, also carried in QZSctp packets.
struct InboundDataParams {
  int sid = 0;
  DataMessageType type = DMT_TEXT;
  int seq_num = 0;
  int timestamp = 0;
};

class SctpTransportInternal {
 public:
  virtual ~SctpTransportInternal() = default;

  virtual void AttachDtlsTransport(rtc::PacketTransportInternal* transport) = 0;
  virtual bool Start(int local_port, int remote_port, int max_message_size) = 0;
  virtual bool AddStream(int sid) = 0;
  virtual bool RemoveStream(int sid) = 0;
  virtual bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                        SendDataResult* result) = 0;
  virtual bool IsReadyToSend() const = 0;
  virtual int GetMaxMessageSize() const = 0;
  virtual absl::optional<int> GetMaxOutboundStreams() const = 0;
  virtual absl::optional<int> GetMaxInboundStreams() const = 0;
  virtual void SetDebugName(const std::string& name) = 0;

  sigslot::signal<> SignalReadyToSend;
  sigslot::signal<> SignalAssociationUp;
  sigslot::signal<const InboundDataParams&, const rtc::CopyOnWriteBuffer&> SignalMessageReceived;
  sigslot::signal<int> SignalRemoteClosingStarted;
  sigslot::signal<int> SignalClosingComplete;
};

}  // namespace rtcmedia

#endif  // MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_
