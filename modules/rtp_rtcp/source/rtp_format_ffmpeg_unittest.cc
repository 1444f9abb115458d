// ffmpeg as the peer of the video payload formats, over 127.0.0.1 UDP:
// - ffmpeg depacketizes what the packetizers produce from clips it encoded,
//   and its decoded frames hash the same as decoding the clip file;
// - ffmpeg's RTP muxer sends clips to a socket the test reads, and the
//   depacketizers rebuild the clip's NAL units / frames exactly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/time_utils.h"
#include "test/child_process.h"
#include "test/ivf_file.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr uint8_t kFfmpegPayloadType = 96;
constexpr uint32_t kFfmpegSsrc = 0x5EED;
constexpr int kFrameRate = 15;
constexpr int kFrames = 20;
constexpr uint32_t kTimestampStep = 90000 / kFrameRate;
constexpr size_t kTrailingFrames = 3;

#define REQUIRE_FFMPEG(ffmpeg)                                                   \
  const std::string ffmpeg = test::FindTool("ffmpeg");                         \
  if (ffmpeg.empty()) {                                                        \
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)"); \
  }

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  const std::string content = test::ReadWholeFile(path);
  return Bytes(content.begin(), content.end());
}

enum class Bitstream { kH264, kH265, kIvf };

struct ClipFormat {
  const char* name;
  Bitstream bitstream;
  const char* encode_options;  // after the test source, before the output file
  const char* file_name;
  const char* rtpmap;          // "H264/90000"
  absl::optional<VideoCodecType> codec;
  int max_payload_len;
  H264PacketizationMode h264_mode;
};

// Encodes the clip with ffmpeg's test source; "" when ffmpeg failed.
std::string EncodeClip(const std::string& ffmpeg, const test::TempDir& dir,
                       const ClipFormat& format) {
  const std::string path = dir.path() + "/" + format.file_name;
  const std::string command =
      test::ShellQuoted(ffmpeg) + " -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=" +
      std::to_string(kFrameRate) + " -frames:v " + std::to_string(kFrames) +
      " -pix_fmt yuv420p " + format.encode_options + " " + test::ShellQuoted(path) + " 2>&1";
  const test::CommandResult result = test::RunCommand(command);
  EXPECT_EQ(result.exit_status, 0) << command << "\n" << result.output;
  return result.exit_status == 0 ? path : "";
}

// The clip of `format`, encoded once per run into a folder of its own that
// lives until the process ends: the tests that send a format and the tests
// that receive it read the same clip and never change it. A failed encode is
// not kept, so every test that needs the clip reports it.
std::string SharedClip(const std::string& ffmpeg, const ClipFormat& format) {
  // Destroyed at exit, which removes the folders.
  static std::map<const ClipFormat*, std::unique_ptr<test::TempDir>> dirs;
  static std::map<const ClipFormat*, std::string>* const clips =
      new std::map<const ClipFormat*, std::string>();
  auto it = clips->find(&format);
  if (it != clips->end()) return it->second;
  std::unique_ptr<test::TempDir>& dir = dirs[&format];
  if (!dir) dir = std::make_unique<test::TempDir>("rtp_format_ffmpeg_clip");
  if (!dir->ok()) return "";
  const std::string clip = EncodeClip(ffmpeg, *dir, format);
  if (!clip.empty()) clips->emplace(&format, clip);
  return clip;
}

// The MD5 of each decoded frame, in order (the last field of framemd5 lines).
std::vector<std::string> FrameHashes(const std::string& framemd5) {
  std::vector<std::string> hashes;
  std::istringstream lines(framemd5);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

std::vector<std::string> DecodeFileHashes(const std::string& ffmpeg, const std::string& path) {
  const test::CommandResult result = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -hide_banner -loglevel error -i " + test::ShellQuoted(path) +
      " -fps_mode passthrough -f framemd5 -");
  EXPECT_EQ(result.exit_status, 0);
  return FrameHashes(result.output);
}

bool IsAccessUnitDelimiter(Bitstream bitstream, uint8_t header) {
  return bitstream == Bitstream::kH264 ? (header & 0x1F) == 9 : ((header >> 1) & 0x3F) == 35;
}

// Access units of an Annex B stream encoded with delimiters.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream, Bitstream bitstream) {
  std::vector<Bytes> units;
  size_t unit_start = 0;
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(stream.data(), stream.size())) {
    if (IsAccessUnitDelimiter(bitstream, stream[nalu.payload_start_offset]) &&
        nalu.start_offset > unit_start) {
      units.emplace_back(stream.begin() + unit_start, stream.begin() + nalu.start_offset);
      unit_start = nalu.start_offset;
    }
  }
  if (unit_start < stream.size()) units.emplace_back(stream.begin() + unit_start, stream.end());
  return units;
}

// The NAL units of an Annex B stream, without start codes.
std::vector<Bytes> SplitNalus(const Bytes& stream) {
  std::vector<Bytes> nalus;
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(stream.data(), stream.size())) {
    const auto begin = stream.begin() + nalu.payload_start_offset;
    nalus.emplace_back(begin, begin + nalu.payload_size);
  }
  return nalus;
}

int OpenUdpSocket(uint16_t port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  if (bound_port) *bound_port = ntohs(address.sin_port);
  return fd;
}

// An even port whose odd neighbour (for RTCP) was free a moment ago.
uint16_t PickFreeRtpPort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t port = 0;
    const int probe = OpenUdpSocket(0, &port);
    if (probe < 0) continue;
    close(probe);
    port &= ~1;
    const int rtp = OpenUdpSocket(port, nullptr);
    const int rtcp = OpenUdpSocket(port + 1, nullptr);
    if (rtp >= 0) close(rtp);
    if (rtcp >= 0) close(rtcp);
    if (rtp >= 0 && rtcp >= 0 && port > 1024) return port;
  }
  return 0;
}

// Whether some socket is bound to UDP `port` (the receiver is listening).
bool UdpPortBound(uint16_t port) {
  char wanted[8];
  snprintf(wanted, sizeof(wanted), ":%04X ", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address ..." : the local address comes first.
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if ((local + " ").find(wanted) != std::string::npos) return true;
    }
  }
  return false;
}

class UdpSender {
 public:
  explicit UdpSender(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(port);
  }
  ~UdpSender() {
    if (fd_ >= 0) close(fd_);
  }
  bool Send(const uint8_t* data, size_t size, uint16_t port_offset = 0) {
    sockaddr_in to = to_;
    to.sin_port = htons(ntohs(to_.sin_port) + port_offset);
    return sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(size);
  }

 private:
  const int fd_;
  sockaddr_in to_ = {};
};

// The packetizer of one frame for the format under test.
std::unique_ptr<RtpPacketizer> PacketizerFor(const ClipFormat& format, const Bytes& frame,
                                             size_t frame_index, bool key_frame,
                                             RTPFragmentationHeader* table) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = format.max_payload_len;
  RTPVideoHeader header;
  switch (format.bitstream) {
    case Bitstream::kH264:
    case Bitstream::kH265: {
      const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(frame.data(), frame.size());
      table->Resize(nalus.size());
      for (size_t i = 0; i < nalus.size(); ++i) {
        table->fragmentationOffset[i] = nalus[i].payload_start_offset;
        table->fragmentationLength[i] = nalus[i].payload_size;
      }
      if (format.bitstream == Bitstream::kH264) {
        header.video_type_header.emplace<RTPVideoHeaderH264>().packetization_mode =
            format.h264_mode;
      } else {
        header.video_type_header.emplace<RTPVideoHeaderH265>();
      }
      break;
    }
    case Bitstream::kIvf:
      if (format.codec == kVideoCodecVP8) {
        auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
        vp8.InitRTPVideoHeaderVP8();
        vp8.pictureId = static_cast<int16_t>(frame_index & 0x7FFF);
      } else {
        // One spatial and one temporal layer, non-flexible; the clip has a
        // single key frame, its first.
        auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
        vp9.InitRTPVideoHeaderVP9();
        vp9.picture_id = static_cast<int16_t>(frame_index & 0x7FFF);
        vp9.inter_pic_predicted = !key_frame;
        if (key_frame) {
          vp9.ss_data_available = true;
          vp9.num_spatial_layers = 1;
          vp9.spatial_layer_resolution_present = true;
          vp9.width[0] = 320;
          vp9.height[0] = 240;
          vp9.gof.SetGofInfoVP9(kTemporalStructureMode1);
        }
      }
      break;
  }
  return RtpPacketizer::CreateForCodec(format.codec, frame, limits, header, table);
}

struct SendCounts {
  int packets = 0;
  int aggregated = 0;  // STAP-A / AP
  int fragmented = 0;  // FU-A / FU
};

// RFC 6184's packetization-mode number, which is not the enum's value:
// NonInterleaved (0) is mode 1, SingleNalUnit (1) is mode 0.
std::string SdpPacketizationMode(H264PacketizationMode mode) {
  switch (mode) {
    case H264PacketizationMode::NonInterleaved:
      return "1";
    case H264PacketizationMode::SingleNalUnit:
      return "0";
  }
  return "";
}

void CheckFfmpegDecodesOurPackets(const ClipFormat& format) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir("rtp_format_ffmpeg");
  ASSERT_TRUE(dir.ok());
  const std::string clip = SharedClip(ffmpeg, format);
  ASSERT_FALSE(clip.empty());
  const std::vector<std::string> reference = DecodeFileHashes(ffmpeg, clip);
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));

  const Bytes stream = ReadFile(clip);
  const std::vector<Bytes> frames =
      format.bitstream == Bitstream::kIvf ? test::IvfFrames(stream) : SplitAccessUnits(stream, format.bitstream);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

  const uint16_t port = PickFreeRtpPort();
  ASSERT_NE(port, 0);
  std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=norvane\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=video " + std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 " +
                    format.rtpmap + "\r\n";
  if (format.bitstream == Bitstream::kH264) {
    sdp += "a=fmtp:96 packetization-mode=" + SdpPacketizationMode(format.h264_mode) + "\r\n";
  }
  const std::string sdp_path = dir.WriteFile("stream.sdp", sdp);
  const std::string hashes_path = dir.path() + "/received.framemd5";
  test::ChildProcess receiver(dir.path() + "/ffmpeg.log",
                              {ffmpeg, "-hide_banner", "-loglevel", "warning",
                               "-protocol_whitelist", "file,udp,rtp",
                               // Probing would wait for seconds of stream the
                               // clip does not have; a threaded decoder would
                               // hold its last frames until the input ends.
                               "-analyzeduration", "200000", "-threads", "1", "-i", sdp_path,
                               "-frames:v", std::to_string(kFrames), "-fps_mode",
                               "passthrough", "-f", "framemd5",
                               hashes_path});
  ASSERT_TRUE(receiver.started());
  ASSERT_TRUE(test::WaitUntil([&] { return UdpPortBound(port); }, test::kLongWaitMs))
      << receiver.Output();

  UdpSender sender(port);
  SendCounts counts;
  uint16_t sequence_number = 1;
  // The clip's first frames once more at the end: a receiver knows a frame
  // is complete when the next one begins, and a decoder may hold a frame
  // back until it has the next.
  for (size_t i = 0; i < frames.size() + kTrailingFrames; ++i) {
    const Bytes& frame = frames[i % frames.size()];
    RTPFragmentationHeader table;
    std::unique_ptr<RtpPacketizer> packetizer = PacketizerFor(format, frame, i, i % frames.size() == 0, &table);
    ASSERT_GT(packetizer->RemainingPackets(), 0u) << "frame " << i;
    while (packetizer->RemainingPackets() > 0) {
      RtpPacketToSend packet(nullptr);
      packet.SetPayloadType(kFfmpegPayloadType);
      packet.SetSequenceNumber(sequence_number++);
      packet.SetTimestamp(static_cast<uint32_t>(i * kTimestampStep));
      packet.SetSsrc(kFfmpegSsrc);
      ASSERT_TRUE(packetizer->FillNextPacket(&packet));
      ASSERT_LE(packet.payload().size(), static_cast<size_t>(format.max_payload_len));
      const uint8_t first = packet.payload()[0];
      if (format.bitstream == Bitstream::kH264) {
        counts.aggregated += (first & 0x1F) == 24;
        counts.fragmented += (first & 0x1F) == 28;
      } else if (format.bitstream == Bitstream::kH265) {
        counts.aggregated += ((first >> 1) & 0x3F) == 48;
        counts.fragmented += ((first >> 1) & 0x3F) == 49;
      }
      ASSERT_TRUE(sender.Send(packet.data(), packet.size()));
      // The receiver reads on its own pace; loopback drops what overflows.
      if (++counts.packets % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // ffmpeg stops after the clip's frame count. Should frames be missing, a
  // compound RTCP packet (an empty receiver report and a BYE) on the RTCP
  // port ends its input (ffmpeg ignores packets shorter than an RTP header,
  // so the BYE cannot come alone). It is sent only after a pause, as ffmpeg
  // reads RTCP ahead of the RTP packets it has queued.
  const uint8_t kBye[] = {0x80, 201, 0x00, 0x01, 0x00, 0x00, kFfmpegSsrc >> 8, kFfmpegSsrc & 0xFF,
                          0x81, 203, 0x00, 0x01, 0x00, 0x00, kFfmpegSsrc >> 8, kFfmpegSsrc & 0xFF};
  if (!test::WaitUntil([&] { return receiver.Exited(); }, 3000)) {
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          sender.Send(kBye, sizeof(kBye), 1);
          return receiver.Exited();
        },
        test::kLongWaitMs))
        << receiver.Output();
  }
  const Bytes received = ReadFile(hashes_path);
  EXPECT_EQ(FrameHashes(std::string(received.begin(), received.end())), reference)
      << receiver.Output();
  if (format.bitstream == Bitstream::kH264 &&
      format.h264_mode == H264PacketizationMode::NonInterleaved) {
    EXPECT_GT(counts.aggregated, 0) << "the limits should make STAP-A packets";
    EXPECT_GT(counts.fragmented, 0) << "the limits should make FU-A packets";
  }
  if (format.bitstream == Bitstream::kH264 &&
      format.h264_mode == H264PacketizationMode::SingleNalUnit) {
    EXPECT_EQ(counts.aggregated + counts.fragmented, 0);
  }
  if (format.bitstream == Bitstream::kH265) {
    EXPECT_GT(counts.fragmented, 0) << "the limits should make FU packets";
  }
}

const ClipFormat kH264NonInterleaved = {
    "H.264 packetization-mode=1", Bitstream::kH264,
    "-c:v libx264 -preset veryfast -g 10 -bf 0 -x264-params aud=1 -f h264", "clip.h264",
    "H264/90000", kVideoCodecH264, 1000,
    H264PacketizationMode::NonInterleaved};
const ClipFormat kH264SingleNalUnit = {
    "H.264 packetization-mode=0", Bitstream::kH264,
    "-c:v libx264 -preset veryfast -g 10 -bf 0 -x264-params aud=1:slice-max-size=1000 -f h264",
    "clip.h264", "H264/90000", kVideoCodecH264, 1200,
    H264PacketizationMode::SingleNalUnit};
const ClipFormat kH265 = {
    "H.265", Bitstream::kH265,
    "-c:v libx265 -preset ultrafast -x265-params aud=1:bframes=0:keyint=10:log-level=error -f hevc",
    "clip.hevc", "H265/90000", kVideoCodecH265, 1000, H264PacketizationMode::NonInterleaved};
const ClipFormat kVp8 = {"VP8", Bitstream::kIvf,
                         "-c:v libvpx -b:v 400k -g 1000 -deadline realtime -cpu-used 8 -auto-alt-ref 0 -f ivf", "clip.ivf",
                         "VP8/90000", kVideoCodecVP8, 1000,
                         H264PacketizationMode::NonInterleaved};
const ClipFormat kVp9 = {
    "VP9", Bitstream::kIvf,
    "-c:v libvpx-vp9 -b:v 400k -g 1000 -deadline realtime -cpu-used 8 -lag-in-frames 0 "
    "-auto-alt-ref 0 -f ivf",
    "clip.ivf", "VP9/90000", kVideoCodecVP9, 1000, H264PacketizationMode::NonInterleaved};

TEST(RtpFormatFfmpegTest, FfmpegDecodesH264NonInterleaved) {
  CheckFfmpegDecodesOurPackets(kH264NonInterleaved);
}
TEST(RtpFormatFfmpegTest, FfmpegDecodesH264SingleNalUnit) {
  CheckFfmpegDecodesOurPackets(kH264SingleNalUnit);
}
TEST(RtpFormatFfmpegTest, FfmpegDecodesH265) { CheckFfmpegDecodesOurPackets(kH265); }
TEST(RtpFormatFfmpegTest, FfmpegDecodesVp8) { CheckFfmpegDecodesOurPackets(kVp8); }
TEST(RtpFormatFfmpegTest, FfmpegDecodesVp9) { CheckFfmpegDecodesOurPackets(kVp9); }

// Every RTP payload ffmpeg sends for a clip, in order.
std::vector<RtpPacketReceived> ReceiveFromFfmpegMuxer(const std::string& ffmpeg,
                                                      const test::TempDir& dir,
                                                      const std::string& clip) {
  std::vector<RtpPacketReceived> packets;
  uint16_t port = 0;
  const int fd = OpenUdpSocket(0, &port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return packets;
  const int kReceiveBuffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
  test::ChildProcess sender(dir.path() + "/muxer.log",
                            {ffmpeg, "-hide_banner", "-loglevel", "error", "-re", "-i", clip,
                             "-c", "copy", "-f", "rtp", "-payload_type", "96",
                             "rtp://127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(sender.started());
  const int64_t deadline = rtc::MonotonicMillis() + test::kLongWaitMs;
  int64_t exited_at = -1;
  while (rtc::MonotonicMillis() < deadline) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0) {
      uint8_t buffer[2048];
      const ssize_t size = recv(fd, buffer, sizeof(buffer), 0);
      if (size <= 0) continue;
      RtpPacketReceived packet;
      if (packet.Parse(buffer, static_cast<size_t>(size))) packets.push_back(packet);
      continue;
    }
    // Nothing for 100 ms: done once the muxer has ended and the socket has
    // stayed quiet for a while after.
    if (exited_at < 0 && sender.Exited()) exited_at = rtc::MonotonicMillis();
    if (exited_at >= 0 && rtc::MonotonicMillis() - exited_at > 500) break;
  }
  EXPECT_GE(exited_at, 0) << "the muxer did not end: " << sender.Output();
  close(fd);
  return packets;
}

// "" when the unit lists are equal, else where they first differ (the lists
// are too long for a readable dump).
std::string FirstDifference(const std::vector<Bytes>& actual, const std::vector<Bytes>& expected) {
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] == expected[i]) continue;
    std::ostringstream out;
    out << "unit " << i << ": " << actual[i].size() << " bytes, expected "
        << expected[i].size();
    for (size_t b = 0; b < std::min(actual[i].size(), expected[i].size()); ++b) {
      if (actual[i][b] != expected[i][b]) {
        out << "; first differing byte " << b;
        break;
      }
    }
    return out.str();
  }
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " units, expected " + std::to_string(expected.size());
  }
  return "";
}

// What a frame assembler makes of H.264/H.265 depacketized payloads: the NAL
// units, aggregations split and fragments joined.
std::vector<Bytes> RebuildNalus(VideoCodecType codec, const std::vector<RtpPacketReceived>& packets,
                                int* aggregated, int* fragmented) {
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(codec);
  std::vector<Bytes> nalus;
  const size_t header_size = codec == kVideoCodecH264 ? 1 : 2;
  for (const RtpPacketReceived& packet : packets) {
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_TRUE(depacketizer->ParsePayload(&parsed, packet.payload().data(),
                                           packet.payload().size()));
    const uint8_t* p = parsed.payload;
    const size_t n = parsed.payload_length;
    bool aggregate = false;
    bool fragment = false;
    if (codec == kVideoCodecH264) {
      const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
      aggregate = h264.packetization_type == kH264StapA;
      fragment = h264.packetization_type == kH264FuA;
    } else {
      const auto& h265 = absl::get<RTPVideoHeaderH265>(parsed.video_header.video_type_header);
      aggregate = h265.packetization_type == kH265AP;
      fragment = h265.packetization_type == kH265FU;
    }
    *aggregated += aggregate;
    *fragmented += fragment;
    if (aggregate) {
      for (size_t i = header_size; i + 2 <= n;) {
        const size_t size = (p[i] << 8) | p[i + 1];
        nalus.emplace_back(p + i + 2, p + i + 2 + size);
        i += 2 + size;
      }
    } else if (fragment && !parsed.video_header.is_first_packet_in_frame) {
      if (!nalus.empty()) nalus.back().insert(nalus.back().end(), p, p + n);
    } else {
      nalus.emplace_back(p, p + n);
    }
  }
  return nalus;
}

void CheckWeRebuildFfmpegNalus(const ClipFormat& format) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir("rtp_format_ffmpeg");
  ASSERT_TRUE(dir.ok());
  const std::string clip = SharedClip(ffmpeg, format);
  ASSERT_FALSE(clip.empty());
  const std::vector<RtpPacketReceived> packets = ReceiveFromFfmpegMuxer(ffmpeg, dir, clip);
  ASSERT_FALSE(packets.empty());
  int aggregated = 0;
  int fragmented = 0;
  const std::vector<Bytes> rebuilt =
      RebuildNalus(*format.codec, packets, &aggregated, &fragmented);
  // Zero bytes after a unit are Annex B padding, not the unit's: ffmpeg's
  // HEVC muxer sends the one before a 4-byte start code along.
  auto strip_trailing_zeros = [](std::vector<Bytes> units) {
    for (Bytes& unit : units) {
      while (!unit.empty() && unit.back() == 0) unit.pop_back();
    }
    return units;
  };
  EXPECT_EQ(FirstDifference(strip_trailing_zeros(rebuilt),
                            strip_trailing_zeros(SplitNalus(ReadFile(clip)))),
            "");
  EXPECT_GT(fragmented, 0) << "key frames exceed ffmpeg's packet size";
  ::testing::Test::RecordProperty("aggregated", aggregated);
  ::testing::Test::RecordProperty("fragmented", fragmented);
}

TEST(RtpFormatFfmpegTest, WeRebuildH264FromFfmpegsMuxer) {
  CheckWeRebuildFfmpegNalus(kH264NonInterleaved);
}
TEST(RtpFormatFfmpegTest, WeRebuildH265FromFfmpegsMuxer) { CheckWeRebuildFfmpegNalus(kH265); }

TEST(RtpFormatFfmpegTest, WeRebuildVp8FromFfmpegsMuxer) {
  REQUIRE_FFMPEG(ffmpeg);
  test::TempDir dir("rtp_format_ffmpeg");
  ASSERT_TRUE(dir.ok());
  const std::string clip = SharedClip(ffmpeg, kVp8);
  ASSERT_FALSE(clip.empty());
  const std::vector<RtpPacketReceived> packets = ReceiveFromFfmpegMuxer(ffmpeg, dir, clip);
  ASSERT_FALSE(packets.empty());
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(kVideoCodecVP8);
  std::vector<Bytes> frames;
  Bytes frame;
  int key_frames = 0;
  for (const RtpPacketReceived& packet : packets) {
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer->ParsePayload(&parsed, packet.payload().data(),
                                           packet.payload().size()));
    if (parsed.video_header.is_first_packet_in_frame &&
        parsed.video_header.frame_type == VideoFrameType::kVideoFrameKey) {
      ++key_frames;
      EXPECT_EQ(parsed.video_header.width, 320);
      EXPECT_EQ(parsed.video_header.height, 240);
    }
    frame.insert(frame.end(), parsed.payload, parsed.payload + parsed.payload_length);
    if (packet.Marker()) {
      frames.push_back(frame);
      frame.clear();
    }
  }
  EXPECT_EQ(FirstDifference(frames, test::IvfFrames(ReadFile(clip))), "");
  EXPECT_EQ(key_frames, 1);
}

}  // namespace
}  // namespace vrtc
