/*
 * Checks the VP8 decoder from outside. It should refuse frames until a complete key frame arrives,
 * return an error on every 31st frame after a loss while still delivering pictures, stop giving
 * output while 300 pooled pictures are held, and refuse bad or uninitialised use. The fixture
 * cases share one 70-frame clip from the libvpx VP8 encoder, and each case gets a freshly
 * initialised decoder with its own DecodedSink. The post-processing cases call ComputePostProc
 * directly and read the trial parsing back through the decoder's accessors.
 */
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

#include <vpx/vp8.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Keeps every decoded frame (and so its pooled buffer) when asked to.
class DecodedSink : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    ++count;
    last_width = frame.width();
    // Holding a frame keeps its pooled buffer referenced, which the pool-limit case relies on to
    // fill the pool.
    if (keep) kept.push_back(frame);
    return 0;
  }
  int count = 0;
  int last_width = 0;
  bool keep = false;
  std::vector<VideoFrame> kept;
};

// One key frame then delta frames of a 320x240 moving picture.
std::vector<test::EncodedFrame> EncodeClip(int frames, int width = 320, int height = 240) {
  auto encoder = CreateLibvpxVp8Encoder();
  VideoCodec codec = test::Vp8Codec(width, height, {}, 1, 600);
  EXPECT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  test::EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  for (int i = 0; i < frames; ++i) {
    encoder->Encode(
        test::FrameOf(test::SyntheticPicture(width, height, i), static_cast<uint32_t>(i * 3000)),
        nullptr);
  }
  // Returns whatever the encoder delivered; if the encoder dropped frames this could be fewer than
  // asked for, which SetUp's size check catches.
  return sink.frames;
}

EncodedImage ImageOf(const test::EncodedFrame& frame, bool complete = true) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(frame.data.data(), frame.data.size()));
  image._frameType = frame.key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  // Clearing _completeFrame is how the key-frame case builds an incomplete key frame that the
  // decoder must refuse.
  image._completeFrame = complete;
  image.SetTimestamp(frame.timestamp);
  return image;
}

class LibvpxVp8DecoderTest : public ::testing::Test {
 protected:
  // The clip is only read, so the cases share one encoding of it; each case
  // gets a decoder of its own.
  static void SetUpTestSuite() {
    // Encoded once per suite because every fixture case only reads it.
    shared_clip_ = new std::vector<test::EncodedFrame>(EncodeClip(70));
  }
  static void TearDownTestSuite() {
    delete shared_clip_;
    shared_clip_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(clip_.size(), 70u);
    ASSERT_TRUE(clip_[0].key);
    decoder_ = CreateLibvpxVp8Decoder(&trials_);
    ASSERT_EQ(decoder_->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    decoder_->RegisterDecodeCompleteCallback(&sink_);
  }

  static std::vector<test::EncodedFrame>* shared_clip_;
  test::MapConfig trials_;
  // Bound when the fixture is constructed, so it needs SetUpTestSuite to have filled shared_clip_
  // first, which gtest guarantees.
  const std::vector<test::EncodedFrame>& clip_ = *shared_clip_;
  std::unique_ptr<VideoDecoder> decoder_;
  DecodedSink sink_;
};

std::vector<test::EncodedFrame>* LibvpxVp8DecoderTest::shared_clip_ = nullptr;

TEST_F(LibvpxVp8DecoderTest, WaitsForACompleteKeyFrame) {
  // A delta frame before any key frame, an incomplete key frame, and a delta frame after that are
  // all refused with no output; only the complete key frame starts decoding.
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[1]), false, 0), VRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[0], /*complete=*/false), false, 0),
            VRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[2]), false, 0), VRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(sink_.count, 0);
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[1]), false, 0), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sink_.count, 2);
  EXPECT_EQ(sink_.last_width, 320);
}

TEST_F(LibvpxVp8DecoderTest, AsksForAKeyFrameOnThe31stFrameAfterALoss) {
  ASSERT_EQ(decoder_->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_OK);
  // Frame 1 is lost: frame 2 comes with missing frames and is counted 1.
  std::vector<int> errors;
  for (int i = 2; i < 70; ++i) {
    const int result = decoder_->Decode(ImageOf(clip_[i]), /*missing_frames=*/i == 2, 0);
    // Frame i carries loss count i-1, so the expected counts 31 and 62 are frames 32 and 63.
    if (result == VRTC_VIDEO_CODEC_ERROR) errors.push_back(i - 1);  // count of that frame
    EXPECT_TRUE(result == VRTC_VIDEO_CODEC_OK || result == VRTC_VIDEO_CODEC_ERROR) << result;
  }
  // The count restarts from 0 after each report.
  EXPECT_EQ(errors, (std::vector<int>{31, 62}));
  // The 68 frames after the loss plus the key frame make 69, so frames that returned an error
  // still delivered their pictures.
  EXPECT_EQ(sink_.count, 69);  // pictures still delivered
}

// Without the reset, the clip's key frame as second[0] would be count 2 and second[29] count 31,
// so an error there would show the key frame did not end the count.
TEST_F(LibvpxVp8DecoderTest, CompleteKeyFrameEndsTheLossCount) {
  // A second stream from its key frame on: the encoder gives the same
  // images for the same pictures, so the shared clip's first 40 are what a
  // fresh encoding of 40 frames would be.
  const std::vector<test::EncodedFrame> second(clip_.begin(), clip_.begin() + 40);
  ASSERT_EQ(decoder_->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(decoder_->Decode(ImageOf(clip_[2]), true, 0), VRTC_VIDEO_CODEC_OK);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(decoder_->Decode(ImageOf(second[i]), false, 0), VRTC_VIDEO_CODEC_OK) << i;
  }
}

TEST_F(LibvpxVp8DecoderTest, PoolOf300HeldPicturesThenNoOutput) {
  sink_.keep = true;
  ASSERT_EQ(decoder_->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_OK);
  int i = 1;
  // The index cycles through 1..69 and never resends the key frame at index 0, because i % 70 == 0
  // maps to 1.
  for (; sink_.count < LibvpxVp8Decoder::kMaxPendingFrames; ++i) {
    ASSERT_EQ(decoder_->Decode(ImageOf(clip_[i % 70 == 0 ? 1 : i % 70]), false, 0),
              VRTC_VIDEO_CODEC_OK);
  }
  // With 300 pictures held by the sink no pooled buffer is free, so the frame is decoded but
  // nothing is delivered.
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[5]), false, 0), VRTC_VIDEO_CODEC_NO_OUTPUT);
  sink_.kept.erase(sink_.kept.begin());  // one buffer comes back
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[6]), false, 0), VRTC_VIDEO_CODEC_OK);
}

TEST_F(LibvpxVp8DecoderTest, RefusesMissingDataAndUninitialisedUse) {
  EncodedImage no_data;
  no_data.set_size(100);
  no_data._frameType = VideoFrameType::kVideoFrameKey;
  no_data._completeFrame = true;
  // A size without encoded data is a parameter error, not a decode failure.
  EXPECT_EQ(decoder_->Decode(no_data, false, 0), VRTC_VIDEO_CODEC_ERR_PARAMETER);
  ASSERT_EQ(decoder_->Release(), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
  auto fresh = CreateLibvpxVp8Decoder(&trials_);
  fresh->InitDecode(nullptr, 1);
  // This decoder is initialised but has no callback, which also counts as uninitialised for
  // Decode.
  EXPECT_EQ(fresh->Decode(ImageOf(clip_[0]), false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_STREQ(fresh->ImplementationName(), "libvpx");
}

TEST(LibvpxVp8DecoderPostProcTest, DeblockingFollowsSizeAndSmoothedQp) {
  const LibvpxVp8Decoder::DeblockParams defaults;
  LibvpxVp8Decoder::DeblockParams custom;
  custom.max_level = 8;
  custom.min_qp = 30;
  custom.degrade_qp = 40;
  struct Case {
    const LibvpxVp8Decoder::DeblockParams* params;
    uint32_t width, height;
    float qp;
    int flags;
    int level;
  };
  const int kDeblock = VP8_MFQE | VP8_DEBLOCK | VP8_DEMACROBLOCK;
  // The custom cases match a linear scale between min_qp 30 and degrade_qp 40 up to max_level 8.
  // QP 35 gives 8×5/10 = 4, QP 31 gives 0.8 and expects 1, and QP 30.5 gives 0.4 and expects no
  // deblocking flags. 640x480, 0x0 and QP -1 keep only VP8_MFQE.
  for (const Case& c :
       {Case{&defaults, 320, 240, 40.0f, kDeblock, 6},
        Case{&defaults, 640, 480, 40.0f, VP8_MFQE, 0}, Case{&defaults, 0, 0, 40.0f, VP8_MFQE, 0},
        Case{&defaults, 320, 240, -1.0f, VP8_MFQE, 0}, Case{&custom, 320, 240, 35.0f, kDeblock, 4},
        Case{&custom, 320, 240, 30.5f, VP8_MFQE, 0}, Case{&custom, 320, 240, 31.0f, kDeblock, 1}}) {
    const LibvpxVp8Decoder::PostProcSettings got =
        LibvpxVp8Decoder::ComputePostProc(*c.params, c.width, c.height, c.qp);
    EXPECT_EQ(got.flags, c.flags) << c.width << " qp " << c.qp;
    EXPECT_EQ(got.deblocking_level, c.level) << c.width << " qp " << c.qp;
  }
}

TEST(LibvpxVp8DecoderPostProcTest, TrialValueSetsTheParametersWhenValid) {
  test::SimulatedClock clock(1000);
  struct Case {
    const char* value;
    bool enabled;
    int max_level, min_qp, degrade_qp;
  };
  // The value after "Enabled-" is read as max_level, min_qp, degrade_qp. A max_level of 17, min_qp
  // equal to degrade_qp, or only two numbers each keep post-processing on with the default
  // parameters.
  for (const Case& c :
       {Case{"", false, 6, 0, 1}, Case{"Enabled", true, 6, 0, 1},
        Case{"Enabled-8,30,40", true, 8, 30, 40}, Case{"Enabled-17,30,40", true, 6, 0, 1},
        Case{"Enabled-8,40,40", true, 6, 0, 1}, Case{"Enabled-8,30", true, 6, 0, 1}}) {
    const test::MapConfig trials("VRTC-VP8-Postproc-Config-Arm", c.value);
    LibvpxVp8Decoder decoder(&trials, &clock);
    EXPECT_EQ(decoder.post_processing_enabled(), c.enabled) << c.value;
    EXPECT_EQ(decoder.deblock_params().max_level, c.max_level) << c.value;
    EXPECT_EQ(decoder.deblock_params().min_qp, c.min_qp) << c.value;
    EXPECT_EQ(decoder.deblock_params().degrade_qp, c.degrade_qp) << c.value;
  }
}

TEST(LibvpxVp8DecoderPostProcTest, DecodesWithPostProcessing) {
  test::SimulatedClock clock(1000);
  const test::MapConfig trials("VRTC-VP8-Postproc-Config-Arm", "Enabled-8,30,40");
  LibvpxVp8Decoder decoder(&trials, &clock);
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
  DecodedSink sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  const std::vector<test::EncodedFrame> clip = EncodeClip(10);
  for (const test::EncodedFrame& frame : clip) {
    // The decoder's QP smoother reads this clock, so time moves on by one frame interval per
    // decode.
    clock.AdvanceMs(33);
    EXPECT_EQ(decoder.Decode(ImageOf(frame), false, 0), VRTC_VIDEO_CODEC_OK);
  }
  EXPECT_EQ(sink.count, 10);
}

}  // namespace
}  // namespace vrtc
