// Independent checks of the VP8 codec against ffmpeg: its own vp8 decoder
// reads everything the encoder writes (and matches libvpx bit for bit),
// ffprobe sees our key frames, our decoder's pictures equal ffmpeg's, the
// quality matches a direct libvpx encode, and simulcast and temporal-layer
// streams decode as the layering promises.
#include <stdio.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/simulcast.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/codecs/vp8/test/direct_libvpx_encoder.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using test::ShellQuoted;

// The first test's setup: 30 fps for 5 s gives the 150 frames it reads and checks for, and 1500
// kbps is its bitrate target. MeasureAgainstTestsrc and the raw-video md5 in that test write
// 1280x720 themselves, so kWidth and kHeight cannot be changed on their own.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kSeconds = 5;
constexpr unsigned kKbps = 1500;

// SetUp skips the tests when this path is empty, so every other use of it can assume ffmpeg was
// found.
std::string Ffmpeg() { return test::FindTool("ffmpeg"); }

// testsrc2 as raw I420 frames, read one at a time from ffmpeg.
class TestSource {
 public:
  // Starts ffmpeg at once, making testsrc2 at 30 fps and stopping after `frames` frames, and
  // writing them to stdout as planar yuv420p. If popen fails, pipe_ stays null and the first
  // Next() returns nullptr.
  TestSource(int width, int height, int frames) : width_(width), height_(height) {
    const std::string command =
        Ffmpeg() +
        " -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -f rawvideo -";
    pipe_ = popen(command.c_str(), "r");
  }
  // pclose waits for ffmpeg to exit. A source that is destroyed before all its frames are read
  // still closes its pipe here.
  ~TestSource() {
    if (pipe_) pclose(pipe_);
  }
  // Reads one frame as the Y plane, then U, then V, which is the byte order of rawvideo yuv420p. A
  // short read means ffmpeg has stopped, and it returns nullptr, which ends the `while (picture =
  // source.Next())` loops in the tests.
  rtc::scoped_refptr<I420Buffer> Next() {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width_, height_);
    const size_t y = static_cast<size_t>(width_) * height_;
    // Chroma planes are half size, rounded up. At 1280x720, y is 921600 bytes and uv is 640*360 =
    // 230400 bytes; a width of 321 would give 161 chroma columns.
    const size_t uv = static_cast<size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
    if (!pipe_ || fread(buffer->MutableDataY(), 1, y, pipe_) != y ||
        fread(buffer->MutableDataU(), 1, uv, pipe_) != uv ||
        fread(buffer->MutableDataV(), 1, uv, pipe_) != uv) {
      return nullptr;
    }
    return buffer;
  }

 private:
  const int width_, height_;
  FILE* pipe_ = nullptr;
};

// Both fields stay 0 when ffmpeg's output has no matching summary line.
struct Quality {
  double psnr_y = 0;
  double ssim = 0;
};

// Decodes the IVF and sets it beside a new testsrc2 at 1280x720. The split feeds both copies into
// the psnr and ssim filters, which pair frames by order. Their summaries go to stderr, which 2>&1
// merges into the output that is searched below.
Quality MeasureAgainstTestsrc(const std::string& ivf, int frames) {
  const std::string command =
      Ffmpeg() + " -hide_banner -nostats -i " + ShellQuoted(ivf) +
      " -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " + std::to_string(frames) +
      " -lavfi \"[0:v]split[a0][a1];[1:v]format=yuv420p,split[b0][b1];[a0][b0]psnr;[a1][b1]ssim\""
      " -f null - 2>&1";
  const test::CommandResult result = test::RunCommand(command);
  Quality quality;
  std::smatch match;
  // regex_search takes the first match only. That is the psnr filter's summary, whose "y:" is the
  // mean luma PSNR over all frames.
  if (std::regex_search(result.output, match, std::regex("PSNR y:([0-9.]+)"))) {
    quality.psnr_y = std::stod(match[1]);
  }
  if (std::regex_search(result.output, match, std::regex("SSIM Y:([0-9.]+)"))) {
    quality.ssim = std::stod(match[1]);
  }
  return quality;
}

// The MD5 column of ffmpeg's framemd5 output (one line per frame).
std::vector<std::string> FrameMd5s(const std::string& input_args) {
  const test::CommandResult result = test::RunCommand(Ffmpeg() + " -hide_banner -loglevel error " +
                                                      input_args + " -f framemd5 - 2>&1");
  std::vector<std::string> md5s;
  std::smatch match;
  std::string rest = result.output;
  // Anchoring on a newline followed by "0, " skips the header lines and any log text. Each pass
  // keeps the 32-hex-digit last field and continues on the suffix, so the md5s come out in frame
  // order.
  const std::regex line("\\n0, [^\\n]*, ([0-9a-f]{32})");
  while (std::regex_search(rest, match, line)) {
    md5s.push_back(match[1]);
    rest = match.suffix();
  }
  return md5s;
}

// Collects our decoder's pictures as raw I420.
class RawSink : public DecodedImageCallback {
 public:
  // Copies each picture row by row, taking only width bytes and dropping any stride padding. This
  // makes `raw` a tightly packed yuv420p file that ffmpeg's rawvideo demuxer can read at the given
  // size. `count` is the number of pictures delivered.
  int32_t Decoded(VideoFrame& frame) override {
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    const int w = i420->width(), h = i420->height();
    for (int y = 0; y < h; ++y) Append(i420->DataY() + y * i420->StrideY(), w);
    for (int y = 0; y < (h + 1) / 2; ++y) Append(i420->DataU() + y * i420->StrideU(), (w + 1) / 2);
    for (int y = 0; y < (h + 1) / 2; ++y) Append(i420->DataV() + y * i420->StrideV(), (w + 1) / 2);
    ++count;
    return 0;
  }
  void Append(const uint8_t* data, int n) { raw.insert(raw.end(), data, data + n); }
  std::vector<uint8_t> raw;
  int count = 0;
};

// Wraps encoded bytes as a complete frame with its key flag and RTP timestamp, in the form the
// tests pass to Decode.
EncodedImage ImageOf(const std::vector<uint8_t>& data, bool key, uint32_t timestamp) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  image._completeFrame = true;
  image.SetTimestamp(timestamp);
  return image;
}

class Vp8FfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Ffmpeg().empty() || test::FindTool("ffprobe").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
    }
  }
  // A scratch directory for the IVF and YUV files that ffmpeg and ffprobe read.
  test::TempDir dir_{"vp8_ffmpeg"};
};

TEST_F(Vp8FfmpegTest, Encoder720pAgainstFfmpegAndDirectLibvpx) {
  auto encoder = CreateLibvpxVp8Encoder();
  VideoCodec codec = test::Vp8Codec(kWidth, kHeight, {}, 1, kKbps);
  // Two cores (two encoder threads), as on a small CI machine: libvpx's
  // threads spin while they wait for each other, so more threads than free
  // cores made each encode many times slower. The direct encode runs the
  // same threads.
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(2)), VRTC_VIDEO_CODEC_OK);
  test::EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  // Same size, bitrate and two threads as our encoder, so the quality comparison at the end sees
  // the same inputs.
  test::DirectLibvpxEncoder direct(kWidth, kHeight, kKbps, 2);
  ASSERT_TRUE(direct.ok());

  std::vector<std::vector<uint8_t>> direct_frames;
  TestSource source(kWidth, kHeight, kFps * kSeconds);
  int frames = 0;
  while (rtc::scoped_refptr<I420Buffer> picture = source.Next()) {
    // 3000 ticks per frame is 30 fps on the 90 kHz RTP clock.
    const uint32_t timestamp = static_cast<uint32_t>(frames * 3000);
    ASSERT_EQ(encoder->Encode(test::FrameOf(picture, timestamp), nullptr), VRTC_VIDEO_CODEC_OK);
    std::vector<uint8_t> bytes = direct.Encode(*picture, timestamp);
    // An empty result is a frame the direct encoder did not output. Only real frames go into its
    // IVF.
    if (!bytes.empty()) direct_frames.push_back(std::move(bytes));
    ++frames;
  }
  ASSERT_EQ(frames, kFps * kSeconds);
  // The encoder may drop frames on overshoot; the test compares what went out.
  ASSERT_GT(sink.frames.size(), static_cast<size_t>(frames * 9 / 10));

  std::vector<std::vector<uint8_t>> ours;
  size_t bytes = 0;
  for (const test::EncodedFrame& f : sink.frames) {
    ours.push_back(f.data);
    bytes += f.data.size();
  }
  const std::string ours_ivf = dir_.path() + "/ours.ivf";
  const std::string direct_ivf = dir_.path() + "/direct.ivf";
  ASSERT_TRUE(test::WriteFile(ours_ivf, test::IvfFile(ours, kWidth, kHeight)));
  ASSERT_TRUE(test::WriteFile(direct_ivf, test::IvfFile(direct_frames, kWidth, kHeight)));

  // Bitrate within 10 % over the 5 s.
  const double kbps = bytes * 8.0 / kSeconds / 1000.0;
  EXPECT_NEAR(kbps, kKbps, kKbps * 0.10);

  // ffmpeg's own decoder reads every frame, bit-exact with libvpx's.
  const std::vector<std::string> native = FrameMd5s("-c:v vp8 -i " + ShellQuoted(ours_ivf));
  const std::vector<std::string> reference = FrameMd5s("-c:v libvpx -i " + ShellQuoted(ours_ivf));
  ASSERT_EQ(native.size(), ours.size());
  EXPECT_EQ(native, reference);

  // ffprobe's key flags are ours.
  const test::CommandResult probe =
      test::RunCommand(test::FindTool("ffprobe") +
                       " -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                       ShellQuoted(ours_ivf));
  std::string expected_flags;
  // ffprobe prints one flags line per packet, "K_" for a key packet and "__" otherwise. The
  // strings match only if the packet count and the position of every key frame agree with the
  // sink.
  for (const test::EncodedFrame& f : sink.frames) expected_flags += f.key ? "K_\n" : "__\n";
  EXPECT_EQ(probe.output, expected_flags);

  // Our decoder's pictures equal ffmpeg's.
  auto decoder = CreateLibvpxVp8Decoder();
  // No codec settings and one core. Each test then feeds frames in order, and the second Decode
  // argument says whether frames are missing before this one.
  ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
  RawSink raw;
  decoder->RegisterDecodeCompleteCallback(&raw);
  for (const test::EncodedFrame& f : sink.frames) {
    ASSERT_EQ(decoder->Decode(ImageOf(f.data, f.key, f.timestamp), false, 0), VRTC_VIDEO_CODEC_OK);
  }
  const std::string raw_path = dir_.path() + "/ours.yuv";
  ASSERT_TRUE(test::WriteFile(raw_path, raw.raw));
  // Our decoder's packed YUV, read back as raw video, must give the same per-frame md5s as
  // ffmpeg's native decoder.
  EXPECT_EQ(FrameMd5s("-f rawvideo -pix_fmt yuv420p -s 1280x720 -i " + ShellQuoted(raw_path)),
            native);

  // Quality within 0.3 dB / 0.005 of the direct encode.
  const Quality ours_quality = MeasureAgainstTestsrc(ours_ivf, static_cast<int>(ours.size()));
  const Quality direct_quality =
      MeasureAgainstTestsrc(direct_ivf, static_cast<int>(direct_frames.size()));
  // Stores both PSNR values in gtest's XML report as well as in the printed line.
  RecordProperty("psnr_y_ours", std::to_string(ours_quality.psnr_y));
  RecordProperty("psnr_y_direct", std::to_string(direct_quality.psnr_y));
  printf(
      "VP8 720p30 %u kbps: ours %.2f dB Y, SSIM %.4f, %.0f kbps, %zu frames; direct libvpx "
      "%.2f dB, SSIM %.4f, %zu frames\n",
      kKbps, ours_quality.psnr_y, ours_quality.ssim, kbps, ours.size(), direct_quality.psnr_y,
      direct_quality.ssim, direct_frames.size());
  EXPECT_GT(ours_quality.psnr_y, 30.0);
  EXPECT_GE(ours_quality.psnr_y, direct_quality.psnr_y - 0.3);
  EXPECT_GE(ours_quality.ssim, direct_quality.ssim - 0.005);
}

TEST_F(Vp8FfmpegTest, UpperTemporalLayersCanBeLeftOut) {
  // Runs for 2, 3 and 4 temporal layers. Each run encodes 64 frames at 640x360 and 800 kbps, then
  // decodes the layer subsets TL0, TL0–1 and so on.
  for (int layers = 2; layers <= 4; ++layers) {
    auto encoder = CreateLibvpxVp8Encoder();
    VideoCodec codec = test::Vp8Codec(640, 360, {}, layers, 800);
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(2)), VRTC_VIDEO_CODEC_OK);
    test::EncodedSink sink;
    encoder->RegisterEncodeCompleteCallback(&sink);
    TestSource source(640, 360, 64);
    int index = 0;
    while (rtc::scoped_refptr<I420Buffer> picture = source.Next()) {
      encoder->Encode(test::FrameOf(picture, static_cast<uint32_t>(index++ * 3000)), nullptr);
    }
    for (int keep = 0; keep < layers; ++keep) {
      std::vector<std::vector<uint8_t>> kept;
      auto decoder = CreateLibvpxVp8Decoder();
      ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
      RawSink raw;
      decoder->RegisterDecodeCompleteCallback(&raw);
      for (const test::EncodedFrame& f : sink.frames) {
        // Drops every frame whose temporal index is above `keep`. The decoder must return OK on
        // what remains.
        if (f.info.codecSpecific.VP8.temporalIdx > keep) continue;
        kept.push_back(f.data);
        EXPECT_EQ(decoder->Decode(ImageOf(f.data, f.key, f.timestamp), false, 0),
                  VRTC_VIDEO_CODEC_OK);
      }
      // The lower bound is 64 >> (layers-1-keep) >> 1. For 3 layers, keep 0 must keep more than 8
      // frames; for keep 2, which is every layer, it must keep more than 32.
      ASSERT_GT(kept.size(), 64u >> (layers - 1 - keep) >> 1);
      // The same file names are rewritten on each pass.
      const std::string ivf = dir_.path() + "/tl.ivf";
      ASSERT_TRUE(test::WriteFile(ivf, test::IvfFile(kept, 640, 360)));
      // -xerror: any reference to a frame that was left out fails the run;
      // the pictures match ours.
      const std::vector<std::string> md5s = FrameMd5s("-xerror -c:v vp8 -i " + ShellQuoted(ivf));
      EXPECT_EQ(md5s.size(), kept.size()) << layers << " layers, up to TL" << keep;
      const std::string raw_path = dir_.path() + "/tl.yuv";
      ASSERT_TRUE(test::WriteFile(raw_path, raw.raw));
      EXPECT_EQ(FrameMd5s("-f rawvideo -pix_fmt yuv420p -s 640x360 -i " + ShellQuoted(raw_path)),
                md5s);
    }
  }
}

TEST_F(Vp8FfmpegTest, SimulcastLayoutStreamsDecodeAtTheirSizes) {
  const std::vector<VideoStream> streams = rtcmedia::GetSimulcastConfig(
      {{320, 180}, {640, 360}, {1280, 720}}, 3, false, true, kVideoCodecVP8);
  ASSERT_EQ(streams.size(), 3u);
  std::vector<test::StreamSize> sizes;
  for (const VideoStream& s : streams) {
    sizes.push_back({static_cast<int>(s.width), static_cast<int>(s.height)});
  }
  // One temporal layer and 2500 kbps in total. The per-stream limits below come from the simulcast
  // config, converted from bps to kbps by truncation.
  VideoCodec codec = test::Vp8Codec(1280, 720, sizes, 1, 2500);
  for (size_t i = 0; i < streams.size(); ++i) {
    codec.simulcastStream[i].minBitrate = static_cast<unsigned>(streams[i].min_bitrate_bps / 1000);
    codec.simulcastStream[i].targetBitrate =
        static_cast<unsigned>(streams[i].target_bitrate_bps / 1000);
    codec.simulcastStream[i].maxBitrate = static_cast<unsigned>(streams[i].max_bitrate_bps / 1000);
  }
  auto encoder = CreateLibvpxVp8Encoder();
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(2)), VRTC_VIDEO_CODEC_OK);
  test::EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  VideoBitrateAllocation allocation;
  for (size_t i = 0; i < streams.size(); ++i) {
    // Each stream's target goes to temporal layer 0 of its spatial index, and SetRates applies it
    // at 30 fps before the first frame.
    allocation.SetBitrate(i, 0, static_cast<uint32_t>(streams[i].target_bitrate_bps));
  }
  encoder->SetRates(VideoEncoder::RateControlParameters(allocation, 30.0));
  TestSource source(1280, 720, 30);
  int index = 0;
  while (rtc::scoped_refptr<I420Buffer> picture = source.Next()) {
    ASSERT_EQ(
        encoder->Encode(test::FrameOf(picture, static_cast<uint32_t>(index++ * 3000)), nullptr),
        VRTC_VIDEO_CODEC_OK);
  }
  // OfStream(s) selects one simulcast stream's frames. Of 30 inputs, each stream must output more
  // than 25, start with a key frame, and carry its configured width.
  for (int s = 0; s < 3; ++s) {
    const std::vector<test::EncodedFrame> frames = sink.OfStream(s);
    ASSERT_GT(frames.size(), 25u) << s;
    EXPECT_TRUE(frames[0].key);
    std::vector<std::vector<uint8_t>> data;
    for (const test::EncodedFrame& f : frames) {
      EXPECT_EQ(f.width, static_cast<uint32_t>(sizes[s].width));
      data.push_back(f.data);
    }
    const std::string ivf = dir_.path() + "/stream" + std::to_string(s) + ".ivf";
    ASSERT_TRUE(test::WriteFile(ivf, test::IvfFile(data, sizes[s].width, sizes[s].height)));
    // -xerror stops ffmpeg on the first decode error, and grep -c counts the frame lines. The
    // output is the count followed by a newline, so it must equal the number of frames written.
    const test::CommandResult probe =
        test::RunCommand(Ffmpeg() + " -hide_banner -loglevel error -xerror -c:v vp8 -i " +
                         ShellQuoted(ivf) + " -f framemd5 - 2>&1 | grep -c '^0,'");
    EXPECT_EQ(probe.output, std::to_string(frames.size()) + "\n") << s;
    // "-read_intervals %+#1" makes ffprobe read only the first packet, so exactly one
    // "width,height" line is expected.
    const test::CommandResult size = test::RunCommand(
        test::FindTool("ffprobe") +
        " -v error -select_streams v -show_entries frame=width,height -of csv=p=0 -read_intervals"
        " %+#1 " +
        ShellQuoted(ivf));
    EXPECT_EQ(size.output,
              std::to_string(sizes[s].width) + "," + std::to_string(sizes[s].height) + "\n")
        << s;
  }
}

TEST_F(Vp8FfmpegTest, StreamsWithFramesCutOutNeverCrashTheDecoder) {
  auto encoder = CreateLibvpxVp8Encoder();
  VideoCodec codec = test::Vp8Codec(320, 240, {}, 1, 400);
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(2)), VRTC_VIDEO_CODEC_OK);
  test::EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  // 90 frames at 320x240 and 400 kbps. At least 61 must come out for the cuts below.
  TestSource source(320, 240, 90);
  int index = 0;
  while (rtc::scoped_refptr<I420Buffer> picture = source.Next()) {
    encoder->Encode(test::FrameOf(picture, static_cast<uint32_t>(index++ * 3000)), nullptr);
  }
  ASSERT_GT(sink.frames.size(), 60u);
  // Frame i is dropped when i is a multiple of cut_every and i > 0. With 90 frames and cut_every
  // 3, frames 3, 6, … 87 go, which is 29 frames, leaving 61.
  for (int cut_every : {2, 3, 7}) {
    auto decoder = CreateLibvpxVp8Decoder();
    ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    RawSink raw;
    decoder->RegisterDecodeCompleteCallback(&raw);
    std::vector<std::vector<uint8_t>> kept;
    bool missing = false;
    int errors = 0;
    for (size_t i = 0; i < sink.frames.size(); ++i) {
      const test::EncodedFrame& f = sink.frames[i];
      // The first key frame stays so that decoding can start.
      if (i > 0 && i % cut_every == 0) {
        missing = true;
        continue;
      }
      kept.push_back(f.data);
      // `missing` is true only for the first frame after a gap, and is cleared again after that
      // Decode.
      const int result = decoder->Decode(ImageOf(f.data, f.key, f.timestamp), missing, 0);
      missing = false;
      // An error here is allowed, but any other return code fails the test.
      EXPECT_TRUE(result == VRTC_VIDEO_CODEC_OK || result == VRTC_VIDEO_CODEC_ERROR) << result;
      if (result == VRTC_VIDEO_CODEC_ERROR) ++errors;
    }
    // Every kept frame gives a picture; one key-frame request per 31 counted.
    EXPECT_EQ(raw.count, static_cast<int>(kept.size()));
    // With 90 frames out, the kept counts are 46, 61 and 78. (kept-1)/31 then gives 1, 1 and 2
    // expected errors for cut_every 2, 3 and 7.
    EXPECT_EQ(errors, static_cast<int>(kept.size() - 1) / 31) << cut_every;
    // ffmpeg reads the same cut stream without crashing either.
    const std::string ivf = dir_.path() + "/cut.ivf";
    ASSERT_TRUE(test::WriteFile(ivf, test::IvfFile(kept, 320, 240)));
    // Without -xerror, ffmpeg's default decoder may report decode errors, but it must still exit
    // with status 0 on the cut stream.
    EXPECT_EQ(test::RunCommand(Ffmpeg() + " -hide_banner -loglevel quiet -i " + ShellQuoted(ivf) +
                               " -f null -")
                  .exit_status,
              0);
  }
}

}  // namespace
}  // namespace vrtc
