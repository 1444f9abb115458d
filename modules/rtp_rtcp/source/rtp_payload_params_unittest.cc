// Picture numbering, codec header fields and the generic frame descriptor
// built per encoded frame.
#include "modules/rtp_rtcp/source/rtp_payload_params.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Any value serves: no test reads the SSRC back, it only fills the constructor argument.
constexpr uint32_t kPayloadParamsSsrc = 12345;

// Sets the process-wide trials for one test and clears them afterwards.
class ScopedTrials {
 public:
  // Each test creates its RtpPayloadParams after this object, so the trial string is in effect for
  // the whole test; the destructor replaces it with an empty string so the next test starts with
  // no trials set.
  explicit ScopedTrials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedTrials() { ReplaceFieldTrials(""); }
};

// Only the frame type is set; tests that need a spatial index, size, rotation or timing set those
// on the returned copy.
EncodedImage Image(VideoFrameType type) {
  EncodedImage image;
  image._frameType = type;
  return image;
}

// useExplicitDependencies keeps its default, so the VP8 descriptor tests take the
// per-temporal-layer path unless they set it to true.
CodecSpecificInfo Vp8Info(uint8_t temporal, bool layer_sync = false) {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8.temporalIdx = temporal;
  info.codecSpecific.VP8.layerSync = layer_sync;
  info.codecSpecific.VP8.keyIdx = -1;
  return info;
}

// The picture id is 15 bits: 32766 + 1 = 32767, and the next increment wraps to 0, which state()
// also reports so a successor object carries on from 0.
TEST(RtpPayloadParamsTest, PictureIdWrapsAfter32767) {
  RtpPayloadState state;
  state.picture_id = 32766;
  RtpPayloadParams params(kPayloadParamsSsrc, &state);
  const CodecSpecificInfo info = Vp8Info(kNoTemporalIdx);
  const EncodedImage image = Image(VideoFrameType::kVideoFrameDelta);
  RTPVideoHeader header = params.GetRtpVideoHeader(image, &info, 1);
  EXPECT_EQ(absl::get<RTPVideoHeaderVP8>(header.video_type_header).pictureId, 32767);
  header = params.GetRtpVideoHeader(image, &info, 2);
  EXPECT_EQ(absl::get<RTPVideoHeaderVP8>(header.video_type_header).pictureId, 0);
  EXPECT_EQ(params.state().picture_id, 0);
}

TEST(RtpPayloadParamsTest, Vp8Tl0IndexFollowsTheBaseLayer) {
  RtpPayloadState state;
  state.picture_id = 10;
  state.tl0_pic_idx = 255;
  RtpPayloadParams params(kPayloadParamsSsrc, &state);
  const EncodedImage image = Image(VideoFrameType::kVideoFrameDelta);
  struct Step {
    uint8_t temporal;
    int expected_tl0;
  };
  // 255 + 1 wraps to 0.
  const Step kSteps[] = {{0, 0}, {1, 0}, {0, 1}, {kNoTemporalIdx, kNoTl0PicIdx}};
  // Mirrors the saved picture id; each frame pre-increments it, so the expected ids run 11, 12,
  // 13, 14, one per frame whatever its temporal layer.
  int16_t picture_id = 10;
  for (const Step& step : kSteps) {
    CodecSpecificInfo info = Vp8Info(step.temporal);
    info.codecSpecific.VP8.nonReference = true;
    EncodedImage layered = image;
    // For VP8 the image's spatial index is the simulcast stream, which shows up as simulcastIdx 1.
    layered.SetSpatialIndex(1);
    RTPVideoHeader header = params.GetRtpVideoHeader(layered, &info, 0);
    const auto& vp8 = absl::get<RTPVideoHeaderVP8>(header.video_type_header);
    EXPECT_EQ(vp8.tl0PicIdx, step.expected_tl0) << int{step.temporal};
    EXPECT_EQ(vp8.pictureId, ++picture_id);
    EXPECT_TRUE(vp8.nonReference);
    EXPECT_EQ(header.simulcastIdx, 1);
    EXPECT_EQ(header.codec, kVideoCodecVP8);
  }
  // Only the two base-layer frames moved the index (255 to 0 to 1); the layer-1 frame and the
  // frame without a temporal index left it alone.
  EXPECT_EQ(params.state().tl0_pic_idx, 1);
}

// A picture's numbers advance only on its first layer frame: picture id 100 becomes 101 and, since
// that frame is on temporal layer 0, the TL0 index 7 becomes 8.
TEST(RtpPayloadParamsTest, Vp9LayerFramesOfOnePictureShareItsNumbers) {
  RtpPayloadState state;
  state.picture_id = 100;
  state.tl0_pic_idx = 7;
  RtpPayloadParams params(kPayloadParamsSsrc, &state);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP9;
  info.codecSpecific.VP9.num_spatial_layers = 2;
  info.codecSpecific.VP9.temporal_idx = 0;
  info.codecSpecific.VP9.gof_idx = kNoGofIdx;
  info.codecSpecific.VP9.first_frame_in_picture = true;
  info.codecSpecific.VP9.end_of_picture = false;
  EncodedImage image = Image(VideoFrameType::kVideoFrameKey);
  image.SetSpatialIndex(0);
  RTPVideoHeader header = params.GetRtpVideoHeader(image, &info, 0);
  auto vp9 = absl::get<RTPVideoHeaderVP9>(header.video_type_header);
  EXPECT_EQ(vp9.picture_id, 101);
  EXPECT_EQ(vp9.tl0_pic_idx, 8);
  EXPECT_EQ(vp9.spatial_idx, 0);
  EXPECT_FALSE(vp9.end_of_picture);

  // The second spatial layer of the same picture has first_frame_in_picture false, so both numbers
  // repeat 101 and 8 instead of advancing.
  info.codecSpecific.VP9.first_frame_in_picture = false;
  info.codecSpecific.VP9.inter_layer_predicted = true;
  info.codecSpecific.VP9.end_of_picture = true;
  image.SetSpatialIndex(1);
  header = params.GetRtpVideoHeader(image, &info, 0);
  vp9 = absl::get<RTPVideoHeaderVP9>(header.video_type_header);
  EXPECT_EQ(vp9.picture_id, 101);
  EXPECT_EQ(vp9.tl0_pic_idx, 8);
  EXPECT_EQ(vp9.spatial_idx, 1);
  EXPECT_TRUE(vp9.inter_layer_predicted);
  EXPECT_TRUE(vp9.end_of_picture);
  // The saved state moved once for the whole two-layer picture.
  EXPECT_EQ(params.state().picture_id, 101);
}

TEST(RtpPayloadParamsTest, Vp9SingleLayerHasNoSpatialIndexAndCarriesTheStructure) {
  // No saved state, so the picture id starts at a random value and the test checks none of the
  // numbering.
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP9;
  // With one spatial layer the header reports kNoSpatialIdx, although the image's spatial index is
  // set to 0.
  info.codecSpecific.VP9.num_spatial_layers = 1;
  info.codecSpecific.VP9.temporal_idx = kNoTemporalIdx;
  info.codecSpecific.VP9.first_frame_in_picture = true;
  // ss_data_available makes the resolutions and the group-of-frames structure below travel in the
  // header.
  info.codecSpecific.VP9.ss_data_available = true;
  info.codecSpecific.VP9.spatial_layer_resolution_present = true;
  info.codecSpecific.VP9.width[0] = 640;
  info.codecSpecific.VP9.height[0] = 360;
  info.codecSpecific.VP9.gof.SetGofInfoVP9(kTemporalStructureMode2);
  EncodedImage image = Image(VideoFrameType::kVideoFrameKey);
  image.SetSpatialIndex(0);
  const RTPVideoHeader header = params.GetRtpVideoHeader(image, &info, 0);
  const auto& vp9 = absl::get<RTPVideoHeaderVP9>(header.video_type_header);
  EXPECT_EQ(vp9.spatial_idx, kNoSpatialIdx);
  EXPECT_EQ(vp9.tl0_pic_idx, kNoTl0PicIdx) << "no layer indices, no TL0 index";
  EXPECT_EQ(vp9.width[0], 640);
  EXPECT_EQ(vp9.gof.num_frames_in_gof, 2u);
  EXPECT_EQ(vp9.gof.pid_diff[1][0], 1);
}

TEST(RtpPayloadParamsTest, H264FrameMarkingAndDescriptorCarryTheSimulcastIndex) {
  ScopedTrials trials("VRTC-GenericDescriptor/Enabled/");
  RtpPayloadState state;
  state.tl0_pic_idx = 40;
  RtpPayloadParams params(kPayloadParamsSsrc, &state);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  info.codecSpecific.H264.packetization_mode = H264PacketizationMode::SingleNalUnit;
  info.codecSpecific.H264.temporal_idx = 0;
  info.codecSpecific.H264.idr_frame = true;
  EncodedImage image = Image(VideoFrameType::kVideoFrameKey);
  image.SetSpatialIndex(2);
  // Frame 50 is an IDR on temporal layer 0: the TL0 index goes from 40 to 41, the frame is marked
  // independent, and for the descriptor it is the key frame that later frames depend on.
  RTPVideoHeader header = params.GetRtpVideoHeader(image, &info, 50);
  EXPECT_EQ(header.frame_marking.tl0_pic_idx, 41);
  EXPECT_TRUE(header.frame_marking.independent_frame);

  info.codecSpecific.H264.temporal_idx = 1;
  info.codecSpecific.H264.idr_frame = false;
  info.codecSpecific.H264.base_layer_sync = true;
  image._frameType = VideoFrameType::kVideoFrameDelta;
  // A temporal-1 delta frame keeps TL0 at 41; the image's spatial index 2 appears as simulcastIdx,
  // as the frame-marking layer id and as the descriptor's spatial index.
  header = params.GetRtpVideoHeader(image, &info, 51);
  EXPECT_EQ(header.simulcastIdx, 2);
  EXPECT_EQ(header.frame_marking.layer_id, 2);
  EXPECT_EQ(header.frame_marking.temporal_id, 1);
  EXPECT_EQ(header.frame_marking.tl0_pic_idx, 41);
  EXPECT_TRUE(header.frame_marking.base_layer_sync);
  EXPECT_EQ(absl::get<RTPVideoHeaderH264>(header.video_type_header).packetization_mode,
            H264PacketizationMode::SingleNalUnit);
  ASSERT_TRUE(header.generic);
  EXPECT_EQ(header.generic->spatial_index, 2);
  EXPECT_EQ(header.generic->temporal_index, 1);
  // Its one dependency is frame 50, the last base-layer frame since the key frame.
  EXPECT_THAT(header.generic->dependencies, ElementsAre(50));

  // Without a temporal index there is no frame marking.
  info.codecSpecific.H264.temporal_idx = kNoTemporalIdx;
  header = params.GetRtpVideoHeader(image, &info, 52);
  EXPECT_EQ(header.frame_marking.temporal_id, kNoTemporalIdx);
  EXPECT_EQ(header.frame_marking.layer_id, 0);
}

TEST(RtpPayloadParamsTest, GenericDescriptorDependsOnTheLastFrameSinceTheKeyFrame) {
  ScopedTrials trials("VRTC-GenericDescriptor/Enabled/");
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  CodecSpecificInfo info;  // generic
  // A delta frame before any key frame has nothing earlier to depend on, yet still gets a
  // descriptor.
  RTPVideoHeader header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta),
                                                   &info, 5);
  ASSERT_TRUE(header.generic);
  EXPECT_THAT(header.generic->dependencies, IsEmpty()) << "nothing before the first frame";
  header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameKey), &info, 10);
  EXPECT_EQ(header.generic->frame_id, 10);
  EXPECT_THAT(header.generic->dependencies, IsEmpty());
  // Each later delta frame depends only on the one before it: 11 on 10, 12 on 11.
  header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta), &info, 11);
  EXPECT_THAT(header.generic->dependencies, ElementsAre(10));
  header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta), &info, 12);
  EXPECT_THAT(header.generic->dependencies, ElementsAre(11));
}

TEST(RtpPayloadParamsTest, Vp8DescriptorByTemporalLayer) {
  ScopedTrials trials("VRTC-GenericDescriptor/Enabled/");
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  struct Step {
    VideoFrameType type;
    uint8_t temporal;
    bool layer_sync;
    int64_t frame_id;
    std::vector<int64_t> dependencies;
  };
  const VideoFrameType kKey = VideoFrameType::kVideoFrameKey;
  const VideoFrameType kDelta = VideoFrameType::kVideoFrameDelta;
  // Without layer sync a frame depends on the newest frame of its own layer and of each lower
  // layer since the key frame, listed from layer 0 up: frame 5 on layer 2 gets 2, 4 and 3.
  const Step kSteps[] = {
      {kDelta, 0, false, 1, {}},
      {kKey, 0, false, 2, {}},   // nothing from before the key frame
      {kDelta, 2, false, 3, {2}},
      {kDelta, 1, false, 4, {2}},
      {kDelta, 2, false, 5, {2, 4, 3}},
      {kDelta, 0, false, 6, {2}},
      {kDelta, 2, true, 7, {6}},  // layer sync: the base layer only
      {kDelta, 1, false, 8, {6}},  // layer 1's frame 4 predates base frame 6
  };
  for (const Step& step : kSteps) {
    const CodecSpecificInfo info = Vp8Info(step.temporal, step.layer_sync);
    // The step's frame_id is passed as the shared frame id, which later descriptors then name as a
    // dependency.
    RTPVideoHeader header = params.GetRtpVideoHeader(Image(step.type), &info, step.frame_id);
    ASSERT_TRUE(header.generic) << step.frame_id;
    EXPECT_EQ(header.generic->temporal_index, step.temporal);
    EXPECT_THAT(header.generic->dependencies, testing::ElementsAreArray(step.dependencies))
        << step.frame_id;
  }
}

TEST(RtpPayloadParamsTest, Vp8DescriptorFromExplicitBuffers) {
  ScopedTrials trials("VRTC-GenericDescriptor/Enabled/");
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  CodecSpecificInfo info = Vp8Info(0);
  info.codecSpecific.VP8.useExplicitDependencies = true;
  // The key frame has no dependencies and leaves its id in the buffers that the next frame refers
  // to.
  RTPVideoHeader header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameKey), &info, 1);
  EXPECT_THAT(header.generic->dependencies, IsEmpty());
  // Refers to buffers 0 and 1 (both frame 1), updates buffer 2.
  info.codecSpecific.VP8.referencedBuffersCount = 2;
  info.codecSpecific.VP8.referencedBuffers[0] = 0;
  info.codecSpecific.VP8.referencedBuffers[1] = 1;
  info.codecSpecific.VP8.updatedBuffersCount = 1;
  info.codecSpecific.VP8.updatedBuffers[0] = 2;
  header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta), &info, 2);
  // Buffers 0 and 1 both hold frame 1, so the dependency list has it once; frame 2 now sits in
  // buffer 2.
  EXPECT_THAT(header.generic->dependencies, ElementsAre(1));
  info.codecSpecific.VP8.referencedBuffers[1] = 2;
  info.codecSpecific.VP8.updatedBuffers[0] = 7;  // out of range: ignored
  header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta), &info, 3);
  // Buffer 0 still holds frame 1 and buffer 2 holds frame 2; the ignored update to buffer 7
  // changes neither.
  EXPECT_THAT(header.generic->dependencies, ElementsAre(1, 2));
}

// The descriptor table covers temporal indices 0 to 7, so index 8 gets no descriptor, only a
// warning.
TEST(RtpPayloadParamsTest, TemporalIndexEightGetsNoDescriptor) {
  ScopedTrials trials("VRTC-GenericDescriptor/Enabled/");
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  const CodecSpecificInfo info = Vp8Info(8);
  RTPVideoHeader header = params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameDelta), &info, 1);
  EXPECT_FALSE(header.generic);
  EXPECT_TRUE(log.Contains(
      "Temporal and/or spatial index is too high to be used with generic frame descriptor.",
      rtc::LS_WARNING));
}

TEST(RtpPayloadParamsTest, TrialsOffMeansNoDescriptor) {
  // With the trial disabled, even a key frame carrying codec info gets no descriptor.
  ScopedTrials trials("VRTC-GenericDescriptor/Disabled/");
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  CodecSpecificInfo info;
  const RTPVideoHeader header =
      params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameKey), &info, 1);
  EXPECT_FALSE(header.generic);
}

TEST(RtpPayloadParamsTest, GenericPictureIdTrialGivesTheFrameIdThePictureId) {
  ScopedTrials trials("VRTC-GenericPictureId/Enabled/");
  RtpPayloadState state;
  state.picture_id = 77;
  RtpPayloadParams params(kPayloadParamsSsrc, &state);
  // Codec info may be null; with this trial the descriptor's frame id comes from the advanced
  // picture id, 77 + 1 = 78, rather than from shared_frame_id 1.
  const RTPVideoHeader header =
      params.GetRtpVideoHeader(Image(VideoFrameType::kVideoFrameKey), nullptr, 1);
  ASSERT_TRUE(header.generic);
  EXPECT_EQ(header.generic->frame_id, 78);
}

TEST(RtpPayloadParamsTest, FrameFieldsAndTiming) {
  RtpPayloadParams params(kPayloadParamsSsrc, nullptr);
  EncodedImage image = Image(VideoFrameType::kVideoFrameKey);
  image._encodedWidth = 1280;
  image._encodedHeight = 720;
  image.rotation_ = kVideoRotation_90;
  image.playout_delay_ = {10, 200};
  image.capture_time_ms_ = 1000;
  image.timing_.flags = VideoTimingFlags::kTriggeredByTimer;
  image.timing_.encode_start_ms = 990;      // before capture: clamped to 0
  image.timing_.encode_finish_ms = 100000;  // clamped to 65535
  CodecSpecificInfo info;
  // A multiplex codec type is reported as generic in the header.
  info.codecType = kVideoCodecMultiplex;
  RTPVideoHeader header = params.GetRtpVideoHeader(image, &info, 0);
  EXPECT_EQ(header.codec, kVideoCodecGeneric);
  EXPECT_EQ(header.width, 1280);
  EXPECT_EQ(header.height, 720);
  EXPECT_EQ(header.rotation, kVideoRotation_90);
  EXPECT_EQ(header.playout_delay.max_ms, 200);
  // 990 - 1000 gives -10 ms, which becomes 0; 100000 - 1000 = 99000 does not fit 16 bits and
  // becomes 65535.
  EXPECT_EQ(header.video_timing.encode_start_delta_ms, 0);
  EXPECT_EQ(header.video_timing.encode_finish_delta_ms, 65535);
  EXPECT_EQ(header.video_timing.flags, VideoTimingFlags::kTriggeredByTimer);

  // An image marked kNotTriggered gets kInvalid flags in the header rather than its own.
  image.timing_.flags = VideoTimingFlags::kNotTriggered;
  header = params.GetRtpVideoHeader(image, &info, 0);
  EXPECT_EQ(header.video_timing.flags, VideoTimingFlags::kInvalid);
}

}  // namespace
}  // namespace vrtc
