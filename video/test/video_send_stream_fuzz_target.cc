/*
 * Builds a fresh VideoSendStreamImpl for each input on simulated time, with a recording transport
 * controller, bitrate allocator and encoder around it. Six key frames over three spatial indices
 * are sent first so that RTCP has packets to refer to. The input is then read as records: RTCP
 * delivered straight to the core, bitrate updates posted to the worker queue, and clock steps. A
 * record whose fixed fields do not fit in the remaining bytes ends the run. The core is destroyed
 * on the worker queue before the encoder's recorded key-frame requests, loss notifications and
 * layer changes are copied into the returned counts.
 */
#include "video/test/video_send_stream_fuzz_target.h"

#include <memory>
#include <vector>

#include "call/send_delay_stats.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/vexo_global_config.h"
#include "test/time_controller.h"
#include "video/send_statistics_proxy.h"
#include "video/test/video_send_stream_test_helpers.h"
#include "video/video_send_stream_impl.h"

namespace test {
namespace {

class NoFec : public vrtc::FecController {
 public:
  void OnGetPadding() override {}
};

// Hands the core one 1500-byte VP8 key frame of 0x33 bytes with no temporal index, at the given
// spatial index and RTP timestamp.
void SendFrame(vrtc::internal::VideoSendStreamImpl* core, int spatial_index, uint32_t timestamp) {
  std::vector<uint8_t> payload(1500, 0x33);
  vrtc::EncodedImage image;
  image.set_buffer(payload.data(), payload.size());
  image.set_size(payload.size());
  image.SetTimestamp(timestamp);
  image.SetSpatialIndex(spatial_index);
  image._frameType = vrtc::VideoFrameType::kVideoFrameKey;
  vrtc::CodecSpecificInfo info;
  info.codecType = vrtc::kVideoCodecVP8;
  info.codecSpecific.VP8 = vrtc::CodecSpecificInfoVP8();
  info.codecSpecific.VP8.temporalIdx = vrtc::kNoTemporalIdx;
  info.codecSpecific.VP8.keyIdx = -1;
  core->OnEncodedImage(image, &info, nullptr);
}

}  // namespace

SendStreamFuzzCounts RunVideoSendStreamRtcp(const uint8_t* data, size_t size) {
  SendStreamFuzzCounts counts;
  SimulatedTimeController time(100000);
  // A testing config with two features switched on; it is declared before core, and core is reset
  // explicitly before this function returns.
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->EnableReduceFps2 = true;
  global->EnableLimitRedundancy = true;
  RecordingTransportController controller(time.clock(), time.task_queue_factory(),
                                          time.CreateProcessThread("Pacer"));
  CountingTransport transport;
  RecordingBitrateAllocator allocator;
  RecordingStreamEncoder encoder;
  vrtc::SendDelayStats send_delay_stats(time.clock());
  vrtc::VideoSendStream::Config config(&transport);
  config.rtp.ssrcs.assign(std::begin(kFuzzedStreamSsrcs), std::end(kFuzzedStreamSsrcs));
  config.rtp.payload_name = "VP8";
  config.rtp.payload_type = 96;
  config.rtp.nack.rtp_history_ms = 1000;
  config.rtp.lntf.enabled = true;
  config.rtp.rtx.payload_type = 97;
  config.rtp.rtx.ssrcs = {0x6001, 0x6002, 0x6003};
  vrtc::SendStatisticsProxy stats(time.clock(), config,
                                  vrtc::VideoEncoderConfig::ContentType::kRealtimeVideo, "");
  std::unique_ptr<vrtc::internal::VideoSendStreamImpl> core;
  // Posts a task to the worker queue, then advances simulated time by zero so queued work can run.
  // The tasks capture locals by reference.
  auto on_worker = [&](auto task) {
    controller.GetWorkerQueue()->PostTask(task);
    time.AdvanceTimeMs(0);
  };
  // The core is created and started on the worker queue, where it is later destroyed.
  on_worker([&] {
    core = std::make_unique<vrtc::internal::VideoSendStreamImpl>(
        time.clock(), &stats, controller.GetWorkerQueue(), nullptr, &controller, &allocator,
        &send_delay_stats, &encoder, nullptr, &config, 2000000, 1.0,
        std::map<uint32_t, vrtc::RtpState>(), std::map<uint32_t, vrtc::RtpPayloadState>(),
        vrtc::VideoEncoderConfig::ContentType::kRealtimeVideo, std::make_unique<NoFec>(),
        global.get());
    core->Start();
  });
  // Packets the RTCP can refer to (NACK, loss notifications).
  for (int i = 0; i < 6; ++i) SendFrame(core.get(), i % 3, 3000 * (i + 1));
  // i % 3 put the six frames on spatial indices 0, 1, 2, 0, 1, 2 with timestamps 3000 to 18000; 50
  // ms pass before the first record.
  time.AdvanceTimeMs(50);

  size_t pos = 0;
  while (pos < size) {
    // For example, an operation byte of 4 is a bitrate update and 5 is a time step.
    const uint8_t op = data[pos++] % 3;
    if (op == 0) {
      if (size - pos < 2) break;
      // Big-endian: bytes 0x01 0x00 give 256. Only the two length bytes must fit; the payload is
      // cut to what remains.
      size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
      pos += 2;
      if (length > size - pos) length = size - pos;
      core->DeliverRtcp(data + pos, length);
      pos += length;
      ++counts.rtcp_packets;
      // Lets any work queued by the RTCP run before the next record.
      time.AdvanceTimeMs(0);
    } else if (op == 1) {
      if (size - pos < 4) break;
      vrtc::AllocatedRateUpdate update;
      update.target_bitrate =
          vrtc::DataRate::KilobitsPerSec((static_cast<int64_t>(data[pos]) << 8) | data[pos + 1]);
      // Byte 200 gives 1.0, and 255 gives 1.275.
      update.packet_loss_ratio = data[pos + 2] / 200.0;  // past 1.0 too
      update.network_state = data[pos + 3] % 3;
      pos += 4;
      on_worker([&] { core->OnBitrateUpdated(update); });
      ++counts.rate_updates;
    } else {
      if (size - pos < 1) break;
      // One step is at most 255 × 10 = 2550 ms.
      time.AdvanceTimeMs(data[pos++] * 10);
    }
  }
  // Destroyed on the worker queue it was made on, before the encoder's records are read.
  on_worker([&] { core.reset(); });
  counts.key_frame_requests = static_cast<size_t>(encoder.key_frame_requests.load());
  counts.loss_notifications = encoder.loss_notifications.size();
  counts.layer_changes = encoder.dynamic_simulcast.size();
  return counts;
}

}  // namespace test
