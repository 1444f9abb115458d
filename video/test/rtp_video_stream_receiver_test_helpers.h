// Peers of the RTP video stream receiver for its tests, fuzz target and
// benchmark: a receiver with its configuration and statistics, recorders of
// the complete frames, NACKs and outgoing RTCP, a recording frame-buffer feed,
// and builders of VP8 / generic RTP packets.
//
//   test::ReceiverHarness harness(test::ReceiverHarness::Options{});
//   harness.receiver->StartReceive();
//   harness.receiver->OnRtpPacket(harness.Vp8Packet(/*seq=*/1, /*ts=*/3000, /*key=*/true));
//   EXPECT_EQ(harness.frames.picture_ids.size(), 1u);
#ifndef VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_TEST_HELPERS_H_
#define VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_TEST_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/video_codecs/video_codec.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/location.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"
#include "video/receive_statistics_proxy.h"
#include "video/rtp_video_stream_receiver.h"

namespace test {

// SSRCs, payload types and header extension ids shared by the harness configuration, its packet
// builders and the fuzz target, so built packets match what the receiver is set up for.
constexpr uint32_t kRemoteSsrc = 0x11223344;
constexpr uint32_t kLocalSsrc = 0x55667788;
constexpr uint8_t kVp8PayloadType = 96;
constexpr uint8_t kGenericPayloadType = 97;
constexpr uint8_t kH264PayloadType = 98;
constexpr uint8_t kVp9PayloadType = 99;
constexpr uint8_t kH265PayloadType = 100;
constexpr uint8_t kRawPayloadType = 101;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kUlpfecPayloadType = 117;
constexpr int kGfd00Id = 5;
constexpr int kGfd01Id = 6;
constexpr int kColorSpaceId = 7;
constexpr int kFrameMarkingId = 8;
constexpr int kPlayoutDelayId = 9;

// Every RTCP packet the receiver sends, split into its parts.
class RtcpRecorder : public vrtc::Transport {
 public:
  // One RTCP header per entry of a compound packet.
  struct Part {
    uint8_t packet_type;
    uint8_t format;  // FMT / count / APP subtype
  };
  bool SendRtp(const uint8_t*, size_t, const vrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(packet, packet + length);
    size_t offset = 0;
    // Walks a compound packet header by header. The length field holds 32-bit words minus one, so
    // a field of 1 advances 8 bytes. The loop stops once fewer than 4 bytes remain or an offset
    // passes the end.
    while (offset + 4 <= length) {
      const size_t words = (static_cast<size_t>(packet[offset + 2]) << 8) | packet[offset + 3];
      // The packet type is byte 1 and the low 5 bits of byte 0 are FMT or count.
      parts_.push_back({packet[offset + 1], static_cast<uint8_t>(packet[offset] & 0x1F)});
      offset += (words + 1) * 4;
    }
    return true;
  }
  size_t Count(uint8_t packet_type, uint8_t format) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const Part& part : parts_) count += part.packet_type == packet_type && part.format == format;
    return count;
  }
  // A picture loss indication is payload-specific feedback (type 206) with FMT 1.
  size_t PliCount() const { return Count(206, 1); }
  // Returns a copy made under the lock, so callers can read it while sends continue.
  std::vector<std::vector<uint8_t>> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  // Guards both vectors between SendRtcp and the readers.
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;
  std::vector<Part> parts_;
};

class CompleteFrameRecorder : public vrtc::video_coding::OnCompleteFrameCallback {
 public:
  // count and last_picture_id update on every frame. The per-frame vectors grow only while record
  // is true and stay index-aligned.
  void OnCompleteFrame(std::unique_ptr<vrtc::video_coding::EncodedFrame> frame) override {
    ++count;
    last_picture_id = frame->id.picture_id;
    if (!record) return;
    picture_ids.push_back(frame->id.picture_id);
    key.push_back(frame->_frameType == vrtc::VideoFrameType::kVideoFrameKey);
    timestamps.push_back(frame->Timestamp());
    payloads.emplace_back(frame->data(), frame->data() + frame->size());
  }
  // False: only the count and the last picture id are kept (benchmarks).
  bool record = true;
  size_t count = 0;
  int64_t last_picture_id = -1;
  std::vector<int64_t> picture_ids;
  std::vector<bool> key;
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> payloads;
};

class NackRecorder : public vrtc::NackSender {
 public:
  // Each call adds one batch, in call order, before any forwarding.
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override {
    batches.push_back(sequence_numbers);
    if (forward != nullptr) forward->SendNack(sequence_numbers, buffering_allowed);
  }
  std::vector<std::vector<uint16_t>> batches;
  // Also handed every batch when set (a stream forwarding to its module).
  vrtc::NackSender* forward = nullptr;
};

class CsrcRecorder : public vrtc::VideoCSrcObserver {
 public:
  void OnCsrcPeer(uint32_t peer_id) override { peers.push_back(peer_id); }
  // The most recently reported peer, or 0 when none has been reported.
  uint32_t GetPeerId() const override { return peers.empty() ? 0 : peers.back(); }
  std::vector<uint32_t> peers;
};

// A process thread run by hand on simulated time: RunDue() processes every
// registered module that is due.
class ManualProcessThread : public vrtc::ProcessThread {
 public:
  // Start, Stop and WakeUp do nothing; modules run only through RunDue.
  void Start() override {}
  void Stop() override {}
  void WakeUp(vrtc::Module* /*module*/) override {}
  // Runs each task at once on the caller's thread; nothing is queued.
  void PostTask(std::unique_ptr<vrtc::QueuedTask> task) override {
    if (!task->Run()) task.release();  // the task took itself over
  }
  void RegisterModule(vrtc::Module* module, const rtc::Location& /*from*/) override {
    modules_.push_back(module);
  }
  void DeRegisterModule(vrtc::Module* module) override {
    // Removes every occurrence of the module, so duplicate registrations go away together.
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
  }
  void RunDue() {
    for (vrtc::Module* module : modules_) {
      // Each registered module is checked once per call and processed when its wait has reached
      // zero or less; one that stays due needs another RunDue call.
      if (module->TimeUntilNextProcess() <= 0) module->Process();
    }
  }
  size_t module_count() const { return modules_.size(); }

 private:
  std::vector<vrtc::Module*> modules_;
};

// Records what the RTCP side feeds the frame buffer.
class FrameBufferFeedRecorder : public vrtc::VideoFrameBufferFeed {
 public:
  // Returns the value the test set and counts how often the receiver asked for it.
  int64_t JitterHistogramDelayMs() override {
    ++quantile_reads;
    return quantile_ms;
  }
  void SetPacketLoss(float fraction) override { losses.push_back(fraction); }
  void UpdateRtt(int64_t rtt_ms) override { rtts.push_back(rtt_ms); }
  void OnReceiveJitterStats(const vrtc::ReceiveJitterStats& /*stats*/, int64_t /*now_ms*/) override {
    ++jitter_records;
  }
  // Fixed zeros: this feed reports no render blocking and no delays.
  float RenderBlockRatio() const override { return 0.0f; }
  int TargetVideoDelayMs() const override { return 0; }
  int CurrentVideoDelayMs() const override { return 0; }
  // The last recorded RTT, or 0 before any update.
  int64_t LastRttMs() const override { return rtts.empty() ? 0 : rtts.back(); }
  // The last loss fraction set, or 0 before any.
  float PacketLoss() const override { return losses.empty() ? 0.0f : losses.back(); }

  int64_t quantile_ms = 0;
  int quantile_reads = 0;
  int jitter_records = 0;
  std::vector<float> losses;
  std::vector<int64_t> rtts;
};

// Members are built in declaration order. rtcp comes before config, which takes its address, and
// receiver comes last, so it is destroyed first, before the clock, recorders and configuration it
// points to.
struct ReceiverHarness {
  struct Options {
    int nack_history_ms = 0;
    bool lntf = false;
    bool require_frame_encryption = false;
    bool dump_video_rtp = false;
    bool first_frame_callbacks = false;
    rtcmedia::VideoFirstFrameReceivedCallback* first_frame_callback = nullptr;
    // When false the receiver gets a null process thread, and RunDue then reaches only modules
    // registered by others.
    bool manual_process_thread = true;
    vrtc::RtcpRttStats* rtt_stats = nullptr;  // the call's statistics
    // Null means RTCP goes to the rtcp recorder, chosen in the config initializer.
    vrtc::Transport* transport = nullptr;  // the recorder when null
  };

  explicit ReceiverHarness(const Options& options)
      : clock(100000),
        config(options.transport != nullptr ? options.transport : &rtcp),
        global_config(VexoGlobalConfig::CreateForTesting()),
        receive_statistics(vrtc::ReceiveStatistics::Create(&clock)) {
    config.rtp.remote_ssrc = kRemoteSsrc;
    config.rtp.local_ssrc = kLocalSsrc;
    config.rtp.nack.rtp_history_ms = options.nack_history_ms;
    config.rtp.lntf.enabled = options.lntf;
    config.rtp.red_payload_type = kRedPayloadType;
    config.rtp.ulpfec_payload_type = kUlpfecPayloadType;
    config.rtp.extensions = {
        vrtc::RtpExtension(vrtc::RtpExtension::kGenericFrameDescriptorUri00, kGfd00Id),
        vrtc::RtpExtension(vrtc::RtpExtension::kGenericFrameDescriptorUri01, kGfd01Id),
        vrtc::RtpExtension(vrtc::RtpExtension::kColorSpaceUri, kColorSpaceId),
        vrtc::RtpExtension(vrtc::RtpExtension::kFrameMarkingUri, kFrameMarkingId),
        vrtc::RtpExtension(vrtc::RtpExtension::kPlayoutDelayUri, kPlayoutDelayId)};
    config.crypto_options.sframe.require_frame_encryption = options.require_frame_encryption;
    config.first_frame_callback = options.first_frame_callback;
    global_config->DumpVideoRtp = options.dump_video_rtp;
    global_config->SupportFirstFrameCallback = options.first_frame_callbacks;
    // Built from the configured list, so packets made by Packet() or the fuzz target use the ids
    // the receiver expects.
    extensions = vrtc::RtpHeaderExtensionMap(config.rtp.extensions);
    stats_proxy = std::make_unique<vrtc::ReceiveStatisticsProxy>(&config, &clock);
    // NACKs, complete frames and CSRC reports go to the recorders. The explicit nulls leave the
    // keyframe request, acknowledgement, decryptor, transformer and bandwidth feedback paths
    // unset.
    receiver = std::make_unique<vrtc::RtpVideoStreamReceiver>(
        &clock, config.rtcp_send_transport, options.rtt_stats, /*packet_router=*/nullptr,
        &config, receive_statistics.get(), stats_proxy.get(),
        options.manual_process_thread ? &process_thread : nullptr, &nacks,
        /*keyframe_request_sender=*/nullptr, &frames, &csrcs,
        /*user_request_ack_observer=*/nullptr, /*frame_decryptor=*/nullptr,
        /*frame_transformer=*/nullptr, /*bwe_feedback_observer=*/nullptr, global_config.get());
    // Each codec type gets its own payload type, and the raw type is registered last with
    // raw_payload true, as a generic codec whose payloads are taken as they stand.
    AddCodec(kVp8PayloadType, vrtc::kVideoCodecVP8);
    AddCodec(kGenericPayloadType, vrtc::kVideoCodecGeneric);
    AddCodec(kH264PayloadType, vrtc::kVideoCodecH264);
    AddCodec(kVp9PayloadType, vrtc::kVideoCodecVP9);
    AddCodec(kH265PayloadType, vrtc::kVideoCodecH265);
    vrtc::VideoCodec raw;
    raw.plType = kRawPayloadType;
    raw.codecType = vrtc::kVideoCodecGeneric;
    receiver->AddReceiveCodec(raw, {}, /*raw_payload=*/true);
  }

  void AddCodec(uint8_t payload_type, vrtc::VideoCodecType type) {
    vrtc::VideoCodec codec;
    codec.plType = payload_type;
    codec.codecType = type;
    receiver->AddReceiveCodec(codec, {}, /*raw_payload=*/false);
  }

  // Fills the header fields, stamps the current clock time and a 90000 clock rate, and allocates a
  // payload only when one is given.
  vrtc::RtpPacketReceived Packet(uint8_t payload_type, uint16_t seq, uint32_t timestamp, bool marker,
                           const std::vector<uint8_t>& payload) {
    vrtc::RtpPacketReceived packet(&extensions);
    packet.SetPayloadType(payload_type);
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(timestamp);
    packet.SetSsrc(kRemoteSsrc);
    packet.SetMarker(marker);
    packet.set_arrival_time_ms(clock.NowMs());
    packet.set_payload_type_frequency(90000);
    if (!payload.empty()) {
      uint8_t* data = packet.AllocatePayload(payload.size());
      std::copy(payload.begin(), payload.end(), data);
    }
    return packet;
  }

  // A one-packet VP8 frame (no picture id: ordered by sequence number).
  static std::vector<uint8_t> Vp8Payload(bool key, size_t size = 20) {
    // At least the 11 header bytes, padded with 0x55. A size of 20 gives 9 filler bytes.
    std::vector<uint8_t> payload(std::max<size_t>(size, 11), 0x55);
    payload[0] = 0x10;  // S bit, partition 0
    payload[1] = key ? 0x50 : 0x51;  // frame tag: P bit clear on key frames
    payload[2] = 0x01;
    payload[3] = 0x00;
    payload[4] = 0x9d;
    payload[5] = 0x01;
    payload[6] = 0x2a;
    payload[7] = 0x40;  // 320 x 180
    payload[8] = 0x01;
    payload[9] = 0xb4;
    payload[10] = 0x00;
    return payload;
  }

  // The marker is always set, so each call is a whole frame in one packet.
  vrtc::RtpPacketReceived Vp8Packet(uint16_t seq, uint32_t timestamp, bool key) {
    return Packet(kVp8PayloadType, seq, timestamp, /*marker=*/true, Vp8Payload(key));
  }

  ::test::SimulatedClock clock;
  ManualProcessThread process_thread;
  RtcpRecorder rtcp;
  vrtc::VideoReceiveStream::Config config;
  std::unique_ptr<VexoGlobalConfig> global_config;
  std::unique_ptr<vrtc::ReceiveStatistics> receive_statistics;
  std::unique_ptr<vrtc::ReceiveStatisticsProxy> stats_proxy;
  NackRecorder nacks;
  CompleteFrameRecorder frames;
  CsrcRecorder csrcs;
  vrtc::RtpHeaderExtensionMap extensions;
  std::unique_ptr<vrtc::RtpVideoStreamReceiver> receiver;
};

}  // namespace test

#endif  // VIDEO_TEST_RTP_VIDEO_STREAM_RECEIVER_TEST_HELPERS_H_
