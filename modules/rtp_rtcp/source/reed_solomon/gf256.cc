/*
 * Builds the GF(2^8) exponent, log, product, quotient and nibble tables once per process and does
 * byte and whole-buffer field arithmetic with them. GfInit, or the first table use through
 * EnsureTables, runs InitOnce under a once-flag: it picks the SSSE3 path from a CPU check, fills
 * the tables, raises a release flag and runs the self-test. Addition is XOR in word-sized chunks.
 * Multiplication goes through Multiply, which lets the 16-byte shuffle path take whole 16-byte
 * chunks and finishes the rest with one row of the product table. The shared globals change only
 * during initialisation, apart from the testing switch.
 */
#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "modules/rtp_rtcp/source/reed_solomon/internal/gf256_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks builds that compile the shuffle path in; the CPU check still decides at run time.
#define RSFEC_HAVE_SSSE3_PATH 1
#endif

namespace RSFEC {
namespace {

// The reduction polynomial: a doubled value that reaches bit 8 is XORed with it.
constexpr unsigned kPolynomial = 0x14D;
// An index into the zero tail of exp, so exp of any log sum that includes it is 0.
constexpr uint16_t kLogOfZero = 512;

internal::GfTables g_tables;
std::once_flag g_init_once;
// Raised with release order only once the tables are full; readers load it with acquire order.
std::atomic<bool> g_initialised{false};
// Only the call that ran InitOnce reports this result.
int g_init_result = 0;
// Chooses Multiply's path; set from the CPU check and changed afterwards only by the testing
// switch.
std::atomic<bool> g_vector_lookups{false};

bool ProcessorHasSsse3() {
#if defined(RSFEC_HAVE_SSSE3_PATH)
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

void BuildTables(internal::GfTables* t) {
  // Zeroing first leaves row and column 0 of mul and div, inv[0] and the tail of exp at 0, because
  // the loops below start at 1.
  memset(t, 0, sizeof(*t));
  unsigned value = 1;
  t->exp[0] = 1;
  // Powers of the generator 2: double and reduce, e.g. 2^8 = 256 becomes 256 ^ 0x14D = 0x4D.
  for (int i = 1; i < 255; ++i) {
    value <<= 1;
    if (value >= 256) value ^= kPolynomial;
    t->exp[i] = static_cast<uint8_t>(value);
  }
  t->exp[255] = 1;
  // A second period, so a sum of two logs, at most 255 + 255 = 510, indexes exp without a modulo.
  for (int i = 256; i < 510; ++i) t->exp[i] = t->exp[i % 255];
  t->exp[510] = 1;
  // exp[511..1024] stay 0.
  for (int i = 1; i < 255; ++i) t->log[t->exp[i]] = static_cast<uint16_t>(i);
  // log[1] is 255 instead of 0, keeping every nonzero log in 1..255: mul[1][1] reads exp[510] = 1,
  // and a quotient index log x + 255 - log y stays within 1..509.
  t->log[1] = 255;
  t->log[0] = kLogOfZero;
  for (int y = 1; y < 256; ++y) {
    for (int x = 1; x < 256; ++x) {
      // x·y = 2^(log x + log y) and x/y = 2^(log x - log y); the added 255 keeps the quotient
      // index from going negative.
      t->mul[y][x] = t->exp[t->log[x] + t->log[y]];
      t->div[y][x] = t->exp[t->log[x] + 255 - t->log[y]];
    }
  }
  for (int x = 0; x < 256; ++x) {
    // 1/x read from div; inv[0] stays 0 from the memset.
    t->inv[x] = t->div[x][1];
    t->sqr[x] = t->mul[x][x];
  }
  for (int y = 0; y < 256; ++y) {
    for (int n = 0; n < 16; ++n) {
      // Multiplication distributes over XOR, so y·b = y·(b & 15) ^ y·(b & 0xF0), and two 16-entry
      // rows per y cover every byte for the shuffle path.
      t->lo[y][n] = t->mul[y][n];
      t->hi[y][n] = t->mul[y][n << 4];
    }
  }
}

// Checks the tables and the buffer operations over a 63-byte buffer that
// sentinel bytes guard on both sides.
int SelfTest(const internal::GfTables& t) {
  // Row and column 0 must be 0, row 1 must be the identity, and division must undo every product
  // from either side.
  for (int x = 1; x < 256; ++x) {
    if (t.mul[x][0] != 0 || t.mul[0][x] != 0 || t.mul[1][x] != x) return -3;
    for (int y = 1; y < 256; ++y) {
      const uint8_t product = t.mul[y][x];
      if (t.div[x][product] != y || t.div[y][product] != x) return -3;
    }
  }
  // 63 is not a multiple of 16: the shuffle path takes 48 bytes and the scalar loop 15, and
  // XorInto runs its 16-, 4- and 1-byte loops three times each, so every tail path runs.
  constexpr int kLength = 63;
  constexpr uint8_t kSentinel = 0x5A;
  uint8_t guarded[kLength + 2];
  uint8_t* const buf = guarded + 1;
  uint8_t a[kLength];
  uint8_t b[kLength];
  // Refills the buffer and restores both guards, which any write past either end would change.
  auto reset = [&](uint8_t fill) {
    guarded[0] = guarded[kLength + 1] = kSentinel;
    memset(buf, fill, kLength);
  };
  auto all = [&](uint8_t expected) {
    for (int i = 0; i < kLength; ++i) {
      if (buf[i] != expected) return false;
    }
    return guarded[0] == kSentinel && guarded[kLength + 1] == kSentinel;
  };
  reset(0xF7);
  memset(a, 0x1F, kLength);
  GfAddMem(buf, a, kLength);
  // 0xF7 ^ 0x1F = 0xE8.
  if (!all(0xE8)) return -3;
  reset(0x1F);
  memset(a, 0xF7, kLength);
  memset(b, 0x71, kLength);
  GfAdd2Mem(buf, a, b, kLength);
  // 0x1F ^ 0xF7 ^ 0x71 = 0x99.
  if (!all(0x99)) return -3;
  reset(0x00);
  memset(a, 0xAA, kLength);
  memset(b, 0x6C, kLength);
  GfAddSetMem(buf, a, b, kLength);
  // 0xAA ^ 0x6C = 0xC6, with dst distinct from both sources.
  if (!all(0xC6)) return -3;
  reset(0xAA);
  memset(a, 0x55, kLength);
  GfMulAddMem(buf, 108, a, kLength);
  // The buffer results are checked against the scalar table verified above.
  if (!all(static_cast<uint8_t>(0xAA ^ t.mul[108][0x55]))) return -3;
  reset(0x00);
  memset(a, 0xAA, kLength);
  GfMulMem(buf, a, 162, kLength);
  if (!all(t.mul[162][0xAA])) return -3;
  return 0;
}

void InitOnce() {
  g_vector_lookups.store(ProcessorHasSsse3());
  BuildTables(&g_tables);
  // The flag goes up only now: a coder made at once on another thread must
  // never see half-built tables.
  g_initialised.store(true, std::memory_order_release);
  // The self-test runs after the flag goes up: readers through EnsureTables then skip GfInit,
  // while GfInit callers still wait in call_once until it ends.
  g_init_result = SelfTest(g_tables);
}

inline const internal::GfTables& EnsureTables() {
  // Initialises lazily for callers that never called GfInit; the acquire load pairs with the
  // release store in InitOnce.
  if (!g_initialised.load(std::memory_order_acquire)) GfInit(2);
  return g_tables;
}

// XOR over 64, 16, 4 and then single bytes; memcpy keeps unaligned access
// defined and compiles to plain loads.
inline void XorInto(uint8_t* dst, const uint8_t* src, int bytes) {
  int i = 0;
  for (; i + 64 <= bytes; i += 64) {
    uint64_t d[8], s[8];
    memcpy(d, dst + i, 64);
    memcpy(s, src + i, 64);
    for (int w = 0; w < 8; ++w) d[w] ^= s[w];
    memcpy(dst + i, d, 64);
  }
  for (; i + 16 <= bytes; i += 16) {
    uint64_t d[2], s[2];
    memcpy(d, dst + i, 16);
    memcpy(s, src + i, 16);
    d[0] ^= s[0];
    d[1] ^= s[1];
    memcpy(dst + i, d, 16);
  }
  for (; i + 4 <= bytes; i += 4) {
    uint32_t d, s;
    memcpy(&d, dst + i, 4);
    memcpy(&s, src + i, 4);
    d ^= s;
    memcpy(dst + i, &d, 4);
  }
  // The byte loop finishes the 0..3 leftover bytes.
  for (; i < bytes; ++i) dst[i] ^= src[i];
}

#if defined(RSFEC_HAVE_SSSE3_PATH)
// Returns the bytes handled (a multiple of 16); the caller does the rest.
__attribute__((target("ssse3"))) int MulVector(uint8_t* dst, const uint8_t* src,
                                               const uint8_t* lo, const uint8_t* hi, int bytes,
                                               bool accumulate) {
  // Aligned loads are valid here because each lo and hi row is 16 bytes inside a 16-byte-aligned
  // array.
  const __m128i lo_table = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i hi_table = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  int i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i low = _mm_and_si128(x, nibble);
    // The 64-bit shift drags bits of the neighbouring byte into each byte's upper half; the mask
    // drops them and also clears the top bit, which would make pshufb write 0.
    const __m128i high = _mm_and_si128(_mm_srli_epi64(x, 4), nibble);
    // Each shuffle looks up 16 bytes at once, and lo[y][low] ^ hi[y][high] = y·x for every byte.
    __m128i product =
        _mm_xor_si128(_mm_shuffle_epi8(lo_table, low), _mm_shuffle_epi8(hi_table, high));
    if (accumulate) {
      product = _mm_xor_si128(product, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), product);
  }
  return i;
}
#endif

// row is mul[y], so row[b] = b·y; the loops are unrolled by 8, with a byte loop for the rest.
inline void MulScalar(uint8_t* dst, const uint8_t* src, const uint8_t* row, int bytes,
                      bool accumulate) {
  int i = 0;
  if (accumulate) {
    for (; i + 8 <= bytes; i += 8) {
      dst[i] ^= row[src[i]];
      dst[i + 1] ^= row[src[i + 1]];
      dst[i + 2] ^= row[src[i + 2]];
      dst[i + 3] ^= row[src[i + 3]];
      dst[i + 4] ^= row[src[i + 4]];
      dst[i + 5] ^= row[src[i + 5]];
      dst[i + 6] ^= row[src[i + 6]];
      dst[i + 7] ^= row[src[i + 7]];
    }
    for (; i < bytes; ++i) dst[i] ^= row[src[i]];
  } else {
    for (; i + 8 <= bytes; i += 8) {
      dst[i] = row[src[i]];
      dst[i + 1] = row[src[i + 1]];
      dst[i + 2] = row[src[i + 2]];
      dst[i + 3] = row[src[i + 3]];
      dst[i + 4] = row[src[i + 4]];
      dst[i + 5] = row[src[i + 5]];
      dst[i + 6] = row[src[i + 6]];
      dst[i + 7] = row[src[i + 7]];
    }
    for (; i < bytes; ++i) dst[i] = row[src[i]];
  }
}

void Multiply(uint8_t* dst, const uint8_t* src, uint8_t y, int bytes, bool accumulate) {
  const internal::GfTables& t = EnsureTables();
  int done = 0;
#if defined(RSFEC_HAVE_SSSE3_PATH)
  // Relaxed order suffices, since the flag only chooses between two paths that give the same
  // bytes.
  if (g_vector_lookups.load(std::memory_order_relaxed)) {
    done = MulVector(dst, src, t.lo[y], t.hi[y], bytes, accumulate);
  }
#endif
  // Covers what the vector path left, 0..15 bytes, or the whole buffer when that path is off.
  MulScalar(dst + done, src + done, t.mul[y], bytes - done, accumulate);
}

}  // namespace

namespace internal {
const GfTables& Tables() { return EnsureTables(); }
}  // namespace internal

int GfInit(int version) {
  // Only version 2 exists; any other value leaves the tables unbuilt.
  if (version != 2) return -1;
  if (g_initialised.load(std::memory_order_acquire)) {
    // A second caller waits here until the first finished its self-test.
    std::call_once(g_init_once, InitOnce);
    return 0;
  }
  bool built_here = false;
  // The lambda runs only in the thread that wins call_once; the others block until it returns and
  // then see built_here false.
  std::call_once(g_init_once, [&built_here] {
    InitOnce();
    built_here = true;
  });
  // A self-test failure therefore reaches only the first caller.
  return built_here ? g_init_result : 0;
}

uint8_t GfMul(uint8_t x, uint8_t y) { return EnsureTables().mul[y][x]; }
// div[0][x] stays 0, so dividing by 0 gives 0.
uint8_t GfDiv(uint8_t x, uint8_t y) { return EnsureTables().div[y][x]; }
// inv[0] is 0.
uint8_t GfInv(uint8_t x) { return EnsureTables().inv[x]; }

void GfAddMem(void* dst, const void* src, int bytes) {
  // A length of zero or less does nothing, in this and every buffer function below.
  if (bytes <= 0) return;
  XorInto(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), bytes);
}

void GfAdd2Mem(void* dst, const void* a, const void* b, int bytes) {
  if (bytes <= 0) return;
  XorInto(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(a), bytes);
  XorInto(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(b), bytes);
}

void GfAddSetMem(void* dst, const void* a, const void* b, int bytes) {
  if (bytes <= 0) return;
  uint8_t* out = static_cast<uint8_t*>(dst);
  // dst is b, so XOR a into it in place.
  if (out == b) {
    XorInto(out, static_cast<const uint8_t*>(a), bytes);
    return;
  }
  // dst equal to a needs no copy; memmove allows a to overlap dst.
  if (out != a) memmove(out, a, bytes);
  XorInto(out, static_cast<const uint8_t*>(b), bytes);
}

void GfMulMem(void* dst, const void* src, uint8_t y, int bytes) {
  if (bytes <= 0) return;
  // 0 and 1 need no table: y = 0 clears the buffer, y = 1 copies it unless the copy would be in
  // place.
  if (y == 0) {
    memset(dst, 0, bytes);
  } else if (y == 1) {
    if (dst != src) memmove(dst, src, bytes);
  } else {
    // In place works because each chunk is read before it is written.
    Multiply(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), y, bytes, false);
  }
}

void GfMulAddMem(void* dst, uint8_t y, const void* src, int bytes) {
  // y = 0 adds nothing, and y = 1 is plain XOR.
  if (bytes <= 0 || y == 0) return;
  if (y == 1) {
    GfAddMem(dst, src, bytes);
    return;
  }
  Multiply(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), y, bytes, true);
}

bool GfVectorLookupsEnabled() {
  // Initialises first so the CPU check has set the flag before it is read.
  EnsureTables();
  return g_vector_lookups.load();
}

void GfSetVectorLookupsForTesting(bool enabled) {
  // Initialising first stops a later InitOnce from overwriting this setting; the flag goes up only
  // where the processor has SSSE3.
  EnsureTables();
  g_vector_lookups.store(enabled && ProcessorHasSsse3());
}

}  // namespace RSFEC
