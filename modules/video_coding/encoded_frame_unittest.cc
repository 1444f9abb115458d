/*
 * Tests VCMEncodedFrame's header merging and Reset, and CodecSpecificInfo's defaults and copying.
 * The VP8, VP9 and H.264 tests feed hand-built RTPVideoHeader values into CopyCodecSpecific and
 * read the fields back through CodecSpecific(). Several tests first make a frame VP8 so that a
 * later change of type becomes visible.
 */
#include "modules/video_coding/encoded_frame.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Builds the header after InitRTPVideoHeaderVP8 has set its defaults, so only the four given
// fields differ from those defaults.
RTPVideoHeader Vp8Header(uint8_t temporal_idx, bool layer_sync, int key_idx, bool non_ref) {
  RTPVideoHeader header;
  header.codec = kVideoCodecVP8;
  auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.InitRTPVideoHeaderVP8();
  vp8.temporalIdx = temporal_idx;
  vp8.layerSync = layer_sync;
  vp8.keyIdx = key_idx;
  vp8.nonReference = non_ref;
  return header;
}

// A fresh frame starts generic with render time -1, and a null header returns before touching
// anything.
TEST(VCMEncodedFrameTest, NoHeaderChangesNothing) {
  VCMEncodedFrame frame;
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecGeneric);
  EXPECT_EQ(frame.RenderTimeMs(), -1);
  frame.CopyCodecSpecific(nullptr);
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecGeneric);
}

TEST(VCMEncodedFrameTest, Vp8FieldsMergeAcrossPackets) {
  VCMEncodedFrame frame;
  // The first packet makes the frame VP8 with layer 0 and no key index.
  const RTPVideoHeader first = Vp8Header(kNoTemporalIdx, true, kNoKeyIdx, true);
  frame.CopyCodecSpecific(&first);
  const CodecSpecificInfoVP8& vp8 = frame.CodecSpecific()->codecSpecific.VP8;
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecVP8);
  EXPECT_EQ(vp8.temporalIdx, 0);
  EXPECT_FALSE(vp8.layerSync);  // not copied: no temporal index in the header
  EXPECT_EQ(vp8.keyIdx, -1);
  EXPECT_TRUE(vp8.nonReference);

  // With every field present, each one overwrites, and nonReference goes back to false.
  const RTPVideoHeader second = Vp8Header(2, true, 17, false);
  frame.CopyCodecSpecific(&second);
  EXPECT_EQ(vp8.temporalIdx, 2);
  EXPECT_TRUE(vp8.layerSync);
  EXPECT_EQ(vp8.keyIdx, 17);
  EXPECT_FALSE(vp8.nonReference);

  // Absent values in a later packet keep what earlier packets said.
  const RTPVideoHeader third = Vp8Header(kNoTemporalIdx, false, kNoKeyIdx, false);
  frame.CopyCodecSpecific(&third);
  EXPECT_EQ(vp8.temporalIdx, 2);
  EXPECT_TRUE(vp8.layerSync);
  EXPECT_EQ(vp8.keyIdx, 17);
}

// Sets every optional VP9 field, together with scalability structure data, so that each copying
// branch runs once.
TEST(VCMEncodedFrameTest, Vp9CopiesDescriptorAndScalabilityStructure) {
  RTPVideoHeader header;
  header.codec = kVideoCodecVP9;
  auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
  vp9.inter_pic_predicted = true;
  vp9.flexible_mode = true;
  vp9.num_ref_pics = 2;
  vp9.pid_diff[0] = 1;
  vp9.pid_diff[1] = 3;
  vp9.temporal_idx = 1;
  vp9.temporal_up_switch = true;
  vp9.spatial_idx = 1;
  vp9.inter_layer_predicted = true;
  vp9.ss_data_available = true;
  vp9.num_spatial_layers = 2;
  vp9.spatial_layer_resolution_present = true;
  vp9.width[0] = 320;
  vp9.height[0] = 180;
  vp9.width[1] = 640;
  vp9.height[1] = 360;
  // The last three checks expect the structure that SetGofInfoVP9 builds for this mode to arrive
  // intact through CopyGofInfoVP9.
  vp9.gof.SetGofInfoVP9(kTemporalStructureMode2);

  VCMEncodedFrame frame;
  frame.CopyCodecSpecific(&header);
  const CodecSpecificInfoVP9& out = frame.CodecSpecific()->codecSpecific.VP9;
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecVP9);
  EXPECT_TRUE(out.inter_pic_predicted);
  EXPECT_TRUE(out.flexible_mode);
  EXPECT_EQ(out.num_ref_pics, 2);
  EXPECT_EQ(out.p_diff[1], 3);
  EXPECT_EQ(out.temporal_idx, 1);
  EXPECT_TRUE(out.temporal_up_switch);
  EXPECT_TRUE(out.inter_layer_predicted);
  // Spatial index 1 reaches the frame itself, not only the codec-specific record.
  EXPECT_EQ(frame.SpatialIndex(), 1);
  EXPECT_EQ(out.num_spatial_layers, 2);
  EXPECT_EQ(out.width[1], 640);
  EXPECT_EQ(out.height[0], 180);
  EXPECT_EQ(out.gof.num_frames_in_gof, 2u);
  EXPECT_EQ(out.gof.temporal_idx[1], 1);
  EXPECT_EQ(out.gof.pid_diff[0][0], 2);
}

// Headers come from the network: a reference count beyond the record's
// room is cut to what fits instead of writing past it.
TEST(VCMEncodedFrameTest, Vp9ReferenceCountIsBounded) {
  RTPVideoHeader header;
  header.codec = kVideoCodecVP9;
  auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
  vp9.num_ref_pics = 200;
  vp9.num_spatial_layers = 0xFF;  // "not given": keeps the previous count
  VCMEncodedFrame frame;
  frame.CopyCodecSpecific(&header);
  EXPECT_EQ(frame.CodecSpecific()->codecSpecific.VP9.num_ref_pics, kMaxVp9RefPics);
  // Count 0 is the zeroed start value of a fresh CodecSpecificInfo, which the 0xFF in the header
  // leaves alone.
  EXPECT_EQ(frame.CodecSpecific()->codecSpecific.VP9.num_spatial_layers, 0);
  EXPECT_FALSE(frame.SpatialIndex());
}

TEST(VCMEncodedFrameTest, H264TakesLayerFieldsFromFrameMarking) {
  VCMEncodedFrame frame;
  RTPVideoHeader header;
  header.codec = kVideoCodecH264;
  // A default header carries no frame-marking temporal id, so the index stays kNoTemporalIdx.
  frame.CopyCodecSpecific(&header);
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecH264);
  EXPECT_EQ(frame.CodecSpecific()->codecSpecific.H264.temporal_idx, kNoTemporalIdx);

  header.frame_marking.temporal_id = 2;
  header.frame_marking.base_layer_sync = true;
  header.frame_marking.independent_frame = true;
  // The same header again, now with a temporal id, also copies the sync and IDR flags.
  frame.CopyCodecSpecific(&header);
  const CodecSpecificInfoH264& h264 = frame.CodecSpecific()->codecSpecific.H264;
  EXPECT_EQ(h264.temporal_idx, 2);
  EXPECT_TRUE(h264.base_layer_sync);
  EXPECT_TRUE(h264.idr_frame);
}

TEST(VCMEncodedFrameTest, OtherCodecsSetOnlyTheType) {
  const struct {
    VideoCodecType codec;
    VideoCodecType expected;
  } cases[] = {{kVideoCodecH265, kVideoCodecH265},
               {kVideoCodecGeneric, kVideoCodecGeneric},
               {kVideoCodecMultiplex, kVideoCodecGeneric}};
  // Each case first makes the frame VP8, so an unchanged type would fail the check; multiplex hits
  // the switch's default and becomes generic.
  for (const auto& c : cases) {
    VCMEncodedFrame frame;
    const RTPVideoHeader vp8 = Vp8Header(1, false, 3, false);
    frame.CopyCodecSpecific(&vp8);
    RTPVideoHeader header;
    header.codec = c.codec;
    frame.CopyCodecSpecific(&header);
    EXPECT_EQ(frame.CodecSpecific()->codecType, c.expected) << c.codec;
  }
  // A VP8 header without its VP8 record cannot be trusted: generic.
  VCMEncodedFrame frame;
  RTPVideoHeader inconsistent;
  inconsistent.codec = kVideoCodecVP8;
  // The codec says VP8, but the video type header holds no VP8 record, so get_if finds nothing and
  // the switch breaks out to generic.
  frame.CopyCodecSpecific(&inconsistent);
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecGeneric);
}

// Sets one field of each kind, then checks that Reset restores fresh values everywhere except the
// arrival fields.
TEST(VCMEncodedFrameTest, ResetKeepsOnlyTheArrivalFields) {
  VCMEncodedFrame frame;
  frame._retransmitted = true;
  frame._payloadType = 96;
  frame._firstPacketReceiveTimeMs = 10;
  frame.SetTimestamp(3000);
  frame.SetSpatialIndex(2);
  frame._encodedWidth = 640;
  frame._frameType = VideoFrameType::kVideoFrameKey;
  frame.rotation_ = kVideoRotation_90;
  frame.timing_.flags = 0;
  frame.SetRenderTime(99);
  const RTPVideoHeader vp8 = Vp8Header(1, false, 3, false);
  frame.CopyCodecSpecific(&vp8);

  frame.Reset();
  EXPECT_EQ(frame.Timestamp(), 0u);
  EXPECT_FALSE(frame.SpatialIndex());
  EXPECT_EQ(frame._encodedWidth, 0u);
  EXPECT_EQ(frame._frameType, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(frame.rotation_, kVideoRotation_0);
  EXPECT_EQ(frame.timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_EQ(frame.RenderTimeMs(), -1);
  EXPECT_EQ(frame.CodecSpecific()->codecType, kVideoCodecGeneric);
  EXPECT_TRUE(frame._retransmitted);
  EXPECT_EQ(frame._payloadType, 96u);
  EXPECT_EQ(frame._firstPacketReceiveTimeMs, 10);
}

// A default CodecSpecificInfo is zeroed, and a copy carries the optional generic frame info and
// template structure along with their contents.
TEST(CodecSpecificInfoTest, StartsZeroedAndCopiesWhole) {
  CodecSpecificInfo info;
  EXPECT_EQ(info.codecType, kVideoCodecGeneric);
  EXPECT_EQ(info.codecSpecific.VP9.num_ref_pics, 0);
  EXPECT_EQ(info.codecSpecific.VP9.gof.num_frames_in_gof, 0u);
  EXPECT_FALSE(info.generic_frame_info);
  EXPECT_FALSE(info.template_structure);

  info.codecType = kVideoCodecVP9;
  info.codecSpecific.VP9.gof.SetGofInfoVP9(kTemporalStructureMode2);
  info.generic_frame_info.emplace();
  // The two-character string gives two decode target indications, which are checked on the copy
  // below.
  info.generic_frame_info->SetDecodeTargetIndications("SR");
  info.template_structure.emplace();
  info.template_structure->num_decode_targets = 2;
  FrameDependencyTemplate one;
  one.temporal_id = 1;
  info.template_structure->templates.push_back(one);

  const CodecSpecificInfo copy = info;
  EXPECT_EQ(copy.codecType, kVideoCodecVP9);
  EXPECT_EQ(copy.codecSpecific.VP9.gof.pid_diff[1][0], 1);
  EXPECT_EQ(copy.generic_frame_info->decode_target_indications.size(), 2u);
  // Compares the whole template structures, so the pushed template with temporal id 1 must also be
  // in the copy.
  EXPECT_EQ(*copy.template_structure, *info.template_structure);
}

}  // namespace
}  // namespace vrtc
