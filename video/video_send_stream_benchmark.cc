// What the video send stream's core costs: an encoded frame handed to an
// inactive RTP video sender (the core's own work and the two posted checks)
// and to an active one (packetized into the pacer), a bitrate update split
// into encoder and protection rates, and RTCP from a peer per byte at two
// sizes of adversarial input (PLIs and NACK lists), which must grow linearly.
#include <stdint.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/send_delay_stats.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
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

  ::test::SimulatedTimeController time_;
  std::unique_ptr<VexoGlobalConfig> global_;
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

}  // namespace
}  // namespace internal
}  // namespace vrtc
