/*
 * Exercises DefaultTemporalLayers in the order an encoder drives it: NextFrameConfig for a
 * timestamp, then OnEncodeDone or OnFrameDropped for that timestamp. A parameterized case walks
 * ten frames for every layer count and trial choice, checking signalled layer ids, sync flags and
 * the key frame's buffer use. Single cases cover reference ordering, dropped and empty frames,
 * late reports, rate conversion, mid-cycle key frames and unknown timestamps. The last two cases
 * go through Vp8TemporalLayersFactory to check layer clamping and screen sharing.
 */
#include "modules/video_coding/codecs/vp8/default_temporal_layers.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/vp8/temporal_layers_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Buffer = Vp8FrameConfig::Buffer;
using BufferRef = Vp8FrameConfig::Vp8BufferReference;

// Timestamp step between consecutive frames; the controller only keys its pending frames by these
// values.
constexpr uint32_t kTicksPerFrame = 3000;

// Matches the config the first frame gets: every buffer updated.
bool IsIntraFrameConfig(const Vp8FrameConfig& config) {
  return config.last_buffer_flags == Vp8FrameConfig::kUpdate &&
         config.golden_buffer_flags == Vp8FrameConfig::kUpdate &&
         config.arf_buffer_flags == Vp8FrameConfig::kUpdate;
}
constexpr size_t kFrameSize = 1000;

// Installs field trials for one test and clears them at scope exit. It must be created before the
// controller, because the constructor reads the trials when it builds the pattern.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedTrials() { ReplaceFieldTrials(""); }
};

// Configures and reports one frame; the first frame is a key frame.
struct FrameResult {
  Vp8FrameConfig config;
  CodecSpecificInfo info;
};

// Every frame is reported with kFrameSize bytes, so none is treated as empty. The qp of 30 is
// ignored by the controller.
FrameResult EncodeFrame(DefaultTemporalLayers* layers, uint32_t timestamp, bool key) {
  FrameResult result;
  result.config = layers->NextFrameConfig(0, timestamp);
  layers->OnEncodeDone(0, timestamp, kFrameSize, key, 30, &result.info);
  return result;
}

struct PatternCase {
  const char* name;
  int layers;
  const char* trials;
  std::vector<int> temporal_ids;  // of frames 0..9 as the packetizer sees them
  // Frames whose layerSync must be set; the key frame at 0 is among them for every count above
  // one.
  std::set<int> sync_frames;
};

class DefaultTemporalLayersPatternTest : public ::testing::TestWithParam<PatternCase> {};

// Frame 0 must get the intra config and the template structure. Every later frame must read last
// and carry no structure.
TEST_P(DefaultTemporalLayersPatternTest, LayersAndSyncFramesOfTenFrames) {
  const PatternCase& c = GetParam();
  ScopedTrials trials(c.trials);
  DefaultTemporalLayers layers(c.layers);
  for (int i = 0; i < 10; ++i) {
    const FrameResult frame = EncodeFrame(&layers, i * kTicksPerFrame, /*key=*/i == 0);
    EXPECT_EQ(frame.info.codecSpecific.VP8.temporalIdx, c.temporal_ids[i]) << "frame " << i;
    EXPECT_EQ(frame.info.codecSpecific.VP8.layerSync, c.sync_frames.count(i) == 1) << "frame " << i;
    ASSERT_TRUE(frame.info.generic_frame_info);
    if (i == 0) {
      EXPECT_TRUE(IsIntraFrameConfig(frame.config));
      ASSERT_TRUE(frame.info.template_structure);
      EXPECT_EQ(frame.info.template_structure->num_decode_targets, c.layers);
      EXPECT_EQ(frame.info.codecSpecific.VP8.updatedBuffersCount, 3u);
      EXPECT_EQ(frame.info.codecSpecific.VP8.referencedBuffersCount, 0u);
    } else {
      EXPECT_FALSE(frame.info.template_structure);
      EXPECT_TRUE(frame.config.References(Buffer::kLast));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, DefaultTemporalLayersPatternTest,
    ::testing::Values(
        PatternCase{"OneLayer", 1, "", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {}},
        PatternCase{"TwoLayersShort", 2, "", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 5, 9}},
        PatternCase{"TwoLayersLong",
                    2,
                    "VRTC-UseShortVP8TL2Pattern/Disabled/",
                    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
                    {0, 1, 9}},
        PatternCase{"ThreeLayers", 3, "", {0, 2, 1, 2, 0, 2, 1, 2, 0, 2}, {0, 1, 2, 9}},
        PatternCase{"ThreeLayersShort",
                    3,
                    "VRTC-UseShortVP8TL3Pattern/Enabled/",
                    {0, 2, 1, 2, 0, 2, 1, 2, 0, 2},
                    {0, 1, 2, 5, 6, 9}},
        PatternCase{"FourLayers", 4, "", {0, 3, 2, 3, 1, 3, 2, 3, 0, 3}, {0, 1, 2, 4}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// Frame 2 refreshes golden, so at frame 3 golden has age 0 while last has age 2, and the fresher
// buffer goes first.
TEST(DefaultTemporalLayersTest, ThirdFrameSearchesGoldenBeforeLast) {
  DefaultTemporalLayers layers(3);
  for (int i = 0; i < 3; ++i) EncodeFrame(&layers, i * kTicksPerFrame, i == 0);
  const FrameResult frame3 = EncodeFrame(&layers, 3 * kTicksPerFrame, false);
  EXPECT_TRUE(frame3.config.References(Buffer::kGolden));
  EXPECT_EQ(frame3.config.first_reference, BufferRef::kGolden);
  EXPECT_EQ(frame3.config.second_reference, BufferRef::kLast);
}

// After frame 2 is dropped, golden's age ties with last at 2, which is below position 3. The
// reference is kept but enum order puts last first. The frame is not a sync frame because golden
// is not key-frame-only.
TEST(DefaultTemporalLayersTest, DroppedFirstLayerOneFrameLeavesGoldenWithTheKeyFrame) {
  DefaultTemporalLayers layers(3);
  EncodeFrame(&layers, 0, true);
  EncodeFrame(&layers, kTicksPerFrame, false);
  layers.NextFrameConfig(0, 2 * kTicksPerFrame);
  layers.OnFrameDropped(0, 2 * kTicksPerFrame);
  const FrameResult frame3 = EncodeFrame(&layers, 3 * kTicksPerFrame, false);
  EXPECT_TRUE(frame3.config.References(Buffer::kGolden));
  EXPECT_EQ(frame3.config.first_reference, BufferRef::kLast);
  EXPECT_FALSE(frame3.info.codecSpecific.VP8.layerSync);
}

// Frame 10 (updates golden) completes only after frame 16 began a new
// cycle: its late report must not count as a golden refresh, so when frame
// 18 (the next golden refresh) is dropped, frame 19 no longer reads golden.
TEST(DefaultTemporalLayersTest, LateReportFromAnEndedCycleDoesNotRefreshBuffers) {
  DefaultTemporalLayers layers(3);
  for (int i = 0; i <= 9; ++i) EncodeFrame(&layers, i * kTicksPerFrame, i == 0);
  const Vp8FrameConfig frame10 = layers.NextFrameConfig(0, 10 * kTicksPerFrame);
  ASSERT_TRUE(frame10.Updates(Buffer::kGolden));
  for (int i = 11; i <= 17; ++i) EncodeFrame(&layers, i * kTicksPerFrame, false);
  CodecSpecificInfo late;
  layers.OnEncodeDone(0, 10 * kTicksPerFrame, kFrameSize, false, 30, &late);
  layers.NextFrameConfig(0, 18 * kTicksPerFrame);
  layers.OnFrameDropped(0, 18 * kTicksPerFrame);
  const FrameResult frame19 = EncodeFrame(&layers, 19 * kTicksPerFrame, false);
  // Golden's last counted refresh is from the previous cycle, so its age is at least 3 and the
  // reference is cleared.
  EXPECT_FALSE(frame19.config.References(Buffer::kGolden));
  EXPECT_TRUE(frame19.config.References(Buffer::kLast));
}

// Two rates for three layers: the third layer adds 0, giving 250, 350 and 350 kbps, decimators 4,
// 2, 1 and a period of four layer ids.
TEST(DefaultTemporalLayersTest, RatesBecomeOneCumulativeConfiguration) {
  DefaultTemporalLayers layers(3);
  layers.OnRatesUpdated(0, {250000, 100000}, 30);
  const Vp8EncoderConfig config = layers.UpdateConfiguration(0);
  ASSERT_TRUE(config.temporal_layer_config);
  const auto& tl = *config.temporal_layer_config;
  EXPECT_EQ(tl.ts_number_layers, 3u);
  EXPECT_EQ(std::vector<uint32_t>(tl.ts_target_bitrate, tl.ts_target_bitrate + 3),
            (std::vector<uint32_t>{250, 350, 350}));
  EXPECT_EQ(std::vector<uint32_t>(tl.ts_rate_decimator, tl.ts_rate_decimator + 3),
            (std::vector<uint32_t>{4, 2, 1}));
  EXPECT_EQ(tl.ts_periodicity, 4u);
  EXPECT_EQ(std::vector<uint32_t>(tl.ts_layer_id, tl.ts_layer_id + 4),
            (std::vector<uint32_t>{0, 2, 1, 2}));
  // Only the temporal layer part is filled; the other fields stay unset.
  EXPECT_FALSE(config.rc_target_bitrate);
  EXPECT_FALSE(config.reset_previous_configuration_overrides);

  // Without a new rate update, the second call returns an empty config.
  const Vp8EncoderConfig again = layers.UpdateConfiguration(0);
  EXPECT_FALSE(again.temporal_layer_config);
  EXPECT_FALSE(again.rc_target_bitrate);
  EXPECT_FALSE(again.rc_max_quantizer);
}

TEST(DefaultTemporalLayersTest, KeyFrameMidCycleRestartsThePattern) {
  DefaultTemporalLayers layers(3);
  for (int i = 0; i < 3; ++i) EncodeFrame(&layers, i * kTicksPerFrame, i == 0);
  // Frame 3 would be layer 2; reported as a key frame it restarts the cycle.
  const FrameResult key = EncodeFrame(&layers, 3 * kTicksPerFrame, true);
  EXPECT_EQ(key.info.codecSpecific.VP8.temporalIdx, 0);
  EXPECT_TRUE(key.info.codecSpecific.VP8.layerSync);
  // The pattern resumes at position 1 after the key frame, so the ids follow positions 1 to 4.
  const std::vector<int> expected = {2, 1, 2, 0};
  for (int i = 0; i < 4; ++i) {
    const FrameResult next = EncodeFrame(&layers, (4 + i) * kTicksPerFrame, false);
    EXPECT_EQ(next.info.codecSpecific.VP8.temporalIdx, expected[i]) << i;
  }
}

// A second controller with the same history is the baseline. The unknown report and the unknown
// drop must change nothing, log one warning each and leave info unfilled.
TEST(DefaultTemporalLayersTest, UnknownTimestampIsIgnoredWithAWarning) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  DefaultTemporalLayers reference(3);
  DefaultTemporalLayers layers(3);
  EncodeFrame(&reference, 0, true);
  EncodeFrame(&layers, 0, true);
  CodecSpecificInfo info;
  layers.OnEncodeDone(0, 12345, kFrameSize, /*key=*/true, 30, &info);
  layers.OnFrameDropped(0, 54321);
  EXPECT_FALSE(info.generic_frame_info);
  // The key flag of the unknown report has no effect, so temporalIdx keeps the value of the
  // untouched info.
  EXPECT_EQ(info.codecSpecific.VP8.temporalIdx, 0);
  EXPECT_EQ(log.lines().size(), 2u);
  for (int i = 1; i < 10; ++i) {
    const FrameResult a = EncodeFrame(&reference, i * kTicksPerFrame, false);
    const FrameResult b = EncodeFrame(&layers, i * kTicksPerFrame, false);
    EXPECT_EQ(a.info.codecSpecific.VP8.temporalIdx, b.info.codecSpecific.VP8.temporalIdx);
    EXPECT_EQ(a.config.first_reference, b.config.first_reference);
  }
}

// A zero-byte encode goes through OnFrameDropped, so frame 2's golden update never counts.
TEST(DefaultTemporalLayersTest, EmptyFrameCountsAsDropped) {
  DefaultTemporalLayers layers(3);
  EncodeFrame(&layers, 0, true);
  EncodeFrame(&layers, kTicksPerFrame, false);
  layers.NextFrameConfig(0, 2 * kTicksPerFrame);
  CodecSpecificInfo info;
  layers.OnEncodeDone(0, 2 * kTicksPerFrame, 0, false, 30, &info);
  EXPECT_FALSE(info.generic_frame_info);
  // As with a drop, golden still holds the key frame and last comes first.
  const FrameResult frame3 = EncodeFrame(&layers, 3 * kTicksPerFrame, false);
  EXPECT_EQ(frame3.config.first_reference, BufferRef::kLast);
}

// Stream i is scaled down by 2^(streams-1-i), so the last stream is the full 1280x720; with two
// streams the first one is 640x360.
VideoCodec SimulcastVp8Codec(int streams, int temporal_layers) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.width = 1280;
  codec.height = 720;
  codec.VP8()->numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams);
  for (int i = 0; i < streams; ++i) {
    codec.simulcastStream[i].width = static_cast<unsigned short>(1280 >> (streams - 1 - i));
    codec.simulcastStream[i].height = static_cast<unsigned short>(720 >> (streams - 1 - i));
    codec.simulcastStream[i].maxBitrate = 1000;
    codec.simulcastStream[i].numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
    codec.simulcastStream[i].active = true;
  }
  return codec;
}

// Five requested layers are expected to become four, with a warning. The five rates exceed the
// four layers the controller ends up with.
TEST(Vp8TemporalLayersFactoryTest, ClampsMoreThanFourLayersWithAWarning) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Vp8TemporalLayersFactory factory;
  VideoCodec codec = SimulcastVp8Codec(1, 5);
  auto controller = factory.Create(
      codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200), nullptr);
  ASSERT_EQ(controller->StreamCount(), 1u);
  controller->OnRatesUpdated(0, {100000, 100000, 100000, 100000, 100000}, 30);
  EXPECT_EQ(controller->UpdateConfiguration(0).temporal_layer_config->ts_number_layers, 4u);
  EXPECT_FALSE(log.lines().empty());
}

// A two-stream conference screen-share codec, where stream 0 is expected to reject encoder frame
// dropping and stream 1 to accept it.
TEST(Vp8TemporalLayersFactoryTest, ConferenceScreenshareBaseStreamGetsScreenshareLayers) {
  Vp8TemporalLayersFactory factory;
  VideoCodec codec = SimulcastVp8Codec(2, 1);
  codec.mode = VideoCodecMode::kScreensharing;
  codec.legacy_conference_mode = true;
  auto controller = factory.Create(
      codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200), nullptr);
  ASSERT_EQ(controller->StreamCount(), 2u);
  // The screen-sharing controller has frames encoded again instead.
  EXPECT_FALSE(controller->SupportsEncoderFrameDropping(0));
  EXPECT_TRUE(controller->SupportsEncoderFrameDropping(1));
}

}  // namespace
}  // namespace vrtc
