/*
 * Exercises I420Buffer, I010Buffer and the encoded-frame buffer: plane layout and alignment, fatal
 * size and crop checks through death tests, zeroing versus black, rotation size and direction,
 * crop offset rounding, scale coverage, deep copy, 10-to-8-bit conversion, and how an encoded
 * bitstream is exposed and turned into pixels. Expected values are small hand-computed sizes and
 * offsets; the cases below show the arithmetic.
 */
#include "api/video/i420_buffer.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i010_buffer.h"
#include "api/video/test/i420_test_frames.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Every test runs after SetFatalPauseMsForTesting(0) in SetUp, which is where the death tests
// depend on it.
class I420BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::check_internal::SetFatalPauseMsForTesting(0); }
};

// The 640x360 row follows the same arithmetic as the 5x3 comment: Y is 640 x 360 = 230400 bytes,
// each chroma plane is 320 x 180 = 57600, so V starts at 288000 and the block is 345600. For 1x1,
// chroma rounds up to 1x1, giving 3 bytes.
TEST_F(I420BufferTest, PlanesLieBackToBackInOneAlignedBlock) {
  struct Case {
    int width, height;
    int stride_uv, chroma_width, chroma_height;
    size_t u_offset, v_offset, block;
  } cases[] = {
      // 5 x 3 + 2 x (3 + 3) = 27 bytes; U at 15, V at 15 + 3 x 2 = 21.
      {5, 3, 3, 3, 2, 15, 21, 27},
      {640, 360, 320, 320, 180, 230400, 288000, 345600},
      {1, 1, 1, 1, 1, 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(c.width, c.height);
    EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kI420);
    EXPECT_EQ(buffer->StrideY(), c.width);
    EXPECT_EQ(buffer->StrideU(), c.stride_uv);
    EXPECT_EQ(buffer->StrideV(), c.stride_uv);
    EXPECT_EQ(buffer->ChromaWidth(), c.chroma_width);
    EXPECT_EQ(buffer->ChromaHeight(), c.chroma_height);
    // Pointer differences in bytes must equal stride_y x height for U, and that plus stride_u x
    // chroma height for V.
    EXPECT_EQ(static_cast<size_t>(buffer->DataU() - buffer->DataY()), c.u_offset);
    EXPECT_EQ(static_cast<size_t>(buffer->DataV() - buffer->DataY()), c.v_offset);
    EXPECT_EQ(I420Buffer::BlockSize(c.height, buffer->StrideY(), buffer->StrideU(),
                                    buffer->StrideV()),
              c.block);
    // The Y pointer is the start of the block, so this checks that the AlignedMalloc alignment
    // reached the buffer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->DataY()) % I420Buffer::kBufferAlignment, 0u);
    EXPECT_EQ(buffer->MutableDataU(), buffer->DataU());
    EXPECT_EQ(buffer->MutableDataV(), buffer->DataV());
    // The whole block is writable (ASan would catch an overrun here).
    buffer->InitializeData();
    // Reads the last byte of the block: for 5x3, index 27 - 21 - 1 = 5 is the last of V's 3 x 2
    // samples.
    EXPECT_EQ(buffer->DataV()[c.block - c.v_offset - 1], 0);
  }
}

// For an I420Buffer, both accessors return the same object with no copy, in contrast to the I010
// test below.
TEST_F(I420BufferTest, ToI420AndGetI420ReturnTheBufferItself) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(4, 4);
  EXPECT_EQ(buffer->GetI420(), buffer.get());
  rtc::scoped_refptr<I420BufferInterface> same = buffer->ToI420();
  EXPECT_EQ(same.get(), buffer.get());
}

// Each death test matches the text of the check that fails, so reordering the checks in CheckSizes
// changes which message appears.
TEST_F(I420BufferTest, BadSizesAreFatal) {
  EXPECT_DEATH(I420Buffer::Create(0, 10), "Check failed: width > 0");
  EXPECT_DEATH(I420Buffer::Create(10, -2), "Check failed: height > 0");
  EXPECT_DEATH(I420Buffer::Create(10, 10, 9, 5, 5), "Check failed: stride_y >= width");
  // Stride 4 is below (10 + 1) / 2 = 5; the Y stride of 10 passes first.
  EXPECT_DEATH(I420Buffer::Create(10, 10, 10, 4, 5), "stride_u >= \\(width \\+ 1\\) / 2");
  // Larger than the int arithmetic of the pixel kernels can address.
  EXPECT_DEATH(I420Buffer::Create(70000, 70000), "Check failed: I420Buffer::BlockSize");
}

// For a 6x4 picture, Y index 23 is the last of 24 luma samples and V index 5 is the last of 3 x 2
// chroma samples, so both ends of the block are checked.
TEST_F(I420BufferTest, InitializeDataZeroesWhileSetBlackSetsChromaToMidGrey) {
  rtc::scoped_refptr<I420Buffer> buffer = test_frames::MakePatternFrame(6, 4);
  buffer->InitializeData();
  // After zeroing, Y is already 0, so SetBlack changes only chroma, which the next checks show.
  EXPECT_EQ(buffer->DataY()[23], 0);
  EXPECT_EQ(buffer->DataV()[5], 0);
  I420Buffer::SetBlack(buffer.get());
  EXPECT_EQ(buffer->DataY()[23], 0);
  EXPECT_EQ(buffer->DataU()[0], 128);
  EXPECT_EQ(buffer->DataV()[5], 128);
}

// 0 and 180 keep the size; 90 and 270 swap it.
TEST_F(I420BufferTest, RotationSwapsWidthAndHeightForQuarterTurns) {
  rtc::scoped_refptr<I420Buffer> source = test_frames::MakePatternFrame(640, 360);
  struct Case {
    VideoRotation rotation;
    int width, height;
  } cases[] = {{kVideoRotation_0, 640, 360},
               {kVideoRotation_90, 360, 640},
               {kVideoRotation_180, 640, 360},
               {kVideoRotation_270, 360, 640}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*source, c.rotation);
    EXPECT_EQ(rotated->width(), c.width) << c.rotation;
    EXPECT_EQ(rotated->height(), c.height) << c.rotation;
  }
}

// For 8x6, a 90-degree turn sends source pixel (x, y) to row x, column 5 - y of the 6-wide result;
// the top-left (0, 0) lands at column 5, the top-right. 180 mirrors both axes, and 270 sends it to
// row 7 - x, column y.
TEST_F(I420BufferTest, RotationMovesPixelsClockwise) {
  rtc::scoped_refptr<I420Buffer> source = test_frames::MakePatternFrame(8, 6);
  rtc::scoped_refptr<I420Buffer> r90 = I420Buffer::Rotate(*source, kVideoRotation_90);
  rtc::scoped_refptr<I420Buffer> r180 = I420Buffer::Rotate(*source, kVideoRotation_180);
  rtc::scoped_refptr<I420Buffer> r270 = I420Buffer::Rotate(*source, kVideoRotation_270);
  const int w = source->width(), h = source->height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t value = source->DataY()[y * source->StrideY() + x];
      // Clockwise: the top-left corner goes to the top-right.
      EXPECT_EQ(r90->DataY()[x * r90->StrideY() + (h - 1 - y)], value);
      EXPECT_EQ(r180->DataY()[(h - 1 - y) * r180->StrideY() + (w - 1 - x)], value);
      EXPECT_EQ(r270->DataY()[(w - 1 - x) * r270->StrideY() + y], value);
    }
  }
}

TEST_F(I420BufferTest, CropReadsFromEvenOffsetsOfEveryPlane) {
  rtc::scoped_refptr<I420Buffer> source = test_frames::MakePatternFrame(32, 24);
  // Same size as the crop: a pure copy of the region, so offsets are visible.
  rtc::scoped_refptr<I420Buffer> crop = I420Buffer::Create(10, 8);
  // Odd offsets (3, 5) round down to (2, 4) for Y and become (1, 2) for chroma, which the loops
  // verify sample by sample.
  crop->CropAndScaleFrom(*source, /*offset_x=*/3, /*offset_y=*/5, 10, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Column 2 and row 4 of Y.
      ASSERT_EQ(crop->DataY()[y * crop->StrideY() + x],
                source->DataY()[(4 + y) * source->StrideY() + 2 + x]);
    }
  }
  // A 10x8 crop has 5x4 chroma planes.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Column 1 and row 2 of U and V.
      ASSERT_EQ(crop->DataU()[y * crop->StrideU() + x],
                source->DataU()[(2 + y) * source->StrideU() + 1 + x]);
      ASSERT_EQ(crop->DataV()[y * crop->StrideV() + x],
                source->DataV()[(2 + y) * source->StrideV() + 1 + x]);
    }
  }
}

// SetBlack sets chroma to 128, then the memset makes luma a flat 200. A box filter over a constant
// plane must return the same constant everywhere.
TEST_F(I420BufferTest, ScaleFromFillsTheWholeDestination) {
  rtc::scoped_refptr<I420Buffer> flat = I420Buffer::Create(64, 48);
  I420Buffer::SetBlack(flat.get());
  memset(flat->MutableDataY(), 200, 64 * 48);
  rtc::scoped_refptr<I420Buffer> small = I420Buffer::Create(16, 12);
  // Zeroing first means any destination sample left unwritten would show as 0 rather than 200.
  small->InitializeData();
  small->ScaleFrom(*flat);
  for (int i = 0; i < 16 * 12; ++i) ASSERT_EQ(small->DataY()[i], 200);
  for (int i = 0; i < 8 * 6; ++i) ASSERT_EQ(small->DataU()[i], 128);
}

// Each case breaks exactly one bound: 41 + 600 = 641 > 640, and 1 + 480 = 481 > 480. The
// negative-offset cases use smaller crops so the sum checks pass and the offset check is the one
// that fires.
TEST_F(I420BufferTest, CropOutsideTheSourceIsFatal) {
  rtc::scoped_refptr<I420Buffer> source = I420Buffer::Create(640, 480);
  rtc::scoped_refptr<I420Buffer> dest = I420Buffer::Create(320, 240);
  struct Case {
    int offset_x, offset_y, crop_width, crop_height;
    const char* message;
  } cases[] = {
      {0, 0, 641, 480, "crop_width <= src.width\\(\\)"},
      {0, 0, 640, 481, "crop_height <= src.height\\(\\)"},
      {41, 0, 600, 480, "crop_width \\+ offset_x <= src.width\\(\\)"},
      {0, 1, 640, 480, "crop_height \\+ offset_y <= src.height\\(\\)"},
      {-2, 0, 600, 480, "offset_x >= 0"},
      {0, -2, 600, 400, "offset_y >= 0"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(dest->CropAndScaleFrom(*source, c.offset_x, c.offset_y, c.crop_width,
                                        c.crop_height),
                 c.message);
  }
}

// The padded source has strides 16, 8 and 8. The memset fills the whole block, padding included,
// with 7.
TEST_F(I420BufferTest, CopyIsDeepAndCompact) {
  rtc::scoped_refptr<I420Buffer> padded = I420Buffer::Create(6, 4, 16, 8, 8);
  memset(padded->MutableDataY(), 7, I420Buffer::BlockSize(4, 16, 8, 8));
  rtc::scoped_refptr<I420Buffer> copy = I420Buffer::Copy(*padded);
  // The copy's stride equals the width, 6, not the source's 16.
  EXPECT_EQ(copy->StrideY(), 6);
  EXPECT_NE(copy->DataY(), padded->DataY());
  // Index 5 is the last sample of the copy's 3x2 V plane, so all of V was copied.
  EXPECT_EQ(copy->DataV()[5], 7);
}

// An I010 buffer is not I420, so GetI420 gives null and ToI420 must convert.
TEST_F(I420BufferTest, TenBitBufferConvertsToEightBit) {
  rtc::scoped_refptr<I010Buffer> hdr = I010Buffer::Create(5, 3);
  EXPECT_EQ(hdr->type(), VideoFrameBuffer::Type::kI010);
  EXPECT_EQ(hdr->GetI420(), nullptr);
  EXPECT_EQ(hdr->ChromaWidth(), 3);
  EXPECT_EQ(hdr->ChromaHeight(), 2);
  // The difference is in 16-bit samples, not bytes: 5 x 3 = 15.
  EXPECT_EQ(hdr->DataU() - hdr->DataY(), 15);
  // Fills each plane with a chosen 10-bit level: 1023 is the top, 512 the middle, 0 the bottom.
  for (int i = 0; i < 15; ++i) hdr->MutableDataY()[i] = 1023;
  for (int i = 0; i < 6; ++i) hdr->MutableDataU()[i] = 512;
  for (int i = 0; i < 6; ++i) hdr->MutableDataV()[i] = 0;
  rtc::scoped_refptr<I420BufferInterface> sdr = hdr->ToI420();
  EXPECT_EQ(sdr->width(), 5);
  // Dropping two bits maps 1023 to 255, 512 to 128 and 0 to 0.
  EXPECT_EQ(sdr->DataY()[14], 255);
  EXPECT_EQ(sdr->DataU()[5], 128);
  EXPECT_EQ(sdr->DataV()[0], 0);
}

// An application-encoded frame must never reach pixel code as pixels.
TEST_F(I420BufferTest, EncodedFrameBufferIsRecognisableAndConvertsToBlack) {
  // Eight arbitrary bytes, so the view's Y stride and bitstream_size are both expected to be 8.
  const std::vector<uint8_t> bitstream = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
  rtc::scoped_refptr<EncodedVideoFrameBuffer> encoded =
      EncodedVideoFrameBuffer::Create(bitstream, 64, 32);
  EXPECT_EQ(encoded->type(), VideoFrameBuffer::Type::kNative);
  EXPECT_EQ(encoded->width(), 64);
  EXPECT_EQ(encoded->height(), 32);

  // The bitstream view the external encoder reads.
  const I420BufferInterface* view = encoded->GetI420();
  // The view carries the bitstream in the Y plane with a stride equal to its byte count, and
  // exposes no chroma planes.
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(EncodedVideoI420Buffer::IsEncodedBitstream(view));
  EXPECT_EQ(view->StrideY(), 8);
  EXPECT_EQ(std::vector<uint8_t>(view->DataY(), view->DataY() + view->StrideY()), bitstream);
  EXPECT_EQ(view->DataU(), nullptr);
  EXPECT_EQ(view->DataV(), nullptr);
  EXPECT_EQ(view->StrideU(), 0);
  EXPECT_EQ(view->StrideV(), 0);
  EXPECT_EQ(encoded->bitstream_size(), 8u);

  // From identifies the encoded buffer even through a base pointer, and returns null for a plain
  // I420Buffer.
  const VideoFrameBuffer* as_base = encoded.get();
  EXPECT_EQ(EncodedVideoFrameBuffer::From(as_base), encoded.get());
  rtc::scoped_refptr<I420Buffer> plain = I420Buffer::Create(4, 4);
  EXPECT_EQ(EncodedVideoFrameBuffer::From(plain.get()), nullptr);
  EXPECT_FALSE(EncodedVideoI420Buffer::IsEncodedBitstream(plain.get()));

  // Pixel consumers get a defined black picture of the declared size.
  rtc::scoped_refptr<I420BufferInterface> pixels = encoded->ToI420();
  ASSERT_EQ(pixels->width(), 64);
  ASSERT_EQ(pixels->height(), 32);
  EXPECT_FALSE(EncodedVideoI420Buffer::IsEncodedBitstream(pixels.get()));
  for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(pixels->DataY()[i], 0);
  // Chroma of a 64x32 picture is 32x16, and every sample is 128.
  for (int i = 0; i < 32 * 16; ++i) {
    ASSERT_EQ(pixels->DataU()[i], 128);
    ASSERT_EQ(pixels->DataV()[i], 128);
  }
}

TEST_F(I420BufferTest, EncodedFrameBufferRefusesEmptyBitstreamsAndBadSizes) {
  // An empty bitstream and a zero width are each fatal at Create.
  EXPECT_DEATH(EncodedVideoFrameBuffer::Create({}, 64, 32), "Check failed: !bitstream.empty");
  EXPECT_DEATH(EncodedVideoFrameBuffer::Create({1}, 0, 32), "Check failed: width > 0");
}

}  // namespace
}  // namespace vrtc
