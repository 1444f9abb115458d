/*
 * Base defaults: generic buffers offer no I420 view, and I420 buffers return themselves.
 */
#include "api/video/video_frame_buffer.h"

namespace vrtc {

const I420BufferInterface* VideoFrameBuffer::GetI420() const { return nullptr; }

rtc::scoped_refptr<I420BufferInterface> I420BufferInterface::ToI420() {
  return rtc::scoped_refptr<I420BufferInterface>(this);
}

}  // namespace vrtc
