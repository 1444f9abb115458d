// The level the jitter buffer plays out over a lossy Opus stream, 10 ms by
// 10 ms. A sweep at half scale is encoded with in-band FEC, packets are
// dropped (single losses and bursts) and delayed with jitter on a simulated
// clock.
//
// libopus itself may overshoot after a loss: on tonal input its decoder,
// given the packets after a gap (with or without its own concealment in
// between), can put out 100-200 ms at up to twice the level, clipped. A
// decoder outside the jitter buffer fed the same packets does the same; that
// is the doubled, clipped stretch once heard in a lossy call. So each frame
// played is checked against the louder of the sender and what the jitter
// buffer's own decoder produced around that time: concealment, merges, FEC
// and time stretching may shape the signal but never make it louder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "rtc_base/ref_counted_object.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr int kRate = 48000;
constexpr int kOpusType = 111;
constexpr size_t k10Ms = kRate / 100;
constexpr size_t kPacketSamples = 2 * k10Ms;

// Peaks of what the jitter buffer's own Opus decoder produced, by the pull
// that decoded it: the Opus frames it hands out are wrapped to look at what
// they decode. (RTP timestamps cannot place them: after a long concealment
// the frames played carry the timestamp playout had reached.)
class DecodedPeaks {
 public:
  void StartPull(size_t pull) {
    pull_ = pull;
    if (peaks_.size() <= pull) peaks_.resize(pull + 1, 0);
  }
  void Record(int peak) { peaks_[pull_] = std::max(peaks_[pull_], peak); }
  // The largest decoded in the last `pulls` pulls, this one included.
  int Recent(size_t pulls) const {
    int peak = 0;
    for (size_t p = pull_ + 1 > pulls ? pull_ + 1 - pulls : 0; p <= pull_; ++p) {
      peak = std::max(peak, peaks_[p]);
    }
    return peak;
  }

 private:
  size_t pull_ = 0;
  std::vector<int> peaks_ = {0};
};

class RecordingFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  RecordingFrame(std::unique_ptr<EncodedAudioFrame> frame, DecodedPeaks* peaks)
      : frame_(std::move(frame)), peaks_(peaks) {}
  size_t Duration() const override { return frame_->Duration(); }
  bool IsDtxPacket() const override { return frame_->IsDtxPacket(); }
  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override {
    absl::optional<DecodeResult> result = frame_->Decode(decoded);
    if (result) {
      int peak = 0;
      for (size_t i = 0; i < result->num_decoded_samples && i < decoded.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(decoded[i])));
      }
      peaks_->Record(peak);
    }
    return result;
  }

 private:
  const std::unique_ptr<EncodedAudioFrame> frame_;
  DecodedPeaks* const peaks_;
};

class RecordingOpusDecoder final : public AudioDecoder {
 public:
  RecordingOpusDecoder(std::unique_ptr<AudioDecoder> opus, DecodedPeaks* peaks)
      : opus_(std::move(opus)), peaks_(peaks) {}
  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override {
    std::vector<ParseResult> results = opus_->ParsePayload(std::move(payload), timestamp);
    for (ParseResult& result : results) {
      result.frame = std::make_unique<RecordingFrame>(std::move(result.frame), peaks_);
    }
    return results;
  }
  void Reset() override { opus_->Reset(); }
  int PacketDuration(const uint8_t* encoded, size_t length) const override {
    return opus_->PacketDuration(encoded, length);
  }
  int PacketDurationRedundant(const uint8_t* encoded, size_t length) const override {
    return opus_->PacketDurationRedundant(encoded, length);
  }
  bool PacketHasFec(const uint8_t* encoded, size_t length) const override {
    return opus_->PacketHasFec(encoded, length);
  }
  int SampleRateHz() const override { return opus_->SampleRateHz(); }
  size_t Channels() const override { return opus_->Channels(); }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t length, int rate, int16_t* decoded,
                     SpeechType* type) override {
    return opus_->Decode(encoded, length, rate, 5760 * 2 * sizeof(int16_t), decoded, type);
  }

 private:
  const std::unique_ptr<AudioDecoder> opus_;
  DecodedPeaks* const peaks_;
};

class OpusDecoderFactory : public AudioDecoderFactory {
 public:
  explicit OpusDecoderFactory(DecodedPeaks* peaks) : peaks_(peaks) {}
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return {}; }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    return AudioDecoderOpus::ConfigFromFormat(format).has_value();
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format,
                                                 absl::optional<AudioCodecPairId> id) override {
    const absl::optional<AudioDecoderOpus::Config> config =
        AudioDecoderOpus::ConfigFromFormat(format);
    if (!config) return nullptr;
    return std::make_unique<RecordingOpusDecoder>(AudioDecoderOpus::MakeAudioDecoder(*config, id),
                                                  peaks_);
  }

 private:
  DecodedPeaks* const peaks_;
};

// A sweep from 100 Hz to 8 kHz and back every two seconds, at half scale,
// the same on every channel.
std::vector<int16_t> Sweep(size_t samples, size_t channels) {
  std::vector<int16_t> out(samples * channels);
  double phase = 0.0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i % (2 * kRate)) / (2.0 * kRate);
    const double hz = 100.0 + 7900.0 * (t < 0.5 ? 2 * t : 2 - 2 * t);
    phase += 2 * M_PI * hz / kRate;
    const int16_t v = static_cast<int16_t>(16000 * std::sin(phase));
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

int Peak(const int16_t* samples, size_t count) {
  int peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return peak;
}

struct LossyCase {
  uint32_t seed;
  int loss_percent;
  int max_burst;
  int jitter_ms;
  size_t channels;  // as negotiated ("stereo=1" gives 2)
};

class NetEqOpusLevelTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(NetEqOpusLevelTest, PlayoutNeverLouderThanSenderOrDecoder) {
  const LossyCase c = GetParam();
  AudioEncoderOpusConfig config;
  config.num_channels = c.channels;
  config.fec_enabled = true;
  std::unique_ptr<AudioEncoder> encoder = AudioEncoderOpus::MakeAudioEncoder(config, kOpusType);
  ASSERT_TRUE(encoder);
  encoder->OnReceivedUplinkPacketLossFraction(c.loss_percent / 100.0f);
  DecodedPeaks decoded_peaks;

  ::test::SimulatedClock clock(1000);
  NetEq::Config neteq_config;
  neteq_config.sample_rate_hz = kRate;
  std::unique_ptr<NetEq> neteq(
      NetEq::Create(neteq_config, &clock, rtc::make_ref_counted<OpusDecoderFactory>(&decoded_peaks)));
  SdpAudioFormat format("opus", kRate, 2, {{"useinbandfec", "1"}});
  if (c.channels == 2) format.parameters["stereo"] = "1";
  ASSERT_TRUE(neteq->RegisterPayloadType(kOpusType, format));

  constexpr size_t kSeconds = 20;
  const std::vector<int16_t> source = Sweep(kSeconds * kRate, c.channels);
  const int source_peak = Peak(source.data(), source.size());

  std::mt19937 random(c.seed);
  std::multimap<int64_t, std::pair<uint32_t, rtc::Buffer>> in_flight;  // by arrival, ms
  // Pull time, and the loudest the decoder produced in the 300 ms before.
  std::vector<std::pair<int64_t, int>> played;
  std::vector<int> played_peaks;
  int burst_left = 0;
  rtc::Buffer packet;
  AudioFrame frame;
  for (size_t block = 0; block < kSeconds * 100; ++block) {
    const int64_t now_ms = static_cast<int64_t>(block) * 10;
    const AudioEncoder::EncodedInfo info = encoder->Encode(
        static_cast<uint32_t>(block * k10Ms),
        absl::Span<const int16_t>(&source[block * k10Ms * c.channels], k10Ms * c.channels),
        &packet);
    if (info.encoded_bytes > 0) {
      bool drop = burst_left > 0;
      if (drop) {
        --burst_left;
      } else if (static_cast<int>(random() % 100) < c.loss_percent) {
        drop = true;
        burst_left = static_cast<int>(random() % c.max_burst);
      }
      if (!drop) {
        const int64_t arrival = now_ms + static_cast<int64_t>(random() % (c.jitter_ms + 1));
        in_flight.emplace(arrival, std::make_pair(info.encoded_timestamp, std::move(packet)));
      }
      packet = rtc::Buffer();
    }
    while (!in_flight.empty() && in_flight.begin()->first <= now_ms) {
      ParsedRtpHeader header;
      header.payload_type = kOpusType;
      header.timestamp = in_flight.begin()->second.first;
      header.sequence_number = static_cast<uint16_t>(header.timestamp / kPacketSamples);
      header.ssrc = 0x5EED;
      const rtc::Buffer& payload = in_flight.begin()->second.second;
      neteq->InsertPacket(header, absl::nullopt, payload.data(), payload.size());
      in_flight.erase(in_flight.begin());
    }
    clock.AdvanceMs(10);
    decoded_peaks.StartPull(block);
    bool muted = false;
    ASSERT_EQ(0, neteq->GetAudio(&frame, &muted));
    if (muted || frame.timestamp_ == 0) continue;
    played.emplace_back(now_ms, decoded_peaks.Recent(30));
    played_peaks.push_back(Peak(frame.data(), frame.samples_per_channel_ * frame.num_channels_));
  }

  // Opus overshoots the sweep by up to ~3 dB even without loss; 4 dB over
  // the louder of the two keeps well clear of a doubling (6 dB).
  int loud_frames = 0;
  int64_t first_loud_ms = -1;
  int first_loud_peak = 0;
  int first_loud_allowed = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    // Concealment and merges reuse the last decoded audio, which the sync
    // buffer may hold some pulls after decoding: the last 300 ms count.
    const int allowed = std::max(source_peak, played[i].second);
    if (played_peaks[i] > std::min(32768, allowed * 158 / 100)) {
      ++loud_frames;
      if (first_loud_ms < 0) {
        first_loud_ms = played[i].first;
        first_loud_peak = played_peaks[i];
        first_loud_allowed = allowed;
      }
    }
  }
  EXPECT_EQ(0, loud_frames) << "first at " << first_loud_ms << " ms: peak " << first_loud_peak
                            << " against " << first_loud_allowed;
  EXPECT_GT(played.size(), kSeconds * 90);
  EXPECT_GT(neteq->GetLifetimeStatistics().concealed_samples, 0u);  // the loss was there
}

INSTANTIATE_TEST_SUITE_P(
    SeedsAndLoss, NetEqOpusLevelTest,
    ::testing::Values(LossyCase{1, 5, 1, 0, 1}, LossyCase{2, 5, 3, 40, 1},
                      LossyCase{3, 10, 4, 80, 1}, LossyCase{4, 5, 1, 60, 2},
                      LossyCase{5, 20, 6, 120, 1}, LossyCase{6, 10, 3, 100, 2},
                      LossyCase{7, 5, 2, 200, 1}, LossyCase{8, 30, 8, 60, 1}));

}  // namespace
}  // namespace vrtc
