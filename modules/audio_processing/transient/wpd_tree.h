// vrtc::WaveletPacketTree: a full wavelet packet decomposition of one chunk
// into 2^levels leaves, each node holding the absolute values of its
// decimated filter output. The filters keep their history across chunks.
//
//   vrtc::WaveletPacketTree tree(160, lowpass, highpass, 16, /*levels=*/3);
//   tree.Update(chunk, 160);
//   const vrtc::WaveletPacketNode* leaf = tree.NodeAt(3, 0);   // 20 values
#ifndef MODULES_AUDIO_PROCESSING_TRANSIENT_WPD_TREE_H_
#define MODULES_AUDIO_PROCESSING_TRANSIENT_WPD_TREE_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "common_audio/fir_filter.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class WaveletPacketNode {
 public:
  WaveletPacketNode(size_t length, const float* coefficients, size_t coefficients_length);
  ~WaveletPacketNode();

  // Filters the parent's data and keeps the odd-indexed outputs, as
  // absolute values. -1 when the parent is missing or not twice as long.
  int Update(const float* parent_data, size_t parent_data_length);
  // Copies `length` values (the node's length, else -1).
  int set_data(const float* data, size_t length);

  const float* data() const { return data_.get(); }
  size_t length() const { return length_; }

 private:
  std::unique_ptr<float[]> data_;
  const size_t length_;
  std::unique_ptr<FIRFilter> filter_;
};

class WaveletPacketTree {
 public:
  WaveletPacketTree(size_t data_length, const float* high_pass_coefficients,
                    const float* low_pass_coefficients, size_t coefficients_length, int levels);
  ~WaveletPacketTree();

  // The node at `level` (0 the root), `index` < 2^level; null otherwise.
  const WaveletPacketNode* NodeAt(int level, int index) const;
  // `data_length` must be the tree's, else -1.
  int Update(const float* data, size_t data_length);

  size_t data_length() const { return data_length_; }

 private:
  const size_t data_length_;
  const int levels_;
  // Index 1 is the root; node k's children are 2k and 2k + 1.
  std::vector<std::unique_ptr<WaveletPacketNode>> nodes_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TRANSIENT_WPD_TREE_H_
