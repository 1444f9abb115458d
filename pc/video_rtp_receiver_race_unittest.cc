// The video receiver's worker-thread callbacks (encoded sinks coming and
// going, key-frame requests, encoded frames delivered by the channel, frames
// reaching the track's source) racing channel attachment, restarts and Stop
// on the signalling thread. Meant for ThreadSanitizer; in a plain build it
// checks that nothing crashes and that the last state is consistent.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "gtest/gtest.h"
#include "pc/rtp_media_channel_fakes_for_testing.h"
#include "pc/video_rtp_receiver.h"

namespace vrtc {
namespace {

const RecordableEncodedFrame& SomeEncodedFrame() {
  alignas(std::max_align_t) static const unsigned char kStorage[64] = {};
  return *reinterpret_cast<const RecordableEncodedFrame*>(kStorage);
}

class CountingEncodedSink : public rtc::VideoSinkInterface<RecordableEncodedFrame> {
 public:
  void OnFrame(const RecordableEncodedFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

class CountingFrameSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

TEST(VideoRtpReceiverRaceTest, CallbacksRaceAttachmentRestartAndStop) {
  auto worker = rtcmedia::CallSiteRecordingThread::Create();
  worker->Start();
  rtcmedia::CallLoggingVideoMediaChannel channels[2];
  CountingEncodedSink encoded_sinks[2];
  CountingFrameSink frame_sink;
  const VideoFrame frame =
      VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(16, 16)).set_timestamp_ms(1).Build();

  rtc::scoped_refptr<VideoRtpReceiver> receiver =
      VideoRtpReceiver::Create(worker.get(), "v0", std::vector<std::string>{});
  rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver->track();
  auto* video_track = static_cast<VideoTrackInterface*>(track.get());
  VideoTrackSourceInterface* source = video_track->GetSource();
  video_track->AddOrUpdateSink(&frame_sink, rtc::VideoSinkWants());

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // Goes through the source proxy, so each call runs on the worker thread.
  std::thread encoded_sink_churn([&] {
    for (int i = 0; !done; ++i) {
      CountingEncodedSink* sink = &encoded_sinks[i % 2];
      source->AddEncodedSink(sink);
      source->GenerateKeyFrame();
      source->RemoveEncodedSink(sink);
      ++rounds;
    }
  });
  // The channels' own threads: encoded frames and decoded frames.
  std::thread delivery([&] {
    while (!done) {
      for (auto& channel : channels) {
        channel.DeliverEncodedFrame(0, SomeEncodedFrame());
        channel.DeliverEncodedFrame(7, SomeEncodedFrame());
        if (rtc::VideoSinkInterface<VideoFrame>* sink = channel.sink(7)) sink->OnFrame(frame);
      }
    }
  });

  // At least 200 rounds, and on until the other threads ran a while too.
  for (int i = 0; (i < 200 || rounds.load() < 100) && i < 1000000; ++i) {
    receiver->AttachMediaChannel(&channels[i % 2]);
    receiver->SetupMediaChannel(7);
    if (i % 50 == 49) receiver->AttachMediaChannel(nullptr);
  }
  receiver->AttachMediaChannel(&channels[0]);
  receiver->Stop();
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kEnded);
  done = true;
  encoded_sink_churn.join();
  delivery.join();

  // Gone while a worker-thread encoded sink still exists: the source must not
  // call back into it.
  source->AddEncodedSink(&encoded_sinks[0]);
  receiver = nullptr;
  channels[0].calls().Clear();
  source->GenerateKeyFrame();
  source->RemoveEncodedSink(&encoded_sinks[0]);
  EXPECT_TRUE(channels[0].calls().All().empty());
  video_track->RemoveSink(&frame_sink);
  track = nullptr;
  worker->Stop();
}

}  // namespace
}  // namespace vrtc
