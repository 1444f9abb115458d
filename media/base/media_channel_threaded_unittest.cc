// The media channel's network interface, transport configuration and DSCP
// are set from the worker thread while media threads send: every access
// goes through the channel's mutex, so a send sees either the old interface
// or the new one, never a torn state (run under ThreadSanitizer to check).
#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "media/base/media_channel.h"
#include "media/base/test/recording_network_interface.h"

namespace rtcmedia {
namespace {

MediaConfig DscpOn() {
  MediaConfig config;
  config.enable_dscp = true;
  return config;
}

class CountingChannel : public DataMediaChannel {
 public:
  CountingChannel() : DataMediaChannel(DscpOn()) {}
  using MediaChannel::SendPacket;
  using MediaChannel::SetPreferredDscp;

  void OnPacketReceived(rtc::CopyOnWriteBuffer, int64_t) override {}
  void OnReadyToSend(bool) override {}
  bool AddSendStream(const StreamParams&) override { return true; }
  bool RemoveSendStream(uint32_t) override { return true; }
  bool AddRecvStream(const StreamParams&) override { return true; }
  bool RemoveRecvStream(uint32_t) override { return true; }
  void ResetUnsignaledRecvStream() override {}
  bool SetSendParameters(const DataSendParameters&) override { return true; }
  bool SetRecvParameters(const DataRecvParameters&) override { return true; }
  bool SetSend(bool) override { return true; }
  bool SetReceive(bool) override { return true; }
  bool SendData(const SendDataParams&, const rtc::CopyOnWriteBuffer&, SendDataResult*) override {
    return true;
  }
};

TEST(MediaChannelThreadedTest, SendsWhileTheInterfaceChanges) {
  CountingChannel channel;
  test::RecordingNetworkInterface first;
  test::RecordingNetworkInterface second;
  constexpr int kSends = 20000;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    rtc::CopyOnWriteBuffer packet(std::string("p"));
    for (int i = 0; i < kSends; ++i) {
      if (channel.SendPacket(&packet, rtc::PacketOptions())) ++sent;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    channel.SetInterface((i % 3 == 0) ? nullptr : (i % 3 == 1 ? &first : &second),
                         vrtc::MediaTransportConfig());
    channel.SetPreferredDscp(i % 64);
  }
  sender.join();
  EXPECT_EQ(static_cast<size_t>(sent.load()),
            first.rtp_packets().size() + second.rtp_packets().size());
}

}  // namespace
}  // namespace rtcmedia
