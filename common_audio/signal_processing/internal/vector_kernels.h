// The four-lane kernels of the signal-processing library in both of their
// forms: the plain definition and the SSE2 form that the library calls. Both
// give the same results; tests and benchmarks compare them.
//
//   int16_t peak = vrtc_spl_internal::MaxAbsValueW16Plain(x, n);
//   EXPECT_EQ(peak, vrtc_spl_internal::MaxAbsValueW16Sse2(x, n));
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_VECTOR_KERNELS_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_VECTOR_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace vrtc_spl_internal {

int16_t MaxAbsValueW16Plain(const int16_t* in, size_t n);
int32_t MaxAbsValueW32Plain(const int32_t* in, size_t n);
int16_t MaxValueW16Plain(const int16_t* in, size_t n);
int32_t MaxValueW32Plain(const int32_t* in, size_t n);
int32_t DotProductWithScalePlain(const int16_t* a, const int16_t* b, size_t n, int s);
void CrossCorrelationPlain(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                           size_t count, int s, int step);
// The output loop of VrtcSpl_DownsampleFast, after its argument checks.
void DownsampleFastPlain(const int16_t* in, int16_t* out, size_t out_length,
                         const int16_t* coefficients, size_t coefficient_count, int factor,
                         size_t delay);

int16_t MaxAbsValueW16Sse2(const int16_t* in, size_t n);
int32_t MaxAbsValueW32Sse2(const int32_t* in, size_t n);
int16_t MaxValueW16Sse2(const int16_t* in, size_t n);
int32_t MaxValueW32Sse2(const int32_t* in, size_t n);
int32_t DotProductWithScaleSse2(const int16_t* a, const int16_t* b, size_t n, int s);
void CrossCorrelationSse2(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t n,
                          size_t count, int s, int step);
void DownsampleFastSse2(const int16_t* in, int16_t* out, size_t out_length,
                        const int16_t* coefficients, size_t coefficient_count, int factor,
                        size_t delay);

}  // namespace vrtc_spl_internal

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_VECTOR_KERNELS_H_
