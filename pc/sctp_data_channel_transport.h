// vrtc::SctpDataChannelTransport: the data-channel transport interface over
// an rtcmedia::SctpTransportInternal. It maps message types between the two
// levels, turns send results into errors and passes the SCTP transport's
// signals to the sink. Runs on the network thread.
//
//   vrtc::SctpDataChannelTransport transport(qzsctp_transport);
//   transport.SetSink(peer_connection);
//   transport.SendData(channel_id, params, payload);
#ifndef PC_SCTP_DATA_CHANNEL_TRANSPORT_H_
#define PC_SCTP_DATA_CHANNEL_TRANSPORT_H_

#include "api/transport/data_channel_transport_interface.h"
#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/sigslot.h"

namespace vrtc {

// Level conversions: data channel text/binary/control <-> transport
// text/binary/control.
rtcmedia::DataMessageType ToTransportMessageType(DataMessageType type);
DataMessageType FromTransportMessageType(rtcmedia::DataMessageType type);

class SctpDataChannelTransport : public DataChannelTransportInterface,
                                 public sigslot::has_slots<> {
 public:
  // `sctp_transport` is not owned and must outlive this object.
  explicit SctpDataChannelTransport(rtcmedia::SctpTransportInternal* sctp_transport);
  ~SctpDataChannelTransport() override;

  RTCError OpenDataStream(int channel_id) override;
  RTCError SendData(int channel_id, const SendDataParams& params,
                    const rtc::CopyOnWriteBuffer& buffer) override;
  RTCError CloseDataStream(int channel_id) override;
  void SetSink(DataChannelSink* sink) override;
  bool IsReadyToSend() const override { return ready_to_send_; }

 private:
  void OnReadyToSend();
  void OnDataReceived(const rtcmedia::InboundDataParams& params,
                      const rtc::CopyOnWriteBuffer& buffer);
  void OnClosingProcedureStartedRemotely(int sid);
  void OnClosingProcedureComplete(int sid);

  rtcmedia::SctpTransportInternal* const sctp_transport_;
  DataChannelSink* sink_ = nullptr;
  bool ready_to_send_ = false;
};

}  // namespace vrtc

#endif  // PC_SCTP_DATA_CHANNEL_TRANSPORT_H_
