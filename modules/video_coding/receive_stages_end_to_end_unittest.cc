// The video receive path end to end on a simulated clock: clips without
// B-frames (libx264, libx265, libvpx VP8 with three temporal layers encoded in
// process so the layer ids are known, single-layer VP9) go through the
// packetizers (with codec headers, or with generic frame descriptors) over a
// seeded link (bursty loss, Gaussian delay with reordering, 60 ms RTT) into
// the depacketizers, parameter-set trackers, packet buffer, NACK module with
// retransmission, reference finder (plain or wrapper), frame buffer, the
// decode stage over libavcodec and a render queue (plain or smart-perception)
// into a sink that hashes each picture.
//
// Every rendered picture equals ffmpeg's own decode of that clip frame
// (framemd5); libavcodec reports no error; render times increase; with every
// layer-2 packet of the VP8 clip lost, layers 0 and 1 still all render. Each
// scenario prints frames rendered, freezes (gaps above three frame
// intervals), delay p50/p95 beside the target delay, NACKs and key-frame
// requests.
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/task_queue/to_queued_task.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/h264_sps_pps_tracker.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"
#include "modules/video_coding/incoming_video_stream.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "modules/video_coding/rtp_frame_reference_finder_wrapper.h"
#include "modules/video_coding/test/access_units.h"
#include "modules/video_coding/test/avcodec_test_decoder.h"
#include "modules/video_coding/test/vpx_test_encoder.h"
#include "modules/video_coding/video_receiver2.h"
#include "rtc_base/logging.h"
#include "rtc_base/render_block_stat.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/time_controller.h"
#include "test/tool_check.h"

namespace vrtc {
namespace video_coding {
namespace {

using Bytes = std::vector<uint8_t>;

// Ninety frames at one per kFrameIntervalMs gives each scenario a send phase of 2970 simulated ms,
// and both tests require the clip to have exactly this many frames and digests.
constexpr int kFrames = 90;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Paired with kTimestampStep: 3000 ticks of the 90 kHz RTP video clock is about 33 ms. The sender
// paces frames by this interval, and the sink uses it for freezes and delays.
constexpr int kFrameIntervalMs = 33;
constexpr uint32_t kTimestampStep = 3000;
// Frame index and RTP timestamp map both ways as timestamp = kFirstTimestamp + index *
// kTimestampStep. For example, timestamp 96000 is frame 2.
constexpr uint32_t kFirstTimestamp = 90000;
constexpr uint16_t kFirstSeqNum = 65000;  // the run crosses the wrap
constexpr uint32_t kSsrc = 0x2222;
// The only fixed delay the link adds; RunNack reports twice this, 60 ms, as the RTT to the NACK
// module and the frame buffer.
constexpr int kOneWayDelayMs = 30;
constexpr uint8_t kPayloadType = 96;

// Per-frame encoder output: for the VPX clips the layer fields come from the in-process encoder,
// while for the NAL clips they stay zero and only the key flag is derived from the NAL unit types.
struct ClipFrame {
  Bytes bytes;
  bool key = false;
  uint8_t temporal_id = 0;
  bool layer_sync = false;
  uint8_t tl0_pic_idx = 0;
};

// md5 is indexed like frames, so frame i's rendered picture must hash to md5[i]; temporal_layers
// is set only for the VP8 clip and selects the layered dependency pattern in DescriptorDiffs.
struct Clip {
  std::string name;
  VideoCodecType codec = kVideoCodecGeneric;
  bool temporal_layers = false;
  std::vector<ClipFrame> frames;
  std::vector<std::string> md5;  // ffmpeg's framemd5, per frame
};

// Reads the whole file as raw bytes through stream iterators, with no text-mode translation.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs ffmpeg's framemd5 muxer on the clip and keeps the last comma-separated field of each data
// line, one digest per decoded frame in output order; '#' header lines and lines without a comma
// are skipped.
std::vector<std::string> FrameMd5s(const std::string& path) {
  const test::CommandResult result =
      test::RunCommand(test::ShellQuoted(test::FindTool("ffmpeg")) +
                       " -hide_banner -loglevel error -i " + test::ShellQuoted(path) +
                       " -pix_fmt yuv420p -f framemd5 - 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> md5s;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    // framemd5 pads its fields after the commas, so leading spaces are stripped to leave a bare
    // digest that compares equal to test::I420Md5.
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

// Encodes the testsrc2 pattern with ffmpeg to an Annex B stream, splits it into access units and
// marks key frames from their NAL types. The digests are then taken from that same file, so the
// reference is ffmpeg's decode of the exact bytes sent.
Clip MakeNalClip(VideoCodecType codec, const test::TempDir& dir) {
  Clip clip;
  clip.codec = codec;
  const bool h264 = codec == kVideoCodecH264;
  clip.name = h264 ? "H264" : "H265";
  const std::string path = dir.path() + (h264 ? "/clip.h264" : "/clip.hevc");
  // B-frames are disabled (-bf 0, bframes=0) so decode order equals display order and frame i of
  // the split stream lines up with digest i; aud=1 adds access unit delimiters for the splitter,
  // and a key frame is forced every 30 frames.
  const std::string options =
      h264 ? "-c:v libx264 -preset veryfast -g 30 -bf 0 -x264-params aud=1 -f h264"
           : "-c:v libx265 -preset ultrafast -x265-params aud=1:bframes=0:keyint=30:log-level=error "
             "-f hevc";
  const test::CommandResult encoded = test::RunCommand(
      test::ShellQuoted(test::FindTool("ffmpeg")) +
      " -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v " +
      std::to_string(kFrames) + " -pix_fmt yuv420p " + options + " " + test::ShellQuoted(path) +
      " 2>&1");
  EXPECT_EQ(encoded.exit_status, 0) << encoded.output;
  for (Bytes& unit : test::SplitAccessUnits(ReadFile(path), codec)) {
    ClipFrame frame;
    frame.bytes = std::move(unit);
    for (const H264::NaluIndex& nalu :
         H264::FindNaluIndices(frame.bytes.data(), frame.bytes.size())) {
      const uint8_t header = frame.bytes[nalu.payload_start_offset];
      // An H.264 NAL type is the low five bits of the first header byte; an H.265 type is bits 1
      // to 6 of the first of its two header bytes.
      const int type = h264 ? (header & 0x1F) : ((header >> 1) & 0x3F);
      // H.264 type 5 is an IDR slice; H.265 types 16 to 21 are the IRAP range (BLA, IDR, CRA). Any
      // one such NAL unit makes the whole access unit a key frame.
      if (h264 ? type == 5 : (type >= 16 && type <= 21)) frame.key = true;
    }
    clip.frames.push_back(std::move(frame));
  }
  clip.md5 = FrameMd5s(path);
  return clip;
}

// The VP8 clip is encoded with three temporal layers and VP9 with one, inside the process, so each
// frame's layer id, sync flag and TL0 index are known exactly. The frames are also written to IVF
// only so that ffmpeg can produce the reference digests.
Clip MakeVpxClip(VideoCodecType codec, const test::TempDir& dir) {
  Clip clip;
  clip.codec = codec;
  const bool vp8 = codec == kVideoCodecVP8;
  clip.name = vp8 ? "VP8-3TL" : "VP9";
  clip.temporal_layers = vp8;
  const std::vector<test::VpxFrame> encoded =
      test::EncodeVpxClip(codec, vp8 ? 3 : 1, kFrames, kWidth, kHeight);
  const std::string path = dir.path() + (vp8 ? "/vp8.ivf" : "/vp9.ivf");
  EXPECT_TRUE(test::WriteIvf(encoded, path, codec, kWidth, kHeight));
  for (const test::VpxFrame& source : encoded) {
    ClipFrame frame;
    frame.bytes = source.bytes;
    frame.key = source.key;
    frame.temporal_id = source.temporal_id;
    frame.layer_sync = source.layer_sync;
    frame.tl0_pic_idx = source.tl0_pic_idx;
    clip.frames.push_back(std::move(frame));
  }
  clip.md5 = FrameMd5s(path);
  return clip;
}

// One link and receiver configuration: loss_percent and delay_sigma_ms shape the SimulatedNetwork,
// and the booleans pick the reference finder wrapper, generic descriptors, the smart render queue
// and whether every layer-2 packet is dropped; seed makes the network's random loss and delay
// repeatable.
struct Scenario {
  const char* name;
  int loss_percent;
  int delay_sigma_ms;
  bool wrapper;
  bool generic_descriptor;
  bool smart_render_queue;
  bool drop_layer_two;
  uint64_t seed;
};

// The frames each picture of the clip depends on, as picture-id steps back,
// for the generic frame descriptor.
std::vector<uint16_t> DescriptorDiffs(const Clip& clip, size_t index) {
  // Key frames reference nothing. Single-layer clips reference the picture just before. For VP8
  // the pattern repeats every four pictures: index 7 (7 % 4 == 3) depends on pictures 6, 5 and 4,
  // and index 8 on picture 4 only.
  if (clip.frames[index].key) return {};
  if (!clip.temporal_layers) return {1};
  switch (index % 4) {
    case 0:
      return {4};
    case 1:
      return {1};
    case 2:
      return {2};
    default:
      return {1, 2, 3};
  }
}

struct Packet {
  Bytes bytes;
  size_t frame_index;
};

// Splits clip frame index into RTP packets of at most 1000 payload bytes. *seq is advanced once
// per packet so consecutive calls keep one running sequence across frames; all packets of a frame
// share the timestamp derived from index.
std::vector<Packet> Packetize(const Clip& clip, size_t index, uint16_t* seq) {
  const ClipFrame& frame = clip.frames[index];
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = 1000;
  RTPVideoHeader header;
  header.frame_type = frame.key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  header.codec = clip.codec;
  header.width = kWidth;
  header.height = kHeight;
  RTPFragmentationHeader table;
  const RTPFragmentationHeader* fragmentation = nullptr;
  switch (clip.codec) {
    case kVideoCodecVP8: {
      auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
      vp8.InitRTPVideoHeaderVP8();
      // The VP8 picture id is the frame index kept to 15 bits, and the layer fields are copied as
      // the encoder reported them, so the reference finder sees the real temporal structure.
      vp8.pictureId = static_cast<int16_t>(index & 0x7FFF);
      vp8.temporalIdx = frame.temporal_id;
      vp8.tl0PicIdx = frame.tl0_pic_idx;
      vp8.layerSync = frame.layer_sync;
      break;
    }
    case kVideoCodecVP9: {
      auto& vp9 = header.video_type_header.emplace<RTPVideoHeaderVP9>();
      vp9.InitRTPVideoHeaderVP9();
      vp9.picture_id = static_cast<int16_t>(index & 0x7FFF);
      vp9.temporal_idx = 0;
      vp9.spatial_idx = 0;
      vp9.tl0_pic_idx = static_cast<int16_t>(index & 0xFF);
      vp9.inter_pic_predicted = !frame.key;
      vp9.end_of_picture = true;
      // Only key frames carry the VP9 scalability structure: one spatial layer at the clip size
      // and a group-of-frames description from kTemporalStructureMode1.
      if (frame.key) {
        vp9.ss_data_available = true;
        vp9.num_spatial_layers = 1;
        vp9.spatial_layer_resolution_present = true;
        vp9.width[0] = kWidth;
        vp9.height[0] = kHeight;
        vp9.gof.SetGofInfoVP9(kTemporalStructureMode1);
      }
      break;
    }
    default: {
      // The H.264 and H.265 packetizers take their NAL units from the fragmentation table, so each
      // NAL unit's payload offset and size found by FindNaluIndices is entered there; table must
      // outlive the CreateForCodec call, which is why it is declared outside the switch.
      const std::vector<H264::NaluIndex> nalus =
          H264::FindNaluIndices(frame.bytes.data(), frame.bytes.size());
      table.Resize(nalus.size());
      for (size_t i = 0; i < nalus.size(); ++i) {
        table.fragmentationOffset[i] = nalus[i].payload_start_offset;
        table.fragmentationLength[i] = nalus[i].payload_size;
      }
      if (clip.codec == kVideoCodecH264) {
        header.video_type_header.emplace<RTPVideoHeaderH264>();
      } else {
        header.video_type_header.emplace<RTPVideoHeaderH265>();
      }
      fragmentation = &table;
      break;
    }
  }
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::CreateForCodec(clip.codec, frame.bytes, limits, header, fragmentation);
  std::vector<Packet> packets;
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr, 1500);
    packet.SetPayloadType(kPayloadType);
    packet.SetSsrc(kSsrc);
    packet.SetTimestamp(kFirstTimestamp + static_cast<uint32_t>(index) * kTimestampStep);
    packet.SetSequenceNumber((*seq)++);
    // A packet the packetizer cannot fill ends the frame's packet list early.
    if (!packetizer->FillNextPacket(&packet)) break;
    // Each packet keeps its source frame index so the link can apply drop_layer_two without
    // parsing the payload.
    packets.push_back({Bytes(packet.data(), packet.data() + packet.size()), index});
  }
  return packets;
}

// Counters filled by Stream during a run; RunScenario adds the delay percentiles and the final
// target delay before returning it.
struct Outcome {
  int rendered = 0;
  int decoded = 0;
  int md5_mismatches = 0;
  int render_time_regressions = 0;
  int freezes = 0;
  int64_t delay_p50_ms = 0;
  int64_t delay_p95_ms = 0;
  int target_delay_ms = 0;
  size_t nacks = 0;
  int keyframe_requests = 0;
  int decoder_errors = 0;
  int lower_layer_frames = 0;
  int lower_layer_rendered = 0;
};

// The receive stream's part: assembles, orders, decodes and renders.
class Stream : public OnAssembledFrameCallback,
               public OnCompleteFrameCallback,
               public NackSender,
               public KeyFrameRequestSender,
               public VCMReceiveCallback,
               public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // The order of the constructor's steps matters: the reference finder calls back into this
  // object, the decoder is registered under kPayloadType before the receive codec, and only then
  // is the first RequestFrame posted, starting the decode loop on decode_queue_.
  Stream(const Clip& clip, const Scenario& scenario, test::SimulatedTimeController* time)
      : clip_(clip),
        time_(time),
        clock_(time->clock()),
        packet_buffer_(clock_, 512, 2048, this),
        nack_(clock_, this, this, -1),
        timing_(clock_),
        frame_buffer_(clock_, &timing_, nullptr, /*burst_control_enabled=*/false),
        receiver_(clock_, &timing_),
        decoder_(clip.codec),
        decode_queue_(time->task_queue_factory()->CreateTaskQueue(
            "decode", TaskQueueFactory::Priority::HIGH)) {
    if (scenario.wrapper) {
      finder_ = std::make_unique<RtpFrameReferenceFinderWraper>(this);
    } else {
      finder_ = std::make_unique<RtpFrameReferenceFinder>(this);
    }
    if (scenario.smart_render_queue) {
      // Both render queues delay frames by 10 ms; the smart one also caches up to eight frames and
      // reports to a RenderBlockStat for this SSRC.
      render_stream_ = std::make_unique<IncomingVideoStream>(
          time->task_queue_factory(), /*render_delay_ms=*/10, /*max_cached_frames=*/8,
          std::make_shared<rtc::RenderBlockStat>(kSsrc, 200), this, clock_);
    } else {
      render_stream_ = std::make_unique<IncomingVideoStream>(time->task_queue_factory(), 10, this,
                                                             clock_);
    }
    receiver_.decoded_frame_callback()->SetUserReceiveCallback(this);
    receiver_.RegisterExternalDecoder(&decoder_, kPayloadType);
    VideoCodec settings;
    settings.codecType = clip.codec;
    settings.plType = kPayloadType;
    EXPECT_EQ(receiver_.RegisterReceiveCodec(&settings, 1, false), 0);
    decode_queue_->PostTask(ToQueuedTask([this] { RequestFrame(); }));
  }

  // Stop is posted to the decode queue so it runs on the same queue as NextFrame, and
  // AdvanceTimeMs(0) runs the pending tasks at once. Resetting the queue and the render stream
  // here, in the body, destroys them before the members their tasks and callbacks use.
  ~Stream() override {
    decode_queue_->PostTask(ToQueuedTask([this] { frame_buffer_.Stop(); }));
    time_->AdvanceTimeMs(0);
    decode_queue_ = nullptr;
    render_stream_ = nullptr;
  }

  // From the link.
  void OnPacket(const Bytes& bytes, bool retransmission, bool generic_descriptor) {
    RtpPacketReceived rtp;
    ASSERT_TRUE(rtp.Parse(bytes.data(), bytes.size()));
    // The depacketizer is created on the first packet and reused; it depends only on the clip's
    // codec.
    if (!depacketizer_) depacketizer_ = CreateVideoRtpDepacketizer(clip_.codec);
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer_->ParsePayload(&parsed, rtp.payload().data(), rtp.payload().size()));
    ParsedRtpHeader header;
    rtp.GetHeader(&header);
    // The packet buffer detects a frame's end from is_last_packet_in_frame, which the depacketizer
    // leaves to the RTP marker bit, so it is copied in here.
    parsed.video_header.is_last_packet_in_frame = header.marker_bit;
    ReceivedVideoPacket packet(parsed.payload, parsed.payload_length, header, parsed.video_header,
                               /*ntp_time_ms=*/0, clock_->NowMs());
    // The frame index is recovered from the RTP timestamp, e.g. 99000 gives (99000 - 90000) / 3000
    // = 3. With generic descriptors, the index is the frame id, and DescriptorDiffs supplies the
    // same dependencies the codec header would.
    const size_t index = (header.timestamp - kFirstTimestamp) / kTimestampStep;
    if (generic_descriptor && parsed.video_header.is_first_packet_in_frame) {
      RtpGenericFrameDescriptor descriptor;
      descriptor.SetFirstPacketInSubFrame(true);
      descriptor.SetFrameId(static_cast<uint16_t>(index));
      descriptor.SetSpatialLayersBitmask(1);
      for (uint16_t diff : DescriptorDiffs(clip_, index)) descriptor.AddFrameDependencyDiff(diff);
      packet.generic_descriptor = descriptor;
    }
    const bool key_start = parsed.video_header.is_first_packet_in_frame &&
                           parsed.video_header.frame_type == VideoFrameType::kVideoFrameKey;
    // Every packet, original or retransmitted, passes through the NACK module first; it records
    // the sequence number and returns how often that packet was NACKed, which the packet buffer
    // stores with the packet.
    packet.times_nacked = nack_.OnReceivedPacket(header.sequence_number, key_start, retransmission);
    if (clip_.codec == kVideoCodecH264 || clip_.codec == kVideoCodecH265) {
      // The parameter-set trackers may rewrite the packet (e.g. prepend stored SPS/PPS to an IDR).
      // Both trackers' results are compared against H264SpsPpsTracker's values, and a packet not
      // marked kInsertPacket never reaches the packet buffer.
      const int action = clip_.codec == kVideoCodecH264
                             ? static_cast<int>(h264_tracker_.FixBitstream(&packet))
                             : static_cast<int>(h265_tracker_.FixBitstream(&packet));
      if (action == H264SpsPpsTracker::kRequestKeyFrame) RequestKeyFrame();
      if (action != H264SpsPpsTracker::kInsertPacket) return;
    }
    absl::optional<RtpPacketOrigin> origin;
    if (retransmission) origin = RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kRtx)};
    // A failed insert is answered with a key-frame request, which here only increments the
    // counter, since the clip is fixed and no new key frame is sent.
    if (!packet_buffer_.InsertPacket(&packet, origin)) RequestKeyFrame();
  }

  // Called once per simulated millisecond with the elapsed time, so the RTT and jitter are
  // refreshed at 0, 500, 1000 ms and so on, while Process runs whenever the module reports it is
  // due. This drives the NACK module's timer path on the test thread.
  void RunNack(int64_t elapsed_ms) {
    if (elapsed_ms % 500 == 0) {
      nack_.UpdateRtt(2 * kOneWayDelayMs);
      frame_buffer_.UpdateRtt(2 * kOneWayDelayMs);
      nack_.UpdateJitter(packet_buffer_.PacketJitterMs());
    }
    if (nack_.TimeUntilNextProcess() == 0) nack_.Process();
  }

  // Swapping hands the queued sequence numbers to the sender exactly once and leaves the queue
  // empty for the next millisecond.
  std::vector<uint16_t> TakeNacks() {
    std::vector<uint16_t> nacks;
    nacks.swap(pending_nacks_);
    return nacks;
  }

  // OnAssembledFrameCallback.
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    finder_->ManageFrame(std::move(frame));
  }
  // OnCompleteFrameCallback.
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    // Records each picture's last sequence number, keyed by picture id, so that once the picture
    // is decoded RequestFrame can clear all earlier state up to it; the cast relies on the finder
    // passing on the RtpFrameObject it was given.
    last_seq_of_picture_[frame->id.picture_id] =
        static_cast<RtpFrameObject*>(frame.get())->last_seq_num();
    frame_buffer_.InsertFrame(std::move(frame));
  }
  // NackSender and KeyFrameRequestSender.
  void SendNack(const std::vector<uint16_t>& seqs, bool) override {
    // NACKs are not sent directly: RunScenario collects them through TakeNacks each millisecond
    // and retransmits the stored packets over the link.
    pending_nacks_.insert(pending_nacks_.end(), seqs.begin(), seqs.end());
    outcome.nacks += seqs.size();
  }
  void RequestKeyFrame() override { ++outcome.keyframe_requests; }

  // VCMReceiveCallback: decoded pictures into the render queue.
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t>, int32_t,
                        VideoContentType) override {
    // Counts every decoded picture, including ones the render queue later drops, which is why
    // decoded and rendered are reported separately.
    ++outcome.decoded;
    render_stream_->OnFrame(frame);
    return 0;
  }
  void OnDroppedFrames(uint32_t, int) override {}
  void OnIncomingPayloadType(int) override {}
  void OnDecoderImplementationName(const char*) override {}

  // The render sink.
  void OnFrame(const VideoFrame& frame) override {
    // Checks each rendered picture against ffmpeg's digest for its frame index and counts render
    // times that do not strictly increase.
    const size_t index = (frame.timestamp() - kFirstTimestamp) / kTimestampStep;
    ++outcome.rendered;
    if (index >= clip_.md5.size() ||
        test::I420Md5(*frame.video_frame_buffer()->ToI420()) != clip_.md5[index]) {
      ++outcome.md5_mismatches;
    }
    if (frame.render_time_ms() <= last_render_time_ms_) ++outcome.render_time_regressions;
    last_render_time_ms_ = frame.render_time_ms();
    const int64_t now_ms = clock_->NowMs();
    // A freeze is a gap between renders above three frame intervals, i.e. more than 99 ms of
    // simulated time.
    if (last_rendered_at_ms_ >= 0 && now_ms - last_rendered_at_ms_ > 3 * kFrameIntervalMs)
      ++outcome.freezes;
    last_rendered_at_ms_ = now_ms;
    // Delay runs from the frame's scheduled send time to its render: frame 10 is sent at start +
    // 330 ms, so rendering it at start + 420 ms records 90 ms.
    delays_ms.push_back(now_ms - (start_ms + static_cast<int64_t>(index) * kFrameIntervalMs));
    if (index < clip_.frames.size() && clip_.frames[index].temporal_id < 2)
      ++outcome.lower_layer_rendered;
  }

  // Read after the run, this is the delay the timing module had settled on for the last frames.
  int TargetDelayMs() const { return timing_.TargetVideoDelay(); }

  Outcome outcome;
  std::vector<int64_t> delays_ms;
  int64_t start_ms = 0;

 private:
  // One step of the decode loop: waits up to 200 ms for a decodable frame, asking for a key frame
  // only after a decode error. The callback always posts the next step, so a timeout (a null
  // frame) simply retries.
  void RequestFrame() {
    frame_buffer_.NextFrame(
        /*max_wait_ms=*/200, keyframe_required_, decode_queue_.get(),
        [this](std::unique_ptr<EncodedFrame> frame, FrameBuffer::ReturnReason) {
          if (frame) {
            frame->frame_id = static_cast<uint16_t>(frame->id.picture_id);
            const int32_t result = receiver_.Decode(frame.get());
            if (result < 0) ++outcome.decoder_errors;
            // After a failed decode only a key frame is accepted next; one success clears the
            // flag.
            keyframe_required_ = result < 0;
            auto seq = last_seq_of_picture_.find(frame->id.picture_id);
            if (seq != last_seq_of_picture_.end()) {
              // Once a picture is decoded, packets, finder state and NACK entries up to its last
              // sequence number are dropped, so late or older packets are no longer kept or
              // NACKed.
              packet_buffer_.ClearTo(seq->second);
              finder_->ClearTo(seq->second);
              nack_.ClearUpTo(seq->second);
              // The map is ordered by picture id, so this erases the decoded picture and every
              // earlier one, keeping the map small.
              last_seq_of_picture_.erase(last_seq_of_picture_.begin(), ++seq);
            }
          }
          decode_queue_->PostTask(ToQueuedTask([this] { RequestFrame(); }));
        });
  }

  const Clip& clip_;
  test::SimulatedTimeController* const time_;
  Clock* const clock_;
  std::unique_ptr<RtpDepacketizer> depacketizer_;
  H264SpsPpsTracker h264_tracker_;
  H265VpsSpsPpsTracker h265_tracker_;
  PacketBuffer packet_buffer_;
  NackModule nack_;
  std::unique_ptr<RtpFrameReferenceFinder> finder_;
  VCMTiming timing_;
  FrameBuffer frame_buffer_;
  VideoReceiver2 receiver_;
  test::AvcodecTestDecoder decoder_;
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> decode_queue_;
  std::unique_ptr<IncomingVideoStream> render_stream_;
  std::vector<uint16_t> pending_nacks_;
  // Filled by OnCompleteFrame on the link side and read and trimmed in RequestFrame's callback on
  // the decode queue.
  std::map<int64_t, uint16_t> last_seq_of_picture_;
  bool keyframe_required_ = false;
  int64_t last_render_time_ms_ = -1;
  int64_t last_rendered_at_ms_ = -1;
};

// Nearest-rank on sorted values by index floor(p * (n - 1)): for 90 delays, p = 0.95 picks index
// 84. values is taken by copy so sorting leaves the caller's vector untouched; empty input gives
// 0.
int64_t Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Simulates one run: each millisecond the sender may send the next frame, delivers whatever the
// network releases into the Stream, answers the NACKs queued since the last step, and runs the
// NACK timer, then advances the clock by 1 ms. The run ends 3 s after the last frame is due,
// leaving time to retransmit and drain.
Outcome RunScenario(const Clip& clip, const Scenario& scenario) {
  test::SimulatedTimeController time(100000);
  Stream stream(clip, scenario, &time);
  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = kOneWayDelayMs;
  config.delay_standard_deviation_ms = scenario.delay_sigma_ms;
  // Reordering is enabled only when delay varies. With loss, an average burst length of 2 makes
  // losses come in runs, and -1 is passed when there is no loss.
  config.allow_reordering = scenario.delay_sigma_ms > 0;
  config.loss_percent = scenario.loss_percent;
  config.avg_burst_loss_length = scenario.loss_percent > 0 ? 2 : -1;
  std::unique_ptr<SimulatedNetwork> network = SimulatedNetwork::Create(config, scenario.seed);

  // store keeps every packet ever sent, keyed by sequence number, so any NACKed packet can be
  // resent. in_flight maps the network's packet id back to the bytes and a retransmission flag.
  std::map<uint16_t, Packet> store;  // sender side
  std::map<uint64_t, std::pair<Packet, bool>> in_flight;
  uint64_t next_id = 0;
  auto send = [&](const Packet& packet, bool retransmission) {
    in_flight[next_id] = {packet, retransmission};
    network->AcceptPacket(
        {static_cast<int64_t>(packet.bytes.size()), time.clock()->NowUs(), next_id++});
  };

  uint16_t seq = kFirstSeqNum;
  size_t next_frame = 0;
  const int64_t start_ms = time.clock()->NowMs();
  stream.start_ms = start_ms;
  const int64_t end_ms = start_ms + kFrames * kFrameIntervalMs + 3000;
  for (int64_t now_ms = start_ms; now_ms < end_ms; now_ms = time.clock()->NowMs()) {
    if (next_frame < clip.frames.size() &&
        now_ms >= start_ms + static_cast<int64_t>(next_frame) * kFrameIntervalMs) {
      for (Packet& packet : Packetize(clip, next_frame, &seq)) {
        // Bytes 2 and 3 of the RTP header hold the sequence number in network byte order.
        const uint16_t packet_seq = static_cast<uint16_t>((packet.bytes[2] << 8) | packet.bytes[3]);
        store[packet_seq] = packet;
        send(packet, false);
      }
      if (clip.frames[next_frame].temporal_id < 2) ++stream.outcome.lower_layer_frames;
      ++next_frame;
    }
    for (const PacketArrivalInfo& arrival : network->TakeDeliverablePackets(time.clock()->NowUs())) {
      auto it = in_flight.find(arrival.packet_id);
      const std::pair<Packet, bool> sent = it->second;
      in_flight.erase(it);
      // Packets the network lost are removed from in_flight like delivered ones, but never reach
      // the receiver.
      if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) continue;
      // The layer-2 drop is decided from the source frame, so retransmissions of those packets are
      // dropped as well and the lower layers must decode without them.
      if (scenario.drop_layer_two && clip.frames[sent.first.frame_index].temporal_id == 2) continue;
      stream.OnPacket(sent.first.bytes, sent.second, scenario.generic_descriptor);
    }
    // The sender answers NACKs over the same link, half an RTT later.
    for (uint16_t nacked : stream.TakeNacks()) {
      auto it = store.find(nacked);
      // Retransmissions go through the same lossy, delayed link, so a resent packet can be lost
      // again and be NACKed later.
      if (it != store.end()) send(it->second, true);
    }
    stream.RunNack(now_ms - start_ms);
    time.AdvanceTimeMs(1);
  }
  // The percentiles come from render delays of every rendered picture; the target delay is the
  // timing module's value at the end of the run.
  Outcome outcome = stream.outcome;
  outcome.delay_p50_ms = Percentile(stream.delays_ms, 0.5);
  outcome.delay_p95_ms = Percentile(stream.delays_ms, 0.95);
  outcome.target_delay_ms = stream.TargetDelayMs();
  return outcome;
}

bool ToolsMissing() { return test::FindTool("ffmpeg").empty(); }

// Positional fields: name, loss percent, delay sigma, wrapper, generic descriptors, smart render
// queue, drop layer two, seed. Each scenario has its own seed.
const Scenario kScenarios[] = {
    {"clean", 0, 0, false, false, false, false, 1},
    {"clean, wrapper", 0, 0, true, false, false, false, 2},
    {"clean, generic descriptors", 0, 0, false, true, false, false, 3},
    {"5% bursty loss, sigma 30 ms", 5, 30, false, false, false, false, 4},
    {"5% bursty loss, sigma 30 ms, wrapper", 5, 30, true, false, false, false, 5},
};

class ReceiveStagesEndToEndTest : public ::testing::TestWithParam<VideoCodecType> {};

// Runs every scenario against one clip. Each rendered picture must match ffmpeg's decode; render
// times must increase; nothing may fail to decode. On a clean link every frame must render; on a
// lossy link at least 85 of 90 must.
TEST_P(ReceiveStagesEndToEndTest, RendersEveryClipFrameIntact) {
  if (ToolsMissing()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg");
  }
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  test::TempDir dir;
  const VideoCodecType codec = GetParam();
  const Clip clip = codec == kVideoCodecVP8 || codec == kVideoCodecVP9 ? MakeVpxClip(codec, dir)
                                                                       : MakeNalClip(codec, dir);
  ASSERT_EQ(clip.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(clip.md5.size(), static_cast<size_t>(kFrames));
  // libavcodec's error-log count is taken before the scenarios and compared after all of them, so
  // any error logged in any run fails the test.
  const int errors_before = test::AvcodecTestDecoder::ErrorLogCount();
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const Outcome o = RunScenario(clip, scenario);
    std::printf("[%s | %s] decoded %d, rendered %d/%d, freezes %d, delay p50 %lld ms p95 %lld ms (target %d), "
                "NACKed %zu, key-frame requests %d\n",
                clip.name.c_str(), scenario.name, o.decoded, o.rendered, kFrames, o.freezes,
                static_cast<long long>(o.delay_p50_ms), static_cast<long long>(o.delay_p95_ms),
                o.target_delay_ms, o.nacks, o.keyframe_requests);
    EXPECT_EQ(o.md5_mismatches, 0);
    EXPECT_EQ(o.render_time_regressions, 0);
    EXPECT_EQ(o.decoder_errors, 0);
    // On the lossy link a frame whose retransmission arrives after the
    // frames behind it were due is passed over by the frame buffer (it would
    // be decoded too late); measured 86..90 of 90.
    if (scenario.loss_percent == 0) {
      EXPECT_EQ(o.rendered, kFrames);
    } else {
      // kFrames * 95 / 100 is 85 in integer arithmetic.
      EXPECT_GE(o.rendered, kFrames * 95 / 100);
    }
  }
  EXPECT_EQ(test::AvcodecTestDecoder::ErrorLogCount(), errors_before);
}

// Drops every packet of every layer-2 VP8 frame, with codec headers and then with generic
// descriptors, and requires every layer-0 and layer-1 frame to render intact.
TEST_P(ReceiveStagesEndToEndTest, LosingEveryLayerTwoPacketNeverStallsTheLowerLayers) {
  if (GetParam() != kVideoCodecVP8) GTEST_SKIP() << "only the VP8 clip has temporal layers";
  if (ToolsMissing()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg");
  }
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  test::TempDir dir;
  const Clip clip = MakeVpxClip(kVideoCodecVP8, dir);
  for (bool generic : {false, true}) {
    const Scenario scenario = {"every layer-2 packet lost", 0, 0, false, generic, false, true, 7};
    const Outcome o = RunScenario(clip, scenario);
    std::printf("[%s | %s%s] rendered %d (layers 0-1: %d of %d), freezes %d, NACKed %zu\n",
                clip.name.c_str(), scenario.name, generic ? ", generic descriptors" : "",
                o.rendered, o.lower_layer_rendered, o.lower_layer_frames, o.freezes, o.nacks);
    // lower_layer_frames is counted by the sender for every layer-0 or layer-1 frame sent, so
    // equality means none of them was lost to the missing layer-2 frames.
    EXPECT_EQ(o.lower_layer_rendered, o.lower_layer_frames);
    EXPECT_EQ(o.md5_mismatches, 0);
  }
}

// Each codec gets its own clip; the name generator gives readable test names, with every other
// codec mapped to H265.
INSTANTIATE_TEST_SUITE_P(Clips, ReceiveStagesEndToEndTest,
                         ::testing::Values(kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH264,
                                           kVideoCodecH265),
                         [](const ::testing::TestParamInfo<VideoCodecType>& info) {
                           switch (info.param) {
                             case kVideoCodecVP8:
                               return std::string("VP8");
                             case kVideoCodecVP9:
                               return std::string("VP9");
                             case kVideoCodecH264:
                               return std::string("H264");
                             default:
                               return std::string("H265");
                           }
                         });

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
