/*
 * Produces comfort noise for the jitter buffer. UpdateParameters makes the packet's payload type
 * the active comfort-noise decoder and feeds it the SID payload, and Generate asks that decoder
 * for samples. The first Generate of a period renders overlap_length_ extra samples and
 * cross-fades their start into the end of the shared playout buffer. It then drops them from the
 * output, so the noise carries on from what was played. first_call_ marks that first call: Reset
 * sets it and a successful Generate clears it.
 */
#include "modules/audio_coding/neteq/comfort_noise.h"

#include <algorithm>
#include <memory>

#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// overlap_length_ is fs/1600, for example 5 samples at 8 kHz and 30 at 48 kHz.
ComfortNoise::ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      overlap_length_(static_cast<size_t>(fs_hz / 1600)),
      decoder_database_(decoder_database),
      sync_buffer_(sync_buffer) {}

int ComfortNoise::UpdateParameters(const Packet& packet) {
  // If the switch fails, the SID is not applied and the result is an unknown payload type.
  if (decoder_database_->SetActiveCngDecoder(packet.payload_type) != 0) {
    return kUnknownPayloadType;
  }
  ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  RTC_DCHECK(cng_decoder);
  cng_decoder->ApplySid(packet.payload);
  return kOK;
}

int ComfortNoise::Generate(size_t requested_length, AudioMultiVector* output) {
  RTC_DCHECK(output);
  // This check comes before any resize, so a rejected output keeps its size and contents.
  if (output->Channels() != 1) {
    RTC_LOG(LS_ERROR) << "No multi-channel support";
    return kMultiChannelNotSupported;
  }
  size_t number_of_samples = requested_length;
  const bool new_period = first_call_;
  if (first_call_) {
    // The overlap with the playout buffer comes on top.
    number_of_samples += overlap_length_;
  }
  output->AssertSize(number_of_samples);
  ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  if (!cng_decoder) {
    RTC_LOG(LS_ERROR) << "Unknwown payload type";
    return kUnknownPayloadType;
  }

  std::unique_ptr<int16_t[]> temp(new int16_t[number_of_samples]);
  // A failure returns before first_call_ is cleared, so the next call starts the period again with
  // its overlap.
  if (!cng_decoder->Generate(absl::Span<int16_t>(temp.get(), number_of_samples), new_period)) {
    // Silence rather than stale samples.
    output->Zeros(requested_length);
    RTC_LOG(LS_ERROR) << "ComfortNoiseDecoder::Genererate failed to generate comfort noise";
    return kInternalError;
  }
  (*output)[0].OverwriteAt(temp.get(), number_of_samples, 0);

  if (first_call_) {
    // Overlap-add the start of the noise onto the end of what was played.
    int16_t muting_window;
    int16_t muting_window_increment;
    int16_t unmuting_window;
    int16_t unmuting_window_increment;
    // Any rate other than 8, 16 and 32 kHz takes the 48 kHz windows.
    switch (fs_hz_) {
      case 8000:
        muting_window = DspHelper::kMuteFactorStart8kHz;
        muting_window_increment = DspHelper::kMuteFactorIncrement8kHz;
        unmuting_window = DspHelper::kUnmuteFactorStart8kHz;
        unmuting_window_increment = DspHelper::kUnmuteFactorIncrement8kHz;
        break;
      case 16000:
        muting_window = DspHelper::kMuteFactorStart16kHz;
        muting_window_increment = DspHelper::kMuteFactorIncrement16kHz;
        unmuting_window = DspHelper::kUnmuteFactorStart16kHz;
        unmuting_window_increment = DspHelper::kUnmuteFactorIncrement16kHz;
        break;
      case 32000:
        muting_window = DspHelper::kMuteFactorStart32kHz;
        muting_window_increment = DspHelper::kMuteFactorIncrement32kHz;
        unmuting_window = DspHelper::kUnmuteFactorStart32kHz;
        unmuting_window_increment = DspHelper::kUnmuteFactorIncrement32kHz;
        break;
      default:
        muting_window = DspHelper::kMuteFactorStart48kHz;
        muting_window_increment = DspHelper::kMuteFactorIncrement48kHz;
        unmuting_window = DspHelper::kUnmuteFactorStart48kHz;
        unmuting_window_increment = DspHelper::kUnmuteFactorIncrement48kHz;
        break;
    }
    // The overlap is limited to the playout buffer's size, and the blend overwrites that buffer's
    // last samples in channel 0.
    const size_t overlap = std::min(overlap_length_, sync_buffer_->Size());
    const size_t start_ix = sync_buffer_->Size() - overlap;
    AudioVector& played = (*sync_buffer_)[0];
    for (size_t i = 0; i < overlap; ++i) {
      // A Q15 mix with rounding: the played sample fades out while the noise fades in, and each
      // window steps once per sample.
      played[start_ix + i] = static_cast<int16_t>(
          (played[start_ix + i] * muting_window + (*output)[0][i] * unmuting_window + 16384) >>
          15);
      muting_window = static_cast<int16_t>(muting_window + muting_window_increment);
      unmuting_window = static_cast<int16_t>(unmuting_window + unmuting_window_increment);
    }
    // Drops the first overlap_length_ samples from the output, leaving requested_length samples of
    // noise.
    output->PopFront(overlap_length_);
  }
  first_call_ = false;
  return kOK;
}

}  // namespace vrtc
