// Comfort noise on the send side: CreateCngEncoder wraps a speech encoder in
// an encoder that runs a voice-activity detector over each packet's worth of
// 10 ms blocks. Active packets go through the speech encoder; passive ones
// become silence-descriptor (SID) payloads under the comfort-noise payload
// type, at most one per `sid_interval_ms` after the first SID of a pause.
//
//   vrtc::CngEncoderConfig config;
//   config.speech_codec = std::move(pcmu_encoder);
//   config.payload_type = 13;
//   std::unique_ptr<vrtc::AudioEncoder> encoder =
//       vrtc::CreateCngEncoder(std::move(config));
//
// Passive packets without a SID report 0 bytes with send_even_if_empty set,
// so the caller sees every packet period.
#ifndef MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_
#define MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_

#include <stddef.h>

#include <memory>

#include "api/audio_codecs/audio_encoder.h"
#include "common_audio/vad/include/vad.h"

namespace vrtc {

struct CngEncoderConfig {
  CngEncoderConfig();
  CngEncoderConfig(CngEncoderConfig&&);
  ~CngEncoderConfig();

  // One mono speech encoder whose packets fit the SID interval, and an LPC
  // order of 1..12.
  bool IsOk() const;

  size_t num_channels = 1;
  int payload_type = 13;
  std::unique_ptr<AudioEncoder> speech_codec;
  // Detector mode 0..3 (Vad::Aggressiveness).
  int vad_aggressiveness = Vad::kVadNormal;
  int sid_interval_ms = 100;
  int lpc_order = 8;
  // A detector to use instead of making one (tests script it); the wrapper
  // takes it over.
  std::unique_ptr<Vad> external_vad;
};

// Fatal "Invalid configuration." when `config` is not IsOk().
std::unique_ptr<AudioEncoder> CreateCngEncoder(CngEncoderConfig&& config);

// The speech encoder of a wrapper made by CreateCngEncoder, handed back as it
// is (its state and settings kept); `encoder` itself when it is no wrapper.
std::unique_ptr<AudioEncoder> UnwrapCngEncoder(std::unique_ptr<AudioEncoder> encoder);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_
