// The H.264 encoder's output read by ffmpeg: its headers as trace_headers
// prints them (Main profile, CABAC, one slice, the IDR period, the slice QP
// we report), its key flags as ffprobe sees them, and its quality against
// OpenH264 driven directly with the same parameters.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "modules/video_coding/codecs/h264/test/direct_openh264_encoder.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "rtc_base/process_hooks.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Skips the test through the tool-skip macro when either ffmpeg or ffprobe cannot be found.
#define REQUIRE_FFMPEG()                                                                     \
  if (test::FfmpegPath().empty() || test::FfprobePath().empty()) {                           \
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)"); \
  }

// testsrc2 frames from ffmpeg as I420 buffers.
std::vector<rtc::scoped_refptr<I420Buffer>> SourceFrames(const test::TempDir& dir, int width,
                                                         int height, int frames) {
  const std::string raw = dir.path() + "/source.yuv";
  std::string error;
  // Writes the raw frames into `dir`. The quality test later reads this same source.yuv back as
  // its reference.
  EXPECT_TRUE(test::FfmpegEncode(
      "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30", frames,
      "-pix_fmt yuv420p -f rawvideo", raw, &error))
      << error;
  const std::vector<uint8_t> bytes = test::ReadFile(raw);
  // For 640x360 this gives 230400 luma and 57600 bytes per chroma plane, so 345600 bytes per
  // frame. A partial frame at the end is dropped.
  const size_t y_size = static_cast<size_t>(width) * height;
  const size_t c_size = y_size / 4;
  std::vector<rtc::scoped_refptr<I420Buffer>> out;
  for (size_t offset = 0; offset + y_size + 2 * c_size <= bytes.size();
       offset += y_size + 2 * c_size) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
    memcpy(buffer->MutableDataY(), &bytes[offset], y_size);
    memcpy(buffer->MutableDataU(), &bytes[offset + y_size], c_size);
    memcpy(buffer->MutableDataV(), &bytes[offset + y_size + c_size], c_size);
    out.push_back(buffer);
  }
  return out;
}

VideoCodec Codec(int width, int height, unsigned kbps) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxFramerate = 30;
  codec.startBitrate = kbps;
  // The maximum bitrate is twice the start bitrate, and a single temporal layer is used.
  codec.maxBitrate = kbps * 2;
  codec.minBitrate = 30;
  codec.simulcastStream[0].numberOfTemporalLayers = 1;
  return codec;
}

struct TracedPacket {
  std::vector<int> nal_types;
  int slices = 0;
  std::vector<int> slice_qps;
};

struct Trace {
  std::map<std::string, std::vector<int64_t>> parameter_sets;  // SPS/PPS fields, in order
  std::vector<TracedPacket> packets;
};

// Reads the output of ffmpeg's trace_headers bitstream filter. A "Packet: " line opens a new
// packet. Other lines are taken as "position name bits = value".
Trace TraceHeaders(const std::string& path) {
  const test::CommandResult result =
      test::RunCommand(test::ShellQuoted(test::FfmpegPath()) + " -nostats -hide_banner -i " +
                       test::ShellQuoted(path) + " -c copy -bsf:v trace_headers -f null - 2>&1");
  Trace trace;
  int64_t pic_init_qp_minus26 = 0;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tag_end = line.find("] ");
    // Skips lines that come from anything other than the filter.
    if (line.compare(0, 15, "[trace_headers ") != 0 || tag_end == std::string::npos) continue;
    if (line.compare(tag_end + 2, 8, "Packet: ") == 0) {
      trace.packets.emplace_back();
      continue;
    }
    std::istringstream words(line.substr(tag_end + 2));
    std::string position, name, bits, equals;
    int64_t value;
    // Lines that do not fit that five-field form, such as section titles, are skipped.
    if (!(words >> position >> name >> bits >> equals >> value) || equals != "=") continue;
    if (name == "profile_idc" || name == "entropy_coding_mode_flag") {
      // Collected before the packet check, so parameter sets that come before the first packet
      // line also count.
      trace.parameter_sets[name].push_back(value);
    }
    // Keeps the value from the latest PPS; the slice QPs below are computed from it.
    if (name == "pic_init_qp_minus26") pic_init_qp_minus26 = value;
    if (trace.packets.empty()) continue;
    TracedPacket& packet = trace.packets.back();
    if (name == "nal_unit_type") packet.nal_types.push_back(static_cast<int>(value));
    if (name == "first_mb_in_slice") ++packet.slices;
    if (name == "slice_qp_delta") {
      // Slice QP is 26 + pic_init_qp_minus26 + slice_qp_delta. For example, 0 and 4 give 30.
      packet.slice_qps.push_back(static_cast<int>(26 + pic_init_qp_minus26 + value));
    }
  }
  return trace;
}

class H264EncoderFfmpegTest : public ::testing::Test {
 protected:
  // Clears the config hook so later tests see no key_frame_interval override.
  void TearDown() override { SetConfigValueHook(nullptr); }
};

TEST_F(H264EncoderFfmpegTest, HeadersKeyFlagsAndSliceQpAsFfmpegReadsThem) {
  REQUIRE_FFMPEG();
  test::TempDir dir;
  SetConfigValueHook([](const std::string& key) {
    // Every other key gets an empty string.
    return key == "key_frame_interval" ? std::string("10") : std::string();
  });
  H264EncoderImpl encoder;
  test::EncodedSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec codec = Codec(640, 360, 800);
  ASSERT_EQ(encoder.InitEncode(&codec,
                               VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)),
            VRTC_VIDEO_CODEC_OK);
  const auto frames = SourceFrames(dir, 640, 360, 25);
  ASSERT_EQ(frames.size(), 25u);
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(
        encoder.Encode(test::FrameFromBuffer(frames[i], static_cast<uint32_t>(3000 * i)), nullptr),
        VRTC_VIDEO_CODEC_OK);
  }
  ASSERT_EQ(sink.images.size(), 25u);
  for (const test::RecordedImage& r : sink.images) {
    stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());
  }
  const std::string path = dir.path() + "/ours.h264";
  ASSERT_TRUE(test::WriteFile(path, stream));

  const Trace trace = TraceHeaders(path);
  ASSERT_EQ(trace.packets.size(), 25u);
  // 77 is the Main profile.
  for (int64_t v : trace.parameter_sets.at("profile_idc")) EXPECT_EQ(v, 77);
  // A value of 1 means CABAC.
  for (int64_t v : trace.parameter_sets.at("entropy_coding_mode_flag")) EXPECT_EQ(v, 1);
  const std::vector<test::ClipPacket> probed = test::ProbePackets(path);
  ASSERT_EQ(probed.size(), 25u);
  for (size_t i = 0; i < trace.packets.size(); ++i) {
    SCOPED_TRACE(i);
    const TracedPacket& packet = trace.packets[i];
    EXPECT_EQ(packet.slices, 1);
    // NAL unit type 5 is an IDR slice.
    const bool idr = std::count(packet.nal_types.begin(), packet.nal_types.end(), 5) > 0;
    // With the period set to 10, frames 0, 10 and 20 must be IDR.
    EXPECT_EQ(idr, i % 10 == 0);  // the configured IDR period
    const bool key = sink.images[i].image._frameType == VideoFrameType::kVideoFrameKey;
    EXPECT_EQ(key, idr);
    EXPECT_EQ(probed[i].key, key);
    ASSERT_EQ(packet.slice_qps.size(), 1u);
    // The QP the encoder reports must match the one coded in the slice header.
    EXPECT_EQ(packet.slice_qps[0], sink.images[i].image.qp_);
  }
}

struct Quality {
  // NaN when nothing is parsed, so the EXPECT_NEAR checks fail instead of passing on zeros.
  double psnr = NAN;
  double ssim = NAN;
};

// The number after the last `key` in ffmpeg's log, NaN when absent.
double ValueAfter(const std::string& log, const char* key) {
  // Uses the last occurrence, where the filters print their totals.
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return NAN;
  // atof reads the leading number and gives 0 if none is there.
  return atof(log.c_str() + at + strlen(key));
}

// "average:38.41" / "All:0.978" from ffmpeg's psnr and ssim filters, both
// from one run: the stream is decoded and the 720p source read only once.
Quality Measure(const std::string& stream, const std::string& raw) {
  // The reference input is fixed at 1280x720 raw I420, so this only measures 720p streams. Each
  // input is split in two so psnr and ssim both compare the same decoded frames.
  const test::CommandResult result = test::RunCommand(
      test::ShellQuoted(test::FfmpegPath()) + " -hide_banner -nostats -i " +
      test::ShellQuoted(stream) + " -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " +
      test::ShellQuoted(raw) +
      " -lavfi \"[0:v]split[a0][a1];[1:v]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim\""
      " -f null - 2>&1");
  Quality quality;
  quality.psnr = ValueAfter(result.output, "average:");
  quality.ssim = ValueAfter(result.output, "All:");
  return quality;
}

TEST_F(H264EncoderFfmpegTest, QualityMatchesOpenH264DrivenDirectly) {
  REQUIRE_FFMPEG();
  test::TempDir dir;
  constexpr int kFrames = 60;
  const auto frames = SourceFrames(dir, 1280, 720, kFrames);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

  H264EncoderImpl encoder;
  test::EncodedSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec codec = Codec(1280, 720, 1500);
  ASSERT_EQ(encoder.InitEncode(&codec,
                               VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)),
            VRTC_VIDEO_CODEC_OK);
  // Driven with the same size, frame rate and a 1500 kbps target that matches the codec settings.
  test::DirectOpenH264Encoder direct(1280, 720, 30, 1500000);
  std::vector<uint8_t> ours, theirs;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(
        encoder.Encode(test::FrameFromBuffer(frames[i], static_cast<uint32_t>(3000 * i)), nullptr),
        VRTC_VIDEO_CODEC_OK);
    // Each call returns that frame's bytes, which are appended into one stream.
    const std::vector<uint8_t> bytes = direct.Encode(*frames[i]);
    theirs.insert(theirs.end(), bytes.begin(), bytes.end());
  }
  for (const test::RecordedImage& r : sink.images) {
    ours.insert(ours.end(), r.bytes.begin(), r.bytes.end());
  }
  ASSERT_TRUE(test::WriteFile(dir.path() + "/ours.h264", ours));
  ASSERT_TRUE(test::WriteFile(dir.path() + "/theirs.h264", theirs));
  // The reference is the raw file that SourceFrames left in `dir`.
  const std::string raw = dir.path() + "/source.yuv";
  const Quality quality_ours = Measure(dir.path() + "/ours.h264", raw);
  const Quality quality_theirs = Measure(dir.path() + "/theirs.h264", raw);
  const double psnr_ours = quality_ours.psnr;
  const double psnr_theirs = quality_theirs.psnr;
  const double ssim_ours = quality_ours.ssim;
  const double ssim_theirs = quality_theirs.ssim;
  printf(
      "PSNR ours %.2f dB direct %.2f dB; SSIM ours %.4f direct %.4f; bytes ours %zu direct %zu\n",
      psnr_ours, psnr_theirs, ssim_ours, ssim_theirs, ours.size(), theirs.size());
  // Ours must stay within 0.3 dB PSNR and 0.005 SSIM of the direct encoder, in either direction.
  EXPECT_NEAR(psnr_ours, psnr_theirs, 0.3);
  EXPECT_NEAR(ssim_ours, ssim_theirs, 0.005);
  EXPECT_GT(psnr_ours, 30.0);
}

}  // namespace
}  // namespace vrtc
