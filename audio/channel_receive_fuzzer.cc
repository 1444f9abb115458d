// Feeds the receive channel RTP packets parsed from the input (any payload
// type, CSRC list, extension block and size up to 64 KB), with recovery marks,
// playout reads whose packet information moves the late-packet reference,
// and every key the receive path reads switched on.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/rtp_packet_info.h"
#include "audio/channel_receive.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"

namespace {

constexpr size_t kMaxPacket = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size < 4 || size > kMaxPacket + 4) return 0;

  test::SimulatedClock clock(1000000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->CheckAudioDataEnable = true;
  global->ReportAudioReceivedDataEnable = true;
  global->SupportFirstFrameCallback = true;
  global->DumpAudioRtp = true;
  global->DumpAudioNetEqPCM = true;
  global->RtpLossInfoUp = true;
  auto buffer = std::make_unique<vrtc::voe::FakeJitterBufferForTesting>();
  buffer->set_keep_inserted(false);
  vrtc::voe::FakeJitterBufferForTesting* fake = buffer.get();
  vrtc::voe::ChannelReceiveConfig config;
  config.clock = &clock;
  config.remote_ssrc = 0x1234;
  config.jitter_buffer = std::move(buffer);
  config.global_config = global.get();
  std::unique_ptr<vrtc::voe::ChannelReceiveInterface> channel =
      vrtc::voe::CreateChannelReceive(std::move(config));

  // Byte 0: which payload types are known and whether playout runs.
  const uint8_t flags = data[0];
  std::map<int, vrtc::SdpAudioFormat> codecs;
  codecs.emplace(flags & 0x7f, vrtc::SdpAudioFormat("opus", 48000, 2));
  codecs.emplace(0, vrtc::SdpAudioFormat("pcmu", 8000, 1));
  channel->SetReceiveCodecs(codecs);
  if (flags & 0x80) channel->StartPlayout();

  // Bytes 1-2: the sequence number the jitter buffer reports as played.
  vrtc::voe::FakeJitterBufferForTesting::ScriptedFrame played;
  vrtc::RtpPacketInfo info;
  info.set_sequence_number(static_cast<uint16_t>(data[1] << 8 | data[2]));
  played.packet_infos = {info};
  played.rtp_timestamp = data[1];
  fake->QueueFrame(played);
  vrtc::AudioFrame frame;
  channel->GetAudioFrameWithInfo(48000, &frame);

  // Byte 3: the recovery mark and the recovered flag; the rest is the packet.
  vrtc::RtpPacketReceived packet;
  if (!packet.Parse(data + 4, size - 4)) return 0;
  if (data[3] & 0x01) packet.set_recovered(true);
  if (data[3] & 0x02) packet.set_fec_recovery_marker(static_cast<int32_t>(data[3] >> 2) - 1);
  packet.set_arrival_time_ms(clock.NowMs());
  channel->OnRtpPacket(packet);
  clock.AdvanceMs(20);
  channel->OnRtpPacket(packet);
  channel->GetAudioFrameWithInfo(48000, &frame);
  channel->GetRTCPStatistics();
  return 0;
}
