// Fixed-point signal-processing routines shared by the audio code: norms,
// saturating arithmetic, division and square roots, the conversion between
// autocorrelation, reflection coefficients and direct-form predictors, and the
// two-band quadrature mirror filter bank.
//
// Every routine is a plain function over caller-owned memory: nothing
// allocates, nothing keeps state of its own (filter states are passed in), so
// the routines may be called from any thread.
//
//   int32_t analysis_state1[6] = {0}, analysis_state2[6] = {0};
//   int16_t low[160], high[160];
//   VrtcSpl_AnalysisQMF(in32khz, 320, low, high, analysis_state1,
//                       analysis_state2);
//
// Qn denotes a fixed-point value with n fractional bits (Q15: 1.0 = 32768).
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_

#include <cstddef>
#include <cstdint>

// Clamps to the 16-bit range.
int16_t VrtcSpl_SatW32ToW16(int32_t value);

// Saturating 32-bit addition and subtraction: clamp to the 32-bit extremes
// when the exact result does not fit.
int32_t VrtcSpl_AddSatW32(int32_t a, int32_t b);
int32_t VrtcSpl_SubSatW32(int32_t a, int32_t b);

// Number of left shifts that bring `value` to the full range without
// overflow (leading sign bits minus one); 0 for 0.
int16_t VrtcSpl_NormW32(int32_t value);
int16_t VrtcSpl_NormW16(int16_t value);
// Leading zeros of an unsigned value; 0 for 0.
int16_t VrtcSpl_NormU32(uint32_t value);
// 32 minus the leading zeros of `value`.
int16_t VrtcSpl_GetSizeInBits(uint32_t value);

// num / den truncated toward zero; 2147483647 when den is 0.
int32_t VrtcSpl_DivW32W16(int32_t num, int16_t den);
// num / den in Q31 by long division on the magnitudes (|num| < |den|
// expected); 0 for num = 0.
int32_t VrtcSpl_DivResultInQ31(int32_t num, int32_t den);

// Approximate square root of |value| (a truncated series; see the tests for
// its accuracy at the extremes).
int32_t VrtcSpl_Sqrt(int32_t value);
// Floor of the exact square root of a non-negative value.
int32_t VrtcSpl_SqrtFloor(int32_t value);

// Reflection coefficients (Q15) from an autocorrelation R[0..order] by the
// Schur recursion; order <= 14. K receives `order` values.
void VrtcSpl_AutoCorrToReflCoef(const int32_t* R, int order, int16_t* K);
// Direct-form predictor A[0..order] (Q12, A[0] = 4096) from Q15 reflection
// coefficients K[0..order-1]; order <= 14.
void VrtcSpl_ReflCoefToLpc(const int16_t* K, int order, int16_t* A);

// Splits `in` (in_length samples, even, at most 640) into a lower and an
// upper half-band of in_length / 2 samples each. state1 and state2 hold 6
// values each and must start zeroed.
void VrtcSpl_AnalysisQMF(const int16_t* in,
                         size_t in_length,
                         int16_t* low,
                         int16_t* high,
                         int32_t* state1,
                         int32_t* state2);
// Joins band_length samples of each band (at most 320) into 2 * band_length
// output samples. state1 and state2 hold 6 values each and start zeroed.
void VrtcSpl_SynthesisQMF(const int16_t* low,
                          const int16_t* high,
                          size_t band_length,
                          int16_t* out,
                          int32_t* state1,
                          int32_t* state2);

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_
