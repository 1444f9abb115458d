// The video stream encoder with the real software codecs (libvpx VP8 and
// OpenH264), checked from outside: ten seconds of ffmpeg's testsrc2 pattern go
// through the encoder, the output is written as an IVF file (VP8) or an
// Annex B stream (H.264), and ffprobe and ffmpeg must read and decode every
// image, with key frames where they were asked for. Four VP8 simulcast
// streams under scripted CPU overuse with layer adaptation are written one
// IVF file per stream, and ffmpeg decodes each with the frames and sizes the
// adaptation left on.
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/video_coding/utility/ivf_file_writer.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/system/file_wrapper.h"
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

// One bulk read: the clips are tens of megabytes, and a byte-wise stream
// iterator walks them slowly in an unoptimised sanitizer build.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Bytes();
  const std::streamoff size = in.tellg();
  if (size <= 0) return Bytes();
  Bytes bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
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

// Writes ffmpeg's testsrc2 pattern as raw I420 frames and reads them back.
Bytes MakeTestPattern(const std::string& ffmpeg, const std::string& dir, int width, int height,
                      int frames) {
  const std::string raw_path = dir + "/testsrc2_" + std::to_string(width) + ".yuv";
  const test::CommandResult generated = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -v error -f lavfi -i testsrc2=size=" + std::to_string(width) +
      "x" + std::to_string(height) + ":rate=" + std::to_string(kFps) + " -frames:v " +
      std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + test::ShellQuoted(raw_path) +
      " 2>&1");
  EXPECT_EQ(generated.exit_status, 0) << generated.output;
  return ReadFile(raw_path);
}

// Frame `index` of a raw I420 clip.
rtc::scoped_refptr<I420Buffer> RawFrame(const Bytes& raw, int index, int width, int height) {
  const size_t frame_bytes = static_cast<size_t>(width * height * 3 / 2);
  const uint8_t* y = raw.data() + index * frame_bytes;
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + width * height / 4;
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(buffer->MutableDataY() + row * buffer->StrideY(), y + row * width, width);
  }
  for (int row = 0; row < height / 2; ++row) {
    std::memcpy(buffer->MutableDataU() + row * buffer->StrideU(), u + row * width / 2, width / 2);
    std::memcpy(buffer->MutableDataV() + row * buffer->StrideV(), v + row * width / 2, width / 2);
  }
  return buffer;
}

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
  const Bytes raw = MakeTestPattern(ffmpeg, dir.path(), kWidth, kHeight, kFrames);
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
    rtc::scoped_refptr<I420Buffer> buffer = RawFrame(raw, i, kWidth, kHeight);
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

// Keeps each simulcast stream's encoded images apart, with the index of the
// source frame they were encoded from.
class SimulcastSink : public VideoStreamEncoderInterface::EncoderSink {
 public:
  struct Image {
    int source_frame = 0;
    EncodedImage image;
  };
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    Image record{source_frame, image};
    record.image.Retain();
    streams[image.SpatialIndex().value_or(0)].push_back(std::move(record));
    return Result(Result::OK);
  }
  void OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                     VideoEncoderConfig::ContentType, int) override {
    std::string active;
    for (const VideoStream& stream : streams) active += stream.active ? '1' : '0';
    configurations.push_back({source_frame, active});
  }
  int source_frame = 0;
  // The active flags of each configuration and the frame it came with.
  std::vector<std::pair<int, std::string>> configurations;
  std::map<int, std::vector<Image>> streams;
};

// Layer adaptation leaves the source alone: its wants are not read.
class IgnoredSource : public rtc::VideoSourceInterface<VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*, const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}
};

// Streams of fixed sizes; each keeps the active flag the configuration gives.
class FourLayerFactory : public VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  std::vector<VideoStream> CreateEncoderStreams(int, int,
                                                const VideoEncoderConfig& config) override {
    const int sizes[][3] = {{80, 46, 60000}, {160, 92, 150000}, {320, 184, 400000},
                            {640, 368, 900000}};
    std::vector<VideoStream> streams;
    for (size_t i = 0; i < 4; ++i) {
      VideoStream stream;
      stream.width = static_cast<size_t>(sizes[i][0]);
      stream.height = static_cast<size_t>(sizes[i][1]);
      stream.max_framerate = kFps;
      stream.min_bitrate_bps = 30000;
      stream.target_bitrate_bps = sizes[i][2];
      stream.max_bitrate_bps = sizes[i][2];
      stream.max_qp = 56;
      stream.num_temporal_layers = 1;
      stream.active = i < config.simulcast_layers.size() ? config.simulcast_layers[i].active : true;
      streams.push_back(stream);
    }
    return streams;
  }
};

// Four VP8 simulcast streams with layer adaptation: each CPU overuse step
// switches the highest stream still on off (the lowest never), a step back
// up switches them on again. Each stream's images are written to an IVF
// file of their own, and ffmpeg must decode every image of each at the
// stream's size, error-free, which also needs a key frame where a stream
// comes back.
TEST(VideoStreamEncoderSimulcastTest, CpuOveruseStepsSwitchStreamsOffAndFfmpegDecodesEach) {
  const std::string ffmpeg = test::FindTool("ffmpeg");
  const std::string ffprobe = test::FindTool("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
  }
  constexpr int kTopWidth = 640;
  constexpr int kTopHeight = 368;
  // Four phases of 30 frames: all streams; one CPU step down; a second
  // step down; one step up.
  constexpr int kPhaseFrames = 30;
  constexpr int kSimulcastFrames = 4 * kPhaseFrames;
  test::TempDir dir("video_stream_encoder_simulcast");
  ASSERT_TRUE(dir.ok());
  const Bytes raw = MakeTestPattern(ffmpeg, dir.path(), kTopWidth, kTopHeight, kSimulcastFrames);
  ASSERT_EQ(raw.size(), static_cast<size_t>(kTopWidth * kTopHeight * 3 / 2 * kSimulcastFrames));

  test::SimulatedTimeController time(1000000);
  // The layers are the adaptation's choice here, not the quality
  // controller's (which keeps one stream in a one-to-one call).
  SetConfigValueHook([](const std::string& key) {
    if (key == "enable_video_quality_control") return std::string("false");
    if (key == "enable_simulcast_fallback") return std::string("true");
    return std::string();
  });
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  InternalEncoderFactory encoder_factory;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
  settings.encoder_factory = &encoder_factory;
  settings.bitrate_allocator_factory = allocator_factory.get();
  settings.global_config = global_config.get();
  VideoSendStream::Config send_config(nullptr);
  test::RecordingEncoderObserver stats;
  SimulcastSink sink;
  IgnoredSource source;
  auto encoder = std::make_unique<VideoStreamEncoder>(&send_config, time.clock(), 2, &stats,
                                                      settings, time.task_queue_factory());
  encoder->SetSink(&sink, false);
  encoder->SetSource(&source, DegradationPreference::ADAPT_LAYERS);
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 4;
  config.simulcast_layers.resize(4);
  config.max_bitrate_bps = 2000000;
  config.video_stream_factory = new rtc::RefCountedObject<FourLayerFactory>();
  encoder->ConfigureEncoder(std::move(config), 1200);
  encoder->OnBitrateUpdated(DataRate::KilobitsPerSec(2000), DataRate::KilobitsPerSec(2000),
                            DataRate::KilobitsPerSec(2000), 0, 50, false, {}, {}, -1, 1, -1);
  time.AdvanceTimeMs(0);

  for (int i = 0; i < kSimulcastFrames; ++i) {
    // The receivers want every stream; the wish counts once the encoder
    // has its streams (after the first frame).
    if (i == 1) encoder->UpdateDynamicSimulcast({true, true, true, true});
    // What the overuse detector does on sustained overuse and on relief.
    if (i == kPhaseFrames || i == 2 * kPhaseFrames) {
      EXPECT_TRUE(encoder->AdaptDown(AdaptationObserverInterface::kCpu));
    }
    if (i == 3 * kPhaseFrames) encoder->AdaptUp(AdaptationObserverInterface::kCpu);
    time.AdvanceTimeMs(0);
    sink.source_frame = i;
    encoder->OnFrame(VideoFrame::Builder()
                         .set_video_frame_buffer(RawFrame(raw, i, kTopWidth, kTopHeight))
                         .set_timestamp_ms(time.clock()->NowMs())
                         .Build());
    time.AdvanceTimeMs(1000 / kFps);
  }
  time.AdvanceTimeMs(100);
  encoder.reset();
  // The encoder reads its switches through the hook while it runs.
  SetConfigValueHook(nullptr);

  // The adaptation's configurations: each step takes effect with the next
  // frame.
  EXPECT_EQ(sink.configurations,
            (std::vector<std::pair<int, std::string>>{
                {0, "1111"}, {kPhaseFrames, "1110"}, {2 * kPhaseFrames, "1100"},
                {3 * kPhaseFrames, "1111"}}));

  // Streams on per phase: the lowest two throughout, the third until the
  // second step down and again after the step up, the top one only in the
  // first and last phase.
  const bool expected_on[4][4] = {{true, true, true, true},
                                  {true, true, true, true},
                                  {true, true, false, true},
                                  {true, false, false, true}};
  const int sizes[4][2] = {{80, 46}, {160, 92}, {320, 184}, {640, 368}};
  for (int stream = 0; stream < 4; ++stream) {
    SCOPED_TRACE(stream);
    const std::vector<SimulcastSink::Image>& images = sink.streams[stream];
    ASSERT_FALSE(images.empty());
    int per_phase[4] = {0, 0, 0, 0};
    for (const SimulcastSink::Image& image : images) ++per_phase[image.source_frame / kPhaseFrames];
    for (int phase = 0; phase < 4; ++phase) {
      // A stream switched on or off follows from the frame after the step;
      // one on must have sent most of its phase's frames.
      if (expected_on[stream][phase]) {
        EXPECT_GE(per_phase[phase], kPhaseFrames / 2) << "phase " << phase;
      } else {
        EXPECT_LE(per_phase[phase], 1) << "phase " << phase;
      }
    }

    const std::string path = dir.path() + "/stream" + std::to_string(stream) + ".ivf";
    std::unique_ptr<IvfFileWriter> writer =
        IvfFileWriter::Wrap(FileWrapper::OpenWriteOnly(path.c_str()), 100000000);
    for (const SimulcastSink::Image& image : images) {
      ASSERT_TRUE(writer->WriteFrame(image.image, kVideoCodecVP8));
    }
    ASSERT_TRUE(writer->Close());
    const test::CommandResult decoded = test::RunCommand(
        test::ShellQuoted(ffmpeg) + " -v error -f ivf -i " + test::ShellQuoted(path) +
        " -f null - 2>&1");
    EXPECT_EQ(decoded.exit_status, 0) << decoded.output;
    EXPECT_EQ(decoded.output, "");
    const test::CommandResult probed = test::RunCommand(
        test::ShellQuoted(ffprobe) + " -v error -f ivf -i " + test::ShellQuoted(path) +
        " -select_streams v:0 -count_frames -show_entries stream=width,height,nb_read_frames"
        " -of csv=p=0 2>&1");
    EXPECT_EQ(probed.exit_status, 0) << probed.output;
    EXPECT_EQ(probed.output, std::to_string(sizes[stream][0]) + "," +
                                 std::to_string(sizes[stream][1]) + "," +
                                 std::to_string(images.size()) + "\n");
    // A stream that comes back starts with a key frame.
    for (size_t i = 1; i < images.size(); ++i) {
      if (images[i].source_frame - images[i - 1].source_frame > kPhaseFrames / 2) {
        EXPECT_EQ(images[i].image._frameType, VideoFrameType::kVideoFrameKey) << i;
      }
    }
  }
}

}  // namespace
}  // namespace vrtc
