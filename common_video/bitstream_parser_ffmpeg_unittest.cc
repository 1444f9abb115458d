// The stream readers against ffmpeg's own bitstream readers: clips are
// encoded at test time with libx264, libx265 and libvpx, ffmpeg's
// trace_headers filter prints every header field it reads, and the QP,
// picture size and SEI text the readers find must equal what follows from
// those fields, packet by packet.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/h264/sps_vui_rewriter.h"
#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/vp9/vp9_header_parser.h"
#include "gtest/gtest.h"
#include "test/ivf_file.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Declares a local string named by the argument, holding the tool's path, and skips the test when
// FindTool finds nothing. Because it declares a variable in the enclosing scope, it must stand as
// a statement at the top of a test body.
#define REQUIRE_FFMPEG(ffmpeg)                                                       \
  const std::string ffmpeg = test::FindTool("ffmpeg");                             \
  if (ffmpeg.empty()) {                                                            \
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)"); \
  }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One traced syntax element: the name printed before the bits and the integer printed after "=".
struct Field {
  std::string name;
  int64_t value;
};

// One packet as trace_headers printed it; the fields printed before the
// first packet (the extradata) come as a packet of size 0.
struct TracedPacket {
  // Taken from the "Packet: N bytes" line. It stays 0 for the leading entry that collects the
  // extradata fields.
  size_t size = 0;
  std::vector<Field> fields;
};

// Runs ffmpeg with stream copy, so nothing is decoded, and splits its merged output into packets
// of fields. `filters` is pasted directly in front of trace_headers in the -bsf:v chain, so a
// non-empty value must end with a comma.
std::vector<TracedPacket> TraceHeaders(const std::string& ffmpeg, const std::string& clip,
                                       const std::string& filters) {
  const test::CommandResult result =
      test::RunCommand(test::ShellQuoted(ffmpeg) + " -nostats -hide_banner -i " +
                       test::ShellQuoted(clip) + " -c copy -bsf:v " + filters +
                       "trace_headers -f null - 2>&1");
  // Starts with one entry, so fields printed before the first "Packet:" line have a packet to land
  // in. As a result, trace index k is stream packet k - 1.
  std::vector<TracedPacket> packets(1);
  // A failed run gives an empty vector. Callers catch this through their size checks, and
  // CutIntoPackets returns empty for it unless the file is empty too.
  if (result.exit_status != 0) return {};
  // Lines look like "[trace_headers @ 0x..] 20   pic_init_qp_minus26   00111 = -3"
  // or "[trace_headers @ 0x..] Packet: 2611 bytes, ...".
  const std::string& out = result.output;
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find('\n', begin);
    // The last line may have no newline; it then runs to the end of the output.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(begin, end - begin);
    begin = end + 1;
    const size_t tag_end = line.find("] ");
    // Only lines carrying the trace_headers tag are read; other ffmpeg messages are skipped. The
    // tag ends at the first "] ".
    if (line.compare(0, 15, "[trace_headers ") != 0 || tag_end == std::string::npos) continue;
    std::istringstream words(line.substr(tag_end + 2));
    std::string position, name, bits, equals;
    int64_t value;
    // "Packet: " is 8 characters, so tag_end + 10 is the first digit. stoul stops at the space,
    // for example "] Packet: 2611 bytes" gives 2611.
    if (line.compare(tag_end + 2, 8, "Packet: ") == 0) {
      packets.emplace_back();
      packets.back().size = std::stoul(line.substr(tag_end + 10));
    } else if ((words >> position >> name >> bits >> equals >> value) && equals == "=" &&
               isdigit(static_cast<unsigned char>(position[0])) &&
               bits.find_first_not_of("01") == std::string::npos) {
      // Only lines shaped like the field example above reach this point: a numeric bit position, a
      // name, a bit string of only 0s and 1s, "=" and an integer. Structure titles and other text
      // fail one of these tests and are dropped.
      packets.back().fields.push_back({name, value});
    }
  }
  return packets;
}

// Cuts an Annex B file into the packets ffmpeg's parser made of it.
std::vector<std::vector<uint8_t>> CutIntoPackets(const std::vector<uint8_t>& file,
                                                 const std::vector<TracedPacket>& packets) {
  std::vector<std::vector<uint8_t>> out;
  size_t offset = 0;
  // Starts at 1 because entry 0 is the extradata, which has no size of its own in the file's
  // packet list.
  for (size_t i = 1; i < packets.size(); ++i) {
    // Compares against the remaining bytes instead of adding to the offset, so the check cannot
    // wrap. A size past the end means the trace does not describe this file.
    if (packets[i].size > file.size() - offset) return {};
    out.emplace_back(file.begin() + offset, file.begin() + offset + packets[i].size);
    offset += packets[i].size;
  }
  // The sizes must cover the file exactly. Bytes left over also give an empty result, which
  // callers treat as a mismatch.
  if (offset != file.size()) return {};
  return out;
}

// Encodes 20 frames of the lavfi `source` with `options` into dir/name. On failure it records a
// test failure with ffmpeg's output and returns "", which callers assert against.
std::string Encode(const std::string& ffmpeg, const test::TempDir& dir, const std::string& name,
                   const std::string& source, const std::string& options) {
  const std::string path = dir.path() + "/" + name;
  const test::CommandResult result = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -hide_banner -loglevel error -y -f lavfi -i " + source +
      " -frames:v 20 " + options + " " + test::ShellQuoted(path) + " 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  return result.exit_status == 0 ? path : "";
}

std::pair<int, int> ProbeSize(const std::string& ffmpeg, const std::string& clip) {
  std::string ffprobe = ffmpeg;
  // Derives the ffprobe path from ffmpeg's by replacing the last "ffmpeg", so "/usr/bin/ffmpeg"
  // becomes "/usr/bin/ffprobe".
  ffprobe.replace(ffprobe.rfind("ffmpeg"), 6, "ffprobe");
  const test::CommandResult r = test::RunCommand(
      test::ShellQuoted(ffprobe) +
      " -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
      test::ShellQuoted(clip));
  int width = 0, height = 0;
  // Output looks like "192,128". If it cannot be parsed, the pair stays 0,0, which matches no SPS
  // size.
  sscanf(r.output.c_str(), "%d,%d", &width, &height);
  return {width, height};
}

// What the QP of each packet must be from the traced fields: 26 + the PPS's
// initial QP + the last slice's delta, nothing for a weighted P (or B)
// slice, whose weight table the readers do not read past.
struct ExpectedQps {
  // One entry per traced packet that has a slice_qp_delta. Each entry is nullopt where that
  // packet's last slice is weighted.
  std::vector<absl::optional<int32_t>> qps;  // per packet with a slice
  // The matching index into CutIntoPackets' output, which is the trace index minus 1.
  std::vector<size_t> packet_index;
};

ExpectedQps ExpectedH26xQps(const std::vector<TracedPacket>& packets, bool hevc) {
  ExpectedQps expected;
  // These fields are kept across packets because PPS fields appear only in packets that carry a
  // PPS, and later packets use the last values seen.
  int64_t init_qp = 0, weighted_pred = 0, weighted_bipred = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    bool has_slice = false;
    int64_t slice_type = 0, qp_delta = 0;
    for (const Field& f : packets[i].fields) {
      // The same elements have different names in H.264 and H.265 traces.
      if (f.name == (hevc ? "init_qp_minus26" : "pic_init_qp_minus26")) init_qp = f.value;
      if (f.name == "weighted_pred_flag") weighted_pred = f.value;
      if (f.name == (hevc ? "weighted_bipred_flag" : "weighted_bipred_idc")) {
        weighted_bipred = f.value;
      }
      if (f.name == "slice_type") slice_type = hevc ? f.value : f.value % 5;
      // With several slices in one packet, each later slice overwrites the delta. The last slice's
      // delta therefore remains, as in GetLastSliceQp.
      if (f.name == "slice_qp_delta") {
        qp_delta = f.value;
        has_slice = true;
      }
    }
    // Entry 0 is the extradata, not a stream packet. Packets without a slice header get no
    // expectation.
    if (!has_slice || i == 0) continue;
    // For H.264, SP (3) counts as P, so weighted_pred_flag applies to it as it does in the parser.
    const bool p = hevc ? slice_type == 1 : (slice_type == 0 || slice_type == 3);
    const bool b = hevc ? slice_type == 0 : slice_type == 1;
    // weighted_bipred_idc 1 is explicit weighting with a table; 2 has none, so those B slices
    // still get a QP. Example: init_qp -3 and delta 2 expect 25.
    const bool weighted = (weighted_pred && p) || (b && weighted_bipred == 1);
    expected.qps.push_back(weighted ? absl::nullopt
                                    : absl::optional<int32_t>(26 + init_qp + qp_delta));
    expected.packet_index.push_back(i - 1);
  }
  return expected;
}

// `name` also serves as the clip's file name stem; `source` is a lavfi input and `options` the
// encoder arguments.
struct ClipCase {
  const char* name;
  const char* source;
  const char* options;
};

// Encodes the case, traces it, cuts the file into the traced packets and feeds them in order to
// one parser. It reads GetLastSliceQp only after packets that have an expectation, then checks the
// first SPS's size against ffprobe.
template <typename Parser>
void CheckQpsAgainstTrace(const std::string& ffmpeg, const test::TempDir& dir,
                          const ClipCase& c, bool hevc, const char* extension) {
  SCOPED_TRACE(c.name);
  const std::string clip = Encode(ffmpeg, dir, std::string(c.name) + extension, c.source,
                                  c.options);
  ASSERT_FALSE(clip.empty());
  const std::vector<TracedPacket> trace = TraceHeaders(ffmpeg, clip, "");
  // More than the extradata entry is needed, or the clip has no packets.
  ASSERT_GT(trace.size(), 1u);
  const std::vector<uint8_t> file = ReadFile(clip);
  const std::vector<std::vector<uint8_t>> packets = CutIntoPackets(file, trace);
  // Also fails when CutIntoPackets returned empty because of a size mismatch.
  ASSERT_EQ(packets.size(), trace.size() - 1) << "packet sizes do not add up to the file";
  const ExpectedQps expected = ExpectedH26xQps(trace, hevc);
  ASSERT_FALSE(expected.qps.empty());
  Parser parser;
  std::vector<absl::optional<int32_t>> found;
  size_t next = 0;
  int qps_seen = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Every packet is fed, even those without an expectation, so parameter sets in them reach the
    // parser before later slices.
    parser.ParseBitstream(packets[i].data(), packets[i].size());
    if (next < expected.packet_index.size() && expected.packet_index[next] == i) {
      found.push_back(parser.GetLastSliceQp());
      qps_seen += found.back() ? 1 : 0;
      ++next;
    }
  }
  // Comparing whole sequences means a nullopt must appear exactly where a weighted slice was
  // traced.
  EXPECT_EQ(found, expected.qps);
  // Guards against a run where every expectation is nullopt and the comparison proves nothing.
  EXPECT_GT(qps_seen, 0);

  // The SPS's cropped size is the one ffprobe reports.
  const std::pair<int, int> size = ProbeSize(ffmpeg, clip);
  // Only the first SPS is checked, and the loop breaks after it. H.264 payloads skip a one-byte
  // header; H.265 payloads skip a two-byte header whose type sits in bits 1 to 6 of the first
  // byte.
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(file.data(), file.size())) {
    const uint8_t* unit = file.data() + nalu.payload_start_offset;
    if (!hevc && H264::ParseNaluType(unit[0]) == H264::kSps) {
      absl::optional<H264SpsFields> sps = H264SpsReader::Parse(unit + 1, nalu.payload_size - 1);
      ASSERT_TRUE(sps);
      EXPECT_EQ(std::make_pair(static_cast<int>(sps->width), static_cast<int>(sps->height)),
                size);
      break;
    }
    if (hevc && ((unit[0] >> 1) & 0x3F) == 33) {
      absl::optional<H265SpsFields> sps = H265SpsReader::Parse(unit + 2, nalu.payload_size - 2);
      ASSERT_TRUE(sps);
      EXPECT_EQ(std::make_pair(static_cast<int>(sps->width), static_cast<int>(sps->height)),
                size);
      break;
    }
  }
}

// 192x128 fits whole 16-pixel blocks, while 190x106 does not. The odd source therefore makes the
// encoders signal cropping, which the SPS readers must apply to match ffprobe.
constexpr char kSource[] = "testsrc2=size=192x128:rate=30";
constexpr char kOddSource[] = "testsrc2=size=190x106:rate=30";

TEST(H264BitstreamParserFfmpegTest, QpAndSizeMatchTraceHeadersOverX264Streams) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const ClipCase cases[] = {
      {"baseline", kSource, "-c:v libx264 -profile:v baseline"},
      {"main_cavlc", kSource, "-c:v libx264 -profile:v main -coder 0"},
      {"high_cabac", kSource, "-c:v libx264 -profile:v high"},
      {"bpyramid", kSource, "-c:v libx264 -bf 2 -x264-params b-pyramid=normal"},
      {"refs4", kSource, "-c:v libx264 -refs 4 -bf 3"},
      {"slices4", kSource, "-c:v libx264 -slices 4"},
      {"interlaced", kSource, "-c:v libx264 -flags +ildct+ilme -x264-params interlaced=1"},
      {"cqm_jvt", kSource, "-c:v libx264 -x264-params cqm=jvt"},
      {"odd_crop", kOddSource, "-c:v libx264"},
      {"weightp0", kSource, "-c:v libx264 -weightp 0"},
      {"weightp2", kSource, "-c:v libx264 -weightp 2 -bf 0"},
      {"high444", kSource, "-c:v libx264 -pix_fmt yuv444p -profile:v high444"},
      {"nal_hrd_cbr", kSource,
       "-c:v libx264 -b:v 300k -minrate 300k -maxrate 300k -bufsize 300k "
       "-x264-params nal-hrd=cbr"},
  };
  for (const ClipCase& c : cases) {
    CheckQpsAgainstTrace<H264BitstreamParser>(ffmpeg, dir, c, false, ".h264");
  }
}

TEST(H265BitstreamParserFfmpegTest, QpAndSizeMatchTraceHeadersOverX265Streams) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Each variant appends to the one -x265-params value with ':'; log-level=error keeps the encoder
  // quiet.
  const std::string quiet = "-c:v libx265 -x265-params log-level=error";
  const std::string ultrafast = quiet + ":preset=ultrafast";
  const std::string c_ultrafast = ultrafast;
  const std::string medium = "-preset medium " + quiet;
  const std::string slices = quiet + ":slices=4";
  const std::string wpp = quiet + ":wpp=1:ctu=32";
  const std::string scaling = quiet + ":scaling-list=default";
  const std::string open_gop = quiet + ":open-gop=1:keyint=10:min-keyint=10:bframes=3";
  const std::string ctu16 = quiet + ":ctu=16:weightp=0:weightb=0";
  const std::string weightb = quiet + ":weightb=1";
  const std::string refs = quiet + ":ref=4:bframes=4:b-pyramid=1";
  // The c_str pointers stay valid because the strings above live until the loop below ends.
  const ClipCase cases[] = {
      {"ultrafast", kSource, c_ultrafast.c_str()},
      {"medium", kSource, medium.c_str()},
      {"slices4", kSource, slices.c_str()},
      {"wpp_ctu32", kSource, wpp.c_str()},
      {"scaling_lists", kSource, scaling.c_str()},
      {"open_gop", kSource, open_gop.c_str()},
      {"ctu16_unweighted", kOddSource, ctu16.c_str()},
      {"weightb", kSource, weightb.c_str()},
      {"refs4_bpyramid", kSource, refs.c_str()},
  };
  for (const ClipCase& c : cases) {
    CheckQpsAgainstTrace<H265BitstreamParser>(ffmpeg, dir, c, true, ".hevc");
  }
}

// For each clip, vp9::GetQp must succeed exactly on frames whose trace has base_q_idx and return
// that value. Frames without it, such as show-existing frames, must fail.
TEST(Vp9HeaderParserFfmpegTest, BaseQIndexMatchesTraceHeaders) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const ClipCase cases[] = {
      {"profile0", kSource, "-c:v libvpx-vp9 -b:v 300k -auto-alt-ref 1 -lag-in-frames 16"},
      {"profile0_realtime", kSource, "-c:v libvpx-vp9 -deadline realtime -cpu-used 8"},
      {"profile1_yuv444", kSource, "-c:v libvpx-vp9 -pix_fmt yuv444p -b:v 300k"},
      {"profile1_gbrp", kSource, "-c:v libvpx-vp9 -pix_fmt gbrp -b:v 300k"},
      {"error_resilient", kSource, "-c:v libvpx-vp9 -error-resilient 1 -b:v 200k"},
  };
  // Counted over all cases and only reported, never checked.
  int show_existing_frames = 0;
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One frame per IVF frame: superframes are split before writing.
    const std::string clip = Encode(ffmpeg, dir, std::string(c.name) + ".ivf", c.source,
                                    std::string(c.options) + " -bsf:v vp9_superframe_split");
    ASSERT_FALSE(clip.empty());
    const std::vector<TracedPacket> trace = TraceHeaders(ffmpeg, clip, "");
    const std::vector<std::vector<uint8_t>> frames = test::IvfFrames(ReadFile(clip));
    // The extradata entry shifts the trace by one, so frame i matches trace[i + 1].
    ASSERT_EQ(frames.size() + 1, trace.size());
    int with_qp = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      absl::optional<int> expected;
      for (const Field& f : trace[i + 1].fields) {
        if (f.name == "show_existing_frame" && f.value == 1) ++show_existing_frames;
        if (f.name == "base_q_idx") expected = static_cast<int>(f.value);
      }
      int qp = -1;
      const bool ok = vp9::GetQp(frames[i].data(), frames[i].size(), &qp);
      EXPECT_EQ(ok, expected.has_value()) << "frame " << i;
      if (ok && expected) {
        EXPECT_EQ(qp, *expected) << "frame " << i;
        ++with_qp;
      }
    }
    EXPECT_GT(with_qp, 0);
  }
  RecordProperty("show_existing_frames", show_existing_frames);
  std::printf("VP9 show-existing frames: %d\n", show_existing_frames);
}

// h264_metadata inserts a user-data SEI made of the UUID and the text, and TakeLastSei must give
// back the text. The 300-byte text is longer than 255 bytes, so its SEI payload size needs more
// than one size byte.
TEST(H264BitstreamParserFfmpegTest, UserDataSeiInsertedByH264MetadataIsTaken) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::string& text : {std::string("hello from the sender"), std::string(300, 'q')}) {
    SCOPED_TRACE(text.size());
    const std::string clip = Encode(
        ffmpeg, dir, "sei.h264", kSource,
        "-c:v libx264 -bsf:v " +
            test::ShellQuoted("h264_metadata=sei_user_data=086f3693-7030-4f2c-6030-21492feee5b8+" +
                              text));
    ASSERT_FALSE(clip.empty());
    const std::vector<uint8_t> file = ReadFile(clip);
    const std::vector<std::vector<uint8_t>> packets =
        CutIntoPackets(file, TraceHeaders(ffmpeg, clip, ""));
    ASSERT_FALSE(packets.empty());
    H264BitstreamParser parser;
    int taken = 0;
    for (const std::vector<uint8_t>& packet : packets) {
      parser.ParseBitstream(packet.data(), packet.size());
      // TakeLastSei returns each stored SEI once, so `taken` counts packets whose SEI was read
      // anew.
      if (absl::optional<std::string> sei = parser.TakeLastSei()) {
        EXPECT_EQ(*sei, text);
        ++taken;
      }
    }
    EXPECT_GE(taken, 1);
  }
}

// The RTP muxer's sprop-parameter-sets must decode to the stream's first SPS and PPS units, byte
// for byte, including the NAL header byte.
TEST(H264SpropParameterSetsFfmpegTest, RtpMuxerSpropDecodesToTheStreamsParameterSets) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const char* options : {"-c:v libx264 -profile:v baseline", "-c:v libx264 -profile:v high"}) {
    SCOPED_TRACE(options);
    const std::string clip = Encode(ffmpeg, dir, "sprop.h264", kSource, options);
    ASSERT_FALSE(clip.empty());
    // The muxer writes the SDP; its one packet goes to the discard port.
    const std::string sdp = dir.path() + "/sprop.sdp";
    ASSERT_EQ(test::RunCommand(test::ShellQuoted(ffmpeg) + " -hide_banner -loglevel error -y -i " +
                               test::ShellQuoted(clip) + " -c copy -frames:v 1 -f rtp -sdp_file " +
                               test::ShellQuoted(sdp) + " rtp://127.0.0.1:9 2>&1")
                  .exit_status,
              0);
    const std::vector<uint8_t> sdp_bytes = ReadFile(sdp);
    const std::string sdp_text(sdp_bytes.begin(), sdp_bytes.end());
    const size_t start = sdp_text.find("sprop-parameter-sets=");
    ASSERT_NE(start, std::string::npos) << sdp_text;
    const size_t value = start + strlen("sprop-parameter-sets=");
    // The value ends at the first ';' or line end.
    const std::string sprop = sdp_text.substr(value, sdp_text.find_first_of(";\r\n", value) - value);
    H264SpropParameterSets decoded;
    ASSERT_TRUE(decoded.Decode(sprop)) << sprop;
    // The first SPS and PPS units of the stream, byte for byte.
    const std::vector<uint8_t> file = ReadFile(clip);
    std::vector<uint8_t> sps, pps;
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(file.data(), file.size())) {
      const uint8_t* unit = file.data() + nalu.payload_start_offset;
      std::vector<uint8_t>* target = H264::ParseNaluType(unit[0]) == H264::kSps   ? &sps
                                     : H264::ParseNaluType(unit[0]) == H264::kPps ? &pps
                                                                                   : nullptr;
      // Only the first unit of each type is kept; later repeats are ignored.
      if (target && target->empty()) target->assign(unit, unit + nalu.payload_size);
    }
    EXPECT_EQ(decoded.sps_bytes, sps);
    EXPECT_EQ(decoded.pps_bytes, pps);
  }
}

// The frame hashes of a decode, without the header lines.
std::string DecodedFrameHashes(const std::string& ffmpeg, const std::string& clip) {
  // framemd5 lines starting with '#' are header lines, so the two decodes are compared by their
  // frame lines only. Failure gives "", which the caller asserts against.
  const test::CommandResult r = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -hide_banner -loglevel error -i " + test::ShellQuoted(clip) +
      " -f framemd5 - 2>&1 | grep -v '^#'");
  return r.exit_status == 0 ? r.output : "";
}

TEST(SpsVuiRewriterFfmpegTest, RewrittenX264SpsReadsBackInFfmpegAndDecodesTheSame) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Expected in the VUI as colour codes 1 and video_full_range_flag 0.
  ColorSpace bt709;
  bt709.primaries = ColorSpace::PrimaryID::kBT709;
  bt709.transfer = ColorSpace::TransferID::kBT709;
  bt709.matrix = ColorSpace::MatrixID::kBT709;
  bt709.range = ColorSpace::RangeID::kLimited;
  // -bf 0 means no reordering, so the rewritten VUI should state max_num_reorder_frames 0.
  for (const char* options : {"-c:v libx264 -bf 0 -refs 3", "-c:v libx264 -bf 0 -refs 1 -profile:v baseline"}) {
    SCOPED_TRACE(options);
    const std::string clip = Encode(ffmpeg, dir, "vui.h264", kSource, options);
    ASSERT_FALSE(clip.empty());
    const std::vector<uint8_t> file = ReadFile(clip);
    std::vector<size_t> offsets, lengths;
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(file.data(), file.size())) {
      offsets.push_back(nalu.payload_start_offset);
      lengths.push_back(nalu.payload_size);
    }
    rtc::Buffer rewritten;
    // One output offset and length per input unit, written by the rewriter.
    std::vector<size_t> out_offsets(offsets.size()), out_lengths(offsets.size());
    SpsVuiRewriter::RewriteOutgoingBitstream(file.data(), file.size(), offsets.size(),
                                             offsets.data(), lengths.data(), &bt709, &rewritten,
                                             out_offsets.data(), out_lengths.data());
    // The rewritten stream must have grown, since VUI fields were added.
    ASSERT_GT(rewritten.size(), file.size());
    const std::string rewritten_clip = dir.WriteFile(
        "vui_rewritten.h264", std::string(rewritten.data(), rewritten.data() + rewritten.size()));
    std::map<std::string, int64_t> sps_fields;
    // emplace keeps the first value of each name, so the first traced SPS decides each field.
    for (const TracedPacket& packet : TraceHeaders(ffmpeg, rewritten_clip, "")) {
      for (const Field& f : packet.fields) sps_fields.emplace(f.name, f.value);
    }
    EXPECT_EQ(sps_fields["max_num_reorder_frames"], 0);
    EXPECT_EQ(sps_fields["max_dec_frame_buffering"], sps_fields["max_num_ref_frames"]);
    EXPECT_EQ(sps_fields["video_full_range_flag"], 0);
    EXPECT_EQ(sps_fields["colour_primaries"], 1);
    EXPECT_EQ(sps_fields["transfer_characteristics"], 1);
    EXPECT_EQ(sps_fields["matrix_coefficients"], 1);
    const std::string original_hashes = DecodedFrameHashes(ffmpeg, clip);
    ASSERT_FALSE(original_hashes.empty());
    // Equal frame hashes show that only header data changed and the pictures decode the same.
    EXPECT_EQ(DecodedFrameHashes(ffmpeg, rewritten_clip), original_hashes);
  }
}

}  // namespace
}  // namespace vrtc
