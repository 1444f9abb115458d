// A stand-in RQ erasure coder for tests, built on the Reed-Solomon code: it
// keeps the wrapper contract (source slots 0..k-1, repair slots k..k+m-1 when
// encoding; media slot i and repair slot i + capacity - total when decoding)
// so the RQ FEC plumbing can be exercised end to end. Groups are limited to
// k + m <= 255, the RS code's rows.
//
//   vrtc::rq_test::RsBackedRqCoder coder;
//   vrtc::RqfecSender sender(..., clock, &coder);
#ifndef MODULES_RTP_RTCP_TEST_RS_BACKED_RQ_CODER_H_
#define MODULES_RTP_RTCP_TEST_RS_BACKED_RQ_CODER_H_

#include <stdint.h>

#include <vector>

#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"
#include "modules/rtp_rtcp/source/rq_fec_coder.h"

namespace vrtc {
namespace rq_test {

class RsBackedRqCoder : public RqErasureCoder {
 public:
  RsBackedRqCoder() { RSFEC::GfInit(2); }

  int Encode(uint8_t* const* slots, int k, int m, int symbol_size) override {
    if (k + m > 255) return kRqAlgorithmFailed;
    std::vector<RSFEC::RsBlock> data(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) data[j].block = slots[j];
    std::vector<uint8_t> out(static_cast<size_t>(m) * symbol_size);
    const RSFEC::RsParams params{k, m, symbol_size};
    if (RSFEC::RsEncode(params, data.data(), out.data()) != 0) return kRqAlgorithmFailed;
    for (int i = 0; i < m; ++i) {
      std::copy(out.begin() + static_cast<ptrdiff_t>(i) * symbol_size,
                out.begin() + static_cast<ptrdiff_t>(i + 1) * symbol_size, slots[k + i]);
    }
    return 0;
  }

  int Decode(uint8_t* const* slots, const uint8_t* received, int capacity, int total, int repair,
             int symbol_size, std::vector<int>* rebuilt) override {
    const int k = total - repair;
    if (k <= 0 || total > 255) return kRqAlgorithmFailed;
    std::vector<RSFEC::RsBlock> blocks;
    std::vector<int> missing;
    for (int i = 0; i < k; ++i) {
      if (received[i]) {
        blocks.push_back({slots[i], static_cast<uint8_t>(i)});
      } else {
        missing.push_back(i);
      }
    }
    for (int index = k; index < total && blocks.size() < static_cast<size_t>(k); ++index) {
      const int slot = index + capacity - total;
      if (received[slot]) blocks.push_back({slots[slot], static_cast<uint8_t>(index)});
    }
    if (missing.empty() || blocks.size() < static_cast<size_t>(k)) return kRqAlgorithmFailed;
    const RSFEC::RsParams params{k, repair, symbol_size};
    if (RSFEC::RsDecode(params, blocks.data()) != 0) return kRqAlgorithmFailed;
    // Each repair descriptor now holds a rebuilt media row: copy it home.
    for (const RSFEC::RsBlock& block : blocks) {
      if (block.block == slots[block.row]) continue;
      std::copy(block.block, block.block + symbol_size, slots[block.row]);
      rebuilt->push_back(block.row);
    }
    return static_cast<int>(rebuilt->size());
  }
};

}  // namespace rq_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_RS_BACKED_RQ_CODER_H_
