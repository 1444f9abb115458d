// The send stream holder's hand-over from the encoder's thread to the
// worker thread: sink registrations and active-layer changes are posted and
// applied only while still current, and the pause status is read from any
// thread.
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/test/fake_video_call.h"
#include "media/engine/vrtc_video_send_stream.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {
namespace {

class RecordingSource : public rtc::VideoSourceInterface<vrtc::VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants&) override {
    sinks.push_back(sink);
  }
  void RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override { removed.push_back(sink); }
  std::vector<rtc::VideoSinkInterface<vrtc::VideoFrame>*> sinks;
  std::vector<rtc::VideoSinkInterface<vrtc::VideoFrame>*> removed;
};

class NullSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame&) override {}
};

// Runs what was posted to this (the worker) thread.
void RunPendingClosures() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message message;
  while (thread->Get(&message, 0)) thread->Dispatch(&message);
}

StreamParams TwoLayers() {
  StreamParams params;
  params.add_ssrc(1);
  params.add_ssrc(2);
  params.ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, {1, 2}));
  return params;
}

class VrtcVideoSendStreamThreadedTest : public ::testing::Test {
 protected:
  VrtcVideoSendStreamThreadedTest() : global_(VexoGlobalConfig::CreateForTesting()) {
    CodecSettings codec;
    codec.codec = VideoCodec(96, "VP8");
    stream_ = std::make_unique<VrtcVideoSendStream>(
        &call_, TwoLayers(), vrtc::VideoSendStream::Config(nullptr), VideoOptions(), true, -1, codec,
        absl::nullopt, VideoSendParameters(), global_.get());
  }
  FakeVideoSendStream* last() { return call_.send_streams.back(); }

  FakeVideoCall call_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<VrtcVideoSendStream> stream_;
};

TEST_F(VrtcVideoSendStreamThreadedTest, ActiveLayerCallbackUpdatesKnownLayersOnTheWorkerThread) {
  VrtcVideoSendStream* stream = stream_.get();
  FakeVideoSendStream* call_stream = last();
  std::thread encoder([call_stream] { call_stream->active_layers_callback({false, true, false}); });
  encoder.join();
  RunPendingClosures();
  ASSERT_EQ(2u, stream->rtp_parameters().encodings.size());
  EXPECT_FALSE(stream->rtp_parameters().encodings[0].active);
  EXPECT_TRUE(stream->rtp_parameters().encodings[1].active);
  EXPECT_FALSE(stream->encoder_config().simulcast_layers[0].active);
  EXPECT_EQ(2u, stream->encoder_config().simulcast_layers.size());
  EXPECT_EQ(0, call_stream->reconfigurations);
}

TEST_F(VrtcVideoSendStreamThreadedTest, EncoderSinkReachesTheSourceOnlyWhileCurrent) {
  VrtcVideoSendStream* stream = stream_.get();
  RecordingSource source;
  stream->SetVideoSend(nullptr, &source);
  NullSink sink;
  stream->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  EXPECT_EQ(1u, source.sinks.size());
  // From the encoder's thread: posted, then registered.
  std::thread encoder([&] { stream->AddOrUpdateSink(&sink, rtc::VideoSinkWants()); });
  encoder.join();
  EXPECT_EQ(1u, source.sinks.size());
  RunPendingClosures();
  EXPECT_EQ(2u, source.sinks.size());
  // Posted, but the sink is removed before it runs: no registration.
  std::thread late([&] { stream->AddOrUpdateSink(&sink, rtc::VideoSinkWants()); });
  late.join();
  stream->RemoveSink(&sink);
  RunPendingClosures();
  EXPECT_EQ(2u, source.sinks.size());
  EXPECT_EQ(1u, source.removed.size());
}

TEST_F(VrtcVideoSendStreamThreadedTest, PauseStatusFromAnotherThread) {
  RecordingSource source;
  std::thread track([&] {
    for (int i = 0; i < 2000; ++i) {
      stream_->OnPauseStatusChanged(&source, i % 2 == 0);
      stream_->IsPaused();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    stream_->SetVideoSend(nullptr, &source);
    stream_->SetVideoSend(nullptr, nullptr);
  }
  track.join();
  stream_->OnPauseStatusChanged(&source, false);
  EXPECT_FALSE(stream_->IsPaused());
  stream_->SetVideoSend(nullptr, &source);
  EXPECT_TRUE(stream_->IsPaused());
}

}  // namespace
}  // namespace rtcmedia
