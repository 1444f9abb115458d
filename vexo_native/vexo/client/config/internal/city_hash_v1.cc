/*
 * Computes an unseeded 64-bit hash of a byte string, choosing one of four mixes by length: up to
 * 16 bytes, 17 to 32, 33 to 64, and longer. Each mix reads the text as little-endian 32- or 64-bit
 * words, often from both ends so that overlapping reads cover every byte. The words are folded
 * through HashLen16 and multiply, rotate and shift steps. A text over 64 bytes first hashes its
 * last 64 bytes into five state words (x, y, z and the pairs v, w), then feeds 64-byte chunks from
 * the start.
 */
#include "vexo_native/vexo/client/config/internal/city_hash_v1.h"


#include <utility>

namespace vexo {
namespace client {
namespace config_manager {
namespace internal {

namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t k3 = 0xc949d7c7509e6557ULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// Words are little-endian whatever the host's byte order.
uint64_t Fetch64(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  uint64_t value = 0;
  // Builds the value from the highest byte down, so b[7] ends up in the top byte and b[0] in the
  // bottom one.
  for (int i = 7; i >= 0; --i) value = (value << 8) | b[i];
  return value;
}

uint32_t Fetch32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint64_t Rotate(uint64_t value, int shift) {
  // A shift of 0 returns the value unchanged because shifting a 64-bit value by 64 is undefined.
  return shift == 0 ? value : ((value >> shift) | (value << (64 - shift)));
}

// Only called with 0 < shift < 64.
uint64_t RotateByAtLeast1(uint64_t value, int shift) {
  return (value >> shift) | (value << (64 - shift));
}

uint64_t ShiftMix(uint64_t value) { return value ^ (value >> 47); }

uint64_t HashLen16(uint64_t low, uint64_t high) {
  uint64_t a = (low ^ high) * kMul;
  a ^= (a >> 47);
  uint64_t b = (high ^ a) * kMul;
  b ^= (b >> 47);
  b *= kMul;
  return b;
}

uint64_t HashLen0to16(const char* s, size_t len) {
  // 9 to 16 bytes: the first and last 8 bytes overlap when len < 16 (len 9 reads bytes 0-7 and
  // 1-8). The rotate amount len is 9..16, within RotateByAtLeast1's range.
  if (len > 8) {
    const uint64_t a = Fetch64(s);
    const uint64_t b = Fetch64(s + len - 8);
    return HashLen16(a, RotateByAtLeast1(b + len, static_cast<int>(len))) ^ b;
  }
  // 4 to 8 bytes: the first and last four bytes, overlapping when len < 8 (len 5 reads bytes 0-3
  // and 1-4).
  if (len >= 4) {
    const uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4));
  }
  // 1 to 3 bytes: the first, middle and last byte. For len 1 all three are s[0]; for len 2 the
  // middle one is s[1].
  if (len > 0) {
    const uint8_t a = static_cast<uint8_t>(s[0]);
    const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    const uint8_t c = static_cast<uint8_t>(s[len - 1]);
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return ShiftMix(y * k2 ^ z * k3) * k2;
  }
  // The empty text hashes to k2 without reading s.
  return k2;
}

uint64_t HashLen17to32(const char* s, size_t len) {
  // Reads bytes 0-15 and the last 16 bytes, which overlap when len < 32 (len 17 shares 15 bytes).
  const uint64_t a = Fetch64(s) * k1;
  const uint64_t b = Fetch64(s + 8);
  const uint64_t c = Fetch64(s + len - 8) * k2;
  const uint64_t d = Fetch64(s + len - 16) * k0;
  return HashLen16(Rotate(a - b, 43) + Rotate(c, 30) + d, a + Rotate(b ^ k3, 20) - c + len);
}

// A weak mix of 32 bytes into two seeds.
std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y,
                                                     uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = Rotate(b + a + z, 21);
  // c keeps a as it was after the first addition and goes into the second half of the result.
  const uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return std::make_pair(a + z, b + c);
}

std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a,
                                b);
}

uint64_t HashLen33to64(const char* s, size_t len) {
  // Two rounds of the same pattern, the first on bytes 0-31 and the second on the last 32 bytes;
  // they overlap when len < 64.
  uint64_t z = Fetch64(s + 24);
  uint64_t a = Fetch64(s) + (len + Fetch64(s + len - 16)) * k0;
  uint64_t b = Rotate(a + z, 52);
  uint64_t c = Rotate(a, 37);
  a += Fetch64(s + 8);
  c += Rotate(a, 7);
  a += Fetch64(s + 16);
  const uint64_t vf = a + z;
  const uint64_t vs = b + Rotate(a, 31) + c;
  a = Fetch64(s + 16) + Fetch64(s + len - 32);
  z = Fetch64(s + len - 8);
  b = Rotate(a + z, 52);
  c = Rotate(a, 37);
  a += Fetch64(s + len - 24);
  c += Rotate(a, 7);
  a += Fetch64(s + len - 16);
  const uint64_t wf = a + z;
  const uint64_t ws = b + Rotate(a, 31) + c;
  const uint64_t r = ShiftMix((vf + ws) * k2 + (wf + vs) * k0);
  return ShiftMix(r * k0 + vs) * k2;
}

}  // namespace

uint64_t CityHash64V1(const char* s, size_t len) {
  // The bounds are inclusive: 16 bytes take the short mix, 17 the 17-32 mix, 64 the 33-64 mix, and
  // 65 the long path.
  if (len <= 16) return HashLen0to16(s, len);
  if (len <= 32) return HashLen17to32(s, len);
  if (len <= 64) return HashLen33to64(s, len);

  // Longer texts: the tail first, then 64-byte chunks with 56 bytes of state.
  uint64_t x = Fetch64(s + len - 40);
  uint64_t y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
  uint64_t z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
  std::pair<uint64_t, uint64_t> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
  std::pair<uint64_t, uint64_t> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + Fetch64(s);

  // The chunks cover len rounded down to a multiple of 64 (the tail above
  // already covered the rest).
  len = (len - 1) & ~static_cast<size_t>(63);
  do {
    x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
    y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + Fetch64(s + 40);
    z = Rotate(z + w.first, 33) * k1;
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
    // After the swap, the next chunk applies x's formula to the old z and z's formula to the new
    // x.
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z,
                   HashLen16(v.second, w.second) + x);
}

}  // namespace internal
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
