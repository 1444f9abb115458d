// A video send stream made by a real call, with the software codecs, sends
// over 127.0.0.1 UDP to ffmpeg reading a hand-written SDP: ffmpeg decodes as
// many frames as the stream sent, for VP8 and for H.264. And with VP8, the
// media rate a stream sends follows scripted allocations.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/i420_buffer.h"
#include "call/call.h"
#include "call/send_delay_stats.h"
#include "gtest/gtest.h"
#include "media/engine/internal_encoder_factory.h"
#include "test/real_time_attempts.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"
#include "video/test/video_send_stream_test_helpers.h"
#include "video/video_send_stream.h"
#include "video/video_send_stream_impl.h"

namespace vrtc {
namespace {

constexpr int kFrames = 40;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Sends each RTP packet to the port on 127.0.0.1 and remembers the frames
// (RTP timestamps of marked packets) it carried.
class UdpTransport : public Transport {
 public:
  explicit UdpTransport(uint16_t port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(port);
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpTransport() override { ::close(socket_); }
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    if (length >= 12 && (packet[1] & 0x80) != 0) {
      const uint32_t timestamp = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) |
                                 (uint32_t{packet[6]} << 8) | packet[7];
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.insert(timestamp);
    }
    return ::sendto(socket_, packet, length, 0, reinterpret_cast<const sockaddr*>(&address_),
                    sizeof(address_)) == static_cast<ssize_t>(length);
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  size_t frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  const int socket_;
  sockaddr_in address_{};
  mutable std::mutex mutex_;
  std::set<uint32_t> frames_;
};

// Whether something has bound the UDP port on 127.0.0.1.
bool PortBound(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  char wanted[16];
  snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (std::getline(table, line)) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

struct CodecCase {
  const char* name;
  VideoCodecType type;
  const char* sdp_codec;
  uint16_t port;
};

class VideoSendStreamFfmpegTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(VideoSendStreamFfmpegTest, FfmpegDecodesEveryFrameSent) {
  const CodecCase& codec = GetParam();
  const std::string ffmpeg = test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  test::TempDir dir("video_send_stream_ffmpeg");
  const std::string sdp_path = dir.path() + "/stream.sdp";
  {
    std::ofstream sdp(sdp_path);
    sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=send stream\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=video " << codec.port << " RTP/AVP 96\r\na=rtpmap:96 " << codec.sdp_codec
        << "/90000\r\n";
    if (codec.type == kVideoCodecH264) sdp << "a=fmtp:96 packetization-mode=1\r\n";
  }
  const std::string hashes_path = dir.path() + "/frames.md5";
  const std::string pid_path = dir.path() + "/ffmpeg.pid";
  // The shell writes its id and becomes ffmpeg, so the test can end the very
  // process it started once the stream is done.
  const std::string ffmpeg_command =
      "echo $$ > " + test::ShellQuoted(pid_path) + "; exec " + test::ShellQuoted(ffmpeg) +
      " -hide_banner -nostdin -loglevel error -protocol_whitelist file,udp,rtp -threads 1 -i " +
      test::ShellQuoted(sdp_path) + " -fps_mode passthrough -flush_packets 1 -f framemd5 " +
      test::ShellQuoted(hashes_path);
  const std::string command = "timeout 120 sh -c " + test::ShellQuoted(ffmpeg_command) + " 2>&1";
  test::CommandResult ffmpeg_result;
  std::atomic<bool> ffmpeg_done{false};
  std::thread receiver([&] {
    ffmpeg_result = test::RunCommand(command);
    ffmpeg_done = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return PortBound(codec.port); }, 20000));

  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  CallConfig call_config(nullptr);
  call_config.task_queue_factory = task_queue_factory.get();
  call_config.bitrate_config.min_bitrate_bps = 100000;
  call_config.bitrate_config.start_bitrate_bps = 800000;
  call_config.bitrate_config.max_bitrate_bps = 1500000;
  std::unique_ptr<Call> call(Call::Create(call_config));
  call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);

  InternalEncoderFactory encoder_factory;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  UdpTransport transport(codec.port);
  VideoSendStream::Config config(&transport);
  config.rtp.ssrcs = {0x12345678};
  config.rtp.payload_name = codec.name;
  config.rtp.payload_type = 96;
  config.encoder_settings.encoder_factory = &encoder_factory;
  config.encoder_settings.bitrate_allocator_factory = allocator_factory.get();
  VideoEncoderConfig encoder_config;
  encoder_config.codec_type = codec.type;
  encoder_config.video_format = SdpVideoFormat(codec.name);
  encoder_config.number_of_streams = 1;
  encoder_config.simulcast_layers.resize(1);
  encoder_config.max_bitrate_bps = 1000000;
  VideoSendStream* stream = call->CreateVideoSendStream(std::move(config), std::move(encoder_config));
  ASSERT_NE(stream, nullptr);
  ::test::ManualFrameSource source;
  stream->SetSource(&source, DegradationPreference::MAINTAIN_RESOLUTION);
  stream->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return source.sink_.load() != nullptr; }, 10000));

  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
  for (int i = 0; i < kFrames; ++i) {
    I420Buffer::SetBlack(buffer.get());
    // A moving bar, so every frame differs.
    for (int row = 0; row < kHeight; ++row) {
      uint8_t* line = buffer->MutableDataY() + row * buffer->StrideY();
      for (int x = (i * 7) % kWidth; x < std::min(kWidth, (i * 7) % kWidth + 16); ++x) line[x] = 235;
    }
    source.sink_.load()->OnFrame(VideoFrame::Builder()
                                     .set_video_frame_buffer(buffer)
                                     .set_timestamp_ms(rtc::MonotonicMillis())
                                     .Build());
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  // The pacer drains: the sent frame count stops growing.
  size_t last_sent = 0;
  test::WaitUntil([&] {
    const size_t now_sent = transport.frames();
    const bool settled = now_sent == last_sent && now_sent > 0;
    last_sent = now_sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return settled;
  }, 10000);
  call->DestroyVideoSendStream(stream);
  call.reset();
  auto count_decoded = [&] {
    std::ifstream hashes(hashes_path);
    std::string line;
    size_t decoded = 0;
    while (std::getline(hashes, line)) {
      if (!line.empty() && line[0] != '#') ++decoded;
    }
    return decoded;
  };
  const size_t sent = transport.frames();
  // ffmpeg holds the last few frames until it ends, and it ends (signalled
  // or not) only once nothing arrived for ten seconds: wait until every hash
  // is written or the count stood still for a second, then stop it and let
  // it write the rest.
  size_t last_decoded = 0;
  int still_polls = 0;
  test::WaitUntil([&] {
    const size_t decoded = count_decoded();
    still_polls = decoded == last_decoded ? still_polls + 1 : 0;
    last_decoded = decoded;
    if (decoded >= sent || still_polls >= 5) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return false;
  }, 15000);
  // An RTCP BYE ends ffmpeg's input at once, and it writes the frames it
  // held and exits; a signal only takes effect after its ten quiet seconds.
  // A compound packet (an empty receiver report, then the BYE), as ffmpeg
  // ignores packets shorter than an RTP header; sent again until ffmpeg is
  // gone, in case one is lost. The signal stays as the fallback.
  const uint8_t kBye[] = {0x80, 201, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78,
                          0x81, 203, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
  const int rtcp_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in rtcp_address{};
  rtcp_address.sin_family = AF_INET;
  rtcp_address.sin_port = htons(static_cast<uint16_t>(codec.port + 1));
  rtcp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ended_by_bye = test::WaitUntil([&] {
    ::sendto(rtcp_socket, kBye, sizeof(kBye), 0, reinterpret_cast<const sockaddr*>(&rtcp_address),
             sizeof(rtcp_address));
    if (ffmpeg_done) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ffmpeg_done.load();
  }, 5000);
  ::close(rtcp_socket);
  if (!ended_by_bye) {
    std::ifstream pid_file(pid_path);
    pid_t ffmpeg_pid = 0;
    pid_file >> ffmpeg_pid;
    ASSERT_GT(ffmpeg_pid, 0);
    ::kill(ffmpeg_pid, SIGINT);
  }
  receiver.join();

  const size_t decoded = count_decoded();
  std::cout << codec.name << ": " << sent << " frames sent, " << decoded << " decoded\n";
  EXPECT_GT(sent, static_cast<size_t>(kFrames / 2)) << ffmpeg_result.output;
  EXPECT_EQ(decoded, sent) << ffmpeg_result.output;
}

// Counts the payload bits of media packets (no header extensions here).
class CountingUdpTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    if (length > 12 && (packet[1] & 0x7f) == 96) media_bytes += length - 12;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::atomic<int64_t> media_bytes{0};
};

// The allocator's target changes on a script; the media rate sent follows
// the encoder target the stream derives from it within 10 % over each window
// once the codec has settled. The network estimate follows the same script:
// a pacer left at a lower rate (the controller's 300 kbps start) would hold
// back what the codec made, queueing up to a second and more of media.
TEST(VideoSendStreamRateTest, MediaRateFollowsScriptedAllocations) {
  // The encoder must keep its frame rate for the rate to follow the script:
  // a machine too loaded to encode 30 fps spoils the figures, so the run is
  // made again before that fails.
  ::test::RunRealTimeAttempts(3, [&](int) {
    std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
    Clock* clock = Clock::SystemInstance();
    // Outlives the controller, which may still report while it shuts down.
    ::test::EstimateObserver estimate;
    ::test::RecordingTransportController controller(clock, task_queue_factory.get());
    controller.inner()->RegisterTargetTransferRateObserver(&estimate);
    ::test::RecordingBitrateAllocator allocator;
    SendDelayStats send_delay_stats(clock);
    InternalEncoderFactory encoder_factory;
    std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
        CreateBuiltinVideoBitrateAllocatorFactory();
    CountingUdpTransport transport;
    VideoSendStream::Config config(&transport);
    config.rtp.ssrcs = {0x2468};
    config.rtp.payload_name = "VP8";
    config.rtp.payload_type = 96;
    config.encoder_settings.encoder_factory = &encoder_factory;
    config.encoder_settings.bitrate_allocator_factory = allocator_factory.get();
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.video_format = SdpVideoFormat("VP8");
    encoder_config.number_of_streams = 1;
    encoder_config.simulcast_layers.resize(1);
    encoder_config.max_bitrate_bps = 2000000;
    internal::VideoSendStream stream(clock, 2, nullptr, task_queue_factory.get(), nullptr,
                                     &controller, &allocator, &send_delay_stats, nullptr,
                                     std::move(config), std::move(encoder_config), {}, {}, nullptr);
    ::test::ManualFrameSource source;
    // No adaptation: on a loaded machine the CPU overuse detector lowers the
    // frame rate, and the media rate then lags the target for reasons this test
    // is not about. The quality controller stays on (a one-stream call must get
    // its whole allocation with it).
    stream.SetSource(&source, DegradationPreference::DISABLED);
    stream.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return source.sink_.load() != nullptr; }, 10000));

    struct Window {
      int64_t target_bps;
      int frames;
    };
    // 30 fps: two windows of 5 s each; the first 1.5 s of each is settling.
    const Window windows[] = {{400000, 150}, {800000, 150}};
    std::mt19937 random(7);
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
    for (const Window& window : windows) {
      // The network estimate is pinned to the script, so the pacer sends at
      // the rate the stream is allocated, as it would in a call.
      BitrateSettings pinned;
      pinned.min_bitrate_bps = static_cast<int32_t>(window.target_bps);
      pinned.start_bitrate_bps = static_cast<int32_t>(window.target_bps);
      pinned.max_bitrate_bps = static_cast<int32_t>(window.target_bps);
      controller.inner()->SetClientBitratePreferences(pinned);
      ASSERT_TRUE(test::WaitUntil([&] { return estimate.target_bps.load() == window.target_bps; }, 5000))
          << "estimate " << estimate.target_bps.load();
      controller.RunOnWorker([&] {
        AllocatedRateUpdate update;
        update.target_bitrate = DataRate::BitsPerSec(window.target_bps);
        stream.core_for_testing()->OnBitrateUpdated(update);
      });
      int64_t start_bytes = 0;
      int64_t start_ms = 0;
      // Frames on a fixed 30 fps schedule, however long each takes to hand over.
      const auto first_frame_time = std::chrono::steady_clock::now();
      for (int i = 0; i < window.frames; ++i) {
        std::this_thread::sleep_until(first_frame_time + std::chrono::microseconds(33333 * i));
        if (i == 45) {
          start_bytes = transport.media_bytes.load();
          start_ms = rtc::MonotonicMillis();
        }
        // A moving gradient with light noise: detail enough that the codec
        // spends its budget, not so much that it drops frames.
        for (int row = 0; row < kHeight; ++row) {
          uint8_t* line = buffer->MutableDataY() + row * buffer->StrideY();
          for (int x = 0; x < kWidth; ++x) {
            line[x] = static_cast<uint8_t>(((x + row + i * 4) & 0xff) / 2 + (random() & 0x1f));
          }
        }
        source.sink_.load()->OnFrame(VideoFrame::Builder()
                                         .set_video_frame_buffer(buffer)
                                         .set_timestamp_ms(rtc::MonotonicMillis())
                                         .Build());
      }
      std::this_thread::sleep_until(first_frame_time + std::chrono::microseconds(33333 * window.frames));
      const int64_t elapsed_ms = rtc::MonotonicMillis() - start_ms;
      const double sent_bps = (transport.media_bytes.load() - start_bytes) * 8000.0 / elapsed_ms;
      // What the stream handed the codec: the allocation less the packet
      // overhead and protection.
      const VideoSendStream::Stats stats = stream.GetStats();
      const double encoder_target_bps = stats.set_encoder_bitrate_bps;
      std::cout << "allocated " << window.target_bps << " bps, encoder target "
                << encoder_target_bps << " bps, media sent " << sent_bps
                << " bps, pacer queue " << controller.inner()->GetPacerQueuingDelayMs()
                << " ms, input " << stats.input_frame_rate << " fps, encoded "
                << stats.encode_frame_rate << " fps, CPU adaptations "
                << stats.number_of_cpu_adapt_changes << "\n";
      EXPECT_NEAR(sent_bps, encoder_target_bps, encoder_target_bps * 0.10);
    }
    std::map<uint32_t, RtpState> rtp_states;
    std::map<uint32_t, RtpPayloadState> payload_states;
    stream.StopPermanentlyAndGetRtpStates(&rtp_states, &payload_states);
  });
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoSendStreamFfmpegTest,
                         ::testing::Values(CodecCase{"VP8", kVideoCodecVP8, "VP8", 47310},
                                           CodecCase{"H264", kVideoCodecH264, "H264", 47312}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vrtc
