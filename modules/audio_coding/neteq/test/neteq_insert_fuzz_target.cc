/*
 * Feeds a byte string through a NetEq instance built over the test decoder factory and reports
 * whether every pull kept its output contract. The input is read as 11-byte records. Each record
 * may carry a packet for InsertPacket, then asks for 0 to 7 pulls and may end with a flush. A
 * simulated clock moves 10 ms before each pull. After the records run out, 20 more pulls drain the
 * buffer. The first pull that breaks the frame or delay checks ends the run with false.
 */
#include "modules/audio_coding/neteq/test/neteq_insert_fuzz_target.h"

#include <algorithm>
#include <memory>

#include "modules/audio_coding/neteq/neteq.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace test {
namespace {

// When the top bit of the type byte is clear, its low three bits index this table. Each entry is a
// registered type, and index 7 repeats PCMU.
constexpr uint8_t kPayloadTypes[] = {0, 96, 97, 13, 101, 100, 98, 0};

// The delays a pull leaves behind feed audio/video sync and the delay
// statistics: whatever the packets, they are never negative.
bool DelaysInRange(const NetEq& neteq) {
  return neteq.FilteredCurrentDelayMs() >= 0 && neteq.TargetDelayMs() >= 0;
}

// A successful pull must be exactly 10 ms at one of the four rates, and its interleaved samples
// must fit the frame's buffer. For example, 48000 Hz needs 480 samples per channel, so 960 samples
// for stereo.
bool ValidFrame(const AudioFrame& frame) {
  const int fs = frame.sample_rate_hz_;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return false;
  if (frame.samples_per_channel_ != static_cast<size_t>(fs / 100)) return false;
  return frame.num_channels_ >= 1 &&
         frame.samples_per_channel_ * frame.num_channels_ <= AudioFrame::kMaxDataSizeSamples;
}

}  // namespace

bool RunNetEqInsertAndPull(const uint8_t* data, size_t size) {
  ::test::SimulatedClock clock(1000);
  NetEq::Config config;
  config.enable_muted_state = true;
  std::unique_ptr<NetEq> neteq(NetEq::Create(config, &clock, ::test::TestDecoderFactory::Create()));
  neteq->RegisterPayloadType(0, SdpAudioFormat("pcmu", 8000, 1));
  neteq->RegisterPayloadType(96, SdpAudioFormat("L16", 16000, 1));
  neteq->RegisterPayloadType(97, SdpAudioFormat("L16", 48000, 2));
  neteq->RegisterPayloadType(13, SdpAudioFormat("CN", 8000, 1));
  neteq->RegisterPayloadType(98, SdpAudioFormat("CN", 16000, 1));
  neteq->RegisterPayloadType(101, SdpAudioFormat("telephone-event", 8000, 1));
  neteq->RegisterPayloadType(100, SdpAudioFormat("red", 8000, 1));

  AudioFrame frame;
  size_t pos = 0;
  // A trailing fragment shorter than a header is ignored.
  while (pos + kFuzzRecordHeaderSize <= size) {
    const uint8_t* r = data + pos;
    pos += kFuzzRecordHeaderSize;
    const uint8_t kind = r[0];
    ParsedRtpHeader header;
    // With the top bit set, the low seven bits are used as the payload type directly, so
    // unregistered types also reach InsertPacket.
    header.payload_type =
        (r[1] & 0x80) ? static_cast<uint8_t>(r[1] & 0x7F) : kPayloadTypes[r[1] & 7];
    // Multi-byte fields are little-endian.
    header.sequence_number = static_cast<uint16_t>(r[2] | (r[3] << 8));
    header.timestamp = static_cast<uint32_t>(r[4]) | (static_cast<uint32_t>(r[5]) << 8) |
                       (static_cast<uint32_t>(r[6]) << 16) | (static_cast<uint32_t>(r[7]) << 24);
    // Only four SSRCs, 0x1000 to 0x1003, can occur, which lets inputs switch senders.
    header.ssrc = 0x1000u + (r[8] & 3);
    const size_t wanted = std::min<size_t>(static_cast<size_t>(r[9] | (r[10] << 8)),
                                           kMaxFuzzPayload);
    // Asking for 500 bytes with 200 left gives 200. Without bit 0 of the kind byte, these bytes
    // are not consumed, and the next record starts right after this header.
    const size_t length = std::min(wanted, size - pos);
    if (kind & 1) {
      neteq->InsertPacket(header, absl::nullopt, data + pos, length);
      pos += length;
    }
    // A kind byte of 0x0F, for example, inserts a packet and then pulls 7 times.
    const int pulls = (kind >> 1) & 7;
    for (int i = 0; i < pulls; ++i) {
      clock.AdvanceMs(10);
      bool muted = false;
      // The frame is checked only when GetAudio returns 0. The delays are checked after every
      // pull.
      if (neteq->GetAudio(&frame, &muted) == 0 && !ValidFrame(frame)) return false;
      if (!DelaysInRange(*neteq)) return false;
    }
    // Bit 7 flushes only after this record's pulls.
    if (kind & 0x80) neteq->FlushBuffers();
  }
  // Drain what is left.
  for (int i = 0; i < 20; ++i) {
    // 20 pulls drain 200 ms of simulated time.
    clock.AdvanceMs(10);
    bool muted = false;
    if (neteq->GetAudio(&frame, &muted) == 0 && !ValidFrame(frame)) return false;
    if (!DelaysInRange(*neteq)) return false;
  }
  return true;
}

}  // namespace test
}  // namespace vrtc
