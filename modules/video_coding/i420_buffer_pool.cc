/*
 * Hands out I420 buffers and reuses them. Each call first forgets pooled buffers whose size or
 * strides differ from the request. It then returns the first buffer the pool alone still
 * references. Failing that, it allocates a new one unless the pool is at its limit. Reuse depends
 * on a buffer's reference count falling back to one.
 */
#include "modules/video_coding/i420_buffer_pool.h"

namespace vrtc {

I420BufferPool::I420BufferPool() : I420BufferPool(false) {}

I420BufferPool::I420BufferPool(bool zero_initialize, size_t max_number_of_buffers)
    : zero_initialize_(zero_initialize), max_number_of_buffers_(max_number_of_buffers) {}

I420BufferPool::~I420BufferPool() = default;

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  // Chroma width rounds up: width 641 gives 321.
  const int chroma_width = (width + 1) / 2;
  return CreateBuffer(width, height, width, chroma_width, chroma_width);
}

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height, int stride_y,
                                                            int stride_u, int stride_v) {
  // A new size means the stream changed: older buffers will not fit again.
  buffers_.remove_if([&](const rtc::scoped_refptr<rtc::RefCountedObject<PooledI420Buffer>>& b) {
    // Forgotten buffers stay alive while callers hold them; they no longer count toward the limit.
    return b->width() != width || b->height() != height || b->StrideY() != stride_y ||
           b->StrideU() != stride_u || b->StrideV() != stride_v;
  });
  for (const auto& buffer : buffers_) {
    // Only the pool holds it: free for reuse.
    if (buffer->HasOneRef()) return rtc::scoped_refptr<I420Buffer>(buffer.get());
  }
  // At the limit with every matching buffer in use, the result is null.
  if (buffers_.size() >= max_number_of_buffers_) return nullptr;
  rtc::scoped_refptr<rtc::RefCountedObject<PooledI420Buffer>> buffer(
      new rtc::RefCountedObject<PooledI420Buffer>(width, height, stride_y, stride_u, stride_v));
  // Only new buffers are zeroed; a reused buffer keeps its previous contents.
  if (zero_initialize_) buffer->InitializeData();
  buffers_.push_back(buffer);
  return rtc::scoped_refptr<I420Buffer>(buffer.get());
}

}  // namespace vrtc
