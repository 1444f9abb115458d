// Bounded random-input run of the external encoder: random Annex B-like
// bitstreams (start codes, NAL headers, zero runs) as H.264 and H.265
// frames. CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer
// (label "fuzz"); delivered fragments must stay inside the image.
#include <random>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

class BoundsCheckingSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader* fragmentation) override {
    for (size_t i = 0; i < fragmentation->Size(); ++i) {
      EXPECT_LE(fragmentation->Offset(i) + fragmentation->Length(i), image.size());
    }
    return Result(Result::OK);
  }
};

TEST(ExternalEncoderFuzzTest, RandomBitstreams) {
  std::mt19937 rng(1214);
  const uint8_t kPieces[][4] = {{0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0x65, 0, 0, 0},
                                {0x26, 0x01, 0, 0}, {0xff, 0xff, 0, 0}};
  BoundsCheckingSink sink;
  for (VideoCodecType type : {kVideoCodecH264, kVideoCodecH265}) {
    ExternalEncoder encoder;
    VideoCodec codec;
    codec.codecType = type;
    encoder.InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200));
    encoder.RegisterEncodeCompleteCallback(&sink);
    for (int i = 0; i < 2000; ++i) {
      std::vector<uint8_t> stream;
      const int pieces = std::uniform_int_distribution<int>(1, 40)(rng);
      for (int p = 0; p < pieces; ++p) {
        const uint8_t* piece = kPieces[std::uniform_int_distribution<int>(0, 5)(rng)];
        stream.insert(stream.end(), piece,
                      piece + std::uniform_int_distribution<int>(1, 4)(rng));
      }
      const int32_t result = encoder.Encode(
          VideoFrame::Builder()
              .set_video_frame_buffer(EncodedVideoFrameBuffer::Create(stream, 16, 16))
              .Build(),
          nullptr);
      EXPECT_TRUE(result == VRTC_VIDEO_CODEC_OK || result == VRTC_VIDEO_CODEC_ERROR);
    }
  }
}

}  // namespace
}  // namespace vrtc
