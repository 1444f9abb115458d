/*
 * The internal G.722 core is wrapped in a C-style interface. Each opaque encoder or decoder
 * instance holds one G722State, allocated with nothrow new. Creation only zeroes that state;
 * EncoderInit or ResetDecoder then sets the 64 kbit/s scale factors and the delay-line position
 * the core expects, so one of them must run before the first block. Each instance is freed by its
 * matching release call.
 */
#include "modules/audio_coding/codecs/g722/g722_interface.h"

#include <new>

#include "modules/audio_coding/codecs/g722/internal/g722_core.h"

using vrtc::g722_internal::G722State;

struct G722EncInst_ {
  G722State state;
};

struct G722DecInst_ {
  G722State state;
};

namespace {

// Every caller runs the codec at 64 kbit/s with packing requested (which
// has no effect at 8 bits per codeword).
constexpr int kRate = 64000;
constexpr int kOptions = 2;

}  // namespace

int16_t VrtcG722_CreateEncoder(G722EncInst** state) {
  *state = new (std::nothrow) G722EncInst_();
  // If allocation fails, the function returns -1 and leaves *state null.
  return *state == nullptr ? -1 : 0;
}

int16_t VrtcG722_EncoderInit(G722EncInst* state) {
  if (state == nullptr) return -1;
  // InitState clears the whole state first, so re-initialising discards all predictor and filter
  // history.
  vrtc::g722_internal::InitState(&state->state, kRate, kOptions);
  return 0;
}

size_t VrtcG722_EncodeBlock(G722EncInst* inst, uint8_t* encoded, const int16_t* speech,
                            size_t num_samples) {
  // Each codeword takes two samples, and a trailing odd sample is not encoded: 321 samples give
  // 160 bytes.
  return vrtc::g722_internal::EncodeCodewords(&inst->state, encoded, speech, num_samples);
}

int16_t VrtcG722_NewDecoder(G722DecInst** state) {
  *state = new (std::nothrow) G722DecInst_();
  return *state == nullptr ? -1 : 0;
}

G722DecInst* VrtcG722_ResetDecoder(G722DecInst* state) {
  if (state != nullptr) vrtc::g722_internal::InitState(&state->state, kRate, kOptions);
  return state;
}

size_t VrtcG722_DecodeBlock(G722DecInst* inst, int16_t* decoded, const uint8_t* encoded,
                            size_t num_bytes, int16_t* speech_type) {
  *speech_type = 1;
  // Each byte yields two samples, so 80 bytes fill 160 samples; `decoded` must hold twice
  // `num_bytes`.
  return vrtc::g722_internal::DecodeCodewords(&inst->state, decoded, encoded, num_bytes);
}

void VrtcG722_Release(G722EncInst* state) {
  delete state;
}

void VrtcG722_ReleaseDecoder(G722DecInst* state) {
  delete state;
}
