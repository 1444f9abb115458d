// The digital half of the legacy gain control core: the 1 ms voice detector,
// the gain-table generator and the compressor/limiter. Used by the analog
// half (analog_agc.cc) and by tests that check the table against a model.
#ifndef MODULES_AUDIO_PROCESSING_AGC_LEGACY_INTERNAL_DIGITAL_AGC_H_
#define MODULES_AUDIO_PROCESSING_AGC_LEGACY_INTERNAL_DIGITAL_AGC_H_

#include <cstddef>
#include <cstdint>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace agc_legacy {

struct AgcVad {
  int32_t downState[8];
  int16_t HPstate;
  int16_t counter;
  int16_t logRatio;          // Q10
  int16_t meanLongTerm;      // Q10
  int32_t varianceLongTerm;  // Q8
  int16_t stdLongTerm;       // Q10
  int16_t meanShortTerm;     // Q10
  int32_t varianceShortTerm; // Q8
  int16_t stdShortTerm;      // Q10
};

struct DigitalAgc {
  int32_t capacitorSlow;
  int32_t capacitorFast;
  int32_t gain;  // Q16, start gain of the next frame
  int32_t gainTable[32];
  int16_t gatePrevious;
  int16_t agcMode;
  AgcVad vadNearend;
  AgcVad vadFarend;
};

void InitVad(AgcVad* vad);
// One 10 ms frame of 80 or 160 samples; returns the log likelihood ratio (Q10).
int16_t ProcessVad(AgcVad* vad, const int16_t* in, size_t samples);

int InitDigital(DigitalAgc* digital, int16_t agc_mode);
int AddFarendToDigital(DigitalAgc* digital, const int16_t* in_far, size_t samples);
// The gains of one frame: 11 Q16 knots bounding the 10 sections of 80 or
// 160 samples, from the lowest band; updates the envelope and gate state.
int AnalyzeDigital(DigitalAgc* digital, const int16_t* band0, uint32_t fs,
                   int16_t low_level_signal, int32_t* gains);
// Fixed-point application of those gains to every band, in place.
void ApplyDigitalGains(const int32_t* gains, uint32_t fs, int16_t* const* out, size_t num_bands);
// AnalyzeDigital on the copied input, then ApplyDigitalGains.
int ProcessDigital(DigitalAgc* digital, const int16_t* const* in_near, size_t num_bands,
                   int16_t* const* out, uint32_t fs, int16_t low_level_signal);

// The five 2 ms energies of one 10 ms frame of the lowest band that feed the
// long-term level: at 16 kHz each block of 32 samples halved in rate
// (`filter_state`, 8 values); at the other rates the 16 samples from 16 *
// block, so at 32 and 48 kHz only the first 80 samples count.
void MicEnergies(uint32_t fs, const int16_t* band0, int32_t* filter_state, int32_t* energies);

// Fills gain_table (Q16) from the compression gain, target level, limiter
// flag and analog target (dB). Returns -1 when the gain is out of range.
int CalculateGainTable(int32_t* gain_table, int16_t digital_compression_gain_db,
                       int16_t target_level_dbfs, uint8_t limiter_enable,
                       int16_t analog_target);

}  // namespace agc_legacy
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC_LEGACY_INTERNAL_DIGITAL_AGC_H_
