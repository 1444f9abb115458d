// Pluggable transports that can carry media and data-channel messages
// instead of SRTP and SCTP, and vrtc::MediaTransportFactory, their optional
// maker. The system supplies no factory: with none, every section uses its
// ICE/DTLS/SRTP/SCTP transports and nothing here runs.
//
//   vrtc::MediaTransportSettings settings;
//   settings.is_caller = true;
//   auto made = factory->CreateDatagramTransport(network_thread, settings);
//   if (made.ok()) {
//     std::unique_ptr<vrtc::DatagramTransportInterface> datagram = made.MoveValue();
//     datagram->Connect(ice_transport);
//     datagram->SetDatagramSink(rtp_transport);
//   }
//
// The transports live on the network thread.
#ifndef API_MEDIA_TRANSPORT_INTERFACE_H_
#define API_MEDIA_TRANSPORT_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "api/rtc_error.h"
#include "api/transport/data_channel_transport_interface.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {
class IceTransportInternal;
}  // namespace rtcmedia

namespace vrtc {

class RtcEventLog;

enum class MediaTransportState : int32_t { kPending = 0, kWritable = 1, kClosed = 2 };

class MediaTransportStateCallback {
 public:
  virtual ~MediaTransportStateCallback() = default;
  virtual void OnStateChanged(MediaTransportState state) = 0;
};

// What a datagram transport reports about one sent datagram.
struct DatagramAck {
  int64_t datagram_id = 0;
  // When the peer received it, in µs; 0 when the peer did not say.
  int64_t receive_timestamp_us = 0;
};

class DatagramSinkInterface {
 public:
  virtual ~DatagramSinkInterface() = default;
  virtual void OnDatagramReceived(const uint8_t* data, size_t size) = 0;
  virtual void OnDatagramSent(int64_t datagram_id) = 0;
  virtual void OnDatagramAcked(const DatagramAck& ack) = 0;
  virtual void OnDatagramLost(int64_t datagram_id) = 0;
};

// A media transport; it may also carry data-channel messages.
class MediaTransportInterface : public DataChannelTransportInterface {
 public:
  virtual void Connect(rtcmedia::IceTransportInternal* ice_transport) = 0;
  // The parameters this side puts in its offer; none when it has none.
  virtual absl::optional<std::string> GetTransportParametersOffer() const = 0;
  // Null clears it.
  virtual void SetMediaTransportStateCallback(MediaTransportStateCallback* callback) = 0;
};

// An unreliable datagram transport with acknowledgements; it may also carry
// data-channel messages.
class DatagramTransportInterface : public DataChannelTransportInterface {
 public:
  virtual void Connect(rtcmedia::IceTransportInternal* ice_transport) = 0;
  virtual std::string GetTransportParameters() const = 0;
  virtual size_t GetLargestDatagramSize() const = 0;
  // Null clears them.
  virtual void SetDatagramSink(DatagramSinkInterface* sink) = 0;
  virtual void SetTransportStateCallback(MediaTransportStateCallback* callback) = 0;
  virtual RTCError SendDatagram(const uint8_t* data, size_t size, int64_t datagram_id) = 0;
};

struct MediaTransportSettings {
  bool is_caller = false;
  absl::optional<std::string> pre_shared_key;
  absl::optional<std::string> remote_transport_parameters;
  // Not owned; may be null.
  RtcEventLog* event_log = nullptr;
};

// Owned through this base, so deleting a derived factory here is safe. The
// makers refuse (UNSUPPORTED_OPERATION) unless a factory overrides them.
class MediaTransportFactory {
 public:
  virtual ~MediaTransportFactory() = default;

  virtual RTCErrorOr<std::unique_ptr<MediaTransportInterface>> CreateMediaTransport(
      rtc::Thread* /*network_thread*/, const MediaTransportSettings& /*settings*/) {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no media transport");
  }
  virtual RTCErrorOr<std::unique_ptr<DatagramTransportInterface>> CreateDatagramTransport(
      rtc::Thread* /*network_thread*/, const MediaTransportSettings& /*settings*/) {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "no datagram transport");
  }
  // The protocol name carried with this factory's transport parameters.
  virtual std::string GetTransportName() const { return ""; }
};

}  // namespace vrtc

#endif  // API_MEDIA_TRANSPORT_INTERFACE_H_
