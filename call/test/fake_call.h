// vrtc::call_test::FakeCall: a call that makes no streams and takes no packets,
// for tests of the layers above the call that only need a few of its
// entries. Override what the test watches.
//
//   class RecordingCall : public vrtc::call_test::FakeCall {
//     void SetUserCount(uint64_t count) override { counts.push_back(count); }
//     std::vector<uint64_t> counts;
//   };
#ifndef CALL_TEST_FAKE_CALL_H_
#define CALL_TEST_FAKE_CALL_H_

#include <memory>

#include "call/call.h"

namespace vrtc {
namespace call_test {

// Every Create method returns nullptr, every Destroy does nothing, and stats come back
// default-constructed. The call is its own PacketReceiver, rejecting every packet. Subclasses
// override only the entries a test watches, so code under test must tolerate null streams from the
// others.
class FakeCall : public Call, public PacketReceiver {
 public:
  AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config&) override { return nullptr; }
  void DestroyAudioSendStream(AudioSendStream*) override {}
  AudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config&) override {
    return nullptr;
  }
  void DestroyAudioReceiveStream(AudioReceiveStream*) override {}
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config, VideoEncoderConfig) override {
    return nullptr;
  }
  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config, VideoEncoderConfig,
                                         std::unique_ptr<FecController>) override {
    return nullptr;
  }
  void DestroyVideoSendStream(VideoSendStream*) override {}
  VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config) override { return nullptr; }
  void DestroyVideoReceiveStream(VideoReceiveStream*) override {}
  FlexfecReceiveStream* CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config&) override {
    return nullptr;
  }
  void DestroyFlexfecReceiveStream(FlexfecReceiveStream*) override {}
  RSfecReceiveStream* CreateRSfecReceiveStream(const FlexfecReceiveStream::Config&) override {
    return nullptr;
  }
  void DestroyRSfecReceiveStream(RSfecReceiveStream*) override {}
  RQfecReceiveStream* CreateRQfecReceiveStream(const FlexfecReceiveStream::Config&) override {
    return nullptr;
  }
  void DestroyRQfecReceiveStream(RQfecReceiveStream*) override {}
  // Returns this object, so packets sent to the receiver land in DeliverPacket below.
  PacketReceiver* Receiver() override { return this; }
  // Callers that reach for the send transport controller get null and must not use it.
  RtpTransportControllerSendInterface* GetTransportControllerSend() override { return nullptr; }
  Stats GetStats(bool) override { return Stats(); }
  void SignalChannelNetworkState(MediaType, NetworkState) override {}
  void OnAudioTransportOverheadChanged(int) override {}
  void OnSentPacket(const rtc::SentPacket&) override {}
  void SetClientBitratePreferences(const BitrateSettings&) override {}
  void SetMediaNetworkObserver(MediaNetworkObserver*) override {}
  void SetUserCount(uint64_t) override {}
  void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver*) override {}
  // Also null, like the transport controller; there is no congestion control behind this call.
  ReceiveSideCongestionController* GetReceiveSideCongestionController() override { return nullptr; }

  // Rejects every packet with DELIVERY_PACKET_ERROR, whatever its media type, contents or arrival
  // time.
  DeliveryStatus DeliverPacket(MediaType, rtc::CopyOnWriteBuffer, int64_t) override {
    return DELIVERY_PACKET_ERROR;
  }
};

}  // namespace call_test
}  // namespace vrtc

#endif  // CALL_TEST_FAKE_CALL_H_
