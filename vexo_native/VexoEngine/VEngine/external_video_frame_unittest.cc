/*
 * Tests MakeExternalVideoFrame and ExternalI420ReadExtent: the exact byte at which a short I420
 * buffer is refused, how strides step rows inside packed plane offsets, and refusal of strides
 * that read too far. They also cover the zeroed chroma of odd sizes and the encoded path's byte
 * copy, timestamp and rotation. The last test compares the I420 copy with a picture written by
 * ffmpeg and with libyuv's I420Copy, and it is skipped when ffmpeg is not found. Where the message
 * matters, refusals are also checked through captured error log lines.
 */
#include "vexo_native/VexoEngine/VEngine/external_video_frame.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "libyuv/planar_functions.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace VexoEngine {
namespace {

// Builds a packed format 0 frame over `data`, keeping the struct's defaults for strides, rotation
// and timestamp. Only the pointer is stored, so the vector must outlive the frame.
ExternalVideoFrame I420Frame(const std::vector<uint8_t>& data, int width, int height) {
  ExternalVideoFrame frame;
  frame.format = 0;
  frame.data = data.data();
  frame.dataSize = data.size();
  frame.width = width;
  frame.height = height;
  return frame;
}

// 640×480 packs to 460,800 bytes; 460,799 fails the first, packed-size check, whose message
// carries both numbers.
TEST(ExternalVideoFrameTest, OneByteShortIsRefusedExactSizeTaken) {
  std::vector<uint8_t> data(640 * 480 * 3 / 2, 9);
  ExternalVideoFrame frame = I420Frame(data, 640, 480);
  frame.dataSize -= 1;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
  EXPECT_TRUE(log.Contains("pushExternalVideoFrame: YUV420P data too small, dataSize=460799 required=460800",
                           rtc::LS_ERROR));
  // The exact size is accepted, and a null pointer is refused even with a large enough dataSize.
  frame.dataSize += 1;
  EXPECT_TRUE(MakeExternalVideoFrame(frame));
  frame.data = nullptr;
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
}

TEST(ExternalVideoFrameTest, StridesStepRowsInsidePackedPlanes) {
  // strideY 704 with strideU 0: Y rows 704 apart, U rows 320 apart from byte
  // 307,200 (the packed offset, whatever the Y stride).
  const int width = 640;
  const int height = 480;
  // Covers the strided Y plane (704×479+640 = 337,856) with room to spare; the extent is then set
  // by the end of V at 460,800.
  std::vector<uint8_t> data(704 * (height - 1) + width + 200000, 0);
  // Row markers: Y stores the row number mod 256, which the check on row 479 expects.
  for (int row = 0; row < height; ++row) data[row * 704] = static_cast<uint8_t>(row);
  for (int row = 0; row < height / 2; ++row) {
    data[307200 + row * 320] = static_cast<uint8_t>(100 + row);
    data[307200 + 76800 + row * 320 + 1] = static_cast<uint8_t>(200 - row);
  }
  ExternalVideoFrame frame = I420Frame(data, width, height);
  frame.strideY = 704;
  frame.strideU = 0;
  frame.strideV = -5;  // not above 0: width / 2
  absl::optional<vrtc::VideoFrame> made = MakeExternalVideoFrame(frame);
  ASSERT_TRUE(made);
  const vrtc::I420BufferInterface* i420 = made->video_frame_buffer()->GetI420();
  for (int row : {0, 1, 100, 479}) EXPECT_EQ(i420->DataY()[row * i420->StrideY()], row & 0xff);
  for (int row : {0, 7, 239}) {
    EXPECT_EQ(i420->DataU()[row * i420->StrideU()], static_cast<uint8_t>(100 + row));
    EXPECT_EQ(i420->DataV()[row * i420->StrideV() + 1], static_cast<uint8_t>(200 - row));
  }
}

TEST(ExternalVideoFrameTest, RowsReadBeyondTheDataAreRefused) {
  // Big enough for the packed frame, but the Y stride reads past its end.
  std::vector<uint8_t> data(64 * 48 * 3 / 2, 1);
  ExternalVideoFrame frame = I420Frame(data, 64, 48);
  frame.strideY = 128;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
  // With strideY 128 the last Y row ends at 47×128+64 = 6080, beyond the 4608 bytes, and this
  // extent is what the log reports.
  EXPECT_EQ(ExternalI420ReadExtent(frame), 47u * 128 + 64);
  EXPECT_TRUE(log.Contains("required=6080"));
  // Y is back to packed rows, but V rows 1000 apart end at 3072+768+23×1000+32 = 26,872, so the
  // frame is still refused.
  frame.strideY = 0;
  frame.strideV = 1000;
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
  // Zero and negative widths are refused by the first size check.
  for (int size : {0, -1}) {
    ExternalVideoFrame empty = I420Frame(data, size, 48);
    EXPECT_FALSE(MakeExternalVideoFrame(empty));
  }
}

// 7×5 needs 52 bytes and has an extent of 49. The buffer's 4×3 chroma planes get only 3×2 copied
// samples, and the rest keep the zero written before the copy.
TEST(ExternalVideoFrameTest, OddSizesLeaveNoUnwrittenChroma) {
  std::vector<uint8_t> data(7 * 5 * 3 / 2, 50);
  ExternalVideoFrame frame = I420Frame(data, 7, 5);
  absl::optional<vrtc::VideoFrame> made = MakeExternalVideoFrame(frame);
  ASSERT_TRUE(made);
  const vrtc::I420BufferInterface* i420 = made->video_frame_buffer()->GetI420();
  EXPECT_EQ(i420->DataU()[3], 0);                      // column 3 is beyond width / 2
  EXPECT_EQ(i420->DataU()[2 * i420->StrideU()], 0);    // row 2 is beyond height / 2
  EXPECT_EQ(i420->DataU()[0], 50);
}

// Format 2 keeps the bytes unchanged, turns 1,500,000,000 into 1500 ms and ignores rotation 90.
TEST(ExternalVideoFrameTest, EncodedFrameKeepsItsBytesAndTakesMilliseconds) {
  std::vector<uint8_t> bitstream = {0, 0, 0, 1, 0x67, 0x42};
  ExternalVideoFrame frame;
  frame.format = 2;
  frame.data = bitstream.data();
  frame.dataSize = bitstream.size();
  frame.width = 640;
  frame.height = 360;
  frame.timestamp = 1500000000;
  frame.rotation = 90;
  absl::optional<vrtc::VideoFrame> made = MakeExternalVideoFrame(frame);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->timestamp_us(), 1500 * 1000);
  EXPECT_EQ(made->rotation(), vrtc::kVideoRotation_0);
  EXPECT_EQ(made->timestamp(), 0u);
  const auto* encoded = vrtc::EncodedVideoFrameBuffer::From(made->video_frame_buffer().get());
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(encoded->bitstream(), encoded->bitstream() + encoded->bitstream_size()),
            bitstream);
  // Pixel consumers get a blank picture, never the bitstream or heap bytes.
  rtc::scoped_refptr<vrtc::I420BufferInterface> blank = made->video_frame_buffer()->ToI420();
  EXPECT_EQ(blank->width(), 640);
  EXPECT_EQ(blank->DataY()[0], 0);
  // Division truncates toward zero, so -1,999,999 gives -1 ms rather than -2.
  frame.timestamp = -1999999;  // toward zero
  EXPECT_EQ(MakeExternalVideoFrame(frame)->render_time_ms(), -1);
  // Empty data is refused before any other check.
  frame.dataSize = 0;
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
  frame.dataSize = bitstream.size();
  frame.width = 0;  // an encoded frame still needs a picture size
  EXPECT_FALSE(MakeExternalVideoFrame(frame));
}

// Independent check: the planes of a yuv420p picture written by ffmpeg come
// out as ffmpeg wrote them and as libyuv's I420Copy copies them.
TEST(ExternalVideoFrameTest, CopyMatchesFfmpegPlanesAndI420Copy) {
  // Without ffmpeg the test is skipped rather than failed.
  const std::string ffmpeg = test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  test::TempDir dir("external_i420");
  ASSERT_TRUE(dir.ok());
  const int width = 352;
  const int height = 288;
  const std::string path = dir.path() + "/frame.yuv";
  // Writes one 352×288 testsrc frame as raw yuv420p, 152,064 bytes; stderr goes into the captured
  // output for the failure message.
  test::CommandResult result = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=1 "
      "-frames:v 1 -pix_fmt yuv420p -f rawvideo " + test::ShellQuoted(path) + " 2>&1");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(yuv.size(), static_cast<size_t>(width * height * 3 / 2));

  absl::optional<vrtc::VideoFrame> made = MakeExternalVideoFrame(I420Frame(yuv, width, height));
  ASSERT_TRUE(made);
  const vrtc::I420BufferInterface* ours = made->video_frame_buffer()->GetI420();
  rtc::scoped_refptr<vrtc::I420Buffer> reference = vrtc::I420Buffer::Create(width, height);
  const uint8_t* y = yuv.data();
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + width * height / 4;
  ASSERT_EQ(0, libyuv::I420Copy(y, width, u, width / 2, v, width / 2, reference->MutableDataY(),
                                reference->StrideY(), reference->MutableDataU(), reference->StrideU(),
                                reference->MutableDataV(), reference->StrideV(), width, height));
  // Each Y row is checked against both the ffmpeg bytes and the libyuv reference, so an offset or
  // stride error in either shows up with its row number.
  for (int row = 0; row < height; ++row) {
    ASSERT_EQ(0, memcmp(ours->DataY() + row * ours->StrideY(), y + row * width, width)) << row;
    ASSERT_EQ(0, memcmp(ours->DataY() + row * ours->StrideY(),
                        reference->DataY() + row * reference->StrideY(), width));
  }
  // Chroma rows are width / 2 = 176 bytes, read from the packed U and V offsets.
  for (int row = 0; row < height / 2; ++row) {
    ASSERT_EQ(0, memcmp(ours->DataU() + row * ours->StrideU(), u + row * width / 2, width / 2)) << row;
    ASSERT_EQ(0, memcmp(ours->DataV() + row * ours->StrideV(), v + row * width / 2, width / 2)) << row;
    ASSERT_EQ(0, memcmp(ours->DataU() + row * ours->StrideU(),
                        reference->DataU() + row * reference->StrideU(), width / 2));
  }
  // The test source is not flat: the comparison saw real content.
  EXPECT_NE(ours->DataY()[0], ours->DataY()[width / 2]);
}

}  // namespace
}  // namespace VexoEngine
