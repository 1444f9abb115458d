/*
 * Tests VideoStreamEncoder by building it over a simulated clock and task queue, a fake codec
 * factory, the built-in bitrate allocator and recording observers and sinks. A typical test
 * creates the encoder, configures it, sets a target rate and feeds frames. After each call it
 * advances simulated time by zero so queued tasks run and results can be read at once. SDK
 * configuration reaches the encoder through a hook that answers keys from a map, so the map must
 * be filled before CreateEncoder. Some tests call the parsers and rate helpers directly, without
 * an encoder.
 */
#include "video/video_stream_encoder.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/video_bitrate_allocator_factory.h"
#include "api/video/video_content_type.h"
#include "gtest/gtest.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"
#include "video/internal/video_stream_encoder_rate_rules.h"
#include "video/internal/video_stream_encoder_settings_parsers.h"
#include "video/test/fake_video_encoder.h"
#include "video/test/video_stream_encoder_test_helpers.h"

namespace vrtc {
namespace {

using DropReason = VideoStreamEncoderObserver::DropReason;

// Default frame size fed by SendFrame and used by most configurations.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Starting point of the simulated clock, so frames stamped with NowMs carry this offset rather
// than zero.
constexpr int64_t kStartMs = 1000000;

// Counts fallback and switch requests. The counters are atomic because in real-queue mode the
// encoder calls them from its own thread.
class RecordingSwitchCallback : public EncoderSwitchRequestCallback {
 public:
  // Each request bumps the counter by one; the codec-failure tests expect exactly one per failure.
  void RequestEncoderFallback() override { ++fallbacks; }
  void RequestEncoderSwitch(const std::string&, const absl::optional<std::string>&,
                            const absl::optional<std::string>&) override {
    ++switches;
  }
  std::atomic<int> fallbacks{0};
  std::atomic<int> switches{0};
};

// Counts how often each first-frame stage fires. The packet-sent and frame-sent stages are
// accepted but ignored.
class RecordingFirstFrameCallback : public rtcmedia::VideoFirstFrameSentCallback {
 public:
  void OnVideoFirstFrameCapture(void*, int64_t) override { ++captured; }
  void OnVideoFirstFramePreEncode(void*, int64_t) override { ++pre_encode; }
  void OnVideoFirstFrameEncoded(void*, int64_t) override { ++encoded; }
  void OnVideoFirstPacketSent(void*, uint32_t, int64_t) override {}
  void OnVideoFirstFrameSent(void*, uint32_t, int64_t) override {}
  std::atomic<int> captured{0};
  std::atomic<int> pre_encode{0};
  std::atomic<int> encoded{0};
};

// Fixture that owns every object the encoder is given a pointer to. Member order matters: later
// members are destroyed first.
class VideoStreamEncoderTest : public ::testing::Test {
 protected:
  VideoStreamEncoderTest() : time_(kStartMs), send_config_(nullptr) {
    // These tests are about the encoder without the simulcast quality
    // controller, whose construction asks for one more reconfiguration.
    config_values_["enable_video_quality_control"] = "false";
  }

  // Destroys the encoder before clearing the hooks. The config hook captures this fixture, so it
  // must be removed before the fixture goes away.
  ~VideoStreamEncoderTest() override {
    ResetEncoder();
    SetConfigValueHook(nullptr);
    SetRtcEventHook(nullptr);
  }

  // Builds the encoder with `config_values_` as the SDK configuration.
  // `real_queue`: the encoder runs on a real task queue (for Stop, which
  // blocks until its queue ran).
  void CreateEncoder(bool with_switch_callback = true, bool real_queue = false) {
    // Replaces any earlier encoder, so looping tests can call CreateEncoder again with a new
    // factory setting or config map.
    ResetEncoder();
    // Keys that are not in `config_values_` come back as an empty string; the map is read at
    // lookup time, so it is filled before this call.
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_values_.find(key);
      return it == config_values_.end() ? std::string() : it->second;
    });
    global_config_ = VexoGlobalConfig::CreateForTesting();
    VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
    settings.encoder_factory = &factory_;
    settings.bitrate_allocator_factory = allocator_factory_.get();
    // Passing false leaves the encoder with no fallback callback, which
    // CodecFailureWithoutCallbackIsLogged relies on.
    settings.encoder_switch_request_callback = with_switch_callback ? &switch_callback_ : nullptr;
    settings.global_config = global_config_.get();
    send_config_.first_frame_callback = &first_frame_callback_;
    // The factory is kept as a member declared before `encoder_`, so the queue's factory outlives
    // the encoder built on it.
    if (real_queue) real_queue_factory_ = CreateDefaultTaskQueueFactory();
    encoder_ = std::make_unique<VideoStreamEncoder>(
        &send_config_, time_.clock(), 1, &stats_, settings,
        real_queue ? real_queue_factory_.get() : time_.task_queue_factory());
    encoder_->SetSink(&sink_, false);
    // Runs the tasks posted while the encoder was being constructed.
    time_.AdvanceTimeMs(0);
  }

  // One VP8 stream by default. `simulcast_layers` is sized to match `number_of_streams`.
  static VideoEncoderConfig MakeConfig(size_t streams = 1) {
    VideoEncoderConfig config;
    config.codec_type = kVideoCodecVP8;
    config.video_format = SdpVideoFormat("VP8");
    config.number_of_streams = streams;
    config.simulcast_layers.resize(streams);
    return config;
  }

  // Drains the queue so the configuration has been handled before the test continues.
  void Configure(VideoEncoderConfig config = MakeConfig()) {
    encoder_->ConfigureEncoder(std::move(config), 1200);
    time_.AdvanceTimeMs(0);
  }

  // Uses the same value for all three rates. `scenario` and `min_remote_bps` only matter to the
  // many-to-many layer tests; -1 is passed when they are not used.
  void SetTarget(int64_t bps, int scenario = 0, int min_remote_bps = -1) {
    encoder_->OnBitrateUpdated(DataRate::BitsPerSec(bps), DataRate::BitsPerSec(bps),
                               DataRate::BitsPerSec(bps), 0, 50, false, {}, {}, -1, scenario,
                               min_remote_bps);
    time_.AdvanceTimeMs(0);
  }

  // One frame now, stamped with the clock; the queue runs before returning.
  void SendFrame(int width = kWidth, int height = kHeight) {
    // The capture time comes from the simulated clock, so successive frames carry increasing
    // timestamps.
    encoder_->OnFrame(test::MakeI420Frame(width, height, time_.clock()->NowMs()));
    time_.AdvanceTimeMs(0);
  }

  // `count` frames at `fps`, one every 1000 / fps ms of simulated time.
  void SendFrames(int count, int fps) {
    // The step is rounded down by integer division. At 30 fps it is 33 ms, so 30 frames span 990
    // ms rather than 1000.
    for (int i = 0; i < count; ++i) {
      SendFrame();
      time_.AdvanceTimeMs(1000 / fps);
    }
  }

  // Counts encode calls on the most recently created fake codec, or 0 if none exists. The count
  // starts over when a new codec is created.
  int EncodeCount() const {
    return factory_.last() ? static_cast<int>(factory_.last()->encode_calls().size()) : 0;
  }

  // Destroying the encoder deletes its queue first, so no task runs on
  // what follows; Stop is only needed by the tests about it.
  void ResetEncoder() {
    encoder_.reset();
    // Drops the factory's pointer to the destroyed encoder's codec, so the next encoder's tests do
    // not read it.
    factory_.last_encoder = nullptr;
  }

  test::SimulatedTimeController time_;
  // Answers the config hook. Tests fill it before CreateEncoder.
  std::map<std::string, std::string> config_values_;
  std::unique_ptr<VexoGlobalConfig> global_config_;
  test::FakeVideoEncoderFactory factory_;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory_ =
      CreateBuiltinVideoBitrateAllocatorFactory();
  RecordingSwitchCallback switch_callback_;
  RecordingFirstFrameCallback first_frame_callback_;
  VideoSendStream::Config send_config_;
  test::RecordingEncoderObserver stats_;
  test::RecordingEncoderSink sink_;
  // Declared before `encoder_` so it is destroyed after the encoder's queue.
  std::unique_ptr<TaskQueueFactory> real_queue_factory_;
  // Declared last, so it is destroyed before everything it holds pointers to.
  std::unique_ptr<VideoStreamEncoder> encoder_;
};

// ---------------------------------------------------------------------------
// Frame path.

TEST_F(VideoStreamEncoderTest, EqualNtpTimeIsDroppedAndElevenDropsWarnOnce) {
  // Every frame here has capture time 0 and the same NTP time. Only the first can be encoded; the
  // other eleven count as same/old.
  CreateEncoder();
  Configure();
  SetTarget(500000);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, 0, /*ntp_time_ms=*/5000000));
  for (int i = 0; i < 11; ++i) {
    encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, 0, /*ntp_time_ms=*/5000000));
  }
  // All twelve frames are queued before this single drain, so the drops happen back to back.
  time_.AdvanceTimeMs(0);
  EXPECT_EQ(EncodeCount(), 1);
  // The counter is process-wide: eleven drops in a row warn exactly once,
  // whatever it held before.
  EXPECT_EQ(log.Count("Same/old NTP timestamp ("), 1u);
}

TEST_F(VideoStreamEncoderTest, FutureTimestampIsClampedButNtpFollowsIncomingTimestamp) {
  // A capture time 5 s ahead of the clock should not shift the RTP timestamp away from the given
  // time.
  CreateEncoder();
  Configure();
  SetTarget(500000);
  // The offset between NTP and local milliseconds. The expected RTP value is 90 ticks per ms of
  // (capture ms + this offset), truncated to 32 bits.
  const int64_t delta_ntp_ms = time_.clock()->NowNtpMs() - time_.clock()->NowMs();
  const int64_t future_ms = time_.clock()->NowMs() + 5000;
  encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, future_ms));
  time_.AdvanceTimeMs(0);
  ASSERT_EQ(EncodeCount(), 1);
  EXPECT_EQ(factory_.last()->encode_calls()[0].rtp_timestamp,
            90u * static_cast<uint32_t>(future_ms + delta_ntp_ms));
  // Queued and encoded at the same simulated time: no cost, not -5000.
  ASSERT_FALSE(stats_.pre_processing_costs().empty());
  EXPECT_EQ(stats_.pre_processing_costs().back(), 0);
}

// Ten frames are queued without draining, behind the first. All must be encoded in order, and none
// counted as encoder-queue drops.
TEST_F(VideoStreamEncoderTest, FramesQueuedBehindABusyQueueAreAllEncodedInOrder) {
  CreateEncoder();
  Configure();
  SetTarget(500000);
  SendFrame();
  for (int i = 1; i <= 10; ++i) {
    encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, 0, /*ntp_time_ms=*/6000000 + i * 33));
  }
  time_.AdvanceTimeMs(0);
  const auto calls = factory_.last()->encode_calls();
  ASSERT_EQ(calls.size(), 11u);
  // The loop starts at 2 because frame 0 is stamped from the clock, not from the NTP series. Only
  // frames 1 to 10 are 33 ms (2970 ticks) apart.
  for (size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].rtp_timestamp - calls[i - 1].rtp_timestamp, 90u * 33) << i;
  }
  EXPECT_EQ(stats_.drops(DropReason::kEncoderQueue), 0);
}

// With no target yet, an I420 frame is kept and encoded once a target arrives, even 300 ms later.
TEST_F(VideoStreamEncoderTest, BeforeAnyTargetANonNativeFrameIsHeldAndANativeOneDropped) {
  CreateEncoder();
  Configure();
  SendFrame();
  EXPECT_EQ(EncodeCount(), 0);
  time_.AdvanceTimeMs(300);
  SetTarget(500000);
  EXPECT_EQ(EncodeCount(), 1);

  // A new encoder: a native frame is not held.
  CreateEncoder();
  Configure();
  // A native frame sent before any target is not kept, so no encode follows the later target.
  encoder_->OnFrame(test::MakeNativeFrame(kWidth, kHeight, time_.clock()->NowMs()));
  time_.AdvanceTimeMs(100);
  SetTarget(500000);
  EXPECT_EQ(EncodeCount(), 0);
}

TEST_F(VideoStreamEncoderTest, EncoderFpsRestrictsCameraButNotScreenshare) {
  // Expected encode counts for 60 frames at 30 fps after the codec rate is set to 15. Camera input
  // is about halved; screen content passes whole.
  struct Case {
    VideoEncoderConfig::ContentType content;
    int min_encoded;
    int max_encoded;
  };
  for (const Case& c : {Case{VideoEncoderConfig::ContentType::kRealtimeVideo, 28, 32},
                        Case{VideoEncoderConfig::ContentType::kScreen, 60, 60}}) {
    CreateEncoder();
    VideoEncoderConfig config = MakeConfig();
    config.content_type = c.content;
    Configure(std::move(config));
    SetTarget(800000);
    // After the first frame: the restriction looks at the codec in force.
    SendFrames(1, 30);
    // A 15 fps limit on a 30 fps camera input keeps about every other frame: around 30 of 60.
    encoder_->SetEncoderFps(15);
    time_.AdvanceTimeMs(0);
    SendFrames(59, 30);
    EXPECT_GE(EncodeCount(), c.min_encoded) << static_cast<int>(c.content);
    EXPECT_LE(EncodeCount(), c.max_encoded) << static_cast<int>(c.content);
  }
}

TEST_F(VideoStreamEncoderTest, EncoderFpsRestrictionHoldsAcrossTheTimestampWrap) {
  // Frames arrive at about 30 fps under a 15 fps limit, so about 60 of 120 should be encoded, even
  // though the timestamps wrap in the middle.
  CreateEncoder();
  Configure();
  SetTarget(800000);
  encoder_->SetEncoderFps(15);
  time_.AdvanceTimeMs(0);
  // RTP timestamp x 1000 wraps 32 bits every 4294967.296 ticks (about 47.7 s
  // of capture): frames from 2 s before to 2 s after such a wrap.
  const int64_t wrap_ntp_ms = static_cast<int64_t>(4294967296.0 * 5 / 1000 / 90);
  for (int i = 0; i < 120; ++i) {
    // 120 frames 33 ms apart cover 3960 ms, from 2000 ms before the wrap to about 1960 ms after
    // it.
    encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, 0, wrap_ntp_ms - 2000 + i * 33));
    time_.AdvanceTimeMs(33);
  }
  EXPECT_GE(EncodeCount(), 56);
  EXPECT_LE(EncodeCount(), 62);
}

TEST_F(VideoStreamEncoderTest, FirstFrameEventsAreSentOnceAcrossReconfigurations) {
  // Turns on the first-frame callback and records the first field of every RTC event the encoder
  // reports.
  config_values_["support_first_frame_callback"] = "true";
  std::vector<std::string> events;
  SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>& fields) {
    if (!fields.empty()) events.push_back(fields[0]);
  });
  CreateEncoder();
  Configure();
  SetTarget(500000);
  SendFrames(3, 30);
  SendFrame(320, 180);  // a new size reconfigures
  Configure();
  SendFrames(3, 30);
  // Each of the three event ids must appear exactly once over seven frames and two codec
  // configurations.
  int counts[3] = {0, 0, 0};
  for (const std::string& e : events) {
    if (e == "300001") ++counts[0];
    if (e == "300002") ++counts[1];
    if (e == "300003") ++counts[2];
  }
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(first_frame_callback_.captured, 1);
  EXPECT_EQ(first_frame_callback_.pre_encode, 1);
  EXPECT_EQ(first_frame_callback_.encoded, 1);
}

TEST_F(VideoStreamEncoderTest, NoFirstFrameEventAfterStop) {
  config_values_["support_first_frame_callback"] = "true";
  std::vector<std::string> events;
  SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>& fields) {
    if (!fields.empty()) events.push_back(fields[0]);
  });
  // Uses a real queue because Stop blocks until its queue has run, which the simulated queue would
  // not do here.
  CreateEncoder(/*with_switch_callback=*/true, /*real_queue=*/true);
  encoder_->Stop();
  encoder_->OnFrame(test::MakeI420Frame(kWidth, kHeight, time_.clock()->NowMs()));
  ResetEncoder();  // runs out the queue
  // The frame sent after Stop must produce no event and no capture callback.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(first_frame_callback_.captured, 0);
  // Stop is expected to clear the first-frame callback pointer in the shared send config.
  EXPECT_EQ(send_config_.first_frame_callback, nullptr);
}

TEST_F(VideoStreamEncoderTest, EncodeStatsAreLoggedAtMostEveryTwentySeconds) {
  // 610 frames at 10 fps step the clock by 100 ms each, 61 s in all. Stats logged at most every 20
  // s give three lines, at about 20, 40 and 60 s.
  CreateEncoder();
  Configure();
  SetTarget(800000);
  test::ScopedLogCapture log(rtc::LS_INFO);
  SendFrames(61 * 10, 10);
  EXPECT_EQ(log.Count("[VideoEncodeStats] captured_frame_count:"), 3u);
}

TEST_F(VideoStreamEncoderTest, CodecFailureAsksForOneFallback) {
  // The first frame encodes normally. The second hits the queued failure result, and later frames
  // must not reach the codec.
  CreateEncoder();
  Configure();
  SetTarget(500000);
  SendFrame();
  // Queues a return value for the fake codec's next encode call.
  factory_.last()->push_encode_result(-16);
  time_.AdvanceTimeMs(33);
  SendFrame();
  time_.AdvanceTimeMs(33);
  SendFrames(5, 30);
  EXPECT_EQ(switch_callback_.fallbacks, 1);
  // One successful encode plus the failed one.
  EXPECT_EQ(EncodeCount(), 2);  // nothing more after the failure
}

TEST_F(VideoStreamEncoderTest, CodecFailureWithoutCallbackIsLogged) {
  // Same failure as above, but with no switch callback registered, so only the error log remains.
  CreateEncoder(/*with_switch_callback=*/false);
  Configure();
  SetTarget(500000);
  SendFrame();
  test::ScopedLogCapture log(rtc::LS_ERROR);
  factory_.last()->push_encode_result(-16);
  time_.AdvanceTimeMs(33);
  SendFrame();
  EXPECT_TRUE(log.Contains("Encoder failed but no encoder fallback callback is registered"));
}

TEST_F(VideoStreamEncoderTest, KeyFrameRequestBeforeConfigurationAndAfterReconfiguration) {
  // A key-frame request made before any configuration still applies to the first encoded frame.
  CreateEncoder();
  encoder_->SendKeyFrame();
  Configure();
  SetTarget(500000);
  SendFrames(3, 30);
  const auto calls = factory_.last()->encode_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].frame_types, std::vector<VideoFrameType>{VideoFrameType::kVideoFrameKey});
  EXPECT_EQ(calls[1].frame_types, std::vector<VideoFrameType>{VideoFrameType::kVideoFrameDelta});
  // A request after encoding has started turns the next frame into a key frame.
  encoder_->SendKeyFrame();
  SendFrame();
  EXPECT_EQ(factory_.last()->encode_calls().back().frame_types,
            std::vector<VideoFrameType>{VideoFrameType::kVideoFrameKey});
}

// ---------------------------------------------------------------------------
// Configuration.

TEST_F(VideoStreamEncoderTest, InternalSourceCodecIsConfiguredAtOnceAt176x144) {
  // A codec with its own source is initialised by Configure alone, at 176x144, without waiting for
  // a frame.
  factory_.codec_info.has_internal_source = true;
  CreateEncoder();
  Configure();
  ASSERT_NE(factory_.last(), nullptr);
  EXPECT_EQ(factory_.last()->init_count(), 1);
  EXPECT_EQ(factory_.last()->last_codec().width, 176);
  EXPECT_EQ(factory_.last()->last_codec().height, 144);
}

TEST_F(VideoStreamEncoderTest, FramesBeforeAnyConfigurationWaitForIt) {
  // A frame that arrives before any configuration creates no codec. Only the frame sent after
  // Configure is encoded: one encode in total.
  CreateEncoder();
  SetTarget(500000);
  SendFrame();
  EXPECT_EQ(factory_.created_count, 0);
  Configure();
  EXPECT_EQ(factory_.last()->init_count(), 1);
  time_.AdvanceTimeMs(33);
  SendFrame();
  EXPECT_EQ(EncodeCount(), 1);
}

TEST_F(VideoStreamEncoderTest, ConfigurationBeforeTheFirstFrameWaitsForIt) {
  // Configure alone creates no codec; the first frame triggers initialisation at that frame's
  // size.
  CreateEncoder();
  Configure();
  EXPECT_EQ(factory_.created_count, 0);
  SendFrame();
  EXPECT_EQ(factory_.last()->init_count(), 1);
  EXPECT_EQ(factory_.last()->last_codec().width, kWidth);
}

// Four VP8 simulcast layers from a fixed stream factory, 160x90 up to 1280x720. `active` must have
// four entries, one per layer.
VideoEncoderConfig FourStreamConfig(std::vector<bool> active) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 4;
  config.simulcast_layers.resize(4);
  for (size_t i = 0; i < 4; ++i) config.simulcast_layers[i].active = active[i];
  config.video_stream_factory = new rtc::RefCountedObject<test::FixedStreamFactory>(
      std::vector<VideoStream>{test::MakeStream(160, 90, 100000), test::MakeStream(320, 180, 300000),
                               test::MakeStream(640, 360, 800000),
                               test::MakeStream(1280, 720, 1500000)});
  return config;
}

// Layer i's active flag goes to the stream named by map entry i, and streams no entry names end up
// inactive. For "0, 0, 1, 1", streams 0 and 1 are set and 2 and 3 stay off. An unparsable map
// leaves the flags as they were.
TEST_F(VideoStreamEncoderTest, LayerMapRemapsActiveStreams) {
  struct Case {
    const char* map;
    std::vector<bool> active;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"3,2,1,0", {true, true, false, false}, {false, false, true, true}},
      {"0, 0, 1, 1", {true, true, true, true}, {true, true, false, false}},
      {"0,1,x,2,3", {true, false, true, false}, {true, false, true, false}},
  };
  for (const Case& c : cases) {
    config_values_["simulcast_layer_map_list"] = c.map;
    CreateEncoder();
    Configure(FourStreamConfig(c.active));
    SendFrame(1280, 720);
    const std::vector<VideoStream> streams = sink_.last_streams();
    ASSERT_EQ(streams.size(), 4u) << c.map;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(streams[i].active, c.expected[i]) << c.map << " " << i;
  }
}

// The parser wants exactly four numbers and allows spaces. A non-number or a count other than four
// gives an empty result. In "0,7,1,2,3", the out-of-range 7 is skipped and the remaining four are
// taken.
TEST(SimulcastLayerMapTest, ParsesExactlyFourNumbersInRange) {
  struct Case {
    const char* text;
    std::vector<int> expected;
  };
  const Case cases[] = {{"3,2,1,0", {3, 2, 1, 0}},
                        {" 0 , 0, 1,1", {0, 0, 1, 1}},
                        {"0,1,x,2,3", {}},
                        {"0,1,2", {}},
                        {"0,1,2,3,3", {}},
                        {"0,7,1,2,3", {0, 1, 2, 3}},
                        {"", {}}};
  for (const Case& c : cases) EXPECT_EQ(ParseSimulcastLayerMap(c.text), c.expected) << c.text;
}

TEST_F(VideoStreamEncoderTest, ActiveFlagChangeIsASoftReset) {
  // Changing only which layers are active must not reinitialise the codec. It logs a soft reset
  // and pushes the new flags instead.
  CreateEncoder();
  Configure(FourStreamConfig({true, true, true, true}));
  SetTarget(2000000);
  SendFrame(1280, 720);
  ASSERT_EQ(factory_.last()->init_count(), 1);
  const size_t rates_before = factory_.last()->rates().size();
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // Only the last layer's flag differs from the first configuration.
  Configure(FourStreamConfig({true, true, true, false}));
  EXPECT_EQ(factory_.last()->init_count(), 1);
  EXPECT_TRUE(log.Contains("Soft reset encoder..."));
  ASSERT_FALSE(factory_.last()->active_updates().empty());
  EXPECT_EQ(factory_.last()->active_updates().back(),
            (std::vector<bool>{true, true, true, false}));
  // The stored rates reach the codec again at the reset itself: without a
  // change of the network target the layers would otherwise stay silent.
  EXPECT_GT(factory_.last()->rates().size(), rates_before);
}

TEST_F(VideoStreamEncoderTest, StartBitrateChangeReinitialisesOnlyBeforeTheFirstEncode) {
  // Changing the start bitrate reinitialises the codec while nothing has been encoded yet, but not
  // after the first encode.
  CreateEncoder();
  VideoEncoderConfig config = MakeConfig();
  config.max_bitrate_bps = 2000000;
  Configure(config);
  // The codec is initialised here, but the frame is held because there is no target yet.
  SendFrame();  // initialised, held: no target yet
  ASSERT_EQ(factory_.last()->init_count(), 1);
  encoder_->SetStartBitrate(1500000);
  Configure(config);
  EXPECT_EQ(factory_.last()->init_count(), 2);
  SetTarget(1000000);
  ASSERT_EQ(EncodeCount(), 1);
  encoder_->SetStartBitrate(1800000);
  // Setting the target to zero does not restore the before-first-encode state, so the next
  // Configure still does not reinitialise.
  encoder_->OnBitrateUpdated(DataRate::Zero(), DataRate::Zero(), DataRate::Zero(), 0, 50, false,
                             {}, {}, -1, 0, -1);
  Configure(config);
  EXPECT_EQ(factory_.last()->init_count(), 2);
}

TEST_F(VideoStreamEncoderTest, MissingCodecFailsTheReconfiguration) {
  // Every codec creation fails. Reconfiguration must log, ask for one fallback and never report a
  // configuration change to the sink.
  factory_.fail_creation = true;
  CreateEncoder();
  Configure();
  test::ScopedLogCapture log(rtc::LS_ERROR);
  SetTarget(500000);
  SendFrame();
  SendFrame();
  EXPECT_TRUE(log.Contains("Failed to configure encoder."));
  EXPECT_EQ(switch_callback_.fallbacks, 1);
  // Two frames, yet only one creation attempt.
  EXPECT_EQ(factory_.created_count, 1);
  EXPECT_EQ(sink_.configuration_changes(), 0);
}

TEST_F(VideoStreamEncoderTest, FrameSmallerThanTheHighestStreamFailsTheReconfiguration) {
  // A 640x360 frame cannot carry the 1280x720 top layer. The codec is created but never
  // initialised, and nothing is encoded.
  CreateEncoder();
  Configure(FourStreamConfig({true, true, true, true}));
  SetTarget(1000000);
  test::ScopedLogCapture log(rtc::LS_ERROR);
  SendFrame(640, 360);
  EXPECT_TRUE(log.Contains("Failed to configure encoder."));
  EXPECT_EQ(EncodeCount(), 0);
  EXPECT_EQ(factory_.last()->init_count(), 0);
}

TEST(EncoderSwitchExperimentTest, ParsesInjectedTrialText) {
  // Trial text is valid only with a threshold list of codec;bitrate;pixels triples, a target codec
  // and a window. Both thresholds at zero is rejected.
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"codec_thresholds:VP8;100;-1|H264;-1;30000,to_codec:AV1,to_param:x,to_value:y,window:5", true},
      {"codec_thresholds:VP8;100;-1,to_codec:AV1", false},             // no window
      {"codec_thresholds:VP8;100,to_codec:AV1,window:5", false},        // two fields
      {"codec_thresholds:VP8;0;0,to_codec:AV1,window:5", false},        // no threshold
      {"Enabled", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EncoderSwitchExperiment experiment = ParseEncoderSwitchExperiment(c.text);
    EXPECT_EQ(!experiment.codec_thresholds.empty(), c.valid) << c.text;
  }
  EncoderSwitchExperiment experiment = ParseEncoderSwitchExperiment(cases[0].text);
  ASSERT_EQ(experiment.codec_thresholds.size(), 2u);
  // A bitrate field of 100 yields 100000 bps, and -1 leaves a field unset.
  EXPECT_EQ(experiment.codec_thresholds[kVideoCodecVP8].bitrate_bps, 100000);
  EXPECT_FALSE(experiment.codec_thresholds[kVideoCodecVP8].pixel_count);
  EXPECT_EQ(experiment.codec_thresholds[kVideoCodecH264].pixel_count, 30000);
  EXPECT_EQ(experiment.to_codec, "AV1");
  EXPECT_EQ(experiment.to_param, "x");
  // alpha = 1 - 1/5: the second sample moves the value a fifth of the way.
  experiment.bitrate_filter.Apply(1.0f, 100.0f);
  // 0.8 × 100 + 0.2 × 200 = 120.
  EXPECT_FLOAT_EQ(experiment.bitrate_filter.Apply(1.0f, 200.0f), 120.0f);
}

// ---------------------------------------------------------------------------
// Rate control.

TEST_F(VideoStreamEncoderTest, SuspendAndResumeEncodesTheHeldFrame) {
  // The first frame encodes. A zero target suspends, so the next frame waits, and the resumed
  // target encodes it.
  CreateEncoder();
  Configure();
  SetTarget(500000);
  SendFrame();
  test::ScopedLogCapture log(rtc::LS_INFO);
  SetTarget(0);
  time_.AdvanceTimeMs(33);
  SendFrame();
  EXPECT_EQ(EncodeCount(), 1);
  SetTarget(500000);
  EXPECT_EQ(EncodeCount(), 2);
  EXPECT_TRUE(log.Contains("Video suspend state changed to: suspended"));
  EXPECT_TRUE(log.Contains("Video suspend state changed to: not suspended"));
  // The first false comes from the initial target.
  EXPECT_EQ(stats_.suspend_changes(), (std::vector<bool>{false, true, false}));
}

TEST(CoverageLayerTrackerTest, MovesDownOnThirdOfFiveAndUpAfterFiveInARowAndHold) {
  // ShiftHistories is called before every Update. The first Update sets the layer at once.
  CoverageLayerTracker tracker(/*up_hold_ms=*/30000);
  int64_t now = 1000;
  tracker.ShiftHistories();
  EXPECT_TRUE(tracker.Update(3, now));
  EXPECT_EQ(tracker.layer(), 3);
  // Down: wishes at updates 1, 3 and 5 of five; the third one moves.
  const int down_wishes[] = {1, 3, 1, 3, 1};
  // Wishes of 3 match the current layer. Only the third wish for layer 1 in the window of five
  // moves it down.
  const bool moved[] = {false, false, false, false, true};
  for (int i = 0; i < 5; ++i) {
    tracker.ShiftHistories();
    EXPECT_EQ(tracker.Update(down_wishes[i], now += 1000), moved[i]) << i;
  }
  EXPECT_EQ(tracker.layer(), 1);
  // Up: five wishes in a row, but the hold is not over yet.
  for (int i = 0; i < 5; ++i) {
    tracker.ShiftHistories();
    EXPECT_FALSE(tracker.Update(2, now += 1000)) << i;
  }
  // After 30000 ms more, the sixth wish for layer 2 in a row finally moves up.
  now += 30000;
  tracker.ShiftHistories();
  EXPECT_TRUE(tracker.Update(2, now));
  EXPECT_EQ(tracker.layer(), 2);
  // A break in the run restarts the count.
  for (int i = 0; i < 4; ++i) {
    tracker.ShiftHistories();
    tracker.Update(3, now += 40000);
  }
  tracker.ShiftHistories();
  tracker.Update(2, now += 40000);
  tracker.ShiftHistories();
  // The wish for 2 broke the run of 3s, so this fifth 3 in six updates is not enough.
  EXPECT_FALSE(tracker.Update(3, now += 40000));
}

TEST_F(VideoStreamEncoderTest, ManyToManyCallsMoveTheCoverageLayer) {
  // Enables the many-to-many path. Scenario 2 with a 900000 minimum remote rate picks layer 2 from
  // none, and three updates at 150000 bring it to 0.
  config_values_["e2e_bitrate_allocate_support_nvn"] = "true";
  CreateEncoder();
  Configure(FourStreamConfig({true, true, true, true}));
  SendFrame(1280, 720);
  test::ScopedLogCapture log(rtc::LS_INFO);
  SetTarget(2000000, /*scenario=*/2, /*min_remote_bps=*/900000);
  EXPECT_TRUE(log.Contains("[AA-layers] change coverage layer old_layer:-1, new_layer:2"));
  for (int i = 0; i < 3; ++i) SetTarget(2000000, 2, 150000);
  EXPECT_TRUE(log.Contains("new_layer:0"));
  log.Clear();
  SetTarget(2000000, /*scenario=*/1, 150000);
  EXPECT_EQ(log.Count("[AA-layers] scenario change to 1v1: 2 -> 1"), 1u);
  // Repeating scenario 1 must not log the scenario change again.
  SetTarget(2000000, 1, 150000);
  EXPECT_EQ(log.Count("[AA-layers] scenario change to 1v1"), 1u);
}

TEST(SignificantBweChangeTest, UsesATrueAbsoluteDifference) {
  // Compared with 1000000: a 35% drop and a 30% rise are significant, while 25% down and 20% up
  // are not. The threshold sits between 25% and 30% in both directions.
  EXPECT_TRUE(IsSignificantBweChange(1000000, 650000));
  EXPECT_FALSE(IsSignificantBweChange(1000000, 750000));
  EXPECT_TRUE(IsSignificantBweChange(1000000, 1300000));
  EXPECT_FALSE(IsSignificantBweChange(1000000, 1200000));
}

TEST_F(VideoStreamEncoderTest, FrameDropperWithLimitDropsThreeThenEncodes) {
  config_values_["enable_video_encode_frame_dropper"] = "true";
  // The dropper is enabled with its default limit. 30 frames at 30 fps give it the input rate
  // before the encoded size jumps far over the 50000 bps target.
  CreateEncoder();
  Configure();
  SetTarget(50000);
  SendFrames(30, 30);  // measure the input rate
  factory_.last()->set_encoded_size(200000);
  SendFrames(10, 30);  // the dropper fills up
  // The dropper asks for every frame; the minimum encode rate (10 fps, a
  // frame at least every 100 ms) lets every fourth one through at 30 fps.
  std::string pattern;
  for (int i = 0; i < 40; ++i) {
    const int encoded_before = EncodeCount();
    SendFrames(1, 30);
    // E marks a frame that reached the codec, D one that was dropped.
    pattern += EncodeCount() > encoded_before ? 'E' : 'D';
  }
  // The measured rate moves between 29 and 31 fps, so a run is two or
  // three drops (33 + 33 + 34 ms reach the limit), never more, and never two
  // encodes in a row.
  EXPECT_EQ(pattern.find("DDDD"), std::string::npos) << pattern;
  EXPECT_EQ(pattern.find("EE"), std::string::npos) << pattern;
  // If every run were two drops, then "DDE" repeated over 40 frames would give 27 drops. 26 leaves
  // room for the first run being cut short.
  EXPECT_GE(std::count(pattern.begin(), pattern.end(), 'D'), 26) << pattern;
}

TEST_F(VideoStreamEncoderTest, FrameDropperWithoutLimitDropsWheneverAsked) {
  // With the limit off, nothing forces a frame through, so 30 frames yield at most one encode.
  config_values_["enable_video_encode_frame_dropper"] = "true";
  config_values_["enable_frame_dropper_limit"] = "false";
  CreateEncoder();
  Configure();
  SetTarget(50000);
  SendFrames(30, 30);
  factory_.last()->set_encoded_size(400000);
  SendFrames(10, 30);
  const int encoded_before = EncodeCount();
  SendFrames(30, 30);
  EXPECT_LE(EncodeCount() - encoded_before, 1);
}

TEST_F(VideoStreamEncoderTest, RatesAtZeroAllocationReachOnlyInternalSourceCodecs) {
  // A zero target passes rates only to a codec that has its own source; any other codec gets no
  // rate call.
  for (bool internal_source : {false, true}) {
    factory_.codec_info.has_internal_source = internal_source;
    CreateEncoder();
    Configure();
    SendFrame();
    SetTarget(0);
    EXPECT_EQ(factory_.last()->rates().size(), internal_source ? 1u : 0u) << internal_source;
  }
}

// ---------------------------------------------------------------------------
// Encoded images.

EncodedImage MakeImage(uint32_t rtp_timestamp, absl::optional<int> spatial_index = absl::nullopt) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(100));
  image.SetTimestamp(rtp_timestamp);
  image.SetSpatialIndex(spatial_index);
  return image;
}

TEST_F(VideoStreamEncoderTest, SpatialIndexSixGivesSimulcastIdSeven) {
  // Images go straight to OnEncodedImage, so no configuration or frame is needed. The expected
  // simulcast id is one above spatial index 6.
  CreateEncoder();
  encoder_->OnEncodedImage(MakeImage(1000, 6), nullptr, nullptr);
  ASSERT_EQ(sink_.images().size(), 1u);
  EXPECT_EQ(videocontenttype::GetSimulcastId(sink_.images()[0].content_type), 7);
  EXPECT_FALSE(videocontenttype::IsScreenshare(sink_.images()[0].content_type));
}

TEST_F(VideoStreamEncoderTest, Vp8FrameDiffIsComputedFromEncoderBuffers) {
  CreateEncoder();
  // Ten VP8 images get frame ids 0 to 9. Only frames 5 and 9 list encoder buffers, with opposite
  // flags, so frame 9's diff points back 9 − 5 = 4.
  for (int id = 0; id < 10; ++id) {
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    info.generic_frame_info = GenericFrameInfoRecord();
    if (id == 5) {
      info.generic_frame_info->encoder_buffers = {{0, false, true}, {1, false, true}};
    } else if (id == 9) {
      info.generic_frame_info->encoder_buffers = {{0, true, false}, {1, true, false}};
    }
    encoder_->OnEncodedImage(MakeImage(1000 + id * 3000), &info, nullptr);
  }
  const auto images = sink_.images();
  ASSERT_EQ(images.size(), 10u);
  EXPECT_EQ(images[9].frame_id, 9);
  EXPECT_EQ(images[9].frame_diffs, std::vector<int>{4});
}

TEST_F(VideoStreamEncoderTest, CodecDropReasonsMapToStatisticsReasons) {
  // The two named codec drop reasons map to their own statistics reasons. The raw values 2 and 7
  // must count as neither a source drop nor a queue drop.
  CreateEncoder();
  encoder_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByMediaOptimizations);
  encoder_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
  encoder_->OnDroppedFrame(static_cast<EncodedImageCallback::DropReason>(2));
  encoder_->OnDroppedFrame(static_cast<EncodedImageCallback::DropReason>(7));
  EXPECT_EQ(stats_.drops(DropReason::kMediaOptimization), 1);
  EXPECT_EQ(stats_.drops(DropReason::kEncoder), 1);
  EXPECT_EQ(stats_.drops(DropReason::kSource) + stats_.drops(DropReason::kEncoderQueue), 0);
}

TEST_F(VideoStreamEncoderTest, InternalSourceDropperWishesGoBackWithTheNextResults) {
  // 60000-byte images against a 30000 bps target fill the dropper. Its wishes come back in the
  // results only when the codec has its own source.
  for (bool internal_source : {false, true}) {
    factory_.codec_info.has_internal_source = internal_source;
    CreateEncoder();
    Configure();
    SendFrame();
    SetTarget(30000);
    int asked_to_drop = 0;
    for (int i = 0; i < 60; ++i) {
      EncodedImage image = MakeImage(90000 + i * 3000);
      image.SetEncodedData(EncodedImageBuffer::Create(60000));
      if (encoder_->OnEncodedImage(image, nullptr, nullptr).drop_next_frame) ++asked_to_drop;
      time_.AdvanceTimeMs(33);  // the post-encode bookkeeping runs
    }
    if (internal_source) {
      EXPECT_GT(asked_to_drop, 0);
    } else {
      EXPECT_EQ(asked_to_drop, 0);
    }
  }
}

TEST_F(VideoStreamEncoderTest, PendingDropsMarkOneResultEach) {
  // All six oversized images are handed over before any bookkeeping runs, so none of their results
  // can carry a drop request yet.
  factory_.codec_info.has_internal_source = true;
  CreateEncoder();
  Configure();
  SetTarget(30000);
  // Images far over the target; their bookkeeping runs together afterwards,
  // where the dropper (leaking for the codec's own frames) asks for drops.
  for (int i = 0; i < 6; ++i) {
    EncodedImage image = MakeImage(90000 + i * 3000);
    image.SetEncodedData(EncodedImageBuffer::Create(200000));
    EXPECT_FALSE(encoder_->OnEncodedImage(image, nullptr, nullptr).drop_next_frame);
  }
  time_.AdvanceTimeMs(0);
  // The next results carry the requests, one each, then no more.
  std::string marks;
  for (int i = 0; i < 8; ++i) {
    marks += encoder_->OnEncodedImage(MakeImage(120000 + i * 3000), nullptr, nullptr)
                     .drop_next_frame
                 ? 'D'
                 : '-';
  }
  // The index of the first '-' equals the number of leading requests. For "DDD-----" that is 3,
  // and everything after must be '-'.
  const size_t requests = marks.find('-');
  EXPECT_GE(requests, 2u) << marks;
  EXPECT_EQ(marks.substr(requests), std::string(8 - requests, '-')) << marks;
}

// Keeps the last scene-change values. The defaults differ from what SceneChangeIsForwarded
// expects, so a forwarded call is visible.
class CountingSceneChange : public SceneChangeFeedback {
 public:
  void OnSceneChanged(int32_t fps, bool over_using) override {
    last_fps = fps;
    last_over_using = over_using;
  }
  int last_fps = -1;
  bool last_over_using = true;
};

TEST_F(VideoStreamEncoderTest, SceneChangeIsForwarded) {
  CreateEncoder();
  rtc::scoped_refptr<CountingSceneChange> feedback(new rtc::RefCountedObject<CountingSceneChange>());
  encoder_->SetSceneChangeObserver(feedback);
  // Calls through the EncodedImageCallback interface, where OnSceneChanged takes only the fps;
  // over_using is expected to reach the observer as false.
  static_cast<EncodedImageCallback*>(encoder_.get())->OnSceneChanged(12);
  EXPECT_EQ(feedback->last_fps, 12);
  EXPECT_FALSE(feedback->last_over_using);
}

TEST_F(VideoStreamEncoderTest, CodecOutputOnItsOwnThreadReachesTheSink) {
  // The fake codec delivers its output from its own thread. The test waits up to 10000 for all 20
  // outputs before draining the posted bookkeeping.
  factory_.output_on_own_thread = true;
  CreateEncoder();
  Configure();
  SetTarget(500000);
  SendFrames(20, 30);
  ASSERT_TRUE(factory_.last()->WaitForOutputs(20, 10000));
  time_.AdvanceTimeMs(0);  // the post-encode bookkeeping was posted
  EXPECT_EQ(sink_.images().size(), 20u);
  // The first frame of the stream is expected to be a key frame.
  EXPECT_EQ(sink_.images()[0].frame_type, VideoFrameType::kVideoFrameKey);
}

}  // namespace
}  // namespace vrtc
