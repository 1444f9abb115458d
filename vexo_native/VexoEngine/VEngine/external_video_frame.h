// Turns an application's ExternalVideoFrame into a video frame: raw I420
// (format 0) is copied plane by plane into a new I420 buffer; an already
// encoded picture (formats 1 and 2) is copied once into an encoded-frame
// buffer that the external video encoder later forwards as it is.
//
//   absl::optional<vrtc::VideoFrame> frame = VexoEngine::MakeExternalVideoFrame(pushed);
//   if (frame) capture_manager->pushExternalVideoFrame(*frame);
//
// The I420 planes start at the offsets of a tightly packed frame (U at
// width × height, V a quarter picture later); the strides only step the rows
// inside each plane. A frame is refused, with an error line, when any byte
// these rows would read lies beyond `dataSize`.
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_EXTERNAL_VIDEO_FRAME_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_EXTERNAL_VIDEO_FRAME_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/video_frame.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

// One past the last byte the I420 copy of `frame` reads (width and height
// at least 1).
uint64_t ExternalI420ReadExtent(const ExternalVideoFrame& frame);

// Null for a refused frame and for formats other than 0, 1 and 2.
absl::optional<vrtc::VideoFrame> MakeExternalVideoFrame(const ExternalVideoFrame& frame);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_EXTERNAL_VIDEO_FRAME_H_
