// A byte range shared by reference until one of its holders writes.
//
// rtc::CopyOnWriteBuffer carries packets between threads and layers: copying
// one moves a reference and two integers, and a slice is a view into the same
// storage. The first write through a shared copy (MutableData, a non-const
// index, SetData, AppendData, growing SetSize) gives that copy a private
// block holding only its own bytes; the other holders see no change.
//
//   rtc::CopyOnWriteBuffer packet(data, size);
//   rtc::CopyOnWriteBuffer payload = packet.Slice(kHeaderSize, size - kHeaderSize);
//   network_thread->PostTask([packet] { Send(packet); });   // shares
//   payload.MutableData()[0] ^= 0xFF;                       // copies once
//
// The reference count is atomic, so copies may live and die on different
// threads; a single CopyOnWriteBuffer object belongs to one thread at a time.
#ifndef RTC_BASE_COPY_ON_WRITE_BUFFER_H_
#define RTC_BASE_COPY_ON_WRITE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "api/scoped_refptr.h"
#include "rtc_base/buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace rtc {

class CopyOnWriteBuffer {
 public:
  // An empty buffer without storage.
  CopyOnWriteBuffer();
  // Shares `buf`'s storage.
  CopyOnWriteBuffer(const CopyOnWriteBuffer& buf);
  // Takes `buf`'s storage and leaves it empty.
  CopyOnWriteBuffer(CopyOnWriteBuffer&& buf);

  // `size` bytes of uninitialised content; no storage when 0.
  explicit CopyOnWriteBuffer(size_t size);
  // `size` bytes in storage of at least `capacity`; no storage when both are 0.
  CopyOnWriteBuffer(size_t size, size_t capacity);

  // A copy of the bytes.
  explicit CopyOnWriteBuffer(const std::string& s) : CopyOnWriteBuffer(s.data(), s.size()) {}
  template <typename T,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  CopyOnWriteBuffer(const T* data, size_t size) : CopyOnWriteBuffer(data, size, size) {}
  template <typename T,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  CopyOnWriteBuffer(const T* data, size_t size, size_t capacity)
      : CopyOnWriteBuffer(size, capacity) {
    if (buffer_ && size > 0) memcpy(buffer_->data(), data, size);
  }
  template <typename T, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  explicit CopyOnWriteBuffer(const T (&array)[N]) : CopyOnWriteBuffer(array, N) {}

  ~CopyOnWriteBuffer();

  // The bytes for reading; never copies. Null without storage.
  template <typename T = uint8_t,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  const T* data() const {
    return cdata<T>();
  }
  template <typename T = uint8_t,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  const T* cdata() const {
    if (!buffer_) return nullptr;
    return buffer_->template data<T>() + offset_;
  }

  // The bytes for writing: first makes the storage private to this object.
  // Null without storage.
  template <typename T = uint8_t,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  T* MutableData() {
    if (!buffer_) return nullptr;
    UnshareAndEnsureCapacity(capacity());
    return buffer_->template data<T>() + offset_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room from this view's first byte to the end of the storage.
  size_t capacity() const { return buffer_ ? buffer_->capacity() - offset_ : 0; }

  CopyOnWriteBuffer& operator=(const CopyOnWriteBuffer& buf);
  CopyOnWriteBuffer& operator=(CopyOnWriteBuffer&& buf);

  // Same size and the same bytes (or the same storage).
  bool operator==(const CopyOnWriteBuffer& buf) const;
  bool operator!=(const CopyOnWriteBuffer& buf) const { return !(*this == buf); }

  uint8_t operator[](size_t index) const {
    RTC_DCHECK_LT(index, size());
    return cdata()[index];
  }
  // Writing through an index unshares like MutableData.
  uint8_t& operator[](size_t index) {
    RTC_DCHECK_LT(index, size());
    return MutableData()[index];
  }

  // Replaces the content. Storage held only by this object is reused in
  // place; shared storage is left to its other holders.
  template <typename T,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  void SetData(const T* data, size_t size) {
    if (!buffer_) {
      if (size > 0) buffer_ = new RefCountedObject<Buffer>(data, size);
    } else if (buffer_->HasOneRef()) {
      buffer_->SetData(data, size);
    } else {
      buffer_ = new RefCountedObject<Buffer>(data, size, capacity());
    }
    offset_ = 0;
    size_ = size;
  }
  template <typename T, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  void SetData(const T (&array)[N]) {
    SetData(array, N);
  }
  void SetData(const std::string& s) { SetData(s.data(), s.size()); }

  // Appends after this view's bytes; bytes of shared storage past this view
  // stay with the other holders.
  template <typename T,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  void AppendData(const T* data, size_t size) {
    if (!buffer_) {
      buffer_ = new RefCountedObject<Buffer>(data, size);
      offset_ = 0;
      size_ = size;
      return;
    }
    UnshareAndEnsureCapacity(std::max(capacity(), size_ + size));
    // Drops bytes of the block past this view before appending.
    buffer_->SetSize(offset_ + size_);
    buffer_->AppendData(data, size);
    size_ += size;
  }
  template <typename T, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<uint8_t, T>::value>::type* =
                nullptr>
  void AppendData(const T (&array)[N]) {
    AppendData(array, N);
  }
  void AppendData(const CopyOnWriteBuffer& buf) { AppendData(buf.data(), buf.size()); }
  void AppendData(const std::string& s) { AppendData(s.data(), s.size()); }

  // Shrinking never copies or reallocates; growing unshares first. Grown
  // bytes are uninitialised.
  void SetSize(size_t size);

  // Makes room for `capacity` bytes from this view's start. Shared storage
  // that is already large enough stays shared.
  void EnsureCapacity(size_t capacity);

  // Empties the buffer, keeping private storage for reuse.
  void Clear();

  // A view of `length` bytes from `offset` sharing this storage. A range past
  // the end is a caller bug: fatal in debug builds, an empty buffer otherwise
  // (offsets and lengths often come straight from packets).
  CopyOnWriteBuffer Slice(size_t offset, size_t length) const;

  friend void swap(CopyOnWriteBuffer& a, CopyOnWriteBuffer& b) {
    a.buffer_.swap(b.buffer_);
    std::swap(a.offset_, b.offset_);
    std::swap(a.size_, b.size_);
  }

 private:
  // Keeps the storage when it is held only here and large enough; otherwise
  // moves this view's bytes to a new private block of `new_capacity` bytes
  // that starts at the view's first byte.
  void UnshareAndEnsureCapacity(size_t new_capacity);

  // Null when the object has never held storage; then offset_ and size_ are
  // 0.
  scoped_refptr<RefCountedObject<Buffer>> buffer_;
  size_t offset_;
  size_t size_;
};

}  // namespace rtc

#endif  // RTC_BASE_COPY_ON_WRITE_BUFFER_H_
