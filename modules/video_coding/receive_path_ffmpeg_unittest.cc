// ffmpeg-encoded clips (libvpx VP8 and VP9 in IVF, libx264, libx265) sent
// through the packetizers over a seeded lossy link (Gilbert-Elliott loss,
// Gaussian delay with reordering, duplicates) into the depacketizers and the
// packet buffer, with the NACK module answered from a sender-side packet
// store over the same link:
// - with NACK every frame comes out, once; VP8/VP9 frames equal the IVF
//   frames byte for byte; H.264/H.265 frames span exactly the packets made
//   from their access unit; key flags are ffprobe's key_frame;
// - without NACK no frame that comes out has a hole;
// - a Python transcription of the NACK rules, run over the same arrival
//   trace, sends the same batches at the same times.
#include <stdint.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "call/simulated_network.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/test/access_units.h"
#include "modules/video_coding/test/receive_path_fuzz_targets.h"
#include "rtc_base/logging.h"
#include "test/ivf_file.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace video_coding {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 60;
constexpr int kFrameIntervalMs = 33;
constexpr uint32_t kTimestampStep = 3000;
constexpr uint16_t kFirstSeqNum = 65000;  // the run crosses the wrap
constexpr uint32_t kSsrc = 0x1111;
constexpr int kLinkDelayMs = 40;

enum class Container { kIvf, kH264, kH265 };

struct ClipFormat {
  const char* name;
  VideoCodecType codec;
  Container container;
  const char* encode_options;
  const char* file_name;
};

const ClipFormat kClips[] = {
    {"VP8", kVideoCodecVP8, Container::kIvf,
     "-c:v libvpx -b:v 600k -g 20 -deadline realtime -cpu-used 8 -auto-alt-ref 0 -f ivf", "vp8.ivf"},
    {"VP9", kVideoCodecVP9, Container::kIvf,
     "-c:v libvpx-vp9 -b:v 600k -g 20 -deadline realtime -cpu-used 8 -lag-in-frames 0 "
     "-auto-alt-ref 0 -f ivf",
     "vp9.ivf"},
    {"H264", kVideoCodecH264, Container::kH264,
     "-c:v libx264 -preset veryfast -g 20 -bf 0 -x264-params aud=1 -f h264", "clip.h264"},
    {"H265", kVideoCodecH265, Container::kH265,
     "-c:v libx265 -preset ultrafast -x265-params aud=1:bframes=0:keyint=20:log-level=error -f hevc",
     "clip.hevc"},
};

Bytes ReadFile(const std::string& path) {
  const std::string content = test::ReadWholeFile(path);
  return Bytes(content.begin(), content.end());
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream, Container container) {
  return test::SplitAccessUnits(
      stream, container == Container::kH264 ? kVideoCodecH264 : kVideoCodecH265);
}

struct SourceFrame {
  Bytes bytes;
  bool key = false;
  uint32_t timestamp = 0;
  uint16_t first_seq = 0;
  uint16_t last_seq = 0;
  int packets = 0;
};

// The clip's frames with ffprobe's key flags; empty on failure.
std::vector<SourceFrame> MakeClip(const ClipFormat& format, const test::TempDir& dir) {
  const std::string ffmpeg = test::FindTool("ffmpeg");
  const std::string ffprobe = test::FindTool("ffprobe");
  const std::string path = dir.path() + "/" + format.file_name;
  const std::string encode =
      test::ShellQuoted(ffmpeg) +
      " -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v " +
      std::to_string(kFrames) + " -pix_fmt yuv420p " + format.encode_options + " " +
      test::ShellQuoted(path) + " 2>&1";
  const test::CommandResult encoded = test::RunCommand(encode);
  EXPECT_EQ(encoded.exit_status, 0) << encode << "\n" << encoded.output;
  const test::CommandResult probed = test::RunCommand(
      test::ShellQuoted(ffprobe) + " -v error -show_entries frame=key_frame -of csv=p=0 " +
      test::ShellQuoted(path));
  EXPECT_EQ(probed.exit_status, 0) << probed.output;
  std::vector<bool> keys;
  std::istringstream lines(probed.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) keys.push_back(line[0] == '1');
  }
  const Bytes file = ReadFile(path);
  const std::vector<Bytes> units = format.container == Container::kIvf
                                       ? test::IvfFrames(file)
                                       : SplitAccessUnits(file, format.container);
  EXPECT_EQ(units.size(), keys.size()) << format.name;
  std::vector<SourceFrame> frames;
  for (size_t i = 0; i < units.size() && i < keys.size(); ++i) {
    SourceFrame frame;
    frame.bytes = units[i];
    frame.key = keys[i];
    frame.timestamp = static_cast<uint32_t>(90000 + i * kTimestampStep);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The clip of `format`, encoded and probed once per run: both tests send
// the same clip, each over its own copy. A failed make is not kept, so every
// test that needs it reports the failure.
std::vector<SourceFrame> SharedClip(const ClipFormat& format) {
  static std::map<std::string, std::vector<SourceFrame>>* const made =
      new std::map<std::string, std::vector<SourceFrame>>();
  auto it = made->find(format.name);
  if (it != made->end()) return it->second;
  test::TempDir dir("receive_path_clip");
  std::vector<SourceFrame> frames = MakeClip(format, dir);
  if (frames.size() == static_cast<size_t>(kFrames)) made->emplace(format.name, frames);
  return frames;
}

// Packetizes a frame into RTP packets numbered from `*seq`.
std::vector<Bytes> Packetize(const ClipFormat& format, SourceFrame* frame, size_t index,
                             uint16_t* seq) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = 1000;
  RTPVideoHeader header;
  header.frame_type = frame->key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  header.codec = format.codec;
  RTPFragmentationHeader table;
  const RTPFragmentationHeader* fragmentation = nullptr;
  switch (format.codec) {
    case kVideoCodecVP8: {
      auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
      vp8.InitRTPVideoHeaderVP8();
      vp8.pictureId = static_cast<int16_t>(index & 0x7FFF);
      break;
    }
    case kVideoCodecVP9: {
      auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
      vp9.InitRTPVideoHeaderVP9();
      vp9.picture_id = static_cast<int16_t>(index & 0x7FFF);
      vp9.inter_pic_predicted = !frame->key;
      break;
    }
    default: {
      const std::vector<H264::NaluIndex> nalus =
          H264::FindNaluIndices(frame->bytes.data(), frame->bytes.size());
      table.Resize(nalus.size());
      for (size_t i = 0; i < nalus.size(); ++i) {
        table.fragmentationOffset[i] = nalus[i].payload_start_offset;
        table.fragmentationLength[i] = nalus[i].payload_size;
      }
      if (format.codec == kVideoCodecH264) {
        header.video_type_header.emplace<RTPVideoHeaderH264>();
      } else {
        header.video_type_header.emplace<RTPVideoHeaderH265>();
      }
      fragmentation = &table;
      break;
    }
  }
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::CreateForCodec(format.codec, frame->bytes, limits, header, fragmentation);
  std::vector<Bytes> packets;
  frame->first_seq = *seq;
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr, 1500);
    packet.SetPayloadType(96);
    packet.SetSsrc(kSsrc);
    packet.SetTimestamp(frame->timestamp);
    packet.SetSequenceNumber((*seq)++);
    if (!packetizer->FillNextPacket(&packet)) break;
    packets.emplace_back(packet.data(), packet.data() + packet.size());
  }
  frame->last_seq = static_cast<uint16_t>(*seq - 1);
  frame->packets = static_cast<int>(packets.size());
  return packets;
}

class Receiver : public OnAssembledFrameCallback,
                 public NackSender,
                 public KeyFrameRequestSender {
 public:
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    frames.push_back(std::move(frame));
  }
  void SendNack(const std::vector<uint16_t>& seqs, bool buffering_allowed) override {
    requested.push_back(seqs);
    trace << "N " << clock->NowMs() << " " << (buffering_allowed ? 1 : 0);
    for (uint16_t seq : seqs) trace << " " << seq;
    trace << "\n";
  }
  void RequestKeyFrame() override {
    ++keyframe_requests;
    trace << "K " << clock->NowMs() << "\n";
  }

  test::SimulatedClock* clock = nullptr;
  std::vector<std::unique_ptr<RtpFrameObject>> frames;
  std::vector<std::vector<uint16_t>> requested;
  int keyframe_requests = 0;
  // What the NACK module was told and what it sent, for the Python model.
  std::ostringstream trace;
};

struct RunResult {
  std::vector<SourceFrame> source;
  std::vector<std::unique_ptr<RtpFrameObject>> frames;
  int lost = 0;
  int retransmitted = 0;
  int duplicated = 0;
  std::string nack_trace;
  std::vector<uint8_t> fuzz_seed;
};

RunResult RunOverLossyLink(const ClipFormat& format, std::vector<SourceFrame> source,
                           bool with_nack, uint64_t seed) {
  RunResult result;
  test::SimulatedClock clock(100000);
  Receiver receiver;
  receiver.clock = &clock;
  PacketBuffer buffer(&clock, 512, 2048, &receiver);
  std::unique_ptr<NackModule> nack;
  if (with_nack) nack = std::make_unique<NackModule>(&clock, &receiver, &receiver, -1);

  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = kLinkDelayMs;
  config.delay_standard_deviation_ms = 20;
  config.allow_reordering = true;
  config.loss_percent = 5;
  config.avg_burst_loss_length = 2;
  std::unique_ptr<SimulatedNetwork> network = SimulatedNetwork::Create(config, seed);
  std::mt19937 duplicate_rng(static_cast<uint32_t>(seed));

  std::map<uint16_t, Bytes> packet_store;  // sender side, by sequence number
  std::map<uint64_t, std::pair<Bytes, bool>> in_flight;  // id -> bytes, retransmission
  uint64_t next_id = 0;
  auto send = [&](const Bytes& bytes, bool retransmission) {
    in_flight[next_id] = {bytes, retransmission};
    network->AcceptPacket({static_cast<int64_t>(bytes.size()), clock.NowUs(), next_id++});
  };

  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(format.codec);
  uint16_t seq = kFirstSeqNum;
  size_t next_frame = 0;
  size_t sent_nack_batches = 0;
  const int64_t start_ms = clock.NowMs();
  const int64_t end_ms = start_ms + static_cast<int64_t>(source.size()) * kFrameIntervalMs + 3000;
  int16_t last_seq_for_seed = static_cast<int16_t>(kFirstSeqNum - 1);
  uint32_t last_ts_for_seed = 90000;
  while (clock.NowMs() < end_ms) {
    const int64_t now_ms = clock.NowMs();
    if (next_frame < source.size() &&
        now_ms >= start_ms + static_cast<int64_t>(next_frame) * kFrameIntervalMs) {
      for (const Bytes& packet : Packetize(format, &source[next_frame], next_frame, &seq)) {
        const uint16_t packet_seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
        packet_store[packet_seq] = packet;
        send(packet, false);
        if (duplicate_rng() % 100 == 0) {
          send(packet, false);
          ++result.duplicated;
        }
      }
      ++next_frame;
    }

    for (const PacketArrivalInfo& arrival : network->TakeDeliverablePackets(clock.NowUs())) {
      auto it = in_flight.find(arrival.packet_id);
      const Bytes bytes = it->second.first;
      const bool retransmission = it->second.second;
      in_flight.erase(it);
      if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) {
        ++result.lost;
        continue;
      }
      RtpPacketReceived rtp;
      if (!rtp.Parse(bytes.data(), bytes.size())) {
        ADD_FAILURE() << "a packet of ours did not parse";
        continue;
      }
      RtpDepacketizer::DepacketizedPayload parsed;
      if (!depacketizer->ParsePayload(&parsed, rtp.payload().data(), rtp.payload().size())) {
        ADD_FAILURE() << "a packet of ours did not depacketize";
        continue;
      }
      ParsedRtpHeader header;
      rtp.GetHeader(&header);
      // The receive stream takes the end of a frame from the marker bit.
      parsed.video_header.is_last_packet_in_frame = header.marker_bit;
      ReceivedVideoPacket packet(parsed.payload, parsed.payload_length, header, parsed.video_header,
                                 /*ntp_time_ms=*/0, clock.NowMs());
      const bool key_start = parsed.video_header.is_first_packet_in_frame &&
                             parsed.video_header.frame_type == VideoFrameType::kVideoFrameKey;
      if (nack) {
        receiver.trace << "P " << clock.NowMs() << " " << header.sequence_number << " "
                       << (key_start ? 1 : 0) << " " << (retransmission ? 1 : 0) << "\n";
        packet.times_nacked =
            nack->OnReceivedPacket(header.sequence_number, key_start, retransmission);
        // As the receive stream does: what NACK gave up, the buffer stops
        // waiting for.
        for (const NackModule::SeqNumSpan& span : nack->TakeGivenUpPackets())
          buffer.PacketsGivenUp(span.first, span.last);
      }
      // The arrival order as a fuzzing seed.
      test::FuzzPacketRecord record;
      record.seq_delta = static_cast<int16_t>(header.sequence_number - last_seq_for_seed);
      record.timestamp_delta = static_cast<int16_t>(header.timestamp - last_ts_for_seed);
      last_seq_for_seed = static_cast<int16_t>(header.sequence_number);
      last_ts_for_seed = header.timestamp;
      record.flags = (parsed.video_header.is_first_packet_in_frame ? test::kFuzzFirst : 0) |
                     (parsed.video_header.is_last_packet_in_frame ? test::kFuzzLast : 0) |
                     (key_start ? test::kFuzzKey : 0) | (retransmission ? test::kFuzzRtx : 0);
      record.codec = static_cast<uint8_t>(format.codec);
      record.times_nacked = static_cast<int8_t>(std::min(packet.times_nacked, 127));
      record.payload_size = static_cast<uint16_t>(std::min<size_t>(parsed.payload_length, 3999));
      if (const auto* h264 = absl::get_if<RTPVideoHeaderH264>(&parsed.video_header.video_type_header)) {
        for (size_t i = 0; i < h264->nalus_length; ++i) record.nal_types.push_back(h264->nalus[i].type);
      }
      if (const auto* h265 = absl::get_if<RTPVideoHeaderH265>(&parsed.video_header.video_type_header)) {
        for (size_t i = 0; i < h265->nalus_length; ++i) record.nal_types.push_back(h265->nalus[i].type);
      }
      test::AppendPacketRecord(record, &result.fuzz_seed);

      absl::optional<RtpPacketOrigin> origin;
      if (retransmission) origin = RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kRtx)};
      EXPECT_TRUE(buffer.InsertPacket(&packet, origin));
    }

    // The sender answers NACKs from its store over the same link.
    for (; sent_nack_batches < receiver.requested.size(); ++sent_nack_batches) {
      for (uint16_t nacked : receiver.requested[sent_nack_batches]) {
        auto it = packet_store.find(nacked);
        if (it == packet_store.end()) continue;
        send(it->second, true);
        ++result.retransmitted;
      }
    }

    if (nack) {
      if ((now_ms - start_ms) % 500 == 0) {
        nack->UpdateRtt(2 * kLinkDelayMs);
        nack->UpdateJitter(buffer.PacketJitterMs());
        receiver.trace << "R " << now_ms << " " << 2 * kLinkDelayMs << "\n";
        receiver.trace << "J " << now_ms << " " << buffer.PacketJitterMs() << "\n";
        result.fuzz_seed.insert(result.fuzz_seed.end(), {test::kAdvance, 250, test::kRtt, 20, 0});
      }
      if (nack->TimeUntilNextProcess() == 0) {
        receiver.trace << "T " << now_ms << "\n";
        nack->Process();
        for (const NackModule::SeqNumSpan& span : nack->TakeGivenUpPackets())
          buffer.PacketsGivenUp(span.first, span.last);
        result.fuzz_seed.push_back(test::kProcess);
      }
    }
    clock.AdvanceMs(1);
  }
  result.source = std::move(source);
  result.frames = std::move(receiver.frames);
  result.nack_trace = receiver.trace.str();
  EXPECT_EQ(receiver.keyframe_requests, 0);
  return result;
}

bool ToolsMissing() { return test::FindTool("ffmpeg").empty() || test::FindTool("ffprobe").empty(); }

class ReceivePathFfmpegTest : public ::testing::TestWithParam<ClipFormat> {};

// The frame of `source` that `frame` was made from, or null.
const SourceFrame* SourceOf(const std::vector<SourceFrame>& source, const RtpFrameObject& frame) {
  for (const SourceFrame& candidate : source) {
    if (candidate.timestamp == frame.Timestamp()) return &candidate;
  }
  return nullptr;
}

// Whether `frame` is exactly its source frame: the same bytes (VP8/VP9) or
// the packets made from its access unit (H.264/H.265, whose Annex B bytes
// the parameter-set trackers restore later). H.264/H.265 first-packet flags
// are set on every NAL unit's first packet, so the buffer finds a frame's
// start by walking back over its timestamp. With NACK a frame that lacks the
// start a decoder needs (a delta frame, an H.264 IDR frame without its SPS or
// PPS, an H.265 IRAP without them) waits for a missing packet before it, so
// every frame of these runs comes out whole. A key frame with its parameter
// sets goes out at once: the H.264 packetizer puts them in the access unit's
// first packet, with its delimiter; the H.265 one sends the delimiter and the
// VPS in packets of their own, which these runs' losses never hit. Without
// NACK (`head_may_be_lost`) nothing waits: when the access unit's leading
// packets are lost, or arrive after the rest, a key frame comes out without
// them. `headless` counts those; a frame must still end with its access
// unit's last packet.
::testing::AssertionResult IsWholeFrame(const ClipFormat& format, const SourceFrame& source,
                                        const RtpFrameObject& frame, bool head_may_be_lost,
                                        int* headless) {
  const bool starts_at_source = frame.first_seq_num() == source.first_seq;
  const bool starts_inside_source =
      static_cast<uint16_t>(frame.first_seq_num() - source.first_seq) <
      static_cast<uint16_t>(source.last_seq - source.first_seq + 1);
  const bool nal_format = format.container != Container::kIvf;
  if (frame.last_seq_num() != source.last_seq ||
      !(starts_at_source || (nal_format && head_may_be_lost && starts_inside_source))) {
    return ::testing::AssertionFailure()
           << "packets " << frame.first_seq_num() << ".." << frame.last_seq_num() << ", sent "
           << source.first_seq << ".." << source.last_seq;
  }
  if (!starts_at_source) ++*headless;
  if (!nal_format && Bytes(frame.data(), frame.data() + frame.size()) != source.bytes) {
    return ::testing::AssertionFailure() << "bytes differ from the IVF frame";
  }
  return ::testing::AssertionSuccess();
}

TEST_P(ReceivePathFfmpegTest, WithNackEveryFrameComesOutWhole) {
  const ClipFormat& format = GetParam();
  if (ToolsMissing()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  test::TempDir dir("receive_path_ffmpeg");
  std::vector<SourceFrame> source = SharedClip(format);
  ASSERT_EQ(source.size(), static_cast<size_t>(kFrames));
  RunResult result = RunOverLossyLink(format, std::move(source), /*with_nack=*/true, /*seed=*/7);
  EXPECT_GT(result.lost, 5) << "the link must lose packets for the check to mean anything";
  EXPECT_GT(result.retransmitted, 0);
  ASSERT_EQ(result.frames.size(), result.source.size());
  std::vector<bool> seen(result.source.size(), false);
  int headless = 0;
  for (const auto& frame : result.frames) {
    const SourceFrame* from = SourceOf(result.source, *frame);
    ASSERT_NE(from, nullptr);
    const size_t index = static_cast<size_t>(from - result.source.data());
    EXPECT_FALSE(seen[index]) << "frame " << index << " came out twice";
    seen[index] = true;
    // The stream's first frame is the one exception (and would be the
    // first frame after a buffer overflow's Clear(), which this run never
    // reaches): nothing before the first packet that arrives is known to be
    // missing, so nothing waits for packets of that frame that arrive
    // after it.
    EXPECT_TRUE(IsWholeFrame(format, *from, *frame, /*head_may_be_lost=*/index == 0, &headless))
        << "frame " << index;
    EXPECT_EQ(frame->frame_type() == VideoFrameType::kVideoFrameKey, from->key) << "frame " << index;
  }
  std::cout << "[ figures  ] " << format.name << " with NACK: " << result.source.size() << " frames out, "
                    << headless << " without leading packets; " << result.lost
                    << " packets lost, " << result.retransmitted << " retransmitted, "
                    << result.duplicated << " duplicated" << std::endl;

  // Seeds for the fuzz target, written when asked for.
  if (const char* seed_dir = getenv("NORVANE_WRITE_RECEIVE_PATH_SEEDS")) {
    std::ofstream out(std::string(seed_dir) + "/" + format.name + "_lossy_nack",
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.fuzz_seed.data()),
              static_cast<std::streamsize>(result.fuzz_seed.size()));
  }

  // The Python transcription of the NACK rules over the same trace.
  const std::string trace_path = dir.path() + "/nack_trace.txt";
  {
    std::ofstream trace(trace_path);
    trace << result.nack_trace;
  }
  const test::CommandResult model = test::RunCommand(
      "python3 " + test::ShellQuoted(NACK_MODULE_MODEL_SCRIPT) + " " + test::ShellQuoted(trace_path));
  EXPECT_EQ(model.exit_status, 0) << model.output;
  EXPECT_NE(model.output.find("batches matched:"), std::string::npos) << model.output;
  std::cout << "[ figures  ] " << format.name << " NACK model: " << model.output;
}

TEST_P(ReceivePathFfmpegTest, WithoutNackNoFrameHasAHole) {
  const ClipFormat& format = GetParam();
  if (ToolsMissing()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg/ffprobe are not installed (scripts/install-deps.sh)");
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  const std::vector<SourceFrame> source = SharedClip(format);
  ASSERT_EQ(source.size(), static_cast<size_t>(kFrames));
  int lost = 0, frames_out = 0, headless = 0;
  for (uint64_t seed : {11u, 12u, 13u}) {
    RunResult result = RunOverLossyLink(format, source, /*with_nack=*/false, seed);
    lost += result.lost;
    frames_out += static_cast<int>(result.frames.size());
    EXPECT_LT(result.frames.size(), result.source.size());
    for (const auto& frame : result.frames) {
      const SourceFrame* from = SourceOf(result.source, *frame);
      ASSERT_NE(from, nullptr);
      EXPECT_TRUE(IsWholeFrame(format, *from, *frame, /*head_may_be_lost=*/true, &headless))
          << "seed " << seed << " frame " << (from - result.source.data());
    }
  }
  EXPECT_GT(lost, 10) << "the link must lose packets for the check to mean anything";
  std::cout << "[ figures  ] " << format.name << " without NACK, 3 runs: " << frames_out << " of "
                    << 3 * kFrames << " frames out, " << headless << " without leading packets; "
                    << lost << " packets lost" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Clips, ReceivePathFfmpegTest, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipFormat>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
