// The whole video send path against real peers: clips encoded by ffmpeg go
// through RtpVideoSender, the pacer, the packet router and the RTP/RTCP
// modules onto a seeded lossy link; ULPFEC-in-RED, FlexFEC and RS FEC
// receivers repair what they can, the depacketizers rebuild the frames, and
// ffmpeg decodes them. Every decoded frame up to the first loss the FEC
// could not repair hashes like the original clip's. tshark reads the wire:
// per-layer SSRCs and payload types, RTX payloads that open with the
// original sequence number, RED carrying the ULPFEC type, the pacing report
// (APP 21 "vexo") and the layer-indicator byte.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/rtp_transport_controller_send.h"
#include "call/rtp_video_sender.h"
#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/flexfec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/ivf_file.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// At 15 frames per second on the 90 kHz RTP clock, kTimestampStep is 90000 / 15 = 6000 ticks, so
// frame index i gets timestamp i * 6000.
constexpr int kFrameRate = 15;
constexpr int kFrames = 30;
constexpr uint32_t kTimestampStep = 90000 / kFrameRate;
// LossyLink, LayerReceiver and the tshark checks all compare payload types against these
// constants, so each must stay distinct from the others.
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int kRedRtxPayloadType = 98;
constexpr int kRedPayloadType = 116;
constexpr int kUlpfecPayloadType = 117;
constexpr int kRsPayloadType = 118;
constexpr int kFlexPayloadType = 119;
// Extension id under which the sender is configured to put the layer-indicator byte, and under
// which the tshark check looks for it.
constexpr int kLayerIndicatorId = 5;
// Each array is indexed by layer, so Scenario::layers may be only 1 or 2.
constexpr uint32_t kMediaSsrcs[] = {0x1111, 0x2222};
constexpr uint32_t kRtxSsrcs[] = {0x5111, 0x5222};
constexpr uint32_t kFecSsrcs[] = {0x3111, 0x3222};
constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;
// Fraction of media and FEC packets SeededLoss drops, compared against a value in [0, 1).
constexpr double kLossRate = 0.05;

enum class Protection { kUlpfecInRed, kFlexfec, kRsFec };

// One parameterised run: codec, FEC scheme and number of simulcast layers, with name used as the
// test-name suffix.
struct Scenario {
  const char* name;
  VideoCodecType codec;
  Protection protection;
  size_t layers;
};

// ---- Clips.

Bytes ReadFile(const std::string& path) {
  // An unreadable path gives an empty vector rather than an error.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a 30-frame 320x240 test pattern in the codec's file format and returns its path; on a
// failing ffmpeg run it records a test failure and returns an empty string, which the test asserts
// against.
std::string EncodeClip(const std::string& ffmpeg, const test::TempDir& dir, VideoCodecType codec) {
  const bool h264 = codec == kVideoCodecH264;
  const std::string path = dir.path() + (h264 ? "/clip.h264" : "/clip.ivf");
  // x264 writes access-unit delimiters (aud=1), which SplitAccessUnits needs to find frame
  // boundaries; -bf 0 keeps decode order equal to display order, so the i-th sent frame lines up
  // with the i-th reference hash.
  const std::string options =
      h264 ? "-c:v libx264 -preset veryfast -g 10 -bf 0 -x264-params aud=1:slice-max-size=1000 "
             "-f h264"
           : "-c:v libvpx -b:v 600k -g 10 -deadline realtime -cpu-used 8 -auto-alt-ref 0 -f ivf";
  // A stuck tool ends the test instead of hanging it.
  const std::string command =
      "timeout 60 " + test::ShellQuoted(ffmpeg) +
      " -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=" +
      std::to_string(kFrameRate) + " -frames:v " + std::to_string(kFrames) +
      " -pix_fmt yuv420p -threads 1 " + options + " " + test::ShellQuoted(path) + " 2>&1";
  // The command folds stderr into output, so a failure message ends up in the EXPECT text.
  const test::CommandResult result = test::RunCommand(command);
  EXPECT_EQ(result.exit_status, 0) << command << "\n" << result.output;
  return result.exit_status == 0 ? path : "";
}

// Decodes the file with ffmpeg's framemd5 muxer and returns one hash string per decoded frame, in
// order; a failing decode just yields fewer hashes, which the callers' size checks catch.
std::vector<std::string> DecodeHashes(const std::string& ffmpeg, const std::string& path) {
  const test::CommandResult result =
      test::RunCommand("timeout 60 " + test::ShellQuoted(ffmpeg) +
                       " -hide_banner -nostdin -loglevel error -i " +
                       test::ShellQuoted(path) + " -fps_mode passthrough -f framemd5 -");
  std::vector<std::string> hashes;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    // framemd5 starts its output with '#' header lines; only the per-frame lines remain after
    // this.
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field of a frame line.
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    // Fields are separated by ", ", so the leading spaces are stripped to make hashes comparable
    // as strings.
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

// Access units of an Annex B stream encoded with delimiters.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  size_t unit_start = 0;
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(stream.data(), stream.size())) {
    // NAL type 9 is the access-unit delimiter, and each one opens a new unit. The start_offset >
    // unit_start test stops the delimiter at offset 0 from producing an empty unit: with
    // delimiters at 0, 1500 and 2800 the units are [0, 1500), [1500, 2800) and [2800, end).
    if ((stream[nalu.payload_start_offset] & 0x1F) == 9 && nalu.start_offset > unit_start) {
      units.emplace_back(stream.begin() + unit_start, stream.begin() + nalu.start_offset);
      unit_start = nalu.start_offset;
    }
  }
  // The bytes after the last delimiter make up the final access unit.
  if (unit_start < stream.size()) units.emplace_back(stream.begin() + unit_start, stream.end());
  return units;
}

// Appends the low `bytes` bytes of value, least significant first; for example, 320 over 2 bytes
// gives 0x40, 0x01.
void PutLe(Bytes* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes WriteIvf(const std::vector<Bytes>& frames) {
  // The 32-byte IVF file header: signature, version 0, header length 32, fourcc, then width,
  // height, rate and scale, frame count, and a 4-byte unused field.
  Bytes file = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
  PutLe(&file, 320, 2);
  PutLe(&file, 240, 2);
  PutLe(&file, kFrameRate, 4);
  PutLe(&file, 1, 4);
  PutLe(&file, frames.size(), 4);
  PutLe(&file, 0, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each IVF frame header is a 4-byte size and an 8-byte timestamp, here the frame's index.
    PutLe(&file, frames[i].size(), 4);
    PutLe(&file, i, 8);
    file.insert(file.end(), frames[i].begin(), frames[i].end());
  }
  return file;
}

bool IsKeyFrame(VideoCodecType codec, const Bytes& frame) {
  // In VP8, bit 0 of the first frame byte is clear on key frames.
  if (codec == kVideoCodecVP8) return !frame.empty() && (frame[0] & 1) == 0;
  for (const H264::NaluIndex& nalu : H264::FindNaluIndices(frame.data(), frame.size())) {
    // An IDR slice (NAL type 5) anywhere in the access unit makes it a key frame.
    if ((frame[nalu.payload_start_offset] & 0x1F) == 5) return true;
  }
  return false;
}

// ---- The link.

// Whether the link loses the packet: a fixed function of SSRC and sequence
// number, so that a run with the same numbering loses the same packets
// whatever order the pacer interleaves the streams in.
bool SeededLoss(uint32_t ssrc, uint16_t sequence_number) {
  // Packs the SSRC and sequence number into one 64-bit value, then mixes it with xor-shifts and
  // multiplies so that nearby sequence numbers give unrelated results.
  uint64_t x = (uint64_t{ssrc} << 16 | sequence_number) + 0x9E3779B97F4A7C15ull * 77;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  // The top 53 bits become a fraction in [0, 1), so about kLossRate of all keys are dropped.
  return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53) < kLossRate;
}

// What the modules send: every datagram is kept for tshark; media and FEC
// packets cross the lossy link, RTX and RTCP always arrive.
class LossyLink : public Transport {
 public:
  // Only packets whose SSRC is in droppable_ can be lost; the test passes the media and FEC SSRCs,
  // so RTX packets always arrive.
  explicit LossyLink(std::set<uint32_t> droppable_ssrcs) : droppable_(std::move(droppable_ssrcs)) {}

  // Always reports success, even for dropped or unparseable packets, so the sending modules never
  // see a send error.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded before the loss decision, so the tshark pcap holds every packet sent, dropped or
    // not.
    wire_rtp_.emplace_back(reinterpret_cast<const char*>(packet), length);
    RtpPacketReceived parsed;
    if (!parsed.Parse(packet, length)) return true;
    // A packet counts as media if it carries the media payload type directly, or is RED whose
    // first block header (the low 7 bits of its first byte) names that type. RED packets carrying
    // ULPFEC are therefore not media.
    const bool media = parsed.PayloadType() == kPayloadType ||
                       (parsed.PayloadType() == kRedPayloadType && !parsed.payload().empty() &&
                        (parsed.payload()[0] & 0x7F) == kPayloadType);
    if (media) media_keys_.insert({parsed.Ssrc(), parsed.SequenceNumber()});
    // A key that is both media and dropped is a loss the receiver must repair; the test counts
    // these per frame.
    if (droppable_.count(parsed.Ssrc()) && SeededLoss(parsed.Ssrc(), parsed.SequenceNumber())) {
      ++dropped_;
      dropped_keys_.insert({parsed.Ssrc(), parsed.SequenceNumber()});
      return true;
    }
    // Only surviving packets reach the receivers; an unparseable packet is on the wire but never
    // arrives.
    arrived_.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    wire_rtcp_.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  size_t sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return wire_rtp_.size();
  }
  std::vector<std::string> wire_rtp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return wire_rtp_;
  }
  std::vector<std::string> wire_rtcp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return wire_rtcp_;
  }
  std::vector<Bytes> arrived() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return arrived_;
  }
  // Media (not FEC) on the wire, RED-wrapped or not.
  bool IsMedia(uint32_t ssrc, uint16_t sequence_number) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return media_keys_.count({ssrc, sequence_number}) != 0;
  }
  bool WasDropped(uint32_t ssrc, uint16_t sequence_number) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_keys_.count({ssrc, sequence_number}) != 0;
  }

 private:
  // SendRtp and SendRtcp run on the sending threads while the test thread reads the accessors, so
  // every member access takes this lock.
  mutable std::mutex mutex_;
  const std::set<uint32_t> droppable_;
  int dropped_ = 0;
  std::set<std::pair<uint32_t, uint16_t>> dropped_keys_;
  // (SSRC, sequence number) pairs of every media packet sent, whether or not it was dropped.
  std::set<std::pair<uint32_t, uint16_t>> media_keys_;
  std::vector<std::string> wire_rtp_;
  std::vector<std::string> wire_rtcp_;
  std::vector<Bytes> arrived_;
};

// Protects every frame at a fixed rate, as a FEC controller would after
// seeing the loss.
class FixedFecController : public FecController {
 public:
  void SetProtectionCallback(VCMProtectionCallback* callback) override { callback_ = callback; }
  // Ignores its inputs and returns the offered bitrate unchanged. Each call pushes the same
  // protection parameters to the callback for both delta and key frames, so FEC is produced
  // whatever loss the sender has seen.
  uint32_t UpdateFecRates(uint32_t bitrate_bps, int, uint8_t, std::vector<bool>,
                          int64_t) override {
    FecProtectionParams params;
    // A fixed rate value, with protection groups of one frame each.
    params.fec_rate = 128;
    params.max_fec_frames = 1;
    params.fec_mask_type = kFecMaskRandom;
    uint32_t video = 0, nack = 0, fec = 0;
    // The video, NACK and FEC overhead outputs are discarded.
    if (callback_) callback_->ProtectionRequest(&params, &params, &video, &nack, &fec);
    return bitrate_bps;
  }
  void OnGetPadding() override {}

 private:
  VCMProtectionCallback* callback_ = nullptr;
};

// ---- The receiver side of one media SSRC.

class LayerReceiver : public RecoveredPacketReceiver {
 public:
  LayerReceiver(Protection protection, uint32_t media_ssrc, uint32_t fec_ssrc)
      : protection_(protection), media_ssrc_(media_ssrc) {
    // Exactly one FEC receiver exists per scheme; the other two pointers stay null, which the
    // checks in Receive rely on.
    switch (protection) {
      case Protection::kUlpfecInRed:
        ulpfec_ = UlpfecReceiver::Create(media_ssrc, this, {});
        break;
      case Protection::kFlexfec:
        flexfec_ = std::make_unique<FlexfecReceiver>(Clock::SystemInstance(), fec_ssrc,
                                                     media_ssrc, this);
        break;
      case Protection::kRsFec:
        rs_fec_ = std::make_unique<RSfecReceiver>(fec_ssrc, media_ssrc, this);
        break;
    }
  }

  // Receivers call this while Receive is already running, so packets are queued here and processed
  // by the loop at the end of Receive rather than re-entered at once.
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    pending_.emplace_back(packet, packet + length);
  }

  // A packet of this layer's media or FEC SSRC, as it arrived.
  void Receive(const Bytes& bytes, bool recovered) {
    RtpPacketReceived packet;
    // Unparseable input is ignored.
    if (!packet.Parse(bytes.data(), bytes.size())) return;
    packet.set_recovered(recovered);
    if (protection_ == Protection::kUlpfecInRed) {
      // In ULPFEC-in-RED both media and FEC arrive RED-wrapped on the media SSRC, so every RED
      // packet goes to the ULPFEC receiver and none is kept directly. Media is kept only when it
      // comes back unwrapped through OnRecoveredPacket.
      if (packet.PayloadType() == kRedPayloadType) {
        if (ulpfec_->AddReceivedRedPacket(packet, kUlpfecPayloadType)) ulpfec_->ProcessReceivedFec();
      } else if (packet.Ssrc() == media_ssrc_) {
        // Non-RED packets on the media SSRC are the unwrapped copies re-delivered from pending_.
        Keep(packet, recovered);
      }
    } else {
      // FlexFEC and RS FEC use a separate FEC SSRC. Media is kept as it arrives and is also passed
      // to the FEC receiver, which needs the received media to rebuild what is missing.
      if (packet.Ssrc() == media_ssrc_) Keep(packet, recovered);
      if (flexfec_) flexfec_->OnRtpPacket(packet);
      if (rs_fec_) rs_fec_->OnRtpPacket(packet);
    }
    // Rebuilt packets go round again, as the call re-delivers them.
    while (!pending_.empty()) {
      // The queue is taken front first, so packets are re-delivered in the order they were
      // recovered; nested Receive calls can drain it too.
      Bytes next = std::move(pending_.front());
      pending_.erase(pending_.begin());
      Receive(next, /*recovered=*/true);
    }
  }

  // Media packets by sequence number; std::map orders them numerically, so callers walk them by
  // explicit sequence ranges instead.
  const std::map<uint16_t, RtpPacketReceived>& media() const { return media_; }
  const std::set<uint16_t>& recovered() const { return recovered_; }

 private:
  void Keep(const RtpPacketReceived& packet, bool recovered) {
    // The first copy wins: a recovered duplicate of a packet already held neither replaces it nor
    // counts as recovered.
    if (media_.count(packet.SequenceNumber())) return;
    media_[packet.SequenceNumber()] = packet;
    if (recovered) recovered_.insert(packet.SequenceNumber());
  }

  const Protection protection_;
  const uint32_t media_ssrc_;
  std::unique_ptr<UlpfecReceiver> ulpfec_;
  std::unique_ptr<FlexfecReceiver> flexfec_;
  std::unique_ptr<RSfecReceiver> rs_fec_;
  std::vector<Bytes> pending_;
  std::map<uint16_t, RtpPacketReceived> media_;
  std::set<uint16_t> recovered_;
};

// The frame bytes the depacketizer rebuilds from a frame's packets: VP8
// payloads joined, H.264 NAL units with start codes.
Bytes RebuildFrame(VideoCodecType codec, const std::vector<const RtpPacketReceived*>& packets) {
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(codec);
  Bytes frame;
  // Every NAL unit written out gets a 4-byte start code, whatever start code length the clip used.
  static const uint8_t kStartCode[] = {0, 0, 0, 1};
  for (const RtpPacketReceived* packet : packets) {
    RtpDepacketizer::DepacketizedPayload parsed;
    if (!depacketizer->ParsePayload(&parsed, packet->payload().data(), packet->payload().size())) {
      ADD_FAILURE() << "payload refused";
      return {};
    }
    const uint8_t* p = parsed.payload;
    const size_t n = parsed.payload_length;
    if (codec == kVideoCodecVP8) {
      frame.insert(frame.end(), p, p + n);
      continue;
    }
    // The payload type selects the H.264 header alternative, so this is reached only for H.264
    // packets.
    const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
    if (h264.packetization_type == kH264StapA) {
      // STAP-A: skip the one-byte aggregation header, then read a 2-byte big-endian size and that
      // many bytes per NAL unit. For example, bytes [hdr, 0x00, 0x03, a, b, c] append 00 00 00 01
      // a b c and move i from 1 to 6.
      for (size_t i = 1; i + 2 <= n;) {
        const size_t size = (p[i] << 8) | p[i + 1];
        frame.insert(frame.end(), kStartCode, kStartCode + 4);
        frame.insert(frame.end(), p + i + 2, p + i + 2 + size);
        i += 2 + size;
      }
    } else if (h264.packetization_type == kH264FuA &&
               !parsed.video_header.is_first_packet_in_frame) {
      frame.insert(frame.end(), p, p + n);
    } else {
      // Single NAL units and the first FU-A fragment open a new NAL unit.
      frame.insert(frame.end(), kStartCode, kStartCode + 4);
      frame.insert(frame.end(), p, p + n);
    }
  }
  return frame;
}

// Formats an SSRC in the form the test compares tshark's rtp.ssrc values against; for example,
// 0x1111 becomes "0x00001111".
std::string SsrcText(uint32_t ssrc) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", ssrc);
  return text;
}

class RtpVideoSenderFfmpegTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    // Parts that read the process-wide configuration must not see this
    // test's answers: build it before the hook goes in.
    VexoGlobalConfig::GetInstance();
    // The hook answers "true" only for the layer-indicator key and an empty string for every other
    // key.
    SetConfigValueHook([](const std::string& key) {
      return key == "enable_video_layer_indicator_extension" ? std::string("true") : std::string();
    });
    // Created after the hook is installed, so this instance is the one built while the hook
    // answers; the sender gets it through RtpVideoSenderConfig::global_config.
    global_ = VexoGlobalConfig::CreateForTesting();
  }
  // Removes the hook so that later tests see no forced configuration.
  void TearDown() override { SetConfigValueHook(nullptr); }

  std::unique_ptr<VexoGlobalConfig> global_;
};

TEST_P(RtpVideoSenderFfmpegTest, DecodedFramesMatchTheClipUpToTheUnrepairedLoss) {
  const Scenario& scenario = GetParam();
  // Without ffmpeg or tshark the test is skipped instead of failing.
  const std::string ffmpeg = test::FindTool("ffmpeg");
  if (ffmpeg.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  }
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("rtp_video_sender_ffmpeg");
  ASSERT_TRUE(dir.ok());
  // The clip is encoded once, and its own decoded hashes are the reference each received stream is
  // compared with.
  const std::string clip = EncodeClip(ffmpeg, dir, scenario.codec);
  ASSERT_FALSE(clip.empty());
  const std::vector<std::string> reference = DecodeHashes(ffmpeg, clip);
  const Bytes clip_bytes = ReadFile(clip);
  // H.264 clips are split on access-unit delimiters, and VP8 clips into IVF frames, giving one
  // encoded frame per picture.
  const std::vector<Bytes> frames = scenario.codec == kVideoCodecH264
                                        ? SplitAccessUnits(clip_bytes)
                                        : test::IvfFrames(clip_bytes);
  // Both the frame count and the reference hash count must equal kFrames, because frame f is later
  // matched to reference[f].
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(reference.size(), frames.size());

  // Sender configuration.
  RtpConfig rtp;
  rtp.payload_name = scenario.codec == kVideoCodecH264 ? "H264" : "VP8";
  rtp.payload_type = kPayloadType;
  rtp.c_name = "video77";
  // A 1000 ms packet history is configured only for the ULPFEC-in-RED scenario; the other
  // scenarios set none.
  rtp.nack.rtp_history_ms = scenario.protection == Protection::kUlpfecInRed ? 1000 : 0;
  rtp.extensions.emplace_back(RtpExtension::kVideoLayerIndicatorUri, kLayerIndicatorId);
  // Media SSRCs can be lost, while RTX SSRCs are left out so that retransmissions always arrive.
  std::set<uint32_t> droppable;
  for (size_t i = 0; i < scenario.layers; ++i) {
    rtp.ssrcs.push_back(kMediaSsrcs[i]);
    rtp.rtx.ssrcs.push_back(kRtxSsrcs[i]);
    droppable.insert(kMediaSsrcs[i]);
  }
  rtp.rtx.payload_type = kRtxPayloadType;
  // Points at whichever separate-SSRC FEC config the scenario uses, or stays null for
  // ULPFEC-in-RED, which has no FEC SSRC.
  RtpConfig::Flexfec* fec = nullptr;
  switch (scenario.protection) {
    case Protection::kUlpfecInRed:
      rtp.ulpfec.red_payload_type = kRedPayloadType;
      rtp.ulpfec.ulpfec_payload_type = kUlpfecPayloadType;
      rtp.ulpfec.red_rtx_payload_type = kRedRtxPayloadType;
      break;
    case Protection::kFlexfec:
      fec = &rtp.flexfec;
      fec->payload_type = kFlexPayloadType;
      break;
    case Protection::kRsFec:
      fec = &rtp.RSfec;
      fec->payload_type = kRsPayloadType;
      break;
  }
  if (fec) {
    for (size_t i = 0; i < scenario.layers; ++i) {
      fec->ssrcs.push_back(kFecSsrcs[i]);
      fec->protected_media_ssrcs.push_back(kMediaSsrcs[i]);
      // FEC packets on their own SSRC cross the lossy link too, so repair has to work with some
      // FEC lost.
      droppable.insert(kFecSsrcs[i]);
    }
  }

  // The link takes a copy of droppable, which is read again below to fix the sequence numbering.
  LossyLink link(droppable);
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  Clock* clock = Clock::SystemInstance();
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr,
                                        BitrateConstraints{30000, 20000000, 30000000},
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  // Without network availability the sender would have no network to send over.
  controller.OnNetworkAvailability(true);

  RtpVideoSenderConfig config;
  // Fixed numbering on every SSRC makes the seeded loss repeatable.
  for (uint32_t ssrc : droppable) {
    RtpState state;
    // Each lossy stream starts its numbering at the low 16 bits of its SSRC, so 0x1111 starts at
    // 0x1111 (4369) and the same packets are dropped in every run.
    state.sequence_number = static_cast<uint16_t>(ssrc);
    config.suspended_ssrcs[ssrc] = state;
  }
  config.clock = clock;
  config.rtp_config = rtp;
  config.send_transport = &link;
  // The sender owns the controller and gets fixed FEC parameters once the bitrate is set below.
  config.fec_controller = std::make_unique<FixedFecController>();
  config.global_config = global_.get();
  RtpVideoSender* sender = controller.CreateRtpVideoSender(std::move(config));
  // Target 1000 and maximum 1500 are on the scale the layer-indicator check reads as 1.0 Mbit/s,
  // so the 1.2 Mbit/s allocated per layer reaches the target.
  SimulcastStream layer{};
  layer.maxBitrate = 1500;
  layer.targetBitrate = 1000;
  layer.minBitrate = 300;
  sender->SetSimulcastStreams(std::vector<SimulcastStream>(scenario.layers, layer));
  sender->SetActive(true);
  VideoBitrateAllocation allocation;
  // Each layer gets 1.2 Mbit/s on spatial index l, temporal index 0.
  for (size_t i = 0; i < scenario.layers; ++i) allocation.SetBitrate(i, 0, 1200000);
  sender->OnBitrateAllocationUpdated(allocation);
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(2400000);
  sender->OnBitrateUpdated(update, kFrameRate);  // sets the FEC rates

  // Frames: the same clip on every layer.
  std::map<uint32_t, std::vector<uint16_t>> first_sequence_of_frame;
  // Frames are sent interleaved, frame 0 on every layer, then frame 1, and so on, each layer
  // getting the same bytes.
  for (size_t index = 0; index < frames.size(); ++index) {
    for (size_t l = 0; l < scenario.layers; ++l) {
      const Bytes& frame = frames[index];
      EncodedImage image;
      image.set_buffer(const_cast<uint8_t*>(frame.data()), frame.size());
      image.set_size(frame.size());
      image.SetTimestamp(static_cast<uint32_t>(index) * kTimestampStep);
      image.capture_time_ms_ = clock->NowMs();
      image._frameType = IsKeyFrame(scenario.codec, frame) ? VideoFrameType::kVideoFrameKey
                                                           : VideoFrameType::kVideoFrameDelta;
      // The spatial index selects which layer's module sends the image.
      image.SetSpatialIndex(static_cast<int>(l));
      CodecSpecificInfo info;
      info.codecType = scenario.codec;
      RTPFragmentationHeader fragmentation;
      if (scenario.codec == kVideoCodecH264) {
        info.codecSpecific.H264.packetization_mode = H264PacketizationMode::NonInterleaved;
        info.codecSpecific.H264.temporal_idx = kNoTemporalIdx;
        info.codecSpecific.H264.idr_frame = image._frameType == VideoFrameType::kVideoFrameKey;
        const auto nalus = H264::FindNaluIndices(frame.data(), frame.size());
        fragmentation.Resize(nalus.size());
        for (size_t i = 0; i < nalus.size(); ++i) {
          // Offsets skip the start code and lengths exclude it, so each fragment is exactly one
          // NAL unit's bytes.
          fragmentation.fragmentationOffset[i] = nalus[i].payload_start_offset;
          fragmentation.fragmentationLength[i] = nalus[i].payload_size;
        }
      } else {
        CodecSpecificInfoVP8& vp8 = info.codecSpecific.VP8;
        // VP8 info is reset to defaults, with no temporal layering and no key index.
        vp8 = CodecSpecificInfoVP8();
        vp8.temporalIdx = kNoTemporalIdx;
        vp8.keyIdx = -1;
      }
      // The module's next sequence number before OnEncodedImage is the first packet of this frame,
      // which lets the receiver side map sequence ranges back to frames.
      first_sequence_of_frame[kMediaSsrcs[l]].push_back(
          sender->module_for_testing(l)->SequenceNumber());
      // ASSERT inside the loop ends the test at the first frame the sender refuses.
      ASSERT_EQ(sender
                    ->OnEncodedImage(image, &info,
                                     scenario.codec == kVideoCodecH264 ? &fragmentation : nullptr)
                    .error,
                EncodedImageCallback::Result::OK)
          << "frame " << index << " layer " << l;
    }
  }
  // The sequence number after the last frame closes the last frame's range.
  std::map<uint32_t, uint16_t> end_sequence;
  for (size_t l = 0; l < scenario.layers; ++l) {
    end_sequence[kMediaSsrcs[l]] = sender->module_for_testing(l)->SequenceNumber();
  }
  // The pacer sends everything within a few seconds at 20 Mbit/s.
  auto settled = [&] {
    // Settled means the pacer queue is empty and no new packet went out during a 100 ms pause, so
    // nothing is still in flight toward the link.
    const size_t before = link.sent();
    if (!controller.pacer()->QueueSizeData().IsZero()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return link.sent() == before;
  };
  // Every frame must be on the wire before the NACK is delivered and the arrivals are read.
  ASSERT_TRUE(test::WaitUntil(settled, test::kLongWaitMs));

  // A NACK for two lost-or-not packets of layer 0 brings them back on RTX;
  // an RTCP report triggers the pacing report.
  sender->SetPacingStats(23);
  // The NACK names the first packet of frames 2 and 3 on layer 0, whether or not the link dropped
  // them, so exactly two RTX packets are expected.
  const uint32_t media0 = kMediaSsrcs[0];
  const uint16_t nacked[] = {static_cast<uint16_t>(first_sequence_of_frame[media0][2]),
                             static_cast<uint16_t>(first_sequence_of_frame[media0][3])};
  rtcp::Nack nack;
  nack.SetSenderSsrc(0xFEED);
  nack.SetMediaSsrc(media0);
  // Two sequence numbers go into one NACK packet, built into at most 1200 bytes.
  nack.SetPacketIds(nacked, 2);
  Bytes nack_bytes;
  nack.Build(1200, [&](absl::Span<const uint8_t> bytes) {
    nack_bytes.insert(nack_bytes.end(), bytes.begin(), bytes.end());
  });
  // Delivering the NACK also makes the sender answer with the pacing report checked at the end,
  // carrying the 23 set above.
  sender->DeliverRtcp(nack_bytes.data(), nack_bytes.size());
  // Waiting again lets the RTX and RTCP sends reach the link before the wire is read.
  ASSERT_TRUE(test::WaitUntil(settled, test::kLongWaitMs));

  // ---- Receive, repair and decode each layer.
  const std::vector<Bytes> arrived = link.arrived();
  // Loss and repair counts are summed over layers, so a scenario needs loss and repair somewhere
  // but not on every layer.
  int total_lost = 0;
  int total_repaired = 0;
  for (size_t l = 0; l < scenario.layers; ++l) {
    const uint32_t media_ssrc = kMediaSsrcs[l];
    // A fresh receiver per layer sees only that layer's media and FEC SSRCs, in the order the
    // packets left the pacer; RTX packets are not fed in, so only FEC repairs losses.
    LayerReceiver receiver(scenario.protection, media_ssrc, kFecSsrcs[l]);
    for (const Bytes& bytes : arrived) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
      // In ULPFEC-in-RED kFecSsrcs[l] never appears, and the media SSRC carries both media and
      // FEC.
      if (packet.Ssrc() == media_ssrc || packet.Ssrc() == kFecSsrcs[l]) receiver.Receive(bytes, false);
    }
    // Frame f spans from its first sequence number to the next frame's.
    std::vector<uint16_t> starts = first_sequence_of_frame[media_ssrc];
    // starts[f + 1] is the end of frame f's range, so the appended end sequence gives the last
    // frame its end.
    starts.push_back(end_sequence[media_ssrc]);
    const auto& media = receiver.media();
    int lost = 0, repaired = 0;
    std::vector<Bytes> received_frames;
    // Index of the first frame with a media packet neither received nor repaired; it stays
    // frames.size() when every frame is whole.
    size_t first_broken = frames.size();
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<const RtpPacketReceived*> packets;
      bool complete = true;
      // Using != with a 16-bit increment keeps the range right if the sequence number wraps past
      // 65535.
      for (uint16_t seq = starts[f]; seq != starts[f + 1]; ++seq) {
        if (!link.IsMedia(media_ssrc, seq)) continue;  // ULPFEC in RED
        const bool dropped = link.WasDropped(media_ssrc, seq);
        lost += dropped;
        auto it = media.find(seq);
        // A media packet missing after repair makes the frame incomplete; its other packets are
        // still counted for loss.
        if (it == media.end()) {
          complete = false;
          continue;
        }
        // A dropped packet that is present anyway must have been rebuilt by FEC.
        repaired += dropped;
        packets.push_back(&it->second);
      }
      // Incomplete frames are left out of the received stream, so received frames after
      // first_broken are shifted against the clip and are never compared.
      if (!complete) {
        first_broken = std::min(first_broken, f);
        continue;
      }
      const Bytes rebuilt = RebuildFrame(scenario.codec, packets);
      // VP8 frames come back byte for byte (H.264 may change start codes).
      if (scenario.codec == kVideoCodecVP8) {
        EXPECT_EQ(rebuilt, frames[f]) << "frame " << f;
      }
      // In H.264 the decoded pictures are compared instead of the bytes.
      received_frames.push_back(rebuilt);
    }
    std::cout << "[ " << scenario.name << " layer " << l << " ] media packets lost " << lost
              << ", repaired " << repaired << ", unrepaired " << lost - repaired
              << ", frames broken from " << first_broken << "\n";
    total_lost += lost;
    total_repaired += repaired;

    Bytes file;
    if (scenario.codec == kVideoCodecVP8) {
      // IVF needs the frame count and per-frame sizes, while H.264 Annex B frames are just
      // concatenated.
      file = WriteIvf(received_frames);
    } else {
      for (const Bytes& frame : received_frames) file.insert(file.end(), frame.begin(), frame.end());
    }
    const std::string path = dir.WriteFile(
        "received" + std::to_string(l) + (scenario.codec == kVideoCodecVP8 ? ".ivf" : ".h264"),
        std::string(file.begin(), file.end()));
    // Hashes of frames decoded past first_broken are not checked, because later frames may depend
    // on a missing one.
    const std::vector<std::string> hashes = DecodeHashes(ffmpeg, path);
    // At least every frame before the first unrepaired loss must decode.
    ASSERT_GE(hashes.size(), first_broken) << path;
    for (size_t f = 0; f < first_broken; ++f) EXPECT_EQ(hashes[f], reference[f]) << "frame " << f;
  }

  // The seeded loss on these fixed sequence numbers has to hit some media and FEC has to repair
  // some, or the test would not exercise repair at all.
  EXPECT_GT(total_lost, 0) << "the seeded link should lose some media";
  EXPECT_GT(total_repaired, 0);

  // ---- The wire as tshark reads it.
  const std::string rtp_pcap =
      dir.WriteFile("rtp.pcap", test::MakeUdpPcap(link.wire_rtp(), 40000, kRtpPort));
  // Packets to kRtpPort are decoded as RTP. For ULPFEC the RED type is also decoded as RFC 2198,
  // so each RED packet reports its outer type first and then each block's type in rtp.p_type.
  std::string decode_as = "udp.port==" + std::to_string(kRtpPort) + ",rtp";
  if (scenario.protection == Protection::kUlpfecInRed) {
    decode_as += " -d rtp.pt==" + std::to_string(kRedPayloadType) + ",rtp_rfc2198";
  }
  const std::vector<test::TsharkFrame> wire = test::DecodeWithTshark(
      tshark, rtp_pcap, decode_as,
      {"rtp.ssrc", "rtp.p_type", "rtp.seq", "rtp.payload", "rtp.ext.rfc5285.id",
       "rtp.ext.rfc5285.data"});
  // The pcap holds every packet sent, dropped or not, and tshark must decode each one as a single
  // frame.
  ASSERT_EQ(wire.size(), link.wire_rtp().size());
  std::map<std::string, std::set<std::string>> types_by_ssrc;
  int rtx_packets = 0, red_with_ulpfec = 0, indicator_bytes = 0;
  for (const test::TsharkFrame& frame : wire) {
    const std::vector<std::string> types = frame.Values("rtp.p_type");
    ASSERT_FALSE(types.empty());
    // Only the outer payload type is grouped by SSRC; for RED packets that is the RED type.
    types_by_ssrc[frame.Value("rtp.ssrc")].insert(types[0]);
    // RTX arrives under the plain RTX type, or the RED-RTX type when the retransmitted packet was
    // RED.
    if (types[0] == std::to_string(kRtxPayloadType) ||
        types[0] == std::to_string(kRedRtxPayloadType)) {
      ++rtx_packets;
      // The payload opens with the original sequence number.
      std::string payload = frame.Value("rtp.payload");
      // tshark prints the payload as colon-separated hex. With the colons removed, the first four
      // digits are the original sequence number, for example "11:23:..." gives 0x1123.
      payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
      const uint16_t original = static_cast<uint16_t>(std::stoi(payload.substr(0, 2), nullptr, 16)
                                                          << 8 |
                                                      std::stoi(payload.substr(2, 2), nullptr, 16));
      // Each retransmission must be one of the two NACKed packets and go out on layer 0's RTX
      // SSRC.
      EXPECT_TRUE(original == nacked[0] || original == nacked[1]) << payload;
      EXPECT_EQ(frame.Value("rtp.ssrc"), SsrcText(kRtxSsrcs[0]));
    }
    // A RED packet whose block type is ULPFEC shows that FEC travels inside RED.
    if (types.size() == 2 && types[1] == std::to_string(kUlpfecPayloadType)) ++red_with_ulpfec;
    // Media, whether bare or RED-wrapped, is the only traffic expected to carry the
    // layer-indicator byte, and it is checked only with two or more layers.
    const bool media_packet =
        types[0] == std::to_string(kPayloadType) ||
        (types[0] == std::to_string(kRedPayloadType) && types.size() == 2 &&
         types[1] == std::to_string(kPayloadType));
    if (!media_packet || scenario.layers < 2) continue;
    const std::vector<std::string> ids = frame.Values("rtp.ext.rfc5285.id");
    const std::vector<std::string> data = frame.Values("rtp.ext.rfc5285.data");
    for (size_t i = 0; i < ids.size() && i < data.size(); ++i) {
      // Only the layer-indicator extension is checked; any other header extensions are skipped.
      if (ids[i] != std::to_string(kLayerIndicatorId)) continue;
      ++indicator_bytes;
      // bs 2 (1.2 Mbit/s reaches the 1.0 Mbit/s target), bwtl 3.
      const int value = std::stoi(data[i], nullptr, 16);
      // For example, 0x2C gives (0x2C >> 4) & 3 = 2 and (0x2C >> 2) & 3 = 3.
      EXPECT_EQ((value >> 4) & 3, 2) << data[i];
      EXPECT_EQ((value >> 2) & 3, 3) << data[i];
    }
  }
  for (size_t l = 0; l < scenario.layers; ++l) {
    const std::string media_type =
        std::to_string(scenario.protection == Protection::kUlpfecInRed ? kRedPayloadType
                                                                       : kPayloadType);
    // Every packet on a media SSRC must use the same outer type, RED for ULPFEC and the media type
    // otherwise, so no RTX or FEC leaks onto it.
    EXPECT_EQ(types_by_ssrc[SsrcText(kMediaSsrcs[l])], std::set<std::string>{media_type});
    if (scenario.protection == Protection::kFlexfec) {
      EXPECT_EQ(types_by_ssrc[SsrcText(kFecSsrcs[l])],
                std::set<std::string>{std::to_string(kFlexPayloadType)});
    }
    if (scenario.protection == Protection::kRsFec) {
      EXPECT_EQ(types_by_ssrc[SsrcText(kFecSsrcs[l])],
                std::set<std::string>{std::to_string(kRsPayloadType)});
    }
  }
  // Exactly the two NACKed packets are retransmitted, none more.
  EXPECT_EQ(rtx_packets, 2);
  if (scenario.protection == Protection::kUlpfecInRed) {
    EXPECT_GT(red_with_ulpfec, 0);
  }
  // The layer indicator is checked only with simulcast, as in the loop above.
  if (scenario.layers > 1) {
    EXPECT_GT(indicator_bytes, 0);
  }

  // RTCP goes to its own port, so tshark decodes it separately as RTCP.
  const std::string rtcp_pcap =
      dir.WriteFile("rtcp.pcap", test::MakeUdpPcap(link.wire_rtcp(), 40001, kRtcpPort));
  const std::vector<test::TsharkFrame> rtcp = test::DecodeWithTshark(
      tshark, rtcp_pcap, "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
      {"rtcp.app.subtype", "rtcp.app.name", "rtcp.app.data"});
  int pacing_reports = 0;
  std::set<std::string> pacing_ssrcs;
  for (const test::TsharkFrame& frame : rtcp) {
    const std::vector<std::string> subtypes = frame.Values("rtcp.app.subtype");
    const std::vector<std::string> names = frame.Values("rtcp.app.name");
    const std::vector<std::string> data = frame.Values("rtcp.app.data");
    for (size_t i = 0; i < subtypes.size() && i < names.size() && i < data.size(); ++i) {
      // Only APP packets with subtype 21 are pacing reports; other RTCP is skipped.
      if (subtypes[i] != "21") continue;
      ++pacing_reports;
      EXPECT_EQ(names[i], "vexo");
      // The layer's SSRC, report id 1, 23 ms.
      std::string bytes = data[i];
      bytes.erase(std::remove(bytes.begin(), bytes.end(), ':'), bytes.end());
      // The first 8 hex digits are the SSRC. The remainder is 0x0001 followed by 0x0017, the 23
      // passed to SetPacingStats.
      pacing_ssrcs.insert(bytes.substr(0, 8));
      EXPECT_EQ(bytes.substr(8), "00010017") << data[i];
    }
  }
  // One per layer.
  EXPECT_EQ(pacing_reports, static_cast<int>(scenario.layers));
  // Each layer reports under its own SSRC, and layer 0's media SSRC 0x1111 must be among them.
  EXPECT_EQ(pacing_ssrcs.size(), scenario.layers);
  EXPECT_EQ(pacing_ssrcs.count("00001111"), 1u);
  // The controller created the sender and is the one that destroys it, before the controller
  // itself goes out of scope.
  controller.DestroyRtpVideoSender(sender);
}

// Covers each FEC scheme at least once, mixing codecs and one or two layers; the Scenario name
// becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Schemes, RtpVideoSenderFfmpegTest,
    ::testing::Values(Scenario{"Vp8UlpfecInRedTwoLayers", kVideoCodecVP8, Protection::kUlpfecInRed, 2},
                      Scenario{"H264Flexfec", kVideoCodecH264, Protection::kFlexfec, 1},
                      Scenario{"H264RsFecTwoLayers", kVideoCodecH264, Protection::kRsFec, 2},
                      Scenario{"Vp8RsFec", kVideoCodecVP8, Protection::kRsFec, 1}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrtc
