// A media transport factory for tests, with the media and datagram transports
// it makes. The system has no such factory; these exist only so the
// extension's negotiation and adapters can be exercised.
//
//   vrtc::FakeMediaTransportFactory factory;
//   settings.media_transport_factory = &factory;
//   settings.datagram_transport_for_media = true;
//   ...
//   vrtc::FakeDatagramTransport* datagram = factory.datagram_transports.back();
//   datagram->SetState(vrtc::MediaTransportState::kWritable);
#ifndef PC_DATAGRAM_TRANSPORT_FAKES_FOR_TESTING_H_
#define PC_DATAGRAM_TRANSPORT_FAKES_FOR_TESTING_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/media_transport_interface.h"

namespace vrtc {

// Records each datagram sent and counts SendData calls. It also keeps the sink and callback
// pointers it is given, so a test can fire them through SetState and SetReadyToSend.
class FakeDatagramTransport : public DatagramTransportInterface {
 public:
  // One SendDatagram call: the bytes copied into a string, plus the caller's id. The records are
  // kept in call order.
  struct Sent {
    std::string data;
    int64_t id;
  };

  // GetTransportParameters returns this string verbatim; the factory passes "params-N".
  explicit FakeDatagramTransport(std::string parameters) : parameters_(std::move(parameters)) {}

  void SetState(MediaTransportState state) {
    // With no callback registered the state is dropped, not queued, so register one before driving
    // state.
    if (state_callback_ != nullptr) state_callback_->OnStateChanged(state);
  }
  void SetReadyToSend(bool ready) {
    // ready_ is stored either way, but only true with a sink present notifies. Setting true twice
    // notifies twice, and setting false notifies nothing.
    ready_ = ready;
    if (ready && sink_ != nullptr) sink_->OnReadyToSend();
  }
  // Every later SendDatagram returns this result.
  void SetSendResult(RTCError result) { send_result_ = std::move(result); }
  DatagramSinkInterface* datagram_sink() const { return datagram_sink_; }
  DataChannelSink* sink() const { return sink_; }
  rtcmedia::IceTransportInternal* connected_to() const { return connected_to_; }
  const std::vector<Sent>& sent() const { return sent_; }
  int data_sent() const { return data_sent_; }

  // vrtc::DatagramTransportInterface.
  void Connect(rtcmedia::IceTransportInternal* ice) override { connected_to_ = ice; }
  std::string GetTransportParameters() const override { return parameters_; }
  // Fixed value, whatever the state or data.
  size_t GetLargestDatagramSize() const override { return 1200; }
  void SetDatagramSink(DatagramSinkInterface* sink) override { datagram_sink_ = sink; }
  void SetTransportStateCallback(MediaTransportStateCallback* callback) override {
    state_callback_ = callback;
  }
  RTCError SendDatagram(const uint8_t* data, size_t size, int64_t id) override {
    // The datagram is recorded before the configured result is returned, so a failing send still
    // shows in sent().
    sent_.push_back({std::string(reinterpret_cast<const char*>(data), size), id});
    return send_result_;
  }

  // vrtc::DataChannelTransportInterface.
  RTCError OpenDataStream(int) override { return RTCError::OK(); }
  RTCError SendData(int, const SendDataParams&, const rtc::CopyOnWriteBuffer&) override {
    // Only counts the call; the stream id, params and payload are discarded.
    ++data_sent_;
    return RTCError::OK();
  }
  RTCError CloseDataStream(int) override { return RTCError::OK(); }
  void SetSink(DataChannelSink* sink) override { sink_ = sink; }
  // Reports the last SetReadyToSend value, false until then.
  bool IsReadyToSend() const override { return ready_; }

 private:
  const std::string parameters_;
  rtcmedia::IceTransportInternal* connected_to_ = nullptr;
  DatagramSinkInterface* datagram_sink_ = nullptr;
  MediaTransportStateCallback* state_callback_ = nullptr;
  DataChannelSink* sink_ = nullptr;
  bool ready_ = false;
  RTCError send_result_;
  std::vector<Sent> sent_;
  int data_sent_ = 0;
};

// The offer is fixed at construction. The data-channel methods succeed without effect, and it
// never reports ready to send.
class FakeMediaTransport : public MediaTransportInterface {
 public:
  explicit FakeMediaTransport(absl::optional<std::string> offer) : offer_(std::move(offer)) {}

  void SetState(MediaTransportState state) {
    if (callback_ != nullptr) callback_->OnStateChanged(state);
  }
  rtcmedia::IceTransportInternal* connected_to() const { return connected_to_; }

  void Connect(rtcmedia::IceTransportInternal* ice) override { connected_to_ = ice; }
  absl::optional<std::string> GetTransportParametersOffer() const override { return offer_; }
  void SetMediaTransportStateCallback(MediaTransportStateCallback* callback) override {
    callback_ = callback;
  }
  RTCError OpenDataStream(int) override { return RTCError::OK(); }
  RTCError SendData(int, const SendDataParams&, const rtc::CopyOnWriteBuffer&) override {
    return RTCError::OK();
  }
  RTCError CloseDataStream(int) override { return RTCError::OK(); }
  // The sink is dropped, so no data-channel callbacks ever reach it.
  void SetSink(DataChannelSink*) override {}
  bool IsReadyToSend() const override { return false; }

 private:
  const absl::optional<std::string> offer_;
  rtcmedia::IceTransportInternal* connected_to_ = nullptr;
  MediaTransportStateCallback* callback_ = nullptr;
};

// Remembers the settings of every request; what it makes is owned by the
// caller, the raw pointers here die with it.
class FakeMediaTransportFactory : public MediaTransportFactory {
 public:
  RTCErrorOr<std::unique_ptr<MediaTransportInterface>> CreateMediaTransport(
      rtc::Thread*, const MediaTransportSettings& settings) override {
    // The request is recorded before the fail check, so refused requests appear in media_requests
    // but not in media_transports.
    media_requests.push_back(settings);
    if (fail) return RTCError(RTCErrorType::INTERNAL_ERROR, "refused");
    // Each transport copies media_offer as it is at creation; resetting it to nullopt makes later
    // transports offer nothing.
    auto transport = std::make_unique<FakeMediaTransport>(media_offer);
    media_transports.push_back(transport.get());
    return std::unique_ptr<MediaTransportInterface>(std::move(transport));
  }
  RTCErrorOr<std::unique_ptr<DatagramTransportInterface>> CreateDatagramTransport(
      rtc::Thread*, const MediaTransportSettings& settings) override {
    // Recorded before the fail check, like media requests.
    datagram_requests.push_back(settings);
    if (fail) return RTCError(RTCErrorType::INTERNAL_ERROR, "refused");
    // The name is numbered by successful creations only: first "params-0", then "params-1". A
    // refused request in between does not advance the count.
    auto transport = std::make_unique<FakeDatagramTransport>(
        "params-" + std::to_string(datagram_transports.size()));
    datagram_transports.push_back(transport.get());
    return std::unique_ptr<DatagramTransportInterface>(std::move(transport));
  }
  std::string GetTransportName() const override { return "fake"; }

  // Refuses both kinds of request while true.
  bool fail = false;
  absl::optional<std::string> media_offer = std::string("media-offer");
  std::vector<MediaTransportSettings> media_requests;
  std::vector<MediaTransportSettings> datagram_requests;
  std::vector<FakeMediaTransport*> media_transports;
  // Not owned: the caller holds the unique_ptr, and these pointers dangle once the caller frees
  // the transport.
  std::vector<FakeDatagramTransport*> datagram_transports;
};

}  // namespace vrtc

#endif  // PC_DATAGRAM_TRANSPORT_FAKES_FOR_TESTING_H_
