// An owning, growable array of trivially copyable elements.
//
// rtc::BufferT keeps `size` valid elements in storage of `capacity` elements.
// Growth by appending asks for headroom (half of the current capacity again),
// so a run of appends reallocates only logarithmically often; an explicit
// EnsureCapacity allocates exactly what is asked. The byte form rtc::Buffer
// carries packets, payloads and written messages.
//
//   rtc::Buffer packet;
//   packet.AppendData(header, header_size);
//   packet.AppendData(payload, payload_size);
//   socket->Send(packet.data(), packet.size());
//
// With ZeroOnFree set, storage is wiped before it is released (for buffers
// that hold keys or passwords).
#ifndef RTC_BASE_BUFFER_H_
#define RTC_BASE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

namespace buffer_internal {

// U can be copied into a buffer of T when both are trivial byte-sized types
// (so a char array fills an unsigned char buffer) or when they are the same
// trivial type.
template <typename T, typename U>
struct BufferCompat {
  static constexpr bool value =
      !std::is_volatile<U>::value &&
      ((std::is_integral<T>::value && sizeof(T) == 1)
           ? (std::is_integral<U>::value && sizeof(U) == 1)
           : (std::is_same<T, typename std::remove_const<U>::type>::value));
};

// Containers with data() and size() whose element type is compatible.
template <typename T, typename W, typename = void>
struct HasCompatDataAndSize : std::false_type {};
template <typename T, typename W>
struct HasCompatDataAndSize<
    T, W,
    std::void_t<decltype(std::declval<const W&>().size()),
                decltype(std::declval<const W&>().data())>>
    : std::integral_constant<
          bool, BufferCompat<T, typename std::remove_pointer<decltype(
                                    std::declval<const W&>().data())>::type>::value> {};

}  // namespace buffer_internal

template <typename T, bool ZeroOnFree = false>
class BufferT {
  static_assert(std::is_trivial<T>::value, "T must be a trivial type");
  static_assert(!std::is_const<T>::value, "T may not be const");

 public:
  using value_type = T;
  using const_iterator = const T*;

  BufferT() : size_(0), capacity_(0), data_(nullptr) {}
  BufferT(const BufferT&) = delete;
  BufferT& operator=(const BufferT&) = delete;

  BufferT(BufferT&& buf)
      : size_(buf.size()), capacity_(buf.capacity()), data_(std::move(buf.data_)) {
    buf.OnMovedFrom();
  }

  // `size` elements of uninitialised content.
  explicit BufferT(size_t size) : BufferT(size, size) {}

  // `size` elements of uninitialised content in storage of at least
  // `capacity` elements; nothing is allocated when both are 0.
  BufferT(size_t size, size_t capacity)
      : size_(size),
        capacity_(std::max(size, capacity)),
        data_(capacity_ > 0 ? new T[capacity_] : nullptr) {}

  // A copy of `size` elements at `data`.
  template <typename U,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  BufferT(const U* data, size_t size) : BufferT(data, size, size) {}

  template <typename U,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  BufferT(const U* data, size_t size, size_t capacity) : BufferT(size, capacity) {
    static_assert(sizeof(T) == sizeof(U), "");
    if (size > 0) memcpy(data_.get(), data, size * sizeof(U));
  }

  // A copy of a fixed-size array.
  template <typename U, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  explicit BufferT(U (&array)[N]) : BufferT(array, N) {}

  ~BufferT() { MaybeZeroCompleteBuffer(); }

  BufferT& operator=(BufferT&& buf) {
    if (this == &buf) return *this;
    MaybeZeroCompleteBuffer();
    size_ = buf.size_;
    capacity_ = buf.capacity_;
    data_ = std::move(buf.data_);
    buf.OnMovedFrom();
    return *this;
  }

  // The element pointer, in the caller's compatible type; null without
  // storage.
  template <typename U = T,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  const U* data() const {
    return reinterpret_cast<const U*>(data_.get());
  }
  template <typename U = T,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  U* data() {
    return reinterpret_cast<U*>(data_.get());
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  bool operator==(const BufferT& buf) const {
    if (size_ != buf.size_) return false;
    if (size_ == 0) return true;
    return memcmp(data_.get(), buf.data_.get(), size_ * sizeof(T)) == 0;
  }
  bool operator!=(const BufferT& buf) const { return !(*this == buf); }

  T& operator[](size_t index) {
    RTC_DCHECK_LT(index, size_);
    return data()[index];
  }
  T operator[](size_t index) const {
    RTC_DCHECK_LT(index, size_);
    return data()[index];
  }

  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T* cbegin() const { return data(); }
  const T* cend() const { return data() + size(); }

  // Replaces the content with `size` elements at `data`.
  template <typename U,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  void SetData(const U* data, size_t size) {
    const size_t old_size = size_;
    size_ = 0;
    AppendData(data, size);
    if (ZeroOnFree && size_ < old_size) ZeroTrailingData(old_size - size_);
  }
  template <typename U, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  void SetData(const U (&array)[N]) {
    SetData(array, N);
  }
  template <typename W,
            typename std::enable_if<
                buffer_internal::HasCompatDataAndSize<T, W>::value>::type* = nullptr>
  void SetData(const W& w) {
    SetData(w.data(), w.size());
  }

  // Appends `size` elements at `data`, growing with headroom.
  template <typename U,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  void AppendData(const U* data, size_t size) {
    if (size == 0) return;
    const size_t new_size = size_ + size;
    EnsureCapacityWithHeadroom(new_size, true);
    static_assert(sizeof(T) == sizeof(U), "");
    memcpy(data_.get() + size_, data, size * sizeof(U));
    size_ = new_size;
  }
  template <typename U, size_t N,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  void AppendData(const U (&array)[N]) {
    AppendData(array, N);
  }
  template <typename W,
            typename std::enable_if<
                buffer_internal::HasCompatDataAndSize<T, W>::value>::type* = nullptr>
  void AppendData(const W& w) {
    AppendData(w.data(), w.size());
  }
  template <typename U,
            typename std::enable_if<buffer_internal::BufferCompat<T, U>::value>::type* = nullptr>
  void AppendData(const U& item) {
    AppendData(&item, 1);
  }

  // Sets the size; grown elements are uninitialised. Shrinking keeps the
  // storage.
  void SetSize(size_t size) {
    const size_t old_size = size_;
    EnsureCapacityWithHeadroom(size, true);
    size_ = size;
    if (ZeroOnFree && size_ < old_size) ZeroTrailingData(old_size - size_);
  }

  // Makes room for `capacity` elements, allocating exactly that when it
  // must grow.
  void EnsureCapacity(size_t capacity) { EnsureCapacityWithHeadroom(capacity, false); }

  // Grows the storage to at least `capacity` elements. With
  // `extra_headroom`, at least one and a half times the old capacity.
  void EnsureCapacityWithHeadroom(size_t capacity, bool extra_headroom) {
    if (capacity <= capacity_) return;
    const size_t new_capacity =
        extra_headroom ? std::max(capacity, capacity_ + capacity_ / 2) : capacity;
    std::unique_ptr<T[]> new_data(new T[new_capacity]);
    if (size_ > 0) memcpy(new_data.get(), data_.get(), size_ * sizeof(T));
    MaybeZeroCompleteBuffer();
    data_ = std::move(new_data);
    capacity_ = new_capacity;
  }

  // Empties the buffer; the storage stays.
  void Clear() {
    MaybeZeroCompleteBuffer();
    size_ = 0;
  }

  friend void swap(BufferT& a, BufferT& b) {
    using std::swap;
    swap(a.size_, b.size_);
    swap(a.capacity_, b.capacity_);
    swap(a.data_, b.data_);
  }

 private:
  void OnMovedFrom() {
    size_ = 0;
    capacity_ = 0;
  }

  void MaybeZeroCompleteBuffer() {
    if (ZeroOnFree && capacity_ > 0) {
      // The volatile store keeps the compiler from dropping the wipe of
      // storage that is about to be released.
      volatile T* p = data_.get();
      for (size_t i = 0; i < capacity_; ++i) p[i] = T();
    }
  }

  void ZeroTrailingData(size_t count) {
    volatile T* p = data_.get() + size_;
    for (size_t i = 0; i < count; ++i) p[i] = T();
  }

  size_t size_;
  size_t capacity_;
  std::unique_ptr<T[]> data_;
};

// The byte buffer.
using Buffer = BufferT<uint8_t>;

// A byte buffer that wipes its storage before releasing it.
template <typename T>
using ZeroOnFreeBuffer = BufferT<T, true>;

}  // namespace rtc

#endif  // RTC_BASE_BUFFER_H_
