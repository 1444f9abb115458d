/*
 * Builds a fresh jitter-buffer core for each input and registers the table's payload types. A
 * Reader then hands out the input byte by byte, and each step byte picks an insert, a 10 ms pull,
 * or a flush or NACK-list query. The decoder factory is built once and shared by all runs, while
 * the clock, the instance, the sequence number and the timestamp belong to one run. Sequence
 * numbers and timestamps move by signed steps from the previous packet, so the input itself
 * creates reordering, repeats and wrap-around.
 */
#include "modules/audio_coding/neteq/test/neteq_core_fuzz_target.h"

#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "sdk/ovelo/system_wrappers/test/manual_clock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {
namespace test {
namespace {

struct Registration {
  uint8_t payload_type;
  const char* name;
  int clockrate_hz;
  size_t channels;
};

// Picked by a byte modulo the 12 entries; the clock rate of 0 keeps type 55 out of registration,
// so packets of that type arrive unknown to the core.
constexpr Registration kRegistrations[] = {
    {0, "PCMU", 8000, 1},        {8, "PCMA", 8000, 1},  {9, "G722", 8000, 1},
    {96, "L16", 16000, 1},       {97, "L16", 48000, 2}, {98, "L16", 32000, 1},
    {111, "opus", 48000, 2},     {13, "CN", 8000, 1},   {105, "CN", 16000, 1},
    {101, "telephone-event", 8000, 1}, {120, "red", 8000, 1}, {55, "unregistered", 0, 0},
};
constexpr size_t kNumRegistrations = sizeof(kRegistrations) / sizeof(kRegistrations[0]);

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Past the end every field reads as 0, so a step cut short still runs.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The length is clamped to what is left and written back, so the caller sees the length actually
  // taken, which is 0 at the end.
  const uint8_t* Take(size_t* length) {
    *length = std::min(*length, size_ - pos_);
    const uint8_t* start = data_ + pos_;
    pos_ += *length;
    return start;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

void FuzzNetEqInsertionOnce(const uint8_t* data, size_t size) {
  static const rtc::ovelo::scoped_refptr<AudioDecoderFactory> factory =
      CreateBuiltinAudioDecoderFactory();
  ManualClock clock;
  NetEq::Config config;
  // Odd input sizes run with fast accelerate and even ones without.
  config.enable_fast_accelerate = size % 2 == 1;
  std::unique_ptr<NetEq> neteq = DefaultNetEqFactory().CreateNetEq(config, factory, &clock);
  for (const Registration& r : kRegistrations) {
    if (r.clockrate_hz > 0) {
      neteq->RegisterPayloadType(r.payload_type, {r.name, r.clockrate_hz, r.channels});
    }
  }
  neteq->EnableNack(100);

  Reader reader(data, size);
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  AudioFrame frame;
  while (!reader.empty()) {
    const uint8_t step = reader.Byte();
    switch (step & 3) {
      case 0:
      case 1: {
        RTPHeader header;
        const Registration& r = kRegistrations[reader.Byte() % kNumRegistrations];
        header.payloadType = r.payload_type;
        // Steps of -128..127 sequence numbers and -32768..32767 timestamp ticks from the previous
        // packet.
        sequence_number = static_cast<uint16_t>(sequence_number + static_cast<int8_t>(reader.Byte()));
        timestamp += static_cast<uint32_t>(static_cast<int16_t>(reader.Byte() << 8 | reader.Byte()));
        header.sequenceNumber = sequence_number;
        header.timestamp = timestamp;
        header.ssrc = 1;
        absl::optional<PacketSideInfo> side_info;
        if (reader.Byte() & 1) {
          side_info.emplace();
          for (uint8_t& b : *side_info) b = reader.Byte();
        }
        // 0 to 1020 bytes in steps of 4, cut short by Take when the input ends.
        size_t length = reader.Byte() * 4u;
        const uint8_t* payload = reader.Take(&length);
        neteq->InsertPacket(header, side_info, absl::MakeConstSpan(payload, length));
        break;
      }
      case 2: {
        absl::optional<Operation> forced;
        // Only when bit 7 is set; (step >> 3) % 11 forces one of operations 0..10.
        if (step & 0x80) forced = static_cast<Operation>((step >> 3) % 11);
        bool muted = false;
        int rate = 0;
        const int result = neteq->GetAudio(&frame, &muted, &rate, forced);
        clock.AdvanceMs(10);
        if (result == 0) {
          // A successful pull must be exactly 10 ms at the reported rate (e.g. 480 samples per
          // channel at 48000 Hz), must fit the frame's buffer and must match the rate output; a
          // failed one must return -1.
          if (frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100) ||
              frame.samples_per_channel_ * frame.num_channels_ > AudioFrame::kMaxDataSizeSamples ||
              rate != frame.sample_rate_hz_) {
            __builtin_trap();
          }
        } else if (result != -1) {
          __builtin_trap();
        }
        break;
      }
      case 3:
        // Step 3 alone flushes; any other step ending in bits 11 asks for the NACK list with the
        // step byte as argument.
        if ((step >> 2) == 0) neteq->FlushBuffers();
        else neteq->GetNackList(step);
        break;
    }
  }
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc
