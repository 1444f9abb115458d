/*
 * Builds and updates a wavelet packet tree stored as a heap-ordered array of nodes. Update copies
 * a chunk into the root, then, level by level, filters each node's parent and keeps every second
 * output as an absolute value. Each node's FIR filter keeps its history from chunk to chunk.
 */
#include "modules/audio_processing/transient/wpd_tree.h"

#include <cmath>
#include <cstring>

#include "common_audio/fir_filter_factory.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

WaveletPacketNode::WaveletPacketNode(size_t length, const float* coefficients,
                                     size_t coefficients_length)
    : data_(new float[2 * length + 1]()),
      length_(length),
      filter_(CreateFirFilter(coefficients, coefficients_length, 2 * length + 1)) {
  RTC_CHECK(filter_);
}

WaveletPacketNode::~WaveletPacketNode() = default;

int WaveletPacketNode::Update(const float* parent_data, size_t parent_data_length) {
  // Integer division accepts a parent of either 2 length or 2 length + 1 samples.
  if (!parent_data || parent_data_length / 2 != length_)
    return -1;
  filter_->Filter(parent_data, parent_data_length, data_.get());
  // In place works because the read index 2i + 1 is always ahead of the write index i.
  for (size_t i = 0; i < length_; ++i)
    data_[i] = std::fabs(data_[2 * i + 1]);
  return 0;
}

int WaveletPacketNode::set_data(const float* data, size_t length) {
  if (!data || length != length_)
    return -1;
  // The root keeps signed values; only the other nodes hold absolute values.
  std::memcpy(data_.get(), data, length * sizeof(float));
  return 0;
}

WaveletPacketTree::WaveletPacketTree(size_t data_length, const float* high_pass_coefficients,
                                     const float* low_pass_coefficients,
                                     size_t coefficients_length, int levels)
    : data_length_(data_length), levels_(levels) {
  RTC_CHECK_GE(levels, 0);
  RTC_CHECK_LE(levels, 8);
  // Every level must halve exactly, e.g. 160 with 3 levels gives 80, 40, 20.
  RTC_CHECK_EQ(data_length % (size_t{1} << levels), 0u);
  const size_t num_nodes = (size_t{1} << (levels + 1)) - 1;
  // Slot 0 stays empty so that node k's children sit at 2k and 2k + 1; 3 levels need 15 nodes, in
  // 16 slots.
  nodes_.resize(num_nodes + 1);
  const float kRootCoefficient = 1.f;
  // A one-tap unit filter lets the root be built like any node; its data comes from set_data.
  nodes_[1].reset(new WaveletPacketNode(data_length, &kRootCoefficient, 1));
  for (int level = 1; level <= levels; ++level) {
    const size_t length = data_length >> level;
    for (size_t k = size_t{1} << level; k < (size_t{2} << level); ++k) {
      const float* coefficients = (k % 2 == 0) ? low_pass_coefficients : high_pass_coefficients;
      nodes_[k].reset(new WaveletPacketNode(length, coefficients, coefficients_length));
    }
  }
}

WaveletPacketTree::~WaveletPacketTree() = default;

const WaveletPacketNode* WaveletPacketTree::NodeAt(int level, int index) const {
  if (level < 0 || level > levels_ || index < 0 || index >= (1 << level))
    return nullptr;
  return nodes_[(size_t{1} << level) + index].get();
}

int WaveletPacketTree::Update(const float* data, size_t data_length) {
  if (!data || data_length != data_length_)
    return -1;
  if (nodes_[1]->set_data(data, data_length) != 0)
    return -1;
  // Level order guarantees each parent is updated before its children read it.
  for (int level = 1; level <= levels_; ++level) {
    for (size_t k = size_t{1} << level; k < (size_t{2} << level); ++k) {
      const WaveletPacketNode* parent = nodes_[k / 2].get();
      if (nodes_[k]->Update(parent->data(), parent->length()) != 0)
        return -1;
    }
  }
  return 0;
}

}  // namespace vrtc
