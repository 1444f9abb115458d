// Independent checks of the RTP video stream receiver against ffmpeg as the
// RTP sender, and tshark as the reader of what the receiver sends back:
// - ffmpeg encodes a clip (libvpx VP8, libx264 packetization mode 1,
//   libx265) and, in the same run, writes it to a file and sends it as RTP
//   to a UDP socket of this test; the receiver's complete frames carry the
//   same VP8 frames / the same NAL units, in order, as the file;
// - with seeded drops, the RTCP the receiver sends through its transport
//   adapter is written to a pcap: tshark finds NACKs whose pid/blp name
//   exactly the dropped packets, the PLI and the user request.

#include <fstream>
#include <random>
#include <sstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/loopback_udp_receiver.h"
#include "test/ivf_file.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"
#include "video/transport_adapter.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 45;
constexpr uint8_t kFfmpegPayloadType = 102;  // not one the harness maps already
constexpr int64_t kDeadlineMs = 60000;


Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The NAL units of an Annex B stream, without start codes.
std::vector<Bytes> NalUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    units.emplace_back(stream.begin() + index.payload_start_offset,
                       stream.begin() + index.payload_start_offset + index.payload_size);
  }
  return units;
}

struct SenderRun {
  std::vector<Bytes> rtp;  // as received, in order
  Bytes file;
  std::string log;
};


// ffmpeg encodes the clip and in the same run writes it to a file and sends
// it as RTP to a socket of this test.
SenderRun RunFfmpeg(const ::test::TempDir& dir, const std::string& encoder_options,
                    const std::string& file_format) {
  SenderRun run;
  ::test::FfmpegRtpClip clip;
  clip.frames = kFrames;
  clip.encoder_options = encoder_options;
  clip.ssrc = ::test::kRemoteSsrc;
  clip.payload_type = kFfmpegPayloadType;
  clip.file_format = file_format;
  clip.file_path = dir.path() + "/clip." + file_format;
  const std::string& file_path = clip.file_path;
  run.log = ::test::SendFfmpegClipOverRtp(dir.path() + "/ffmpeg.log", clip, kDeadlineMs,
                                          [&](Bytes datagram) {
                                            run.rtp.push_back(std::move(datagram));
                                          })
                .log;
  run.file = ReadFile(file_path);
  return run;
}

// Feeds the RTP of a run into a receiver with payload type 102 as `codec`.
void Feed(const SenderRun& run, VideoCodecType codec, ::test::ReceiverHarness* harness,
          const std::set<size_t>& drop_indices = {}) {
  harness->AddCodec(kFfmpegPayloadType, codec);
  harness->receiver->StartReceive();
  for (size_t i = 0; i < run.rtp.size(); ++i) {
    harness->clock.AdvanceMs(5);
    harness->process_thread.RunDue();
    if (drop_indices.count(i) != 0) continue;
    RtpPacketReceived packet(&harness->extensions);
    ASSERT_TRUE(packet.Parse(run.rtp[i].data(), run.rtp[i].size()));
    packet.set_arrival_time_ms(harness->clock.NowMs());
    packet.set_payload_type_frequency(90000);
    harness->receiver->OnRtpPacket(packet);
  }
}

bool FfmpegMissing() { return ::test::FindTool("ffmpeg").empty(); }

struct ClipCase {
  const char* name;
  VideoCodecType codec;
  const char* encoder_options;
  const char* file_format;
};

class RtpVideoStreamReceiverFfmpegTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(RtpVideoStreamReceiverFfmpegTest, CompleteFramesCarryWhatFfmpegWrote) {
  if (FfmpegMissing()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  const ClipCase& clip = GetParam();
  ::test::TempDir dir("rtp_receiver_ffmpeg");
  const SenderRun run = RunFfmpeg(dir, clip.encoder_options, clip.file_format);
  ASSERT_FALSE(run.rtp.empty()) << run.log;
  ASSERT_FALSE(run.file.empty()) << run.log;

  ::test::ReceiverHarness harness(::test::ReceiverHarness::Options{});
  Feed(run, clip.codec, &harness);

  if (clip.codec == kVideoCodecVP8) {
    const std::vector<Bytes> written = ::test::IvfFrames(run.file);
    ASSERT_EQ(written.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(harness.frames.payloads.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(harness.frames.payloads[i], written[i]) << "frame " << i;
    }
    EXPECT_TRUE(harness.frames.key[0]);
  } else {
    const std::vector<Bytes> written = NalUnits(run.file);
    std::vector<Bytes> received;
    for (const Bytes& frame : harness.frames.payloads) {
      for (Bytes& unit : NalUnits(frame)) received.push_back(std::move(unit));
    }
    ASSERT_EQ(received.size(), written.size())
        << run.rtp.size() << " packets, " << harness.frames.payloads.size() << " frames";
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(received[i], written[i]) << "NAL " << i;
    EXPECT_EQ(harness.frames.payloads.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(harness.frames.key[0]);
  }
  EXPECT_EQ(harness.rtcp.PliCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RtpVideoStreamReceiverFfmpegTest,
    ::testing::Values(
        ClipCase{"vp8", kVideoCodecVP8, "-c:v libvpx -b:v 600k -g 1000 -deadline realtime", "ivf"},
        ClipCase{"h264", kVideoCodecH264,
                 "-c:v libx264 -preset ultrafast -tune zerolatency -g 1000 -bf 0 -x264-params repeat-headers=1", "h264"},
        ClipCase{"h265", kVideoCodecH265,
                 "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=1000:bframes=0:repeat-headers=1",
                 "hevc"}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Forwards the receiver's NACK batches to its module, as the stream does.
class ModuleNackSender : public NackSender {
 public:
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool /*buffering*/) override {
    if (module != nullptr) module->SendNack(sequence_numbers);
  }
  RtpRtcp* module = nullptr;
};

// Every datagram the adapter lets out.
class DatagramRecorder : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    datagrams.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  std::vector<std::string> datagrams;
};

TEST(RtpVideoStreamReceiverTsharkTest, RtcpOnTheWireNamesTheDropsThePliAndTheUserRequest) {
  if (FfmpegMissing()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  ::test::TempDir dir("rtp_receiver_tshark");
  const SenderRun run =
      RunFfmpeg(dir, "-c:v libvpx -b:v 600k -g 1000 -deadline realtime", "ivf");
  ASSERT_GT(run.rtp.size(), 60u) << run.log;

  DatagramRecorder wire;
  internal::TransportAdapter adapter(&wire);
  ::test::ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  options.transport = &adapter;
  ::test::ReceiverHarness harness(options);
  ModuleNackSender nack_sender;
  nack_sender.module = harness.receiver->rtp_rtcp();
  harness.nacks.forward = &nack_sender;

  // Nothing leaves before the adapter is enabled.
  harness.receiver->RequestKeyFrame();
  EXPECT_TRUE(wire.datagrams.empty());
  adapter.Enable();

  // Seeded drops, never the first packet (the receiver learns the stream
  // from it) nor the last ten (a NACK needs later packets).
  std::mt19937 random(124);
  std::set<size_t> drops;
  while (drops.size() < 6) drops.insert(1 + random() % (run.rtp.size() - 12));
  std::set<uint16_t> dropped_seqs;
  for (size_t index : drops) {
    dropped_seqs.insert(static_cast<uint16_t>((run.rtp[index][2] << 8) | run.rtp[index][3]));
  }
  // Packets the loopback itself lost are missing for the receiver too.
  std::set<uint16_t> captured;
  for (const Bytes& packet : run.rtp) captured.insert(static_cast<uint16_t>((packet[2] << 8) | packet[3]));
  const uint16_t first_seq = static_cast<uint16_t>((run.rtp.front()[2] << 8) | run.rtp.front()[3]);
  const uint16_t last_seq = static_cast<uint16_t>((run.rtp.back()[2] << 8) | run.rtp.back()[3]);
  for (uint16_t seq = first_seq; seq != last_seq; ++seq) {
    if (captured.count(seq) == 0) dropped_seqs.insert(seq);
  }
  Feed(run, kVideoCodecVP8, &harness, drops);
  harness.receiver->RequestKeyFrame();
  harness.receiver->SendUserRequestLayer(-1, 7);
  harness.clock.AdvanceMs(1000);
  harness.process_thread.RunDue();

  const std::string pcap = dir.WriteFile("rtcp.pcap", ::test::MakeUdpPcap(wire.datagrams, 40001, 40000));
  const std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==40000,rtcp",
      {"rtcp.pt", "rtcp.psfb.fmt", "rtcp.rtpfb.nack_pid",
       "rtcp.rtpfb.nack_blp"});
  ASSERT_FALSE(frames.empty()) << wire.datagrams.size() << " datagrams";
  std::set<uint16_t> nacked;
  size_t pli_count = 0;
  bool blp_bits_seen = false;
  for (const ::test::TsharkFrame& frame : frames) {
    // tshark lists each packet a NACK names, the ones its bitmask (blp)
    // adds included, as a nack_pid item of its own.
    for (const std::string& pid : frame.Values("rtcp.rtpfb.nack_pid")) {
      nacked.insert(static_cast<uint16_t>(std::stoul(pid)));
    }
    for (const std::string& blp : frame.Values("rtcp.rtpfb.nack_blp")) {
      blp_bits_seen |= std::stoul(blp, nullptr, 0) != 0;
    }
    for (const std::string& fmt : frame.Values("rtcp.psfb.fmt")) pli_count += fmt == "1";
  }
  EXPECT_EQ(nacked, dropped_seqs);
  EXPECT_GE(pli_count, 1u);
  // Drops close together go out as one NACK with a bitmask.
  EXPECT_TRUE(blp_bits_seen);
  // tshark does not dissect this system's own packet type 221 (its
  // dissection of the compound packet ends there), so the request is read
  // from the raw bytes.

  // The user request carries layer -1 as 0xFFFF with sequence number 7.
  bool request_bytes_found = false;
  for (const std::string& datagram : wire.datagrams) {
    for (size_t offset = 0; offset + 4 <= datagram.size();) {
      const uint8_t pt = static_cast<uint8_t>(datagram[offset + 1]);
      const size_t words = (static_cast<uint8_t>(datagram[offset + 2]) << 8) |
                           static_cast<uint8_t>(datagram[offset + 3]);
      const std::string block = datagram.substr(offset, (words + 1) * 4);
      if (pt == 221) {
        request_bytes_found |= block.find(std::string("\x00\x07", 2)) != std::string::npos &&
                               block.find(std::string("\xff\xff", 2)) != std::string::npos;
      }
      offset += (words + 1) * 4;
    }
  }
  EXPECT_TRUE(request_bytes_found);
}

}  // namespace
}  // namespace vrtc
