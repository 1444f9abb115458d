// The data-channel transport as the peer connection sees it: open, send and
// close channels by id, and a sink told about received messages, closing
// channels and readiness.
//
//   transport->SetSink(this);              // OnReadyToSend when it can send
//   vrtc::SendDataParams params;
//   params.type = vrtc::DataMessageType::kText;
//   vrtc::RTCError error = transport->SendData(channel_id, params, payload);
//   if (error.type() == vrtc::RTCErrorType::RESOURCE_EXHAUSTED) WaitForReadyToSend();
#ifndef API_TRANSPORT_DATA_CHANNEL_TRANSPORT_INTERFACE_H_
#define API_TRANSPORT_DATA_CHANNEL_TRANSPORT_INTERFACE_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/rtc_error.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

// The data-channel-level message type.
enum class DataMessageType : int32_t { kText = 0, kBinary = 1, kControl = 2 };

struct SendDataParams {
  DataMessageType type = DataMessageType::kText;
  bool ordered = false;
  absl::optional<int> max_rtx_count;
  absl::optional<int> max_rtx_ms;
};

class DataChannelSink {
 public:
  virtual ~DataChannelSink() = default;
  virtual void OnDataReceived(int channel_id, DataMessageType type,
                              const rtc::CopyOnWriteBuffer& buffer) = 0;
  virtual void OnChannelClosing(int channel_id) = 0;
  virtual void OnChannelClosed(int channel_id) = 0;
  virtual void OnReadyToSend() = 0;
};

class DataChannelTransportInterface {
 public:
  virtual ~DataChannelTransportInterface() = default;
  virtual RTCError OpenDataStream(int channel_id) = 0;
  virtual RTCError SendData(int channel_id, const SendDataParams& params,
                            const rtc::CopyOnWriteBuffer& buffer) = 0;
  virtual RTCError CloseDataStream(int channel_id) = 0;
  // Not owned; null detaches.
  virtual void SetSink(DataChannelSink* sink) = 0;
  virtual bool IsReadyToSend() const = 0;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_DATA_CHANNEL_TRANSPORT_INTERFACE_H_
