// Arithmetic in GF(2^8) with the primitive polynomial x^8+x^6+x^3+x^2+1
// (0x14D) and generator 2, over single bytes and whole buffers: the field of
// the Reed-Solomon FEC code.
//
//   RSFEC::GfInit(2);                          // once; later calls are free
//   RSFEC::GfMulAddMem(repair, coefficient, data, block_size);  // repair ^= c·data
//   uint8_t q = RSFEC::GfDiv(RSFEC::GfMul(a, b), b);             // == a
//
// Buffers may have any length and alignment. Multiplication runs through
// 16-byte nibble-table lookups (SSSE3 pshufb) when the processor has them,
// else through the byte table; both give identical bytes.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_GF256_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_GF256_H_

#include <stdint.h>

namespace RSFEC {

// Builds the tables once per process and runs their self-test. -1 when
// `version` is not 2; -3 when the self-test failed; 0 otherwise (also when
// already built). Safe to call from several threads at once: every caller
// returns only after the tables are complete.
int GfInit(int version);

// Single bytes (the tables must be built).
uint8_t GfMul(uint8_t x, uint8_t y);
// x / y; 0 when y is 0.
uint8_t GfDiv(uint8_t x, uint8_t y);
uint8_t GfInv(uint8_t x);

// dst ^= src.
void GfAddMem(void* dst, const void* src, int bytes);
// dst ^= a ^ b.
void GfAdd2Mem(void* dst, const void* a, const void* b, int bytes);
// dst = a ^ b.
void GfAddSetMem(void* dst, const void* a, const void* b, int bytes);
// dst = y·src; src may equal dst.
void GfMulMem(void* dst, const void* src, uint8_t y, int bytes);
// dst ^= y·src.
void GfMulAddMem(void* dst, uint8_t y, const void* src, int bytes);

// Whether the 16-byte lookups are in use.
bool GfVectorLookupsEnabled();
// Turns them off (or back on where the processor has them), so tests and
// benchmarks can compare both paths. Not for use while other threads code.
void GfSetVectorLookupsForTesting(bool enabled);

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_GF256_H_
