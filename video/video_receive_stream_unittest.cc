/*
 * Tests the receive stream through a harness that builds it with a fake decoder factory, a
 * renderer that records frame sizes, an RTCP recorder and a packet controller. Frames go in
 * through OnCompleteFrame, or as RTP packets through the controller. Tests then wait on the
 * rendered frames, or read the statistics and RTCP counts. A fixture runs the current thread's
 * message queue on a simulated clock and captures raised events through a global hook, to time the
 * periodic reports. Harnesses made with build false let a test change the configuration before
 * Build.
 */
#include "video/video_receive_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/call/multi_stream_adaptive_sub.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video/recordable_encoded_frame.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/rtp_stream_receiver_controller.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "modules/video_coding/test/frame_maker.h"
#include "rtc_base/event.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"

namespace vrtc {
namespace internal {
namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr int kPayloadType = 96;

// Turns each frame into a 320x180 picture with the frame's RTP timestamp and
// answers with the result the test sets.
class PictureDecoder : public VideoDecoder {
 public:
  // The result pointer is shared with the factory, so a test can change the answer after decoders
  // are made.
  explicit PictureDecoder(std::atomic<int32_t>* result) : result_(result) {}
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  // The picture is delivered before the result is returned, so it reaches the renderer even for a
  // non-zero result, as the test with result 4 relies on.
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(I420Buffer::Create(320, 180))
                           .set_timestamp_rtp(image.Timestamp())
                           .Build();
    if (callback_ != nullptr) callback_->Decoded(frame);
    return result_->load();
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "PictureDecoder"; }

 private:
  std::atomic<int32_t>* const result_;
  DecodedImageCallback* callback_ = nullptr;
};

class PictureDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  // Every call is counted, including those that return null. With make_null set the stream is
  // given no decoder, and the null-decoder test expects the NullVideoDecoder log line.
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    ++created;
    if (make_null) return nullptr;
    return std::make_unique<PictureDecoder>(&result);
  }
  bool make_null = false;
  std::atomic<int> created{0};
  std::atomic<int32_t> result{0};
};

class RenderedFrames : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(frame.width(), frame.height());
    // The waiters are notified while the mutex is held, and WaitFor's predicate re-checks the
    // count after each wake.
    arrived_.notify_all();
  }
  // Whether `count` frames arrived within 5 s.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so frames that arrived before the call still count.
    return arrived_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return sizes_.size() >= count; });
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_.size();
  }
  std::vector<std::pair<int, int>> sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, int>> sizes_;
  std::condition_variable arrived_;
};

struct StreamHarness {
  // The clock defaults to the system clock. The config reports RTCP to the recorder and carries
  // one "Generic" decoder for payload type 96. The stream is built unless build is false.
  explicit StreamHarness(Clock* clock_in = nullptr, bool build = true)
      : clock(clock_in != nullptr ? clock_in : Clock::SystemInstance()),
        task_queue_factory(CreateDefaultTaskQueueFactory()),
        global_config(VexoGlobalConfig::CreateForTesting()),
        config(&rtcp) {
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = 0x5678;
    config.rtp.nack.rtp_history_ms = 1000;
    config.renderer = &rendered;
    config.enable_prerenderer_smoothing = false;
    VideoReceiveStream::Decoder decoder;
    decoder.decoder_factory = &factory;
    decoder.video_format = SdpVideoFormat("Generic");
    decoder.payload_type = kPayloadType;
    config.decoders.push_back(decoder);
    if (build) Build();
  }
  void Build() {
    VideoReceiveStreamParams params;
    params.task_queue_factory = task_queue_factory.get();
    params.receiver_controller = &controller;
    params.config = &config;
    params.clock = clock;
    // The stream is given pointers to the harness's clock, controller, config and task queue
    // factory, so those must outlive it.
    stream = std::make_unique<VideoReceiveStream>(params, global_config.get());
  }
  // A frame decodable once the frames it references are decoded.
  void InsertFrame(int64_t picture_id, std::initializer_list<int64_t> references) {
    ::test::IdFrameSpec spec;
    spec.picture_id = picture_id;
    spec.references = references;
    // The RTP timestamp is 3000 per picture id (picture 5 gets 15000), and the frame is stamped as
    // received now.
    spec.timestamp = static_cast<uint32_t>(picture_id * 3000);
    spec.receive_ms = clock->NowMs();
    stream->OnCompleteFrame(::test::MakeFrameWithIds(spec));
  }
  int MinPlayoutDelayMs() {
    int max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0, render = 0;
    stream->timing().GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
    return min_playout;
  }

  Clock* const clock;
  std::unique_ptr<TaskQueueFactory> task_queue_factory;
  std::unique_ptr<VexoGlobalConfig> global_config;
  ::test::RtcpRecorder rtcp;
  RtpStreamReceiverController controller;
  PictureDecoderFactory factory;
  RenderedFrames rendered;
  VideoReceiveStream::Config config;
  // Declared last so it is destroyed first, before the objects it was given.
  std::unique_ptr<VideoReceiveStream> stream;
};

TEST(VideoReceiveStreamTest, BaseMinimumPlayoutDelayRange) {
  StreamHarness harness;
  // The value is -1 before any base minimum has been set.
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), -1);
  EXPECT_TRUE(harness.stream->SetBaseMinimumPlayoutDelayMs(3000));
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), 3000);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 3000);
  // The tests show 3000 accepted and 3001 refused, with the previous value kept.
  EXPECT_FALSE(harness.stream->SetBaseMinimumPlayoutDelayMs(3001));
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), 3000);
  // The largest of the minimum delays wins.
  harness.stream->SetMinimumPlayoutDelay(3500);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 3500);
}

TEST(VideoReceiveStreamTest, ExtremeSpeedIgnoresDelays) {
  StreamHarness harness(nullptr, /*build=*/false);
  // Set before Build so the stream starts in this mode; the minimum playout delay then stays 0
  // whatever delays are asked for.
  harness.global_config->VideoReceiveExtremeSpeed = true;
  harness.Build();
  EXPECT_TRUE(harness.stream->SetBaseMinimumPlayoutDelayMs(1000));
  harness.stream->SetMinimumPlayoutDelay(700);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 0);
}

TEST(VideoReceiveStreamTest, RecentPeerLastsUnder5000Ms) {
  ::test::SimulatedClock clock(100000);
  StreamHarness harness(&clock);
  EXPECT_FALSE(harness.stream->HasRecentPeer());
  harness.stream->OnCsrcPeer(42);
  EXPECT_EQ(harness.stream->GetPeerId(), 42u);
  clock.AdvanceMs(3000);
  harness.stream->OnCsrcPeer(42);  // same peer: refreshes the time only
  // The refresh at 3000 restarts the window. It still holds 4999 ms later and is gone at 5000 ms.
  clock.AdvanceMs(4999);
  EXPECT_TRUE(harness.stream->HasRecentPeer());
  clock.AdvanceMs(1);
  EXPECT_FALSE(harness.stream->HasRecentPeer());
}

TEST(VideoReceiveStreamTest, FramesMoreThan600000MsApartClearTheBuffer) {
  ::test::SimulatedClock clock(100000);
  StreamHarness harness(&clock);
  // Frames that reference a missing one stay in the buffer.
  // (The buffer also keeps an entry for each missing reference.)
  harness.InsertFrame(10, {9});
  // This is the size of one waiting frame together with its entry for the missing reference.
  const size_t one_frame = harness.stream->frames_buffered();
  ASSERT_GT(one_frame, 0u);
  // An exact 600000 ms gap keeps the buffer, which then holds two such frames. The 600001 ms gap
  // below empties it first, leaving only the new frame.
  clock.AdvanceMs(600000);
  harness.InsertFrame(20, {19});
  EXPECT_EQ(harness.stream->frames_buffered(), 2 * one_frame);
  clock.AdvanceMs(600001);
  harness.InsertFrame(30, {29});
  EXPECT_EQ(harness.stream->frames_buffered(), one_frame);
}

TEST(VideoReceiveStreamTest, DecodesAndRendersFrames) {
  StreamHarness harness;
  harness.stream->Start();
  harness.stream->Start();  // harmless
  harness.InsertFrame(1, {});
  // Frames 2 to 5 each reference the one before, so they decode in order after frame 1.
  for (int64_t id = 2; id <= 5; ++id) harness.InsertFrame(id, {id - 1});
  ASSERT_TRUE(harness.rendered.WaitFor(5));
  for (const auto& size : harness.rendered.sizes()) EXPECT_EQ(size, std::make_pair(320, 180));
  EXPECT_EQ(harness.factory.created.load(), 1);
  VideoReceiveStream::Stats stats = harness.stream->GetStats(/*periodic=*/true);
  EXPECT_EQ(stats.decoder_implementation_name, "PictureDecoder");
  // The tests expect 1 while started, 5 with the muted and limited flags set, and 0 after Stop.
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 1);
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/true, false, /*limited=*/true);
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 5);
  harness.stream->Stop();
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 0);
  // A second run makes its decoders again.
  harness.stream->Start();
  harness.InsertFrame(6, {});
  EXPECT_TRUE(harness.rendered.WaitFor(6));
  // The restart made a second decoder.
  EXPECT_EQ(harness.factory.created.load(), 2);
}

TEST(VideoReceiveStreamTest, ResultFourRendersAndRequestsKeyFrame) {
  StreamHarness harness;
  // The decoder reads the result on each decode, so setting it before Start affects every frame.
  harness.factory.result = 4;
  harness.stream->Start();
  harness.InsertFrame(1, {});
  ASSERT_TRUE(harness.rendered.WaitFor(1));
  harness.stream->Stop();
  EXPECT_GE(harness.rtcp.PliCount(), 1u);
}

TEST(VideoReceiveStreamTest, NullDecoderRendersNothing) {
  ::test::ScopedLogCapture log;
  StreamHarness harness;
  harness.factory.make_null = true;
  harness.stream->Start();
  harness.InsertFrame(1, {});
  harness.InsertFrame(2, {1});
  // The decode attempt is logged on the decoding queue.
  for (int i = 0; i < 500 && !log.Contains("The NullVideoDecoder doesn't support decoding.");
       ++i) {
    rtc::Event().Wait(10);
  }
  EXPECT_TRUE(log.Contains("The NullVideoDecoder doesn't support decoding."));
  harness.stream->Stop();
  EXPECT_EQ(harness.rendered.count(), 0u);
}

TEST(VideoReceiveStreamTest, BadDecoderEntriesAreSkipped) {
  ::test::ScopedLogCapture log;
  StreamHarness harness(nullptr, /*build=*/false);
  VideoReceiveStream::Decoder no_factory;
  no_factory.video_format = SdpVideoFormat("VP8");
  no_factory.payload_type = 100;
  // The copy keeps payload type 96 with another format, so it is the duplicate. Only the first
  // entry makes a decoder, and frames still decode through it.
  VideoReceiveStream::Decoder duplicate = harness.config.decoders[0];
  duplicate.video_format = SdpVideoFormat("H264");
  harness.config.decoders.push_back(no_factory);
  harness.config.decoders.push_back(duplicate);
  harness.Build();
  harness.stream->Start();
  EXPECT_EQ(harness.factory.created.load(), 1);
  EXPECT_TRUE(log.Contains("Duplicate payload type (96)"));
  EXPECT_TRUE(log.Contains("Decoder without a factory"));
  harness.InsertFrame(1, {});
  EXPECT_TRUE(harness.rendered.WaitFor(1));
}

TEST(VideoReceiveStreamTest, MutedStreamSendsNoNack) {
  StreamHarness harness;
  harness.stream->Start();
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/true, false, false);
  harness.stream->SendNack({10, 11}, false);
  // RTCP packet type 205 with format 1 is the generic NACK of RTP transport feedback. None is sent
  // while muted, and one is sent after unmuting.
  EXPECT_EQ(harness.rtcp.Count(205, 1), 0u);
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/false, false, false);
  harness.stream->SendNack({10, 11}, false);
  EXPECT_EQ(harness.rtcp.Count(205, 1), 1u);
}

// What an encoded-frame recorder saw: each frame's size and key flag.
class EncodedFrameLog {
 public:
  // The callback captures this, so the log must outlive the recording.
  std::function<void(const RecordableEncodedFrame&)> Callback() {
    return [this](const RecordableEncodedFrame& frame) {
      std::lock_guard<std::mutex> lock(mutex_);
      sizes_.push_back(frame.encoded_buffer()->size());
      keys_.push_back(frame.is_key_frame());
    };
  }
  std::vector<size_t> sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  std::vector<bool> keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<size_t> sizes_;
  std::vector<bool> keys_;
};

TEST(VideoReceiveStreamTest, RecordingGetsFramesAndMovesToTheNextState) {
  StreamHarness harness;
  harness.stream->Start();
  EncodedFrameLog recorder;
  // generate_key_frame true asks the sender for a key frame at once, as the PLI count checks.
  VideoReceiveStream::RecordingState old_state = harness.stream->SetAndGetRecordingState(
      VideoReceiveStream::RecordingState(recorder.Callback()), /*generate_key_frame=*/true);
  EXPECT_FALSE(old_state.callback);
  EXPECT_FALSE(old_state.keyframe_needed);
  EXPECT_GE(harness.rtcp.PliCount(), 1u);  // the recorder's key frame is asked for

  harness.InsertFrame(1, {});
  harness.InsertFrame(2, {1});
  ASSERT_TRUE(harness.rendered.WaitFor(2));
  // The recording is taken out with its state: the key frame arrived, so no
  // wait is handed on.
  VideoReceiveStream::RecordingState taken = harness.stream->SetAndGetRecordingState(
      VideoReceiveStream::RecordingState(), /*generate_key_frame=*/false);
  EXPECT_TRUE(taken.callback);
  EXPECT_FALSE(taken.keyframe_needed);
  EXPECT_TRUE(taken.last_keyframe_request_ms.has_value());
  // Frame 1, with no references, is recorded as a key frame and frame 2 as a delta. Each has the
  // 10 bytes the test helper gives it.
  EXPECT_EQ(recorder.keys(), (std::vector<bool>{true, false}));
  EXPECT_EQ(recorder.sizes(), (std::vector<size_t>{10, 10}));

  // Without a recording, frames reach the decoder only.
  harness.InsertFrame(3, {2});
  ASSERT_TRUE(harness.rendered.WaitFor(3));
  // Once the recording is taken out, the recorder stops growing.
  EXPECT_EQ(recorder.sizes().size(), 2u);
  harness.stream->Stop();
}

TEST(VideoReceiveStreamTest, InstalledRecordingWaitStaysWithTheState) {
  StreamHarness harness;
  harness.stream->Start();
  VideoReceiveStream::RecordingState waiting;
  waiting.keyframe_needed = true;
  waiting.last_keyframe_request_ms = 1234;
  // A state that already waits for a key frame, installed with generate_key_frame false, sends no
  // PLI and comes back unchanged.
  harness.stream->SetAndGetRecordingState(std::move(waiting), /*generate_key_frame=*/false);
  EXPECT_EQ(harness.rtcp.PliCount(), 0u);
  const VideoReceiveStream::RecordingState back = harness.stream->SetAndGetRecordingState(
      VideoReceiveStream::RecordingState(), /*generate_key_frame=*/false);
  EXPECT_TRUE(back.keyframe_needed);
  EXPECT_EQ(back.last_keyframe_request_ms, 1234);
  harness.stream->Stop();
}

TEST(VideoReceiveStreamTest, ConfigAndSyncStatsThroughTheInterface) {
  StreamHarness harness;
  vrtc::VideoReceiveStream* stream = harness.stream.get();
  EXPECT_EQ(stream->GetConfig().rtp.remote_ssrc, kSsrc);
  // No audio partner: no synchronisation figures.
  AVSyncPairStats sync;
  EXPECT_FALSE(stream->GetSyncStats(&sync));
}

// A one-packet key frame of the generic format, `payload_size` bytes of payload.
RtpPacketReceived GenericPacket(uint32_t ssrc, uint16_t seq, size_t payload_size) {
  RtpPacketReceived packet;
  packet.SetPayloadType(kPayloadType);
  packet.SetSequenceNumber(seq);
  packet.SetTimestamp(3000u * seq);
  packet.SetSsrc(ssrc);
  packet.SetMarker(true);
  packet.set_payload_type_frequency(90000);
  uint8_t* payload = packet.AllocatePayload(payload_size);
  std::fill(payload, payload + payload_size, 0x55);
  payload[0] = 0x03;  // key frame, first packet
  return packet;
}

TEST(VideoReceiveStreamTest, StatsCountTheMediaSsrcsPacketsAndPayloadBytes) {
  StreamHarness harness;
  harness.stream->Start();
  VideoReceiveStream::Stats stats = harness.stream->GetStats(/*periodic=*/false);
  EXPECT_EQ(stats.packets_received, 0u);
  EXPECT_EQ(stats.total_bytes_received, 0);

  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 1, 100)));
  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 2, 150)));
  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 3, 250)));
  // Another SSRC's packet reaches no stream of this one.
  EXPECT_FALSE(harness.controller.OnRtpPacket(GenericPacket(kSsrc + 1, 4, 400)));

  stats = harness.stream->GetStats(/*periodic=*/true);
  EXPECT_EQ(stats.packets_received, 3u);
  // 100 + 150 + 250 give 500; the 400-byte packet of the other SSRC is not counted.
  EXPECT_EQ(stats.total_bytes_received, 500);
  // The counts run on since the stream began: a periodic read resets none.
  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 4, 50)));
  stats = harness.stream->GetStats(/*periodic=*/true);
  EXPECT_EQ(stats.packets_received, 4u);
  // The fourth packet brings the totals to 4 packets and 550 bytes.
  EXPECT_EQ(stats.total_bytes_received, 550);
  harness.stream->Stop();
}

TEST(VideoReceiveStreamTest, StatsCountTheMediaSsrcsHeaderAndPaddingBytes) {
  StreamHarness harness;
  harness.stream->Start();
  EXPECT_EQ(harness.stream->GetStats(/*periodic=*/false).header_and_padding_bytes_received, 0);

  // Plain 12-byte headers (no CSRCs, no extensions); the second packet ends
  // in 4 bytes of padding.
  RtpPacketReceived padded = GenericPacket(kSsrc, 2, 150);
  ASSERT_TRUE(padded.SetPadding(4));
  // A 12-byte header is asserted so the expected header counts below hold.
  ASSERT_EQ(padded.headers_size(), 12u);
  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 1, 100)));
  EXPECT_TRUE(harness.controller.OnRtpPacket(padded));
  EXPECT_FALSE(harness.controller.OnRtpPacket(GenericPacket(kSsrc + 1, 3, 400)));

  VideoReceiveStream::Stats stats = harness.stream->GetStats(/*periodic=*/true);
  ASSERT_EQ(stats.packets_received, 2u);
  EXPECT_EQ(stats.total_bytes_received, 250);
  // 2 × 12 + 4 = 28, while the payload count stays 100 + 150 = 250 without the padding.
  EXPECT_EQ(stats.header_and_padding_bytes_received, 2 * 12 + 4);
  // Like the payload bytes, they run on across periodic reads.
  EXPECT_TRUE(harness.controller.OnRtpPacket(GenericPacket(kSsrc, 3, 50)));
  stats = harness.stream->GetStats(/*periodic=*/true);
  // The third packet adds another 12-byte header: 3 × 12 + 4 = 40.
  EXPECT_EQ(stats.header_and_padding_bytes_received, 3 * 12 + 4);
  harness.stream->Stop();
}

// ULPFEC comes inside RED on the media SSRC, as the video sender sends it:
// the media packets wrapped in RED and, after each block, the parity packets
// the ULPFEC generator made from them.
TEST(VideoReceiveStreamTest, StatsCountTheUlpfecPacketsThatCameInRed) {
  constexpr int kRedPayloadType = 116;
  constexpr int kUlpfecPayloadType = 117;
  StreamHarness harness(/*clock_in=*/nullptr, /*build=*/false);
  harness.config.rtp.red_payload_type = kRedPayloadType;
  harness.config.rtp.ulpfec_payload_type = kUlpfecPayloadType;
  harness.Build();
  harness.stream->Start();

  UlpfecGenerator generator;
  FecProtectionParams params;
  params.fec_rate = 100;
  params.max_fec_frames = 30;
  generator.SetFecParameters(params);
  auto deliver = [&](const uint8_t* data, size_t size) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(data, size));
    EXPECT_TRUE(harness.controller.OnRtpPacket(packet));
  };
  uint16_t seq = 1;
  uint32_t media_packets = 0;
  uint32_t fec_packets = 0;
  for (int frame = 0; frame < 12; ++frame) {
    const RtpPacketReceived media = GenericPacket(kSsrc, seq++, 200);
    // The generator takes each media packet before it is wrapped, using the packet's own header
    // size.
    ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(media.Buffer(), media.headers_size()), 0);
    // The buffer is one byte larger than the media packet to hold the RED header. The inner
    // payload type is the generic one.
    RedPacket red(media.size() + 1);
    red.CreateHeader(media.data(), media.headers_size(), kRedPayloadType, kPayloadType);
    red.AssignPayload(media.payload().data(), media.payload_size());
    deliver(red.data(), red.length());
    ++media_packets;
    // Parity is fetched only once the generator has a complete block.
    if (!generator.FecAvailable()) continue;
    for (const std::unique_ptr<RedPacket>& parity :
         generator.GetUlpfecPacketsAsRed(kRedPayloadType, kUlpfecPayloadType, seq)) {
      deliver(parity->data(), parity->length());
      ++seq;
      ++fec_packets;
    }
  }
  // Several blocks, each with its parity.
  ASSERT_GT(fec_packets, 2u);

  VideoReceiveStream::Stats stats = harness.stream->GetStats(/*periodic=*/true);
  // All of them arrived on the media SSRC; only the parity counts as FEC,
  // not the media inside RED.
  EXPECT_EQ(stats.packets_received, media_packets + fec_packets);
  EXPECT_EQ(stats.ulpfec_packets_received, fec_packets);
  // Like the other counts, it runs on across periodic reads.
  stats = harness.stream->GetStats(/*periodic=*/true);
  EXPECT_EQ(stats.ulpfec_packets_received, fec_packets);
  harness.stream->Stop();
}

// The message queue's time follows the simulated clock, so the periodic
// messages fall due exactly when a test advances it.
class QueueClock : public rtc::MonotonicClock {
 public:
  explicit QueueClock(const ::test::SimulatedClock* clock) : clock_(clock) {}
  int64_t NowMillis() const override { return clock_->NowMs(); }
  int64_t NowMicros() const override { return clock_->NowUs(); }

 private:
  const ::test::SimulatedClock* clock_;
};

struct RaisedEvent {
  int64_t time_ms = 0;
  std::string type;
  std::vector<std::string> fields;
};
// These are globals because the hook is a plain function; the fixture sets them in its constructor
// and clears them in its destructor.
std::vector<RaisedEvent>* g_raised_events = nullptr;
const ::test::SimulatedClock* g_event_clock = nullptr;

void RecordRaisedEvent(const std::string& type, int32_t, std::vector<std::string>& fields) {
  // Each event is stamped with the simulated clock's time.
  if (g_raised_events != nullptr) g_raised_events->push_back({g_event_clock->NowMs(), type, fields});
}

// A stream started on this thread, whose message queue runs on the
// simulated clock, with the raised events recorded.
class VideoReceiveStreamReportsTest : public ::testing::Test {
 protected:
  VideoReceiveStreamReportsTest()
      : clock_(100000), queue_clock_(&clock_), thread_(rtc::Thread::Current()) {
    // From here on, PostDelayed deadlines follow the simulated clock.
    thread_->SetClockForTesting(&queue_clock_);
    g_raised_events = &events_;
    g_event_clock = &clock_;
    SetRtcEventHook(&RecordRaisedEvent);
  }
  ~VideoReceiveStreamReportsTest() override {
    harness_.reset();
    SetRtcEventHook(nullptr);
    g_raised_events = nullptr;
    thread_->SetClockForTesting(nullptr);
  }
  StreamHarness& MakeHarness(bool network_stats, int interval_ms) {
    harness_ = std::make_unique<StreamHarness>(&clock_, /*build=*/false);
    harness_->global_config->EnableVideoReportNetworkStats = network_stats;
    harness_->global_config->VideoReportNetworkStatsIntervalMs = interval_ms;
    harness_->Build();
    return *harness_;
  }
  // Advances the clock in 100 ms steps (the messages' periods are whole
  // multiples), running what falls due.
  void RunFor(int64_t ms) {
    // The loop advances in 120 steps for 12000 ms. Each step drains, without blocking, every
    // message that has fallen due.
    for (int64_t i = 0; i < ms; i += 100) {
      clock_.AdvanceMs(100);
      rtc::Message msg;
      while (thread_->Get(&msg, 0, false)) thread_->Dispatch(&msg);
    }
  }
  // When the "netStats" events came, from `origin_ms`.
  std::vector<int64_t> NetStatsTimes(int64_t origin_ms = 100000) const {
    std::vector<int64_t> times;
    for (const RaisedEvent& event : events_) {
      // Times are given relative to origin_ms, because the clock keeps running across the cases of
      // a test.
      if (event.type == "netStats") times.push_back(event.time_ms - origin_ms);
    }
    return times;
  }

  ::test::SimulatedClock clock_;
  QueueClock queue_clock_;
  rtc::Thread* const thread_;
  std::vector<RaisedEvent> events_;
  std::unique_ptr<StreamHarness> harness_;
};

TEST_F(VideoReceiveStreamReportsTest, NetworkStatsIntervalIsKeptIn2000To10000) {
  struct Case {
    int configured_ms;
    std::vector<int64_t> expected_times;
  };
  // The check runs every 2000 ms; the first one raises the event.
  for (const Case& c : {Case{500, {2000, 4000, 6000, 8000, 10000, 12000}},
                        Case{20000, {2000, 12000}}, Case{3000, {2000, 6000, 10000}}}) {
    SCOPED_TRACE(c.configured_ms);
    events_.clear();
    // The start time is taken afresh because the clock runs on from the previous case.
    const int64_t start_ms = clock_.NowMs();
    StreamHarness& harness = MakeHarness(/*network_stats=*/true, c.configured_ms);
    harness.stream->Start();
    RunFor(12000);
    EXPECT_EQ(NetStatsTimes(start_ms), c.expected_times);
    harness.stream->Stop();
    harness_.reset();
  }
}

TEST_F(VideoReceiveStreamReportsTest, NetworkStatsFieldsInOrder) {
  StreamHarness& harness = MakeHarness(/*network_stats=*/true, 2000);
  harness.stream->SetStatsLabel("camera-1");
  harness.stream->OnCsrcPeer(42);
  harness.stream->SetIsScreen();
  harness.stream->OnRttUpdate(/*avg_rtt_ms=*/80, /*max_rtt_ms=*/100);
  harness.stream->Start();
  RunFor(2000);
  ASSERT_EQ(NetStatsTimes().size(), 1u);
  // No packets: the jitter record stays empty; the half RTT is the
  // period's largest.
  EXPECT_EQ(events_.back().fields,
            (std::vector<std::string>{"camera-1", "42", "screen", "0", "0", "0", "0", "0",
                                      "0.000000", "0.000000", "0.000000", "40"}));
  harness.stream->Stop();
}

TEST_F(VideoReceiveStreamReportsTest, MediaTraceLineEveryThreeSeconds) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  harness_ = std::make_unique<StreamHarness>(&clock_, /*build=*/false);
  harness_->global_config->EnableDebugQoeTrace = true;
  harness_->Build();
  harness_->stream->OnCsrcPeer(42);
  RunFor(2900);
  // The trace line is first due at 3000 ms. It names peer 42 and SSRC 4660, which is kSsrc, and
  // stops once the stream is destroyed.
  EXPECT_EQ(log.Count("[Media] Trace: VideoReceive Stats:"), 0u);
  RunFor(100);
  EXPECT_EQ(log.Count("[Media] Trace: VideoReceive Stats:"), 1u);
  EXPECT_TRUE(log.Contains(" remote:42, {ssrc: 4660"));
  harness_.reset();
  RunFor(6000);
  EXPECT_EQ(log.Count("[Media] Trace: VideoReceive Stats:"), 1u);
}

TEST_F(VideoReceiveStreamReportsTest, MessagesOnlyWhileStarted) {
  StreamHarness& harness = MakeHarness(/*network_stats=*/false, 2000);
  // Nothing is queued before Start; Start posts only the averages message.
  EXPECT_EQ(thread_->size(), 0u);
  harness.stream->Start();
  // Averages only: feedback and network statistics are off.
  EXPECT_EQ(thread_->size(), 1u);
  RunFor(5000);
  // The count stays at 1 because each handled averages message re-posts itself.
  EXPECT_EQ(thread_->size(), 1u);
  EXPECT_TRUE(NetStatsTimes().empty());
  harness.stream->Stop();
  EXPECT_EQ(thread_->size(), 0u);

  // An unknown message is logged and not posted again.
  ::test::ScopedLogCapture log;
  rtc::Message unknown;
  unknown.message_id = 99;
  // Id 99 is unknown, so it is logged and not posted again.
  harness.stream->OnMessage(&unknown);
  EXPECT_TRUE(log.Contains("OnMessage: 4660 Error Unknow id:99"));
  EXPECT_EQ(thread_->size(), 0u);
}

TEST(VideoReceiveStreamTest, StopWithoutStart) {
  StreamHarness harness;
  // Stop with no Start, even called twice, leaves the state at 0.
  harness.stream->Stop();
  harness.stream->Stop();
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 0);
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
