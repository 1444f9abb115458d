// RTCP from the remote peer reaches a video send stream's RTP sender as raw
// bytes: every module parses them, then the sender may answer with its
// pacing report. Any bytes must be handled without crashing or reading past
// the buffer, with a frame sent before so the report path is live.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/rtp_transport_controller_send.h"
#include "call/rtp_video_sender.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"

namespace {

class NullTransport : public vrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

class NullFecController : public vrtc::FecController {
 public:
  void OnGetPadding() override {}
};

struct Sender {
  Sender()
      : task_queue_factory(vrtc::CreateDefaultTaskQueueFactory()),
        controller(&clock, nullptr, nullptr, nullptr, vrtc::BitrateConstraints{30000, 300000, 0},
                   vrtc::ProcessThread::Create("PacerThread"), task_queue_factory.get()),
        global(VexoGlobalConfig::CreateForTesting()) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    vrtc::RtpVideoSenderConfig config;
    config.clock = &clock;
    config.rtp_config.ssrcs = {0x1111, 0x2222};
    config.rtp_config.payload_name = "VP8";
    config.rtp_config.payload_type = 96;
    config.rtp_config.rtx.ssrcs = {0x5111, 0x5222};
    config.rtp_config.rtx.payload_type = 97;
    config.send_transport = &transport;
    config.fec_controller = std::make_unique<NullFecController>();
    config.global_config = global.get();
    sender = controller.CreateRtpVideoSender(std::move(config));
    sender->SetActive(true);
    sender->SetPacingStats(20);
  }

  ::test::SimulatedClock clock{100000};
  NullTransport transport;
  std::unique_ptr<vrtc::TaskQueueFactory> task_queue_factory;
  vrtc::RtpTransportControllerSend controller;
  std::unique_ptr<VexoGlobalConfig> global;
  vrtc::RtpVideoSender* sender = nullptr;
  uint32_t timestamp = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sender* const s = new Sender();
  std::vector<uint8_t> frame(1500, 0x5A);
  vrtc::EncodedImage image;
  image.set_buffer(frame.data(), frame.size());
  image.set_size(frame.size());
  image.SetTimestamp(s->timestamp += 3000);
  image.SetSpatialIndex(size % 2);
  vrtc::CodecSpecificInfo info;
  info.codecType = vrtc::kVideoCodecVP8;
  s->sender->OnEncodedImage(image, &info, nullptr);
  // Copy so the sanitizer sees the exact end of the packet.
  std::vector<uint8_t> packet(data, data + size);
  s->sender->DeliverRtcp(packet.data(), packet.size());
  s->clock.AdvanceMs(300);
  return 0;
}
