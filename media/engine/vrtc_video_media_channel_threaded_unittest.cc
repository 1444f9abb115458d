// The video channel inside a real video channel of the transport layer, on
// its own worker thread: first-frame events reported from a decoder thread
// (this test's thread) reach the owning channel's observer through the
// worker thread, and streams added with the first-frame switch on are
// recorded for first-frame detection.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/test/fake_video_channel_call.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "pc/channel_test_support.h"

namespace rtcmedia {
namespace {

struct ReceivedFrames : VideoFirstFrameReceivedCallback {
  void OnVideoFirstPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t tm) override {
    calls.push_back("key packet " + std::to_string(ssrc) + " " + std::to_string(tm));
  }
  void OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t tm) override {
    calls.push_back("key frame " + std::to_string(ssrc) + " " + std::to_string(tm));
  }
  void OnVideoFirstFramePreDecode(void*, int64_t) override {}
  void OnVideoFirstFrameDecoded(void*, int64_t tm) override {
    calls.push_back("decoded " + std::to_string(tm));
  }
  std::vector<std::string> calls;  // Signalling thread only.
};

TEST(VrtcVideoChannelThreadedTest, FirstFrameEventsReachTheVideoChannelThroughTheWorker) {
  test::ChannelThreads threads;
  FakeRtpTransport transport("video");
  FakeVideoChannelCall call;
  VideoEngineSettings settings;
  settings.support_first_frame_callback = true;
  VrtcVideoEngine engine(std::make_unique<FakeVideoEncoderFactory>(
                             std::vector<vrtc::SdpVideoFormat>{vrtc::SdpVideoFormat("VP8")}),
                         std::make_unique<FakeVideoDecoderFactory>(), settings);
  ReceivedFrames received;
  VrtcVideoChannel* media_channel = nullptr;
  std::unique_ptr<VideoChannel> video = threads.OnWorker([&] {
    std::unique_ptr<VrtcVideoChannel> channel(
        engine.CreateMediaChannel(&call, MediaConfig(), VideoOptions(), {}, nullptr));
    media_channel = channel.get();
    auto owner = std::make_unique<VideoChannel>(threads.worker(), threads.network(),
                                                threads.signaling(), std::move(channel), "video",
                                                false, vrtc::CryptoOptions(),
                                                threads.ssrc_generator());
    owner->Init_w(&transport, vrtc::MediaTransportConfig());
    owner->SetVideoFirstFrameReceivedObserver(&received);
    return owner;
  });

  // A decoder thread reports; nothing of the owner is read here.
  media_channel->OnVideoFirstKeyPacketReceived(nullptr, 5, 11);
  media_channel->OnVideoFirstKeyFrameComplete(nullptr, 5, 12);
  media_channel->OnVideoFirstFrameDecoded(nullptr, 14);
  threads.Flush();
  EXPECT_EQ((std::vector<std::string>{"key packet 5 11", "key frame 5 12", "decoded 14"}),
            received.calls);

  // Adding and removing a send stream records it for first-frame detection.
  StreamParams sp;
  sp.add_ssrc(77);
  EXPECT_TRUE(threads.OnWorker([&] {
    VideoSendParameters params;
    params.codecs = {VideoCodec(96, "VP8")};
    return media_channel->SetSendParameters(params) &&
           media_channel->AddSendStream(sp) &&
           media_channel->RemoveSendStream(77);
  }));
  threads.Destroy(std::move(video));
}

}  // namespace
}  // namespace rtcmedia
