// The per-band signal paths of the iSAC codec: the lower band (0-8 kHz, 30 ms
// frames, one or two frames per packet) and the upper band of super-wideband
// audio coded with 16 or 12 kHz audio bandwidth (30 ms frames). The codec
// instance embeds the state structs below, sets their named fields, feeds the
// encoders 10 ms at a time and hands each decoder one band's bit stream.
//
// Usage (wideband encoding, instantaneous mode):
//   IsacTransformTables tables;
//   tables.Init();
//   IsacLowerBandEncoderState enc;
//   IsacLowerBand::InitEncoder(&enc);
//   enc.next_frame_samples = 480;
//   int bytes = IsacLowerBand::Encode(tables, ten_ms, &enc, 1, bandwidth_index);
//   // bytes > 0: enc.bitstream.stream[0..bytes) is the packet; 0: collecting.
//
//   IsacLowerBandDecoderState dec;
//   IsacLowerBand::InitDecoder(&dec);
//   memcpy(dec.bitstream.stream, packet, bytes);
//   int16_t frame_samples;
//   int used = IsacLowerBand::Decode(tables, out, &dec, &frame_samples);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_BAND_CODERS_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_BAND_CODERS_H_

#include <cstdint>

#include "modules/audio_coding/codecs/isac/bands/internal/lattice_filter.h"
#include "modules/audio_coding/codecs/isac/bands/internal/masking_analysis.h"
#include "modules/audio_coding/codecs/isac/bands/internal/synthesis_filter_bank.h"
#include "modules/audio_coding/codecs/isac/bands/transform.h"
#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"
#include "modules/audio_processing/isac/fft.h"
#include "modules/audio_processing/isac/pitch_analysis.h"
#include "modules/audio_processing/isac/pitch_filter.h"
#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace vrtc {

constexpr int kIsacFrameSamples = 480;     // 30 ms at 16 kHz
constexpr int kIsacMaxFrameSamples = 960;  // 60 ms
constexpr int kIsacBlockSamples = 160;     // 10 ms
constexpr int kIsacHalfBandSamples = 240;
constexpr int kIsacUpperBandLookahead = 48;

// Error codes of the band coders (returned negated).
constexpr int kIsacErrorSpectrumOverflow = 6440;
constexpr int kIsacErrorPayloadTooLarge = 6450;

// Where a coded frame may be cut back to: the arithmetic coder's registers and
// the bytes the following symbols may still change.
struct IsacSavedCoderState {
  uint32_t range_upper;
  uint32_t stream_value;
  uint32_t stream_position;
  uint8_t stream_bytes[3];  // at stream_position - 2, - 1 and 0
};

// The last coded lower-band frame(s), kept to cut a packet back to its limit.
struct IsacLowerBandSavedFrame {
  int16_t frame_samples;
  int16_t average_pitch_gain_q12[2];
  int16_t spectrum_re_q7[2][kIsacHalfBandSamples];
  int16_t spectrum_im_q7[2][kIsacHalfBandSamples];
  double lpc_gains[12];  // low, high gain per sub-frame, before quantisation
  IsacSavedCoderState coder;
};

struct IsacLowerBandEncoderState {
  IsacBitstream bitstream;
  float input_buffer[kIsacFrameSamples];
  int16_t input_position;  // samples, 0..320
  int16_t frame_counter;   // 1 while the second half of a 60 ms packet is due
  int16_t current_frame_samples;
  int16_t next_frame_samples;
  double bottleneck;  // bit/s
  double target_snr;  // dB
  int16_t payload_limit_30;
  int16_t payload_limit_60;
  int16_t max_payload_bytes;
  int16_t max_rate_bytes;
  int16_t enforce_frame_size;
  int16_t last_bandwidth_index;

  PreFilterBankState filter_bank;
  IsacMaskingState masking;
  PitchFilterState pitch_filter;
  PitchAnalysisState pitch_analysis;
  IsacLatticeState low_lattice;
  IsacLatticeState high_lattice;
  FftState fft;
  IsacLowerBandSavedFrame saved;
};

struct IsacLowerBandDecoderState {
  IsacBitstream bitstream;
  IsacSynthesisFilterBankState filter_bank;
  IsacLatticeState low_lattice;   // order 12
  IsacLatticeState high_lattice;  // order 6
  PitchFilterState pitch_filter;
  FftState fft;
};

// The last coded upper-band frame, kept to cut it back to its limit.
struct IsacUpperBandSavedFrame {
  int16_t spectrum_re_q7[kIsacHalfBandSamples];
  int16_t spectrum_im_q7[kIsacHalfBandSamples];
  double lpc_gains[12];  // two sets of 6 (16 kHz) or one (12 kHz)
  IsacSavedCoderState coder;
};

struct IsacUpperBandEncoderState {
  IsacBitstream bitstream;
  float input_buffer[kIsacFrameSamples + kIsacUpperBandLookahead];
  int16_t input_position;
  double last_lar[4];  // the previous frame's last LPC vector
  double bottleneck;   // bit/s
  int16_t max_payload_bytes;
  int16_t lower_band_bytes;  // bytes of the payload the lower band already uses

  IsacUpperBandAnalysisState analysis;
  PreFilterBankState filter_bank;  // splits the input at 12 kHz bandwidth
  IsacLatticeState lattice;
  FftState fft;
  IsacUpperBandSavedFrame saved;
};

struct IsacUpperBandDecoderState {
  IsacBitstream bitstream;
  IsacLatticeState lattice;
  IsacSynthesisFilterBankState filter_bank;  // 12 kHz bandwidth only
  FftState fft;
};

struct IsacLowerBand {
  // Everything but next_frame_samples, which the caller sets.
  static void InitEncoder(IsacLowerBandEncoderState* state);
  static void InitDecoder(IsacLowerBandDecoderState* state);
  // 160 samples per call; coding_mode 0 adaptive, 1 instantaneous. Returns
  // the stream length once a packet is complete, 0 while collecting, or a
  // negative error code.
  static int Encode(const IsacTransformTables& tables,
                    const float* in /*160*/,
                    IsacLowerBandEncoderState* state,
                    int coding_mode,
                    int16_t bandwidth_index);
  // Decodes the payload the caller copied into state->bitstream.stream
  // (the bit stream is reset here): 480 or 960 samples into out. Returns the
  // bytes consumed or a negative error code.
  static int Decode(const IsacTransformTables& tables,
                    float* out /*960*/,
                    IsacLowerBandDecoderState* state,
                    int16_t* frame_samples);
};

struct IsacUpperBand {
  static void InitEncoder(IsacUpperBandEncoderState* state, int bandwidth_khz);
  static void InitDecoder(IsacUpperBandDecoderState* state);
  // 160 samples of the upper band per call. Return as IsacLowerBand::Encode.
  static int Encode16(const IsacTransformTables& tables,
                      const float* in /*160*/,
                      IsacUpperBandEncoderState* state,
                      int16_t delay_flag);
  static int Encode12(const IsacTransformTables& tables,
                      const float* in /*160*/,
                      IsacUpperBandEncoderState* state,
                      int16_t delay_flag);
  // The caller copied the layer into state->bitstream, reset it and decoded
  // the delay flag and the bandwidth; these continue on the same stream.
  // 480 samples into out; returns the bytes consumed or a negative error.
  static int Decode16(const IsacTransformTables& tables,
                      float* out /*480*/,
                      IsacUpperBandDecoderState* state);
  static int Decode12(const IsacTransformTables& tables,
                      float* out /*480*/,
                      IsacUpperBandDecoderState* state);
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_BAND_CODERS_H_
