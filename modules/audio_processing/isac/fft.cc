/*
 * Computes in-place complex DFTs over one or more dimensions for Fftns. Fftns checks every size
 * and the stride before touching any data. Then, for each dimension, it gathers each line of n
 * strided points into work buffer 0 of the caller's FftState, runs IsacFftLine on it and scatters
 * the result back. IsacFftLine factorises n and passes the data back and forth between the two
 * work buffers, one Stockham pass per factor. It uses twiddles that IsacFftPrepareTwiddles caches
 * in the same state, so they must match n before a line is transformed. Scaling is applied once
 * over all points at the end.
 */
#include "modules/audio_processing/isac/fft.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

namespace vrtc {

namespace {

// Factorisation of one dimension, radix 4 first (fewest passes), then 2, 3,
// 5 and the remaining odd factors. 1024 has at most 10 factors.
constexpr int kFftMaxFactors = 16;

// Returns the factor count and fills `factors` in pass order; for n >= 1 the product of the
// factors is the input n. All factors of 2 are gone before the odd loop, so stepping p by 2 from 7
// tries only odd candidates. Composite candidates such as 9 or 15 never divide, because their
// prime factors were removed earlier. Example: 240 gives 4, 4, 3, 5 (count 4), and 1 gives count
// 0.
int IsacFftFactorize(int n, int* factors) {
  int count = 0;
  while (n % 4 == 0) {
    factors[count++] = 4;
    n /= 4;
  }
  constexpr int kSmallRadices[3] = {2, 3, 5};
  for (int p : kSmallRadices) {
    while (n % p == 0) {
      factors[count++] = p;
      n /= p;
    }
  }
  // Stops once n reaches 1; a prime remainder such as 997 is reached by stepping and taken as one
  // factor.
  for (int p = 7; n > 1; p += 2) {
    while (n % p == 0) {
      factors[count++] = p;
      n /= p;
    }
  }
  return count;
}

// Keeps exp(-2*pi*i*k/n), k = 0..n-1, for the dimension size n.
void IsacFftPrepareTwiddles(int n, FftState* state) {
  // Recomputes only when the size changes, so many lines of one size, or repeated calls with one
  // size, reuse the table. A zeroed state holds 0 here and so computes on first use.
  if (state->twiddle_points == n) {
    return;
  }
  const double kTwoPi = 6.283185307179586476925286766559;
  for (int k = 0; k < n; ++k) {
    // The table holds exp(-i*theta), so twiddle_im is -sin(2*pi*k/n); callers turn it into the
    // inverse direction by multiplying the imaginary part by -sign.
    const double angle = -kTwoPi * k / n;
    state->twiddle_re[k] = cos(angle);
    state->twiddle_im[k] = sin(angle);
  }
  state->twiddle_points = n;
}

// Multiplies (re, im) by +i when `sign` > 0 or -i when `sign` < 0.
inline void IsacFftRotate(double sign, double* re, double* im) {
  // Example: with sign +1, (1, 2) becomes (-2, 1), which is (1 + 2i) * i.
  const double r = *re;
  *re = -sign * *im;
  *im = sign * r;
}

// Transforms work buffer 0 of `state` (n points); returns the index of the
// buffer holding the result. Stockham autosort, decimation in frequency:
// each pass of radix p turns sequences of length `len` interleaved `stride`
// times into p sequences of length len/p, so no bit reversal is needed.
// `sign` is -1 (forward) or +1 (inverse).
int IsacFftLine(int n, double sign, FftState* state) {
  int factors[kFftMaxFactors];
  const int factor_count = IsacFftFactorize(n, factors);
  const double* tw_re = state->twiddle_re;
  const double* tw_im = state->twiddle_im;
  const double kSin60 = 0.86602540378443864676372317075294;
  const double kCos72 = 0.30901699437494742410229341718282;
  const double kCos144 = -0.80901699437494742410229341718282;
  const double kSin72 = 0.95105651629515357211643933337938;
  const double kSin144 = 0.58778525229247312916870595463907;

  // Pass state: `len` is the length of each sub-sequence still to transform, `stride` how many of
  // them are interleaved, and `src` which work buffer holds the current input. Each pass does len
  // /= p and stride *= p, so len * stride stays n.
  int len = n;
  int stride = 1;
  int src = 0;
  for (int f = 0; f < factor_count; ++f) {
    const int p = factors[f];
    const int m = len / p;
    // Maps the twiddle W_len^(q*k) onto the size-n table as index q*k*tw_step.
    const int tw_step = n / len;
    const double* x_re = state->work_re[src];
    const double* x_im = state->work_im[src];
    double* y_re = state->work_re[1 - src];
    double* y_im = state->work_im[1 - src];
    // Example n = 8 (factors 4, 2): the first pass has m = 2 and stride 1 and applies W_8^(q*k).
    // The second pass has len 2, m = 1 and stride 4, so q is only 0 and no twiddles are applied.
    for (int q = 0; q < m; ++q) {
      for (int r = 0; r < stride; ++r) {
        double b_re[5];
        double b_im[5];
        // Input j of this butterfly sits at r + stride*(q + j*m): the p points spaced len/p apart
        // within interleaved sub-sequence r.
        const int in0 = r + stride * q;
        const int in_step = stride * m;
        // Radices 2 to 5 copy their inputs into a_* and compute all p outputs into b_* first.
        // Larger odd factors skip this and are summed per output below, so b_* is only read when p
        // <= 5.
        if (p <= 5) {
          double a_re[5];
          double a_im[5];
          for (int j = 0; j < p; ++j) {
            a_re[j] = x_re[in0 + j * in_step];
            a_im[j] = x_im[in0 + j * in_step];
          }
          if (p == 2) {
            b_re[0] = a_re[0] + a_re[1];
            b_im[0] = a_im[0] + a_im[1];
            b_re[1] = a_re[0] - a_re[1];
            b_im[1] = a_im[0] - a_im[1];
          } else if (p == 4) {
            const double s02_re = a_re[0] + a_re[2], s02_im = a_im[0] + a_im[2];
            const double d02_re = a_re[0] - a_re[2], d02_im = a_im[0] - a_im[2];
            const double s13_re = a_re[1] + a_re[3], s13_im = a_im[1] + a_im[3];
            double d13_re = a_re[1] - a_re[3], d13_im = a_im[1] - a_im[3];
            IsacFftRotate(sign, &d13_re, &d13_im);  // W4 = -i forward.
            b_re[0] = s02_re + s13_re;
            b_im[0] = s02_im + s13_im;
            b_re[1] = d02_re + d13_re;
            b_im[1] = d02_im + d13_im;
            b_re[2] = s02_re - s13_re;
            b_im[2] = s02_im - s13_im;
            b_re[3] = d02_re - d13_re;
            b_im[3] = d02_im - d13_im;
          } else if (p == 3) {
            // With t = a1 + a2, outputs 1 and 2 are a0 - t/2 plus or minus sin(60 deg)*(a1 - a2)
            // rotated by a quarter turn whose direction follows `sign`.
            const double t_re = a_re[1] + a_re[2], t_im = a_im[1] + a_im[2];
            const double m_re = a_re[0] - 0.5 * t_re, m_im = a_im[0] - 0.5 * t_im;
            double d_re = kSin60 * (a_re[1] - a_re[2]);
            double d_im = kSin60 * (a_im[1] - a_im[2]);
            IsacFftRotate(sign, &d_re, &d_im);
            b_re[0] = a_re[0] + t_re;
            b_im[0] = a_im[0] + t_im;
            b_re[1] = m_re + d_re;
            b_im[1] = m_im + d_im;
            b_re[2] = m_re - d_re;
            b_im[2] = m_im - d_im;
          } else {  // p == 5
            // Uses sums t and differences d of the pairs (1, 4) and (2, 3); the 72 and 144 degree
            // constants build m1, m2 and the rotated n1, n2, so outputs k and 5-k differ only in
            // the sign of n.
            const double t1_re = a_re[1] + a_re[4], t1_im = a_im[1] + a_im[4];
            const double t2_re = a_re[2] + a_re[3], t2_im = a_im[2] + a_im[3];
            const double d1_re = a_re[1] - a_re[4], d1_im = a_im[1] - a_im[4];
            const double d2_re = a_re[2] - a_re[3], d2_im = a_im[2] - a_im[3];
            const double m1_re = a_re[0] + kCos72 * t1_re + kCos144 * t2_re;
            const double m1_im = a_im[0] + kCos72 * t1_im + kCos144 * t2_im;
            const double m2_re = a_re[0] + kCos144 * t1_re + kCos72 * t2_re;
            const double m2_im = a_im[0] + kCos144 * t1_im + kCos72 * t2_im;
            double n1_re = kSin72 * d1_re + kSin144 * d2_re;
            double n1_im = kSin72 * d1_im + kSin144 * d2_im;
            double n2_re = kSin144 * d1_re - kSin72 * d2_re;
            double n2_im = kSin144 * d1_im - kSin72 * d2_im;
            IsacFftRotate(sign, &n1_re, &n1_im);
            IsacFftRotate(sign, &n2_re, &n2_im);
            b_re[0] = a_re[0] + t1_re + t2_re;
            b_im[0] = a_im[0] + t1_im + t2_im;
            b_re[1] = m1_re + n1_re;
            b_im[1] = m1_im + n1_im;
            b_re[4] = m1_re - n1_re;
            b_im[4] = m1_im - n1_im;
            b_re[2] = m2_re + n2_re;
            b_im[2] = m2_im + n2_im;
            b_re[3] = m2_re - n2_re;
            b_im[3] = m2_im - n2_im;
          }
        }
        // Output k becomes element q of the new sub-sequence r + stride*k, which the next pass
        // reads at stride stride*p; this is how the order sorts itself without bit reversal.
        const int out0 = r + stride * p * q;
        const int tw_radix = n / p;  // W_p = W_n^(n/p).
        for (int k = 0; k < p; ++k) {
          double v_re;
          double v_im;
          if (p <= 5) {
            v_re = b_re[k];
            v_im = b_im[k];
          } else {
            // General odd factor: direct DFT of the p inputs.
            v_re = 0.0;
            v_im = 0.0;
            for (int j = 0; j < p; ++j) {
              // j*k is reduced mod p before scaling by n/p, which keeps the index below n; this
              // needs the twiddle table prepared for this same n.
              const int t = ((j * k) % p) * tw_radix;
              const double w_re = tw_re[t];
              const double w_im = -sign * tw_im[t];
              const double x_r = x_re[in0 + j * in_step];
              const double x_i = x_im[in0 + j * in_step];
              v_re += x_r * w_re - x_i * w_im;
              v_im += x_r * w_im + x_i * w_re;
            }
          }
          // When q or k is 0, the twiddle exponent q*k is 0 and the factor is 1, so the multiply
          // is skipped.
          if (k > 0 && q > 0) {
            const int t = (q * k * tw_step) % n;
            const double w_re = tw_re[t];
            const double w_im = -sign * tw_im[t];
            const double o_re = v_re * w_re - v_im * w_im;
            v_im = v_re * w_im + v_im * w_re;
            v_re = o_re;
          }
          y_re[out0 + stride * k] = v_re;
          y_im[out0 + stride * k] = v_im;
        }
      }
    }
    len = m;
    stride *= p;
    src = 1 - src;
  }
  // `src` was flipped after each pass, so it names the buffer the last pass wrote; with no passes
  // (n = 1) it is buffer 0, unchanged.
  return src;
}

}  // namespace

int Fftns(unsigned int ndim, const int* dims, double* re, double* im, int isign, double scaling,
          FftState* state) {
  // Keep every check ahead of the first write to re or im.
  if (ndim == 0 || dims == nullptr || isign == 0 || re == nullptr || im == nullptr ||
      state == nullptr) {
    return -1;
  }
  size_t total = 1;
  for (unsigned int i = 0; i < ndim; ++i) {
    if (dims[i] < 1 || dims[i] > kFftMaxDimensionPoints) {
      return -1;
    }
    // Guards total *= dims[i] against size_t overflow.
    if (total > SIZE_MAX / static_cast<size_t>(dims[i])) {
      return -1;
    }
    total *= static_cast<size_t>(dims[i]);
  }
  // The stride is |isign|, widened to int64_t before negating so INT_MIN cannot overflow. The
  // check below keeps the largest index, (total-1)*stride, within size_t.
  const size_t element_stride = static_cast<size_t>(isign < 0 ? -static_cast<int64_t>(isign)
                                                              : static_cast<int64_t>(isign));
  if (total > SIZE_MAX / element_stride) {
    return -1;
  }
  const double sign = isign < 0 ? -1.0 : 1.0;

  size_t inner = 1;  // Spacing (in elements) along the current dimension.
  for (unsigned int d = 0; d < ndim; ++d) {
    const int n = dims[d];
    // A size-1 dimension is the identity and skips the work, but still multiplies into `inner`
    // below.
    if (n > 1) {
      // Prepared per dimension, because dimensions may differ in size.
      IsacFftPrepareTwiddles(n, state);
      const size_t span = inner * static_cast<size_t>(n);
      // Lines start at every base = outer + r with r < inner and outer a multiple of span, and
      // their points lie inner apart. Example dims {6, 5}: d = 0 has inner 1 and gives 5 lines of
      // 6 contiguous points; d = 1 has inner 6 and gives 6 lines of 5 points spaced 6 apart.
      for (size_t outer = 0; outer < total; outer += span) {
        for (size_t r = 0; r < inner; ++r) {
          const size_t base = outer + r;
          for (int k = 0; k < n; ++k) {
            const size_t index = (base + inner * static_cast<size_t>(k)) * element_stride;
            state->work_re[0][k] = re[index];
            state->work_im[0][k] = im[index];
          }
          const int result = IsacFftLine(n, sign, state);
          for (int k = 0; k < n; ++k) {
            const size_t index = (base + inner * static_cast<size_t>(k)) * element_stride;
            re[index] = state->work_re[result][k];
            im[index] = state->work_im[result][k];
          }
        }
      }
    }
    inner *= static_cast<size_t>(n);
  }

  if (scaling != 0.0 && scaling != 1.0) {
    // A negative value divides by the total, e.g. by 240 for dims {240}; any other value v divides
    // by v, so 2.0 halves every element.
    const double factor = 1.0 / (scaling < 0.0 ? static_cast<double>(total) : scaling);
    for (size_t i = 0; i < total; ++i) {
      re[i * element_stride] *= factor;
      im[i * element_stride] *= factor;
    }
  }
  return 0;
}

}  // namespace vrtc
