/*
 * Computes complex and real FFTs of sizes built from factors 2, 3, 4 and 5 in four-lane vector
 * form, plus a spectrum multiply-accumulate. NewFftSetup validates the size, factorises the
 * per-lane length and fills one aligned array with the lane-combination factors and then the
 * per-pass twiddles, plus cos and sin tables for real transforms. A forward transform moves
 * samples into the element layout, runs the radix passes on each lane's interleaved sub-sequence
 * and combines the four lanes with a radix-4 step; for real input it then splits the half-size
 * complex spectrum into the real one. The backward transform runs these steps in reverse through
 * the conjugated forward core and is unscaled. FftEngine owns a setup and a scratch buffer holding
 * two work arrays, which both transform calls write.
 */
#include "modules/audio_processing/utility/fft_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/audio_processing/utility/internal/four_lanes.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Layout of the work arrays: element e (one complex value per lane) is eight
// floats, the four real parts then the four imaginary parts. Lane j of element
// e holds input sample 4e + j, so each lane carries one of four interleaved
// sub-sequences.
constexpr size_t kElementFloats = 8;

// Allocates at least one float, with alignment argument 64, and zeroes it. A zero count still
// yields a pointer, and unused table tails read 0.
std::unique_ptr<float[], AlignedFreeDeleter> AlignedFloats(size_t count) {
  std::unique_ptr<float[], AlignedFreeDeleter> block(
      AlignedMalloc<float>(std::max<size_t>(count, 1) * sizeof(float), 64));
  std::memset(block.get(), 0, std::max<size_t>(count, 1) * sizeof(float));
  return block;
}

// Factors of `n` from `trial` (each taken as often as it divides); a 2 found
// after other factors goes to the front. Empty when some factor is not in the
// list.
std::vector<int> Factorize(int n, const int (&trial)[4]) {
  std::vector<int> factors;
  int rest = n;
  for (int f : trial) {
    // rest > 1 stops the loop once everything is divided out, and it keeps n = 0, which every f
    // divides, from looping forever. With trial {4, 2, 3, 5} and n = 24: 4 leaves 6, then 2 goes
    // in front giving {2, 4} and leaves 3, then 3 gives {2, 4, 3}.
    while (rest % f == 0 && rest > 1) {
      if (f == 2 && !factors.empty())
        factors.insert(factors.begin(), 2);
      else
        factors.push_back(f);
      rest /= f;
    }
  }
  // A leftover such as 7 means the size has a factor outside the list.
  if (rest != 1)
    factors.clear();
  return factors;
}

template <typename L>
struct Cx {
  typename L::V re;
  typename L::V im;
};

template <typename L>
Cx<L> LoadElement(const float* base, size_t e) {
  // Element e starts at 8 e floats: real lanes first, then imaginary lanes at +4.
  return {L::Load(base + kElementFloats * e), L::Load(base + kElementFloats * e + 4)};
}

template <typename L>
void StoreElement(float* base, size_t e, const Cx<L>& v) {
  L::Store(base + kElementFloats * e, v.re);
  L::Store(base + kElementFloats * e + 4, v.im);
}

template <typename L>
Cx<L> MulScalar(const Cx<L>& v, float wr, float wi) {
  const typename L::V r = L::Set1(wr);
  const typename L::V i = L::Set1(wi);
  return {L::Sub(L::Mul(v.re, r), L::Mul(v.im, i)), L::Add(L::Mul(v.re, i), L::Mul(v.im, r))};
}

template <typename L>
Cx<L> MulVector(const Cx<L>& v, const typename L::V& wr, const typename L::V& wi) {
  return {L::Sub(L::Mul(v.re, wr), L::Mul(v.im, wi)), L::Add(L::Mul(v.re, wi), L::Mul(v.im, wr))};
}

// cos and sin of 2 pi i / radix.
struct RootsOfUnity {
  explicit RootsOfUnity(int radix) {
    for (int i = 0; i < radix; ++i) {
      cos[i] = static_cast<float>(std::cos(2 * kPi * i / radix));
      sin[i] = static_cast<float>(std::sin(2 * kPi * i / radix));
    }
  }
  float cos[5] = {};
  float sin[5] = {};
};
// Only radix 3 and 5 reach here, since SmallDft returns early for 2 and 4.
const RootsOfUnity& Roots(int radix) {
  static const RootsOfUnity roots3(3);
  static const RootsOfUnity roots5(5);
  return radix == 3 ? roots3 : roots5;
}

// Forward DFT of `radix` points a[0..radix-1] into b.
template <typename L>
void SmallDft(int radix, const Cx<L>* a, Cx<L>* b) {
  if (radix == 2) {
    b[0] = {L::Add(a[0].re, a[1].re), L::Add(a[0].im, a[1].im)};
    b[1] = {L::Sub(a[0].re, a[1].re), L::Sub(a[0].im, a[1].im)};
    return;
  }
  if (radix == 4) {
    const Cx<L> apc = {L::Add(a[0].re, a[2].re), L::Add(a[0].im, a[2].im)};
    const Cx<L> amc = {L::Sub(a[0].re, a[2].re), L::Sub(a[0].im, a[2].im)};
    const Cx<L> bpd = {L::Add(a[1].re, a[3].re), L::Add(a[1].im, a[3].im)};
    const Cx<L> bmd = {L::Sub(a[1].re, a[3].re), L::Sub(a[1].im, a[3].im)};
    b[0] = {L::Add(apc.re, bpd.re), L::Add(apc.im, bpd.im)};
    // b[1] = (a0 - a2) - i (a1 - a3), the forward sign; b[3] takes the opposite rotation.
    b[1] = {L::Add(amc.re, bmd.im), L::Sub(amc.im, bmd.re)};
    b[2] = {L::Sub(apc.re, bpd.re), L::Sub(apc.im, bpd.im)};
    b[3] = {L::Sub(amc.re, bmd.im), L::Add(amc.im, bmd.re)};
    return;
  }
  // Radix 3 and 5: the direct sum with constant roots of unity.
  const RootsOfUnity& roots = Roots(radix);
  // Each term multiplies a[r] by cos - i sin of 2 pi r k / radix, the forward sign; (r * k) %
  // radix keeps the index inside the table.
  for (int k = 0; k < radix; ++k) {
    Cx<L> sum = a[0];
    for (int r = 1; r < radix; ++r) {
      const typename L::V c = L::Set1(roots.cos[(r * k) % radix]);
      const typename L::V s = L::Set1(roots.sin[(r * k) % radix]);
      sum.re = L::Add(sum.re, L::Add(L::Mul(a[r].re, c), L::Mul(a[r].im, s)));
      sum.im = L::Add(sum.im, L::Sub(L::Mul(a[r].im, c), L::Mul(a[r].re, s)));
    }
    b[k] = sum;
  }
}

// One self-sorting pass over a transform of `n` points at stride `s`:
// y[q + s (radix p + k)] = w^(p k) * DFT_radix(x[q + s (p + r m)])_k.
template <typename L>
void Pass(int radix, int n, int s, const float* twiddle, const float* x, float* y) {
  // With m = n / radix blocks at stride s, each iteration reads radix elements spaced s m apart
  // and writes them consecutively at stride s. The output is therefore already in sorted order and
  // needs no separate reordering.
  const int m = n / radix;
  Cx<L> a[5];
  Cx<L> b[5];
  for (int p = 0; p < m; ++p) {
    // The twiddles for block p are radix - 1 (cos, sin) pairs, laid out in NewFftSetup in the same
    // p, k order.
    const float* w = twiddle + 2 * (radix - 1) * p;
    for (int q = 0; q < s; ++q) {
      for (int r = 0; r < radix; ++r)
        a[r] = LoadElement<L>(x, static_cast<size_t>(q + s * (p + r * m)));
      SmallDft<L>(radix, a, b);
      // k = 0 has twiddle w^0 = 1 and is stored without a multiply.
      StoreElement<L>(y, static_cast<size_t>(q + s * radix * p), b[0]);
      for (int k = 1; k < radix; ++k) {
        StoreElement<L>(y, static_cast<size_t>(q + s * (radix * p + k)),
                        MulScalar<L>(b[k], w[2 * (k - 1)], w[2 * (k - 1) + 1]));
      }
    }
  }
}

// Complex transform of 4 * ncvec points held as elements in `a`; the result
// (natural bin order, in elements of four consecutive bins) lands in the
// returned one of `a` and `b`.
template <typename L>
float* ComplexCore(const FftSetup& setup, float* a, float* b) {
  float* in = a;
  float* out = b;
  int n = setup.ncvec;
  int s = 1;
  const float* twiddle = setup.twiddle;
  // ifac holds ncvec and the factor count first, so factors start at index 2. After each pass the
  // length shrinks by the radix, the stride grows by it, and in and out swap, so the latest result
  // is always in `in`.
  for (size_t f = 2; f < setup.ifac.size(); ++f) {
    const int radix = setup.ifac[f];
    Pass<L>(radix, n, s, twiddle, in, out);
    // Skips past this pass's m (radix - 1) pairs: for ncvec 8 with factors {2, 4}, the radix-2
    // pass uses 4 pairs (8 floats) and the radix-4 pass 3 pairs (6 floats).
    twiddle += 2 * (radix - 1) * (n / radix);
    n /= radix;
    s *= radix;
    std::swap(in, out);
  }
  // Combine the four lanes: X(m + q L) = sum_j W^(j m) (-i)^(j q) X_j(m).
  const size_t lane_len = static_cast<size_t>(setup.ncvec);
  // Each iteration takes four elements holding four consecutive bins of each lane transform. After
  // the transposes t[j] holds lane j's bins 4i..4i+3, which are multiplied by W^(j m) from setup.e
  // and combined by a four-point DFT over j.
  for (size_t i = 0; i < lane_len / 4; ++i) {
    Cx<L> t[4];
    for (int j = 0; j < 4; ++j)
      t[j] = LoadElement<L>(in, 4 * i + j);
    L::Transpose(t[0].re, t[1].re, t[2].re, t[3].re);
    L::Transpose(t[0].im, t[1].im, t[2].im, t[3].im);
    for (int j = 1; j < 4; ++j) {
      const float* e = setup.e + kElementFloats * (3 * i + (j - 1));
      t[j] = MulVector<L>(t[j], L::Load(e), L::Load(e + 4));
    }
    Cx<L> y[4];
    SmallDft<L>(4, t, y);
    for (size_t q = 0; q < 4; ++q)
      StoreElement<L>(out, q * lane_len / 4 + i, y[q]);
  }
  return out;
}

template <typename L>
void NegateImaginary(float* elements, size_t count) {
  for (size_t e = 0; e < count; ++e) {
    float* im = elements + kElementFloats * e + 4;
    L::Store(im, L::Neg(L::Load(im)));
  }
}

// Interleaved complex samples (or real pairs) to elements and back.
template <typename L>
void ToElements(const float* interleaved, size_t count, float* elements) {
  for (size_t e = 0; e < count; ++e) {
    typename L::V re;
    typename L::V im;
    // For real input the pairs are consecutive samples, so each complex value is x_2j + i x_2j+1.
    L::Deinterleave(interleaved + kElementFloats * e, re, im);
    L::Store(elements + kElementFloats * e, re);
    L::Store(elements + kElementFloats * e + 4, im);
  }
}

template <typename L>
void FromElements(const float* elements, size_t count, float* interleaved) {
  for (size_t e = 0; e < count; ++e) {
    L::Interleave(interleaved + kElementFloats * e, L::Load(elements + kElementFloats * e),
                  L::Load(elements + kElementFloats * e + 4));
  }
}

// Real post-processing: X_k = E_k + W^k O_k from the half-size complex
// spectrum Z; Nyquist goes to the first imaginary slot.
template <typename L>
void RealForwardFinish(const FftSetup& setup, const float* z, float* x) {
  const size_t count = static_cast<size_t>(setup.ncvec);
  const typename L::V half = L::Set1(0.5f);
  // DC and Nyquist come from bin 0 of Z alone, as Re Z_0 + Im Z_0 and Re Z_0 - Im Z_0; they
  // replace what the loop writes for bin 0.
  const float z0r = z[0];
  const float z0i = z[4];
  for (size_t b = 0; b < count; ++b) {
    const Cx<L> zk = LoadElement<L>(z, b);
    // Bin 4b + l mirrors to bin 4 count - 4b - l. Lane 0 lands in element (count - b) % count
    // (element 0 when b is 0), and lanes 1..3 land in element count - b - 1; both elements are
    // passed to L::MirrorPair.
    const Cx<L> za = LoadElement<L>(z, (count - b) % count);
    const Cx<L> zb = LoadElement<L>(z, count - b - 1);
    const typename L::V mr = L::MirrorPair(za.re, zb.re);
    const typename L::V mi = L::MirrorPair(za.im, zb.im);
    const typename L::V er = L::Mul(half, L::Add(zk.re, mr));
    const typename L::V ei = L::Mul(half, L::Sub(zk.im, mi));
    const typename L::V orr = L::Mul(half, L::Add(zk.im, mi));
    const typename L::V oi = L::Mul(half, L::Sub(mr, zk.re));
    const typename L::V c = L::Load(setup.real_cos.get() + 4 * b);
    const typename L::V s = L::Load(setup.real_sin.get() + 4 * b);
    const Cx<L> xk = {L::Add(er, L::Add(L::Mul(c, orr), L::Mul(s, oi))),
                      L::Add(ei, L::Sub(L::Mul(c, oi), L::Mul(s, orr)))};
    StoreElement<L>(x, b, xk);
  }
  // x[0] and x[4] are lane 0 of element 0, real and imaginary: the packed (DC, Nyquist) pair.
  x[0] = z0r + z0i;
  x[4] = z0r - z0i;
}

// The inverse: Z'_k = (X_k + conj X_-k) + i W^-k (X_k - conj X_-k), twice the
// half-size spectrum, so the unscaled inverse gives n times the samples.
template <typename L>
void RealBackwardStart(const FftSetup& setup, const float* x, float* z) {
  const size_t count = static_cast<size_t>(setup.ncvec);
  const float dc = x[0];
  const float nyquist = x[4];
  for (size_t b = 0; b < count; ++b) {
    const Cx<L> xk = LoadElement<L>(x, b);
    const Cx<L> xa = LoadElement<L>(x, (count - b) % count);
    const Cx<L> xb = LoadElement<L>(x, count - b - 1);
    const typename L::V mr = L::MirrorPair(xa.re, xb.re);
    const typename L::V mi = L::MirrorPair(xa.im, xb.im);
    const typename L::V sr = L::Add(xk.re, mr);
    const typename L::V si = L::Sub(xk.im, mi);
    const typename L::V dr = L::Sub(xk.re, mr);
    const typename L::V di = L::Add(xk.im, mi);
    const typename L::V c = L::Load(setup.real_cos.get() + 4 * b);
    const typename L::V s = L::Load(setup.real_sin.get() + 4 * b);
    const Cx<L> zk = {L::Sub(sr, L::Add(L::Mul(c, di), L::Mul(s, dr))),
                      L::Add(si, L::Sub(L::Mul(c, dr), L::Mul(s, di)))};
    StoreElement<L>(z, b, zk);
  }
  // Bin 0 reverses that packing: (DC + Nyquist) + i (DC - Nyquist) is twice the forward path's
  // Z_0.
  z[0] = dc + nyquist;
  z[4] = dc - nyquist;
}

// Canonical order <-> elements of four bins.
void OrderedFromElements(FftType type, const float* elements, size_t bins, float* ordered) {
  for (size_t k = 0; k < bins; ++k) {
    // Bin k sits in element k / 4, lane k % 4: bin 5 is element 1, lane 1, at floats 9 and 13.
    const float re = elements[kElementFloats * (k / 4) + k % 4];
    const float im = elements[kElementFloats * (k / 4) + 4 + k % 4];
    ordered[2 * k] = re;
    ordered[2 * k + 1] = im;
  }
  // For real spectra the pair of bin 0 already reads (DC, Nyquist).
  (void)type;
}

void ElementsFromOrdered(const float* ordered, size_t bins, float* elements) {
  for (size_t k = 0; k < bins; ++k) {
    elements[kElementFloats * (k / 4) + k % 4] = ordered[2 * k];
    elements[kElementFloats * (k / 4) + 4 + k % 4] = ordered[2 * k + 1];
  }
}

template <typename L>
void Forward(const FftSetup& setup, const float* in, float* out, bool ordered, float* work) {
  const size_t count = static_cast<size_t>(setup.ncvec);
  float* a = work;
  float* b = work + kElementFloats * count;
  ToElements<L>(in, count, a);
  float* spectrum = ComplexCore<L>(setup, a, b);
  // The real post-processing needs a separate destination, so it writes into whichever work array
  // ComplexCore did not return.
  float* other = spectrum == a ? b : a;
  if (setup.transform == FftType::kReal) {
    RealForwardFinish<L>(setup, spectrum, other);
    spectrum = other;
  }
  if (ordered)
    OrderedFromElements(setup.transform, spectrum, 4 * count, out);
  else
    std::memcpy(out, spectrum, kElementFloats * count * sizeof(float));
}

template <typename L>
void Backward(const FftSetup& setup, const float* in, float* out, bool ordered, float* work) {
  const size_t count = static_cast<size_t>(setup.ncvec);
  float* a = work;
  float* b = work + kElementFloats * count;
  if (ordered)
    ElementsFromOrdered(in, 4 * count, a);
  else
    std::memcpy(a, in, kElementFloats * count * sizeof(float));
  if (setup.transform == FftType::kReal) {
    RealBackwardStart<L>(setup, a, b);
    // After the swap `a` holds Z', and b is free as the second ComplexCore buffer.
    std::swap(a, b);
  }
  // The inverse through the forward transform of the conjugate.
  NegateImaginary<L>(a, count);
  float* result = ComplexCore<L>(setup, a, b);
  NegateImaginary<L>(result, count);
  FromElements<L>(result, count, out);
}

template <typename L>
void Convolve(const FftSetup& setup, const float* x, const float* y, float* acc, float scaling) {
  const size_t count = static_cast<size_t>(setup.ncvec);
  // In real spectra, lane 0 of element 0 holds two real values, DC and Nyquist, rather than one
  // complex bin, so they are multiplied separately here. Both are read from acc before the loop
  // overwrites element 0.
  const float dc = acc[0] + x[0] * y[0] * scaling;
  const float nyquist = acc[4] + x[4] * y[4] * scaling;
  const typename L::V s = L::Set1(scaling);
  for (size_t e = 0; e < count; ++e) {
    const Cx<L> xv = LoadElement<L>(x, e);
    const Cx<L> yv = LoadElement<L>(y, e);
    Cx<L> av = LoadElement<L>(acc, e);
    av.re = L::Add(av.re, L::Mul(L::Sub(L::Mul(xv.re, yv.re), L::Mul(xv.im, yv.im)), s));
    av.im = L::Add(av.im, L::Mul(L::Add(L::Mul(xv.re, yv.im), L::Mul(xv.im, yv.re)), s));
    StoreElement<L>(acc, e, av);
  }
  // Complex transforms keep the loop's complex product for bin 0.
  if (setup.transform == FftType::kReal) {
    acc[0] = dc;
    acc[4] = nyquist;
  }
}

}  // namespace

std::unique_ptr<FftSetup> NewFftSetup(int n, FftType type) {
  // Rejects sizes that are not positive multiples of 4.
  if (n <= 0 || n % 4 != 0)
    return nullptr;
  static constexpr int kRealTrial[4] = {4, 2, 3, 5};
  static constexpr int kComplexTrial[4] = {5, 3, 4, 2};
  const int(&trial)[4] = type == FftType::kReal ? kRealTrial : kComplexTrial;
  // n / 4 = 1 also factorises to an empty list, since nothing is left to divide, which is why the
  // factor test excludes it; n = 4 is then rejected by the modulus test below.
  if (Factorize(n / 4, trial).empty() && n / 4 > 1)
    return nullptr;
  // The lane combination handles four bins per element, so ncvec (n / 8 for real, n / 4 for
  // complex) must be a multiple of 4, hence multiples of 32 and 16. Real n = 48 passes the factor
  // test, but 48 % 32 = 16 rejects it.
  if (n % (type == FftType::kReal ? 32 : 16) != 0)
    return nullptr;

  auto setup = std::make_unique<FftSetup>();
  setup->n = n;
  setup->transform = type;
  // ncvec counts elements of four complex values: real n = 64 gives 8, complex n = 64 gives 16.
  setup->ncvec = (type == FftType::kReal ? n / 2 : n) / 4;
  const std::vector<int> factors = Factorize(setup->ncvec, trial);
  // ifac is {ncvec, factor count, factors...}; for real n = 64 the trial order {4, 2, 3, 5} gives
  // {8, 2, 2, 4}.
  setup->ifac = {setup->ncvec, static_cast<int>(factors.size())};
  setup->ifac.insert(setup->ifac.end(), factors.begin(), factors.end());

  const size_t ncvec = static_cast<size_t>(setup->ncvec);
  // The complex sub-transform has 4 * ncvec points.
  const double points = 4.0 * ncvec;
  // One array of 8 ncvec floats: the first 6 ncvec hold the lane-combination factors e, the last 2
  // ncvec the pass twiddles.
  setup->data = AlignedFloats(2 * ncvec * 4);
  setup->e = setup->data.get();
  setup->twiddle = setup->data.get() + 6 * ncvec;
  for (size_t k = 0; k < ncvec; ++k) {
    const size_t i = k / 4;
    const size_t lane = k % 4;
    for (size_t m = 0; m < 3; ++m) {
      // For bin k of each lane transform the factors are W^((m + 1) k) with W = exp(-2 pi i / (4
      // ncvec)). Element 3 (k / 4) + m holds the cosines in lanes 0..3 and the sines at +4,
      // matching the loads in ComplexCore.
      const double angle = -2 * kPi * (m + 1) * k / points;
      setup->e[(2 * (3 * i + m)) * 4 + lane] = static_cast<float>(std::cos(angle));
      setup->e[(2 * (3 * i + m) + 1) * 4 + lane] = static_cast<float>(std::sin(angle));
    }
  }
  // Pass twiddles, pass after pass: for each p, w^(p k) for k = 1..radix-1.
  float* w = setup->twiddle;
  int length = setup->ncvec;
  for (int radix : factors) {
    const int m = length / radix;
    for (int p = 0; p < m; ++p) {
      for (int k = 1; k < radix; ++k) {
        // Angles use the current pass length, which shrinks by each radix in the same order
        // ComplexCore applies the passes.
        const double angle = -2 * kPi * p * k / length;
        *w++ = static_cast<float>(std::cos(angle));
        *w++ = static_cast<float>(std::sin(angle));
      }
    }
    length = m;
  }
  // The twiddles must fit in the 2 ncvec floats after e; for real n = 64 they take 8 + 6 = 14 of
  // 16.
  RTC_CHECK(w <= setup->data.get() + 8 * ncvec);

  if (type == FftType::kReal) {
    setup->real_cos = AlignedFloats(4 * ncvec);
    setup->real_sin = AlignedFloats(4 * ncvec);
    for (size_t k = 0; k < 4 * ncvec; ++k) {
      // One cos and sin per bin of the real post-processing, angle 2 pi k / n for k < n / 2.
      setup->real_cos[k] = static_cast<float>(std::cos(2 * kPi * k / n));
      setup->real_sin[k] = static_cast<float>(std::sin(2 * kPi * k / n));
    }
  }
  return setup;
}

// Storage comes zeroed and 64-aligned from AlignedFloats.
FloatBuffer::FloatBuffer(size_t size) : size_(size), data_(AlignedFloats(size)) {}

FftEngine::FftEngine(size_t fft_size, FftType fft_type, Lanes lanes)
    : fft_size_(fft_size),
      fft_type_(fft_type),
      lanes_(lanes),
      setup_(NewFftSetup(static_cast<int>(fft_size), fft_type)) {
  // An unsupported size aborts here rather than leaving a null setup.
  RTC_CHECK(setup_);
  // Scratch is twice a transform buffer; Forward and Backward split it into the two work arrays a
  // and b.
  scratch_ = std::make_unique<FloatBuffer>(2 * CreateBuffer()->size());
}

FftEngine::~FftEngine() = default;

std::unique_ptr<FloatBuffer> FftEngine::CreateBuffer() const {
  // Real transforms take n floats, complex ones 2n for the interleaved pairs.
  return std::make_unique<FloatBuffer>(fft_type_ == FftType::kReal ? fft_size_ : 2 * fft_size_);
}

void FftEngine::ForwardTransform(const FloatBuffer& in, FloatBuffer* out, bool ordered) {
  // Only buffers of this engine's CreateBuffer size pass the check.
  RTC_CHECK(in.size() == scratch_->size() / 2);
  RTC_CHECK(out->size() == in.size());
  // kSimd selects the SSE2 lanes and anything else the plain lanes; both use the same setup.
  if (lanes_ == Lanes::kSimd)
    Forward<internal::Sse2Lanes>(*setup_, in.data(), out->data(), ordered, scratch_->data());
  else
    Forward<internal::PlainLanes>(*setup_, in.data(), out->data(), ordered, scratch_->data());
}

void FftEngine::BackwardTransform(const FloatBuffer& in, FloatBuffer* out, bool ordered) {
  RTC_CHECK(in.size() == scratch_->size() / 2);
  RTC_CHECK(out->size() == in.size());
  if (lanes_ == Lanes::kSimd)
    Backward<internal::Sse2Lanes>(*setup_, in.data(), out->data(), ordered, scratch_->data());
  else
    Backward<internal::PlainLanes>(*setup_, in.data(), out->data(), ordered, scratch_->data());
}

void FftEngine::FrequencyDomainConvolve(const FloatBuffer& x, const FloatBuffer& y,
                                        FloatBuffer* accumulator, float scaling) {
  RTC_CHECK(x.size() == scratch_->size() / 2);
  RTC_CHECK(y.size() == x.size());
  RTC_CHECK(accumulator->size() == x.size());
  if (lanes_ == Lanes::kSimd) {
    Convolve<internal::Sse2Lanes>(*setup_, x.data(), y.data(), accumulator->data(), scaling);
  } else {
    Convolve<internal::PlainLanes>(*setup_, x.data(), y.data(), accumulator->data(), scaling);
  }
}

}  // namespace vrtc
