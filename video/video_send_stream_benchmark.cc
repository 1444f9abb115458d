// What the video send stream's core costs: an encoded frame handed to an
// inactive RTP video sender (the core's own work and the two posted checks)
// and to an active one (packetized into the pacer), a bitrate update split
// into encoder and protection rates, and RTCP from a peer per byte at two
// sizes of adversarial input (PLIs and NACK lists), which must grow linearly.
// Beside the real VP8 codec: per frame, what the codec's Encode takes and
// what the stream adds after it (statistics, the core, packetization, pacing
// and the timers of a frame interval), as counters of one run.
#include <stdint.h>

#include <chrono>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/send_delay_stats.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "test/time_controller.h"
#include "video/send_statistics_proxy.h"
#include "video/test/video_send_stream_test_helpers.h"
#include "video/video_send_stream_impl.h"

namespace vrtc {
namespace internal {
namespace {

constexpr uint32_t kSsrc = 0x4001;

class NoFec : public FecController {
 public:
  void OnGetPadding() override {}
};

// A core on simulated time with a recording encoder and allocator.
class CoreBench {
 public:
  CoreBench()
      : time_(100000),
        global_(VexoGlobalConfig::CreateForTesting()),
        controller_(time_.clock(), time_.task_queue_factory(), time_.CreateProcessThread("Pacer")),
        send_delay_stats_(time_.clock()),
        config_(&transport_) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    config_.rtp.ssrcs = {kSsrc};
    config_.rtp.payload_name = "VP8";
    config_.rtp.payload_type = 96;
    config_.rtp.nack.rtp_history_ms = 1000;
    stats_ = std::make_unique<SendStatisticsProxy>(
        time_.clock(), config_, VideoEncoderConfig::ContentType::kRealtimeVideo, "");
    OnWorker([&] {
      core_ = std::make_unique<VideoSendStreamImpl>(
          time_.clock(), stats_.get(), controller_.GetWorkerQueue(), nullptr, &controller_,
          &allocator_, &send_delay_stats_, &encoder_, nullptr, &config_, 2000000, 1.0,
          std::map<uint32_t, RtpState>(), std::map<uint32_t, RtpPayloadState>(),
          VideoEncoderConfig::ContentType::kRealtimeVideo, std::make_unique<NoFec>(),
          global_.get());
    });
  }
  ~CoreBench() {
    OnWorker([&] { core_.reset(); });
  }
  template <typename F>
  void OnWorker(F task) {
    controller_.GetWorkerQueue()->PostTask(task);
    time_.AdvanceTimeMs(0);
  }

  // Pins the transport controller's estimate, so the pacer and the
  // retransmission budget follow `bps` as in a call.
  void PinEstimate(int64_t bps) {
    controller_.inner()->RegisterTargetTransferRateObserver(&estimate_);
    BitrateSettings pinned;
    pinned.min_bitrate_bps = static_cast<int32_t>(bps);
    pinned.start_bitrate_bps = static_cast<int32_t>(bps);
    pinned.max_bitrate_bps = static_cast<int32_t>(bps);
    controller_.inner()->SetClientBitratePreferences(pinned);
    time_.AdvanceTimeMs(0);
  }

  ::test::SimulatedTimeController time_;
  std::unique_ptr<VexoGlobalConfig> global_;
  ::test::EstimateObserver estimate_;
  ::test::RecordingTransportController controller_;
  ::test::CountingTransport transport_;
  ::test::RecordingBitrateAllocator allocator_;
  ::test::RecordingStreamEncoder encoder_;
  SendDelayStats send_delay_stats_;
  VideoSendStream::Config config_;
  std::unique_ptr<SendStatisticsProxy> stats_;
  std::unique_ptr<VideoSendStreamImpl> core_;
};

// range(0): 0 inactive sender, 1 active sender.
void BM_OnEncodedImage(benchmark::State& state) {
  CoreBench bench;
  if (state.range(0) != 0) bench.OnWorker([&] { bench.core_->Start(); });
  std::vector<uint8_t> payload(1000, 0x44);
  EncodedImage image;
  image.set_buffer(payload.data(), payload.size());
  image.set_size(payload.size());
  image._frameType = VideoFrameType::kVideoFrameDelta;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8 = CodecSpecificInfoVP8();
  info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
  info.codecSpecific.VP8.keyIdx = -1;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    image.SetTimestamp(timestamp += 3000);
    benchmark::DoNotOptimize(bench.core_->OnEncodedImage(image, &info, nullptr));
    // Runs the two posted checks and lets the pacer send.
    bench.time_.AdvanceTimeMs(0);
  }
}
BENCHMARK(BM_OnEncodedImage)->Arg(0)->Arg(1);

void BM_OnBitrateUpdated(benchmark::State& state) {
  CoreBench bench;
  bench.OnWorker([&] { bench.core_->Start(); });
  AllocatedRateUpdate update;
  update.round_trip_time = TimeDelta::Millis(50);
  update.packet_loss_ratio = 0.02;
  int64_t step = 0;
  for (auto _ : state) {
    update.target_bitrate = DataRate::BitsPerSec(500000 + (step++ % 100) * 1000);
    benchmark::DoNotOptimize(bench.core_->OnBitrateUpdated(update));
  }
}
BENCHMARK(BM_OnBitrateUpdated);

// range(0): RTCP blocks in one compound packet. The cost per byte must stay
// flat between the sizes.
void BM_DeliverRtcpPerByte(benchmark::State& state) {
  CoreBench bench;
  bench.OnWorker([&] { bench.core_->Start(); });
  std::vector<uint8_t> compound;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto append = [&](const rtcp::RtcpPacket& packet) {
      packet.Build(rtcp::RtcpPacket::kMaxBuildSize, [&](absl::Span<const uint8_t> built) {
        compound.insert(compound.end(), built.begin(), built.end());
      });
    };
    rtcp::Pli pli;
    pli.SetSenderSsrc(0x7777);
    pli.SetMediaSsrc(kSsrc);
    append(pli);
    rtcp::Nack nack;
    nack.SetSenderSsrc(0x7777);
    nack.SetMediaSsrc(kSsrc);
    std::vector<uint16_t> ids;
    for (uint16_t id = 0; id < 64; ++id) ids.push_back(static_cast<uint16_t>(i * 64 + id));
    nack.SetPacketIds(ids);
    append(nack);
  }
  for (auto _ : state) {
    bench.core_->DeliverRtcp(compound.data(), compound.size());
    bench.time_.AdvanceTimeMs(0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * compound.size()));
}
BENCHMARK(BM_DeliverRtcpPerByte)->Arg(4)->Arg(64);

// The encoder's output as the stream encoder hands it on: to the statistics
// proxy and the core, timed, so the codec's own share of Encode is known.
class TimedStreamSink : public EncodedImageCallback {
 public:
  explicit TimedStreamSink(CoreBench* bench) : bench_(bench) {}
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override {
    const auto start = std::chrono::steady_clock::now();
    bench_->stats_->OnSendEncodedImage(image, info);
    const Result result = bench_->core_->OnEncodedImage(image, info, fragmentation);
    elapsed += std::chrono::steady_clock::now() - start;
    bytes += image.size();
    return result;
  }
  CoreBench* const bench_;
  std::chrono::steady_clock::duration elapsed{0};
  size_t bytes = 0;
};

// range(0) x range(1) at range(2) kbps, 30 fps, one encoder thread. Counters
// per frame: encode_us (the codec), stream_us (the statistics proxy, the
// core, packetization, and a frame interval of pacing and timers on
// simulated time) and stream_pct = stream_us / encode_us.
void BM_StreamBesideRealVp8(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int64_t target_bps = state.range(2) * 1000;
  constexpr int kPictures = 30;
  std::vector<rtc::scoped_refptr<I420Buffer>> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(::test::SyntheticPicture(width, height, i));

  CoreBench bench;
  bench.PinEstimate(target_bps);
  bench.OnWorker([&] {
    bench.core_->Start();
    AllocatedRateUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(target_bps);
    bench.core_->OnBitrateUpdated(update);
  });
  std::unique_ptr<VideoEncoder> encoder = CreateLibvpxVp8Encoder();
  VideoCodec codec = ::test::Vp8Codec(width, height, {}, 1, static_cast<unsigned>(target_bps / 1000));
  if (encoder->InitEncode(&codec, ::test::EncoderSettings(1)) != VRTC_VIDEO_CODEC_OK) {
    state.SkipWithError("InitEncode failed");
    return;
  }
  TimedStreamSink sink(&bench);
  encoder->RegisterEncodeCompleteCallback(&sink);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, static_cast<uint32_t>(target_bps));
  encoder->SetRates(VideoEncoder::RateControlParameters(allocation, 30.0));

  std::chrono::steady_clock::duration encode_and_sink{0};
  std::chrono::steady_clock::duration intervals{0};
  uint32_t frame = 0;
  for (auto _ : state) {
    const VideoFrame picture = ::test::FrameOf(pictures[frame % kPictures], 90000 + frame * 3000);
    const auto start = std::chrono::steady_clock::now();
    encoder->Encode(picture, nullptr);
    const auto encoded = std::chrono::steady_clock::now();
    bench.time_.AdvanceTimeMs(33);
    intervals += std::chrono::steady_clock::now() - encoded;
    encode_and_sink += encoded - start;
    ++frame;
  }
  encoder->Release();
  auto per_frame_us = [&](std::chrono::steady_clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / std::max<uint32_t>(frame, 1);
  };
  const double encode_us = per_frame_us(encode_and_sink - sink.elapsed);
  const double stream_us = per_frame_us(sink.elapsed + intervals);
  state.counters["encode_us"] = encode_us;
  state.counters["stream_us"] = stream_us;
  state.counters["stream_pct"] = encode_us > 0 ? 100.0 * stream_us / encode_us : 0;
  state.counters["kbps"] = sink.bytes * 8.0 * 30 / 1000 / std::max<uint32_t>(frame, 1);
  state.counters["packets"] = static_cast<double>(bench.transport_.rtp.load());
}
BENCHMARK(BM_StreamBesideRealVp8)
    ->Args({640, 360, 800})
    ->Args({1280, 720, 2000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace internal
}  // namespace vrtc
