/*
 * Encodes and decodes the lower band of a packet. Encode collects input blocks into a frame; when
 * the frame is full it codes the header (only in the first frame of a packet), the pitch gains and
 * lags, the masking-model shapes and gains and the transform spectrum. If the result exceeds the
 * byte budget, it rewinds the stream and codes scaled-down gains and spectrum again. A 60 ms
 * packet takes two frames, and frame_counter tells whether the next frame is the second half.
 * Decode reverses the order: header, then per frame parameters, inverse transform, pitch
 * post-filter, lattice synthesis and the synthesis filter bank.
 */
#include <cstring>

#include "modules/audio_coding/codecs/isac/bands/band_coders.h"
#include "modules/audio_coding/codecs/isac/bands/internal/coder_state.h"
#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/pitch_coding.h"
#include "modules/audio_coding/codecs/isac/rate_control/rate_model.h"

namespace vrtc {
namespace {

// Each sub-frame's row in the model arrays holds its gain in slot 0 and then the filter
// coefficients, hence order + 1.
constexpr int kIsacLowStride = kIsacLowerBandLowOrder + 1;
constexpr int kIsacHighStride = kIsacLowerBandHighOrder + 1;
// One lower and one upper gain per sub-frame, interleaved as lo, hi in saved.lpc_gains.
constexpr int kIsacLowerBandGains = 2 * kIsacLowerBandSubframes;
// Upper bound on re-coding passes before a frame is given up.
constexpr int kIsacLimitingPasses = 5;

// Mean of the four Q12 pitch gains, with the sum shifted right by 2; for example, 4096, 4096, 2048
// and 2048 sum to 12288, which gives 3072 (0.75).
int16_t IsacAveragePitchGain(const int16_t* gains_q12) {
  return static_cast<int16_t>(
      (gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);
}

// Writes the interleaved gains back into slot 0 of each sub-frame's row and leaves the shape
// coefficients untouched.
void IsacSetLowerBandGains(const double* gains, double* lo, double* hi) {
  for (int sub = 0; sub < kIsacLowerBandSubframes; ++sub) {
    lo[sub * kIsacLowStride] = gains[2 * sub];
    hi[sub * kIsacHighStride] = gains[2 * sub + 1];
  }
}

}  // namespace

void IsacLowerBand::InitEncoder(IsacLowerBandEncoderState* state) {
  // Kept across the clear because the caller sets the first packet length before calling
  // InitEncoder.
  const int16_t next_frame_samples = state->next_frame_samples;
  // All zero is the start of every member (the states are plain data;
  // clearing in place keeps these large structs off the stack).
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  // The clear is not a full start for the stream, filter and analysis states; each gets its own
  // initialisation below.
  state->bitstream.Reset();
  state->next_frame_samples = next_frame_samples;
  state->current_frame_samples = kIsacFrameSamples;
  state->bottleneck = 32000.0;
  state->target_snr = 0.0;
  // Byte limits for 30 ms and 60 ms packets, from which Encode derives its per-frame budget.
  state->payload_limit_30 = 200;
  state->payload_limit_60 = 400;
  state->max_payload_bytes = 400;
  state->max_rate_bytes = 200;
  state->enforce_frame_size = 0;
  // -1 until a header has been coded.
  state->last_bandwidth_index = -1;
  InitPreFilterBankState(&state->filter_bank);
  IsacInitMaskingState(&state->masking);
  InitPitchFilterState(&state->pitch_filter);
  InitPitchAnalysis(&state->pitch_analysis);
}

void IsacLowerBand::InitDecoder(IsacLowerBandDecoderState* state) {
  // All zero is the start of every member (the states are plain data;
  // clearing in place keeps these large structs off the stack).
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  state->bitstream.Reset();
  InitPitchFilterState(&state->pitch_filter);
}

// Returns 0 while it buffers input or after the first half of a 60 ms packet, the packet's byte
// count once a packet is finished, or a negative error. Only coding_mode 0 lets the encoder pick
// the next packet length.
int IsacLowerBand::Encode(const IsacTransformTables& tables, const float* in,
                          IsacLowerBandEncoderState* state, int coding_mode,
                          int16_t bandwidth_index) {
  IsacBitstream& stream = state->bitstream;
  const bool adaptive = coding_mode == 0;
  // The packet length is fixed at its start; a change requested between the
  // halves of a 60 ms packet waits for the next packet.
  if (state->input_position == 0 && state->frame_counter == 0)
    state->current_frame_samples = state->next_frame_samples;
  std::memcpy(state->input_buffer + state->input_position, in,
              kIsacBlockSamples * sizeof(float));
  // With 160-sample blocks and a 480-sample frame, the first two calls return here and the third
  // call codes the frame.
  if (state->input_position + kIsacBlockSamples < kIsacFrameSamples) {
    state->input_position += kIsacBlockSamples;
    return 0;
  }
  state->input_position = 0;

  const bool sixty_ms = state->current_frame_samples == kIsacMaxFrameSamples;
  const bool second_half = state->frame_counter == 1;
  // The stream is reset and the header is written only for the first frame of a packet; the second
  // half of a 60 ms packet appends to the same stream.
  if (!second_half) {
    stream.Reset();
    // For 60 ms packets the next length is chosen only after the second half, further down.
    if (adaptive && !sixty_ms && !state->enforce_frame_size) {
      state->next_frame_samples = static_cast<int16_t>(IsacNextFrameLength(
          state->bottleneck, state->current_frame_samples));
    }
    state->target_snr =
        IsacTargetSnr(state->bottleneck, state->current_frame_samples);
    const int status =
        IsacEncodeFrameLength(state->current_frame_samples, &stream);
    // A failure here leaves frame_counter at 0, so the next frame starts a new packet.
    if (status < 0)
      return status;
    IsacEncodeBandwidthIndex(bandwidth_index, &stream);
    state->last_bandwidth_index = bandwidth_index;
  }

  // Half bands and pitch.
  float lower[kIsacHalfBandSamples];
  float upper[kIsacHalfBandSamples];
  double lower_lookahead[kIsacHalfBandSamples];
  double upper_lookahead[kIsacHalfBandSamples];
  // The plain half bands are whitened and transformed; the lookahead versions feed pitch analysis
  // and the masking model.
  SplitAndFilter(state->input_buffer, lower, upper, lower_lookahead,
                 upper_lookahead, &state->filter_bank);
  double pitch_filtered[kPitchFrameSamples + kPitchLookahead];
  double lags[kPitchSubframes];
  double gains[kPitchSubframes];
  PitchAnalysis(lower_lookahead, pitch_filtered, &state->pitch_analysis, lags,
                gains);
  int16_t gains_q12[kPitchSubframes];
  // Q12 by truncation, for example 0.5 becomes 2048. The pre-filter below uses these quantised
  // gains, so encoder and decoder filter with the same values.
  for (int i = 0; i < kPitchSubframes; ++i)
    gains_q12[i] = static_cast<int16_t>(gains[i] * 4096.0);
  IsacEncodePitchGains(gains_q12, &stream);
  IsacEncodePitchLags(lags, gains_q12, &stream);
  const int16_t average_gain_q12 = IsacAveragePitchGain(gains_q12);

  // Masking models and their coding.
  double lo[kIsacLowerBandSubframes * kIsacLowStride];
  double hi[kIsacLowerBandSubframes * kIsacHighStride];
  IsacMaskingAnalysis(pitch_filtered, upper_lookahead, state->target_snr,
                      average_gain_q12 / 4096.0, lo, hi, &state->masking);
  IsacEncodeLpcShapesLb(lo, hi, &stream);
  IsacLowerBandSavedFrame& saved = state->saved;
  // The coder state is saved after the shapes and before the gains, so the limiting loop can
  // rewind to this point and rewrite only the gains and the spectrum. The unscaled gains are saved
  // with it.
  IsacSaveCoderState(stream, &saved.coder);
  for (int sub = 0; sub < kIsacLowerBandSubframes; ++sub) {
    saved.lpc_gains[2 * sub] = lo[sub * kIsacLowStride];
    saved.lpc_gains[2 * sub + 1] = hi[sub * kIsacHighStride];
  }
  IsacEncodeLpcGainsLb(lo, hi, &stream);

  // With the default limits: the first half of a 60 ms packet gets 200 bytes, the second half 397
  // and a 30 ms packet 197. The budget is compared with the whole stream position, so for a second
  // half it covers both halves.
  int budget;
  if (sixty_ms && !second_half)
    budget = state->payload_limit_60 / 2;
  else if (sixty_ms)
    budget = state->payload_limit_60 - 3;
  else
    budget = state->payload_limit_30 - 3;
  // Bytes still free for gains and spectrum; for example, a budget of 197 with 40 bytes coded at
  // the save point leaves 157.
  const int bytes_left =
      budget - static_cast<int>(saved.coder.stream_position);

  // Whitening, pitch pre-filter and transform.
  float low_filtered[kIsacHalfBandSamples];
  float high_filtered[kIsacHalfBandSamples];
  // Whitening runs once with the unscaled models; the limiting loop scales the coded spectrum
  // directly and does not filter again.
  IsacLatticeAnalysis(lo, kIsacLowerBandLowOrder, kIsacLowerBandSubframes,
                      lower, low_filtered, &state->low_lattice);
  IsacLatticeAnalysis(hi, kIsacLowerBandHighOrder, kIsacLowerBandSubframes,
                      upper, high_filtered, &state->high_lattice);
  double low_whitened[kIsacHalfBandSamples];
  double high_whitened[kIsacHalfBandSamples];
  for (int k = 0; k < kIsacHalfBandSamples; ++k) {
    low_whitened[k] = low_filtered[k];
    high_whitened[k] = high_filtered[k];
  }
  double quantised_gains[kPitchSubframes];
  for (int i = 0; i < kPitchSubframes; ++i)
    quantised_gains[i] = gains_q12[i] / 4096.0;
  double low_prefiltered[kIsacHalfBandSamples];
  PitchFilterPre(low_whitened, low_prefiltered, &state->pitch_filter, lags,
                 quantised_gains);
  // Each half of a 60 ms packet keeps its own saved spectrum.
  const int half = second_half ? 1 : 0;
  int16_t* saved_re = saved.spectrum_re_q7[half];
  int16_t* saved_im = saved.spectrum_im_q7[half];
  IsacTimeToSpectrum(tables, low_prefiltered, high_whitened, saved_re,
                     saved_im, &state->fft);
  saved.average_pitch_gain_q12[half] = average_gain_q12;
  saved.frame_samples = state->current_frame_samples;

  int16_t re[kIsacHalfBandSamples];
  int16_t im[kIsacHalfBandSamples];
  // The encoder works on a copy, so saved_re and saved_im keep the transform output for scaling
  // and re-coding.
  std::memcpy(re, saved_re, sizeof(re));
  std::memcpy(im, saved_im, sizeof(im));
  int status = IsacEncodeSpectrum(re, im, average_gain_q12,
                                  IsacSpectrumBand::kLower, &stream);
  // A spectrum overflow is left to the limiting loop. Any other error resets frame_counter so that
  // the next frame starts a new packet.
  if (status < 0 && status != -kIsacErrorSpectrumOverflow) {
    state->frame_counter = 0;
    return status;
  }

  // Payload limiting: scale the noise-shaping gains and the spectrum down
  // (coarser coding) and code them again from the saved coder state.
  int pass = 0;
  while ((static_cast<int>(stream.stream_position) > budget ||
          status == -kIsacErrorSpectrumOverflow) &&
         pass < kIsacLimitingPasses) {
    double scale;
    if (status == -kIsacErrorSpectrumOverflow) {
      // After an overflow the used size is not known, so the scale comes from the free bytes
      // relative to the whole stream buffer, halved.
      scale = bytes_left / static_cast<double>(kIsacStreamBytes) * 0.5;
    } else {
      // Free bytes over the bytes that gains and spectrum took; for example, 157 / 200 gives a
      // scale of 0.785.
      scale = bytes_left / static_cast<double>(stream.stream_position -
                                               saved.coder.stream_position);
    }
    // Each pass shrinks the scale further: the factor is 1.0, 0.82, 0.64, 0.46 and 0.28 for passes
    // 0 to 4, before clamping.
    scale = IsacClampLimitingScale(scale * (1.0 - 0.9 * pass /
                                                      kIsacLimitingPasses));
    // Scaling is done in place on the saved values, so the scales of successive passes multiply.
    for (int i = 0; i < kIsacLowerBandGains; ++i)
      saved.lpc_gains[i] *= scale;
    IsacSetLowerBandGains(saved.lpc_gains, lo, hi);
    for (int k = 0; k < kIsacHalfBandSamples; ++k) {
      // The cast truncates toward zero, so small coefficients become 0.
      saved_re[k] = static_cast<int16_t>(saved_re[k] * scale);
      saved_im[k] = static_cast<int16_t>(saved_im[k] * scale);
    }
    // Rewinds to just after the shapes; the gains and the spectrum are written again.
    IsacRestoreCoderState(saved.coder, &stream);
    IsacEncodeLpcGainsLb(lo, hi, &stream);
    std::memcpy(re, saved_re, sizeof(re));
    std::memcpy(im, saved_im, sizeof(im));
    status = IsacEncodeSpectrum(re, im, average_gain_q12,
                                IsacSpectrumBand::kLower, &stream);
    if (status < 0 && status != -kIsacErrorSpectrumOverflow) {
      state->frame_counter = 0;
      return status;
    }
    ++pass;
  }
  const bool overflowed = status == -kIsacErrorSpectrumOverflow;
  if (overflowed || static_cast<int>(stream.stream_position) > budget) {
    // A first half that is merely over half the 60 ms limit may still fit
    // with the second; one whose spectrum could not be coded at all cannot.
    if (sixty_ms && !second_half && !overflowed) {
      // Marks the next frame as the second half, which appends to this stream and gets the full 60
      // ms budget.
      state->frame_counter = 1;
      return 0;
    }
    state->frame_counter = 0;
    // The packet is dropped; with frame_counter at 0 the next frame starts a new packet and a new
    // header.
    return -kIsacErrorPayloadTooLarge;
  }

  if (sixty_ms) {
    if (!second_half) {
      state->frame_counter = 1;
      return 0;
    }
    state->frame_counter = 0;
    // A 60 ms packet picks the next length only once both halves are coded.
    if (adaptive && !state->enforce_frame_size) {
      state->next_frame_samples = static_cast<int16_t>(IsacNextFrameLength(
          state->bottleneck, state->current_frame_samples));
    }
  }
  // Finishes the stream and returns the packet length in bytes.
  return stream.Terminate();
}

// Expects the packet bytes to be in state->bitstream.stream already. out must hold frame_samples
// samples. Returns the byte count from the last spectrum decode, or a negative error.
int IsacLowerBand::Decode(const IsacTransformTables& tables, float* out,
                          IsacLowerBandDecoderState* state,
                          int16_t* frame_samples) {
  IsacBitstream& stream = state->bitstream;
  // Reading starts again from the first byte of the packet.
  stream.Reset();
  int status = IsacDecodeFrameLength(&stream, frame_samples);
  if (status < 0)
    return status;
  int16_t bandwidth_index;
  status = IsacDecodeBandwidthIndex(&stream, &bandwidth_index);
  if (status < 0)
    return status;
  // 960 samples give two frames and 480 give one; each frame writes kIsacFrameSamples samples
  // further into out.
  const int frames = *frame_samples / kIsacFrameSamples;
  int bytes = 0;
  for (int frame = 0; frame < frames; ++frame) {
    int16_t gains_q12[kPitchSubframes];
    status = IsacDecodePitchGains(&stream, gains_q12);
    if (status < 0)
      return status;
    double lags[kPitchSubframes];
    status = IsacDecodePitchLags(&stream, gains_q12, lags);
    if (status < 0)
      return status;
    double lo[kIsacLowerBandSubframes * kIsacLowStride];
    double hi[kIsacLowerBandSubframes * kIsacHighStride];
    status = IsacDecodeLpcLb(&stream, lo, hi);
    if (status < 0)
      return status;
    const int16_t average_gain_q12 = IsacAveragePitchGain(gains_q12);
    double re[kIsacHalfBandSamples];
    double im[kIsacHalfBandSamples];
    // Overwritten each frame, so after the loop it holds the count from the last frame, which
    // covers the whole packet.
    bytes = IsacDecodeSpectrum(&stream, average_gain_q12,
                               IsacSpectrumBand::kLower, re, im);
    if (bytes < 0)
      return bytes;

    double low[kIsacHalfBandSamples];
    double high[kIsacHalfBandSamples];
    IsacSpectrumToTime(tables, re, im, low, high, &state->fft);
    double gains[kPitchSubframes];
    // The same Q12 to double mapping the encoder used for its pre-filter.
    for (int i = 0; i < kPitchSubframes; ++i)
      gains[i] = gains_q12[i] / 4096.0;
    double low_postfiltered[kIsacHalfBandSamples];
    PitchFilterPost(low, low_postfiltered, &state->pitch_filter, lags, gains);
    // The post-filter enhances the pitch; this keeps the level in check.
    const double deemphasis = 1.0 - 0.45 * (average_gain_q12 / 4096.0);
    float low_residual[kIsacHalfBandSamples];
    float high_residual[kIsacHalfBandSamples];
    for (int k = 0; k < kIsacHalfBandSamples; ++k) {
      low_residual[k] = static_cast<float>(low_postfiltered[k] * deemphasis);
      // The upper band has no pitch filter on either side, so it passes straight to synthesis.
      high_residual[k] = static_cast<float>(high[k]);
    }
    float low_band[kIsacHalfBandSamples];
    float high_band[kIsacHalfBandSamples];
    IsacLatticeSynthesis(lo, kIsacLowerBandLowOrder, kIsacLowerBandSubframes,
                         low_residual, low_band, &state->low_lattice);
    IsacLatticeSynthesis(hi, kIsacLowerBandHighOrder, kIsacLowerBandSubframes,
                         high_residual, high_band, &state->high_lattice);
    IsacSynthesisFilterBank(low_band, high_band,
                            out + frame * kIsacFrameSamples,
                            &state->filter_bank);
  }
  return bytes;
}

}  // namespace vrtc
