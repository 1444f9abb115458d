/*
 * Turns one fuzz input into a run of the analog gain control manager. A header gives the channel
 * count, the rate, the config flag bits and the clipping settings. A text value for the
 * minimum-mic-level field trial follows, and then one op byte per frame. Each op may switch the
 * capture output on or off, and picks the applied volume and a byte pattern that is tiled over
 * every channel. FuzzReader hands out zeros once the bytes run out, so every header field gets a
 * value even on short input. The frame loop stops when the input is used up or at
 * kAgcFuzzMaxFrames.
 */
#include "modules/audio_processing/agc/test/agc_manager_fuzz_target.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/audio_buffer.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace test {
namespace {

void FuzzCheck(bool condition) {
  // __builtin_trap fires in any build, unlike assert under NDEBUG, so every broken invariant
  // reaches the fuzzer as a crash.
  if (!condition) __builtin_trap();
}

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  // Past the end this returns 0 and does not advance.
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  int Int16() { return static_cast<int16_t>(Byte() | (Byte() << 8)); }
  std::string Text(size_t length) {
    // Cuts the length to the bytes that are left, so a long length byte near the end yields a
    // shorter string.
    length = std::min(length, size_ - std::min(position_, size_));
    std::string text(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Samples out of one byte each: the awkward values, or a level in between.
float SampleFromByte(uint8_t value) {
  switch (value) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return 32767.0f;
    case 4:
      return -32768.0f;
    case 5:
      return 1e30f;
    case 6:
      return -1e30f;
    case 7:
      return std::numeric_limits<float>::denorm_min();
    default:
      // Bytes 8 to 255 map linearly: 8 gives -32768, 136 gives 0 and 255 gives 30464.
      return (static_cast<float>(value) - 136.0f) * 256.0f;
  }
}

}  // namespace

void FuzzAgcManagerOnce(const uint8_t* data, size_t size) {
  FuzzReader input(data, size);
  constexpr int kRates[] = {8000, 16000, 32000, 48000};
  // Gives 1 to 3 channels.
  const int num_channels = 1 + input.Byte() % 3;
  const int rate = kRates[input.Byte() % 4];
  const uint8_t flags = input.Byte();
  AnalogGainControllerConfig config;
  // Flag bit 0 clear enables the manager and bit 1 clear enables digital adaptive. Bit 2 set
  // enables the predictor, flags >> 3 modulo 3 picks its mode, and bit 5 clear enables the
  // predicted step.
  config.enabled = (flags & 1) == 0;
  config.enable_digital_adaptive = (flags & 2) == 0;
  config.clipping_predictor.enabled = (flags & 4) != 0;
  config.clipping_predictor.mode = static_cast<ClippingPredictorConfig::Mode>((flags >> 3) % 3);
  config.clipping_predictor.use_predicted_step = (flags & 32) == 0;
  // This can be any int16, negative values included.
  config.clipped_level_min = input.Int16();
  config.clipped_level_step = input.Byte();
  // Gives a threshold from 0 to 1.275 (255 / 200).
  config.clipped_ratio_threshold = input.Byte() / 200.0f;
  config.clipped_wait_frames = input.Byte();

  // The trial's value, any text up to 255 bytes ('/' ends a value in the
  // trial string, so it stands for itself only as the separator).
  std::string value = input.Text(input.Byte());
  std::replace(value.begin(), value.end(), '/', '-');
  const std::string trial = "VRTC-Audio-2ndAgcMinMicLevelExperiment/" + value + "/";
  field_trial::SetFieldTrialTextForTesting(trial.c_str());
  AgcManagerDirect manager(num_channels, config);
  // The trial text is set only around construction and then cleared, so the next input starts
  // without it.
  field_trial::SetFieldTrialTextForTesting(nullptr);
  manager.Initialize();

  AudioBuffer buffer(rate, num_channels, rate, num_channels, rate, num_channels);
  const size_t samples = buffer.num_frames();
  bool output_used = true;
  for (int frame = 0; frame < kAgcFuzzMaxFrames && !input.empty(); ++frame) {
    const uint8_t op = input.Byte();
    // An op whose low nibble is 15 toggles the output-used state, which starts as true.
    if (op % 16 == 15) {
      output_used = !output_used;
      manager.SetCaptureOutputUsed(output_used);
    }
    // Mostly plausible volumes, sometimes anything.
    const int volume = op & 128 ? input.Int16() : input.Byte();
    manager.set_stream_analog_level(volume);
    // One run of bytes, repeated over the frame.
    const std::string pattern = input.Text(1 + (op >> 4) % 8);
    for (int c = 0; c < num_channels; ++c) {
      float* channel = buffer.channels()[c];
      for (size_t i = 0; i < samples; ++i) {
        // The (i + c) offset shifts each channel by one byte of the pattern, so with a pattern of
        // two or more bytes the channels differ.
        channel[i] = pattern.empty() ? 0.0f : SampleFromByte(static_cast<uint8_t>(pattern[(i + c) % pattern.size()]));
      }
    }
    manager.AnalyzeBeforeProcessing(buffer);
    if (rate > 16000) buffer.SplitIntoBands();
    manager.Process(buffer);

    const int recommended = manager.recommended_volume();
    if (config.enabled) {
      // With the manager enabled, the recommendation may leave 0 to 255 only as far as the applied
      // volume did: an applied 300 allows up to 300. With it disabled, the recommendation must
      // echo the applied volume.
      FuzzCheck(recommended >= std::min(0, volume) && recommended <= std::max(255, volume));
    } else {
      FuzzCheck(recommended == volume);
    }
    if (const absl::optional<int> gain = manager.PendingCompressionGain()) {
      // Any pending compression gain must lie within 0 to 18 dB.
      FuzzCheck(*gain >= 0 && *gain <= 18);
    }
    const float probability = manager.voice_probability();
    FuzzCheck(probability >= 0.0f && probability <= 1.0f);
  }
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc
