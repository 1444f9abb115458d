// The value of the generic frame descriptor header extension: where a packet
// sits in its sub-frame, the frame id, layers, resolution and the diffs to the
// frames it depends on.
//
//   vrtc::RtpGenericFrameDescriptor descriptor;
//   descriptor.SetFirstPacketInSubFrame(true);
//   descriptor.SetFrameId(frame_id);
//   descriptor.AddFrameDependencyDiff(1);
//   packet.SetExtension<vrtc::RtpGenericFrameDescriptorExtension01>(descriptor);
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_GENERIC_FRAME_DESCRIPTOR_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_GENERIC_FRAME_DESCRIPTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"

namespace vrtc {

class RtpGenericFrameDescriptor {
 public:
  static constexpr int kMaxNumFrameDependencies = 8;
  static constexpr int kMaxTemporalLayers = 8;
  static constexpr int kMaxSpatialLayers = 8;
  // Diffs are 14-bit values on the wire.
  static constexpr uint16_t kMaxFrameDependencyDiff = (1 << 14) - 1;

  bool FirstPacketInSubFrame() const { return beginning_of_subframe_; }
  void SetFirstPacketInSubFrame(bool first) { beginning_of_subframe_ = first; }
  bool LastPacketInSubFrame() const { return end_of_subframe_; }
  void SetLastPacketInSubFrame(bool last) { end_of_subframe_ = last; }

  absl::optional<bool> Discardable() const { return discardable_; }
  void SetDiscardable(bool discardable) { discardable_ = discardable; }

  // Fields below are carried only by the first packet of a sub-frame.
  uint8_t TemporalLayer() const { return temporal_layer_; }
  void SetTemporalLayer(uint8_t temporal_layer) { temporal_layer_ = temporal_layer & 0x07; }

  uint8_t SpatialLayersBitmask() const { return spatial_layers_; }
  void SetSpatialLayersBitmask(uint8_t spatial_layers) { spatial_layers_ = spatial_layers; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetResolution(int width, int height) {
    width_ = width;
    height_ = height;
  }

  uint16_t FrameId() const { return frame_id_; }
  void SetFrameId(uint16_t frame_id) { frame_id_ = frame_id; }

  absl::Span<const uint16_t> FrameDependenciesDiffs() const {
    return absl::MakeConstSpan(frame_deps_id_diffs_, num_frame_deps_);
  }
  void ClearFrameDependencies() { num_frame_deps_ = 0; }
  // False (nothing added) for a diff of 0, above 16383, or a ninth diff.
  bool AddFrameDependencyDiff(uint16_t fdiff);

  // A copy of the descriptor's bytes with the end-of-sub-frame bit cleared,
  // so it is the same for every packet of a frame. Must not be empty.
  void SetByteRepresentation(absl::Span<const uint8_t> byte_representation);
  absl::Span<const uint8_t> GetByteRepresentation() const { return byte_representation_; }

 private:
  bool beginning_of_subframe_ = false;
  bool end_of_subframe_ = false;
  absl::optional<bool> discardable_;
  uint16_t frame_id_ = 0;
  uint8_t spatial_layers_ = 1;
  uint8_t temporal_layer_ = 0;
  size_t num_frame_deps_ = 0;
  uint16_t frame_deps_id_diffs_[kMaxNumFrameDependencies] = {};
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> byte_representation_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_GENERIC_FRAME_DESCRIPTOR_H_
