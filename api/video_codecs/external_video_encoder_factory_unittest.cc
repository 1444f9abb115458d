/*
 * Tests for ExternalEncoder and its factory. Hand-built Annex B bitstreams check return codes,
 * key-frame detection, fragment offsets and copied timing fields, and ffmpeg-made H.264 and H.265
 * streams check the same against ffprobe's reference. Most cases wrap bytes in an
 * EncodedVideoFrameBuffer through EncodedFrame, initialise the encoder with a bare VideoCodec from
 * CodecOf, register a CollectingSink and inspect the DeliveredFrame records it keeps. Encode
 * delivers nothing until InitEncode has picked the codec and RegisterEncodeCompleteCallback has
 * set a sink. The sink's result field lets a case simulate a failed send.
 */
#include "api/video_codecs/external_video_encoder_factory.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// One delivered picture, copied out of the callback's arguments so the assertions can run after
// Encode has returned.
struct DeliveredFrame {
  VideoFrameType frame_type;
  VideoCodecType codec_type;
  uint32_t width;
  uint32_t height;
  uint32_t rtp_timestamp;
  int64_t ntp_time_ms;
  int64_t capture_time_ms;
  int qp;
  std::vector<uint8_t> data;
  std::vector<std::pair<size_t, size_t>> fragments;  // offset, length
};

class CollectingSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override {
    // A null CodecSpecificInfo is recorded as kVideoCodecGeneric, so codec_type checks also catch
    // missing info; the bytes are copied from data() over size().
    DeliveredFrame frame{image._frameType,
                         info != nullptr ? info->codecType : kVideoCodecGeneric,
                         image._encodedWidth,
                         image._encodedHeight,
                         image.Timestamp(),
                         image.ntp_time_ms_,
                         image.capture_time_ms_,
                         image.qp_,
                         std::vector<uint8_t>(image.data(), image.data() + image.size()),
                         {}};
    // Without a fragmentation header the frame keeps an empty fragments list, which fails every
    // test that expects a fragment count.
    if (fragmentation != nullptr) {
      for (size_t i = 0; i < fragmentation->Size(); ++i)
        frame.fragments.emplace_back(fragmentation->Offset(i), fragmentation->Length(i));
    }
    frames.push_back(std::move(frame));
    // Returns whatever error the test stored in result, OK by default; ErrorCodes sets
    // ERROR_SEND_FAILED to see how Encode reacts.
    return Result(result);
  }
  Result::Error result = Result::OK;
  std::vector<DeliveredFrame> frames;
};

// Every frame carries NTP time 123456 and timestamp_ms 99; only the RTP timestamp varies, and it
// is 9000 unless given.
VideoFrame FrameOf(rtc::scoped_refptr<VideoFrameBuffer> buffer, uint32_t rtp_timestamp = 9000) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(rtp_timestamp)
      .set_ntp_time_ms(123456)
      .set_timestamp_ms(99)
      .Build();
}

// Wraps a raw bitstream as a 640x360 encoded buffer; the delivered width and height come from
// these numbers.
VideoFrame EncodedFrame(std::vector<uint8_t> bitstream, uint32_t rtp_timestamp = 9000) {
  return FrameOf(EncodedVideoFrameBuffer::Create(std::move(bitstream), 640, 360), rtp_timestamp);
}

// Only codecType is set; every other field keeps the VideoCodec constructor's defaults.
VideoCodec CodecOf(VideoCodecType type) {
  VideoCodec codec;
  codec.codecType = type;
  return codec;
}

// A native buffer with no bitstream view.
class OpaqueNativeBuffer : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 2; }
  int height() const override { return 2; }
  // Converts to I420 without trouble, yet Encode still rejects the buffer, because it needs a
  // bitstream view rather than pixels.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override { return I420Buffer::Create(2, 2); }
};

// Each test gets a fresh encoder and sink; Init may be called again to switch codec on the same
// encoder, as ErrorCodes does.
class ExternalEncoderTest : public ::testing::Test {
 protected:
  void Init(VideoCodecType type) {
    VideoCodec codec = CodecOf(type);
    ASSERT_EQ(encoder_.InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)),
              VRTC_VIDEO_CODEC_OK);
  }
  ExternalEncoder encoder_;
  CollectingSink sink_;
};

TEST_F(ExternalEncoderTest, ErrorCodes) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Init(kVideoCodecH264);
  EXPECT_TRUE(log.Contains("InitEncode", rtc::LS_WARNING));
  // A start code followed by one NAL unit, reused for every call here that should succeed.
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88};
  // Fails before the buffer is examined, since no callback is registered yet.
  EXPECT_EQ(encoder_.Encode(EncodedFrame(idr), nullptr), VRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_TRUE(log.Contains("RegisterEncodeCompleteCallback() not called"));
  ASSERT_EQ(encoder_.RegisterEncodeCompleteCallback(&sink_), VRTC_VIDEO_CODEC_OK);

  // An I420 buffer is not native, so it is rejected with ERR_PARAMETER and nothing reaches the
  // sink.
  EXPECT_EQ(encoder_.Encode(FrameOf(I420Buffer::Create(16, 16)), nullptr),
            VRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(log.Contains("buffer type must be kNative"));
  EXPECT_EQ(encoder_.Encode(FrameOf(new rtc::RefCountedObject<OpaqueNativeBuffer>()), nullptr),
            VRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(log.Contains("GetI420() returned null"));
  // The bytes hold no 0 0 1 or 0 0 0 1 sequence, so no NAL unit is found and Encode returns ERROR.
  EXPECT_EQ(encoder_.Encode(EncodedFrame({0x65, 0x88, 0x00, 0x02}), nullptr),
            VRTC_VIDEO_CODEC_ERROR);
  EXPECT_TRUE(sink_.frames.empty());

  // Release keeps the callback.
  EXPECT_EQ(encoder_.Release(), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder_.Encode(EncodedFrame(idr), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sink_.frames.size(), 1u);

  // A failed send is logged and still reported as delivered.
  sink_.result = EncodedImageCallback::Result::ERROR_SEND_FAILED;
  EXPECT_EQ(encoder_.Encode(EncodedFrame(idr), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Error in parsing EncodedImage3", rtc::LS_ERROR));

  // Other codecs: nothing delivered, success.
  for (VideoCodecType type : {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecGeneric}) {
    // Re-initialising switches the codec; for these types Encode returns OK without calling the
    // sink.
    Init(type);
    EXPECT_EQ(encoder_.Encode(EncodedFrame(idr), nullptr), VRTC_VIDEO_CODEC_OK);
  }
  // Two frames: the one sent after Release and the one whose send failed; the VP8, VP9 and generic
  // passes add none.
  EXPECT_EQ(sink_.frames.size(), 2u);
}

TEST_F(ExternalEncoderTest, H264KeyFramesAndFragments) {
  Init(kVideoCodecH264);
  encoder_.RegisterEncodeCompleteCallback(&sink_);
  const std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f,  // SPS
                                    0, 0, 0, 1, 0x68, 0xce,              // PPS
                                    0, 0, 1, 0x65, 0x88, 0x84, 0x00};     // IDR
  // RTP timestamp 3000 is passed to check that it reaches the delivered image unchanged.
  ASSERT_EQ(encoder_.Encode(EncodedFrame(key, 3000), nullptr), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder_.Encode(EncodedFrame({0, 0, 1, 0x41, 0x9a, 0, 0, 1, 0x01, 0x02}), nullptr),
            VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 2u);
  const DeliveredFrame& first = sink_.frames[0];
  EXPECT_EQ(first.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(first.codec_type, kVideoCodecH264);
  EXPECT_EQ(first.data, key);
  // Each offset starts just past a start code: 4 after the first 0 0 0 1, 12 after the second at
  // bytes 8..11, and 17 after the three-byte 0 0 1 at 14..16. Each length runs to the next start
  // code or the end: 8-4=4, 14-12=2 and 21-17=4.
  EXPECT_EQ(first.fragments,
            (std::vector<std::pair<size_t, size_t>>{{4, 4}, {12, 2}, {17, 4}}));
  EXPECT_EQ(first.width, 640u);
  EXPECT_EQ(first.height, 360u);
  EXPECT_EQ(first.rtp_timestamp, 3000u);
  EXPECT_EQ(first.ntp_time_ms, 123456);
  // The frame's timestamp_ms of 99 is not carried into capture_time_ms, and no QP is reported,
  // hence -1.
  EXPECT_EQ(first.capture_time_ms, 0);
  EXPECT_EQ(first.qp, -1);
  // The second bitstream has two three-byte start codes, so two fragments, and no IDR slice, so a
  // delta frame.
  EXPECT_EQ(sink_.frames[1].frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(sink_.frames[1].fragments.size(), 2u);
}

TEST_F(ExternalEncoderTest, H265IrapPicturesAreKeyFrames) {
  Init(kVideoCodecH265);
  encoder_.RegisterEncodeCompleteCallback(&sink_);
  // The NAL unit type sits in bits 1..6 of the first header byte.
  struct Case {
    uint8_t type;
    VideoFrameType expected;
  };
  // The cases test both edges of the IRAP range 16..23: 15 and 24 are delta, 16 and 23 are key.
  const Case cases[] = {
      {1, VideoFrameType::kVideoFrameDelta},   {9, VideoFrameType::kVideoFrameDelta},
      {15, VideoFrameType::kVideoFrameDelta},  {16, VideoFrameType::kVideoFrameKey},
      {19, VideoFrameType::kVideoFrameKey},    {20, VideoFrameType::kVideoFrameKey},
      {21, VideoFrameType::kVideoFrameKey},    {23, VideoFrameType::kVideoFrameKey},
      {24, VideoFrameType::kVideoFrameDelta},  {32, VideoFrameType::kVideoFrameDelta},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    sink_.frames.clear();
    // 0x40 shifted right by one is type 32, which the last case shows is not a key type. The
    // outcome therefore follows only from the second unit, and the two start codes give two
    // fragments.
    std::vector<uint8_t> stream = {0, 0, 0, 1, 0x40, 0x01, 0x0c,  // VPS
                                   0, 0, 0, 1, static_cast<uint8_t>(c.type << 1), 0x01, 0xaf};
    ASSERT_EQ(encoder_.Encode(EncodedFrame(stream), nullptr), VRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(sink_.frames.size(), 1u);
    EXPECT_EQ(sink_.frames[0].frame_type, c.expected);
    EXPECT_EQ(sink_.frames[0].codec_type, kVideoCodecH265);
    EXPECT_EQ(sink_.frames[0].fragments.size(), 2u);
  }
}

// QueryVideoEncoder and CreateVideoEncoder are also called with VP8, which is not in the supported
// list, since the factory answers the same for any format.
TEST(ExternalVideoEncoderFactoryTest, FormatsQueryAndEncoders) {
  std::unique_ptr<VideoEncoderFactory> factory = CreateExternalVideoEncoderFactory();
  const std::vector<SdpVideoFormat> expected = {
      SdpVideoFormat("H264", {{"profile-level-id", "42001f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}}),
      SdpVideoFormat("H264", {{"profile-level-id", "42001f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "0"}}),
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}}),
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "0"}}),
      SdpVideoFormat("H265")};
  EXPECT_EQ(factory->GetSupportedFormats(), expected);
  EXPECT_EQ(factory->GetImplementations(), expected);
  for (const SdpVideoFormat& format : {expected[0], SdpVideoFormat("VP8")}) {
    VideoEncoderFactory::CodecInfo info = factory->QueryVideoEncoder(format);
    EXPECT_TRUE(info.is_hardware_accelerated);
    EXPECT_FALSE(info.has_internal_source);
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::unique_ptr<VideoEncoder> encoder = factory->CreateVideoEncoder(SdpVideoFormat("VP8"));
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(log.Contains("Create external Encoder format:VP8"));
  VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "ExternalEncoder");
  EXPECT_TRUE(info.supports_native_handle);
  EXPECT_TRUE(info.has_trusted_rate_controller);
  EXPECT_TRUE(info.is_hardware_accelerated);
  EXPECT_TRUE(encoder->isSupportVQC());
}

TEST(ExternalEncoderLogTest, SetRatesLogsAtTheLowestSeverity) {
  ExternalEncoder encoder;
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 300000);
  // LS_SENSITIVE is the lowest severity, so capturing at it sees a message logged at that level.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  encoder.SetRates(VideoEncoder::RateControlParameters(allocation, 25.0, DataRate::BitsPerSec(301600)));
  const std::string text = allocation.ToString();
  // The expected text is the allocation twice, then 301600 bps shown as 302, then the frame rate
  // 25; 302 shows the kbps value is not truncated to 301.
  EXPECT_TRUE(log.Contains("SetRates() " + text + " " + text + " 302 25", rtc::LS_SENSITIVE));
}

// Streams made by ffmpeg: every access unit is handed to the encoder as one
// frame; the key flags must match ffprobe's and the fragment counts the NAL
// units ffmpeg's own bitstream parser reports.
struct ReferencePacket {
  size_t size;
  bool key;
  size_t nal_units;
};

// Returns one entry per packet with its byte size, key flag and NAL-unit count, or an empty list
// if either tool exits with an error.
std::vector<ReferencePacket> ProbePackets(const std::string& path) {
  std::vector<ReferencePacket> packets;
  test::CommandResult probe = test::RunCommand(
      "ffprobe -v error -show_entries packet=size,flags -of csv=p=0 '" + path + "'");
  if (probe.exit_status != 0) return packets;
  std::istringstream lines(probe.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t comma = line.find(',');
    // Each csv line is size,flags; a K anywhere after the comma marks a key packet, and nal_units
    // is filled in from the trace below.
    packets.push_back({std::stoul(line.substr(0, comma)), line.find('K', comma) != std::string::npos, 0});
  }
  test::CommandResult trace = test::RunCommand("ffmpeg -hide_banner -nostats -i '" + path +
                                               "' -c copy -bsf:v trace_headers -f null - 2>&1");
  if (trace.exit_status != 0) return {};
  std::istringstream trace_lines(trace.output);
  // Starts at -1 so that lines before the first packet header are not counted; packet indices
  // follow the probe's order.
  int packet = -1;
  while (std::getline(trace_lines, line)) {
    // Each packet header line moves to the next packet, and each nal_unit_type line after it
    // counts one NAL unit; lines for packets beyond the probe's count are ignored.
    if (line.find("] Packet: ") != std::string::npos) {
      ++packet;
    } else if (packet >= 0 && packet < static_cast<int>(packets.size()) &&
               line.find(" nal_unit_type ") != std::string::npos) {
      packets[packet].nal_units++;
    }
  }
  return packets;
}

struct FfmpegStreamCase {
  const char* encoder;
  const char* params_flag;
  const char* params;
  const char* format;
  VideoCodecType codec_type;
};

class ExternalEncoderFfmpegTest : public ::testing::TestWithParam<FfmpegStreamCase> {};

TEST_P(ExternalEncoderFfmpegTest, KeyFramesAndFragmentsMatchTheReference) {
  const FfmpegStreamCase& c = GetParam();
  // Skips unless ffprobe runs and ffmpeg lists this case's encoder, so machines without the tools
  // do not fail the suite.
  if (test::RunCommand("ffprobe -version >/dev/null 2>&1").exit_status != 0 ||
      test::RunCommand(std::string("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' ") +
                       c.encoder + " '")
              .exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe with " << c.encoder << " not installed");
  }
  test::TempDir dir("external_encoder");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/stream." + c.format;
  // Key pictures every 4 frames, no B-frames: access units arrive in order.
  test::CommandResult made = test::RunCommand(
      std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 "
                  "-frames:v 9 -pix_fmt yuv420p -c:v ") +
      c.encoder + " " + c.params_flag + " " + c.params + " -f " + c.format + " '" + path + "' 2>&1");
  ASSERT_EQ(made.exit_status, 0) << made.output;

  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
  const std::vector<ReferencePacket> reference = ProbePackets(path);
  // Nine frames were encoded, so nine packets are expected.
  ASSERT_EQ(reference.size(), 9u);
  size_t total = 0;
  for (const ReferencePacket& p : reference) total += p.size;
  // When the packet sizes sum to the file size, the file can be cut into access units in order
  // without a parser.
  ASSERT_EQ(total, stream.size()) << "access units do not tile the file";

  ExternalEncoder encoder;
  VideoCodec codec = CodecOf(c.codec_type);
  encoder.InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200));
  CollectingSink sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  size_t offset = 0;
  int key_frames = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    // Slices the next access unit out of the file using the probed size.
    std::vector<uint8_t> unit(stream.begin() + offset, stream.begin() + offset + reference[i].size);
    offset += reference[i].size;
    ASSERT_EQ(encoder.Encode(EncodedFrame(unit, static_cast<uint32_t>(i * 9000)), nullptr),
              VRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(sink.frames.size(), i + 1);
    const DeliveredFrame& frame = sink.frames[i];
    SCOPED_TRACE(i);
    // The encoder's key decision must agree with ffprobe's K flag for every packet.
    EXPECT_EQ(frame.frame_type == VideoFrameType::kVideoFrameKey, reference[i].key);
    key_frames += reference[i].key ? 1 : 0;
    EXPECT_EQ(frame.data, unit);
    ASSERT_EQ(frame.fragments.size(), reference[i].nal_units);
    // Tracks where the last fragment ended; each offset must lie strictly past it, so fragments
    // never overlap and a start code sits between them.
    size_t end_of_previous = 0;
    for (const auto& fragment : frame.fragments) {
      // Each fragment starts just past a start code and ends at the next one.
      ASSERT_GE(fragment.first, 3u);
      EXPECT_EQ(frame.data[fragment.first - 1], 1);
      EXPECT_EQ(frame.data[fragment.first - 2], 0);
      EXPECT_EQ(frame.data[fragment.first - 3], 0);
      EXPECT_GT(fragment.first, end_of_previous);
      end_of_previous = fragment.first + fragment.second;
    }
    // The last fragment must reach the unit's end, so no trailing bytes are dropped.
    EXPECT_EQ(end_of_previous, unit.size());
  }
  // With a key picture every four frames among nine, frames 0, 4 and 8 are key, which gives at
  // least three.
  EXPECT_GE(key_frames, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ExternalEncoderFfmpegTest,
    ::testing::Values(
        FfmpegStreamCase{"libx264", "-bf 0 -x264-params",
                         "keyint=4:min-keyint=4:scenecut=0", "h264", kVideoCodecH264},
        // An open GOP makes the later key pictures CRA (type 21), the first
        // IDR (type 19/20): all are IRAP.
        FfmpegStreamCase{"libx265", "-x265-params",
                         "keyint=4:min-keyint=4:scenecut=0:bframes=0:open-gop=1:log-level=error",
                         "hevc", kVideoCodecH265}),
    [](const ::testing::TestParamInfo<FfmpegStreamCase>& info) {
      // The encoder name, such as libx264, becomes the suffix of the instantiated test's name.
      return std::string(info.param.encoder);
    });

}  // namespace
}  // namespace vrtc
