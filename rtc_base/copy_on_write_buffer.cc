/*
 * Keeps a view made of offset_ and size_ into a reference-counted Buffer that copies and slices
 * share. Read paths use the shared block directly. Every path that changes bytes or grows the view
 * first calls UnshareAndEnsureCapacity, which keeps the block only when this object is its sole
 * holder and it has enough room. Otherwise it copies just this view's bytes into a new block
 * starting at offset 0. Shrinking only lowers size_, so other holders keep the bytes past the
 * view.
 */
#include "rtc_base/copy_on_write_buffer.h"

namespace rtc {

CopyOnWriteBuffer::CopyOnWriteBuffer() : offset_(0), size_(0) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(const CopyOnWriteBuffer& buf)
    : buffer_(buf.buffer_), offset_(buf.offset_), size_(buf.size_) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(CopyOnWriteBuffer&& buf)
    : buffer_(std::move(buf.buffer_)), offset_(buf.offset_), size_(buf.size_) {
  // The moved-from object reports size 0, so it reads as empty.
  buf.offset_ = 0;
  buf.size_ = 0;
}

CopyOnWriteBuffer::CopyOnWriteBuffer(size_t size)
    : buffer_(size > 0 ? new RefCountedObject<Buffer>(size) : nullptr),
      offset_(0),
      size_(size) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(size_t size, size_t capacity)
    : buffer_(size > 0 || capacity > 0 ? new RefCountedObject<Buffer>(size, capacity) : nullptr),
      offset_(0),
      size_(size) {}

CopyOnWriteBuffer::~CopyOnWriteBuffer() = default;

CopyOnWriteBuffer& CopyOnWriteBuffer::operator=(const CopyOnWriteBuffer& buf) {
  if (&buf != this) {
    buffer_ = buf.buffer_;
    offset_ = buf.offset_;
    size_ = buf.size_;
  }
  return *this;
}

CopyOnWriteBuffer& CopyOnWriteBuffer::operator=(CopyOnWriteBuffer&& buf) {
  if (&buf != this) {
    buffer_ = std::move(buf.buffer_);
    offset_ = buf.offset_;
    size_ = buf.size_;
    buf.offset_ = 0;
    buf.size_ = 0;
  }
  return *this;
}

bool CopyOnWriteBuffer::operator==(const CopyOnWriteBuffer& buf) const {
  if (size_ != buf.size_) return false;
  // Two copies of the same view compare equal without a memcmp.
  if (size_ == 0 || cdata() == buf.cdata()) return true;
  return memcmp(cdata(), buf.cdata(), size_) == 0;
}

void CopyOnWriteBuffer::SetSize(size_t size) {
  // Without storage, shrinking or a size of 0 still allocates nothing.
  if (!buffer_) {
    if (size > 0) {
      buffer_ = new RefCountedObject<Buffer>(size);
      offset_ = 0;
    }
    size_ = size;
    return;
  }
  if (size > size_) {
    UnshareAndEnsureCapacity(std::max(capacity(), size));
    // The block's size counts from its start. With offset_ 4 and a view grown from 6 to 10 bytes,
    // the block becomes 14 bytes.
    buffer_->SetSize(offset_ + size);
  }
  size_ = size;
}

void CopyOnWriteBuffer::EnsureCapacity(size_t new_capacity) {
  if (!buffer_) {
    if (new_capacity > 0) {
      buffer_ = new RefCountedObject<Buffer>(0, new_capacity);
      offset_ = 0;
      size_ = 0;
    }
    return;
  }
  // Storage that is already large enough stays shared, even with other holders.
  if (new_capacity <= capacity()) return;
  UnshareAndEnsureCapacity(new_capacity);
}

void CopyOnWriteBuffer::Clear() {
  if (!buffer_) return;
  // As sole holder the block is emptied in place and its capacity is kept.
  if (buffer_->HasOneRef()) {
    buffer_->Clear();
  } else {
    // The other holders keep their bytes; this object starts over with
    // private storage of the same room.
    buffer_ = new RefCountedObject<Buffer>(0, capacity());
  }
  offset_ = 0;
  size_ = 0;
}

CopyOnWriteBuffer CopyOnWriteBuffer::Slice(size_t offset, size_t length) const {
  // Written so that huge values cannot wrap around.
  const bool in_bounds = offset <= size_ && length <= size_ - offset;
  RTC_DCHECK(in_bounds) << "Slice(" << offset << ", " << length << ") of a buffer of "
                        << size_ << " bytes";
  if (!in_bounds) return CopyOnWriteBuffer();
  // The copy shares the block. A view at offset 2 sliced with Slice(3, 4) gets offset_ 5 and size_
  // 4.
  CopyOnWriteBuffer slice(*this);
  slice.offset_ += offset;
  slice.size_ = length;
  return slice;
}

void CopyOnWriteBuffer::UnshareAndEnsureCapacity(size_t new_capacity) {
  if (buffer_->HasOneRef() && new_capacity <= capacity()) return;
  // Only size_ bytes from offset_ are copied. capacity() counts from offset_, so the new block
  // gets the same room measured from the view's start.
  buffer_ = new RefCountedObject<Buffer>(buffer_->data() + offset_, size_, new_capacity);
  offset_ = 0;
}

}  // namespace rtc
