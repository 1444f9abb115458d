// vrtc::DtmfToneGenerator: synthesises the dual tone of a telephone event
// with two fixed-point resonators (Q14), the low tone 3 dB below the high
// one, at the event's attenuation.
//
//   vrtc::DtmfToneGenerator tone;
//   tone.Init(8000, /*event=*/1, /*attenuation=*/10);
//   vrtc::AudioMultiVector out(1);
//   tone.Generate(80, &out);
#ifndef MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_
#define MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace vrtc {
class AudioMultiVector;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {


class DtmfToneGenerator {
 public:
  enum ReturnCodes { kNotInitialized = -1, kParameterError = -2 };

  DtmfToneGenerator() = default;
  DtmfToneGenerator(const DtmfToneGenerator&) = delete;
  DtmfToneGenerator& operator=(const DtmfToneGenerator&) = delete;
  virtual ~DtmfToneGenerator() = default;

  // Event 0-15, attenuation 0-63 dB; else kParameterError. Rates other than
  // 8, 32 and 48 kHz use the 16 kHz tables.
  virtual int Init(int fs, int event, int attenuation);
  virtual void Reset() { initialized_ = false; }
  // Appends nothing; writes `num_samples` samples of tone from position 0
  // of every channel (the output is made at least that long). Returns
  // num_samples or an error code.
  virtual int Generate(size_t num_samples, AudioMultiVector* output);
  virtual bool initialized() const { return initialized_; }

  // The oscillator state, for inspection.
  int coeff1() const { return coeff1_; }
  int coeff2() const { return coeff2_; }
  int amplitude() const { return amplitude_; }
  const int16_t* sample_history1() const { return sample_history1_; }
  const int16_t* sample_history2() const { return sample_history2_; }

  // round(2 cos(2 pi f / fs) * 16384), round(sin(2 pi f / fs) * 16384) and
  // round(16141 * 10^(-a / 20)): the tables the generator loads.
  static int Coefficient(int fs_index, int frequency_hz);
  static int InitialValue(int fs_index, int frequency_hz);
  static int Amplitude(int attenuation_db);

 private:
  bool initialized_ = false;
  int coeff1_ = 0;  // low tone
  int coeff2_ = 0;  // high tone
  int amplitude_ = 0;
  int16_t sample_history1_[2] = {};
  int16_t sample_history2_[2] = {};
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_
