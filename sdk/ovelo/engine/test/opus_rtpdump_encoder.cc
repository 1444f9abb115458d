// The engine's Opus encoder as a program of its own: it turns 16 kHz mono
// audio into an rtpdump of RTP packets, so a test can replay what the engine
// captured into a jitter buffer (the engine's flat functions expose no
// encoder).
//
//   opus_rtpdump_encoder <in.s16le> <out.rtpdump> [payload type]
//
// Reads 16-bit little-endian 16 kHz mono samples in 10 ms blocks (a short
// last block is dropped) and writes one 20 ms Opus packet per record: RTP
// version 2, payload type 100 unless given, sequence numbers from 0,
// timestamps on Opus's 48 kHz clock from 0, a fixed SSRC, and the record's
// time offset the packet's capture time in milliseconds.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "rtc_base/rtpdump_format.h"

namespace {

constexpr int kInputRate = 16000;
constexpr uint32_t kSsrc = 0x0e0e0146;
constexpr size_t kRtpHeaderSize = 12;

bool WriteAll(FILE* out, const uint8_t* data, size_t size) {
  return fwrite(data, 1, size, out) == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s <in.s16le> <out.rtpdump> [payload type]\n", argv[0]);
    return 2;
  }
  const int payload_type = argc == 4 ? atoi(argv[3]) : 100;
  if (payload_type < 0 || payload_type > 127) return 2;
  vrtc::ovelo::AudioEncoderOpusConfig config;
  config.sample_rate_hz = kInputRate;
  config.num_channels = 1;
  std::unique_ptr<vrtc::ovelo::AudioEncoder> encoder =
      vrtc::ovelo::AudioEncoderOpus::MakeAudioEncoder(config, payload_type);
  if (!encoder) {
    fprintf(stderr, "the Opus encoder refused its configuration\n");
    return 1;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  uint8_t file_header[rtc::kRtpDumpFileHeaderSize];
  rtc::EncodeRtpDumpFileHeader(file_header);
  bool ok = WriteAll(out, file_header, sizeof(file_header));

  const size_t block = static_cast<size_t>(kInputRate / 100);
  const uint32_t timestamp_step = static_cast<uint32_t>(encoder->RtpTimestampRateHz() / 100);
  std::vector<int16_t> pcm(block);
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  int packets = 0;
  while (ok && fread(pcm.data(), sizeof(int16_t), block, in) == block) {
    rtc::ovelo::Buffer payload;
    const vrtc::ovelo::AudioEncoder::EncodedInfo info = encoder->Encode(timestamp, pcm, &payload);
    timestamp += timestamp_step;
    if (info.encoded_bytes == 0) continue;
    const size_t length = kRtpHeaderSize + payload.size();
    if (length > rtc::kRtpDumpMaxPacketSize) {
      ok = false;
      break;
    }
    uint8_t record[rtc::kRtpDumpRecordHeaderSize];
    rtc::EncodeRtpDumpRecordHeader(length, length,
                                   info.encoded_timestamp / (encoder->RtpTimestampRateHz() / 1000),
                                   record);
    uint8_t rtp[kRtpHeaderSize] = {0x80, static_cast<uint8_t>(payload_type)};
    rtc::PutRtpDumpUint16(sequence_number++, rtp + 2);
    rtc::PutRtpDumpUint32(info.encoded_timestamp, rtp + 4);
    rtc::PutRtpDumpUint32(kSsrc, rtp + 8);
    ok = WriteAll(out, record, sizeof(record)) && WriteAll(out, rtp, sizeof(rtp)) &&
         WriteAll(out, payload.data(), payload.size());
    ++packets;
  }
  fclose(in);
  ok = fclose(out) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "writing %s failed\n", argv[2]);
    return 1;
  }
  printf("%d packets\n", packets);
  return 0;
}
