// A video send stream with the software VP8 codec, RTX and NACK, its packets
// and the receiver's feedback written to a capture that tshark decodes:
// picture loss indications less than 300 ms apart are answered by one key
// frame, one 300 ms or more later by another, and the packets a NACK names
// go out again on the RTX stream, each carrying its original sequence number
// and payload.
#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/i420_buffer.h"
#include "call/send_delay_stats.h"
#include "gtest/gtest.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "rtc_base/time_utils.h"
#include "test/pcap_tshark.h"
#include "test/real_time_attempts.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"
#include "video/test/video_send_stream_test_helpers.h"
#include "video/video_send_stream.h"
#include "video/video_send_stream_impl.h"

namespace vrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x2468;
constexpr uint32_t kRtxSsrc = 0x1357;
constexpr uint32_t kReceiverSsrc = 0x7777;
constexpr int kMediaPayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int kTsharkFrameWidth = 320;
constexpr int kTsharkFrameHeight = 240;
constexpr int64_t kTargetBps = 1000000;
constexpr int64_t kKeyFrameRequestIntervalMs = 300;

// Every datagram of the session in the order it passed: what the stream sent
// and the feedback the test delivered to it. Both share one port pair, as
// RTP and RTCP do when multiplexed, and tshark tells them apart.
class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    Add(packet, length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    Add(packet, length);
    return true;
  }
  void Add(const uint8_t* packet, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    datagrams_.emplace_back(reinterpret_cast<const char*>(packet), length);
  }
  std::vector<std::string> datagrams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> datagrams_;
};

std::vector<uint8_t> Serialize(const rtcp::RtcpPacket& packet) {
  std::vector<uint8_t> bytes;
  packet.Build(rtcp::RtcpPacket::kMaxBuildSize,
               [&](absl::Span<const uint8_t> built) { bytes.assign(built.begin(), built.end()); });
  return bytes;
}

// The bytes of a tshark byte field ("0a1b..." or "0a:1b:...").
std::string HexBytes(const std::string& text) {
  std::string bytes;
  std::string digits;
  for (char c : text) {
    if (c != ':') digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

uint32_t Ssrc(const test::TsharkFrame& frame) {
  const std::string text = frame.Value("rtp.ssrc");
  return text.empty() ? 0 : static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// One send stream on the wall clock with its capture; made anew for each
// attempt of the check.
class TsharkSession {
 public:
  TsharkSession()
      : task_queue_factory_(CreateDefaultTaskQueueFactory()),
        clock_(Clock::SystemInstance()),
        send_delay_stats_(clock_),
        allocator_factory_(CreateBuiltinVideoBitrateAllocatorFactory()),
        global_config_(::test::GlobalConfigWithoutQualityControl()) {
    controller_ = std::make_unique<::test::RecordingTransportController>(
        clock_, task_queue_factory_.get());
    controller_->inner()->RegisterTargetTransferRateObserver(&estimate_);
    VideoSendStream::Config config(&transport_);
    config.rtp.ssrcs = {kMediaSsrc};
    config.rtp.payload_name = "VP8";
    config.rtp.payload_type = kMediaPayloadType;
    config.rtp.nack.rtp_history_ms = 1000;
    config.rtp.rtx.payload_type = kRtxPayloadType;
    config.rtp.rtx.ssrcs = {kRtxSsrc};
    config.encoder_settings.encoder_factory = &encoder_factory_;
    config.encoder_settings.bitrate_allocator_factory = allocator_factory_.get();
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.video_format = SdpVideoFormat("VP8");
    encoder_config.number_of_streams = 1;
    encoder_config.simulcast_layers.resize(1);
    encoder_config.max_bitrate_bps = 2000000;
    stream_ = std::make_unique<internal::VideoSendStream>(
        clock_, 2, nullptr, task_queue_factory_.get(), nullptr, controller_.get(), &allocator_,
        &send_delay_stats_, nullptr, std::move(config), std::move(encoder_config),
        std::map<uint32_t, RtpState>(), std::map<uint32_t, RtpPayloadState>(), nullptr,
        global_config_.get());
  }

  ~TsharkSession() {
    std::map<uint32_t, RtpState> rtp_states;
    std::map<uint32_t, RtpPayloadState> payload_states;
    stream_->StopPermanentlyAndGetRtpStates(&rtp_states, &payload_states);
    stream_.reset();
    controller_.reset();
  }

  // Pins the network estimate (and so the pacer and the retransmission
  // budget) and the stream's allocation to one rate, and starts sending.
  void StartAt(int64_t target_bps) {
    BitrateSettings pinned;
    pinned.min_bitrate_bps = static_cast<int32_t>(target_bps);
    pinned.start_bitrate_bps = static_cast<int32_t>(target_bps);
    pinned.max_bitrate_bps = static_cast<int32_t>(target_bps);
    controller_->inner()->SetClientBitratePreferences(pinned);
    ASSERT_TRUE(test::WaitUntil([&] { return estimate_.target_bps.load() == target_bps; }, 5000));
    // No adaptation: on a loaded machine the CPU overuse detector would
    // lower the frame rate and drop frames a key frame request waits for.
    stream_->SetSource(&source_, DegradationPreference::DISABLED);
    stream_->Start();
    controller_->RunOnWorker([&] {
      AllocatedRateUpdate update;
      update.target_bitrate = DataRate::BitsPerSec(target_bps);
      stream_->core_for_testing()->OnBitrateUpdated(update);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return source_.sink_.load() != nullptr; }, 10000));
  }

  // `count` frames at 30 fps, each different from the last. The pace holds
  // across calls too: the waits below send a frame per check, and checking
  // every millisecond had queued more frames than a loaded machine encodes,
  // so stopping the stream waited minutes for the encoder to catch up.
  void SendFrames(int count) {
    for (int i = 0; i < count; ++i) {
      const auto now = std::chrono::steady_clock::now();
      if (next_frame_at_ > now) {
        std::this_thread::sleep_until(next_frame_at_);
      } else {
        next_frame_at_ = now;
      }
      next_frame_at_ += std::chrono::microseconds(33333);
      // A buffer of its own: the encoder may still hold the previous one.
      rtc::scoped_refptr<I420Buffer> buffer =
          I420Buffer::Create(kTsharkFrameWidth, kTsharkFrameHeight);
      I420Buffer::SetBlack(buffer.get());
      const int left = (frame_index_ * 7) % kTsharkFrameWidth;
      for (int row = 0; row < kTsharkFrameHeight; ++row) {
        uint8_t* line = buffer->MutableDataY() + row * buffer->StrideY();
        for (int x = left; x < std::min(kTsharkFrameWidth, left + 16); ++x) line[x] = 235;
      }
      ++frame_index_;
      source_.sink_.load()->OnFrame(VideoFrame::Builder()
                                        .set_video_frame_buffer(buffer)
                                        .set_timestamp_ms(rtc::MonotonicMillis())
                                        .Build());
    }
  }

  int KeyFramesSent() {
    const VideoSendStream::Stats stats = stream_->GetStats();
    auto it = stats.substreams.find(kMediaSsrc);
    return it == stats.substreams.end() ? 0 : it->second.key_frames;
  }

  // Delivers `packet` as the receiver's feedback, after putting it in the
  // capture; returns the interval of system-clock times within which the
  // stream read it.
  std::pair<int64_t, int64_t> Deliver(const std::vector<uint8_t>& packet) {
    transport_.Add(packet.data(), packet.size());
    const int64_t before_ms = clock_->NowMs();
    stream_->DeliverRtcp(packet.data(), packet.size());
    return {before_ms, clock_->NowMs()};
  }

  // Key frame requests and a NACK delivered while frames flow; tshark reads
  // what the stream sent.
  void KeyFrameRequestsAndNacksOnTheWire(const std::string& tshark) {
    StartAt(kTargetBps);
    SendFrames(30);
    ASSERT_TRUE(test::WaitUntil([&] { return KeyFramesSent() >= 1; }, 10000));

    rtcp::Pli pli;
    pli.SetSenderSsrc(kReceiverSsrc);
    pli.SetMediaSsrc(kMediaSsrc);
    const std::vector<uint8_t> pli_bytes = Serialize(pli);
    // A first request, and a second a few frames later, once the key frame
    // answering the first has been sent.
    const std::pair<int64_t, int64_t> first = Deliver(pli_bytes);
    // Frames keep coming until one is encoded as the key frame (a frame may be
    // dropped on its way to the codec).
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          SendFrames(1);
          return KeyFramesSent() >= 2;
        },
        10000));
    const std::pair<int64_t, int64_t> second = Deliver(pli_bytes);
    SendFrames(15);
    // How far apart the stream saw the first two requests: on a loaded machine
    // the second may come late enough to be answered too.
    const int64_t shortest_gap_ms = second.first - first.second;
    const int64_t longest_gap_ms = second.second - first.first;
    // An answered second request has its key frame on the wire before the
    // third request: a loaded machine's encoder may lag the frames it is
    // handed by half a second and more.
    if (shortest_gap_ms >= kKeyFrameRequestIntervalMs) {
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            SendFrames(1);
            return KeyFramesSent() >= 3;
          },
          10000));
    }
    // A third one well after the interval, counted from the last request the
    // stream may have accepted.
    const int64_t wait_ms = std::max(first.second, second.second) + kKeyFrameRequestIntervalMs +
                            50 - clock_->NowMs();
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    const int key_frames_before_third = KeyFramesSent();
    const std::pair<int64_t, int64_t> third = Deliver(pli_bytes);
    SendFrames(15);
    // Its key frame on the wire before the capture is read.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          SendFrames(1);
          return KeyFramesSent() > key_frames_before_third;
        },
        10000));
    ASSERT_GE(third.first - std::max(first.second, second.second), kKeyFrameRequestIntervalMs);

    // A NACK of three recent media packets.
    std::vector<uint16_t> nacked;
    for (const std::string& datagram : transport_.datagrams()) {
      if (datagram.size() > 12 && (datagram[1] & 0x7f) == kMediaPayloadType) {
        nacked.push_back(static_cast<uint16_t>((static_cast<uint8_t>(datagram[2]) << 8) |
                                               static_cast<uint8_t>(datagram[3])));
      }
    }
    ASSERT_GE(nacked.size(), 10u);
    nacked = {nacked[nacked.size() - 8], nacked[nacked.size() - 5], nacked[nacked.size() - 2]};
    rtcp::Nack nack;
    nack.SetSenderSsrc(kReceiverSsrc);
    nack.SetMediaSsrc(kMediaSsrc);
    nack.SetPacketIds(nacked);
    const size_t before_nack = transport_.datagrams().size();
    Deliver(Serialize(nack));
    auto rtx_sent_after_nack = [&] {
      const std::vector<std::string> datagrams = transport_.datagrams();
      int rtx = 0;
      for (size_t i = before_nack; i < datagrams.size(); ++i) {
        if (datagrams[i].size() > 12 && (datagrams[i][1] & 0x7f) == kRtxPayloadType) ++rtx;
      }
      return rtx;
    };
    ASSERT_TRUE(test::WaitUntil([&] { return rtx_sent_after_nack() >= 3; }, 10000));

    test::TempDir dir("video_send_stream_tshark");
    // The stream keeps sending reports: one snapshot for the file and the
    // checks.
    const std::vector<std::string> captured = transport_.datagrams();
    const std::string pcap = dir.WriteFile("session.pcap", test::MakeUdpPcap(captured, 40000, 5004));
    const std::vector<std::string> fields = {"rtp.ssrc",          "rtp.seq",          "rtp.p_type",
                                             "rtp.payload",       "rtcp.pt",          "rtcp.psfb.fmt",
                                             "rtcp.rtpfb.fmt",    "rtcp.rtpfb.nack_pid",
                                             "rtcp.rtpfb.nack_blp", "vp8.hdr.frametype"};
    // The VP8 decoding shows the frame type (the decode-as text reaches
    // tshark's command line as it is, so a second -d maps payload type 96 to
    // VP8); the plain one keeps the media payloads the retransmissions are
    // compared with.
    const std::vector<test::TsharkFrame> vp8_frames =
        test::DecodeWithTshark(tshark, pcap, "udp.port==5004,rtp -d rtp.pt==96,vp8", fields);
    const std::vector<test::TsharkFrame> frames =
        test::DecodeWithTshark(tshark, pcap, "udp.port==5004,rtp", fields);
    ASSERT_EQ(vp8_frames.size(), captured.size());
    ASSERT_EQ(frames.size(), vp8_frames.size());

    // Key frames after each picture loss indication tshark found.
    std::vector<size_t> pli_frames;
    std::vector<size_t> key_frames;
    for (size_t i = 0; i < vp8_frames.size(); ++i) {
      const test::TsharkFrame& frame = vp8_frames[i];
      if (frame.Value("rtcp.pt") == "206" && frame.Value("rtcp.psfb.fmt") == "1") pli_frames.push_back(i);
      if (Ssrc(frame) == kMediaSsrc && frame.Value("vp8.hdr.frametype") == "0") key_frames.push_back(i);
    }
    ASSERT_EQ(pli_frames.size(), 3u);
    // Key frames strictly between two capture positions; -1 is before the
    // first.
    auto key_frames_between = [&](int64_t from, int64_t to) {
      return std::count_if(key_frames.begin(), key_frames.end(), [&](size_t i) {
        return static_cast<int64_t>(i) > from && static_cast<int64_t>(i) < to;
      });
    };
    std::cout << "key frames on the wire: " << key_frames.size() << " (PLIs at frames "
              << pli_frames[0] << ", " << pli_frames[1] << ", " << pli_frames[2]
              << "; the first two " << shortest_gap_ms << "-" << longest_gap_ms << " ms apart)\n";
    const int64_t first_pli = static_cast<int64_t>(pli_frames[0]);
    const int64_t third_pli = static_cast<int64_t>(pli_frames[2]);
    const int64_t after_third = key_frames_between(third_pli, static_cast<int64_t>(vp8_frames.size()));
    EXPECT_EQ(key_frames_between(-1, first_pli), 1);
    if (longest_gap_ms < kKeyFrameRequestIntervalMs) {
      EXPECT_EQ(key_frames_between(first_pli, third_pli), 1);
      EXPECT_EQ(after_third, 1);
    } else if (shortest_gap_ms >= kKeyFrameRequestIntervalMs) {
      EXPECT_EQ(key_frames_between(first_pli, third_pli), 2);
      EXPECT_EQ(after_third, 1);
    } else {
      // The second request's answer, if there was one, may come after the
      // third request.
      EXPECT_GE(after_third, 1);
      EXPECT_LE(after_third, 2);
    }

    // The NACK as tshark read it, and the retransmissions after it.
    std::set<uint16_t> nacked_on_wire;
    std::map<uint16_t, std::string> media_payloads;
    std::map<uint16_t, std::string> resent_payloads;
    bool after_nack = false;
    for (const test::TsharkFrame& frame : frames) {
      if (frame.Value("rtcp.pt") == "205" && frame.Value("rtcp.rtpfb.fmt") == "1") {
        after_nack = true;
        const std::vector<std::string> pids = frame.Values("rtcp.rtpfb.nack_pid");
        const std::vector<std::string> blps = frame.Values("rtcp.rtpfb.nack_blp");
        for (size_t i = 0; i < pids.size(); ++i) {
          const uint16_t pid = static_cast<uint16_t>(std::stoul(pids[i], nullptr, 0));
          nacked_on_wire.insert(pid);
          const unsigned blp = i < blps.size() ? std::stoul(blps[i], nullptr, 0) : 0;
          for (int bit = 0; bit < 16; ++bit) {
            if (blp & (1u << bit)) nacked_on_wire.insert(static_cast<uint16_t>(pid + bit + 1));
          }
        }
        continue;
      }
      const std::string payload = HexBytes(frame.Value("rtp.payload"));
      if (Ssrc(frame) == kMediaSsrc && frame.Value("rtp.p_type") == "96") {
        media_payloads[static_cast<uint16_t>(std::stoul(frame.Value("rtp.seq")))] = payload;
      } else if (after_nack && Ssrc(frame) == kRtxSsrc && frame.Value("rtp.p_type") == "97" &&
                 payload.size() >= 2) {
        // The original sequence number leads the RTX payload.
        const uint16_t original = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                                        static_cast<uint8_t>(payload[1]));
        resent_payloads[original] = payload.substr(2);
      }
    }
    EXPECT_EQ(nacked_on_wire, std::set<uint16_t>(nacked.begin(), nacked.end()));
    for (uint16_t sequence_number : nacked) {
      SCOPED_TRACE(sequence_number);
      ASSERT_EQ(resent_payloads.count(sequence_number), 1u);
      ASSERT_EQ(media_payloads.count(sequence_number), 1u);
      EXPECT_FALSE(media_payloads[sequence_number].empty());
      EXPECT_EQ(resent_payloads[sequence_number], media_payloads[sequence_number]);
    }
  }

 private:
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  Clock* const clock_;
  ::test::EstimateObserver estimate_;
  std::unique_ptr<::test::RecordingTransportController> controller_;
  ::test::RecordingBitrateAllocator allocator_;
  SendDelayStats send_delay_stats_;
  InternalEncoderFactory encoder_factory_;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory_;
  CapturingTransport transport_;
  ::test::ManualFrameSource source_;
  int frame_index_ = 0;
  std::chrono::steady_clock::time_point next_frame_at_;
  // Key frames are counted against requests: no quality controller and its
  // start-up reconfiguration (see GlobalConfigWithoutQualityControl).
  std::unique_ptr<VexoGlobalConfig> global_config_;
  std::unique_ptr<internal::VideoSendStream> stream_;
};

TEST(VideoSendStreamTsharkTest, KeyFrameRequestsAndNacksOnTheWire) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  // Which frames carry key frames depends on when the stream read each
  // request against the frames it encoded: a machine that holds the encoder
  // can shift one, so the session is run again before that fails.
  test::RunRealTimeAttempts(3, [&](int) {
    TsharkSession session;
    session.KeyFrameRequestsAndNacksOnTheWire(tshark);
  });
}

}  // namespace
}  // namespace vrtc
