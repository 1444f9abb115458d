// The video stream encoder on real threads: frames from a delivery thread,
// control calls from the owner's thread, and a codec that hands its images
// back on its own output thread, reporting to the real send statistics
// proxy. Run under ThreadSanitizer.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"
#include "video/send_statistics_proxy.h"
#include "video/test/fake_video_encoder.h"
#include "video/test/video_stream_encoder_test_helpers.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

class CountingSceneChange : public SceneChangeFeedback {
 public:
  void OnSceneChanged(int32_t, bool) override { ++count; }
  std::atomic<int> count{0};
};

TEST(VideoStreamEncoderThreadedTest, DeliveryControlAndCodecOutputThreads) {
  constexpr int kFrames = 300;
  test::SimulatedClock clock(1000000);
  std::unique_ptr<TaskQueueFactory> queue_factory = CreateDefaultTaskQueueFactory();
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  test::FakeVideoEncoderFactory encoder_factory;
  encoder_factory.output_on_own_thread = true;
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
  settings.encoder_factory = &encoder_factory;
  settings.bitrate_allocator_factory = allocator_factory.get();
  settings.global_config = global_config.get();
  VideoSendStream::Config send_config(nullptr);
  send_config.rtp.ssrcs = {1111};
  SendStatisticsProxy stats(&clock, send_config, VideoEncoderConfig::ContentType::kRealtimeVideo);
  test::RecordingEncoderSink sink;
  rtc::scoped_refptr<CountingSceneChange> scene_change(
      new rtc::RefCountedObject<CountingSceneChange>());

  auto encoder = std::make_unique<VideoStreamEncoder>(&send_config, &clock, 2, &stats, settings,
                                                      queue_factory.get());
  encoder->SetSink(&sink, false);
  encoder->SetSceneChangeObserver(scene_change);
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 1;
  config.simulcast_layers.resize(1);
  encoder->ConfigureEncoder(config, 1200);
  encoder->OnBitrateUpdated(DataRate::KilobitsPerSec(500), DataRate::KilobitsPerSec(500),
                            DataRate::KilobitsPerSec(500), 0, 50, false, {}, {}, -1, 1, -1);

  std::atomic<bool> delivering{true};
  std::thread delivery([&] {
    for (int i = 0; i < kFrames; ++i) {
      encoder->OnFrame(test::MakeI420Frame(320, 180, 0, /*ntp_time_ms=*/5000000 + i * 33));
      if (i % 50 == 0) std::this_thread::yield();
    }
    delivering = false;
  });
  // The owner's thread meanwhile changes rates, asks for key frames and
  // reconfigures; the codec's thread reports scene changes.
  int round = 0;
  while (delivering) {
    encoder->OnBitrateUpdated(DataRate::KilobitsPerSec(400 + 10 * (round % 20)),
                              DataRate::KilobitsPerSec(400), DataRate::KilobitsPerSec(500), 3, 40,
                              false, {}, {}, -1, 1, -1);
    encoder->SendKeyFrame();
    if (round % 10 == 0) encoder->ConfigureEncoder(config, 1200);
    if (test::FakeVideoEncoder* codec = encoder_factory.last()) {
      static_cast<EncodedImageCallback*>(encoder.get())->OnSceneChanged(round);
      (void)codec;
    }
    ++round;
    std::this_thread::yield();
  }
  delivery.join();
  encoder->Stop();

  test::FakeVideoEncoder* codec = encoder_factory.last();
  ASSERT_NE(codec, nullptr);
  const size_t encoded = codec->encode_calls().size();
  ASSERT_TRUE(codec->WaitForOutputs(encoded, 30000));
  // The target never drops to 0 and the frame dropper is off: every frame
  // is encoded, reaches the sink and is counted by the statistics.
  EXPECT_EQ(encoded, static_cast<size_t>(kFrames));
  EXPECT_EQ(sink.images().size(), encoded);
  EXPECT_EQ(static_cast<size_t>(stats.GetStats().frames_encoded), encoded);
  encoder.reset();
}

}  // namespace
}  // namespace vrtc
