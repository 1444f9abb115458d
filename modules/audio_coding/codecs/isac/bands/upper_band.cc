/*
 * Codes the upper band of a super-wideband signal in one of two modes, and decodes it again. The
 * encoder gathers 160-sample blocks into a 480-sample frame and fits LAR vectors and per-sub-frame
 * gains. It whitens the frame with a lattice filter and turns the residual into a Q7 spectrum. It
 * then writes delay flag, bandwidth, LARs, gains and spectrum into the state's bitstream,
 * shrinking gains and spectrum while the payload budget is exceeded. The 16 kHz mode carries a
 * 48-sample lookahead between frames; the 12 kHz mode splits the frame with a filter bank and
 * codes only its lower half. The decoder reads the fields in the same order, and both states keep
 * filter memories, so frames must come in order after one initialisation.
 */
#include <cmath>
#include <cstring>

#include "modules/audio_coding/codecs/isac/bands/band_coders.h"
#include "modules/audio_coding/codecs/isac/bands/internal/coder_state.h"
#include "modules/audio_coding/codecs/isac/bands/internal/upper_band_lpc.h"
#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"

namespace vrtc {
namespace {

// Each sub-frame's model is one gain followed by the filter coefficients, so sub-frame s starts at
// s * kIsacUpperStride in both polys and models.
constexpr int kIsacUpperStride = kIsacUpperBandOrder + 1;
// Number of rescale-and-recode rounds allowed after the first spectrum coding.
constexpr int kIsacUpperLimitingPasses = 5;
// The 16 kHz band analyses its frame 24 samples ahead.
constexpr int kIsacUpperBandAnalysisOffset = 24;

// Target SNR rises 0.48 dB per kbit/s of bottleneck. At the initial 32000 bit/s: -23 + 15.36 =
// -7.64 dB, 10^(-7.64/20) ≈ 0.415, divided by 3.46 gives about 0.12.
double IsacUpperBandVarianceScale(double bottleneck) {
  const double snr_db = -23.0 + 0.48 * bottleneck / 1000.0;
  return std::pow(10.0, snr_db / 20.0) / 3.46;
}

// Models [gain, a1..a4] per sub-frame from the interpolated filters.
void IsacUpperBandModels(const double* polys, const double* gains,
                         int subframes, double* models) {
  for (int sub = 0; sub < subframes; ++sub) {
    models[sub * kIsacUpperStride] = gains[sub];
    for (int i = 1; i <= kIsacUpperBandOrder; ++i)
      models[sub * kIsacUpperStride + i] = polys[sub * kIsacUpperStride + i];
  }
}

// Gains are written one set of kIsacUpperBandGains at a time; the decoder reads back two sets for
// 16 kHz and one otherwise.
void IsacEncodeUpperBandGains(double* gains, int sets, IsacBitstream* stream) {
  for (int set = 0; set < sets; ++set)
    IsacEncodeLpcGainsUb(gains + set * kIsacUpperBandGains, stream);
}

// Codes the spectrum and, while the stream does not fit its budget, scales
// the gains and the spectrum down and codes them again from the saved coder
// state. Returns 0, -6450 when five passes were not enough, or another
// coding error.
int IsacCodeUpperBandSpectrum(IsacUpperBandEncoderState* state, int gain_sets,
                              IsacSpectrumBand band, int budget) {
  IsacBitstream& stream = state->bitstream;
  IsacUpperBandSavedFrame& saved = state->saved;
  const int gain_count = gain_sets * kIsacUpperBandGains;
  int16_t re[kIsacHalfBandSamples];
  int16_t im[kIsacHalfBandSamples];
  // IsacEncodeSpectrum takes writable arrays; passing copies keeps the saved spectrum as the base
  // that each pass rescales.
  std::memcpy(re, saved.spectrum_re_q7, sizeof(re));
  std::memcpy(im, saved.spectrum_im_q7, sizeof(im));
  // Space left for the spectrum after everything already written.
  int bytes_left = budget - static_cast<int>(stream.stream_position);
  int status = IsacEncodeSpectrum(re, im, 0, band, &stream);
  // An overflowing spectrum is not fatal here; it is handled like an oversized stream and leads to
  // rescaling.
  if (status < 0 && status != -kIsacErrorSpectrumOverflow)
    return status;
  for (int pass = 0; pass < kIsacUpperLimitingPasses; ++pass) {
    if (static_cast<int>(stream.stream_position) <= budget &&
        status != -kIsacErrorSpectrumOverflow) {
      return 0;
    }
    double scale;
    if (status == -kIsacErrorSpectrumOverflow) {
      // After an overflow the coded length is not usable, so the scale compares the free space
      // with the whole buffer, halved.
      scale = bytes_left / static_cast<double>(kIsacStreamBytes) * 0.5;
    } else {
      // Otherwise free space over the bytes gains and spectrum used since the save point. Example:
      // 27 bytes left and 70 bytes used gives about 0.39.
      scale = bytes_left / static_cast<double>(stream.stream_position -
                                               saved.coder.stream_position);
    }
    // The factor tightens on later passes: 1.0, 0.82, 0.64, 0.46 and 0.28 for passes 0 to 4.
    scale = IsacClampLimitingScale(
        scale * (1.0 - 0.9 * pass / kIsacUpperLimitingPasses));
    double gains[2 * kIsacUpperBandGains];
    for (int i = 0; i < gain_count; ++i) {
      // Scaling the saved values in place makes the reductions compound from pass to pass instead
      // of restarting from the original values.
      saved.lpc_gains[i] *= scale;
      gains[i] = saved.lpc_gains[i];
    }
    for (int k = 0; k < kIsacHalfBandSamples; ++k) {
      saved.spectrum_re_q7[k] =
          static_cast<int16_t>(saved.spectrum_re_q7[k] * scale + 0.5);
      saved.spectrum_im_q7[k] =
          static_cast<int16_t>(saved.spectrum_im_q7[k] * scale + 0.5);
    }
    // Rewinds to the state saved just before the gains, so new gains and spectrum replace the old
    // ones while the LARs stay.
    IsacRestoreCoderState(saved.coder, &stream);
    IsacEncodeUpperBandGains(gains, gain_sets, &stream);
    bytes_left = budget - static_cast<int>(stream.stream_position);
    std::memcpy(re, saved.spectrum_re_q7, sizeof(re));
    std::memcpy(im, saved.spectrum_im_q7, sizeof(im));
    status = IsacEncodeSpectrum(re, im, 0, band, &stream);
    if (status < 0 && status != -kIsacErrorSpectrumOverflow)
      return status;
  }
  if (static_cast<int>(stream.stream_position) <= budget &&
      status != -kIsacErrorSpectrumOverflow) {
    return 0;
  }
  return -kIsacErrorPayloadTooLarge;
}

// Each frame's stream restarts with the delay flag, then the bandwidth; a receiver must read both,
// in this order, before Decode16 or Decode12.
int IsacStartUpperBandStream(IsacBitstream* stream, int16_t delay_flag,
                             int bandwidth_khz) {
  stream->Reset();
  int status = IsacEncodeDelayFlag(delay_flag, stream);
  if (status < 0)
    return status;
  return IsacEncodeBandwidth(bandwidth_khz, stream);
}

// With the defaults, 400 - 0 - 3 = 397 bytes. The check against it runs before Terminate, which
// adds one or two closing bytes.
int IsacUpperBandBudget(const IsacUpperBandEncoderState& state) {
  return state.max_payload_bytes - state.lower_band_bytes - 3;
}

// Codes the LPC vectors, interpolates them into per-sub-frame filters, gives
// each sub-frame its noise-shaping gain (modulation per 240 samples), saves
// the coder state for payload limiting and codes the gains. Writes the models
// [gain, a1..a4] the lattice filter uses.
void IsacCodeUpperBandModels(
    IsacUpperBandEncoderState* state, int bandwidth_khz, double* lars,
    const double (*correlations)[kIsacUpperBandOrder + 1],
    const double* modulation, double* models) {
  IsacBitstream& stream = state->bitstream;
  // LARs are written before the save point, so payload limiting never rewrites them.
  IsacEncodeLarUb(lars, bandwidth_khz, &stream);
  double polys[kIsacUpperBand16Subframes * kIsacUpperStride];
  const int subframes =
      IsacInterpolateUpperBandLars(lars, bandwidth_khz, polys);
  const double variance_scale = IsacUpperBandVarianceScale(state->bottleneck);
  double gains[kIsacUpperBand16Subframes];
  for (int sub = 0; sub < subframes; ++sub) {
    // sub / 6 gives sub-frames 0 to 5 the first modulation value and 6 to 11 the second.
    gains[sub] = isac_internal::MaskingGain(
        polys + sub * kIsacUpperStride, correlations[sub],
        kIsacUpperBandOrder, variance_scale, modulation[sub / 6]);
  }
  // Must come before the gains are coded: IsacCodeUpperBandSpectrum restores this point and
  // rewrites gains and spectrum from here.
  IsacSaveCoderState(stream, &state->saved.coder);
  // Unscaled gains are kept as the base for limiting; the models built below also use these
  // unscaled values.
  std::memcpy(state->saved.lpc_gains, gains, subframes * sizeof(double));
  IsacEncodeUpperBandGains(gains, subframes / kIsacUpperBandGains, &stream);
  IsacUpperBandModels(polys, gains, subframes, models);
}

// Decodes the LPC vectors, the gain sets and the spectrum of one frame into
// per-sub-frame models and the two transform outputs. Returns the bytes
// consumed or a negative error.
int IsacDecodeUpperBandFrame(const IsacTransformTables& tables,
                             int bandwidth_khz,
                             IsacUpperBandDecoderState* state, double* models,
                             double* first, double* second) {
  IsacBitstream& stream = state->bitstream;
  // Bandwidth 16 reads two gain sets and the kUpper16 spectrum; any other value reads one set and
  // kUpper12.
  const bool wide = bandwidth_khz == 16;
  double lars[4 * kIsacUpperBandOrder];
  int status = IsacDecodeLarUb(&stream, bandwidth_khz, lars);
  if (status < 0)
    return status;
  double gains[2 * kIsacUpperBandGains];
  for (int set = 0; set < (wide ? 2 : 1); ++set) {
    status = IsacDecodeLpcGainsUb(&stream, gains + set * kIsacUpperBandGains);
    if (status < 0)
      return status;
  }
  double polys[kIsacUpperBand16Subframes * kIsacUpperStride];
  const int subframes =
      IsacInterpolateUpperBandLars(lars, bandwidth_khz, polys);
  IsacUpperBandModels(polys, gains, subframes, models);
  double re[kIsacHalfBandSamples];
  double im[kIsacHalfBandSamples];
  // The spectrum is read last, matching the encoder's write order; the count returned covers the
  // whole stream.
  const int bytes = IsacDecodeSpectrum(
      &stream, 0, wide ? IsacSpectrumBand::kUpper16 : IsacSpectrumBand::kUpper12,
      re, im);
  if (bytes < 0)
    return bytes;
  IsacSpectrumToTime(tables, re, im, first, second, &state->fft);
  return bytes;
}

}  // namespace

void IsacUpperBand::InitEncoder(IsacUpperBandEncoderState* state,
                                int bandwidth_khz) {
  // All zero is the start of every member (the states are plain data;
  // clearing in place keeps these large structs off the stack).
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  // Reset sets the coder range to full width, which the all-zero state lacks.
  state->bitstream.Reset();
  // In the 16 kHz mode blocks are written after a lookahead of zeros, so the first frame's
  // analysis starts on silence.
  state->input_position =
      bandwidth_khz == 16 ? kIsacUpperBandLookahead : 0;
  // The first frame interpolates from the mean LAR vector as its previous vector.
  std::memcpy(state->last_lar, kIsacUpperBandLarMean16,
              sizeof(state->last_lar));
  state->bottleneck = 32000.0;
  state->max_payload_bytes = 400;
  state->lower_band_bytes = 0;
  IsacInitUpperBandAnalysisState(&state->analysis);
  InitPreFilterBankState(&state->filter_bank);
}

void IsacUpperBand::InitDecoder(IsacUpperBandDecoderState* state) {
  // All zero is the start of every member (the states are plain data;
  // clearing in place keeps these large structs off the stack).
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  // Position 0 makes the first decode load the stream's first four bytes.
  state->bitstream.Reset();
}

int IsacUpperBand::Encode16(const IsacTransformTables& tables, const float* in,
                            IsacUpperBandEncoderState* state,
                            int16_t delay_flag) {
  constexpr int kBufferSamples = kIsacFrameSamples + kIsacUpperBandLookahead;
  // A bandwidth switch may leave the index anywhere; never write past the
  // buffer.
  if (state->input_position < 0 ||
      state->input_position + kIsacBlockSamples > kBufferSamples) {
    state->input_position = kIsacUpperBandLookahead;
  }
  std::memcpy(state->input_buffer + state->input_position, in,
              kIsacBlockSamples * sizeof(float));
  // Calls land at 48, 208 and 368; only the third reaches 368 + 160 = 528 and codes a frame.
  if (state->input_position + kIsacBlockSamples < kIsacFrameSamples) {
    state->input_position += kIsacBlockSamples;
    return 0;
  }
  IsacBitstream& stream = state->bitstream;
  int status = IsacStartUpperBandStream(&stream, delay_flag, 16);
  if (status < 0)
    return status;

  // LPC analysis 24 samples ahead of the coded frame.
  double analysis[kIsacFrameSamples];
  for (int n = 0; n < kIsacFrameSamples; ++n)
    analysis[n] = state->input_buffer[n + kIsacUpperBandAnalysisOffset];
  double correlations[kIsacUpperBand16Subframes][kIsacUpperStride];
  double modulation[2];
  IsacUpperBandAnalysis(analysis, kIsacFrameSamples, correlations, modulation,
                        &state->analysis);
  // The previous frame's last vector, then one every four sub-frames.
  double lars[4 * kIsacUpperBandOrder];
  // Vector 0 is the previous frame's last vector; vectors 1 to 3 come from correlation rows 3, 7
  // and 11, and vector 3 is kept for the next frame.
  std::memcpy(lars, state->last_lar, sizeof(state->last_lar));
  for (int v = 1; v < 4; ++v)
    IsacUpperBandLars(correlations[4 * v - 1], lars + v * kIsacUpperBandOrder);
  std::memcpy(state->last_lar, lars + 3 * kIsacUpperBandOrder,
              sizeof(state->last_lar));
  double models[kIsacUpperBand16Subframes * kIsacUpperStride];
  IsacCodeUpperBandModels(state, 16, lars, correlations, modulation, models);
  const int budget = IsacUpperBandBudget(*state);
  float filtered[kIsacFrameSamples];
  // The lattice filter runs on the buffer's first 480 samples, not on the offset analysis window.
  IsacLatticeAnalysis(models, kIsacUpperBandOrder, kIsacUpperBand16Subframes,
                      state->input_buffer, filtered, &state->lattice);
  double first_half[kIsacHalfBandSamples];
  double second_half[kIsacHalfBandSamples];
  for (int k = 0; k < kIsacHalfBandSamples; ++k) {
    first_half[k] = filtered[k];
    second_half[k] = filtered[k + kIsacHalfBandSamples];
  }
  IsacTimeToSpectrum(tables, first_half, second_half,
                     state->saved.spectrum_re_q7, state->saved.spectrum_im_q7,
                     &state->fft);
  // Moves the last 48 samples to the front as the next frame's lookahead; this must follow the
  // analysis and lattice filter, which read the old contents.
  std::memmove(state->input_buffer, state->input_buffer + kIsacFrameSamples,
               kIsacUpperBandLookahead * sizeof(float));
  state->input_position = kIsacUpperBandLookahead;

  status = IsacCodeUpperBandSpectrum(state, 2, IsacSpectrumBand::kUpper16,
                                     budget);
  if (status < 0)
    return status;
  return stream.Terminate();
}

int IsacUpperBand::Encode12(const IsacTransformTables& tables, const float* in,
                            IsacUpperBandEncoderState* state,
                            int16_t delay_flag) {
  // No lookahead in this mode: a stale index restarts at 0.
  if (state->input_position < 0 ||
      state->input_position + kIsacBlockSamples > kIsacFrameSamples) {
    state->input_position = 0;
  }
  std::memcpy(state->input_buffer + state->input_position, in,
              kIsacBlockSamples * sizeof(float));
  if (state->input_position + kIsacBlockSamples < kIsacFrameSamples) {
    state->input_position += kIsacBlockSamples;
    return 0;
  }
  // Reset before coding, so a failure below drops this frame's samples.
  state->input_position = 0;
  IsacBitstream& stream = state->bitstream;
  int status = IsacStartUpperBandStream(&stream, delay_flag, 12);
  if (status < 0)
    return status;

  float lower[kIsacHalfBandSamples];
  float upper[kIsacHalfBandSamples];
  double lower_lookahead[kIsacHalfBandSamples];
  double upper_lookahead[kIsacHalfBandSamples];
  // Only the lower half band and its lookahead copy are used; the upper half is never coded.
  SplitAndFilter(state->input_buffer, lower, upper, lower_lookahead,
                 upper_lookahead, &state->filter_bank);
  double correlations[kIsacUpperBand12Subframes][kIsacUpperStride];
  double modulation[1];
  // LPC analysis uses the lookahead copy, while the lattice filter below filters the plain lower
  // half.
  IsacUpperBandAnalysis(lower_lookahead, kIsacHalfBandSamples, correlations,
                        modulation, &state->analysis);
  // One vector at the first and one at the last sub-frame.
  double lars[2 * kIsacUpperBandOrder];
  IsacUpperBandLars(correlations[0], lars);
  IsacUpperBandLars(correlations[kIsacUpperBand12Subframes - 1],
                    lars + kIsacUpperBandOrder);
  double models[kIsacUpperBand12Subframes * kIsacUpperStride];
  IsacCodeUpperBandModels(state, 12, lars, correlations, modulation, models);
  const int budget = IsacUpperBandBudget(*state);
  float filtered[kIsacHalfBandSamples];
  IsacLatticeAnalysis(models, kIsacUpperBandOrder, kIsacUpperBand12Subframes,
                      lower, filtered, &state->lattice);
  double low[kIsacHalfBandSamples];
  double zeros[kIsacHalfBandSamples] = {};
  for (int k = 0; k < kIsacHalfBandSamples; ++k)
    low[k] = filtered[k];
  // A silent second input leaves the upper half of the coefficients near zero.
  IsacTimeToSpectrum(tables, low, zeros, state->saved.spectrum_re_q7,
                     state->saved.spectrum_im_q7, &state->fft);

  status = IsacCodeUpperBandSpectrum(state, 1, IsacSpectrumBand::kUpper12,
                                     budget);
  if (status < 0)
    return status;
  return stream.Terminate();
}

int IsacUpperBand::Decode16(const IsacTransformTables& tables, float* out,
                            IsacUpperBandDecoderState* state) {
  double models[kIsacUpperBand16Subframes * kIsacUpperStride];
  double first_half[kIsacHalfBandSamples];
  double second_half[kIsacHalfBandSamples];
  const int bytes =
      IsacDecodeUpperBandFrame(tables, 16, state, models, first_half,
                               second_half);
  if (bytes < 0)
    return bytes;
  // Rejoins the two halves in the order Encode16 split them.
  float residual[kIsacFrameSamples];
  for (int k = 0; k < kIsacHalfBandSamples; ++k) {
    residual[k] = static_cast<float>(first_half[k]);
    residual[k + kIsacHalfBandSamples] = static_cast<float>(second_half[k]);
  }
  IsacLatticeSynthesis(models, kIsacUpperBandOrder, kIsacUpperBand16Subframes,
                       residual, out, &state->lattice);
  return bytes;
}

int IsacUpperBand::Decode12(const IsacTransformTables& tables, float* out,
                            IsacUpperBandDecoderState* state) {
  double models[kIsacUpperBand12Subframes * kIsacUpperStride];
  double low[kIsacHalfBandSamples];
  double high[kIsacHalfBandSamples];
  // high is the transform's second output, which the encoder fed with zeros; it is not used.
  const int bytes =
      IsacDecodeUpperBandFrame(tables, 12, state, models, low, high);
  if (bytes < 0)
    return bytes;
  float residual[kIsacHalfBandSamples];
  for (int k = 0; k < kIsacHalfBandSamples; ++k)
    residual[k] = static_cast<float>(low[k]);
  float low_band[kIsacHalfBandSamples];
  IsacLatticeSynthesis(models, kIsacUpperBandOrder, kIsacUpperBand12Subframes,
                       residual, low_band, &state->lattice);
  // Nothing was coded above 12 kHz: the filter bank's upper half is silent.
  const float silent[kIsacHalfBandSamples] = {};
  IsacSynthesisFilterBank(low_band, silent, out, &state->filter_bank);
  return bytes;
}

}  // namespace vrtc
