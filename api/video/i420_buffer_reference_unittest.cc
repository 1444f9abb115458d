// Rotation, cropping and scaling checked against ffmpeg's filters on the same
// raw frame, an implementation independent of the one under test.
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/video/i420_buffer.h"
#include "api/video/test/i420_test_frames.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

bool HaveFfmpeg() { return ::test::RunCommand("command -v ffmpeg >/dev/null 2>&1").exit_status == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs ffmpeg's `filter` over `source` and returns its output frame, or null
// (with a test failure) when ffmpeg fails or writes the wrong amount.
rtc::scoped_refptr<I420Buffer> FilterWithFfmpeg(const I420BufferInterface& source,
                                                const std::string& filter, int out_width,
                                                int out_height) {
  ::test::TempDir dir("norvane_i420_reference");
  if (!dir.ok()) {
    ADD_FAILURE() << "no temporary directory";
    return nullptr;
  }
  const std::string input = dir.WriteFile("in.yuv", test_frames::ToRawI420(source));
  const std::string output = dir.path() + "/out.yuv";
  std::ostringstream command;
  command << "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " << source.width() << "x"
          << source.height() << " -i " << input << " -vf '" << filter
          << "' -f rawvideo -pix_fmt yuv420p -y " << output << " 2>&1";
  const ::test::CommandResult result = ::test::RunCommand(command.str());
  if (result.exit_status != 0) {
    ADD_FAILURE() << command.str() << "\n" << result.output;
    return nullptr;
  }
  const std::string raw = ReadFile(output);
  rtc::scoped_refptr<I420Buffer> frame = I420Buffer::Create(out_width, out_height);
  const size_t expected = I420Buffer::BlockSize(out_height, frame->StrideY(), frame->StrideU(),
                                                frame->StrideV());
  if (raw.size() != expected) {
    ADD_FAILURE() << "ffmpeg wrote " << raw.size() << " bytes, expected " << expected;
    return nullptr;
  }
  // Compact strides: the raw planes are the block.
  memcpy(frame->MutableDataY(), raw.data(), raw.size());
  return frame;
}

class I420BufferReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed");
  }
};

// Rotation moves samples without changing them: identical to ffmpeg's
// transposes (PSNR infinite), odd sizes included.
TEST_F(I420BufferReferenceTest, RotationMatchesFfmpegTranspose) {
  const struct {
    VideoRotation rotation;
    const char* filter;
  } cases[] = {
      {kVideoRotation_90, "transpose=clock"},
      {kVideoRotation_180, "hflip,vflip"},
      {kVideoRotation_270, "transpose=cclock"},
  };
  for (const auto& size : {std::make_pair(64, 48), std::make_pair(320, 180)}) {
    rtc::scoped_refptr<I420Buffer> source = test_frames::MakePatternFrame(size.first, size.second);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.filter << " " << size.first << "x" << size.second);
      rtc::scoped_refptr<I420Buffer> ours = I420Buffer::Rotate(*source, c.rotation);
      rtc::scoped_refptr<I420Buffer> theirs =
          FilterWithFfmpeg(*source, c.filter, ours->width(), ours->height());
      ASSERT_TRUE(theirs);
      EXPECT_GE(test_frames::I420Psnr(*ours, *theirs), 99.0);
    }
  }
}

// Scaling kernels differ in rounding and filter taps, so the pictures are
// compared by PSNR: area averaging on both sides should agree closely.
TEST_F(I420BufferReferenceTest, ScalingAndCroppingAgreeWithFfmpegScale) {
  rtc::scoped_refptr<I420Buffer> source = test_frames::MakePatternFrame(640, 360);
  const struct {
    int offset_x, offset_y, crop_width, crop_height, out_width, out_height;
  } cases[] = {
      {0, 0, 640, 360, 320, 180},    // plain halving
      {0, 0, 640, 360, 480, 270},    // 3/4
      {64, 40, 512, 288, 256, 144},  // crop, then halve
      {100, 20, 400, 300, 200, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset_x << "," << c.offset_y << " " << c.crop_width
                                    << "x" << c.crop_height << " -> " << c.out_width << "x"
                                    << c.out_height);
    rtc::scoped_refptr<I420Buffer> ours = I420Buffer::Create(c.out_width, c.out_height);
    ours->CropAndScaleFrom(*source, c.offset_x, c.offset_y, c.crop_width, c.crop_height);
    std::ostringstream filter;
    filter << "crop=" << c.crop_width << ":" << c.crop_height << ":" << c.offset_x << ":"
           << c.offset_y << ",scale=" << c.out_width << ":" << c.out_height << ":flags=area";
    rtc::scoped_refptr<I420Buffer> theirs =
        FilterWithFfmpeg(*source, filter.str(), c.out_width, c.out_height);
    ASSERT_TRUE(theirs);
    EXPECT_GE(test_frames::I420Psnr(*ours, *theirs), 40.0);
    // A crop at the wrong place falls far below that.
    const int shift = c.offset_x >= 32 ? -32 : 32;
    if (c.offset_x + shift + c.crop_width <= source->width()) {
      rtc::scoped_refptr<I420Buffer> shifted = I420Buffer::Create(c.out_width, c.out_height);
      shifted->CropAndScaleFrom(*source, c.offset_x + shift, c.offset_y, c.crop_width,
                                c.crop_height);
      EXPECT_LT(test_frames::I420Psnr(*shifted, *theirs), 30.0);
    }
  }
}

}  // namespace
}  // namespace vrtc
