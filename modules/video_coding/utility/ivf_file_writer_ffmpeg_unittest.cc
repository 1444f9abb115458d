// Clips encoded by ffmpeg (libvpx VP8 and VP9, libx264), split into frames,
// written again by the IVF writer with RTP timestamps, then read by ffprobe
// (codec, size, frame count) and decoded by ffmpeg to the same frame hashes
// as the original clip.
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_coding/utility/ivf_file_writer.h"
#include "test/ivf_file.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Number of frames asked of the encoder; splitting the clip, ffprobe's count and both hash lists
// must all come back with exactly this many.
constexpr int kFrames = 12;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, which
// then fails the frame count assertion instead of crashing.
Bytes ReadClipBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Annex B access units, each starting at an access unit delimiter (type 9).
std::vector<Bytes> SplitAtDelimiters(const Bytes& stream) {
  std::vector<size_t> starts;
  // The bound i + 4 < size keeps stream[i + 4] in range; only 4-byte start codes (00 00 00 01) are
  // matched, and the low five bits of the next byte are the NAL unit type.
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1f) == 9) {
      starts.push_back(i);
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Each unit runs up to the next delimiter, the last to the end of the stream; any bytes before
    // the first delimiter are dropped.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

// The hash column of ffmpeg's framemd5 output.
std::vector<std::string> FrameHashes(const std::string& ffmpeg, const std::string& path,
                                     const std::string& input_format) {
  // Stderr is merged into the captured output so ffmpeg's error text shows up in the failure
  // message; -v error keeps normal runs quiet.
  const ::test::CommandResult result = ::test::RunCommand(
      ::test::ShellQuoted(ffmpeg) + " -v error " + input_format + " -i " + ::test::ShellQuoted(path) +
      " -f framemd5 - 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> hashes;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line without a comma gives rfind npos, and npos + 1 wraps to 0, so the whole line is kept
    // as the hash.
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

struct Clip {
  const char* name;
  VideoCodecType codec;
  const char* encode_options;
  const char* source_file;
  const char* source_format;  // how ffmpeg reads the source back
  const char* ffprobe_codec;
};

class IvfFileWriterFfmpegTest : public testing::TestWithParam<Clip> {};

TEST_P(IvfFileWriterFfmpegTest, FfprobeAndFfmpegReadTheWrittenFile) {
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  const std::string ffprobe = ::test::FindTool("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
  }
  const Clip& clip = GetParam();
  ::test::TempDir dir("ivf_writer_ffmpeg");
  const std::string source = dir.path() + "/" + clip.source_file;
  // A synthetic 352x288, 30 fps test pattern is encoded to kFrames frames, in IVF for VP8/VP9 and
  // as a raw Annex B stream for H.264.
  const std::string encode = ::test::ShellQuoted(ffmpeg) +
                             " -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=30"
                             " -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p " +
                             clip.encode_options + " " + ::test::ShellQuoted(source) + " 2>&1";
  const ::test::CommandResult encoded = ::test::RunCommand(encode);
  ASSERT_EQ(encoded.exit_status, 0) << encode << "\n" << encoded.output;
  const Bytes source_bytes = ReadClipBytes(source);
  // VP8 and VP9 frames are taken back out of ffmpeg's IVF output; H.264 has no container, so it is
  // cut at the delimiters the h264_metadata filter inserted.
  const std::vector<Bytes> frames = clip.codec == kVideoCodecH264 ? SplitAtDelimiters(source_bytes)
                                                                  : ::test::IvfFrames(source_bytes);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

  const std::string written = dir.path() + "/written.ivf";
  {
    std::unique_ptr<IvfFileWriter> writer =
        IvfFileWriter::Wrap(FileWrapper::OpenWriteOnly(written), 0);
    // Start near the 32-bit wrap so the unwrapped timestamps cross it.
    uint32_t rtp_timestamp = 0xFFFFFFFFu - 3 * 3000;
    // 3000 ticks at 90 kHz is 1/30 s, matching the 30 fps source; starting at 0xFFFFFFFF - 9000,
    // the fourth frame sits at 0xFFFFFFFF and the fifth wraps to 2999.
    for (const Bytes& frame : frames) {
      EncodedImage image;
      image.set_buffer(const_cast<uint8_t*>(frame.data()), frame.size());
      image.set_size(frame.size());
      image.SetTimestamp(rtp_timestamp);
      // The first frame must carry a size for the writer to accept it, and ffprobe is later
      // checked against these same 352x288 values.
      image._encodedWidth = 352;
      image._encodedHeight = 288;
      ASSERT_TRUE(writer->WriteFrame(image, clip.codec));
      rtp_timestamp += 3000;
    }
    ASSERT_TRUE(writer->Close());
  }

  const ::test::CommandResult probed = ::test::RunCommand(
      ::test::ShellQuoted(ffprobe) +
      " -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
      ::test::ShellQuoted(written) + " 2>&1");
  ASSERT_EQ(probed.exit_status, 0) << probed.output;
  // Each key is matched together with its trailing newline, so a value that merely starts with the
  // expected text does not pass.
  EXPECT_NE(probed.output.find(std::string("codec_name=") + clip.ffprobe_codec + "\n"), std::string::npos)
      << probed.output;
  EXPECT_NE(probed.output.find("width=352\n"), std::string::npos) << probed.output;
  EXPECT_NE(probed.output.find("height=288\n"), std::string::npos) << probed.output;
  EXPECT_NE(probed.output.find("nb_read_frames=" + std::to_string(kFrames)), std::string::npos)
      << probed.output;

  // The raw H.264 source needs -f h264 to be read, while the IVF files are detected by ffmpeg
  // itself, so the written file is read with no format option.
  const std::vector<std::string> expected = FrameHashes(ffmpeg, source, clip.source_format);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(FrameHashes(ffmpeg, written, ""), expected);
}

// -g 6 puts several keyframes in the 12 frames, -bf 0 keeps decode order equal to display order,
// and turning off alt-ref and lag avoids hidden VP8/VP9 frames that would make the packet count
// differ from kFrames.
INSTANTIATE_TEST_SUITE_P(
    Codecs, IvfFileWriterFfmpegTest,
    testing::Values(
        Clip{"vp8", kVideoCodecVP8,
             "-c:v libvpx -b:v 500k -g 6 -deadline realtime -cpu-used 8 -auto-alt-ref 0 -f ivf",
             "source.ivf", "", "vp8"},
        Clip{"vp9", kVideoCodecVP9,
             "-c:v libvpx-vp9 -b:v 500k -g 6 -deadline realtime -cpu-used 8 -auto-alt-ref 0 "
             "-lag-in-frames 0 -f ivf",
             "source.ivf", "", "vp9"},
        Clip{"h264", kVideoCodecH264,
             "-c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -g 6 "
             "-bsf:v h264_metadata=aud=insert -f h264",
             "source.h264", "-f h264", "h264"}),
    [](const testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrtc
