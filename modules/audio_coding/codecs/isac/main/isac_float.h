// vrtc::IsacFloat: the iSAC speech codec (floating-point signal processing)
// as a set of functional operations over one heap-allocated instance, the
// shape the encoder and decoder adapters of api/audio_codecs/isac/ drive.
//
// Wideband runs at 16000 Hz (one 0-8 kHz band, 30 or 60 ms frames, 10 to 32
// kbit/s); super-wideband at 32000 Hz splits the input into a lower band
// coded as in wideband and an 8-16 kHz upper band (30 ms frames, up to 56
// kbit/s). A payload is the lower-band stream followed by optional layers.
//
//   vrtc::IsacFloatInstance* isac;
//   vrtc::IsacFloat::Create(&isac);
//   vrtc::IsacFloat::EncoderInit(isac, /*coding_mode=*/1);  // instantaneous
//   vrtc::IsacFloat::Control(isac, 32000, 30);
//   vrtc::IsacFloat::DecoderReset(isac);
//   uint8_t payload[vrtc::kIsacMaxPayloadBytes];
//   int bytes = vrtc::IsacFloat::EncodeBlock(isac, ten_ms, payload);  // 0 while collecting
//   int16_t pcm[vrtc::kIsacMaxDecodedSamples], type;
//   int samples = vrtc::IsacFloat::DecodePacket(isac, payload, bytes, pcm, &type);
//   vrtc::IsacFloat::Free(isac);
//
// Failures return -1 (DecodePacket, EncodeBlock: -1 as int) and keep the
// reason in the instance (LastErrorCode). An instance is used by one thread
// at a time.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_ISAC_FLOAT_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_ISAC_FLOAT_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {

struct IsacFloatInstance;

// EncodeBlock never writes more than this many bytes to its output.
constexpr size_t kIsacMaxPayloadBytes = 600;
// DecodePacket never writes more than this many samples (60 ms at 32 kHz).
constexpr size_t kIsacMaxDecodedSamples = 1920;

// Error codes kept in the instance.
constexpr int16_t kIsacErrorControlInAdaptiveMode = 6020;
constexpr int16_t kIsacErrorBottleneckOutOfRange = 6030;
constexpr int16_t kIsacErrorFrameSize = 6040;
constexpr int16_t kIsacErrorSampleRate = 6050;
constexpr int16_t kIsacErrorEncoderNotInitialised = 6410;
constexpr int16_t kIsacErrorCodingMode = 6420;
constexpr int16_t kIsacErrorPayloadLimit = 6450;
constexpr int16_t kIsacErrorDecoderNotInitialised = 6610;
constexpr int16_t kIsacErrorEmptyPacket = 6620;
constexpr int16_t kIsacErrorLengthMismatch = 6730;
constexpr int16_t kIsacErrorUpperBandwidth = 6750;

struct IsacFloat {
  using instance_type = IsacFloatInstance;

  // Allocates and presets an instance (wideband both ways). 0, or -1 when
  // `instance` is null or memory is exhausted.
  static int16_t Create(IsacFloatInstance** instance);
  static int16_t Free(IsacFloatInstance* instance);

  // coding_mode 0: adaptive (bottleneck from the bandwidth estimator, frames
  // padded by the rate model); 1: instantaneous (set by Control).
  static int16_t EncoderInit(IsacFloatInstance* instance, int16_t coding_mode);
  static void DecoderReset(IsacFloatInstance* instance);

  // 10 ms of input at the input rate (160 or 320 samples). Returns the
  // payload length once a packet is complete, 0 while collecting, -1 on
  // failure. Writes at most kIsacMaxPayloadBytes bytes to `out`.
  static int EncodeBlock(IsacFloatInstance* instance, const int16_t* audio, uint8_t* out);

  // Decodes one payload into at most kIsacMaxDecodedSamples samples.
  // Returns the samples written or -1. The speech type is always 0.
  static int DecodePacket(IsacFloatInstance* instance,
                          const uint8_t* payload,
                          size_t length,
                          int16_t* out,
                          int16_t* speech_type);

  // The samples DecodePacket would write for `payload` at the instance's
  // decoder rate (480 or 960 per band), read from the payload's frame-length
  // symbol alone; -1 when that cannot be read. Lets a caller check its
  // output room before decoding.
  static int DecodedSamples(const IsacFloatInstance* instance, const uint8_t* payload, size_t length);

  // Writes silence for min(frames, 2) lost frames; returns the samples.
  static size_t ConcealLoss(IsacFloatInstance* instance, int16_t* out, size_t frames);

  // Instantaneous mode: bottleneck in bit/s and frame size in ms.
  static int16_t Control(IsacFloatInstance* instance, int32_t bottleneck, int frame_size_ms);
  // Clamp to 120..400 (wideband) or 120..600 bytes; -1 when clamped.
  static int16_t SetMaxPayloadSize(IsacFloatInstance* instance, int16_t max_payload_bytes);
  // Maximum rate in bit/s, applied per 30 ms; -1 when clamped.
  static int16_t SetMaxRate(IsacFloatInstance* instance, int32_t max_rate_bps);
  // 16000 or 32000.
  static int16_t SetEncSampRate(IsacFloatInstance* instance, uint16_t sample_rate_hz);
  static int16_t SetDecSampRate(IsacFloatInstance* instance, uint16_t sample_rate_hz);

  static uint16_t InputSampleRate(const IsacFloatInstance* instance);
  // Samples of the next packet at the input rate.
  static int NextFrameSamples(const IsacFloatInstance* instance);
  static int16_t LastErrorCode(const IsacFloatInstance* instance);
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_ISAC_FLOAT_H_
