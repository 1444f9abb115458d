#include "modules/audio_coding/neteq/normal.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr size_t kCngLength = 48;

}  // namespace

Normal::Normal(int fs_hz, DecoderDatabase* decoder_database,
               const BackgroundNoise& background_noise, Expand* expand,
               StatisticsCalculator* statistics)
    : fs_hz_(fs_hz),
      decoder_database_(decoder_database),
      background_noise_(background_noise),
      expand_(expand),
      samples_per_ms_(static_cast<size_t>(fs_hz / 1000)),
      default_win_slope_q14_(static_cast<int16_t>(16384 / std::max<size_t>(1, samples_per_ms_))),
      statistics_(statistics) {}

Normal::~Normal() = default;

int Normal::Process(const int16_t* input, size_t length, int last_mode, AudioMultiVector* output) {
  if (length == 0 || length % output->Channels() != 0) {
    output->Clear();
    return 0;
  }
  RTC_DCHECK(output->Empty());
  output->PushBackInterleaved(input, length);

  const int fs_mult = fs_hz_ / 8000;
  RTC_DCHECK_GT(fs_mult, 0);

  if (last_mode == kModeCodecPlc && statistics_ != nullptr) {
    // The codec concealed the gap itself; its concealment event ends here.
    statistics_->EndExpandEvent(fs_hz_);
  }

  if (last_mode == kModeExpand) {
    // End the concealment with one more period to fade from.
    expand_->SetParametersForNormalAfterExpand();
    AudioMultiVector expanded(output->Channels());
    expand_->Process(&expanded);
    expand_->Reset();

    const size_t length_per_channel = length / output->Channels();
    std::unique_ptr<int16_t[]> signal(new int16_t[length_per_channel]);
    for (size_t channel = 0; channel < output->Channels(); ++channel) {
      (*output)[channel].CopyTo(length_per_channel, 0, signal.get());

      // Energy of the first 8 ms (at most) of the decoded block.
      const size_t energy_length = std::min(static_cast<size_t>(fs_mult * 64), length_per_channel);
      const int16_t max_abs = VrtcSpl_MaxAbsValueW16(signal.get(), length_per_channel);
      const int scaling = std::max(
          0, (37 - VrtcSpl_NormU32(static_cast<uint32_t>(fs_mult))) -
                 VrtcSpl_NormW32(static_cast<int32_t>(max_abs) * max_abs));
      int32_t energy = VrtcSpl_DotProductWithScale(signal.get(), signal.get(), energy_length,
                                                   scaling);
      const int32_t energy_divisor = static_cast<int32_t>(energy_length >> scaling);
      energy = energy_divisor > 0 ? energy / energy_divisor : 0;

      // A block louder than the background starts at the level of the
      // background relative to it and rises to full level.
      int local_mute_factor = 16384;
      const int32_t background_energy = background_noise_.Energy(channel);
      if (energy != 0 && energy > background_energy) {
        // The energy brought to 15 significant bits, the background to the
        // same scale plus 14 bits: their quotient is their ratio in Q14.
        const int z = VrtcSpl_NormU32(static_cast<uint32_t>(energy));
        const int32_t energy15 = z >= 17 ? energy << (z - 17) : energy >> (17 - z);
        const int32_t background_scaled =
            z > 2 ? background_energy << (z - 3) : background_energy >> (3 - z);
        const int32_t ratio = background_scaled / std::max<int32_t>(energy15, 1);
        local_mute_factor = std::min(
            16384, static_cast<int>(VrtcSpl_SqrtFloor(static_cast<int32_t>(
                       static_cast<uint32_t>(ratio) << 14))));
      }
      int mute_factor = std::max<int>(expand_->MuteFactor(channel), local_mute_factor);
      RTC_DCHECK_LE(mute_factor, 16384);
      RTC_DCHECK_GE(mute_factor, 0);

      // Ramp up by at least 64 / fs_mult per sample (1.0 in 1 to 6 ms).
      const int increment =
          std::max(64 / fs_mult, (16384 - mute_factor) / static_cast<int>(length_per_channel));
      AudioVector& decoded = (*output)[channel];
      for (size_t i = 0; i < length_per_channel; ++i) {
        decoded[i] = static_cast<int16_t>((mute_factor * decoded[i] + 8192) >> 14);
        mute_factor = std::min(16384, mute_factor + increment);
      }

      // Fade in over 1 ms from the expanded signal.
      size_t window_length = samples_per_ms_;
      int win_slope_q14 = default_win_slope_q14_;
      if (output->Size() < samples_per_ms_) {
        window_length = output->Size();
        win_slope_q14 = 16384 / static_cast<int>(window_length);
      }
      window_length = std::min(window_length, expanded.Size());
      int win_up_q14 = 0;
      for (size_t i = 0; i < window_length; ++i) {
        win_up_q14 += win_slope_q14;
        decoded[i] = static_cast<int16_t>(
            (win_up_q14 * decoded[i] + (16384 - win_up_q14) * expanded[channel][i] + 8192) >> 14);
      }
    }
  } else if (last_mode == kModeRfc3389Cng) {
    RTC_DCHECK_EQ(output->Channels(), 1);  // Comfort noise is mono only.
    int16_t cng_output[kCngLength] = {0};
    const size_t length_per_channel = length / output->Channels();
    ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
    if (cng_decoder) {
      if (!cng_decoder->Generate(cng_output, /*new_period=*/false)) {
        memset(cng_output, 0, sizeof(cng_output));
      }
    } else {
      // No comfort noise to fade from: the decoded start itself (as far as
      // there is decoded audio).
      const size_t copy_length =
          std::min(std::min(static_cast<size_t>(8 * fs_mult), kCngLength), length_per_channel);
      (*output)[0].CopyTo(copy_length, 0, cng_output);
    }
    const size_t cng_window = std::min(samples_per_ms_, kCngLength);
    const int16_t cng_slope = samples_per_ms_ > kCngLength ? 341 : default_win_slope_q14_;
    // The window never reaches past the decoded samples.
    const size_t window_length = std::min(cng_window, length_per_channel);
    AudioVector& decoded = (*output)[0];
    int win_up_q14 = 0;
    for (size_t i = 0; i < window_length; ++i) {
      win_up_q14 += cng_slope;
      decoded[i] = static_cast<int16_t>(
          (win_up_q14 * decoded[i] + (16384 - win_up_q14) * cng_output[i] + 8192) >> 14);
    }
  }
  return static_cast<int>(length);
}

}  // namespace vrtc
