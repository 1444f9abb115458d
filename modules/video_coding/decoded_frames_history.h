// vrtc::video_coding::DecodedFramesHistory: which picture ids were handed out
// for decoding, per spatial layer, over a window of the last 8192 ids; the
// frame buffer asks it whether a frame's references were decoded.
//
//   DecodedFramesHistory history(DecodedFramesHistory::kDefaultWindowSize);
//   history.InsertDecoded(VideoLayerFrameId(10, 0), rtp_timestamp);
//   history.WasDecoded(VideoLayerFrameId(10, 0));  // true
#ifndef MODULES_VIDEO_CODING_DECODED_FRAMES_HISTORY_H_
#define MODULES_VIDEO_CODING_DECODED_FRAMES_HISTORY_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "modules/video_coding/frame_object.h"

namespace vrtc {
namespace video_coding {

class DecodedFramesHistory {
 public:
  static constexpr int kDefaultWindowSize = 8192;

  // `window_size` picture ids are remembered per layer.
  explicit DecodedFramesHistory(int window_size = kDefaultWindowSize);
  ~DecodedFramesHistory();

  void InsertDecoded(const VideoLayerFrameId& frame_id, uint32_t timestamp);
  // False for ids never inserted, ids after the layer's last one and ids
  // that fell out of the window (logged: a frame referencing one is better
  // treated as undecodable than decoded with artifacts).
  bool WasDecoded(const VideoLayerFrameId& frame_id) const;
  void Clear();

  const absl::optional<VideoLayerFrameId>& GetLastDecodedFrameId() const {
    return last_decoded_frame_;
  }
  const absl::optional<uint32_t>& GetLastDecodedFrameTimestamp() const {
    return last_decoded_frame_timestamp_;
  }

 private:
  struct LayerHistory {
    std::vector<bool> buffer;
    absl::optional<int64_t> last_picture_id;
  };

  int PictureIdToIndex(int64_t picture_id) const;

  const int window_size_;
  std::vector<LayerHistory> layers_;
  absl::optional<VideoLayerFrameId> last_decoded_frame_;
  absl::optional<uint32_t> last_decoded_frame_timestamp_;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_DECODED_FRAMES_HISTORY_H_
