// vrtc::CompositeDataChannelTransport: receives data-channel messages on
// several data-channel transports and sends on the chosen one (a datagram
// transport beside SCTP until the answer settles which one stays).
//
//   vrtc::CompositeDataChannelTransport composite({datagram, sctp});
//   composite.SetSink(peer_connection);
//   composite.ChooseSendTransport(sctp);     // OnReadyToSend once sctp is ready
//   composite.SendData(id, params, payload);
//
// Underlying transports are borrowed. Network thread only.
#ifndef PC_COMPOSITE_DATA_CHANNEL_TRANSPORT_H_
#define PC_COMPOSITE_DATA_CHANNEL_TRANSPORT_H_

#include <vector>

#include "api/transport/data_channel_transport_interface.h"

namespace vrtc {

class CompositeDataChannelTransport : public DataChannelTransportInterface,
                                      public DataChannelSink {
 public:
  explicit CompositeDataChannelTransport(std::vector<DataChannelTransportInterface*> transports);
  ~CompositeDataChannelTransport() override;

  // Ignored unless `transport` is one of the underlying ones.
  void ChooseSendTransport(DataChannelTransportInterface* transport);
  void DropTransport(DataChannelTransportInterface* transport);
  DataChannelTransportInterface* send_transport() const { return send_transport_; }

  // vrtc::DataChannelTransportInterface.
  RTCError OpenDataStream(int channel_id) override;
  RTCError SendData(int channel_id, const SendDataParams& params,
                    const rtc::CopyOnWriteBuffer& buffer) override;
  RTCError CloseDataStream(int channel_id) override;
  void SetSink(DataChannelSink* sink) override;
  bool IsReadyToSend() const override;

  // vrtc::DataChannelSink, from the underlying transports.
  void OnDataReceived(int channel_id, DataMessageType type,
                      const rtc::CopyOnWriteBuffer& buffer) override;
  void OnChannelClosing(int channel_id) override;
  void OnChannelClosed(int channel_id) override;
  void OnReadyToSend() override;

 private:
  std::vector<DataChannelTransportInterface*> transports_;
  DataChannelTransportInterface* send_transport_ = nullptr;
  DataChannelSink* sink_ = nullptr;
};

}  // namespace vrtc

#endif  // PC_COMPOSITE_DATA_CHANNEL_TRANSPORT_H_
