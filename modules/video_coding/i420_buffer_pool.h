// Reusable I420 buffers for video decoders: a buffer handed out is reused
// once every holder has let it go, so decoding does not allocate per frame.
//
//   vrtc::I420BufferPool pool(/*zero_initialize=*/false, /*max_number_of_buffers=*/300);
//   rtc::scoped_refptr<vrtc::I420Buffer> buffer = pool.CreateBuffer(640, 480);
//   if (!buffer) return kOutOfBuffers;   // all in use at the limit
//
// Used from one decoder thread; buffers may be released on any thread.
#ifndef MODULES_VIDEO_CODING_I420_BUFFER_POOL_H_
#define MODULES_VIDEO_CODING_I420_BUFFER_POOL_H_

#include <stddef.h>

#include <limits>
#include <list>

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"
#include "api/scoped_refptr.h"

namespace vrtc {

class I420BufferPool {
 public:
  I420BufferPool();
  explicit I420BufferPool(bool zero_initialize,
                          size_t max_number_of_buffers = std::numeric_limits<size_t>::max());
  ~I420BufferPool();

  // Strides width and (width + 1) / 2. Empty when the pool is at its limit
  // and every buffer is in use.
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height);
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height, int stride_y, int stride_u,
                                              int stride_v);
  size_t pooled_buffers() const { return buffers_.size(); }

 private:
  // Makes the buffer's constructor reachable for the pool.
  class PooledI420Buffer : public I420Buffer {
   public:
    PooledI420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
        : I420Buffer(width, height, stride_y, stride_u, stride_v) {}
  };

  std::list<rtc::scoped_refptr<rtc::RefCountedObject<PooledI420Buffer>>> buffers_;
  const bool zero_initialize_;
  const size_t max_number_of_buffers_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_I420_BUFFER_POOL_H_
