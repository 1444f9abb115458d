/*
 * Keeps, per spatial layer, a ring of window_size_ flags indexed by picture id modulo the window,
 * together with the layer's last inserted id. InsertDecoded clears the flags of ids skipped since
 * that last id and then sets the new id's flag. WasDecoded reads a flag only inside the window
 * that ends at the last id.
 */
#include "modules/video_coding/decoded_frames_history.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace vrtc {
namespace video_coding {

DecodedFramesHistory::DecodedFramesHistory(int window_size) : window_size_(window_size) {}
DecodedFramesHistory::~DecodedFramesHistory() = default;

int DecodedFramesHistory::PictureIdToIndex(int64_t picture_id) const {
  // C++ % keeps the sign of the dividend, so with a window of 8192, id -1 gives -1, which the next
  // line shifts to 8191.
  int64_t index = picture_id % window_size_;
  if (index < 0) index += window_size_;
  return static_cast<int>(index);
}

void DecodedFramesHistory::InsertDecoded(const VideoLayerFrameId& frame_id, uint32_t timestamp) {
  last_decoded_frame_ = frame_id;
  last_decoded_frame_timestamp_ = timestamp;
  const int new_index = PictureIdToIndex(frame_id.picture_id);
  // Layers skipped on the way also get an all-false buffer but no last id, so their first insert
  // later clears nothing.
  if (layers_.size() <= frame_id.spatial_layer) {
    layers_.resize(frame_id.spatial_layer + 1u);
    for (LayerHistory& layer : layers_) {
      if (layer.buffer.empty()) layer.buffer.assign(window_size_, false);
    }
    LayerHistory& layer = layers_[frame_id.spatial_layer];
    layer.last_picture_id = frame_id.picture_id;
    layer.buffer[new_index] = true;
    return;
  }
  LayerHistory& layer = layers_[frame_id.spatial_layer];
  // The same id again skips nothing; the wrapping clear below would wipe
  // the whole window.
  if (layer.last_picture_id && *layer.last_picture_id != frame_id.picture_id) {
    if (frame_id.picture_id - *layer.last_picture_id >= window_size_) {
      std::fill(layer.buffer.begin(), layer.buffer.end(), false);
    } else {
      // Ids skipped since the last one were not decoded.
      const int old_index = PictureIdToIndex(*layer.last_picture_id);
      // Clears the slots strictly between the two ids, in two pieces when the new slot wrapped:
      // with a window of 8, last id 6 and new id 9 clear slots 7 and 0.
      if (new_index > old_index) {
        std::fill(layer.buffer.begin() + old_index + 1, layer.buffer.begin() + new_index, false);
      } else {
        std::fill(layer.buffer.begin() + old_index + 1, layer.buffer.end(), false);
        std::fill(layer.buffer.begin(), layer.buffer.begin() + new_index, false);
      }
    }
  }
  layer.buffer[new_index] = true;
  layer.last_picture_id = frame_id.picture_id;
}

bool DecodedFramesHistory::WasDecoded(const VideoLayerFrameId& frame_id) const {
  if (layers_.size() <= frame_id.spatial_layer) return false;
  const LayerHistory& layer = layers_[frame_id.spatial_layer];
  if (!layer.last_picture_id) return false;
  // With last id 10000 and a window of 8192, id 1808 shares a slot with a newer id and is refused,
  // while 1809 is looked up.
  if (frame_id.picture_id <= *layer.last_picture_id - window_size_) {
    RTC_LOG(LS_WARNING) << "Referencing a frame out of the history window. "
                           "Assuming it was undecoded to avoid artifacts.";
    return false;
  }
  if (frame_id.picture_id > *layer.last_picture_id) return false;
  return layer.buffer[PictureIdToIndex(frame_id.picture_id)];
}

void DecodedFramesHistory::Clear() {
  layers_.clear();
  last_decoded_frame_.reset();
  last_decoded_frame_timestamp_.reset();
}

}  // namespace video_coding
}  // namespace vrtc
