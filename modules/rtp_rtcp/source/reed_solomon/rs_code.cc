/*
 * Encodes and decodes a systematic Reed-Solomon erasure code over GF(2^8). Data rows 0..k-1 are
 * the source blocks, and repair rows k..k+m-1 are combinations of them whose coefficients
 * RsMatrixElement gives; every coefficient of row k is 1. RsEncode writes the m repair blocks back
 * to back. RsDecode takes exactly k received blocks tagged with rows, overwrites the repair blocks
 * with the missing data and relabels them. It removes the known data from each repair block, then
 * solves the small square system by Gauss-Jordan elimination, with an XOR-only route for a lone
 * parity row and a copy rule for k = 1.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"

#include <string.h>

#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"

namespace RSFEC {
namespace {

// Rows are numbered by bytes, so k + m can be at most 256.
constexpr int kMaxRows = 256;
// Matrices up to this many bytes (45 erasures) live on the stack.
constexpr int kStackMatrixBytes = 2048;

int ValidateParams(const RsParams& params) {
  if (params.k <= 0 || params.m <= 0 || params.B <= 0) return kRsBadParameter;
  if (params.k + params.m > kMaxRows) return kRsTooManyRows;
  return kRsOk;
}

// Solves A·X = R in place by Gauss-Jordan elimination, where row i of A is
// G(r_i, e) over the erased rows e and R_i is repair[i]'s buffer with the
// received data already removed. A Cauchy matrix with distinct rows and
// columns is never singular, so a pivot always exists. Afterwards
// repair[c] holds the data of erased[c].
void SolveErasures(const RsParams& params, RsBlock** repair, const uint8_t* erased, int n,
                   uint8_t* matrix) {
  // A[i][e] = G(row of repair[i], erased[e]), stored row-major as n × n bytes.
  for (int i = 0; i < n; ++i) {
    for (int e = 0; e < n; ++e) {
      matrix[i * n + e] = RsMatrixElement(params.k, repair[i]->row, erased[e]);
    }
  }
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    while (pivot < n && matrix[pivot * n + c] == 0) ++pivot;
    if (pivot == n) return;  // unreachable for a Cauchy matrix
    if (pivot != c) {
      // Matrix rows and repair pointers are swapped together, so row i keeps describing repair[i].
      for (int e = 0; e < n; ++e) std::swap(matrix[pivot * n + e], matrix[c * n + e]);
      std::swap(repair[pivot], repair[c]);
    }
    uint8_t* pivot_row = matrix + c * n;
    // Scales the pivot to 1 on both the matrix row and its buffer; GfMulMem allows src equal to
    // dst.
    const uint8_t scale = GfInv(pivot_row[c]);
    if (scale != 1) {
      GfMulMem(pivot_row, pivot_row, scale, n);
      GfMulMem(repair[c]->block, repair[c]->block, scale, params.B);
    }
    // Clears column c from every other row; after the last column A is the identity and each
    // buffer holds one erased block.
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      const uint8_t factor = matrix[i * n + c];
      if (factor == 0) continue;
      GfMulAddMem(matrix + i * n, factor, pivot_row, n);
      GfMulAddMem(repair[i]->block, factor, repair[c]->block, params.B);
    }
  }
  // Relabels through the swapped pointers, so each block's row names the data it now holds.
  for (int c = 0; c < n; ++c) repair[c]->row = erased[c];
}

}  // namespace

uint8_t RsMatrixElement(int k, int row, int column) {
  // (column ^ k) / (row ^ column), where XOR is field addition. For the parity row k this is 1 in
  // every column; a repair row is at least k and a data column below k, so the divisor is never 0
  // there.
  return GfDiv(static_cast<uint8_t>(column ^ k), static_cast<uint8_t>(row ^ column));
}

void RsEncodeBlock(const RsParams& params, const RsBlock* data, int row, uint8_t* out) {
  const int k = params.k;
  const int bytes = params.B;
  // With k = 1 every repair block is a copy of the single data block, matching RsDecode.
  if (k == 1) {
    memcpy(out, data[0].block, bytes);
    return;
  }
  if (row == k) {
    // The parity row: XOR only.
    GfAddSetMem(out, data[0].block, data[1].block, bytes);
    int j = 2;
    for (; j + 1 < k; j += 2) GfAdd2Mem(out, data[j].block, data[j + 1].block, bytes);
    if (j < k) GfAddMem(out, data[j].block, bytes);
    return;
  }
  // out = Σ G(row, j)·d_j: the first term sets out and the rest accumulate.
  GfMulMem(out, data[0].block, RsMatrixElement(k, row, 0), bytes);
  for (int j = 1; j < k; ++j) GfMulAddMem(out, RsMatrixElement(k, row, j), data[j].block, bytes);
}

int RsEncode(const RsParams& params, const RsBlock* data, uint8_t* out) {
  const int valid = ValidateParams(params);
  if (valid != kRsOk) return valid;
  if (data == nullptr || out == nullptr) return kRsNullBuffer;
  for (int j = 0; j < params.k; ++j) {
    if (data[j].block == nullptr) return kRsNullBuffer;
  }
  GfInit(2);
  for (int i = 0; i < params.m; ++i) {
    // Repair row k + i goes to the i-th B-byte slot of out.
    RsEncodeBlock(params, data, params.k + i, out + static_cast<size_t>(i) * params.B);
  }
  return kRsOk;
}

int RsDecode(const RsParams& params, RsBlock* blocks) {
  const int valid = ValidateParams(params);
  if (valid != kRsOk) return valid;
  if (blocks == nullptr) return kRsNullBuffer;
  const int k = params.k;
  bool data_seen[kMaxRows] = {};
  bool repair_seen[kMaxRows] = {};
  // Each block must be a distinct data row or a distinct repair row; with k distinct rows, the
  // number of repair blocks equals the number of missing data rows.
  for (int i = 0; i < k; ++i) {
    if (blocks[i].block == nullptr) return kRsNullBuffer;
    const int row = blocks[i].row;
    if (row < k) {
      if (data_seen[row]) return kRsRepeatedDataRow;
      data_seen[row] = true;
    } else {
      if (row >= k + params.m || repair_seen[row]) return kRsBadRepairRow;
      repair_seen[row] = true;
    }
  }
  GfInit(2);
  if (k == 1) {
    // Every repair block of a one-block group is a copy of it.
    blocks[0].row = 0;
    return kRsOk;
  }
  std::vector<RsBlock*> data;
  std::vector<RsBlock*> repair;
  data.reserve(k);
  // Only pointers are sorted; the blocks stay in place, and only their buffers and rows change.
  for (int i = 0; i < k; ++i) (blocks[i].row < k ? data : repair).push_back(&blocks[i]);
  const int n = static_cast<int>(repair.size());
  if (n == 0) return kRsOk;
  uint8_t erased[kMaxRows];
  int erased_count = 0;
  for (int row = 0; row < k; ++row) {
    if (!data_seen[row]) erased[erased_count++] = static_cast<uint8_t>(row);
  }

  // With only the parity row, the missing block is the parity XOR the k - 1 present blocks; k = 3
  // with rows 0, 2 and 3 gives d1 = p ^ d0 ^ d2.
  if (n == 1 && repair[0]->row == k) {
    uint8_t* out = repair[0]->block;
    size_t j = 0;
    for (; j + 1 < data.size(); j += 2) GfAdd2Mem(out, data[j]->block, data[j + 1]->block, params.B);
    if (j < data.size()) GfAddMem(out, data[j]->block, params.B);
    repair[0]->row = erased[0];
    return kRsOk;
  }

  // Removes each received block's share from every repair block, leaving only the contributions of
  // the erased rows.
  for (const RsBlock* received : data) {
    for (RsBlock* r : repair) {
      GfMulAddMem(r->block, RsMatrixElement(k, r->row, received->row), received->block, params.B);
    }
  }
  uint8_t stack_matrix[kStackMatrixBytes];
  std::vector<uint8_t> heap_matrix;
  uint8_t* matrix = stack_matrix;
  if (n * n > kStackMatrixBytes) {
    heap_matrix.resize(static_cast<size_t>(n) * n);
    matrix = heap_matrix.data();
  }
  SolveErasures(params, repair.data(), erased, n, matrix);
  return kRsOk;
}

}  // namespace RSFEC
