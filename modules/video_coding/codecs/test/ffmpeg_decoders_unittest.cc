// The libavcodec decoders against ffmpeg itself: clips that libx264 and
// libx265 encode at test time decode to the same pictures as ffmpeg's own
// decode (baseline, main with B-frames, HEVC), carry the bitstream's colour
// space, and 10-bit or 4:4:4 streams never stop the process.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// lavfi test pattern at 30 fps; its 320x180 must match the size passed to FfmpegDecodeFrames in
// the tests.
constexpr char kSource[] = "testsrc2=size=320x180:rate=30";

// Skips the test, rather than failing it, when either tool path is empty; the last two tests need
// no ffmpeg and do not use it.
#define REQUIRE_FFMPEG()                                                                     \
  if (test::FfmpegPath().empty() || test::FfprobePath().empty()) {                           \
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)"); \
  }

std::unique_ptr<VideoDecoder> MakeDecoder(bool hevc) {
  if (hevc) return std::make_unique<H265DecoderImpl>();
  return std::make_unique<H264DecoderImpl>();
}

// The static_cast needs `decoder` to come from MakeDecoder with the same `hevc`; the wrong flag
// casts to the other class.
const CodecEventReporter& Events(VideoDecoder* decoder, bool hevc) {
  if (hevc) return static_cast<H265DecoderImpl*>(decoder)->events();
  return static_cast<H264DecoderImpl*>(decoder)->events();
}

// results[i] is the answer to packet i, while the sink holds pictures in delivery order, which
// need not match.
struct DecodeRun {
  std::vector<int32_t> results;
  test::DecodedSink sink;
};

// Packet i gets RTP timestamp 3000 * (i + 1), so 20 packets span 3000 to 60000, the range the
// parameterised test checks at its end.
void DecodeAll(VideoDecoder* decoder, const std::vector<test::ClipPacket>& packets,
               DecodeRun* run) {
  decoder->RegisterDecodeCompleteCallback(&run->sink);
  for (size_t i = 0; i < packets.size(); ++i) {
    run->results.push_back(decoder->Decode(
        test::MakeEncodedImage(packets[i].bytes, static_cast<uint32_t>(3000 * (i + 1))), false, 0));
  }
}

// One ffmpeg encoding to check; name is also the file name and the suffix of the test name.
struct Clip {
  const char* name;
  bool hevc;
  const char* options;
  // Packets the decoder holds back for reordering (NO_OUTPUT answers).
  bool reorders;
};

class FfmpegDecodersTest : public ::testing::TestWithParam<Clip> {};

// Encodes 20 frames with the clip's options, cuts them as ffprobe does, decodes one packet per
// Decode call and compares the result with ffmpeg's own decode.
TEST_P(FfmpegDecodersTest, DecodesAsFfmpegDoes) {
  REQUIRE_FFMPEG();
  const Clip& clip = GetParam();
  test::TempDir dir;
  const std::string path = dir.path() + "/" + clip.name + (clip.hevc ? ".hevc" : ".h264");
  std::string error;
  ASSERT_TRUE(test::FfmpegEncode(kSource, 20, clip.options, path, &error)) << error;
  const std::vector<test::ClipPacket> packets = test::ProbePackets(path);
  // One packet per frame is required so that packet, picture and reference indexes line up.
  ASSERT_EQ(packets.size(), 20u);
  const std::vector<std::vector<uint8_t>> reference = test::FfmpegDecodeFrames(path, 320, 180);
  ASSERT_EQ(reference.size(), 20u);

  std::unique_ptr<VideoDecoder> decoder = MakeDecoder(clip.hevc);
  ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);  // any size
  DecodeRun run;
  DecodeAll(decoder.get(), packets, &run);

  std::set<uint32_t> timestamps;
  for (size_t i = 0; i < run.results.size(); ++i) {
    // NO_OUTPUT is accepted only for clips marked as reordering; any other code, or NO_OUTPUT from
    // a clip without B-frames, fails for that packet.
    EXPECT_TRUE(run.results[i] == VRTC_VIDEO_CODEC_OK ||
                (clip.reorders && run.results[i] == VRTC_VIDEO_CODEC_NO_OUTPUT))
        << "packet " << i << ": " << run.results[i];
  }
  // Not one error event may be recorded over the whole clip.
  EXPECT_EQ(Events(decoder.get(), clip.hevc).error_samples(), 0);
  // Without a flush at the end, the pictures held for reordering stay in
  // the decoder; everything delivered equals ffmpeg's pictures in order.
  const size_t delivered = run.sink.pictures.size();
  // All 20 pictures must come out when nothing is held back; for reordering clips the check lets
  // up to three stay inside the decoder.
  EXPECT_GE(delivered, clip.reorders ? 17u : 20u);
  for (size_t i = 0; i < delivered; ++i) {
    const VideoFrame& frame = run.sink.pictures[i].frame;
    ASSERT_EQ(frame.video_frame_buffer()->type(), VideoFrameBuffer::Type::kI420);
    // Delivered picture i is compared byte for byte with reference i, so any reordering fault
    // shows up as a mismatch.
    EXPECT_EQ(test::PackI420(*frame.video_frame_buffer()->GetI420()), reference[i])
        << "picture " << i;
    // The bitstream parsers read I and P slices of these streams; the QP of
    // B slices (and of libx265's P slices) they leave unknown.
    if (i == 0) {
      // Only the first picture must carry a QP; later pictures may be B pictures whose QP stays
      // unknown.
      EXPECT_TRUE(run.sink.pictures[i].qp.has_value());
    }
    // Collected to show that the timestamps are distinct and in range.
    timestamps.insert(frame.timestamp());
    // testsrc2 through libx264/libx265 defaults: colour unspecified, limited range.
    ASSERT_TRUE(frame.color_space());
  }
  // Each picture carries the RTP timestamp of the packet it came in.
  EXPECT_EQ(timestamps.size(), delivered);
  // With timestamps 3000 * (i + 1) for i from 0 to 19, each value is a multiple of 3000 from 3000
  // to 60000; a picture stamped 0 or 90 would fail.
  for (uint32_t ts : timestamps) EXPECT_TRUE(ts % 3000 == 0 && ts >= 3000 && ts <= 60000) << ts;
}

// The lambda names each instance after its Clip, for example DecodesAsFfmpegDoes/hevc_main.
INSTANTIATE_TEST_SUITE_P(
    Clips, FfmpegDecodersTest,
    ::testing::Values(
        Clip{"h264_baseline", false, "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -f h264",
             false},
        Clip{"h264_main_bframes", false,
             "-c:v libx264 -profile:v main -bf 2 -pix_fmt yuv420p -f h264", true},
        Clip{"hevc_main", true,
             "-c:v libx265 -x265-params log-level=error:bframes=0 -pix_fmt yuv420p -f hevc", false},
        Clip{"hevc_main_bframes", true,
             "-c:v libx265 -x265-params log-level=error:bframes=2 -pix_fmt yuv420p -f hevc", true}),
    [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

// In a BT.709 stream, the first image carries no colour space and takes the bitstream's; the
// second carries full-range BT.2020 and keeps it.
TEST(FfmpegDecoders, ColourSpaceFromBitstreamUnlessTheImageCarriesOne) {
  REQUIRE_FFMPEG();
  test::TempDir dir;
  const std::string path = dir.path() + "/bt709.h264";
  std::string error;
  ASSERT_TRUE(test::FfmpegEncode(kSource, 3,
                                 "-c:v libx264 -bf 0 -pix_fmt yuv420p -color_primaries bt709 "
                                 "-color_trc bt709 -colorspace bt709 -color_range tv -f h264",
                                 path, &error))
      << error;
  const std::vector<test::ClipPacket> packets = test::ProbePackets(path);
  ASSERT_FALSE(packets.empty());

  H264DecoderImpl decoder;
  test::DecodedSink sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
  // With -bf 0 each packet yields its picture at once, so this call answers OK and two pictures
  // exist after the next one.
  ASSERT_EQ(decoder.Decode(test::MakeEncodedImage(packets[0].bytes, 90), false, 0),
            VRTC_VIDEO_CODEC_OK);
  EncodedImage own = test::MakeEncodedImage(packets[1].bytes, 180);
  ColorSpace bt2020;
  bt2020.primaries = ColorSpace::PrimaryID::kBT2020;
  bt2020.transfer = ColorSpace::TransferID::kBT2020_10;
  bt2020.matrix = ColorSpace::MatrixID::kBT2020_NCL;
  bt2020.range = ColorSpace::RangeID::kFull;
  own.SetColorSpace(bt2020);
  ASSERT_EQ(decoder.Decode(own, false, 0), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink.pictures.size(), 2u);

  // What ffprobe reads from the same stream.
  const test::CommandResult probe = test::RunCommand(
      test::ShellQuoted(test::FfprobePath()) +
      " -v error -select_streams v:0 -show_entries "
      "stream=color_primaries,color_transfer,color_space,color_range -of csv=p=0 " +
      test::ShellQuoted(path));
  // ffprobe's line begins with the range "tv", which is the limited range checked below as
  // kLimited.
  EXPECT_EQ(probe.output, "tv,bt709,bt709,bt709\n");
  ASSERT_TRUE(sink.pictures[0].frame.color_space());
  const ColorSpace& from_stream = *sink.pictures[0].frame.color_space();
  EXPECT_EQ(from_stream.primaries, ColorSpace::PrimaryID::kBT709);
  EXPECT_EQ(from_stream.transfer, ColorSpace::TransferID::kBT709);
  EXPECT_EQ(from_stream.matrix, ColorSpace::MatrixID::kBT709);
  EXPECT_EQ(from_stream.range, ColorSpace::RangeID::kLimited);
  // The image's own colour space reaches the picture unchanged and wins over the bitstream's
  // BT.709.
  EXPECT_EQ(sink.pictures[1].frame.color_space(), bt2020);
}

// In a PQ-tagged stream, H.264 is expected as a 10-bit I010 picture unless the kill-switch trial
// is on; the HEVC case, run without trials, stays I420.
TEST(FfmpegDecoders, HdrTransferMakesTenBitH264UnlessSwitchedOff) {
  REQUIRE_FFMPEG();
  test::TempDir dir;
  struct Case {
    bool hevc;
    const char* trials;
    VideoFrameBuffer::Type type;
  } cases[] = {
      {false, "", VideoFrameBuffer::Type::kI010},
      {false, "VRTC-8bitH264HdrKillSwitch/Enabled/", VideoFrameBuffer::Type::kI420},
      {true, "", VideoFrameBuffer::Type::kI420},
  };
  std::vector<std::vector<uint8_t>> h264_pictures;  // the 10-bit one as 8 bits, the 8-bit one
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hevc ? "hevc " : "h264 ") + c.trials);
    const std::string path = dir.path() + (c.hevc ? "/pq.hevc" : "/pq.h264");
    std::string error;
    ASSERT_TRUE(test::FfmpegEncode(
        kSource, 2,
        std::string(c.hevc ? "-c:v libx265 -x265-params log-level=error:bframes=0 -f hevc"
                           : "-c:v libx264 -bf 0 -f h264") +
            " -pix_fmt yuv420p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
        path, &error))
        << error;
    const std::vector<test::ClipPacket> packets = test::ProbePackets(path);
    ASSERT_FALSE(packets.empty());
    // The trial string is in force only while the decoder is built and is reset before decoding,
    // so each case's expected type rests on what the decoder took at construction.
    ReplaceFieldTrials(c.trials);
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder(c.hevc);
    ReplaceFieldTrials("");
    test::DecodedSink sink;
    decoder->RegisterDecodeCompleteCallback(&sink);
    ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(decoder->Decode(test::MakeEncodedImage(packets[0].bytes, 90), false, 0),
              VRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(sink.pictures.size(), 1u);
    EXPECT_EQ(sink.pictures[0].frame.video_frame_buffer()->type(), c.type);
    if (!c.hevc) {
      // ToI420 is used, not GetI420, because the first case delivers an I010 buffer; entry 0 comes
      // from that case and entry 1 from the kill-switch case.
      h264_pictures.push_back(
          test::PackI420(*sink.pictures[0].frame.video_frame_buffer()->ToI420()));
    }
    // Every case, whatever its buffer type, must keep the bitstream's PQ transfer.
    EXPECT_EQ(sink.pictures[0].frame.color_space()->transfer, ColorSpace::TransferID::kSMPTEST2084);
  }
  // The 10-bit copy holds the same picture (I010Buffer::Copy, then back).
  ASSERT_EQ(h264_pictures.size(), 2u);
  // Equal bytes show that the 10-bit picture, brought back to 8 bits, matches the 8-bit delivery
  // exactly.
  EXPECT_EQ(h264_pictures[0], h264_pictures[1]);
}

// 10-bit streams must decode to 8-bit I420 close to ffmpeg's output. 4:4:4 streams must fail each
// packet with ERROR, deliver nothing and log the unsupported format, while the process keeps
// running.
TEST(FfmpegDecoders, TenBitAndFourFourFourNeverStopTheProcess) {
  REQUIRE_FFMPEG();
  test::TempDir dir;
  struct Case {
    const char* name;
    bool hevc;
    const char* options;
    bool decodes;
  } cases[] = {
      {"hevc_main10", true,
       "-c:v libx265 -x265-params log-level=error:bframes=0 -pix_fmt yuv420p10le -f hevc", true},
      {"h264_high10", false, "-c:v libx264 -bf 0 -pix_fmt yuv420p10le -f h264", true},
      {"h264_444", false, "-c:v libx264 -bf 0 -pix_fmt yuv444p -f h264", false},
      {"hevc_444", true,
       "-c:v libx265 -x265-params log-level=error:bframes=0 -pix_fmt yuv444p -f hevc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    std::string error;
    ASSERT_TRUE(test::FfmpegEncode(kSource, 3, c.options, path, &error)) << error;
    const std::vector<test::ClipPacket> packets = test::ProbePackets(path);
    ASSERT_EQ(packets.size(), 3u);
    const std::vector<std::vector<uint8_t>> reference = test::FfmpegDecodeFrames(path, 320, 180);

    // Errors logged from here on are captured for the log.Contains check.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder(c.hevc);
    ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    DecodeRun run;
    DecodeAll(decoder.get(), packets, &run);
    if (!c.decodes) {
      for (int32_t result : run.results) EXPECT_EQ(result, VRTC_VIDEO_CODEC_ERROR);
      EXPECT_TRUE(run.sink.pictures.empty());
      // Three refused packets still count as a single error sample.
      EXPECT_EQ(Events(decoder.get(), c.hevc).error_samples(), 1);
      EXPECT_TRUE(log.Contains("Unsupported pixel format"));
      continue;
    }
    ASSERT_EQ(run.sink.pictures.size(), 3u);
    ASSERT_EQ(reference.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const VideoFrameBuffer& buffer = *run.sink.pictures[i].frame.video_frame_buffer();
      ASSERT_EQ(buffer.type(), VideoFrameBuffer::Type::kI420);
      // 8-bit from 10-bit: ffmpeg's conversion and libyuv's may round
      // differently, by at most one step.
      const std::vector<uint8_t> ours = test::PackI420(*buffer.GetI420());
      ASSERT_EQ(ours.size(), reference[i].size());
      int max_diff = 0;
      for (size_t k = 0; k < ours.size(); ++k) {
        // The uint8_t operands promote to int, so the difference can be negative and std::abs
        // takes its size; 127 against 128 gives 1.
        max_diff = std::max(max_diff, std::abs(ours[k] - reference[i][k]));
      }
      EXPECT_LE(max_diff, 1) << "picture " << i;
    }
  }
}

// The order of calls matters, since each call meets the state the earlier calls left.
TEST(FfmpegDecoders, RefusesUnusableInputAndCalls) {
  for (bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "hevc" : "h264");
    test::ScopedLogCapture log(rtc::LS_WARNING);
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder(hevc);
    test::DecodedSink sink;
    const EncodedImage one_byte = test::MakeEncodedImage({0}, 90);

    // Decode before InitDecode, and Decode with no callback registered, both answer UNINITIALIZED;
    // the second also logs the warning checked below.
    EXPECT_EQ(decoder->Decode(one_byte, false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
    ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(decoder->Decode(one_byte, false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
    EXPECT_TRUE(log.Contains("has not been set with RegisterDecodeCompleteCallback()"));
    decoder->RegisterDecodeCompleteCallback(&sink);
    // An image without data is ERR_PARAMETER; passing it twice still records only one error
    // sample.
    EXPECT_EQ(decoder->Decode(EncodedImage(), false, 0), VRTC_VIDEO_CODEC_ERR_PARAMETER);
    EXPECT_EQ(decoder->Decode(EncodedImage(), false, 0), VRTC_VIDEO_CODEC_ERR_PARAMETER);
    EXPECT_EQ(Events(decoder.get(), hevc).error_samples(), 1);  // once per instance
    decoder->Release();
    // After Release the decoder is uninitialized again, even though the callback is still
    // registered.
    EXPECT_EQ(decoder->Decode(one_byte, false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
    EXPECT_STREQ(decoder->ImplementationName(), "FFmpeg");
  }
}

// A VideoCodec of the other type is refused with ERR_PARAMETER and one error sample; in every case
// InitDecode counts as one init sample.
TEST(FfmpegDecoders, InitDecodeAcceptsOnlyItsOwnCodecType) {
  struct Case {
    bool hevc;
    VideoCodecType type;
    int32_t result;
    int error_samples;
  } cases[] = {{false, kVideoCodecH264, VRTC_VIDEO_CODEC_OK, 0},
               {false, kVideoCodecH265, VRTC_VIDEO_CODEC_ERR_PARAMETER, 1},
               {true, kVideoCodecH265, VRTC_VIDEO_CODEC_OK, 0},
               {true, kVideoCodecH264, VRTC_VIDEO_CODEC_ERR_PARAMETER, 1}};
  for (const Case& c : cases) {
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder(c.hevc);
    VideoCodec codec;
    codec.codecType = c.type;
    codec.width = 640;
    codec.height = 360;
    EXPECT_EQ(decoder->InitDecode(&codec, 1), c.result);
    EXPECT_EQ(Events(decoder.get(), c.hevc).error_samples(), c.error_samples);
    EXPECT_EQ(Events(decoder.get(), c.hevc).init_samples(), 1);
  }
}

}  // namespace
}  // namespace vrtc
