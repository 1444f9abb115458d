/*
 * Unit tests for VideoSendStreamImpl on a simulated clock. The fixture builds the impl on the
 * worker queue of a recording transport controller, with a recording bitrate allocator, stream
 * encoder and FEC controller as its collaborators, and then reads back what the impl handed each
 * of them. Calls into the impl are posted to the worker queue and run by advancing simulated time
 * by zero, so each OnWorker call has finished before the test checks anything. The tests cover
 * allocator registration on start and stop, probing, encoder-activity timeouts, simulcast layer
 * choice under quality control, padding rates, allocation throttling, redundancy-limit steps,
 * loss-fraction conversion and pacing-config parsing.
 */
#include "video/video_send_stream_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/rtp_parameters.h"
#include "call/send_delay_stats.h"
#include "gtest/gtest.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"
#include "video/send_statistics_proxy.h"
#include "video/test/video_send_stream_test_helpers.h"

namespace vrtc {
namespace internal {
namespace {

// Most tests use only the first SSRC; the simulcast test sets all three to get three layers.
constexpr uint32_t kSsrcs[] = {0x2001, 0x2002, 0x2003};

// Records, in order, every redundancy rate the impl passes, so a test can compare the whole
// sequence of limits; padding calls are ignored.
class RecordingFecController : public FecController {
 public:
  void OnGetPadding() override {}
  void UpdateRedundancyRate(float rate) override { redundancy_limits.push_back(rate); }
  std::vector<float> redundancy_limits;
};

// Reports whatever `paused` holds, which a test sets before creating the core; status-change
// notifications are ignored.
class PauseObserver : public VideoPauseStatusObserver {
 public:
  bool IsPaused() override { return paused; }
  void OnPauseStatusChanged(rtc::VideoSourceInterface<VideoFrame>*, bool) override {}
  bool paused = false;
};

// A 640x360 stream in which only the three bitrates and the active flag vary between tests;
// priority is fixed at 1.0.
VideoStream MakeStream(int min_bps, int target_bps, int max_bps, bool active = true) {
  VideoStream stream;
  stream.width = 640;
  stream.height = 360;
  stream.min_bitrate_bps = min_bps;
  stream.target_bitrate_bps = target_bps;
  stream.max_bitrate_bps = max_bps;
  stream.active = active;
  stream.bitrate_priority = 1.0;
  return stream;
}

// Only spatial layer 0, temporal layer 0 is set, so get_sum_bps() equals layer0_bps, e.g.
// Allocation(105000) sums to 105000.
VideoBitrateAllocation Allocation(uint32_t layer0_bps) {
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, layer0_bps);
  return allocation;
}

class VideoSendStreamImplTest : public ::testing::Test {
 protected:
  // The default config is a single-SSRC VP8 stream on payload type 96 with 1000 ms of NACK
  // history, whose pause state comes from pause_.
  VideoSendStreamImplTest()
      : time_(100000),
        global_(VexoGlobalConfig::CreateForTesting()),
        controller_(time_.clock(), time_.task_queue_factory(), time_.CreateProcessThread("Pacer")),
        config_(&transport_) {
    config_.rtp.ssrcs = {kSsrcs[0]};
    config_.rtp.payload_name = "VP8";
    config_.rtp.payload_type = 96;
    config_.rtp.nack.rtp_history_ms = 1000;
    config_.video_pause_observer = &pause_;
  }
  // The core was created on the worker queue, so it is also destroyed there before the members it
  // points to go away.
  ~VideoSendStreamImplTest() override { DestroyCore(); }

  // Posting and then advancing by zero runs the task before OnWorker returns, which is why callers
  // may capture locals by reference.
  template <typename F>
  void OnWorker(F task) {
    controller_.GetWorkerQueue()->PostTask(task);
    time_.AdvanceTimeMs(0);
  }

  // The stats proxy and the FEC controller are built before the posted constructor runs. fec_
  // keeps a raw pointer because ownership moves into the core. A max_bitrate_bps of 0 shows up
  // later as kDefaultMaxBitrateBps in the allocator config (see the Start test).
  void CreateCore(VideoEncoderConfig::ContentType content_type =
                      VideoEncoderConfig::ContentType::kRealtimeVideo,
                  int max_bitrate_bps = 0) {
    stats_ = std::make_unique<SendStatisticsProxy>(time_.clock(), config_, content_type, "");
    auto fec = std::make_unique<RecordingFecController>();
    fec_ = fec.get();
    OnWorker([&] {
      core_ = std::make_unique<VideoSendStreamImpl>(
          time_.clock(), stats_.get(), controller_.GetWorkerQueue(), nullptr, &controller_,
          &allocator_, &send_delay_stats_, &encoder_, nullptr, &config_, max_bitrate_bps, 1.0,
          std::map<uint32_t, RtpState>(), std::map<uint32_t, RtpPayloadState>(), content_type,
          std::move(fec), global_.get());
    });
    // Fails the test if the posted construction task did not run.
    ASSERT_TRUE(core_);
  }
  // Does nothing when no core exists, so looping tests and the destructor can both call it.
  void DestroyCore() {
    if (core_) OnWorker([&] { core_.reset(); });
  }

  // A one-packet VP8 key frame, handed over on the calling thread.
  void EncodeFrame() {
    // A 200-byte payload of a single repeated value is enough for the core to pass on as one
    // packet.
    std::vector<uint8_t> payload(200, 0x22);
    EncodedImage image;
    image.set_buffer(payload.data(), payload.size());
    image.set_size(payload.size());
    // RTP video timestamps run at 90 kHz, so each millisecond adds 90 ticks; 1000 ms maps to
    // 90000.
    image.SetTimestamp(static_cast<uint32_t>(time_.clock()->NowMs() * 90));
    image._frameType = VideoFrameType::kVideoFrameKey;
    CodecSpecificInfo info;
    // The codec-specific info must match payload_name because the padding test switches some cases
    // to VP9.
    if (config_.rtp.payload_name == "VP9") {
      info.codecType = kVideoCodecVP9;
      info.codecSpecific.VP9 = CodecSpecificInfoVP9();
      info.codecSpecific.VP9.temporal_idx = kNoTemporalIdx;
      info.codecSpecific.VP9.num_spatial_layers = 1;
      info.codecSpecific.VP9.first_frame_in_picture = true;
    } else {
      info.codecType = kVideoCodecVP8;
      info.codecSpecific.VP8 = CodecSpecificInfoVP8();
      info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
      info.codecSpecific.VP8.keyIdx = -1;
    }
    // This runs on the test thread, not the worker, so anything the impl posts in response runs
    // only at the next time advance.
    core_->OnEncodedImage(image, &info, nullptr);
  }

  // network_state defaults to 2, the state the redundancy test uses to hold the limit. The RTT is
  // fixed at 40 ms, which the loss test expects to see at the encoder. The return value is the
  // protection bitrate reported by OnBitrateUpdated.
  uint32_t Update(int64_t target_bps, int32_t network_state = 2, double loss = 0.0) {
    AllocatedRateUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(target_bps);
    update.network_state = network_state;
    update.packet_loss_ratio = loss;
    update.round_trip_time = TimeDelta::Millis(40);
    uint32_t protection = 0;
    OnWorker([&] { protection = core_->OnBitrateUpdated(update); });
    return protection;
  }

  ::test::SimulatedTimeController time_;
  std::unique_ptr<VexoGlobalConfig> global_;
  ::test::RecordingTransportController controller_;
  ::test::CountingTransport transport_;
  VideoSendStream::Config config_;
  PauseObserver pause_;
  ::test::RecordingBitrateAllocator allocator_;
  ::test::RecordingStreamEncoder encoder_;
  // Initialised from time_, which is declared earlier, so the order of these members must be kept.
  SendDelayStats send_delay_stats_{time_.clock()};
  std::unique_ptr<SendStatisticsProxy> stats_;
  RecordingFecController* fec_ = nullptr;
  std::unique_ptr<VideoSendStreamImpl> core_;
};

// The allocator's start bitrate reaches the encoder at construction, but construction alone does
// not register with the allocator.
TEST_F(VideoSendStreamImplTest, ConstructionHandsTheEncoderItsSinkAndStartBitrate) {
  allocator_.start_bitrate_bps = 450000;
  CreateCore();
  EXPECT_EQ(encoder_.sink, core_.get());
  EXPECT_EQ(encoder_.start_bitrate_bps, 450000);
  EXPECT_FALSE(allocator_.registered(core_.get()));
}

// Only the exact string "1" enables rotation; "true" and the empty value both leave it off. The
// hook is cleared afterwards so later tests see the default.
TEST_F(VideoSendStreamImplTest, RotationIsAppliedOnlyForTheExactValueOne) {
  for (const char* value : {"1", "true", ""}) {
    SetConfigValueHook([value](const std::string& key) {
      return key == "rtc_rotation_support" ? std::string(value) : std::string();
    });
    CreateCore();
    EXPECT_EQ(encoder_.rotation_applied, std::string(value) == "1") << value;
    DestroyCore();
  }
  SetConfigValueHook(nullptr);
}

// Stop removes the stream from the allocator exactly once even if it never started, and it sends
// no probe.
TEST_F(VideoSendStreamImplTest, StopBeforeStartStillLeavesTheAllocator) {
  CreateCore();
  OnWorker([&] { core_->Stop(); });
  EXPECT_EQ(allocator_.removes(), 1);
  EXPECT_FALSE(allocator_.registered(core_.get()));
  EXPECT_TRUE(controller_.probes().empty());
}

TEST_F(VideoSendStreamImplTest, StartRegistersProbesAndAsksForAKeyFrame) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  ASSERT_TRUE(allocator_.registered(core_.get()));
  const MediaStreamAllocationConfig config = allocator_.config_of(core_.get());
  EXPECT_EQ(config.content_type, 1u);
  EXPECT_TRUE(config.pause_eligible);
  EXPECT_TRUE(config.enforce_min_bitrate);
  EXPECT_EQ(config.pad_up_bitrate_bps, 0u);  // padding waits for the first frame
  EXPECT_EQ(config.max_bitrate_bps, VideoSendStreamImpl::kDefaultMaxBitrateBps);
  // Start sends a single probe request with a bitrate of 0.
  ASSERT_EQ(controller_.probes().size(), 1u);
  EXPECT_EQ(controller_.probes()[0].bitrate_bps, 0);
  EXPECT_EQ(encoder_.key_frame_requests, 1);

  OnWorker([&] { core_->Start(); });  // already active: nothing
  EXPECT_EQ(encoder_.key_frame_requests, 1);

  // Stop unregisters the stream and ends with an encoder rate update whose target is zero.
  OnWorker([&] { core_->Stop(); });
  EXPECT_FALSE(allocator_.registered(core_.get()));
  ASSERT_FALSE(encoder_.rate_updates.empty());
  EXPECT_TRUE(encoder_.rate_updates.back().target.IsZero());
}

// With a maximum of 1200000, one silent encoder period on a weak network yields a second probe at
// 1.5 times that, 1800000, restarting every 5000 ms.
TEST_F(VideoSendStreamImplTest, PausedStreamOnAWeakNetworkProbesAtOneAndAHalfTheMaximum) {
  pause_.paused = true;
  allocator_.network_weak = true;
  CreateCore(VideoEncoderConfig::ContentType::kRealtimeVideo, 1200000);
  OnWorker([&] { core_->Start(); });
  time_.AdvanceTimeMs(VideoSendStreamImpl::kEncoderActivityPeriodMs);
  const std::vector<StreamProbeRequest> probes = controller_.probes();
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[1].bitrate_bps, 1800000);
  EXPECT_EQ(probes[1].restart_interval_ms, 5000);
  // Paused: it stays with the allocator.
  EXPECT_TRUE(allocator_.registered(core_.get()));
  // Only the first silent period probes.
  time_.AdvanceTimeMs(VideoSendStreamImpl::kEncoderActivityPeriodMs);
  EXPECT_EQ(controller_.probes().size(), 2u);
}

// After a full activity period with no frames the core leaves the allocator; the next encoded
// frame brings it back and logs that the encoder is active.
TEST_F(VideoSendStreamImplTest, SilentEncoderTimesOutAndComesBackWithItsNextFrame) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  Update(500000);
  time_.AdvanceTimeMs(VideoSendStreamImpl::kEncoderActivityPeriodMs);
  EXPECT_FALSE(allocator_.registered(core_.get()));

  ::test::ScopedLogCapture log(rtc::LS_INFO);
  EncodeFrame();  // from the test thread: the re-enable step is posted
  time_.AdvanceTimeMs(0);
  EXPECT_TRUE(allocator_.registered(core_.get()));
  EXPECT_TRUE(log.Contains("SignalEncoderActive, Encoder is active."));
}

// Traced from the expectations: {true,false,false} becomes {true,false,true}, and with
// VqcEncoderUseMax off, {false,false,true} still becomes {true,false,true}. With quality control
// disabled, the all-off set passes through unchanged and stops the stream.
TEST_F(VideoSendStreamImplTest, QualityControlKeepsTheTopLayerOn) {
  config_.rtp.ssrcs = {kSsrcs[0], kSsrcs[1], kSsrcs[2]};
  CreateCore();
  std::vector<std::vector<bool>> seen;
  core_->active_layers_callback_ = [&](std::vector<bool> layers) { seen.push_back(layers); };
  OnWorker([&] { core_->UpdateActiveSimulcastLayers({true, false, false}); });
  global_->VqcEncoderUseMax = false;
  OnWorker([&] { core_->UpdateActiveSimulcastLayers({false, false, true}); });
  global_->EnableVideoQualityControl = false;
  OnWorker([&] { core_->UpdateActiveSimulcastLayers({false, false, false}); });
  EXPECT_EQ(seen, (std::vector<std::vector<bool>>{
                      {true, false, true}, {true, false, true}, {false, false, false}}));
  EXPECT_FALSE(allocator_.registered(core_.get()));  // the last update stopped it
}

// The core's own queued reset runs before the tasks these calls post, and those later tasks must
// find no core; the test ends with core_ null.
TEST_F(VideoSendStreamImplTest, PostedTasksDoNothingOnceTheCoreIsGone) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  Update(500000);
  // The destruction is queued first; the calls below post behind it.
  controller_.GetWorkerQueue()->PostTask([&] { core_.reset(); });
  // Taken before the reset runs, since that reset is only queued at this point.
  VideoSendStreamImpl* core = core_.get();
  core->OnEncoderConfigurationChanged({MakeStream(50000, 300000, 600000)},
                                      VideoEncoderConfig::ContentType::kRealtimeVideo, 0);
  core->OnBitrateAllocationUpdated(Allocation(300000));
  core->OnVideoStreamLayout({MakeStream(50000, 300000, 600000)});
  time_.AdvanceTimeMs(0);
  EXPECT_FALSE(core_);
}

// A stream minimum of 20000 is raised to 30000, while the maximum comes straight from the stream's
// 600000.
TEST_F(VideoSendStreamImplTest, EncoderMinimumIsAtLeastThirtyKilobits) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  OnWorker([&] {
    core_->OnEncoderConfigurationChanged({MakeStream(20000, 300000, 600000)},
                                         VideoEncoderConfig::ContentType::kRealtimeVideo, 0);
  });
  const MediaStreamAllocationConfig config = allocator_.config_of(core_.get());
  EXPECT_EQ(config.min_bitrate_bps, 30000u);
  EXPECT_EQ(config.max_bitrate_bps, 600000u);
}

TEST_F(VideoSendStreamImplTest, PaddingFollowsTheCodecAndTheActiveStreams) {
  // The expected padding for two active VP8 streams depends on this field-trial factor, so it is
  // read rather than hard-coded.
  const double hysteresis = RateControlSettings::ParseFromFieldTrials().GetSimulcastHysteresisFactor(false);
  struct Case {
    const char* name;
    const char* payload;
    bool suspend_below_min;
    bool alr;
    std::vector<VideoStream> streams;
    int min_transmit_bps;
    uint32_t expected;
  };
  // Worked case one with a factor of 1.2: 150000 + min(360000, 700000) = 510000. Padding drops to
  // the first stream's minimum (50000) with ALR. A single stream pads 0 unless it suspends below
  // its minimum (then 50000) or a larger transmit minimum applies. VP9 ignores the transmit
  // minimum and pads at the stream target, 150000.
  const Case cases[] = {
      {"two active, no ALR", "VP8", false, false,
       {MakeStream(50000, 150000, 200000), MakeStream(300000, 700000, 900000)}, 0,
       static_cast<uint32_t>(150000 + std::min<int64_t>(static_cast<int64_t>(300000 * hysteresis + 0.5), 700000))},
      {"two active, raised to the transmit minimum", "VP8", false, false,
       {MakeStream(50000, 150000, 200000), MakeStream(300000, 700000, 900000)}, 2000000, 2000000},
      {"two active with ALR", "VP8", false, true,
       {MakeStream(50000, 150000, 200000), MakeStream(300000, 700000, 900000)}, 0, 50000},
      {"one stream", "VP8", false, false, {MakeStream(50000, 150000, 200000)}, 0, 0},
      {"one stream, suspending", "VP8", true, false, {MakeStream(50000, 150000, 200000)}, 0, 50000},
      {"one stream, transmit minimum", "VP8", false, false, {MakeStream(50000, 150000, 200000)}, 80000, 80000},
      {"VP9 ignores the transmit minimum", "VP9", false, false, {MakeStream(50000, 150000, 200000)}, 900000, 150000},
      {"VP9 with ALR", "VP9", false, true, {MakeStream(50000, 150000, 200000)}, 900000, 50000},
  };
  // Each case gets a fresh core, and a frame is encoded first because padding stays 0 until the
  // first frame.
  for (const Case& c : cases) {
    config_.rtp.payload_name = c.payload;
    config_.suspend_below_min_bitrate = c.suspend_below_min;
    config_.periodic_alr_bandwidth_probing = c.alr;
    CreateCore();
    OnWorker([&] { core_->Start(); });
    EncodeFrame();  // enables padding
    time_.AdvanceTimeMs(0);
    OnWorker([&] {
      core_->OnEncoderConfigurationChanged(c.streams, VideoEncoderConfig::ContentType::kRealtimeVideo,
                                           c.min_transmit_bps);
    });
    EXPECT_EQ(allocator_.config_of(core_.get()).pad_up_bitrate_bps, c.expected) << c.name;
    DestroyCore();
  }
}

// Trace: the first allocation, sent before any target, is dropped. Then 100000 goes out. 300 ms
// later, 105000 (+5 %) is held as throttled; a frame at 300 ms does not release it, but a frame at
// 500 ms does. After that, an equal allocation is throttled, while 116000 (about +10.5 %) or an
// extra layer goes out at once.
TEST_F(VideoSendStreamImplTest, SimilarAllocationsAreThrottledUntilTheNextFrame) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(100000)); });
  EXPECT_FALSE(core_->last_sent_allocation_for_testing());  // no target yet: ignored
  Update(500000);

  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(100000)); });
  ASSERT_TRUE(core_->last_sent_allocation_for_testing());
  time_.AdvanceTimeMs(300);
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(105000)); });  // +5 %
  EXPECT_EQ(core_->last_sent_allocation_for_testing()->get_sum_bps(), 100000u);
  ASSERT_TRUE(core_->throttled_allocation_for_testing());
  EncodeFrame();
  time_.AdvanceTimeMs(0);
  EXPECT_EQ(core_->last_sent_allocation_for_testing()->get_sum_bps(), 100000u);  // 300 ms: waits

  time_.AdvanceTimeMs(200);
  EncodeFrame();
  time_.AdvanceTimeMs(0);
  EXPECT_EQ(core_->last_sent_allocation_for_testing()->get_sum_bps(), 105000u);
  EXPECT_FALSE(core_->throttled_allocation_for_testing());

  // Equal is similar; a larger step or a changed layer set is not.
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(105000)); });
  EXPECT_TRUE(core_->throttled_allocation_for_testing());
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(116000)); });
  EXPECT_EQ(core_->last_sent_allocation_for_testing()->get_sum_bps(), 116000u);
  VideoBitrateAllocation two_layers = Allocation(116000);
  two_layers.SetBitrate(1, 0, 0);
  OnWorker([&] { core_->OnBitrateAllocationUpdated(two_layers); });
  EXPECT_TRUE(core_->last_sent_allocation_for_testing()->HasBitrate(1, 0));
}

// Two empty allocations in a row: the second is not throttled even though both sum to 0.
TEST_F(VideoSendStreamImplTest, AllocationsAfterAZeroSumAreNeverSimilar) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  Update(500000);
  OnWorker([&] { core_->OnBitrateAllocationUpdated(VideoBitrateAllocation()); });
  OnWorker([&] { core_->OnBitrateAllocationUpdated(VideoBitrateAllocation()); });
  EXPECT_FALSE(core_->throttled_allocation_for_testing());
}

// Sums in the tens of millions still compare as similar: 52000000 is 4 % above 50000000 and is
// throttled.
TEST_F(VideoSendStreamImplTest, LargeAllocationsCompareWithoutOverflow) {
  CreateCore(VideoEncoderConfig::ContentType::kRealtimeVideo, 100000000);
  OnWorker([&] { core_->Start(); });
  Update(5000000);
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(50000000)); });
  OnWorker([&] { core_->OnBitrateAllocationUpdated(Allocation(52000000)); });  // +4 %
  EXPECT_TRUE(core_->throttled_allocation_for_testing());
}

// The stream minimum is 100000, so a target of 80000 is below it. Updates 1001 ms apart in state 1
// lower the limit by 10 each, from 90 down to a floor of 10. The state-2 update adds no entry.
// Once the target is above the minimum, each update raises the limit by 10 from the floor.
TEST_F(VideoSendStreamImplTest, RedundancyLimitStepsDownOnlyWhileTheStateIsOne) {
  global_->EnableLimitRedundancy = true;
  CreateCore();
  OnWorker([&] { core_->Start(); });
  OnWorker([&] {
    core_->OnEncoderConfigurationChanged({MakeStream(100000, 300000, 600000)},
                                         VideoEncoderConfig::ContentType::kRealtimeVideo, 0);
  });
  Update(80000, 1);  // starts the low period
  for (int i = 0; i < 12; ++i) {
    time_.AdvanceTimeMs(1001);
    Update(80000, i == 3 ? 2 : 1);  // a state of 2 holds the limit
  }
  EXPECT_EQ(fec_->redundancy_limits,
            (std::vector<float>{90, 80, 70, 60, 50, 40, 30, 20, 10, 10, 10}));
  fec_->redundancy_limits.clear();
  Update(500000, 1);
  Update(500000, 1);
  EXPECT_EQ(fec_->redundancy_limits, (std::vector<float>{20, 30}));
}

// A loss ratio of 0.5 reaches the encoder as 128 and 1.0 as 255, the largest value a uint8_t can
// hold.
TEST_F(VideoSendStreamImplTest, FullLossReachesTheEncoderAsTheLargestFraction) {
  CreateCore();
  OnWorker([&] { core_->Start(); });
  struct Case {
    double loss;
    uint8_t fraction;
  };
  for (const Case& c : {Case{0.0, 0}, Case{0.5, 128}, Case{1.0, 255}}) {
    Update(500000, 2, c.loss);
    ASSERT_FALSE(encoder_.rate_updates.empty());
    EXPECT_EQ(encoder_.rate_updates.back().fraction_lost, c.fraction) << c.loss;
    EXPECT_EQ(encoder_.rate_updates.back().rtt_ms, 40);
  }
}

// A factor without a queue limit is rejected and logged, and no pacing factor is set. "1.5,300"
// sets factor 1.5, a 300 ms queue limit and ALR probing. An empty value falls back to the
// defaults.
TEST_F(VideoSendStreamImplTest, PacingConfigNeedsAFactorAndAQueueLimit) {
  config_.rtp.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 5)};
  {
    global_->VideoPacingConfig = "2.0";
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    CreateCore();
    EXPECT_TRUE(log.Contains("Pacing Config Failed: 2.0"));
    EXPECT_TRUE(controller_.pacing_factors().empty());
    DestroyCore();
  }
  {
    global_->VideoPacingConfig = "1.5,300";
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    CreateCore();
    EXPECT_TRUE(log.Contains("Pacing Config Set: 1.5 300"));
    EXPECT_EQ(controller_.pacing_factors(), (std::vector<float>{1.5f}));
    EXPECT_EQ(controller_.queue_time_limits(), (std::vector<int>{300}));
    EXPECT_EQ(controller_.alr_probing(), (std::vector<bool>{true}));
    DestroyCore();
  }
  {
    global_->VideoPacingConfig = "";
    CreateCore();
    // The field-trial defaults: factor 2.5, queue limit 2000 ms.
    EXPECT_EQ(controller_.pacing_factors().back(), 2.5f);
    EXPECT_EQ(controller_.queue_time_limits().back(), 2000);
  }
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
