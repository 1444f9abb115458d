// Peer-controlled input of the audio receive stream: producer-registration
// messages of any length and content, and packets whose CSRCs change the
// peer id, interleaved with pulled frames and statistics reads.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "audio/audio_receive_stream.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

// Reads the input as records. A selector byte's low two bits pick the action and its upper six
// bits a payload length from 0 to 63. For example, 0x29 gives 10 bytes and action 1, a packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->EnableRecentAudioQualityFeedback = true;
  global->EnableAudioReportNetworkStats = true;
  auto buffer = std::make_unique<vrtc::voe::FakeJitterBufferForTesting>();
  buffer->set_keep_inserted(false);
  vrtc::internal::AudioReceiveStream::Environment env;
  env.clock = vrtc::Clock::SystemInstance();
  env.global_config = global.get();
  env.jitter_buffer = std::move(buffer);
  vrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = 0x1234;
  config.decoder_map = {{111, vrtc::SdpAudioFormat("opus", 48000, 2)}};
  // The buffer was moved into env, so from here only the stream reaches it.
  vrtc::internal::AudioReceiveStream stream(std::move(env), config);
  stream.Start();

  size_t offset = 0;
  uint16_t seq = 0;
  // Each pass consumes at least the selector byte, so the loop always ends.
  while (offset < size) {
    const uint8_t selector = data[offset++];
    // The length is cut to the remaining bytes, so the last chunk may be shorter or empty.
    const size_t length = std::min<size_t>(selector >> 2, size - offset);
    std::vector<uint8_t> chunk(data + offset, data + offset + length);
    offset += length;
    switch (selector & 3) {
      case 0:
        stream.OnRegisterProducerData(chunk);
        break;
      case 1: {
        vrtc::RtpPacketReceived packet;
        // An empty chunk uses the configured opus type. Otherwise the first byte is masked to the
        // 7 bits an RTP payload type has, so unknown types occur too.
        packet.SetPayloadType(chunk.empty() ? 111 : chunk[0] & 0x7f);
        // seq increases only on packets and wraps at 65535.
        packet.SetSequenceNumber(seq++);
        packet.SetSsrc(0x1234);
        std::vector<uint32_t> csrcs;
        // Big-endian groups of four bytes, at most 15, the RTP CSRC limit. One to three trailing
        // bytes are ignored, so a 10-byte chunk gives two CSRCs.
        for (size_t i = 0; i + 4 <= chunk.size() && csrcs.size() < 15; i += 4) {
          csrcs.push_back((uint32_t{chunk[i]} << 24) | (uint32_t{chunk[i + 1]} << 16) |
                          (uint32_t{chunk[i + 2]} << 8) | chunk[i + 3]);
        }
        packet.SetCsrcs(csrcs);
        packet.AllocatePayload(chunk.size());
        packet.set_arrival_time_ms(vrtc::Clock::SystemInstance()->NowMs());
        // The packet goes straight to the channel, bypassing any receiver controller.
        stream.channel()->OnRtpPacket(packet);
        break;
      }
      case 2: {
        vrtc::AudioFrame frame;
        stream.GetAudioFrameWithInfo(48000, &frame);
        break;
      }
      default:
        stream.GetStats(true);
        stream.GetAudioLevelInfo();
        break;
    }
  }
  return 0;
}
