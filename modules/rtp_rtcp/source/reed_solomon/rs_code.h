// The Reed-Solomon erasure code of RS FEC: a systematic MDS code over
// GF(2^8) built on a Cauchy matrix. A group has k data blocks (rows 0..k-1)
// and m repair blocks (rows k..k+m-1) of B bytes each; any k distinct rows
// give back all data blocks. Repair row r is the sum over j of G(r, j)·D_j
// with G(r, j) = (j ^ k) / (r ^ j), so row k is the XOR of the data.
//
//   RSFEC::RsParams params{k, m, block_size};
//   std::vector<RSFEC::RsBlock> data = ...;       // k blocks, column order
//   RSFEC::RsEncode(params, data.data(), repair);  // m·B bytes
//
//   RSFEC::RsBlock received[k] = ...;  // any k rows, data and repair mixed
//   if (RSFEC::RsDecode(params, received) == 0)
//     // each repair descriptor now holds a lost data block and names its row
//
// Stateless apart from the field tables (gf256.h).
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_CODE_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_CODE_H_

#include <stdint.h>

namespace RSFEC {

struct RsBlock {
  uint8_t* block = nullptr;  // B bytes
  uint8_t row = 0;
};

struct RsParams {
  int k = 0;
  int m = 0;
  int B = 0;  // block length in bytes
};

// Results of the coder.
constexpr int kRsOk = 0;
constexpr int kRsBadParameter = -1;   // k, m or B not positive
constexpr int kRsTooManyRows = -2;    // k + m above 256
constexpr int kRsNullBuffer = -3;
constexpr int kRsRepeatedDataRow = -5;
// A repair row outside k..k+m-1, or given twice: the rows could not recover
// the data (they come from packet headers, so this is a peer's fault).
constexpr int kRsBadRepairRow = -6;

// The matrix element G(r, j) for a group of k data blocks.
uint8_t RsMatrixElement(int k, int row, int column);

// One repair block of row `row` (k <= row < k + m) from the k data blocks
// (descriptor rows are not read: column j is entry j).
void RsEncodeBlock(const RsParams& params, const RsBlock* data, int row, uint8_t* out);

// The m repair blocks of rows k..k+m-1, one after another into `out`
// (m·B bytes).
int RsEncode(const RsParams& params, const RsBlock* data, uint8_t* out);

// `blocks` holds k descriptors: received data blocks (row < k) and repair
// blocks (row >= k) in any order. On success each repair descriptor's buffer
// holds a lost data block and its row names that data row. On an error no
// buffer has been changed.
int RsDecode(const RsParams& params, RsBlock* blocks);

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_CODE_H_
