/*
 * Implements a two-band speech codec around one instance that holds the lower-band and upper-band
 * encoder and decoder states, the QMF filter states, a bandwidth estimator and a rate model.
 * Create, then EncoderInit or DecoderReset, must run before encoding or decoding; the setters then
 * adjust rates, frame sizes and payload limits, recomputing the limits through
 * UpdatePayloadLimits. EncodeBlock takes one block per call: at 32 kHz it splits the input into
 * two bands with the analysis QMF, and once the lower band completes a frame it writes the lower
 * stream, then an optional upper layer made of a length byte, the stream, optional filler and a
 * 4-byte check sum. DecodePacket reverses this: it decodes the lower band, walks the chain of
 * length-prefixed layers, checks the upper layer's check sum, decodes the upper band and
 * recombines both with the synthesis QMF. Failures store a code in the instance through Fail, and
 * LastErrorCode reads it back.
 */
#include "modules/audio_coding/codecs/isac/main/isac_float.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"
#include "modules/audio_coding/codecs/isac/main/internal/isac_instance.h"
#include "modules/audio_coding/codecs/isac/main/internal/payload_crc.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"

namespace vrtc {
namespace {

constexpr int kIsacWidebandMaxPayloadBytes = 400;
constexpr int kIsacSuperWidebandMaxPayloadBytes = 600;
constexpr int kIsacMinPayloadBytes = 120;
constexpr int kIsacWidebandMaxRateBytes = 200;
// The decoder walks at most this many length-prefixed layers after the lower-band stream before it
// rejects the packet.
constexpr int kIsacMaxLayersAfterLowerBand = 10;
// Length byte and check sum around an upper-band stream.
constexpr int kIsacUpperLayerOverhead = 5;
// An upper-band stream larger than this is dropped from the packet, because 250 plus the 5
// overhead bytes is the most one length byte (255) can state.
constexpr int kIsacUpperLayerMaxStreamBytes = 250;
// Filler is bounded by what a single length byte can state.
constexpr int kIsacMaxFillerBytes = 255;
// Each band's bottleneck must lie between this and kIsacMaxBandBottleneckBps; a wideband lower
// band is also clamped to the maximum.
constexpr int kIsacMinBottleneckBps = 10000;
constexpr int kIsacMaxBandBottleneckBps = 32000;

// Tiny offsets that keep the filters out of denormal numbers on silence.
void AddDenormalGuards(float* block) {
  // Offsets go into only four positions, so the block must hold at least 10 samples.
  block[0] += 0.0012345533f;
  block[1] += -0.0020432423f;
  block[2] += 0.0019085496f;
  block[9] += 0.0018485488f;
}

// `in` must hold kIsacBlockSamples values; the guards are added after conversion, so every block
// the encoder sees carries them.
void ToFloatBlock(const int16_t* in, float* out) {
  for (int i = 0; i < kIsacBlockSamples; ++i)
    out[i] = static_cast<float>(in[i]);
  AddDenormalGuards(out);
}

// Saturates, then rounds to the nearest integer with ties to even.
int16_t FloatToPcm(float value) {
  // Saturation is checked first, so 40000.0 gives 32767. A NaN fails both comparisons and becomes
  // 0. Otherwise the current rounding mode applies: in the default mode 2.5 gives 2 and 3.5 gives
  // 4.
  if (value >= 32767.0f)
    return 32767;
  if (value <= -32768.0f)
    return -32768;
  if (std::isnan(value))
    return 0;
  return static_cast<int16_t>(std::nearbyint(value));
}

void ClearQmfState(int32_t* state1, int32_t* state2) {
  // Each QMF bank keeps two 6-word states; both are cleared whenever a band split or band merge
  // starts fresh.
  std::memset(state1, 0, 6 * sizeof(int32_t));
  std::memset(state2, 0, 6 * sizeof(int32_t));
}

// Returns -1 for both int16_t and int callers, so the code itself is only visible through
// LastErrorCode.
int16_t Fail(IsacFloatInstance* instance, int16_t code) {
  instance->error_code = code;
  return -1;
}

// The error code an inner step returned negated, or the generic one for
// values that are not codec error codes.
int16_t ErrorCodeOf(int result) {
  // For example, a result of -6120 yields 6120, while a result of -1 yields 1, which falls outside
  // the range and is reported as kIsacErrorLengthMismatch.
  const int code = -result;
  return code >= 6000 && code < 7000 ? static_cast<int16_t>(code) : kIsacErrorLengthMismatch;
}

// Payload limits follow the maximum payload size, the maximum rate and the
// bandwidth: a super-wideband payload leaves room for the upper band.
void UpdatePayloadLimits(IsacFloatInstance* instance) {
  // limit_30 is the smaller of the payload cap and the 30 ms rate cap. limit_60 allows twice the
  // rate cap, because a 60 ms frame spans two 30 ms periods. For example, a cap of 400 with a rate
  // of 200 gives 200 and 400.
  const int16_t limit_30 = instance->max_payload_bytes < instance->max_rate_bytes_per_30ms
                               ? instance->max_payload_bytes
                               : instance->max_rate_bytes_per_30ms;
  const int twice_rate = 2 * instance->max_rate_bytes_per_30ms;
  const int16_t limit_60 = static_cast<int16_t>(
      instance->max_payload_bytes < twice_rate ? instance->max_payload_bytes : twice_rate);
  IsacLowerBandEncoderState& lower = instance->lower_encoder;
  // At 8 kHz bandwidth only the lower band is sent, so it receives both limits in full.
  if (instance->bandwidth_khz == 8) {
    lower.payload_limit_30 = limit_30;
    lower.payload_limit_60 = limit_60;
    return;
  }
  // Wider bandwidths use only 30 ms frames, so only the 30 ms lower-band limit is set here. It
  // takes a share of limit_30, for example 600 gives 480, 240 gives 196 and 200 gives 180.
  if (limit_30 > 250)
    lower.payload_limit_30 = static_cast<int16_t>((limit_30 << 2) / 5);
  else if (limit_30 > 200)
    lower.payload_limit_30 = static_cast<int16_t>((limit_30 << 1) / 5 + 100);
  else
    lower.payload_limit_30 = static_cast<int16_t>(limit_30 - 20);
  // EncodeBlock pads up to this whole 30 ms limit whenever the bandwidth is above 8 kHz.
  instance->upper_encoder.max_payload_bytes = limit_30;
}

void InitLowerBandEncoder(IsacFloatInstance* instance) {
  IsacLowerBand::InitEncoder(&instance->lower_encoder);
  // Instantaneous mode and 32 kHz encoding start with kIsacFrameSamples; adaptive wideband
  // encoding starts with the maximum frame length.
  instance->lower_encoder.next_frame_samples =
      instance->coding_mode == 1 || instance->encoder_rate_khz == 32 ? kIsacFrameSamples
                                                                     : kIsacMaxFrameSamples;
}

void ResetUpperBandLar(IsacUpperBandEncoderState* upper) {
  // Only RestartUpperBandInput calls this, and only for the 16 kHz upper band.
  for (int i = 0; i < 4; ++i)
    upper->last_lar[i] = kIsacUpperBandLarMean16[i];
}

// Restarts the upper band's input in step with the lower band's when the
// upper band starts or changes its bandwidth: a 16 kHz upper band runs 48
// samples ahead of the lower band, a 12 kHz one in step with it. Without
// this, a switch between 16 and 12 kHz would complete upper-band frames on
// other calls than lower-band frames, and those frames would be lost.
void RestartUpperBandInput(IsacFloatInstance* instance, int new_bandwidth_khz) {
  IsacUpperBandEncoderState& upper = instance->upper_encoder;
  const int16_t lower_position = instance->lower_encoder.input_position;
  // Clearing the buffer discards any upper-band samples gathered for the interrupted frame.
  std::memset(upper.input_buffer, 0, sizeof(upper.input_buffer));
  if (new_bandwidth_khz == 12) {
    upper.input_position = lower_position;
  } else {
    upper.input_position = static_cast<int16_t>(lower_position + kIsacUpperBandLookahead);
    ResetUpperBandLar(&upper);
  }
}

// The QMF bank's upper band is spectrally inverted (audio at 8 + f kHz lies
// at 8 - f kHz), while the 12 kHz upper-band coder keeps the low half of its
// input. Negating every other sample turns the band round, so 12 kHz
// bandwidth keeps 8-12 kHz of audio rather than 12-16 kHz. Blocks and frames
// have even lengths, so the sign pattern continues across calls.
void InvertSpectrum(float* samples, int length) {
  // The loop starts at index 1, so {a, b, c, d} becomes {a, -b, c, -d}.
  for (int i = 1; i < length; i += 2)
    samples[i] = -samples[i];
}

// Copies a band's bytes into a decoder's stream buffer, zeroing the rest so
// a truncated stream reads zeros instead of an older packet.
void LoadStream(IsacBitstream* bitstream, const uint8_t* data, size_t length) {
  // Longer input is cut to the buffer size; a length of 0 leaves the buffer all zeros.
  if (length > kIsacStreamBytes)
    length = kIsacStreamBytes;
  std::memcpy(bitstream->stream, data, length);
  std::memset(bitstream->stream + length, 0, kIsacStreamBytes - length);
}

}  // namespace

// A null out-pointer or a failed allocation returns -1. The new instance defaults to 16 kHz in
// both directions with 8 kHz bandwidth and no init flags, so EncodeBlock and DecodePacket refuse
// to run until EncoderInit and DecoderReset have been called.
int16_t IsacFloat::Create(IsacFloatInstance** instance) {
  if (instance == nullptr)
    return -1;
  *instance = new (std::nothrow) IsacFloatInstance();
  if (*instance == nullptr)
    return -1;
  IsacFloatInstance* isac = *instance;
  isac->error_code = 0;
  isac->init_flags = 0;
  isac->bandwidth_khz = 8;
  isac->encoder_rate_khz = 16;
  isac->decoder_rate_khz = 16;
  isac->input_sample_rate_hz = 16000;
  // These tables are shared by every encode and decode call on the instance.
  isac->transform_tables.Init();
  return 0;
}

int16_t IsacFloat::Free(IsacFloatInstance* instance) {
  // Deleting a null instance does nothing and still returns 0.
  delete instance;
  return 0;
}

int16_t IsacFloat::EncoderInit(IsacFloatInstance* instance, int16_t coding_mode) {
  // Mode 0 is adaptive and follows the bandwidth estimator; mode 1 is set through Control. An
  // invalid mode leaves the instance untouched.
  if (coding_mode < 0 || coding_mode > 1)
    return Fail(instance, kIsacErrorCodingMode);
  // This default bottleneck is what SetEncSampRate uses in instantaneous mode until Control stores
  // another.
  instance->bottleneck_bps = 56000;
  if (instance->encoder_rate_khz == 16) {
    instance->bandwidth_khz = 8;
    instance->max_payload_bytes = kIsacWidebandMaxPayloadBytes;
    instance->max_rate_bytes_per_30ms = kIsacWidebandMaxRateBytes;
  } else {
    instance->bandwidth_khz = 16;
    instance->max_payload_bytes = kIsacSuperWidebandMaxPayloadBytes;
    // At 32 kHz the rate cap starts equal to the payload cap, so only the payload cap limits
    // packets at first.
    instance->max_rate_bytes_per_30ms = kIsacSuperWidebandMaxPayloadBytes;
  }
  instance->coding_mode = coding_mode;
  // The estimator is shared with the decoder side; once this flag is set, DecoderReset no longer
  // reinitialises it.
  instance->bandwidth_estimator.Init(instance->encoder_rate_khz, instance->decoder_rate_khz);
  instance->rate_model.Init();
  instance->max_delay_ms = 10.0;
  instance->send_bandwidth_index = 0;
  instance->send_jitter_flag = 0;
  InitLowerBandEncoder(instance);
  // The upper-band encoder and the analysis QMF are prepared only at 32 kHz; SetEncSampRate
  // prepares them on a later switch.
  if (instance->encoder_rate_khz == 32) {
    ClearQmfState(instance->analysis_qmf_state1, instance->analysis_qmf_state2);
    IsacUpperBand::InitEncoder(&instance->upper_encoder, instance->bandwidth_khz);
  }
  // This comes last because it reads the bandwidth and both caps set above.
  UpdatePayloadLimits(instance);
  instance->init_flags |= kIsacEncoderInitialised;
  return 0;
}

void IsacFloat::DecoderReset(IsacFloatInstance* instance) {
  IsacLowerBand::InitDecoder(&instance->lower_decoder);
  if (instance->decoder_rate_khz == 32) {
    ClearQmfState(instance->synthesis_qmf_state1, instance->synthesis_qmf_state2);
    IsacUpperBand::InitDecoder(&instance->upper_decoder);
  }
  // Initialising the estimator only when the encoder has not done so keeps whatever the encoder
  // side has gathered when just the decoder is reset.
  if (!(instance->init_flags & kIsacEncoderInitialised))
    instance->bandwidth_estimator.Init(instance->encoder_rate_khz, instance->decoder_rate_khz);
  instance->init_flags |= kIsacDecoderInitialised;
  // With a zero counter, 12 kHz upper-band frames are played normally until a packet without an
  // upper layer arrives.
  instance->reset_counter_8khz = 0;
}

// Takes one block per call: kIsacBlockSamples samples at 16 kHz, or twice that at 32 kHz. Returns
// 0 while a frame is still incomplete, the payload length in bytes once one completes, or -1 on
// failure.
int IsacFloat::EncodeBlock(IsacFloatInstance* instance, const int16_t* audio, uint8_t* out) {
  if (!(instance->init_flags & kIsacEncoderInitialised))
    return Fail(instance, kIsacErrorEncoderNotInitialised);
  IsacLowerBandEncoderState& lower = instance->lower_encoder;
  IsacUpperBandEncoderState& upper = instance->upper_encoder;
  const bool super_wideband = instance->encoder_rate_khz == 32;

  float lower_block[kIsacBlockSamples];
  float upper_block[kIsacBlockSamples];
  if (super_wideband) {
    int16_t low[kIsacBlockSamples];
    int16_t high[kIsacBlockSamples];
    // The analysis filter turns 2 * kIsacBlockSamples input samples into one block for each band.
    VrtcSpl_AnalysisQMF(audio, 2 * kIsacBlockSamples, low, high, instance->analysis_qmf_state1,
                        instance->analysis_qmf_state2);
    ToFloatBlock(low, lower_block);
    ToFloatBlock(high, upper_block);
  } else {
    ToFloatBlock(audio, lower_block);
  }

  // Adaptive mode takes the bottleneck the far end reported, once a frame.
  if (instance->coding_mode == 0 && lower.input_position == 0 && lower.frame_counter == 0) {
    int32_t bottleneck = instance->bandwidth_estimator.UplinkBandwidth();
    // Hysteresis against flipping between 8 kHz and wider bandwidths.
    if (instance->bandwidth_khz == 8 && bottleneck > 37000 && bottleneck < 41000)
      bottleneck = 37000;
    // For example, at 8 kHz bandwidth a reading of 39000 becomes 37000, and any bandwidth other
    // than 16 caps readings at 46000.
    if (instance->bandwidth_khz != 16 && bottleneck > 46000)
      bottleneck = 46000;
    if (!super_wideband) {
      lower.bottleneck = bottleneck < kIsacMaxBandBottleneckBps ? bottleneck : kIsacMaxBandBottleneckBps;
      instance->bandwidth_khz = 8;
    } else {
      double lower_rate = 0.0, upper_rate = 0.0;
      int bandwidth = instance->bandwidth_khz;
      // The allocation may choose another bandwidth. If it fails, both bands keep their previous
      // rates and the bandwidth is unchanged.
      if (IsacRateAllocation(bottleneck, &lower_rate, &upper_rate, &bandwidth) == 0) {
        lower.bottleneck = lower_rate;
        upper.bottleneck = upper_rate;
        // Any bandwidth above 8 kHz forces the shorter frame length.
        if (bandwidth != 8)
          lower.next_frame_samples = kIsacFrameSamples;
        if (bandwidth != instance->bandwidth_khz) {
          // A switch to 8 kHz leaves the upper input as it is, since no upper band is encoded
          // then.
          if (bandwidth != 8)
            RestartUpperBandInput(instance, bandwidth);
          instance->bandwidth_khz = bandwidth;
          UpdatePayloadLimits(instance);
        }
      }
    }
  }

  // The last 10 ms of a packet's first frame: what to tell the far end.
  if (lower.input_position == 2 * kIsacBlockSamples && lower.frame_counter == 0) {
    // The index travels in the lower-band stream and the jitter flag in the upper-band stream.
    instance->bandwidth_estimator.SendIndex(instance->decoder_rate_khz,
                                            &instance->send_bandwidth_index,
                                            &instance->send_jitter_flag);
  }

  // The lower-band stream is ready in lower.bitstream.stream only once this returns a positive
  // count.
  const int lower_bytes = IsacLowerBand::Encode(instance->transform_tables, lower_block, &lower,
                                                instance->coding_mode, instance->send_bandwidth_index);
  if (lower_bytes < 0)
    return Fail(instance, ErrorCodeOf(lower_bytes));
  // This is read after encoding, and the rate model receives it below.
  const int frame_samples = lower.current_frame_samples;

  int upper_bytes = 0;
  if (super_wideband) {
    // The upper encoder is given the bytes that come before and wrap its stream: the lower band
    // plus the length byte and the check sum.
    upper.lower_band_bytes = static_cast<int16_t>(lower_bytes + kIsacUpperLayerOverhead);
    if (instance->bandwidth_khz == 16) {
      // The upper band consumes every block, even when the lower band has not yet finished a
      // frame, which keeps both bands in step. At 8 kHz bandwidth nothing is encoded here and
      // upper_bytes stays 0.
      upper_bytes = IsacUpperBand::Encode16(instance->transform_tables, upper_block, &upper,
                                            instance->send_jitter_flag);
    } else if (instance->bandwidth_khz == 12) {
      InvertSpectrum(upper_block, kIsacBlockSamples);
      upper_bytes = IsacUpperBand::Encode12(instance->transform_tables, upper_block, &upper,
                                            instance->send_jitter_flag);
    }
    // An oversized upper frame is tolerated: the packet is still sent, just without an upper
    // layer.
    if (upper_bytes < 0 && upper_bytes != -kIsacErrorPayloadTooLarge)
      return Fail(instance, ErrorCodeOf(upper_bytes));
  }
  // This return comes after the upper-band call, so the upper block has still been consumed.
  if (lower_bytes == 0)
    return 0;
  if (upper_bytes > kIsacUpperLayerMaxStreamBytes || upper_bytes < 0)
    upper_bytes = 0;

  // Everything written to `out` stays within kIsacMaxPayloadBytes; a frame
  // that would not fit is refused rather than truncated.
  const int upper_layer_bytes = upper_bytes > 0 ? upper_bytes + kIsacUpperLayerOverhead : 0;
  int length = lower_bytes + upper_layer_bytes;
  if (length > static_cast<int>(kIsacMaxPayloadBytes))
    return Fail(instance, kIsacErrorPayloadLimit);
  std::memcpy(out, lower.bitstream.stream, lower_bytes);
  if (upper_bytes > 0) {
    // The length byte counts itself, the stream and the 4 check-sum bytes.
    out[lower_bytes] = static_cast<uint8_t>(upper_layer_bytes);
    std::memcpy(out + lower_bytes + 1, upper.bitstream.stream, upper_bytes);
  } else if (super_wideband && lower_bytes < static_cast<int>(kIsacMaxPayloadBytes)) {
    // This zero byte follows the lower stream but is not counted in the returned length.
    out[lower_bytes] = 0;  // Not part of the payload.
  }

  if (instance->coding_mode == 0) {
    // Pad to the rate model's minimum, within the payload limit and what
    // one length byte can describe.
    instance->max_delay_ms = instance->bandwidth_estimator.UplinkMaxDelay();
    // The rate model returns the smallest packet size that keeps the sending pace; only filler can
    // raise the packet to it.
    int min_bytes = instance->rate_model.MinBytes(
        length, frame_samples, instance->bandwidth_estimator.UplinkBandwidth(),
        instance->max_delay_ms, instance->bandwidth_khz);
    int limit;
    // The 8 kHz limit depends on the frame length; wider bandwidths always use 30 ms frames and
    // the upper encoder's limit.
    if (instance->bandwidth_khz == 8)
      limit = frame_samples == kIsacFrameSamples ? lower.payload_limit_30 : lower.payload_limit_60;
    else
      limit = upper.max_payload_bytes;
    if (limit > static_cast<int>(kIsacMaxPayloadBytes))
      limit = static_cast<int>(kIsacMaxPayloadBytes);
    if (min_bytes > limit)
      min_bytes = limit;
    // With an upper layer, the layer plus its filler must fit one length byte, so a 45-byte layer
    // allows at most 210 filler bytes. Without one, the filler carries its own length byte.
    const int filler_room = upper_bytes > 0 ? length + kIsacMaxFillerBytes - upper_layer_bytes
                                            : length + kIsacMaxFillerBytes;
    if (min_bytes > filler_room)
      min_bytes = filler_room;
    const int filler = min_bytes - length;
    if (filler > 0) {
      if (upper_bytes > 0) {
        // Filler goes between the upper-band stream and its check sum.
        uint8_t* filler_start = out + lower_bytes + 1 + upper_bytes;
        // This clears the filler and the 4 check-sum bytes, which now move to the very end. The
        // first filler byte records the filler count, and the decoder checks it.
        std::memset(filler_start, 0, filler + 4);
        filler_start[0] = static_cast<uint8_t>(filler);
        // The layer's length grows by the filler, for example 45 + 210 = 255.
        out[lower_bytes] = static_cast<uint8_t>(out[lower_bytes] + filler);
      } else {
        // Without an upper layer, the filler forms a layer of its own, and the decoder's layer
        // walk steps over it.
        std::memset(out + lower_bytes, 0, filler);
        out[lower_bytes] = static_cast<uint8_t>(filler);
      }
      length += filler;
    }
  } else {
    // In instantaneous mode the rate model is only told the actual size that was sent.
    instance->rate_model.Update(length, frame_samples, instance->bandwidth_estimator.UplinkBandwidth());
  }

  if (instance->bandwidth_khz != 8 && upper_bytes > 0) {
    const uint8_t* layer = out + lower_bytes;
    // The check sum covers the upper stream and any filler, meaning every layer byte except the
    // length byte and the check sum itself. It is stored big-endian in the last 4 bytes.
    const int checked_bytes = layer[0] - kIsacUpperLayerOverhead;
    const uint32_t crc = IsacPayloadCrc(layer + 1, checked_bytes);
    uint8_t* crc_bytes = out + length - 4;
    crc_bytes[0] = static_cast<uint8_t>(crc >> 24);
    crc_bytes[1] = static_cast<uint8_t>(crc >> 16);
    crc_bytes[2] = static_cast<uint8_t>(crc >> 8);
    crc_bytes[3] = static_cast<uint8_t>(crc);
  }
  return length;
}

// Decodes one packet into out. It returns the frame length at 16 kHz or twice that at 32 kHz, and
// -1 on failure. *speech_type is only ever set to 0.
int IsacFloat::DecodePacket(IsacFloatInstance* instance,
                            const uint8_t* payload,
                            size_t length,
                            int16_t* out,
                            int16_t* speech_type) {
  if (speech_type != nullptr)
    *speech_type = 0;
  if (!(instance->init_flags & kIsacDecoderInitialised))
    return Fail(instance, kIsacErrorDecoderNotInitialised);
  if (length == 0 || payload == nullptr)
    return Fail(instance, kIsacErrorEmptyPacket);

  // The lower decoder sees at most kIsacStreamBytes. A decoded length longer than the input given,
  // or an unknown frame length, rejects the packet.
  const size_t lower_input = length < kIsacStreamBytes ? length : kIsacStreamBytes;
  LoadStream(&instance->lower_decoder.bitstream, payload, lower_input);
  float lower_band[kIsacMaxFrameSamples];
  int16_t frame_samples = 0;
  const int lower_bytes =
      IsacLowerBand::Decode(instance->transform_tables, lower_band, &instance->lower_decoder, &frame_samples);
  if (lower_bytes < 0)
    return Fail(instance, ErrorCodeOf(lower_bytes));
  if ((frame_samples != kIsacFrameSamples && frame_samples != kIsacMaxFrameSamples) ||
      static_cast<size_t>(lower_bytes) > lower_input) {
    return Fail(instance, kIsacErrorLengthMismatch);
  }

  // The rest is a chain of layers, each starting with its length byte.
  size_t position = static_cast<size_t>(lower_bytes);
  int layers = 0;
  while (position != length) {
    // A zero length byte would stall the walk, so it fails the packet. For example, with a
    // 200-byte packet and a 120-byte lower stream, a byte of 50 moves to 170 and a byte of 30 ends
    // exactly at 200.
    if (position > length || payload[position] == 0 || ++layers > kIsacMaxLayersAfterLowerBand)
      return Fail(instance, kIsacErrorLengthMismatch);
    position += payload[position];
  }

  int16_t lower_pcm[kIsacMaxFrameSamples];
  // The lower band is converted even at 32 kHz, because the synthesis filter takes 16-bit input.
  for (int i = 0; i < frame_samples; ++i)
    lower_pcm[i] = FloatToPcm(lower_band[i]);
  // At 16 kHz the upper layers are checked for structure but never decoded.
  if (instance->decoder_rate_khz == 16) {
    std::memcpy(out, lower_pcm, frame_samples * sizeof(int16_t));
    return frame_samples;
  }

  // Zeroing means a missing or rejected upper layer plays as silence in the upper band.
  int16_t upper_pcm[kIsacMaxFrameSamples] = {0};
  if (static_cast<size_t>(lower_bytes) == length) {
    // This mutes the next two upper-band frames decoded at 12 kHz.
    instance->reset_counter_8khz = 2;
  } else {
    const uint8_t* layer = payload + lower_bytes;
    const int layer_bytes = layer[0];
    // Six bytes is the 5-byte overhead plus at least one stream byte. The layer walk above
    // guarantees the layer ends inside the payload, so reading the check sum stays in bounds.
    bool valid_layer = layer_bytes >= 6;
    if (valid_layer) {
      const uint8_t* crc_bytes = layer + layer_bytes - 4;
      const uint32_t received = (static_cast<uint32_t>(crc_bytes[0]) << 24) |
                                (static_cast<uint32_t>(crc_bytes[1]) << 16) |
                                (static_cast<uint32_t>(crc_bytes[2]) << 8) | crc_bytes[3];
      valid_layer = IsacPayloadCrc(layer + 1, layer_bytes - kIsacUpperLayerOverhead) == received;
    }
    // A layer failing the check is filler only: the upper band stays silent.
    if (valid_layer) {
      // Upper-band decoding exists only for the shorter frame length, which is also all that
      // upper_band holds.
      if (frame_samples > kIsacFrameSamples)
        return Fail(instance, kIsacErrorLengthMismatch);
      const int stream_bytes = layer_bytes - kIsacUpperLayerOverhead;
      IsacUpperBandDecoderState& upper = instance->upper_decoder;
      LoadStream(&upper.bitstream, layer + 1, stream_bytes);
      // The delay flag, then the bandwidth, then the band data are read in stream order from the
      // reset position.
      upper.bitstream.Reset();
      int16_t delay_flag = 0;
      int result = IsacDecodeDelayFlag(&upper.bitstream, &delay_flag);
      if (result < 0)
        return Fail(instance, ErrorCodeOf(result));
      // The delay flag reaches the estimator only when this instance also encodes at 32 kHz.
      if (instance->encoder_rate_khz == 32) {
        result = instance->bandwidth_estimator.ApplyDelayFlag(delay_flag);
        if (result < 0)
          return Fail(instance, kIsacErrorDelayFlag);
      }
      int16_t bandwidth = 0;
      result = IsacDecodeBandwidth(&upper.bitstream, &bandwidth);
      if (result < 0)
        return Fail(instance, ErrorCodeOf(result));
      float upper_band[kIsacFrameSamples];
      int upper_bytes;
      if (bandwidth == 16) {
        upper_bytes = IsacUpperBand::Decode16(instance->transform_tables, upper_band, &upper);
      } else if (bandwidth == 12) {
        upper_bytes = IsacUpperBand::Decode12(instance->transform_tables, upper_band, &upper);
        // Inverting again undoes the encoder's inversion.
        InvertSpectrum(upper_band, kIsacFrameSamples);
        if (upper_bytes >= 0 && instance->reset_counter_8khz > 0) {
          // The first frames after a stretch without upper band would start
          // from stale filter states.
          for (float& sample : upper_band)
            sample = 0.0f;
          --instance->reset_counter_8khz;
        }
      } else {
        return Fail(instance, kIsacErrorUpperBandwidth);
      }
      if (upper_bytes < 0)
        return Fail(instance, ErrorCodeOf(upper_bytes));
      if (static_cast<size_t>(lower_bytes) + upper_bytes > length)
        return Fail(instance, kIsacErrorLengthMismatch);
      // When the decoder used fewer bytes than the layer holds, the difference is filler. For
      // example, with stream_bytes 250 and upper_bytes 40, the byte at lower_bytes + 41 must read
      // 210.
      if (upper_bytes != stream_bytes) {
        // The byte after the upper-band stream must state the filler length.
        const size_t filler_position = static_cast<size_t>(lower_bytes) + 1 + upper_bytes;
        if (upper_bytes > stream_bytes || filler_position >= length ||
            payload[filler_position] != stream_bytes - upper_bytes) {
          return Fail(instance, kIsacErrorLengthMismatch);
        }
      }
      for (int i = 0; i < kIsacFrameSamples; ++i)
        upper_pcm[i] = FloatToPcm(upper_band[i]);
    }
  }

  // Each lower and upper block pair yields 2 * kIsacBlockSamples output samples. The filter state
  // carries across blocks and packets.
  for (int block = 0; block < frame_samples / kIsacBlockSamples; ++block) {
    VrtcSpl_SynthesisQMF(lower_pcm + block * kIsacBlockSamples, upper_pcm + block * kIsacBlockSamples,
                         kIsacBlockSamples, out + 2 * block * kIsacBlockSamples,
                         instance->synthesis_qmf_state1, instance->synthesis_qmf_state2);
  }
  return 2 * frame_samples;
}

// Reads only the frame-length field at the start of a private copy, so the decoder's state is
// unchanged. It returns -1 for empty input or an unreadable field.
int IsacFloat::DecodedSamples(const IsacFloatInstance* instance, const uint8_t* payload, size_t length) {
  if (payload == nullptr || length == 0) return -1;
  IsacBitstream bitstream;
  LoadStream(&bitstream, payload, length);
  bitstream.Reset();
  int16_t frame_samples = 0;
  if (IsacDecodeFrameLength(&bitstream, &frame_samples) < 0) return -1;
  return instance->decoder_rate_khz == 16 ? frame_samples : 2 * frame_samples;
}

size_t IsacFloat::ConcealLoss(IsacFloatInstance* instance, int16_t* out, size_t frames) {
  // Produces silence for at most two frames, however many are requested. For example, 5 frames at
  // 32 kHz gives 1920 samples and 0 frames gives none.
  const size_t frame_samples = instance->decoder_rate_khz == 16 ? 480 : 960;
  const size_t samples = (frames < 2 ? frames : 2) * frame_samples;
  std::memset(out, 0, samples * sizeof(int16_t));
  return samples;
}

int16_t IsacFloat::Control(IsacFloatInstance* instance, int32_t bottleneck, int frame_size_ms) {
  // Only instantaneous mode accepts fixed rates and frame sizes; the encoder must also be
  // initialised.
  if (instance->coding_mode == 0)
    return Fail(instance, kIsacErrorControlInAdaptiveMode);
  if (!(instance->init_flags & kIsacEncoderInitialised))
    return Fail(instance, kIsacErrorEncoderNotInitialised);

  double lower_rate;
  double upper_rate;
  int bandwidth;
  if (instance->encoder_rate_khz == 16) {
    bandwidth = 8;
    // For example, at 16 kHz a bottleneck of 40000 gives the lower band 32000.
    lower_rate = bottleneck < kIsacMaxBandBottleneckBps ? bottleneck : kIsacMaxBandBottleneckBps;
    upper_rate = 0.0;
  } else {
    // An allocation failure returns -1 without setting an error code.
    if (IsacRateAllocation(bottleneck, &lower_rate, &upper_rate, &bandwidth) < 0)
      return -1;
    if (frame_size_ms != 30 && bandwidth != 8)
      return Fail(instance, kIsacErrorFrameSize);
  }

  IsacLowerBandEncoderState& lower = instance->lower_encoder;
  // For example, a wideband bottleneck of 8000 fails here. The rate is stored before the frame
  // size is checked, so a bad frame size still leaves the new lower-band rate in place.
  if (lower_rate < kIsacMinBottleneckBps || lower_rate > kIsacMaxBandBottleneckBps)
    return Fail(instance, kIsacErrorBottleneckOutOfRange);
  lower.bottleneck = lower_rate;
  if (frame_size_ms != 30 && frame_size_ms != 60)
    return Fail(instance, kIsacErrorFrameSize);
  // 30 ms gives 480 and 60 ms gives 960 lower-band samples.
  lower.next_frame_samples = static_cast<int16_t>(16 * frame_size_ms);

  if (bandwidth != 8) {
    if (upper_rate < kIsacMinBottleneckBps || upper_rate > kIsacMaxBandBottleneckBps)
      return Fail(instance, kIsacErrorBottleneckOutOfRange);
    instance->upper_encoder.bottleneck = upper_rate;
    // Only a switch to 12 or 16 kHz restarts the upper input; a switch to 8 kHz leaves it as it
    // is.
    if (bandwidth != instance->bandwidth_khz)
      RestartUpperBandInput(instance, bandwidth);
  }
  if (bandwidth != instance->bandwidth_khz) {
    instance->bandwidth_khz = bandwidth;
    UpdatePayloadLimits(instance);
  }
  // Stored only on success; SetEncSampRate reuses this value in instantaneous mode.
  instance->bottleneck_bps = bottleneck;
  return 0;
}

int16_t IsacFloat::SetMaxPayloadSize(IsacFloatInstance* instance, int16_t max_payload_bytes) {
  if (!(instance->init_flags & kIsacEncoderInitialised))
    return Fail(instance, kIsacErrorEncoderNotInitialised);
  const int16_t maximum = instance->encoder_rate_khz == 32 ? kIsacSuperWidebandMaxPayloadBytes
                                                           : kIsacWidebandMaxPayloadBytes;
  int16_t result = 0;
  // Out-of-range values are clamped and still applied, and -1 reports the clamping. For example,
  // 500 at 16 kHz stores 400.
  if (max_payload_bytes < kIsacMinPayloadBytes) {
    max_payload_bytes = kIsacMinPayloadBytes;
    result = -1;
  } else if (max_payload_bytes > maximum) {
    max_payload_bytes = maximum;
    result = -1;
  }
  instance->max_payload_bytes = max_payload_bytes;
  UpdatePayloadLimits(instance);
  return result;
}

int16_t IsacFloat::SetMaxRate(IsacFloatInstance* instance, int32_t max_rate_bps) {
  if (!(instance->init_flags & kIsacEncoderInitialised))
    return Fail(instance, kIsacErrorEncoderNotInitialised);
  // Bytes per 30 ms equal bps * 0.03 / 8, for example 32000 gives 120 and 53400 gives 200. The
  // 64-bit product keeps large rates from overflowing.
  int64_t bytes = static_cast<int64_t>(max_rate_bps) * 3 / 800;
  int16_t result = 0;
  // At 16 kHz the check is on the rate in bits per second; at 32 kHz it is on the byte count.
  if (instance->encoder_rate_khz == 16) {
    if (max_rate_bps < 32000) {
      bytes = kIsacMinPayloadBytes;
      result = -1;
    } else if (max_rate_bps > 53400) {
      bytes = kIsacWidebandMaxRateBytes;
      result = -1;
    }
  } else {
    if (bytes < kIsacMinPayloadBytes) {
      bytes = kIsacMinPayloadBytes;
      result = -1;
    } else if (bytes > kIsacSuperWidebandMaxPayloadBytes) {
      bytes = kIsacSuperWidebandMaxPayloadBytes;
      result = -1;
    }
  }
  instance->max_rate_bytes_per_30ms = static_cast<int16_t>(bytes);
  UpdatePayloadLimits(instance);
  return result;
}

int16_t IsacFloat::SetEncSampRate(IsacFloatInstance* instance, uint16_t sample_rate_hz) {
  if (sample_rate_hz != 16000 && sample_rate_hz != 32000)
    return Fail(instance, kIsacErrorSampleRate);
  const int rate_khz = sample_rate_hz / 1000;
  // Before EncoderInit only the bandwidth and rate are recorded; EncoderInit derives the rest from
  // them.
  if (!(instance->init_flags & kIsacEncoderInitialised)) {
    instance->bandwidth_khz = rate_khz == 16 ? 8 : 16;
  } else if (rate_khz != instance->encoder_rate_khz) {
    IsacLowerBandEncoderState& lower = instance->lower_encoder;
    const bool instantaneous = instance->coding_mode == 1;
    // A switch down to 16 kHz keeps the lower encoder's state and leaves the upper encoder
    // untouched.
    if (rate_khz == 16) {
      instance->bandwidth_khz = 8;
      if (instantaneous) {
        const int32_t lower_rate = instance->bottleneck_bps < kIsacMaxBandBottleneckBps
                                       ? instance->bottleneck_bps
                                       : kIsacMaxBandBottleneckBps;
        if (lower_rate >= kIsacMinBottleneckBps) {
          lower.bottleneck = lower_rate;
          lower.next_frame_samples = kIsacFrameSamples;
        }
      }
      instance->max_payload_bytes = kIsacWidebandMaxPayloadBytes;
      instance->max_rate_bytes_per_30ms = kIsacWidebandMaxRateBytes;
    } else {
      double lower_rate = 0.0, upper_rate = 0.0;
      int bandwidth = 16;
      // Only instantaneous mode allocates rates. On failure it falls back to 16 kHz with a zero
      // lower rate, which makes the range check below skip the update.
      if (instantaneous &&
          IsacRateAllocation(instance->bottleneck_bps, &lower_rate, &upper_rate, &bandwidth) < 0) {
        bandwidth = 16;
        lower_rate = 0.0;
      }
      instance->bandwidth_khz = bandwidth;
      instance->max_payload_bytes = kIsacSuperWidebandMaxPayloadBytes;
      instance->max_rate_bytes_per_30ms = kIsacSuperWidebandMaxPayloadBytes;
      // This is saved before the lower encoder is reset, so an 8 kHz bandwidth can keep its
      // previous frame length.
      const int16_t previous_frame_samples = lower.next_frame_samples;
      // The rate is set before InitLowerBandEncoder, which reads it to choose kIsacFrameSamples.
      instance->encoder_rate_khz = 32;
      InitLowerBandEncoder(instance);
      // When the allocation picks 8 kHz, the upper encoder is still prepared for 16 kHz.
      IsacUpperBand::InitEncoder(&instance->upper_encoder, bandwidth == 8 ? 16 : bandwidth);
      ClearQmfState(instance->analysis_qmf_state1, instance->analysis_qmf_state2);
      if (instantaneous) {
        if (lower_rate >= kIsacMinBottleneckBps && lower_rate <= kIsacMaxBandBottleneckBps) {
          lower.bottleneck = lower_rate;
          lower.next_frame_samples = bandwidth == 8 ? previous_frame_samples : kIsacFrameSamples;
        }
        if (bandwidth != 8 && upper_rate >= kIsacMinBottleneckBps &&
            upper_rate <= kIsacMaxBandBottleneckBps) {
          instance->upper_encoder.bottleneck = upper_rate;
        }
      } else {
        lower.next_frame_samples = kIsacFrameSamples;
        lower.enforce_frame_size = 0;
      }
    }
    UpdatePayloadLimits(instance);
  }
  // The new rate is recorded on every path once the value is valid, even when it is unchanged.
  instance->encoder_rate_khz = rate_khz;
  instance->input_sample_rate_hz = sample_rate_hz;
  return 0;
}

int16_t IsacFloat::SetDecSampRate(IsacFloatInstance* instance, uint16_t sample_rate_hz) {
  if (sample_rate_hz != 16000 && sample_rate_hz != 32000)
    return Fail(instance, kIsacErrorSampleRate);
  // Only a switch from 16 to 32 kHz resets the synthesis filter and the upper decoder; a switch
  // down to 16 kHz keeps their state.
  if (sample_rate_hz == 32000 && instance->decoder_rate_khz == 16) {
    ClearQmfState(instance->synthesis_qmf_state1, instance->synthesis_qmf_state2);
    IsacUpperBand::InitDecoder(&instance->upper_decoder);
  }
  instance->decoder_rate_khz = sample_rate_hz / 1000;
  return 0;
}

uint16_t IsacFloat::InputSampleRate(const IsacFloatInstance* instance) {
  return instance->input_sample_rate_hz;
}

int IsacFloat::NextFrameSamples(const IsacFloatInstance* instance) {
  const int samples = instance->lower_encoder.next_frame_samples;
  // The count is in input samples, so it is doubled at 32 kHz input.
  return instance->input_sample_rate_hz == 16000 ? samples : 2 * samples;
}

int16_t IsacFloat::LastErrorCode(const IsacFloatInstance* instance) {
  // Holds the code from the most recent failure; successful calls never clear it.
  return instance->error_code;
}

}  // namespace vrtc
