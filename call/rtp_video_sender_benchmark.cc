// What one encoded frame costs the video RTP sender: a 30 KB VP8 delta
// frame through OnEncodedImage (payload parameters, packetization, FEC,
// the hand-over to the pacer), without and with RS FEC at a 50 % rate. The
// pacer runs on its own thread and sends to a transport that drops
// everything. "packets" is per frame; "per_packet" the time per packet
// produced. A 30 fps, 2 Mbit/s layer sends 30 frames of about 8 KB a
// second.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "call/rtp_transport_controller_send.h"
#include "call/rtp_video_sender.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override {
    ++packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::atomic<int64_t> packets{0};
};

class FixedFecController : public FecController {
 public:
  void SetProtectionCallback(VCMProtectionCallback* callback) override { callback_ = callback; }
  uint32_t UpdateFecRates(uint32_t bitrate_bps, int, uint8_t, std::vector<bool>,
                          int64_t) override {
    FecProtectionParams params;
    params.fec_rate = 128;
    params.max_fec_frames = 1;
    uint32_t video = 0, nack = 0, fec = 0;
    callback_->ProtectionRequest(&params, &params, &video, &nack, &fec);
    return bitrate_bps;
  }
  void OnGetPadding() override {}

 private:
  VCMProtectionCallback* callback_ = nullptr;
};

void BM_OnEncodedImage(benchmark::State& state, bool rs_fec, size_t frame_size) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  Clock* clock = Clock::SystemInstance();
  // A pacing rate far above what the loop produces keeps the queue short.
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr,
                                        BitrateConstraints{30000, 2000000000, 2000000000},
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  controller.OnNetworkAvailability(true);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  CountingTransport transport;
  RtpVideoSenderConfig config;
  config.clock = clock;
  config.rtp_config.ssrcs = {0x1111};
  config.rtp_config.payload_name = "VP8";
  config.rtp_config.payload_type = 96;
  if (rs_fec) {
    config.rtp_config.RSfec.payload_type = 118;
    config.rtp_config.RSfec.ssrcs = {0x3111};
    config.rtp_config.RSfec.protected_media_ssrcs = {0x1111};
  }
  config.send_transport = &transport;
  config.fec_controller = std::make_unique<FixedFecController>();
  config.global_config = global.get();
  RtpVideoSender* sender = controller.CreateRtpVideoSender(std::move(config));
  sender->SetActive(true);
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(2000000);
  sender->OnBitrateUpdated(update, 30);

  std::vector<uint8_t> payload(frame_size, 0x5A);
  payload[0] = 0x01;  // a VP8 delta frame
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8 = CodecSpecificInfoVP8();
  info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
  info.codecSpecific.VP8.keyIdx = -1;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    EncodedImage image;
    image.set_buffer(payload.data(), payload.size());
    image.set_size(payload.size());
    image.SetTimestamp(timestamp += 3000);
    image._frameType = VideoFrameType::kVideoFrameDelta;
    benchmark::DoNotOptimize(sender->OnEncodedImage(image, &info, nullptr));
  }
  // Media and FEC packets, once the pacer has sent them all (bounded wait).
  for (int i = 0; i < 500 && !controller.pacer()->QueueSizeData().IsZero(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double packets = static_cast<double>(transport.packets.load());
  state.counters["packets"] = packets / state.iterations();
  state.counters["per_packet"] =
      benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  controller.DestroyRtpVideoSender(sender);
}

BENCHMARK_CAPTURE(BM_OnEncodedImage, Delta30KB, false, 30000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OnEncodedImage, Delta30KBWithRsFec, true, 30000)
    ->Unit(benchmark::kMicrosecond);
// The goal's layer: 2 Mbit/s at 30 fps.
BENCHMARK_CAPTURE(BM_OnEncodedImage, Delta8KBWithRsFec, true, 8300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
