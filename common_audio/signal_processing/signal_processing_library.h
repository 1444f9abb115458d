// Fixed-point signal-processing routines shared by the audio code: vector
// arithmetic, extremes, norms and saturation, division and square roots,
// energies and correlations, short linear-prediction filters, the Levinson
// recursion and the conversions between autocorrelation, reflection
// coefficients and direct-form predictors, the two-band quadrature mirror
// filter bank, random numbers and windows. The fixed-ratio resamplers are in
// resample.h, the fixed-point FFTs in real_fft.h.
//
// Every routine is a plain function over caller-owned memory: nothing
// allocates, nothing keeps state of its own (filter states are passed in), so
// the routines may be called from any thread. Size contracts (buffer lengths a
// routine cannot honour) are fatal checks.
//
//   int32_t analysis_state1[6] = {0}, analysis_state2[6] = {0};
//   int16_t low[160], high[160];
//   VrtcSpl_AnalysisQMF(in32khz, 320, low, high, analysis_state1,
//                       analysis_state2);
//   int16_t peak = VrtcSpl_MaxAbsValueW16(low, 160);
//
// Qn denotes a fixed-point value with n fractional bits (Q15: 1.0 = 32768).
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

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

// Splits `in` (in_length samples, even, at most 640: fatal check) into a
// lower and an upper half-band of in_length / 2 samples each. state1 and
// state2 hold 6 values each and must start zeroed.
void VrtcSpl_AnalysisQMF(const int16_t* in,
                         size_t in_length,
                         int16_t* low,
                         int16_t* high,
                         int32_t* state1,
                         int32_t* state2);
// Joins band_length samples of each band (at most 320: fatal check) into
// 2 * band_length output samples. state1 and state2 hold 6 values each and start zeroed.
void VrtcSpl_SynthesisQMF(const int16_t* low,
                          const int16_t* high,
                          size_t band_length,
                          int16_t* out,
                          int32_t* state1,
                          int32_t* state2);


// ---- Vector arithmetic (int16 unless stated; n elements; s a right shift).

void VrtcSpl_MemSetW16(int16_t* vector, int16_t value, size_t n);
// dest_end[-i] = source[i] for i < n.
void VrtcSpl_MemCpyReversedOrder(int16_t* dest_end, const int16_t* source, size_t n);
// out = the last `count` elements of in[0..in_length); count <= in_length.
void VrtcSpl_CopyFromEndW16(const int16_t* in, size_t in_length, size_t count, int16_t* out);
// in >> shift, or in << -shift for shift <= 0.
void VrtcSpl_VectorBitShiftW16(int16_t* out, size_t n, const int16_t* in, int16_t shift);
void VrtcSpl_VectorBitShiftW32(int32_t* out, size_t n, const int32_t* in, int16_t shift);
// Saturated 16-bit (in >> shift), or (in << -shift) for shift < 0.
void VrtcSpl_VectorBitShiftW32ToW16(int16_t* out, size_t n, const int32_t* in, int shift);
// (gain * in) >> s, kept to 16 bits.
void VrtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n, int16_t s);
// Saturated (gain * in) >> s.
void VrtcSpl_ScaleVectorWithSat(const int16_t* in, int16_t* out, int16_t gain, size_t n, int16_t s);
// (gain1 * in1 >> s1) + (gain2 * in2 >> s2).
void VrtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1, int s1, const int16_t* in2,
                                int16_t gain2, int s2, int16_t* out, size_t n);
// (in1 * scale1 + in2 * scale2 + ((1 << s) >> 1)) >> s. Returns -1 and writes
// nothing for a null vector, s < 0 or n = 0; else 0.
int VrtcSpl_ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t scale1, const int16_t* in2,
                                        int16_t scale2, int s, int16_t* out, size_t n);
// (in[i] * window[i]) >> s.
void VrtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window,
                                   size_t n, int16_t s);
// (in[i] * window_end[-i]) >> s.
void VrtcSpl_ReverseOrderMultArrayElements(int16_t* out, const int16_t* in,
                                           const int16_t* window_end, size_t n, int16_t s);
// (in1 + in2) >> s.
void VrtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1, const int16_t* in2, size_t n,
                                int16_t s);
// (in * gain + add) >> s.
void VrtcSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                   int16_t s, size_t n);
// out += (in * gain + add) >> s.
void VrtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                     int16_t s, size_t n);

// ---- Extremes. The first four are process-wide pointers set at load time to
// their four-lane forms (internal/vector_kernels.h has both forms).

// Largest |x|; 32768 is reported as 32767. 0 for an empty vector.
typedef int16_t (*MaxAbsValueW16)(const int16_t* in, size_t n);
extern const MaxAbsValueW16 VrtcSpl_MaxAbsValueW16;
// Largest |x|; 2147483648 is reported as 2147483647. 0 for an empty vector.
typedef int32_t (*MaxAbsValueW32)(const int32_t* in, size_t n);
extern const MaxAbsValueW32 VrtcSpl_MaxAbsValueW32;
// Largest value; -32768 for an empty vector.
typedef int16_t (*MaxValueW16)(const int16_t* in, size_t n);
extern const MaxValueW16 VrtcSpl_MaxValueW16;
// Largest value; -2147483648 for an empty vector.
typedef int32_t (*MaxValueW32)(const int32_t* in, size_t n);
extern const MaxValueW32 VrtcSpl_MaxValueW32;
// Index of the first largest value; 0 for an empty vector.
size_t VrtcSpl_MaxIndexW16(const int16_t* in, size_t n);
size_t VrtcSpl_MaxIndexW32(const int32_t* in, size_t n);

// ---- Division.

// num / den in Q31 for a normalised den = (den_hi << 16) + (den_low << 1),
// by one Newton step on a 16-bit reciprocal (|num| < den expected).
int32_t VrtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low);

// ---- Energies and correlations.

// Right shift that keeps a sum of `times` squares of in[0..n) within 32 bits.
int16_t VrtcSpl_GetScalingSquare(const int16_t* in, size_t n, size_t times);
// Sum of (x * x >> scale) with the scale of GetScalingSquare(in, n, n),
// returned through `scale`.
int32_t VrtcSpl_Energy(const int16_t* in, size_t n, int* scale);
// Sum of (a[i] * b[i]) >> s (each product shifted), summed in 64 bits and
// saturated to 32 bits.
int32_t VrtcSpl_DotProductWithScale(const int16_t* a, const int16_t* b, size_t n, int s);
// out[k] = sum of (x[j] * x[j + k]) >> scale for k = 0..order, with the scale
// that keeps the sums within 32 bits (returned through `scale`). order < n
// (fatal check). Returns order + 1.
size_t VrtcSpl_AutoCorrelation(const int16_t* in, size_t n, size_t order, int32_t* out,
                               int* scale);
// out[i] = (sum over j < n of seq1[j] * seq2[i * step + j]) >> s, summed in
// 64 bits, for i < count.
void VrtcSpl_CrossCorrelation(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                              size_t count, int s, int step);

// ---- Filters.

// FIR decimation in Q12: out[k] = sat16((2048 + sum_j c[j] * in[p - j]) >> 12)
// with p = delay + k * factor. `in` must have coefficient_count - 1 samples
// of history before it when delay is smaller than that. Returns -1 when
// out_length or coefficient_count is 0 or in_length < delay + factor *
// (out_length - 1) + 1; else 0.
int VrtcSpl_DownsampleFast(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                           const int16_t* coefficients, size_t coefficient_count, int factor,
                           size_t delay);
// out[i] = (sat27(sum_j B[j] * in[i - j]) + 2048) >> 12; `in` has
// B_length - 1 samples of history before it.
void VrtcSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* B, size_t B_length,
                             size_t n);
// out[i] = (sat27(A[0] * in[i] - sum_{j>=1} A[j] * out[i - j]) + 2048) >> 12;
// `out` has A_length - 1 samples of history before it.
void VrtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* A, size_t A_length,
                             size_t n);
// All-pole filter with a low-order residue kept beside each output sample for
// precision. A is in Q12 (A[0] unused); state and state_low hold the last
// state_length outputs and residues (state_length >= A_length - 1: fatal
// check) and are updated. Returns x_length.
size_t VrtcSpl_FilterAR(const int16_t* A, size_t A_length, const int16_t* x, size_t x_length,
                        int16_t* state, size_t state_length, int16_t* state_low, int16_t* out,
                        int16_t* out_low);

// ---- Linear prediction.

// Predictor A[0..order] (Q12, A[0] = 4096) and reflection coefficients
// K[0..order-1] (Q15) from the autocorrelation R[0..order] by the Levinson
// recursion; order <= 20 (fatal check). Returns 1, or 0 when the recursion
// turns unstable (a reflection coefficient beyond +-32750); A is then left
// untouched.
int16_t VrtcSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K, size_t order);

// ---- Random numbers and windows.

// n uniform values in 0..32767; advances *seed.
void VrtcSpl_RandUArray(int16_t* out, size_t n, uint32_t* seed);
// One value of a fixed Gaussian table (mean about 0, spread about 7900);
// advances *seed.
int16_t VrtcSpl_RandN(uint32_t* seed);
// The rising half of a Hann window in Q14 (the last value is 16384); n <= 1024
// (fatal check), nothing for n = 0.
void VrtcSpl_GetHanningWindow(int16_t* out, size_t n);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_SIGNAL_PROCESSING_LIBRARY_H_
