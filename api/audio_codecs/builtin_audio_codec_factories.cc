/*
 * Keeps one process-wide table of encoder and decoder entries, one slot per BuiltinAudioCodec
 * value, which the Register functions overwrite under a mutex. The Create functions copy the
 * table, under the same mutex, into a ref-counted factory, so each factory keeps the codecs
 * present when it was made. Listing specs uses only the codecs in kAdvertised, in that order.
 * Queries and makers walk every slot in enum order and stop at the first parser that accepts the
 * format. Encoder answers are fixed per codec, except for iLBC, which defers to its entry's query.
 */
#include <array>
#include <atomic>
#include <limits>
#include <mutex>

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

using EncoderEntries = std::array<BuiltinAudioEncoderEntry, kNumBuiltinAudioCodecs>;
using DecoderEntries = std::array<BuiltinAudioDecoderEntry, kNumBuiltinAudioCodecs>;

struct Registry {
  std::mutex mutex;
  EncoderEntries encoders;
  DecoderEntries decoders;
};

Registry& GetRegistry() {
  // Created on first use, with the thread-safe initialization the language gives function-local
  // statics, and never freed, so no destructor runs on it at exit.
  static Registry* registry = new Registry();
  return *registry;
}

// The codecs the factories advertise, in order.
constexpr BuiltinAudioCodec kAdvertised[] = {BuiltinAudioCodec::kOpus, BuiltinAudioCodec::kIsac,
                                             BuiltinAudioCodec::kG722, BuiltinAudioCodec::kIlbc,
                                             BuiltinAudioCodec::kG711};

// `bps_per_channel` × channels, or empty when it does not fit an int.
absl::optional<int> PerChannelRate(int64_t bps_per_channel, size_t num_channels) {
  // Channel counts above INT_MAX are refused before the cast, so the converted count is at most
  // INT_MAX; 1<<40 channels returns empty here.
  if (num_channels > static_cast<size_t>(std::numeric_limits<int>::max())) return absl::nullopt;
  const int64_t total = bps_per_channel * static_cast<int64_t>(num_channels);
  // G.711 with 2 channels is 64000 × 2 = 128000 and fits; L16 at 48000 Hz is 768000 per channel,
  // so 3000 channels give 2,304,000,000, past 2,147,483,647, and yield empty.
  if (bps_per_channel < 0 || total > std::numeric_limits<int>::max()) return absl::nullopt;
  return static_cast<int>(total);
}

AudioCodecInfo Info(int rate, size_t channels, int default_bps, int min_bps, int max_bps,
                    bool comfort_noise, bool network_adaption) {
  AudioCodecInfo info(rate, channels, default_bps, min_bps, max_bps);
  info.allow_comfort_noise = comfort_noise;
  info.supports_network_adaption = network_adaption;
  return info;
}

// The answer of the codec at `index` for a format it accepted.
absl::optional<AudioCodecInfo> QueryCodec(size_t index, const BuiltinAudioEncoderEntry& entry,
                                          const BuiltinAudioCodecConfig& config) {
  const size_t n = config.num_channels;
  // The slot index equals the enum value because the tables are indexed by
  // static_cast<size_t>(codec).
  switch (static_cast<BuiltinAudioCodec>(index)) {
    case BuiltinAudioCodec::kOpus:
      // Opus keeps the parsed rate and default bitrate and is the only codec here reporting
      // network adaption.
      return Info(config.sample_rate_hz, n, config.bitrate_bps, 6000, 510000, false, true);
    case BuiltinAudioCodec::kMultiOpus:
      return Info(48000, n, config.bitrate_bps, 6000, 510000, false, false);
    case BuiltinAudioCodec::kIsac: {
      // iSAC reports one channel whatever the format says, with 32000 bps at 16000 Hz and 56000
      // otherwise as both default and maximum.
      const int bps = config.sample_rate_hz == 16000 ? 32000 : 56000;
      return Info(config.sample_rate_hz, 1, bps, 10000, bps, true, false);
    }
    case BuiltinAudioCodec::kG722: {
      // G.722 reports 16000 Hz and 64000 bps per channel as default, minimum and maximum; 2
      // channels give 128000.
      absl::optional<int> bps = PerChannelRate(64000, n);
      if (!bps) return absl::nullopt;
      return Info(16000, n, *bps, *bps, *bps, true, false);
    }
    case BuiltinAudioCodec::kIlbc:
      // Without a query callback iLBC gives no answer even though its parser accepted, and later
      // slots are not tried.
      if (!entry.query) return absl::nullopt;
      return entry.query(config);
    case BuiltinAudioCodec::kG711: {
      absl::optional<int> bps = PerChannelRate(64000, n);
      if (!bps) return absl::nullopt;
      return Info(8000, n, *bps, *bps, *bps, true, false);
    }
    case BuiltinAudioCodec::kL16: {
      // 16 bits per sample: 16000 Hz stereo gives 16000 × 16 = 256000 per channel and 512000 in
      // all; int64_t holds the per-channel product.
      absl::optional<int> bps = PerChannelRate(int64_t{config.sample_rate_hz} * 16, n);
      if (!bps) return absl::nullopt;
      return Info(config.sample_rate_hz, n, *bps, *bps, *bps, true, false);
    }
  }
  return absl::nullopt;
}

class BuiltinAudioEncoderFactory : public AudioEncoderFactory {
 public:
  explicit BuiltinAudioEncoderFactory(EncoderEntries entries) : entries_(std::move(entries)) {}

  std::vector<AudioCodecSpec> GetSupportedEncoders() override {
    std::vector<AudioCodecSpec> specs;
    // Multi-channel Opus and L16 are never listed here, though they can still be queried and made.
    for (BuiltinAudioCodec codec : kAdvertised) {
      const auto& entry = entries_[static_cast<size_t>(codec)];
      if (entry.append_supported_specs) entry.append_supported_specs(&specs);
    }
    return specs;
  }

  absl::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) override {
    // The first accepting slot decides; if its answer is empty, later slots are not consulted.
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].parse) continue;
      if (absl::optional<BuiltinAudioCodecConfig> config = entries_[i].parse(format)) {
        return QueryCodec(i, entries_[i], *config);
      }
    }
    return absl::nullopt;
  }

  std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      absl::optional<AudioCodecPairId> codec_pair_id) override {
    for (const auto& entry : entries_) {
      if (!entry.parse) continue;
      if (absl::optional<BuiltinAudioCodecConfig> config = entry.parse(format)) {
        return entry.make ? entry.make(*config, payload_type, codec_pair_id) : nullptr;
      }
    }
    return nullptr;
  }

 private:
  // Copied at construction, so registrations made afterwards never change this factory.
  const EncoderEntries entries_;
};

class BuiltinAudioDecoderFactory : public AudioDecoderFactory {
 public:
  explicit BuiltinAudioDecoderFactory(DecoderEntries entries) : entries_(std::move(entries)) {}

  std::vector<AudioCodecSpec> GetSupportedDecoders() override {
    std::vector<AudioCodecSpec> specs;
    for (BuiltinAudioCodec codec : kAdvertised) {
      const auto& entry = entries_[static_cast<size_t>(codec)];
      if (entry.append_supported_specs) entry.append_supported_specs(&specs);
    }
    return specs;
  }

  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    for (const auto& entry : entries_) {
      // Agrees with MakeAudioDecoder except when the first accepting entry has no maker.
      if (entry.parse && entry.parse(format)) return true;
    }
    return false;
  }

  std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) override {
    for (const auto& entry : entries_) {
      if (!entry.parse) continue;
      if (absl::optional<BuiltinAudioCodecConfig> config = entry.parse(format)) {
        return entry.make ? entry.make(*config, codec_pair_id) : nullptr;
      }
    }
    return nullptr;
  }

 private:
  const DecoderEntries entries_;
};

}  // namespace

void RegisterBuiltinAudioEncoder(BuiltinAudioCodec codec, BuiltinAudioEncoderEntry entry) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.encoders[static_cast<size_t>(codec)] = std::move(entry);
}

void RegisterBuiltinAudioDecoder(BuiltinAudioCodec codec, BuiltinAudioDecoderEntry entry) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.decoders[static_cast<size_t>(codec)] = std::move(entry);
}

rtc::scoped_refptr<AudioEncoderFactory> CreateAudioEncoderFactoryOverRegisteredCodecs() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The copy is taken while the lock is held, so a concurrent registration is either wholly in
  // this factory or absent.
  return rtc::make_ref_counted<BuiltinAudioEncoderFactory>(registry.encoders);
}

rtc::scoped_refptr<AudioDecoderFactory> CreateAudioDecoderFactoryOverRegisteredCodecs() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return rtc::make_ref_counted<BuiltinAudioDecoderFactory>(registry.decoders);
}

AudioCodecPairId AudioCodecPairId::Create() {
  static std::atomic<uint64_t> next_id{1};
  // Ids start at 1 and fetch_add gives each call, across threads, a distinct value.
  return AudioCodecPairId(next_id.fetch_add(1));
}

}  // namespace vrtc
