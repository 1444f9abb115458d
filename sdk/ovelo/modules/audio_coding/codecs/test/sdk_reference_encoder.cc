// The SDK library's PCMU and G.722 encoders as a separate program, so the
// engine's tests can compare their bytes with the engine's encoders without
// linking the SDK's runtime into an engine test:
//
//   sdk_reference_encoder pcmu|g722 CHANNELS < pcm.s16le > payloads
//
// Reads interleaved 16-bit little-endian samples (8 kHz for PCMU, 16 kHz
// for G.722) in 10 ms blocks and writes every 20 ms packet's bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/codecs/g722/audio_encoder_g722.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s pcmu|g722 CHANNELS\n", argv[0]);
    return 2;
  }
  const int channels = atoi(argv[2]);
  if (channels < 1 || channels > 24) return 2;
  std::unique_ptr<vrtc::AudioEncoder> encoder;
  if (strcmp(argv[1], "pcmu") == 0) {
    vrtc::AudioEncoderPcmU::Config config;
    config.num_channels = static_cast<size_t>(channels);
    encoder = std::make_unique<vrtc::AudioEncoderPcmU>(config);
  } else if (strcmp(argv[1], "g722") == 0) {
    vrtc::AudioEncoderG722Config config;
    config.num_channels = channels;
    encoder = std::make_unique<vrtc::AudioEncoderG722Impl>(config, 9);
  } else {
    return 2;
  }
  const size_t block = static_cast<size_t>(encoder->SampleRateHz() / 100 * channels);
  std::vector<int16_t> pcm(block);
  uint32_t timestamp = 0;
  while (fread(pcm.data(), sizeof(int16_t), block, stdin) == block) {
    rtc::Buffer packet;
    encoder->Encode(timestamp, pcm, &packet);
    timestamp += static_cast<uint32_t>(encoder->RtpTimestampRateHz() / 100);
    if (packet.size() > 0 && fwrite(packet.data(), 1, packet.size(), stdout) != packet.size()) {
      return 1;
    }
  }
  return 0;
}
