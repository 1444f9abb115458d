// The lookup tables behind gf256.h, for the coder's inner loops and the
// tests that check their layout. Filled once by RSFEC::GfInit.
//
//   const RSFEC::internal::GfTables& t = RSFEC::internal::Tables();
//   uint8_t product = t.mul[y][x];
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_INTERNAL_GF256_TABLES_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_INTERNAL_GF256_TABLES_H_

#include <stdint.h>

namespace RSFEC {
namespace internal {

struct GfTables {
  // exp[i] = 2^i for i < 510 (period 255), exp[510] = 1, then zeros, so
  // that a product involving 0 (log 512) lands on 0.
  uint8_t exp[1025];
  uint16_t log[256];
  uint8_t mul[256][256];  // mul[y][x] = x·y
  uint8_t div[256][256];  // div[y][x] = x/y, 0 for y = 0
  uint8_t inv[256];
  uint8_t sqr[256];
  // y·b = lo[y][b & 15] ^ hi[y][b >> 4].
  alignas(16) uint8_t lo[256][16];
  alignas(16) uint8_t hi[256][16];
};

// The tables, built on first use.
const GfTables& Tables();

}  // namespace internal
}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_INTERNAL_GF256_TABLES_H_
