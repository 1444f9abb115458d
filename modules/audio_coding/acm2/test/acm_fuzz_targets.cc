/*
 * Turns fuzz bytes into calls on an audio receiver and on the built-in codec factories, and checks
 * that each answer keeps its contract. A Reader reads the input once. It hands out single bytes,
 * little-endian integers and bounded slices, and gives zeros once the bytes run out, so a
 * truncated record still completes. Each Run function loops over records until the Reader is empty
 * and returns false at the first broken contract.
 */
#include "modules/audio_coding/acm2/test/acm_fuzz_targets.h"

#include <algorithm>
#include <memory>
#include <string>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "modules/audio_coding/acm2/acm_receiver.h"

namespace vrtc {
namespace test {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Past the end it returns 0 without advancing, so empty() stays true and the record loops end.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Bytes(int n) {
    uint32_t v = 0;
    // Little-endian: the bytes 0x34, 0x12 with n = 2 give 0x1234.
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  const uint8_t* Take(size_t n, size_t* got) {
    *got = std::min(n, size_ - std::min(pos_, size_));
    const uint8_t* p = data_ + std::min(pos_, size_);
    pos_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr size_t kMaxPayload = 2000;
constexpr int kPlayoutRates[] = {-1, 16000, 44100, 48000};

}  // namespace

bool RunAcmReceiverInsertAndPull(const uint8_t* data, size_t size) {
  acm2::AcmReceiver receiver{AudioCodingModule::Config(CreateBuiltinAudioDecoderFactory())};
  receiver.neteq()->SetCodecs({{0, {"PCMU", 8000, 1}},
                               {100, {"L16", 16000, 2}},
                               {13, {"CN", 8000, 1}},
                               {127, {"red", 8000, 1}}});
  Reader reader(data, size);
  AudioFrame frame;
  while (!reader.empty()) {
    const uint8_t kind = reader.Byte();
    if (kind & 1) {
      ParsedRtpHeader header;
      header.payload_type = reader.Byte() & 0x7f;
      header.sequence_number = static_cast<uint16_t>(reader.Bytes(2));
      header.timestamp = reader.Bytes(4);
      header.ssrc = 1;
      size_t length = std::min<size_t>(reader.Bytes(2), kMaxPayload);
      // length is reused as the out-parameter, so a short tail shrinks it to the bytes actually
      // taken.
      const uint8_t* payload = reader.Take(length, &length);
      receiver.InsertPacket(header, absl::nullopt, payload, length);
    }
    // Example: kind 0x1F inserts a packet, then pulls (0x1F >> 1) & 3 = 3 times at
    // kPlayoutRates[(0x1F >> 3) & 3] = kPlayoutRates[3] = 48000.
    const int pulls = (kind >> 1) & 3;
    const int rate = kPlayoutRates[(kind >> 3) & 3];
    for (int i = 0; i < pulls; ++i) {
      bool muted = false;
      // A failed pull is skipped rather than counted as a broken contract.
      if (receiver.GetAudio(rate, &frame, &muted) != 0) continue;
      // Each frame must be 10 ms long: at 48000 Hz that is 480 samples per channel.
      if (frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100)) {
        return false;
      }
      // With the -1 selector only the 10 ms rule is checked.
      if (rate != -1 && frame.sample_rate_hz_ != rate) return false;
    }
  }
  AcmNetworkStatistics stats;
  receiver.GetNetworkStatistics(&stats);
  return true;
}

bool RunAudioCodecFactoryQueries(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"opus", "ISAC", "G722", "ILBC", "PCMU",
                                       "pcma", "L16",  "red",  "cn",   "multiopus"};
  rtc::scoped_refptr<AudioEncoderFactory> encoders = CreateBuiltinAudioEncoderFactory();
  rtc::scoped_refptr<AudioDecoderFactory> decoders = CreateBuiltinAudioDecoderFactory();
  Reader reader(data, size);
  while (!reader.empty()) {
    const uint8_t selector = reader.Byte();
    std::string name;
    if (selector < 200) {
      name = kNames[selector % 10];
    } else {
      size_t n = 0;
      // Selectors of 200 and above read a raw name of selector - 200 bytes, at most 8: 205 takes
      // five bytes and 230 takes eight.
      const uint8_t* raw = reader.Take(selector - 200 > 8 ? 8 : selector - 200, &n);
      name.assign(reinterpret_cast<const char*>(raw), n);
    }
    // The cast to int means the bytes ff ff ff ff give a negative clock rate.
    const int clock = static_cast<int>(reader.Bytes(4));
    const size_t channels = reader.Byte();
    SdpAudioFormat format(name, clock, channels);
    size_t ptime_length = 0;
    const uint8_t* ptime = reader.Take(std::min<size_t>(reader.Byte(), 8), &ptime_length);
    if (ptime_length > 0) {
      format.parameters["ptime"] = std::string(reinterpret_cast<const char*>(ptime), ptime_length);
    }
    const absl::optional<AudioCodecInfo> info = encoders->QueryAudioEncoder(format);
    std::unique_ptr<AudioEncoder> encoder = encoders->MakeAudioEncoder(96, format, absl::nullopt);
    // The encoder factory makes exactly what it answers for.
    if (info.has_value() != (encoder != nullptr)) return false;
    // info is dereferenced only when an encoder exists, and the check above ties that to info
    // being set.
    if (encoder && (encoder->NumChannels() != info->num_channels)) return false;
    const bool supported = decoders->IsSupportedDecoder(format);
    std::unique_ptr<AudioDecoder> decoder = decoders->MakeAudioDecoder(format, absl::nullopt);
    if (supported != (decoder != nullptr)) return false;
  }
  return true;
}

}  // namespace test
}  // namespace vrtc
