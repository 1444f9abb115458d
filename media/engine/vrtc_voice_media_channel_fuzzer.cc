// Packets from the network reach the voice channel's unsignalled-stream path:
// arbitrary datagrams (cut from the input by a length byte) with a call that
// knows none of their SSRCs, interleaved with a few signalling operations.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "media/engine/test/fake_audio_codec_factories.h"
#include "media/engine/test/fake_voice_call.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Logging is turned off so each of the many rejected packets costs no log formatting.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::vector<vrtc::AudioCodecSpec> specs = {rtcmedia::OpusSpec()};
  rtcmedia::VrtcVoiceEngine engine(
      nullptr, nullptr, new rtc::RefCountedObject<rtcmedia::FakeAudioEncoderFactory>(specs),
      new rtc::RefCountedObject<rtcmedia::FakeAudioDecoderFactory>(specs), nullptr, nullptr,
      rtcmedia::VoiceEngineSettings());
  rtcmedia::FakeVoiceCall call;
  call.delivery_status = rtcmedia::VoiceCallInterface::DeliveryStatus::kUnknownSsrc;
  std::unique_ptr<rtcmedia::VrtcVoiceMediaChannel> channel(
      engine.CreateMediaChannel(&call, rtcmedia::MediaConfig(), rtcmedia::AudioOptions(), {}));
  size_t pos = 0;
  while (pos < size) {
    // The first byte of each record gives both fields. Its upper six bits are a chunk length (0 to
    // 63), clipped to the bytes left, and its low two bits pick the operation. For example 0x29
    // gives length 10 and operation 1.
    const uint8_t op = data[pos++];
    const size_t length = std::min<size_t>(op >> 2, size - pos);
    rtc::CopyOnWriteBuffer packet(data + pos, length);
    pos += length;
    switch (op & 3) {
      case 0:
      case 1:
        // Operations 0 and 1 both deliver, so half of the opcodes feed packets to the channel.
        channel->OnPacketReceived(packet, -1);
        break;
      case 2: {
        rtcmedia::VoiceMediaInfo info;
        // Stats run the unsignalled-stream filter and the logging in FillStats against whatever
        // streams the packets created.
        channel->GetStats(&info);
        break;
      }
      case 3:
        // The oldest unsignalled stream is removed; the emptiness check keeps front() off an empty
        // list.
        if (!channel->unsignaled_recv_ssrcs().empty()) {
          channel->RemoveRecvStream(channel->unsignaled_recv_ssrcs().front());
        }
        // Volume comes from the chunk length: 0 to 63 divided by 64 gives 0 to about 0.98.
        channel->SetOutputVolume(0, length / 64.0);
        break;
    }
    // More than four unsignalled streams at any step stops the run.
    if (channel->unsignaled_recv_ssrcs().size() > 4) __builtin_trap();
  }
  // The channel's teardown runs against a call that is still alive.
  channel.reset();
  return 0;
}
