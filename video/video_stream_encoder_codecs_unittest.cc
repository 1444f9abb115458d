// The video stream encoder with the real software codecs (libvpx VP8 and
// OpenH264), checked from outside: ten seconds of ffmpeg's testsrc2 pattern go
// through the encoder, the output is written as an IVF file (VP8) or an
// Annex B stream (H.264), and ffprobe and ffmpeg must read and decode every
// image, with key frames where they were asked for.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/video_coding/utility/ivf_file_writer.h"
#include "rtc_base/system/file_wrapper.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/time_controller.h"
#include "test/tool_check.h"
#include "video/test/video_stream_encoder_test_helpers.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kFrames = 10 * kFps;
constexpr int kKeyFrameRequestAt = 150;

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps every encoded image's bytes, in order.
class CollectingSink : public VideoStreamEncoderInterface::EncoderSink {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    images.push_back(image);
    images.back().Retain();
    return Result(Result::OK);
  }
  void OnEncoderConfigurationChanged(std::vector<VideoStream>, VideoEncoderConfig::ContentType,
                                     int) override {}
  std::vector<EncodedImage> images;
};

struct CodecCase {
  const char* name;
  VideoCodecType type;
  const char* ffprobe_input;  // how ffprobe and ffmpeg read the written file
};

class VideoStreamEncoderCodecsTest : public ::testing::TestWithParam<CodecCase> {};

// ffprobe's frame list: one "1" or "0" per decoded frame (key or not).
std::vector<int> KeyFrameFlags(const std::string& ffprobe, const std::string& input,
                               const std::string& path) {
  const test::CommandResult result = test::RunCommand(
      test::ShellQuoted(ffprobe) + " -v error " + input + " -i " + test::ShellQuoted(path) +
      " -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<int> flags;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "1" || line == "1,") flags.push_back(1);
    else if (line == "0" || line == "0,") flags.push_back(0);
    else ADD_FAILURE() << "unexpected ffprobe line: " << line;
  }
  return flags;
}

TEST_P(VideoStreamEncoderCodecsTest, TestPatternEncodesAndDecodesEveryImage) {
  const CodecCase& codec = GetParam();
  const std::string ffmpeg = test::FindTool("ffmpeg");
  const std::string ffprobe = test::FindTool("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("video_stream_encoder_codecs");
  ASSERT_TRUE(dir.ok());
  const std::string raw_path = dir.path() + "/testsrc2.yuv";
  const test::CommandResult generated = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
      "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) +
      " -t 10 -pix_fmt yuv420p -f rawvideo " + test::ShellQuoted(raw_path) + " 2>&1");
  ASSERT_EQ(generated.exit_status, 0) << generated.output;
  const Bytes raw = ReadFile(raw_path);
  const size_t frame_bytes = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_bytes * kFrames);

  test::SimulatedTimeController time(1000000);
  // One stream: the simulcast quality controller has nothing to choose.
  SetConfigValueHook([](const std::string& key) {
    return key == "enable_video_quality_control" ? std::string("false") : std::string();
  });
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(nullptr);
  InternalEncoderFactory encoder_factory;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
  settings.encoder_factory = &encoder_factory;
  settings.bitrate_allocator_factory = allocator_factory.get();
  settings.global_config = global_config.get();
  VideoSendStream::Config send_config(nullptr);
  test::RecordingEncoderObserver stats;
  CollectingSink sink;
  auto encoder = std::make_unique<VideoStreamEncoder>(&send_config, time.clock(), 2, &stats,
                                                      settings, time.task_queue_factory());
  encoder->SetSink(&sink, false);
  VideoEncoderConfig config;
  config.codec_type = codec.type;
  config.video_format = SdpVideoFormat(codec.name);
  config.number_of_streams = 1;
  config.simulcast_layers.resize(1);
  config.max_bitrate_bps = 1000000;
  encoder->ConfigureEncoder(std::move(config), 1200);
  encoder->OnBitrateUpdated(DataRate::KilobitsPerSec(600), DataRate::KilobitsPerSec(600),
                            DataRate::KilobitsPerSec(600), 0, 50, false, {}, {}, -1, 1, -1);
  time.AdvanceTimeMs(0);

  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* y = raw.data() + i * frame_bytes;
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
    for (int row = 0; row < kHeight; ++row) {
      std::memcpy(buffer->MutableDataY() + row * buffer->StrideY(), y + row * kWidth, kWidth);
    }
    for (int row = 0; row < kHeight / 2; ++row) {
      std::memcpy(buffer->MutableDataU() + row * buffer->StrideU(), u + row * kWidth / 2,
                  kWidth / 2);
      std::memcpy(buffer->MutableDataV() + row * buffer->StrideV(), v + row * kWidth / 2,
                  kWidth / 2);
    }
    if (i == kKeyFrameRequestAt) encoder->SendKeyFrame();
    encoder->OnFrame(VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_timestamp_ms(time.clock()->NowMs())
                         .Build());
    time.AdvanceTimeMs(1000 / kFps);
  }
  time.AdvanceTimeMs(100);
  encoder.reset();

  const int drops = stats.drops(test::RecordingEncoderObserver::DropReason::kEncoderQueue) +
                    stats.drops(test::RecordingEncoderObserver::DropReason::kMediaOptimization) +
                    stats.drops(test::RecordingEncoderObserver::DropReason::kEncoder);
  EXPECT_EQ(static_cast<int>(sink.images.size()), kFrames - drops);

  std::string out_path;
  if (codec.type == kVideoCodecVP8) {
    out_path = dir.path() + "/out.ivf";
    std::unique_ptr<IvfFileWriter> writer =
        IvfFileWriter::Wrap(FileWrapper::OpenWriteOnly(out_path.c_str()), 100000000);
    for (const EncodedImage& image : sink.images) ASSERT_TRUE(writer->WriteFrame(image, codec.type));
    ASSERT_TRUE(writer->Close());
  } else {
    out_path = dir.path() + "/out.h264";
    std::ofstream out(out_path, std::ios::binary);
    for (const EncodedImage& image : sink.images) {
      out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
  }

  // Every image decodes, without an error line.
  const test::CommandResult decoded = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -v error " + codec.ffprobe_input + " -i " +
      test::ShellQuoted(out_path) + " -f null - 2>&1");
  EXPECT_EQ(decoded.exit_status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "");

  const std::vector<int> key_flags = KeyFrameFlags(ffprobe, codec.ffprobe_input, out_path);
  ASSERT_EQ(key_flags.size(), sink.images.size());
  ASSERT_GT(key_flags.size(), static_cast<size_t>(kKeyFrameRequestAt));
  EXPECT_EQ(key_flags[0], 1);
  // No frame was dropped before the request, so the requested key frame is
  // the image of the frame that followed it.
  EXPECT_EQ(drops, 0);
  EXPECT_EQ(key_flags[kKeyFrameRequestAt], 1);
  for (size_t i = 0; i < sink.images.size(); ++i) {
    EXPECT_EQ(key_flags[i] == 1, sink.images[i]._frameType == VideoFrameType::kVideoFrameKey) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoStreamEncoderCodecsTest,
                         ::testing::Values(CodecCase{"VP8", kVideoCodecVP8, "-f ivf"},
                                           CodecCase{"H264", kVideoCodecH264, "-f h264"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vrtc
